// The game logic's dance routine: each frame of its scripted object it asks
// for a classifier, waits for the loader, starts recognition on a remote,
// reads the remote's acceleration through the input functions and feeds it,
// and at the move's end writes the evaluation into a variable. Reaches the
// program by name only (script function library and runtime). Main thread.
#include <bit>
#include <cstring>

#include "gamelogic/gl_dance.h"
#include "gamelogic/gl_dance_keys.h"
#include "script/ai_gestura.h"
#include "script/ai_runtime.h"
#include "script/library/ai_input.h"

namespace GameLogic {
namespace {

int32_t* DanceVars() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstance;
    return instance != nullptr ? reinterpret_cast<int32_t*>(instance->puc_Values) : nullptr;
}

char* PathOf(int32_t index) {
    // The script functions take the path as a writable string, as the
    // compiled game logic hands its own buffers.
    static char path[128];
    const char* source = index >= 0 && index < kDancePathCount ? kDancePaths[index] : kDancePaths[0];
    std::strncpy(path, source, sizeof(path) - 1);
    return path;
}

int32_t FnDance() {
    int32_t* v = DanceVars();
    if (v == nullptr) return AI_C_ResContinue;
    const int32_t frame = v[kDanceFrame]++;
    const int pad = v[kDancePad];
    switch (v[kDancePhaseVar]) {
        case kDanceStart:
            AI_EvalFunc_GESTURA_Initialize_C();
            AI_EvalFunc_GESTURA_UnserializeClassifier_C(v[kDanceSlot], PathOf(v[kDancePath]));
            v[kDancePhaseVar] = kDanceLoading;
            break;
        case kDanceLoading:
            if (AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0 && frame < v[kDanceWaitLimit]) break;
            AI_EvalFunc_GESTURA_StartRecognition_C(pad, v[kDanceSlot]);
            v[kDanceStartFrame] = frame;
            v[kDancePhaseVar] = kDanceMoving;
            [[fallthrough]];
        case kDanceMoving: {
            MATH_tdst_Vector_ sample;
            AI_EvalFunc_GetPadVector_C(pad, 2, &sample);
            AI_EvalFunc_GESTURA_UpdateAccel_C(pad, &sample);
            v[kDanceFed] += 1;
            if (v[kDanceReplaceAt] != 0 && frame == v[kDanceReplaceAt]) {
                AI_EvalFunc_GESTURA_UnserializeClassifier_C(v[kDanceSlot], PathOf(v[kDanceReplacePath]));
            }
            if (frame >= v[kDanceEndAt]) {
                const float result = AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(
                    pad, std::bit_cast<float>(v[kDanceParam]));
                v[kDanceResult] = std::bit_cast<int32_t>(result);
                v[kDancePhaseVar] = kDanceDone;
            }
            break;
        }
        default: break;
    }
    *AI_gppst_CurrentJumpNode = reinterpret_cast<AI_tdst_Node_*>(static_cast<uintptr_t>(0x10));
    return AI_C_ResContinue;
}

}  // namespace

AI_tdpfni_CompiledBody DanceBody(uint32_t key) { return key == kFnDance ? &FnDance : nullptr; }

}  // namespace GameLogic
