// Recursive mutexes over futex words, counting semaphores over host
// primitives.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <climits>

#include "platform/os/os_local.h"

namespace {

// The state word. Its low bits are flags, bits 8 to 31 count the sleepers,
// the top half counts the takings (so a waiter can tell a mutex that stayed
// free from one that was released and taken again between two looks).
constexpr uint64_t kHeld = 1u;
constexpr uint64_t kStandby = 2u;   // one waiter is awake and after the mutex
constexpr uint64_t kHandOver = 4u;  // the standby asked for it: nobody else may take it
constexpr uint64_t kSleeperUnit = uint64_t{1} << 8;
constexpr uint64_t kSleeperMask = uint64_t{0xFFFFFF} << 8;
constexpr uint64_t kTakenUnit = uint64_t{1} << 32;
constexpr int kTakenShift = 32;

// How the standby waits, in nanoseconds. A critical section of the
// allocator or the device lasts well under a microsecond, but a hand-over to
// another core costs far more than the wake-up: the new holder meets the
// guarded data (for the allocator, the heap's free lists and its own blocks)
// in other cores' caches and runs its sections several times slower until
// they are back in its own (on the allocator trace the rate climbs back over
// more than a millisecond; the gap between two holders is some 1 % of the
// time). So the holder keeps the mutex for a quantum of thousands of
// sections before the standby asks for it. The quantum is as long as the
// waits allow: the waiters share the wait budget, so that with n waiters
// each holder keeps the mutex for kQuantaBudgetNs / n and the last waiter in
// line is served within about the budget, a frame (a holder that stops
// taking the mutex lets the standby in at once, so a quantum only delays
// hot threads). Until the quantum ends the standby spins a little (a holder
// that is done and gone leaves the mutex free, and the standby takes it when
// it has stayed free from one look to the next), then looks only now and
// then from a timed sleep, so that it neither burns a core nor pulls the
// state word away from the holder at each section.
// The quanta take up 7/8 of the budget; the rest covers the hand-overs (the
// standby's reaction and wake-up, the last section, the call to the next
// standby).
constexpr int64_t kQuantaBudgetNs = kOSMutexWaitBudgetNs / 8 * 7;
constexpr int64_t kLongestQuantumNs = kQuantaBudgetNs;
constexpr int64_t kShortestQuantumNs = 250'000;
constexpr int64_t kSpinWindowNs = 20'000;
constexpr int64_t kPollNs = 50'000;
// After a look that found the mutex free: long enough for a holder that
// runs section after section to take it again.
constexpr int64_t kSecondLookNs = 2'000;
constexpr int kLongestGapShift = 6;  // spins pause 1, 2, 4 ... 64 times between looks
constexpr int kLooksAfterAsking = 40;

// Any thread's address in thread-local storage tells it from every other
// live thread without asking the host who is running.
thread_local char t_token;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

uint64_t SleepersIn(uint64_t state) { return (state & kSleeperMask) >> 8; }

uint32_t* FutexWord(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWaitFor(std::atomic<uint32_t>* word, uint32_t expected, int64_t ns) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// A sleeper waits on the served counter under its ticket's bit, so that a
// call wakes the one sleeper it calls (and, past 32 sleepers, the few that
// share its bit, who sleep again).
uint32_t TicketBit(uint32_t ticket) { return uint32_t{1} << (ticket % 32); }

void FutexWaitBit(std::atomic<uint32_t>* word, uint32_t expected, uint32_t bit) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected, nullptr, nullptr, bit);
}

void FutexWakeBit(std::atomic<uint32_t>* word, uint32_t bit) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX, nullptr, nullptr, bit);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void SpinFor(int64_t ns) {
    const int64_t until = NowNs() + ns;
    do {
        for (int i = 0; i < 16; ++i) CpuRelax();
    } while (NowNs() < until);
}

void PauseBetweenLooks(int look) {
    const int pauses = 1 << (look < kLongestGapShift ? look : kLongestGapShift);
    for (int i = 0; i < pauses; ++i) CpuRelax();
}

bool TryTake(OSMutex* mutex, uint64_t& seen) {
    return mutex->state.compare_exchange_weak(seen, seen + kHeld + kTakenUnit,
                                              std::memory_order_acquire,
                                              std::memory_order_relaxed);
}

// Calls the first sleeper (whose ticket is next) to stand by.
void CallNextSleeper(OSMutex* mutex) {
    const uint32_t ticket = mutex->served.fetch_add(1, std::memory_order_release);
    FutexWakeBit(&mutex->served, TicketBit(ticket));
}

// The standby takes the mutex: its hand-over mark goes, and its standby mark
// passes to the first sleeper, whom it calls while it holds the mutex. A
// call made after the unlock (a system call of some microseconds) would
// leave the mutex free for that long, and the thread that just lost it would
// take it straight back, the new holder's turn lost after one section; made
// now, the next standby also wakes during this turn rather than at its end.
bool TakeAsStandby(OSMutex* mutex, uint64_t& seen) {
    const bool callNext = SleepersIn(seen) != 0;
    uint64_t next = (seen + kHeld + kTakenUnit) & ~kHandOver;
    next = callNext ? next - kSleeperUnit : next & ~kStandby;
    if (!mutex->state.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        return false;
    }
    if (callNext) CallNextSleeper(mutex);
    return true;
}

// Waits in the sleepers' queue until a standby taking the mutex calls this
// thread's ticket; the call passes the standby mark to it.
void SleepForTicket(OSMutex* mutex) {
    const uint32_t ticket = mutex->nextTicket.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        const uint32_t served = mutex->served.load(std::memory_order_acquire);
        if (static_cast<int32_t>(served - ticket) > 0) return;
        FutexWaitBit(&mutex->served, served, TicketBit(ticket));
    }
}

