// The device thread's wake-up: a blocking wait that signals end at once, and
// a poll timer that ends it after a quiet period of the OS clock. The timer
// measures the OS clock (real or virtual) but waits in real time: on a
// virtual clock it looks at the time once per real millisecond.
#include <chrono>
#include <cstdio>

#include "foundation/io/io_local.h"

namespace Vorn {

IoWakeUp::~IoWakeUp() { StopTimer(); }

bool IoWakeUp::StartTimer(uint32_t periodMs) {
    StopTimer();
    if (periodMs == 0) return true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_periodMs = periodMs;
        m_stopTimer = false;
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

void IoWakeUp::Signal() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
        ++m_signals;
    }
    m_wake.notify_one();
}

bool IoWakeUp::Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return m_signalled || m_timedOut; });
    if (m_signalled) {
        m_signalled = false;
        m_timedOut = false;
        return true;
    }
    m_timedOut = false;
    return false;
}

void* IoWakeUp::TimerEntry(void* self) {
    static_cast<IoWakeUp*>(self)->TimerLoop();
    return nullptr;
}

void IoWakeUp::TimerLoop() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopTimer) {
        const uint64_t seen = m_signals;
        const OSTime period = OSMillisecondsToTicks(m_periodMs);
        OSTime deadline = OSGetTime() + period;
        for (;;) {
            const OSTime now = OSGetTime();
            if (m_stopTimer || now >= deadline) break;
            // A clock set back (a test's virtual clock) starts the period anew.
            if (now + period < deadline) deadline = now + period;
            // Real clock: sleep out the rest; virtual clock: look again in a
            // real millisecond, since only another thread moves it.
            const auto wait = OSGetClockMode() == OSClockMode::Real
                                  ? std::chrono::microseconds(OSTicksToMicroseconds(deadline - now))
                                  : std::chrono::microseconds(1000);
            m_timerWake.wait_for(guard, wait);
        }
        if (m_stopTimer) break;
        fprintf(stderr, "timer fired seen=%lu now=%lu sig=%d\n", (unsigned long)seen, (unsigned long)m_signals, (int)m_signalled);
        if (m_signals == seen && !m_signalled) {
            m_timedOut = true;
            m_wake.notify_one();
        }
    }
}

}  // namespace Vorn
