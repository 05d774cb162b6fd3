// Shared only by platform/os's own files.
#pragma once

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