// A standby with nothing to do until the state changes: spins during the
// first kSpinWindowNs of its wait, then sleeps a poll at most (an unlock
// that hands the mutex over rings the bell).
void WaitForChange(OSMutex* mutex, int64_t waited, int64_t longestSleep, int& spins) {
    if (waited < kSpinWindowNs) {
        PauseBetweenLooks(spins++);
        return;
    }
    const uint32_t bell = mutex->standbyBell.load(std::memory_order_acquire);
    if ((mutex->state.load(std::memory_order_acquire) & kHeld) == 0) return;
    FutexWaitFor(&mutex->standbyBell, bell, std::min(kPollNs, longestSleep));
}

// This thread holds the kStandby mark; returns holding the mutex. The
// standby takes the mutex when it stayed free between two looks (its holder
// is done with it), or once it has waited a quantum: then it marks
// kHandOver, which bars everyone else, and the next unlock rings for it.
void WaitAsStandby(OSMutex* mutex) {
    const int64_t start = NowNs();
    bool askedHandOver = false;
    bool sawFree = false;
    uint64_t takenWhenFree = 0;
    int spins = 0;
    int spinsAfterAsking = 0;
    for (;;) {
        uint64_t seen = mutex->state.load(std::memory_order_relaxed);
        const int64_t now = NowNs();
        const int64_t turnEnd = start + os_MutexQuantumNs(1 + SleepersIn(seen));
        if ((seen & kHeld) == 0) {
            if (askedHandOver || now >= turnEnd ||
                (sawFree && (seen >> kTakenShift) == takenWhenFree)) {
                if (TakeAsStandby(mutex, seen)) return;
                continue;
            }
            sawFree = true;
            takenWhenFree = seen >> kTakenShift;
            SpinFor(kSecondLookNs);
            continue;
        }
        sawFree = false;
        if (!askedHandOver && now >= turnEnd) {
            if (mutex->state.compare_exchange_weak(seen, seen | kHandOver,
                                                   std::memory_order_relaxed)) {
                askedHandOver = true;
            }
            continue;
        }
        if (!askedHandOver) {
            WaitForChange(mutex, now - start, turnEnd - now, spins);
            continue;
        }
        // Asked: the holder's section ends soon, so look a few times more
        // before sleeping until the unlock rings.
        if (spinsAfterAsking < kLooksAfterAsking) {
            PauseBetweenLooks(spinsAfterAsking++);
            continue;
        }
        const uint32_t bell = mutex->standbyBell.load(std::memory_order_acquire);
        if ((mutex->state.load(std::memory_order_acquire) & kHeld) == 0) continue;
        FutexWait(&mutex->standbyBell, bell);
    }
}

// The mutex was held (or handed over). The first waiter becomes the standby,
// the others sleep in ticket order. A free mutex that nobody asked for is
// taken by whoever comes: the holder that just released it takes it again
// while the others wait, which keeps the guarded data on its core.
void LockSlow(OSMutex* mutex) {
    uint64_t seen = mutex->state.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & (kHeld | kHandOver)) == 0) {
            if (TryTake(mutex, seen)) return;
            continue;
        }
        if ((seen & kStandby) == 0) {
            if (mutex->state.compare_exchange_weak(seen, seen | kStandby,
                                                   std::memory_order_relaxed)) {
                WaitAsStandby(mutex);
                return;
            }
            continue;
        }
        if (mutex->state.compare_exchange_weak(seen, seen + kSleeperUnit,
                                               std::memory_order_relaxed)) {
            SleepForTicket(mutex);
            WaitAsStandby(mutex);
            return;
        }
    }
}

// Rings for the standby that asked for the mutex.
void RingForStandby(OSMutex* mutex) {
    mutex->standbyBell.fetch_add(1, std::memory_order_release);
    FutexWakeAll(&mutex->standbyBell);
}

}  // namespace

int64_t os_MutexQuantumNs(uint64_t waiters) {
    const int64_t share = kQuantaBudgetNs / static_cast<int64_t>(waiters < 1 ? 1 : waiters);
    return share < kShortestQuantumNs ? kShortestQuantumNs
           : share > kLongestQuantumNs ? kLongestQuantumNs
                                       : share;
}

void OSInitMutex(OSMutex* mutex) {
    mutex->state.store(0, std::memory_order_relaxed);
    mutex->standbyBell.store(0, std::memory_order_relaxed);
    mutex->nextTicket.store(0, std::memory_order_relaxed);
    mutex->served.store(0, std::memory_order_relaxed);
    mutex->owner.store(nullptr, std::memory_order_relaxed);
    mutex->depth = 0;
    mutex->initialised = true;
}

void OSLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSLockMutex on a mutex never given to OSInitMutex");
    os_SuspendPoint();
    const void* self = &t_token;
    uint64_t seen = mutex->state.load(std::memory_order_relaxed);
    if ((seen & (kHeld | kHandOver)) != 0 ||
        !mutex->state.compare_exchange_strong(seen, seen + kHeld + kTakenUnit,
                                              std::memory_order_acquire,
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
    const uint64_t after = mutex->state.fetch_sub(kHeld, std::memory_order_release) - kHeld;
    if ((after & kHandOver) != 0) RingForStandby(mutex);
}

bool OSTryLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSTryLockMutex on a mutex never given to OSInitMutex");
    const void* self = &t_token;
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        ++mutex->depth;
        return true;
    }
    uint64_t seen = mutex->state.load(std::memory_order_relaxed);
    do {
        if ((seen & (kHeld | kHandOver)) != 0) return false;
    } while (!TryTake(mutex, seen));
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
