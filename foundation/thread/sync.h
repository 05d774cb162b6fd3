// The library's locks and events over the OS mutex and semaphore. Any thread
// may use them; a BlockingLock may be taken again by the thread holding it.
#pragma once

#include <cstdint>

#include "platform/os/os.h"

namespace Vorn {

// The general mutex of the library and the engine, recursive per thread.
class BlockingLock {
public:
    BlockingLock();
    BlockingLock(const BlockingLock&) = delete;
    BlockingLock& operator=(const BlockingLock&) = delete;

    void Lock() { OSLockMutex(m_mutex); }
    void Unlock() { OSUnlockMutex(m_mutex); }
    // True when the calling thread now holds it (also when it held it already).
    bool TryLock() { return OSTryLockMutex(m_mutex); }

private:
    OSMutex* m_mutex;
    OSMutex m_osMutex;
};

// A lock that does nothing, for owners that need no exclusion.
class NulLock {
public:
    void Lock() {}
    void Unlock() {}
};

// Scoped lock: locks in the constructor, unlocks in the destructor; a null
// lock is allowed and does nothing.
template <class L>
class AutoLock {
public:
    explicit AutoLock(L* lock) : m_lock(lock) {
        if (m_lock != nullptr) m_lock->Lock();
    }
    explicit AutoLock(L& lock) : AutoLock(&lock) {}
    ~AutoLock() {
        if (m_lock != nullptr) m_lock->Unlock();
    }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    L* m_lock;
};

// A signal over a counting semaphore. Manual-reset: once set it releases
// every waiter until Reset. Auto-reset: one wait consumes it, and several
// sets before a wait count as one.
class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Event(bool initiallySignalled = false, bool autoReset = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void SetDone();
    void Reset();
    void WaitUntilDone();
    // ms = kInfinite waits for ever; 0 is a single try. Polls once per
    // millisecond of the OS clock (real or virtual).
    bool WaitWithTimeout(uint32_t ms);
    bool TryWait();

    bool IsAutoReset() const { return m_autoReset; }

private:
    void Drain();
    // After a successful take with the count `before` it: keeps a manual
    // event set, collapses extra signals of an auto event.
    void AfterTake(int32_t before);

    OSSemaphore* m_semaphore;
    OSSemaphore m_osSemaphore;
    bool m_autoReset;
};

}  // namespace Vorn
