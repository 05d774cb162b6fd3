// Host-only services for the threads that stand in for the console's
// interrupts and its sound threads: a name the host's tools show, and a wait
// for the clock that sleeps on the clock's condition (real or virtual time)
// instead of polling it.
#pragma once

#include <atomic>

#include "platform/os/os.h"

// Names the calling thread (at most 15 characters are kept); the benchmarks
// find the sound's threads by name.
void OSHostNameThread(const char* name);

// Sleeps until OSGetTime reaches deadline; false, at once, when stop is set.
// On a virtual clock it wakes when the clock moves; OSHostWakeTimeWaiters
// wakes every waiter to look at its stop flag.
bool OSHostWaitUntil(OSTime deadline, const std::atomic<bool>& stop);
void OSHostWakeTimeWaiters();
