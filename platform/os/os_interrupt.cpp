// Interrupt masking and the scheduler switch over one global recursive lock.
// The lock's depth belongs to the thread that holds it.
#include <mutex>

#include "platform/os/os_local.h"

namespace {

std::recursive_mutex& GlobalLock() { return os_Immortal<std::recursive_mutex>(); }

thread_local int32_t t_depth = 0;

}  // namespace

BOOL OSDisableInterrupts() {
    GlobalLock().lock();
    return t_depth++ == 0 ? 1 : 0;
}

BOOL OSRestoreInterrupts(BOOL level) {
    if (t_depth == 0) return 1;  // unpaired restore: nothing held
    --t_depth;
    GlobalLock().unlock();
    return level;
}

int32_t OSDisableScheduler() {
    const int32_t previous = t_depth;
    OSDisableInterrupts();
    return previous;
}

int32_t OSEnableScheduler() {
    const int32_t previous = t_depth;
    OSRestoreInterrupts(0);
    return previous;
}

bool OSInterruptsDisabledByMe() { return t_depth > 0; }
