// The engine clock's measurement, clamp, scaling and pause counting. Main
// thread (or the disc-error thread while the main thread waits).
#include "engine/base/timemanager.h"

#include <cstdint>
#include <limits>
#include <new>

#include "engine/base/mem.h"
#include "foundation/float_convert.h"
#include "platform/os/os.h"

CTimeManager* CTimeManager::sm_pInstance = nullptr;
uint64_t CTimeManager::sm_ulFixedStep = 0;

namespace {

constexpr float kMaxFrameSeconds = 0.166f;

// Microseconds from a float count; a negative or NaN product (a negative
// world speed factor) counts as no time rather than wrapping, and a step
// past the counter's range (a script's time step of 1e25 s) is its end.
uint64_t ToMicroseconds(float us) { return Vorn::SaturatingCast<uint64_t>(us); }

// The totals stop at their end instead of wrapping back to a small time.
void AddTime(uint64_t* total, uint64_t us) {
    *total = us > std::numeric_limits<uint64_t>::max() - *total ? std::numeric_limits<uint64_t>::max() : *total + us;
}

}  // namespace

CTimeManager::CTimeManager()
    : m_stopWatch(false),
      m_pTimerList(nullptr),
      m_ulTimeBeforeReset(0),
      m_ulCurrentTime(0),
      m_ulCurrentCycles(0) {
    m_ulCurrentCycles = Vorn::Time::GetCpuCycle();
    Reset();
    void* memory = _MEM_p_Alloc(sizeof(CTimerList), "CTimeManager");
    if (memory == nullptr)
        OSFatal("CTimeManager: no memory for the timer list");
    else
        m_pTimerList = new (memory) CTimerList();
    if (sm_pInstance == nullptr) sm_pInstance = this;
}

CTimeManager::~CTimeManager() {
    if (m_pTimerList != nullptr) {
        m_pTimerList->~CTimerList();
        _MEM_Free(m_pTimerList);
        m_pTimerList = nullptr;
    }
    if (sm_pInstance == this) sm_pInstance = nullptr;
}

void CTimeManager::Reset() {
    m_ulTimeBeforeReset += m_stopWatch.GetElapsedUSec();
    m_stopWatch.Restart();
    m_ulCurrentCycles = Vorn::Time::GetCpuCycle();
    m_ulCurrentTime = sm_ulFixedStep != 0 ? 0 : m_stopWatch.GetElapsedUSec();
    m_ulLastTime = m_ulCurrentTime;
    m_fRealDT = 0.0f;
    m_fMaxDT = kMaxFrameSeconds;
    m_ulFrameTime = 166'000;
    m_fDT = kMaxFrameSeconds;
    m_fWorldSpeedFactor = 1.0f;
    m_iPauseCount = 0;
    m_ulScaledPausedTotal = 0;
    m_ulRealPaused = 0;
    m_ulTotalScaledTime = 0;
    m_bRepeat = 0;
}

void CTimeManager::Update() {
    if (m_bRepeat) {
        // The time is not read: the next ordinary update measures from the
        // reading before this one, clamped as usual.
        m_bRepeat = 0;
    } else {
        m_ulCurrentCycles = Vorn::Time::GetCpuCycle();
        m_ulCurrentTime = sm_ulFixedStep != 0 ? m_ulLastTime + sm_ulFixedStep : m_stopWatch.GetElapsedUSec();
        m_ulFrameTime = m_ulCurrentTime - m_ulLastTime;
        m_fRealDT = m_fDT = static_cast<float>(m_ulFrameTime) * 0.000001f;
        if (m_fDT > m_fMaxDT) {
            m_fRealDT = m_fDT = m_fMaxDT;
            m_ulFrameTime = ToMicroseconds(1000000.0f * m_fMaxDT);
        }
        m_fDT *= m_fWorldSpeedFactor;
        m_ulFrameTime = ToMicroseconds(static_cast<float>(m_ulFrameTime) * m_fWorldSpeedFactor);
    }
    m_ulLastTime = m_ulCurrentTime;
    AddTime(&m_ulTotalScaledTime, m_ulFrameTime);
    if (m_iPauseCount != 0) {
        AddTime(&m_ulScaledPausedTotal, m_ulFrameTime);
        AddTime(&m_ulRealPaused, ToMicroseconds(1000000.0f * m_fRealDT));
    } else if (m_pTimerList != nullptr) {
        m_pTimerList->Tick(m_fDT, m_fRealDT);
    }
}

void CTimeManager::SetDT(float seconds) {
    m_ulFrameTime = ToMicroseconds(seconds * 1000000.0f);
    m_fDT = seconds;
}

int64_t CTimeManager::GetTime_s64() const {
    if (sm_ulFixedStep != 0) return static_cast<int64_t>(m_ulCurrentTime);
    return static_cast<int64_t>(m_stopWatch.GetElapsedUSec());
}

int64_t CTimeManager::GetUnpausedFrameTime_s64() const {
    return static_cast<int64_t>(m_ulTotalScaledTime - m_ulScaledPausedTotal);
}

float CTimeManager::GetUnpausedFrameTime() const {
    return static_cast<float>(static_cast<double>(GetUnpausedFrameTime_s64()) * 0.000001);
}

float CTimeManager::GetUnpausedRealFrameTime() const {
    const int64_t us = static_cast<int64_t>(m_ulLastTime - m_ulRealPaused);
    return static_cast<float>(static_cast<double>(us) * 0.000001);
}

int32_t CTimeManager::Lock() {
    if (m_iPauseCount == 0) m_ulRealPaused = m_ulLastTime;
    return ++m_iPauseCount;
}

int32_t CTimeManager::Unlock() {
    // The real paused word can pass the last time (a repeated frame adds its
    // real time again without a new reading); nothing is added then, where
    // an unsigned difference would wrap to an enormous pause.
    if (m_iPauseCount == 1 && m_ulLastTime > m_ulRealPaused)
        m_ulScaledPausedTotal += m_ulLastTime - m_ulRealPaused;
    if (m_iPauseCount != 0) --m_iPauseCount;
    return m_iPauseCount;
}
