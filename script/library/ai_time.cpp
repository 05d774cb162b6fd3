/*
 * Script-facing wrappers around the engine clock, plus the collection of a separate map of script
 * timers. The clock functions ask for the time manager on each call and fall back to a neutral
 * answer when there is none: 0, or 1.0 for the world speed factor. Two kinds of timer live side by
 * side: countdown timers belong to the manager's timer list and are reached by identifier, while
 * script timers sit in a map owned here, which other code fills and GarbageCollectAITimers prunes.
 */
#include "script/library/ai_time.h"

#include "engine/anim/eve.h"
#include "engine/audio/audio_special.h"
#include "engine/base/timemanager.h"

namespace {

AI_tdst_MapTimer* s_pMapTimer = nullptr;

// How long an entry stays past its end before it is marked, and after.
constexpr float kTimerGrace = 10.0f;

CTimerList* TimerList() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetTimerList() : nullptr;
}

}  // namespace

float AI_EvalFunc_TIMEGet_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetUnpausedFrameTime() : 0.0f;
}

float AI_EvalFunc_TIMEGetWTF_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetUnpausedRealFrameTime() : 0.0f;
}

int32_t AI_EvalFunc_TIMEElapsed_C(float start, float duration) {
    return AI_EvalFunc_TIMEGet_C() - start >= duration ? 1 : 0;
}

float AI_EvalFunc_TIMEGetDt_C(OBJ_tdst_GameObject_* object) {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() * OBJ_fGetTimeFactor(object) : 0.0f;
}

float AI_EvalFunc_TIMEGetDtWTF_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetRealDT() : 0.0f;
}

float AI_EvalFunc_TIME_FactorGet_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetWorldSpeedFactor() : 1.0f;
}

void AI_EvalFunc_TIMEFactorSet_C(float factor) {
    CTimeManager* clock = CTimeManager::GetInstance();
    if (factor < 0.0f) {
        if (clock != nullptr) clock->SetWorldSpeedFactor(-factor);
        return;
    }
    // A factor of 0 also takes this path. The pitch call below it runs even when there is no
    // clock.
    if (clock != nullptr) clock->SetWorldSpeedFactor(factor);
    // Back to normal speed is heard at once; slow motion glides in.
    CSpecialAudioProperties::SetExtraPitch(factor, factor == 1.0f ? 0.0f : 0.5f);
}

int32_t AI_EvalFunc_TIMELock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Lock() : 0;
}

int32_t AI_EvalFunc_TIMEUnlock_C() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->Unlock() : 0;
}

int32_t AI_EvalFunc_TIMER_Create_C(OBJ_tdst_GameObject_* owner, float seconds) {
    CTimerList* list = TimerList();
    CTimer* timer = list != nullptr ? list->AddTimer(owner, seconds) : nullptr;
    // An identifier with its top bit set reaches the script as a negative number and is cast back
    // for lookups, so compare it with 0 and not by sign.
    return timer != nullptr ? static_cast<int32_t>(timer->m_ulIdentifier) : 0;
}

float AI_EvalFunc_TIMER_GetTime_C(int32_t identifier) {
    CTimerList* list = TimerList();
    CTimer* timer = list != nullptr ? list->FindTimer(static_cast<uint32_t>(identifier)) : nullptr;
    return timer != nullptr ? timer->m_fRemainingTime : 0.0f;
}

// An existing timer keeps its owner; the owner given here only counts when the identifier is
// unknown and a timer is made under that same identifier, so the script's stored number goes on
// working.
void AI_EvalFunc_TIMER_ResetTimeTo_C(OBJ_tdst_GameObject_* owner, int32_t identifier, float seconds) {
    CTimerList* list = TimerList();
    if (list == nullptr) return;
    if (CTimer* timer = list->FindTimer(static_cast<uint32_t>(identifier))) {
        timer->SetRemainingTimeInSeconds(seconds);
        return;
    }
    (void)list->AddTimer(static_cast<uint32_t>(identifier), owner, seconds);
}

AI_tdst_MapTimer* GetMapTimer() {
    if (s_pMapTimer == nullptr) s_pMapTimer = new AI_tdst_MapTimer();
    return s_pMapTimer;
}

void GarbageCollectAITimers(float) {
    if (s_pMapTimer == nullptr) return;
    for (auto it = s_pMapTimer->begin(); it != s_pMapTimer->end();) {
        // Step past the entry before it can be erased: erasing from a map invalidates only the
        // iterator to the erased element.
        const auto current = it++;
        _sTimer& timer = current->second;
        const float now = timer.ul_Real != 0 ? AI_EvalFunc_TIMEGetWTF_C() : AI_EvalFunc_TIMEGet_C();
        // A start in the future means the clock went back (a restart).
        if (timer.f_Start > now) {
            s_pMapTimer->erase(current);
            continue;
        }
        const bool marked = timer.f_Mark != 0.0f;
        const float t = marked ? timer.f_Mark : timer.f_End;
        // An entry with end 100 is marked on the first pass after 110, say at 110.5, and erased on
        // the first pass after 120.5. Once set, the mark replaces the end as the reference.
        if (t - now < -kTimerGrace) {
            if (marked) {
                s_pMapTimer->erase(current);
            } else {
                timer.f_Mark = now;
            }
        } else if (t - now > 0.0f && marked) {
            // The clock now reads earlier than the mark, so the mark is dropped and the end counts
            // again.
            timer.f_Mark = 0.0f;
        }
    }
}

void AI_TIME_DestroyAllTimers() {
    // Only the entries go; the map itself stays, so pointers from GetMapTimer remain valid.
    if (s_pMapTimer != nullptr) s_pMapTimer->clear();
}
