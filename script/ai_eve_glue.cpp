// The script runtime's side of event tracks (EVE_g_ScriptHooks): the id
// tables that resolve a script-function event's nodes, the runtime's
// current function, instance and object around an event's call, the
// library functions that events call by id, and the AI keys of VCR tracks.
// Connected with the world services (AIW_ConnectWorldServices). Main thread.
#include <cstring>

#include "engine/anim/eve_key.h"
#include "script/ai_load.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"
#include "script/ai_world_lib.h"
#include "script/library/ai_time.h"

namespace {

struct Saved {
    AI_tdst_Function_* function;
    AI_tdst_Instance_* instance;
    OBJ_tdst_GameObject_* object;
};
static_assert(sizeof(Saved) <= EVE_C_ScriptSavedBytes);

uint16_t CategoryId(uint32_t index) { return index < AI_C_NbCategs ? AI_gast_Categs[index] : EVE_C_CategEnd; }

uint16_t FunctionId(uint32_t index) {
    return index < static_cast<uint32_t>(AI_gi_NbFunctions) ? AI_gast_Functions[index] : EVE_C_NoFunction;
}

void Enter(OBJ_tdst_GameObject_* object, void* saved) {
    const Saved s{AI_gpst_CurrentFunction, AI_gpst_CurrentInstance, AI_gpst_CurrentGameObject};
    std::memcpy(saved, &s, sizeof(s));
    AI_gpst_CurrentFunction = nullptr;
    AI_gpst_CurrentInstance = nullptr;
    AI_gpst_CurrentInstanceUltra = nullptr;
    AI_gpst_CurrentGameObject = object;
    AI_gpst_CurrentUltra = object;
}

void Leave(const void* saved) {
    Saved s;
    std::memcpy(&s, saved, sizeof(s));
    AI_gpst_CurrentFunction = s.function;
    AI_gpst_CurrentInstance = s.instance;
    AI_gpst_CurrentInstanceUltra = s.instance;
    AI_gpst_CurrentGameObject = s.object;
    AI_gpst_CurrentUltra = s.object;
}

// The library functions events call, by function id; an id the library
// does not serve yet calls nothing.
struct Entry {
    uint16_t id;
    void (*call)(OBJ_tdst_GameObject_* receiver, const EVE_tdst_CallArgs_& args);
};
const Entry kCalls[] = {
    {0x1BC0, [](OBJ_tdst_GameObject_*, const EVE_tdst_CallArgs_& a) { AI_EvalFunc_TIMEFactorSet_C(a.Float(0)); }},
};

void Call(uint16_t id, uint32_t receiver, OBJ_tdst_GameObject_* acting, const EVE_tdst_CallArgs_* args) {
    // Script values hold addresses of the engine arenas in 32-bit words.
    OBJ_tdst_GameObject_* object =
        receiver != 0 ? reinterpret_cast<OBJ_tdst_GameObject_*>(static_cast<uintptr_t>(receiver)) : acting;
    for (const Entry& e : kCalls) {
        if (e.id == id) {
            e.call(object, *args);
            return;
        }
    }
}

}  // namespace

void AIW_ConnectEventTracks() {
    EVE_tdst_ScriptHooks_& h = EVE_g_ScriptHooks;
    h.AI_ul_ResolveOneRef = &AI_ul_ResolveOneRef;
    h.AI_SpecialWParam = &AI_SpecialWParam;
    h.AI_uw_IdToIndex = &AI_uw_IdToIndex;
    h.AI_uw_CategoryId = &CategoryId;
    h.AI_uw_FunctionId = &FunctionId;
    h.Enter = &Enter;
    h.Leave = &Leave;
    h.Call = &Call;
}

void AIW_DisconnectEventTracks() { EVE_g_ScriptHooks = EVE_tdst_ScriptHooks_{}; }
