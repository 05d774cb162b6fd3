// The device thread's wake-up: a blocking wait that signals end at once, and
// a poll timer that ends it after a quiet period of the OS clock. The timer
// measures the OS clock (real or virtual) but waits in real time: on a
// virtual clock it looks at the time once per real millisecond.
#include <chrono>

#include "foundation/io/io_local.h"

namespace Vorn {

IoWakeUp::~IoWakeUp() { StopTimer(); }

bool IoWakeUp::StartTimer(uint32_t periodMs) {
    StopTimer();
    if (periodMs == 0) return true;
    {
        // The first period starts now, on the caller's clock, however late
        // the timer's thread gets going.
        std::lock_guard<std::mutex> guard(m_lock);
        m_periodMs = periodMs;
        m_stopTimer = false;
        m_firstStart = OSGetTime();
        m_firstSeen = m_signals.load();
    }
    if (!OSCreateThread(&m_timer, &IoWakeUp::TimerEntry, this, nullptr, 0, OS_PRIORITY_MAX, 0)) {
        return false;
    }
    m_timerRunning = true;
    OSResumeThread(&m_timer);
    return true;
}

void IoWakeUp::StopTimer() {
    if (!m_timerRunning) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopTimer = true;
    }
    m_timerWake.notify_all();
    OSJoinThread(&m_timer, nullptr);
    m_timerRunning = false;
}

// The waiter is woken through the lock only when it sleeps; while it is busy
// the flag alone tells it.
void IoWakeUp::Signal() {
    m_signals.fetch_add(1);
    m_flag.store(true);
    if (m_sleeping.load()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_wake.notify_one();
    }
}

bool IoWakeUp::Wait() {
    if (!m_flag.load() && !m_timedOut.load()) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_sleeping.store(true);
        m_wake.wait(guard, [this] { return m_flag.load() || m_timedOut.load(); });
        m_sleeping.store(false);
    }
    if (m_flag.exchange(false)) {
        m_timedOut.store(false);
        return true;
    }
    m_timedOut.store(false);
    return false;
}

void* IoWakeUp::TimerEntry(void* self) {
    static_cast<IoWakeUp*>(self)->TimerLoop();
    return nullptr;
}

void IoWakeUp::TimerLoop() {
    std::unique_lock<std::mutex> guard(m_lock);
    const OSTime period = OSMillisecondsToTicks(m_periodMs);
    OSTime start = m_firstStart;
    uint64_t seen = m_firstSeen;
    while (!m_stopTimer) {
        OSTime deadline = start + period;
        OSTime now = OSGetTime();
        while (!m_stopTimer && now < deadline) {
            // A clock set back (a test's virtual clock) starts the period anew.
            if (now + period < deadline) deadline = now + period;
            // Real clock: sleep out the rest; virtual clock: look again in a
            // real millisecond, since only another thread moves it.
            const auto wait = OSGetClockMode() == OSClockMode::Real
                                  ? std::chrono::microseconds(OSTicksToMicroseconds(deadline - now))
                                  : std::chrono::microseconds(1000);
            m_timerWake.wait_for(guard, wait);
            now = OSGetTime();
        }
        if (m_stopTimer) break;
        if (m_signals.load() == seen && !m_flag.load()) {
            m_timedOut.store(true);
            m_wake.notify_one();
        }
        start = now;
        seen = m_signals.load();
    }
}

}  // namespace Vorn
