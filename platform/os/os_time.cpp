// The console time base over the host clock, and the virtual clock for tests.
// Real time: the host's monotonic clock, offset so that 0 is 1 January 2000.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <condition_variable>

#include "platform/os/os_local.h"
#include "platform/os/os_host_thread.h"

namespace {

constexpr int64_t kUnixTo2000 = 946'684'800;  // seconds from 1970 to 2000

// A sleeper on the manual clock; lives on the sleeping thread's stack.
struct Sleeper {
    OSTime deadline;
    Sleeper* next;
};

struct VirtualClock {
    std::mutex lock;
    std::condition_variable advanced;
    // Written under the lock; read without it where only the mode matters,
    // so that the real clock, read on every disc fetch and frame, takes no
    // lock.
    std::atomic<OSClockMode> mode{OSClockMode::Real};
    OSTime now = 0;
    int32_t sleepers = 0;
    Sleeper* sleeping = nullptr;
};

VirtualClock& Clock() { return os_Immortal<VirtualClock>(); }

std::atomic<OSVirtualClockListener> g_listener{nullptr};

// Called after the virtual clock moved, on the thread that moved it and
// without the clock lock, so that the listener may read the clock.
void NotifyListener(OSTime now) {
    if (OSVirtualClockListener listener = g_listener.load()) listener(now);
}

OSTime RealNow() {
    static const int64_t offsetNs = [] {
        timespec mono{}, real{};
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t monoNs = mono.tv_sec * 1'000'000'000LL + mono.tv_nsec;
        const int64_t realNs = (real.tv_sec - kUnixTo2000) * 1'000'000'000LL + real.tv_nsec;
        return realNs - monoNs;
    }();
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const int64_t ns = mono.tv_sec * 1'000'000'000LL + mono.tv_nsec + offsetNs;
    // ns * 60.75e6 / 1e9 without overflow: split seconds and remainder.
    return (ns / 1'000'000'000LL) * OS_TIMER_CLOCK +
           (ns % 1'000'000'000LL) * (OS_TIMER_CLOCK / 125000) / 8000;
}

}  // namespace

OSTime os_Now() {
    VirtualClock& c = Clock();
    if (c.mode.load(std::memory_order_acquire) == OSClockMode::Real) return RealNow();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.mode.load(std::memory_order_relaxed) == OSClockMode::Real ? RealNow() : c.now;
}

OSTime OSGetTime() { return os_Now(); }

bool os_WaitUntil(OSTime deadline, const std::atomic<bool>& stop) {
    // A far deadline is waited for in hours, so that the tick to nanosecond
    // conversion cannot overflow.
    constexpr OSTime kLongestWait = OSSecondsToTicks(3600);
    VirtualClock& c = Clock();
    std::unique_lock<std::mutex> guard(c.lock);
    for (;;) {
        if (stop.load()) return false;
        const OSClockMode mode = c.mode.load(std::memory_order_relaxed);
        const OSTime now = mode == OSClockMode::Real ? RealNow() : c.now;
        if (now >= deadline) return true;
        if (mode != OSClockMode::Real) {
            c.advanced.wait(guard);
            continue;
        }
        const OSTime ticks = std::min(deadline - now, kLongestWait);
        // Rounded up, so that the wait never ends just before the deadline.
        const int64_t ns = (ticks * 8000 + OS_TIMER_CLOCK / 125000 - 1) / (OS_TIMER_CLOCK / 125000);
        c.advanced.wait_for(guard, std::chrono::nanoseconds(ns));
    }
}

void os_WakeTimeWaiters() {
    VirtualClock& c = Clock();
    // Taken and let go so that a waiter between its stop check and its wait
    // cannot miss the notification.
    { std::lock_guard<std::mutex> guard(c.lock); }
    c.advanced.notify_all();
}

OSTick OSGetTick() { return static_cast<OSTick>(os_Now()); }

void OSSetClockMode(OSClockMode mode, OSTime start) {
    VirtualClock& c = Clock();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.now = start;
        c.mode.store(mode, std::memory_order_release);
    }
    c.advanced.notify_all();
}

OSClockMode OSGetClockMode() { return Clock().mode.load(std::memory_order_acquire); }

void OSAdvanceVirtualClock(OSTime ticks) {
    VirtualClock& c = Clock();
    OSTime now = -1;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.mode != OSClockMode::Real && ticks > 0) {
            c.now += ticks;
            now = c.now;
        }
    }
    c.advanced.notify_all();
    if (now >= 0) NotifyListener(now);
}

OSVirtualClockListener OSSetVirtualClockListener(OSVirtualClockListener listener) {
    return g_listener.exchange(listener);
}

namespace {
thread_local uint64_t t_sleptNs = 0;

// Adds the sleep's host wall time to the thread's total however it ends.
struct SleepTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~SleepTimer() {
        t_sleptNs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
};
}  // namespace

uint64_t OSHostGetThreadSleepNanoseconds() { return t_sleptNs; }

void OSSleepTicks(OSTime ticks) {
    const SleepTimer timer;
    os_SuspendPoint();
    VirtualClock& c = Clock();
    std::unique_lock<std::mutex> guard(c.lock);
    switch (c.mode.load(std::memory_order_relaxed)) {
    case OSClockMode::Real: {
        guard.unlock();
        if (ticks <= 0) {
            sched_yield();
            break;
        }
        const int64_t us = OSTicksToMicroseconds(ticks);
        timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        while (nanosleep(&ts, &ts) != 0) {
        }
        break;
    }
    case OSClockMode::AutoAdvance: {
        if (ticks > 0) c.now += ticks;
        const OSTime now = c.now;
        guard.unlock();
        c.advanced.notify_all();
        if (ticks > 0) NotifyListener(now);
        break;
    }
    case OSClockMode::Manual: {
        const OSTime deadline = c.now + (ticks > 0 ? ticks : 0);
        Sleeper self{deadline, c.sleeping};
        c.sleeping = &self;
        ++c.sleepers;
        c.advanced.wait(guard, [&] { return c.mode != OSClockMode::Manual || c.now >= deadline; });
        --c.sleepers;
        for (Sleeper** link = &c.sleeping; *link != nullptr; link = &(*link)->next) {
            if (*link == &self) {
                *link = self.next;
                break;
            }
        }
        break;
    }
    }
    if (guard.owns_lock()) guard.unlock();
    os_SuspendPoint();
}

int32_t OSGetVirtualSleeperCount() {
    VirtualClock& c = Clock();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.sleepers;
}

OSTime OSGetNextVirtualDeadline() {
    VirtualClock& c = Clock();
    std::lock_guard<std::mutex> guard(c.lock);
    OSTime next = -1;
    for (const Sleeper* s = c.sleeping; s != nullptr; s = s->next) {
        if (next < 0 || s->deadline < next) next = s->deadline;
    }
    return next;
}

bool OSHostWaitUntil(OSTime deadline, const std::atomic<bool>& stop) { return os_WaitUntil(deadline, stop); }
void OSHostWakeTimeWaiters() { os_WakeTimeWaiters(); }
