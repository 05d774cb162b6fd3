// Thread identity, sleeping, clocks and the stopwatch on the OS time base
// (60,750,000 ticks per second, real or virtual). Callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vorn {

// An OS thread handle: the address of the thread's control block, widened to
// a pointer-sized word.
using ThreadId = uintptr_t;

class System {
public:
    static ThreadId GetTID();
    // Sleeps ms milliseconds; 0 sleeps one millisecond.
    static void Sleep(uint32_t ms);
    // Gives the processor away for one millisecond.
    static void YieldCPU();
    // True unless the OS reports the thread ended (or never started).
    static bool IsValidThread(ThreadId id);
    static void* memcpy_ps(void* dst, const void* src, size_t n);
};

class Time {
public:
    // Seconds since 1 January 1970 (the OS clock counts from 2000).
    static uint32_t Get();
    // Milliseconds of the OS clock; wraps, so only differences are meaningful.
    static uint32_t GetMilliSec();
    static uint64_t GetCpuCycle();
    static uint32_t GetCpuFrequency();
};

// Interval timing in GetCpuCycle ticks.
class StopWatch {
public:
    explicit StopWatch(bool start = false);

    // now = 0 reads the clock. Running: now - start; stopped: the last interval.
    uint64_t GetElapsed(uint64_t now = 0) const;
    uint64_t GetCumul() const;
    uint64_t GetElapsedUSec() const;
    uint64_t GetCumulUSec() const;

    // Users restart a stopwatch by zeroing it and starting it from now.
    void Restart();

    uint64_t m_start;
    uint64_t m_cumul;
    uint64_t m_last;
    bool m_running;
};

}  // namespace Vorn
