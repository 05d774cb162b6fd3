// The engine clock. Once a frame it measures the real time that passed,
// clamps it to the maximum frame time, scales it by the world speed factor
// and keeps the totals every module takes its frame time from; it counts
// pauses and ticks the timer list. Times in microseconds are unsigned 64-bit,
// in seconds float. Updated by the main thread, and by the disc-error thread
// while the main thread waits; it has no lock of its own.
#pragma once

#include <cstdint>

#include "engine/base/timers.h"
#include "foundation/thread/system_time.h"

class CTimeManager {
public:
    // The stopwatch is made stopped, the time before reset cleared, then
    // Reset; the timer list starts empty. The first clock made becomes the
    // singleton.
    CTimeManager();
    ~CTimeManager();
    CTimeManager(const CTimeManager&) = delete;
    CTimeManager& operator=(const CTimeManager&) = delete;

    static CTimeManager* GetInstance() { return sm_pInstance; }

    // Restarts the stopwatch; frame times back to 0.166 s, factor 1, no pause.
    void Reset();
    void Update();

    // frame time = seconds * 1,000,000 us, scaled frame time = seconds.
    void SetDT(float seconds);
    float GetDT() const { return m_fDT; }
    float GetRealDT() const { return m_fRealDT; }
    uint64_t GetFrameTime() const { return m_ulFrameTime; }
    uint64_t GetTotalScaledTime() const { return m_ulTotalScaledTime; }
    uint64_t GetScaledPausedTotal() const { return m_ulScaledPausedTotal; }

    void SetWorldSpeedFactor(float factor) { m_fWorldSpeedFactor = factor; }
    float GetWorldSpeedFactor() const { return m_fWorldSpeedFactor; }

    // The next Update repeats the previous frame time instead of measuring.
    void RaiseRepeatFlag() { m_bRepeat = 1; }
    bool IsRepeatFlagRaised() const { return m_bRepeat != 0; }

    // The stopwatch's live reading, in microseconds.
    int64_t GetTime_s64() const;
    // (total scaled time - scaled paused total), in seconds and in us.
    float GetUnpausedFrameTime() const;
    int64_t GetUnpausedFrameTime_s64() const;
    // (last time - real paused word), in seconds.
    float GetUnpausedRealFrameTime() const;

    // Pause counting: each returns the new count.
    int32_t Lock();
    int32_t Unlock();
    int32_t GetPauseCount() const { return m_iPauseCount; }

    CTimerList* GetTimerList() const { return m_pTimerList; }

    // Every clock's step, in microseconds, in place of the measured one;
    // 0 (the start) measures. A run that must give the same frames every
    // time steps its clock by a fixed 60th of a second a frame.
    static void SetFixedStep(uint64_t microseconds) { sm_ulFixedStep = microseconds; }

private:
    static CTimeManager* sm_pInstance;
    static uint64_t sm_ulFixedStep;

    Vorn::StopWatch m_stopWatch;
    CTimerList* m_pTimerList;            // owned
    uint64_t m_ulLastTime;               // current time at the previous update
    uint64_t m_ulTotalScaledTime;
    uint64_t m_ulFrameTime;              // scaled, us
    float m_fDT;                         // scaled, seconds
    float m_fRealDT;                     // clamped, seconds
    float m_fMaxDT;                      // 0.166 after a reset
    int32_t m_bRepeat;
    float m_fWorldSpeedFactor;
    int32_t m_iPauseCount;
    uint64_t m_ulScaledPausedTotal;
    uint64_t m_ulRealPaused;
    uint64_t m_ulTimeBeforeReset;        // stopwatch totals over resets
    uint64_t m_ulCurrentTime;
    uint64_t m_ulCurrentCycles;
};
