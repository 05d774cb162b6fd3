// The script library's clock functions: game and real time, frame steps,
// the world speed factor and its lock, per-object countdown timers of the
// engine clock, and the map of script timers the main loop collects once a
// frame. Main thread.
#pragma once

#include <cstdint>
#include <map>

struct OBJ_tdst_GameObject_;

// A script timer, inserted by the game-logic module through GetMapTimer.
struct _sTimer {
    float f_End;        // seconds
    float f_Start;      // seconds
    float f_Mark;       // seconds; 0 = not marked
    uint32_t ul_Real;   // non-zero: measured against real time
};
using AI_tdst_MapTimer = std::map<int32_t, _sTimer>;

// Game time without pauses, and real time since the last lock, in seconds.
float AI_EvalFunc_TIMEGet_C();
float AI_EvalFunc_TIMEGetWTF_C();
// 1 when the game time has reached start + duration.
int32_t AI_EvalFunc_TIMEElapsed_C(float start, float duration);
// This frame's game step times the object's time factor, and the real step.
float AI_EvalFunc_TIMEGetDt_C(OBJ_tdst_GameObject_* object);
float AI_EvalFunc_TIMEGetDtWTF_C();
// The world's time factor; a negative one sets its magnitude and leaves the
// sounds' pitch alone.
float AI_EvalFunc_TIME_FactorGet_C();
void AI_EvalFunc_TIMEFactorSet_C(float factor);
// CTimeManager::Lock / Unlock; the pause count after the call.
int32_t AI_EvalFunc_TIMELock_C();
int32_t AI_EvalFunc_TIMEUnlock_C();

// Countdown timers of the engine clock. The identifier is never 0; 0 means
// no timer was made.
int32_t AI_EvalFunc_TIMER_Create_C(OBJ_tdst_GameObject_* owner, float seconds);
// Remaining seconds, 0 for an identifier no timer has.
float AI_EvalFunc_TIMER_GetTime_C(int32_t identifier);
void AI_EvalFunc_TIMER_ResetTimeTo_C(OBJ_tdst_GameObject_* owner, int32_t identifier, float seconds);

// The script timer map, made empty on first use; lives to the end of the run.
AI_tdst_MapTimer* GetMapTimer();
// Collects the script timer map (the frame time is not used): an entry goes
// about 20 s after its end, and at once when it starts in the future.
void GarbageCollectAITimers(float scaledDt);
// Frees the texts the interface functions translated during the previous
// frame (defined with them, in ai_interface.cpp).
void AI_FreeGPPFlashStrings();
// Empties the script timer map.
void AI_TIME_DestroyAllTimers();
