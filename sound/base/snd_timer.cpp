// Timers keep microseconds of the OS time base (real or virtual clock).
#include "sound/base/snd_timer.h"

#include "platform/os/crt.h"
#include "platform/os/os.h"
#include "sound/base/snd_memory.h"

SndVorn::BlockingLock g_ApiLock;
SndVorn::BlockingLock g_ToolLock;

namespace {

SND_tdpfnTimerClock g_pfnClock = nullptr;

// Equals ticks times 4,000,000 over the bus clock, with both factors reduced by 500,000. At a 243
// MHz bus the divisor is 486, so 243 ticks give 4 microseconds.
int64_t NowMicroseconds() { return g_pfnClock != nullptr ? g_pfnClock() : OSGetTime() * 8 / (OS_BUS_CLOCK / 500000); }

// Lets callers pass on a failed creation's handle untested; a destroyed handle is not recognised.
bool Usable(SndTimerHandle timer) { return timer != nullptr && timer != SND_C_InvalidTimer; }

}  // namespace

// Existing timers keep start times from the previous clock, so a change while they run would
// subtract unrelated times.
void SND_fn_vSetTimerClock(SND_tdpfnTimerClock clock) { g_pfnClock = clock; }

void SND_fn_vInitTimer() {}
void SND_fn_vDesinitTimer() {}
void SND_fn_vSynchroTimer() {}

SndTimerHandle SND_fn_hCreateTimer() {
    void* memory = VuskExt::Memory::Alloc(sizeof(SND_tdstTimer), 0, VuskExt::Memory::MEMORY_DEFAULT,
                                          VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (memory == nullptr) return SND_C_InvalidTimer;
    auto* timer = static_cast<SND_tdstTimer*>(memory);
    *timer = SND_tdstTimer{0, NowMicroseconds(), 0};
    return timer;
}

// Also ends a pause: the timer runs on from zero.
void SND_fn_vResetTimer(SndTimerHandle timer) {
    if (!Usable(timer)) return;
    timer->paused = 0;
    timer->startMicroseconds = NowMicroseconds();
}

// A second pause is ignored, so the first pause time stands.
void SND_fn_vPauseTimer(SndTimerHandle timer) {
    if (!Usable(timer) || timer->paused != 0) return;
    timer->pauseMicroseconds = NowMicroseconds();
    timer->paused = 1;
}

void SND_fn_vResumeTimer(SndTimerHandle timer) {
    if (!Usable(timer) || timer->paused == 0) return;
    // Moves the start by the length of the pause. Started at 0, paused at 300 and resumed at 500,
    // the start becomes 200, and at 600 the timer reads 400.
    timer->startMicroseconds += NowMicroseconds() - timer->pauseMicroseconds;
    timer->paused = 0;
}

float SND_fn_fGetCurrentTime(SndTimerHandle timer) {
    if (!Usable(timer)) return 0.0f;
    const int64_t now = timer->paused != 0 ? timer->pauseMicroseconds : NowMicroseconds();
    // Subtracting as integers first keeps a large clock value from costing float precision.
    return static_cast<float>(now - timer->startMicroseconds) * 1e-6f;
}

SndReal SND_fn_rGetCurrentTime(SndTimerHandle timer) {
    if (!Usable(timer)) return 0;
    const float scaled = SND_fn_fGetCurrentTime(timer) * 65536.0f;
    // Past about nine hours the real cannot hold the time: it saturates.
    if (scaled >= 2147483648.0f) return INT32_MAX;
    // The lower limit itself fits, hence the strict comparison; converting a float beyond the
    // range would be undefined.
    if (scaled < -2147483648.0f) return INT32_MIN;
    return static_cast<SndReal>(scaled);
}

void SND_fn_vDestroyTimer(SndTimerHandle timer) {
    if (!Usable(timer)) return;
    VuskExt::Memory::Free(timer, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

void SND_fn_vInitRandomSnd() {}

SndReal SND_fn_rGetRandomSnd(SndReal range) {
    const SndReal ratio = SND_fn_rDivRealRealSnd(crt::rand(), crt::RAND_MAX_VALUE);
    return SND_fn_rMulRealRealQuickSnd(ratio, range);
}

// Each entry needs its own exit, nested ones included.
void SND_fn_vEnterCriticalSectionThreadSnd_() { g_ApiLock.Lock(); }
void SND_fn_vQuitCriticalSectionThreadSnd_() { g_ApiLock.Unlock(); }
void EnterCriticalSectionTool_() { g_ToolLock.Lock(); }
void QuitCriticalSectionTool_() { g_ToolLock.Unlock(); }
