// BlockingLock and Event over the OS mutex and counting semaphore. An event's
// state is the semaphore count; draining it runs with the scheduler held off
// so that no other thread's take interleaves between the try-waits.
#include "foundation/thread/sync.h"

#include "foundation/thread/system_time.h"

namespace Vorn {

BlockingLock::BlockingLock() : m_mutex(&m_osMutex) { OSInitMutex(m_mutex); }

Event::Event(bool initiallySignalled, bool autoReset)
    : m_semaphore(&m_osSemaphore), m_autoReset(autoReset) {
    OSInitSemaphore(m_semaphore, initiallySignalled ? 1 : 0);
}

void Event::SetDone() { OSSignalSemaphore(m_semaphore); }

void Event::Drain() {
    OSDisableScheduler();
    while (OSTryWaitSemaphore(m_semaphore) > 1) {
    }
    OSEnableScheduler();
}

void Event::Reset() { Drain(); }

void Event::AfterTake(int32_t before) {
    if (m_autoReset) {
        if (before > 1) Drain();
    } else if (before == 1) {
        OSSignalSemaphore(m_semaphore);
    }
}

void Event::WaitUntilDone() { AfterTake(OSWaitSemaphore(m_semaphore)); }

bool Event::TryWait() {
    const int32_t before = OSTryWaitSemaphore(m_semaphore);
    if (before <= 0) return false;
    AfterTake(before);
    return true;
}

bool Event::WaitWithTimeout(uint32_t ms) {
    if (ms == kInfinite) {
        WaitUntilDone();
        return true;
    }
    if (TryWait()) return true;
    // Elapsed time is measured from the start of the wait, so the whole
    // milliseconds lost to truncation do not add up over many steps; every
    // step counts at least one millisecond so that a clock that stands still
    // or is set back cannot make the wait endless.
    const uint64_t ticksPerMs = Time::GetCpuFrequency() / 1000;
    const uint64_t start = Time::GetCpuCycle();
    uint64_t spent = 0;
    while (spent < ms) {
        System::Sleep(1);
        const uint64_t now = Time::GetCpuCycle();
        const uint64_t measured = now > start ? (now - start) / ticksPerMs : 0;
        spent = measured > spent ? measured : spent + 1;
        if (TryWait()) return true;
    }
    return false;
}

}  // namespace Vorn
