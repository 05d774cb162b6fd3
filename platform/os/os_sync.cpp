// Recursive mutexes over a futex word, counting semaphores over host
// primitives.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>

#include "platform/os/os_local.h"

namespace {

// State bits of a mutex; the rest of the word counts sleepers.
constexpr uint32_t kHeld = 1u;
constexpr uint32_t kWoken = 2u;  // a thread is awake and after the mutex: no wake-up needed
constexpr uint32_t kSleeperUnit = 4u;
// Looks at a held mutex before sleeping, with 1, 2, 4 ... up to 64 pauses
// between looks (some tens of microseconds in all). A critical section of the
// allocator or the device lasts well under a microsecond, a sleep and its
// wake-up cost several. The growing gaps let the holder run many sections in
// a row on its own core instead of handing the lock (and the data it guards)
// to another core at every unlock.
constexpr int kSpinTries = 40;
constexpr int kLongestGapShift = 6;

// Any thread's address in thread-local storage tells it from every other
// live thread without asking the host who is running.
thread_local char t_token;

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The sleepers' semaphore: a wake-up given before its sleeper sleeps is kept.
void SleepUntilWoken(OSMutex* mutex) {
    for (;;) {
        uint32_t n = mutex->wakeups.load(std::memory_order_relaxed);
        while (n > 0) {
            if (mutex->wakeups.compare_exchange_weak(n, n - 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
                return;
            }
        }
        FutexWait(&mutex->wakeups, 0);
    }
}

void WakeSleeper(OSMutex* mutex) {
    mutex->wakeups.fetch_add(1, std::memory_order_release);
    FutexWakeOne(&mutex->wakeups);
}

// The mutex was held. One waiter at a time spins while it stays held, and
// marks the mutex kWoken while it does, so that unlocks meanwhile wake
// nobody; every other waiter sleeps at once. A single spinner reads the
// mutex's word seldom enough that the holder keeps it, and the data it
// guards, in its own cache from one section to the next, where a crowd of
// spinners would pull it away at each unlock. The lock is never handed over
// directly: whoever comes first takes it.
void LockSlow(OSMutex* mutex) {
    bool awake = false;  // this thread owns the kWoken mark
    int tries = 0;
    uint32_t seen = mutex->state.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & kHeld) != 0 && !awake && (seen & kWoken) == 0) {
            if (mutex->state.compare_exchange_weak(seen, seen | kWoken,
                                                   std::memory_order_relaxed)) {
                awake = true;
                seen |= kWoken;
            }
            continue;
        }
        if ((seen & kHeld) != 0 && awake && tries < kSpinTries) {
            const int pauses = 1 << (tries < kLongestGapShift ? tries : kLongestGapShift);
            for (int i = 0; i < pauses; ++i) CpuRelax();
            ++tries;
            seen = mutex->state.load(std::memory_order_relaxed);
            continue;
        }
        uint32_t next = seen | kHeld;
        if ((seen & kHeld) != 0) next += kSleeperUnit;
        if (awake) next &= ~kWoken;
        if (mutex->state.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            if ((seen & kHeld) == 0) return;
            SleepUntilWoken(mutex);
            // The unlock that woke this thread set kWoken for it.
            awake = true;
            tries = 0;
            seen = mutex->state.load(std::memory_order_relaxed);
        }
    }
}

void UnlockSlow(OSMutex* mutex, uint32_t seen) {
    for (;;) {
        if (seen < kSleeperUnit || (seen & (kHeld | kWoken)) != 0) return;
        if (mutex->state.compare_exchange_weak(seen, (seen - kSleeperUnit) | kWoken,
                                               std::memory_order_relaxed)) {
            WakeSleeper(mutex);
            return;
        }
    }
}

}  // namespace

void OSInitMutex(OSMutex* mutex) {
    mutex->state.store(0, std::memory_order_relaxed);
    mutex->wakeups.store(0, std::memory_order_relaxed);
    mutex->owner.store(nullptr, std::memory_order_relaxed);
    mutex->depth = 0;
    mutex->initialised = true;
}

void OSLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSLockMutex on a mutex never given to OSInitMutex");
    os_SuspendPoint();
    const void* self = &t_token;
    uint32_t seen = 0;
    if (!mutex->state.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        // Only this thread ever stores its own token, so reading it here
        // means this thread holds the mutex.
        if (mutex->owner.load(std::memory_order_relaxed) == self) {
            ++mutex->depth;
            return;
        }
        LockSlow(mutex);
    }
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
}

void OSUnlockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSUnlockMutex on a mutex never given to OSInitMutex");
    assert(mutex->owner.load(std::memory_order_relaxed) == &t_token &&
           "OSUnlockMutex by a thread that does not hold the mutex");
    if (--mutex->depth != 0) return;
    mutex->owner.store(nullptr, std::memory_order_relaxed);
    const uint32_t after = mutex->state.fetch_sub(kHeld, std::memory_order_release) - kHeld;
    if (after != 0) UnlockSlow(mutex, after);
}

bool OSTryLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSTryLockMutex on a mutex never given to OSInitMutex");
    const void* self = &t_token;
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        ++mutex->depth;
        return true;
    }
    uint32_t seen = mutex->state.load(std::memory_order_relaxed);
    do {
        if ((seen & kHeld) != 0) return false;
    } while (!mutex->state.compare_exchange_weak(seen, seen | kHeld, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
    return true;
}

void OSInitSemaphore(OSSemaphore* sem, int32_t count) {
    pthread_mutex_init(&sem->lock, nullptr);
    pthread_cond_init(&sem->cond, nullptr);
    sem->count = count;
    sem->initialised = true;
}

int32_t OSWaitSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    os_SuspendPoint();
    pthread_mutex_lock(&sem->lock);
    while (sem->count <= 0) pthread_cond_wait(&sem->cond, &sem->lock);
    const int32_t previous = sem->count--;
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSTryWaitSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    pthread_mutex_lock(&sem->lock);
    const int32_t previous = sem->count;
    if (sem->count > 0) --sem->count;
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSSignalSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    pthread_mutex_lock(&sem->lock);
    const int32_t previous = sem->count++;
    pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSGetSemaphoreCount(OSSemaphore* sem) {
    pthread_mutex_lock(&sem->lock);
    const int32_t count = sem->count;
    pthread_mutex_unlock(&sem->lock);
    return count;
}
