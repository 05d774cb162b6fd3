#include "script/library/ai_time.h"

#include <atomic>

#include "engine/base/timemanager.h"

namespace {
std::atomic<bool> g_worldPaused{false};
}  // namespace

float AI_EvalFunc_TIME_FactorGet_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetWorldSpeedFactor() : 1.0f;
}

void AI_EvalFunc_TIMEFactorSet_C(float factor) {
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->SetWorldSpeedFactor(factor);
}

int32_t AI_EvalFunc_TIMELock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Lock() : 0;
}

int32_t AI_EvalFunc_TIMEUnlock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Unlock() : 0;
}

// Not built yet beyond the flag: the world's scripted objects are not
// paused one by one.
void AI_EvalFunc_WORPause_C(int32_t, int32_t) { g_worldPaused = true; }
// Not built yet beyond the flag.
void AI_EvalFunc_WORUnPause_C(int32_t, int32_t) { g_worldPaused = false; }
bool AI_b_WorldPaused() { return g_worldPaused; }

// Not built yet: the scripts have no timers here.
void GarbageCollectAITimers(float) {}
// Not built yet: no user interface takes script strings.
void AI_FreeGPPFlashStrings() {}
// Not built yet.
void AI_TIME_DestroyAllTimers() {}
// Not built yet: scripts mark no object for deletion.
void WOR_ResetKillGO() {}
