// The script library's clock functions, and the per-frame
// housekeeping of script timers and interface strings, as the engine's main
// loop calls them.
#pragma once

#include <cstdint>

// The world's time factor (CTimeManager).
float AI_EvalFunc_TIME_FactorGet_C();
void AI_EvalFunc_TIMEFactorSet_C(float factor);
// CTimeManager::Lock / Unlock; the pause count after the call.
int32_t AI_EvalFunc_TIMELock_C();
int32_t AI_EvalFunc_TIMEUnlock_C();

// Ages the scripts' timers by the scaled frame time and drops expired ones.
void GarbageCollectAITimers(float scaledDt);
// Frees the strings scripts passed to the user interface during the frame.
void AI_FreeGPPFlashStrings();
// Destroys the scripts' timers.
void AI_TIME_DestroyAllTimers();
