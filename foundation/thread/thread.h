// Library threads: a joinable worker with a virtual Run over an OS thread,
// and the registry that gives each running library thread its thread-local
// record and its own last-error value. A thread object begins with its
// thread-local record, so the TLS finds the thread by it.
//
// Pause from another thread is cooperative: the target stops at its next
// call into the OS layer (sleep, yield, lock, semaphore).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"
#include "foundation/thread/thread_registry.h"
#include "foundation/thread/tls.h"
#include "platform/os/os.h"

namespace Vorn {

class ThreadBase : public LocalStorage {
public:
    enum State : int32_t { kStateStopped = 0, kStateRunning = 1, kStateSuspended = 2 };
    static constexpr int32_t kDefaultPriority = 16;
    static constexpr uint32_t kNameSize = 64;

    ThreadBase();
    ThreadBase(const ThreadBase&) = delete;
    ThreadBase& operator=(const ThreadBase&) = delete;
    virtual ~ThreadBase();

    virtual void Pause() {}
    virtual bool Resume(bool /*all*/) { return false; }
    virtual uint32_t GetAffinityMask() { return 1; }
    virtual bool BlockUntilStarted(uint32_t ms) { return m_started.WaitWithTimeout(ms); }
    // True at once when the OS thread is gone; otherwise waits for Run to
    // return and then for the OS thread to end, so the object may go.
    virtual bool BlockUntilStopped(uint32_t ms);
    virtual void Run() {}
    virtual bool InternalStart(bool /*newStack*/) { return false; }
    virtual uint32_t InternalGetAffinity() const { return 0; }
    virtual void InternalSetPriority();
    virtual void InternalSetPriorityBoost() {}
    virtual bool InternalSetAffinity() { return true; }
    virtual void InternalSetThreadName() {}

    int32_t GetState() const { return m_state.load(); }
    const char* GetName() const { return m_name; }
    // Keeps at most 63 characters.
    void SetName(const char* name);
    int32_t GetPriority() const { return m_priority; }
    // Applied at once when the OS thread exists.
    void SetPriority(int32_t priority);
    // Taken only when it shares a bit with GetAffinityMask().
    void SetAffinity(uint32_t mask);
    uint32_t GetAffinity() const { return m_affinityMask; }
    uint32_t GetStackSize() const { return m_stackSize; }
    // Used by the next start that allocates a stack.
    void SetStackSize(uint32_t bytes) { m_stackSize = bytes; }
    // The OS thread handle once started, else 0.
    ThreadId GetHandle() const { return reinterpret_cast<ThreadId>(m_handle); }
    int32_t GetSuspendCount() const { return m_suspendCount; }

protected:
    // The steps each edition's start, Pause and Resume share, called with
    // m_lock held; the editions differ in stacks and in how they report
    // misuse.
    //
    // Marks a running or suspended thread suspended and suspends its OS
    // thread once more. False, with nothing done, in any other state: the
    // thread may have finished meanwhile, and its final state stays.
    bool SuspendLocked();
    // Undoes one suspension of a suspended thread, or all of them; true when
    // it runs again.
    bool ResumeLocked(bool all);
    // Creates the detached OS thread on m_stack running entry(this), with
    // the started and stopped events reporting on this run only. False when
    // the OS refuses.
    bool CreateOsThreadLocked(void* (*entry)(void*));

    // The body of each edition's OS entry: the thread, with its record, is
    // in the edition's registry while Run runs. The owner may destroy the
    // object once the stopped event is set: nothing after it touches it.
    template <class Registry, class ThreadT, class Record>
    static void RunRegistered(ThreadT* thread, Record* record) {
        const ThreadId handle = thread->GetHandle();
        if (Registry::pRef != nullptr) Registry::pRef->AddThread(thread, record);
        thread->m_started.SetDone();
        thread->Run();
        thread->m_state.exchange(kStateStopped);
        if (Registry::pRef != nullptr) Registry::pRef->RemoveThread(handle);
        thread->m_stopped.SetDone();
    }

    std::atomic<int32_t> m_state{kStateStopped};
    BlockingLock m_lock;
    char m_name[kNameSize] = {};
    Event m_started{false, false};
    Event m_stopped{false, false};
    int32_t m_priority = kDefaultPriority;
    uint32_t m_affinityMask = 0xFFFFFFFFu;
    uint32_t m_stackSize;
    OSThread m_osThread{};
    OSThread* m_handle = nullptr;
    bool m_created = false;
    void* m_stack = nullptr;
    int32_t m_suspendCount = 0;
};

class Thread : public ThreadBase {
public:
    Thread() = default;
    // Frees the stack. The OS thread must have ended (Run returned and
    // BlockUntilStopped answered) before the object goes.
    ~Thread() override;

    // From another thread: suspends the thread at its next OS call. From the
    // thread itself: does nothing.
    void Pause() override;
    // Undoes one pause, or all of them; true when the thread runs again.
    bool Resume(bool all) override;
    // Creates the OS thread and starts it. False when it already runs or the
    // stack or the OS thread cannot be had. A finished thread starts again on
    // its old stack unless newStack asks for a fresh one.
    bool InternalStart(bool newStack) override;
    virtual void Reset();

    // The OS entry of every library thread.
    static void* ThreadRunCallback(void* thread);
};

// Keeps the running library threads' records and each thread's last error in
// two thread-local slots.
using ThreadRegistry = BasicThreadRegistry<Tls, LocalStorage, Thread>;

}  // namespace Vorn
