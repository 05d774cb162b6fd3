// System, Time and StopWatch over the OS clock; no state of their own.
#include "foundation/thread/system_time.h"

#include <cstring>

#include "platform/os/os.h"

namespace Vorn {

namespace {

constexpr uint32_t kSecondsFrom1970To2000 = 946'684'800;

// The ticks are multiplied first, so fractions of a millisecond survive: 182,250 ticks times 1000
// over 60,750 ticks per millisecond gives 3000 microseconds.
uint64_t TicksToUSec(uint64_t ticks) { return ticks * 1000 / (OS_TIMER_CLOCK / 1000); }

}  // namespace

ThreadId System::GetTID() { return reinterpret_cast<ThreadId>(OSGetCurrentThread()); }

void System::Sleep(uint32_t ms) {
    if (ms == 0) ms = 1;
    // The count is widened before the multiplication; at 60,750 ticks per millisecond a 32-bit
    // product would wrap after about 70 seconds.
    OSSleepTicks(static_cast<OSTime>(ms) * (Time::GetCpuFrequency() / 1000));
}

void System::YieldCPU() { Sleep(1); }

bool System::IsValidThread(ThreadId id) {
    // Zero is turned away before the cast, so the OS is not asked about a null control block.
    return id != 0 && !OSIsThreadTerminated(reinterpret_cast<OSThread*>(id));
}

void* System::memcpy_ps(void* dst, const void* src, size_t n) { return std::memcpy(dst, src, n); }

uint32_t Time::Get() {
    return static_cast<uint32_t>(OSGetTime() / GetCpuFrequency() + kSecondsFrom1970To2000);
}

// The cast keeps the low 32 bits, so the value wraps about every 49.7 days.
uint32_t Time::GetMilliSec() { return static_cast<uint32_t>(OSGetTime() / (GetCpuFrequency() / 1000)); }

uint64_t Time::GetCpuCycle() { return static_cast<uint64_t>(OSGetTime()); }

uint32_t Time::GetCpuFrequency() { return OS_TIMER_CLOCK; }

StopWatch::StopWatch(bool start) : m_start(0), m_cumul(0), m_last(0), m_running(false) {
    if (start) {
        m_start = Time::GetCpuCycle();
        m_running = true;
    }
}

void StopWatch::Restart() {
    m_cumul = 0;
    m_last = 0;
    m_start = Time::GetCpuCycle();
    m_running = true;
}

uint64_t StopWatch::GetElapsed(uint64_t now) const {
    // A stopped watch ignores the caller's now and answers with the stored interval.
    if (!m_running) return m_last;
    if (now == 0) now = Time::GetCpuCycle();
    return now - m_start;
}

uint64_t StopWatch::GetCumul() const {
    // While running, the open interval is added on the fly and m_cumul itself stays unchanged.
    return m_running ? m_cumul + (Time::GetCpuCycle() - m_start) : m_cumul;
}

uint64_t StopWatch::GetElapsedUSec() const { return TicksToUSec(GetElapsed()); }

uint64_t StopWatch::GetCumulUSec() const { return TicksToUSec(GetCumul()); }

}  // namespace Vorn
