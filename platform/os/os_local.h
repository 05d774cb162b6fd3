// Shared only by platform/os's own files.
#pragma once

#include <atomic>
#include <new>

#include "platform/os/os.h"

// A process-wide object that is never destroyed: detached host threads may
// still use it while the process runs its static destructors.
template <class T>
T& os_Immortal() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}

// os_sync.cpp: under contention every waiter of a mutex is served within
// about this long; the waiters share it, each holder keeping the mutex for
// its share (docs/porting.md, "Mutexes").
constexpr int64_t kOSMutexWaitBudgetNs = 16'000'000;

// os_sync.cpp: how long a holder keeps a contended mutex, with `waiters`
// threads waiting for it (the standby and the sleepers): 7/8 of the budget
// shared among them (the rest covers the hand-overs), from 0.25 ms up.
int64_t os_MutexQuantumNs(uint64_t waiters);

// os_thread.cpp: blocks the caller while another thread has asked it to
// suspend; called at every blocking point of the layer.
void os_SuspendPoint();

// os_time.cpp: the current time in ticks, real or virtual.
OSTime os_Now();

// os_time.cpp: blocks until the clock, real or virtual, reaches `deadline`
// (true) or `stop` is set (false). The waiter sleeps on the real clock's
// deadline or until the virtual clock moves; whoever sets `stop` calls
// os_WakeTimeWaiters so that it is seen at once.
bool os_WaitUntil(OSTime deadline, const std::atomic<bool>& stop);
void os_WakeTimeWaiters();
