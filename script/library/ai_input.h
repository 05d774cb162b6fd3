// The script input functions: the game logic's reads of the remotes
// (buttons, pad vectors, weights, connection and battery) and its rumble and
// pointer switches, each a thin layer over the engine's input module. Names
// and argument types are the module contract; the program also calls
// AI_EvalFunc_INO_RumbleStopAll_C and AI_EvalFunc_IoSetPadPointerState_C.
// Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

// 255 while held, else 0; pads above 7 (unsigned) give 0.
int AI_EvalFunc_IoButtonPressed_C(int pad, int button);
// 1 on the frame the button went down (up), else 0.
int AI_EvalFunc_IoButtonJustPressed_C(int pad, int button);
int AI_EvalFunc_IoButtonJustReleased_C(int pad, int button);
// Always writes all three components: zeros for an id above 9, for gravity
// and jerk without the acceleration hook, for a pad it does not hold.
void AI_EvalFunc_GetPadVector_C(int pad, int id, MATH_tdst_Vector_* out);
// The remote's acceleration in every sample it read this frame, oldest
// first, at most max; returns how many. A frame that came late gets the
// samples of the time it missed, so motion fed from here keeps the remote's
// own rate whatever the frame rate.
int AI_EvalFunc_GetPadAccelerations_C(int pad, MATH_tdst_Vector_* out, int max);
// The frames of the remote's clock this frame read in which the remote was
// away (its frames without a sample; a frame reads those or the remote's
// samples, never both), so that what counts the remote's frames keeps its
// clock while it is gone; -1 for a pad no remote has come to yet, or above 7.
int AI_EvalFunc_GetPadFramesAway_C(int pad);
// Writes four floats.
void AI_EvalFunc_GetPadWeights_C(int pad, float* out);
int AI_EvalFunc_IsSomethingOnBalanceBoard_C(int pad);
void AI_EvalFunc_BalanceBoardExclusive_C(int pad);
int AI_EvalFunc_IsPadConnected_C(int pad);
int AI_EvalFunc_IsPadBatteryLow_C(int pad);
// Full strength for duration ms; 0 stops.
void AI_EvalFunc_INO_RumbleStart_C(int pad, int duration);
void AI_EvalFunc_INO_RumbleStop_C(int pad);
// Pads 0-3.
void AI_EvalFunc_INO_RumbleStopAll_C();
// Always 1.
int AI_EvalFunc_IoGetPadType_C();
// Not silenced by the input locks.
void AI_EvalFunc_IoSetPadPointerState_C(int on);
void AI_EvalFunc_RegisterInputAI_C(OBJ_tdst_GameObject_* object);
