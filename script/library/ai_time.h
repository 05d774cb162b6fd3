// The script library's clock and world-pause functions, and the per-frame
// housekeeping of script timers, interface strings and objects marked for
// deletion, as the engine's main loop and the HOME menu call them.
#pragma once

#include <cstdint>

// The world's time factor (CTimeManager).
float AI_EvalFunc_TIME_FactorGet_C();
void AI_EvalFunc_TIMEFactorSet_C(float factor);
// CTimeManager::Lock / Unlock; the pause count after the call.
int32_t AI_EvalFunc_TIMELock_C();
int32_t AI_EvalFunc_TIMEUnlock_C();
// Pause / unpause the world's scripted activity.
void AI_EvalFunc_WORPause_C(int32_t a, int32_t b);
void AI_EvalFunc_WORUnPause_C(int32_t a, int32_t b);
// Whether AI_EvalFunc_WORPause_C paused the world (host: for tests).
bool AI_b_WorldPaused();

// Ages the scripts' timers by the scaled frame time and drops expired ones.
void GarbageCollectAITimers(float scaledDt);
// Frees the strings scripts passed to the user interface during the frame.
void AI_FreeGPPFlashStrings();
// Destroys the scripts' timers.
void AI_TIME_DestroyAllTimers();
// Deletes the objects that scripts marked for deletion during the step.
void WOR_ResetKillGO();
