// Pausable stopwatches on the OS time base, a random real in a range, and the
// two engine-wide critical sections. A timer belongs to one object and is
// used under its owner's lock; the locks exist for the whole run and may be
// taken again by the thread that holds them. Lock order: the public-interface
// lock before the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"
#include "sound/base/sndvorn.h"

struct SND_tdstTimer {
    int32_t paused;
    int64_t startMicroseconds;
    int64_t pauseMicroseconds;  // valid while paused
};
using SndTimerHandle = SND_tdstTimer*;
// What creation returns when memory runs out; null is treated the same.
inline SndTimerHandle const SND_C_InvalidTimer = reinterpret_cast<SndTimerHandle>(intptr_t{-2});

// The time base of every timer: the OS clock, unless a host that mixes on
// the frames' pace gives the time of the sound mixed so far, so that a fade
// lasts the same length of sound however fast the frames run. Null: the OS
// clock. Set before the sound engine starts and cleared after it ends.
using SND_tdpfnTimerClock = int64_t (*)();  // microseconds
void SND_fn_vSetTimerClock(SND_tdpfnTimerClock clock);

void SND_fn_vInitTimer();
void SND_fn_vDesinitTimer();
void SND_fn_vSynchroTimer();
SndTimerHandle SND_fn_hCreateTimer();
void SND_fn_vResetTimer(SndTimerHandle timer);
void SND_fn_vPauseTimer(SndTimerHandle timer);
void SND_fn_vResumeTimer(SndTimerHandle timer);
float SND_fn_fGetCurrentTime(SndTimerHandle timer);
SndReal SND_fn_rGetCurrentTime(SndTimerHandle timer);
void SND_fn_vDestroyTimer(SndTimerHandle timer);

void SND_fn_vInitRandomSnd();
// Between 0 and range, from the console C library's generator, which the
// sound engine never seeds.
SndReal SND_fn_rGetRandomSnd(SndReal range);

extern SndVorn::BlockingLock g_ApiLock;
extern SndVorn::BlockingLock g_ToolLock;
void SND_fn_vEnterCriticalSectionThreadSnd_();
void SND_fn_vQuitCriticalSectionThreadSnd_();
void EnterCriticalSectionTool_();
void QuitCriticalSectionTool_();
// Holds the tool lock for a scope; the lock is re-entrant on its thread.
class VuskToolAutoLock {
public:
    VuskToolAutoLock() { EnterCriticalSectionTool_(); }
    ~VuskToolAutoLock() { QuitCriticalSectionTool_(); }
    VuskToolAutoLock(const VuskToolAutoLock&) = delete;
    VuskToolAutoLock& operator=(const VuskToolAutoLock&) = delete;
};
