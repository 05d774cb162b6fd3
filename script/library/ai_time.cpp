#include "script/library/ai_time.h"

#include "engine/base/timemanager.h"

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

// Not built yet: the scripts have no timers here.
void GarbageCollectAITimers(float) {}
// Not built yet: no user interface takes script strings.
void AI_FreeGPPFlashStrings() {}
// Not built yet.
void AI_TIME_DestroyAllTimers() {}
