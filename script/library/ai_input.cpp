// The script input functions (ai_input.h) over INO. Main thread.
#include "script/library/ai_input.h"

#include "engine/base/input/ino.h"
#include "engine/base/input/ino_vorninput.h"

namespace {

// Passes the scripts' questions about the remotes to the input module and turns its answers into
// plain numbers. The button, acceleration and frames-away reads first ask PadRefused, which
// compares as unsigned: -1 becomes a huge number and is refused like a pad above INO_C_MaxPad,
// while that pad itself is accepted. The other calls hand the pad on as it came.
bool PadRefused(int pad) { return static_cast<unsigned int>(pad) > static_cast<unsigned int>(INO_C_MaxPad); }

// Only the held read gives 255; the two edge reads give 1, so a test for non-zero suits all three.
constexpr int kHeld = 255;

}  // namespace

int AI_EvalFunc_IoButtonPressed_C(int pad, int button) {
    if (PadRefused(pad)) return 0;
    return INO_IsButtonDown(pad, static_cast<INO_tden_ButtonId_>(button), 0, 0) ? kHeld : 0;
}

int AI_EvalFunc_IoButtonJustPressed_C(int pad, int button) {
    if (PadRefused(pad)) return 0;
    return INO_IsButtonJustDown(pad, static_cast<INO_tden_ButtonId_>(button), 0, 0) ? 1 : 0;
}

int AI_EvalFunc_IoButtonJustReleased_C(int pad, int button) {
    if (PadRefused(pad)) return 0;
    return INO_IsButtonJustUp(pad, static_cast<INO_tden_ButtonId_>(button), 0, 0) ? 1 : 0;
}

void AI_EvalFunc_GetPadVector_C(int pad, int id, MATH_tdst_Vector_* out) {
    // The input module answers ids above its table with zeros, so the caller's
    // vector never keeps an old value.
    INO_GetPadVector(out, pad, id);
}

int AI_EvalFunc_GetPadAccelerations_C(int pad, MATH_tdst_Vector_* out, int max) {
    if (PadRefused(pad) || out == nullptr) return 0;
    return INO_GetPadAccelerations(out, max, pad);
}

// A refused pad gives -1 because 0 is a real count.
int AI_EvalFunc_GetPadFramesAway_C(int pad) { return PadRefused(pad) ? -1 : INO_GetPadFramesAway(pad); }

void AI_EvalFunc_GetPadWeights_C(int pad, float* out) { INO_GetPadWeights(out, pad); }

int AI_EvalFunc_IsSomethingOnBalanceBoard_C(int pad) { return INO_IsSomethingOnBalanceBoard(pad) ? 1 : 0; }

void AI_EvalFunc_BalanceBoardExclusive_C(int pad) { INO_BalanceBoardExclusive(pad); }

int AI_EvalFunc_IsPadConnected_C(int pad) { return INO_IsPadConnected(pad) ? 1 : 0; }

int AI_EvalFunc_IsPadBatteryLow_C(int pad) { return INO_IsPadBatteryLow(pad) ? 1 : 0; }

// Stopping is this same call with 0, so starting with a duration of 0 ends a running rumble.
void AI_EvalFunc_INO_RumbleStart_C(int pad, int duration) { INO_PifSet(pad, duration); }

void AI_EvalFunc_INO_RumbleStop_C(int pad) { INO_PifSet(pad, 0); }

void AI_EvalFunc_INO_RumbleStopAll_C() {
    for (int pad = 0; pad < 4; ++pad) AI_EvalFunc_INO_RumbleStop_C(pad);
}

int AI_EvalFunc_IoGetPadType_C() { return 1; }

void AI_EvalFunc_IoSetPadPointerState_C(int on) { INO_SetPadPointerState(on); }

void AI_EvalFunc_RegisterInputAI_C(OBJ_tdst_GameObject_* object) {
    // Without the input object the registration is dropped, not kept for later.
    if (g_pVornInput != nullptr) g_pVornInput->RegisterInputAI(object);
}
