// Our game-logic module. It reaches the program only through the contract
// (script/ai2c.h, script/ai_runtime.h) and the script function library
// (script/library), by name: built as a shared object it links nothing of
// ours, and the program's exported symbols resolve its references when the
// module is linked. Its start
// routine (_prolog) fills the five contract pointers. Runs on the program's
// main thread.
#include <cstring>

#include "gamelogic/gl_dance.h"
#include "gamelogic/gl_routine.h"
#include "gamelogic/gl_keys.h"
#include "script/ai2c.h"
#include "script/ai_runtime.h"
#include "script/library/ai_message.h"
#include "script/library/ai_track.h"

#define GL_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

using namespace GameLogic;

uint32_t s_order = 0;
int s_initialized = 0;
int s_modelTable = 0;  // the per-model table handed to the program (opaque to it)

int32_t* Vars() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstance;
    return instance != nullptr ? reinterpret_cast<int32_t*>(instance->puc_Values) : nullptr;
}

int32_t FnScripted() {
    int32_t* v = Vars();
    if (v == nullptr) return AI_C_ResContinue;
    const uint32_t track = AI_gul_CurrentTrack;
    v[kRuns] += 1;
    v[kStartedFresh] = *AI_gppst_CurrentJumpNode == AI_C_CompiledStart ? 1 : 0;
    v[kStamp + track] = static_cast<int32_t>(++s_order);
    // Asked at every run of the track, so that the runtime's limit shows.
    if (v[kChangeNow + track] != 0) AI_gi_TrackChangeNowRes = v[kChangeNow + track];
    if (v[kSwitchTo + track] != 0) {
        v[kSwitchTo + track] = 0;
        AI_tdst_Model_* model = AI_gpst_CurrentInstance->pst_Model;
        if (model->ul_NbFunctions > 1) AI_EvalFunc_AITrackCurChange_C(model->ppst_Functions[1]);
    }
    const int32_t result = v[kResult + track];
    if (result == AI_C_ResContinue || result == AI_C_ResStopKeep) {
        *AI_gppst_CurrentJumpNode = reinterpret_cast<AI_tdst_Node_*>(kResumeMarker);
    }
    return result;
}

int32_t FnOther() {
    if (int32_t* v = Vars()) {
        v[kOtherStamp] = static_cast<int32_t>(++s_order);
        v[kOtherRuns] += 1;
    }
    return AI_C_ResContinue;
}

int32_t FnSendSix() {
    for (int i = 0; i < 6; ++i) AI_EvalFunc_MSGSendEx_C(AI_EvalFunc_AIMainActorGet_C(0), 100 + i, i);
    return AI_C_ResStopInstance;
}

int32_t FnEmpty() { return AI_C_ResContinue; }

int32_t CbPreInit() {
    if (int32_t* v = Vars()) {
        v[kPreInitCount] += 1;
        v[kPreInitStamp] = static_cast<int32_t>(++s_order);
    }
    return 0;
}

int32_t CbInit() {
    if (int32_t* v = Vars()) {
        v[kInitCount] += 1;
        v[kInitStamp] = static_cast<int32_t>(++s_order);
    }
    return 0;
}

int32_t CbMessage() {
    if (int32_t* v = Vars()) v[kMessageCount] += 1;
    return 0;
}

int32_t CbUnbind();

struct Body {
    uint32_t key;
    AI_tdpfni_CompiledBody body;
};
constexpr Body kBodies[] = {
    {kFnScripted, &FnScripted}, {kFnOther, &FnOther}, {kFnSendSix, &FnSendSix}, {kFnEmpty, &FnEmpty},
    {kCbPreInit, &CbPreInit},   {kCbInit, &CbInit},   {kCbMessage, &CbMessage}, {kCbUnbind, &CbUnbind},
};

int IsLoaded() { return 1; }

AI_tdpfni_CompiledBody GetFCTPointerFromKey(uint32_t key) {
    for (const Body& entry : kBodies) {
        if (entry.key == key) return entry.body;
    }
    if (AI_tdpfni_CompiledBody dance = GameLogic::DanceBody(key)) return dance;
    return GameLogic::RoutineBody(key);
}

void Initialize() {
    s_order = 0;
    s_initialized = 1;
}

void* GetVFuncDispForModel(uint32_t key) { return key == kModelTrace ? &s_modelTable : nullptr; }

void Shutdown() { s_initialized = 0; }

}  // namespace

// Declared by the program's reference manager; read while callback 12 runs.
struct OBJ_tdst_GameObject_;
extern OBJ_tdst_GameObject_* AI_gpst_UnbindGameObject;
extern int32_t AI_gb_IsUnbinding;

namespace {
int32_t CbUnbind() {
    if (int32_t* v = Vars()) {
        v[kUnbindCount] += 1;
        v[kUnbindSeen] = (AI_gb_IsUnbinding != 0 && AI_gpst_UnbindGameObject != nullptr) ? 1 : 0;
    }
    return 0;
}
}  // namespace

GL_ENTRY void _prolog() {
    AI2C::pfn_IsLoaded = &IsLoaded;
    AI2C::pfn_GetFCTPointerFromKey = &GetFCTPointerFromKey;
    AI2C::pfn_Initialize = &Initialize;
    AI2C::pfn_GetVFuncDispForModel = &GetVFuncDispForModel;
    AI2C::pfn_Shutdown = &Shutdown;
}

GL_ENTRY void _epilog() {}
