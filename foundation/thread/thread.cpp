// Library threads over OS threads. The thread's lock guards its state,
// suspend count and creation; the thread itself writes its final state with
// an atomic exchange as Run returns. Stacks come from the default allocator
// through the memory hook chain.
#include "foundation/thread/thread.h"

#include <cassert>
#include <cstring>

#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"

namespace Vorn {

ThreadBase::ThreadBase() : m_stackSize(RunTimeConfig::Get().threadStackSize) {}

ThreadBase::~ThreadBase() = default;

bool ThreadBase::BlockUntilStopped(uint32_t ms) {
    if (!System::IsValidThread(GetHandle())) return true;
    const bool came = m_stopped.WaitWithTimeout(ms);
    // Run has returned; the OS thread still has a few steps on its control
    // block, which lives in this object. Waiting for its end (without
    // polling the clock) lets the owner destroy the object afterwards.
    if (came) OSJoinThread(m_handle, nullptr);
    return came;
}

void ThreadBase::InternalSetPriority() {
    if (m_created) OSSetThreadPriority(m_handle, m_priority);
}

void ThreadBase::SetName(const char* name) {
    std::strncpy(m_name, name != nullptr ? name : "", kNameSize - 1);
    m_name[kNameSize - 1] = '\0';
    InternalSetThreadName();
}

void ThreadBase::SetPriority(int32_t priority) {
    m_priority = priority;
    InternalSetPriority();
}

void ThreadBase::SetAffinity(uint32_t mask) {
    if ((mask & GetAffinityMask()) == 0) return;
    m_affinityMask = mask;
    InternalSetAffinity();
}

bool ThreadBase::SuspendLocked() {
    int32_t state = m_state.load();
    while ((state == kStateRunning || state == kStateSuspended) &&
           !m_state.compare_exchange_weak(state, kStateSuspended)) {
    }
    if (state != kStateRunning && state != kStateSuspended) return false;
    OSSuspendThread(m_handle);
    ++m_suspendCount;
    return true;
}

bool ThreadBase::ResumeLocked(bool all) {
    do {
        if (m_suspendCount > 0) --m_suspendCount;
        if (m_suspendCount == 0) {
            int32_t expected = kStateSuspended;
            m_state.compare_exchange_strong(expected, kStateRunning);
        }
        OSResumeThread(m_handle);
    } while (all && m_suspendCount > 0);
    return m_suspendCount == 0;
}

bool ThreadBase::CreateOsThreadLocked(void* (*entry)(void*)) {
    m_started.Reset();
    m_stopped.Reset();
    m_created = OSCreateThread(&m_osThread, entry, this, static_cast<char*>(m_stack) + m_stackSize,
                               m_stackSize, m_priority, OS_THREAD_ATTR_DETACH);
    if (m_created) m_handle = &m_osThread;
    return m_created;
}

Thread::~Thread() {
    assert((!m_created || OSIsThreadTerminated(&m_osThread)) &&
           "a Thread destroyed while its OS thread runs: stop it and BlockUntilStopped first");
    if (m_stack != nullptr) MemHelperFree(MEM_KIND_FREE_RAW, m_stack, 0, nullptr);
    m_stack = nullptr;
    m_handle = nullptr;
}

void Thread::Reset() {
    m_state.store(kStateStopped);
    m_created = false;
    m_suspendCount = 0;
}

bool Thread::InternalStart(bool newStack) {
    AutoLock<BlockingLock> guard(m_lock);
    if (m_state.load() != kStateStopped) return false;
    if (m_created) {
        // Run has returned, but the previous OS thread may still be taking its
        // last steps on the control block that is about to be reused.
        OSJoinThread(m_handle, nullptr);
        Reset();
    }

    assert(MemIsRunning() && "thread stacks come from foundation memory: start it first");
    if (m_stack != nullptr && newStack) {
        MemHelperFree(MEM_KIND_FREE_RAW, m_stack, 0, nullptr);
        m_stack = nullptr;
    }
    if (m_stack == nullptr) {
        m_stack = Private::MemHelperAlloc(MEM_KIND_ALLOC_RAW, m_stackSize, 8, DefaultAllocator(), nullptr,
                                          nullptr, nullptr, 0, nullptr);
    }
    if (m_stack == nullptr) {
        Reset();
        return false;
    }

    if (!CreateOsThreadLocked(&Thread::ThreadRunCallback)) {
        Reset();
        return false;
    }
    key = GetHandle();
    m_affinityMask = 1;
    m_state.store(kStateSuspended);
    ++m_suspendCount;
    Resume(true);
    return true;
}

void Thread::Pause() {
    if (System::GetTID() == GetHandle()) return;
    AutoLock<BlockingLock> guard(m_lock);
    (void)SuspendLocked();
}

bool Thread::Resume(bool all) {
    AutoLock<BlockingLock> guard(m_lock);
    if (m_state.load() != kStateSuspended) return false;
    return ResumeLocked(all);
}

void* Thread::ThreadRunCallback(void* param) {
    auto* thread = static_cast<Thread*>(param);
    RunRegistered<ThreadRegistry>(thread, thread);
    return nullptr;
}

}  // namespace Vorn
