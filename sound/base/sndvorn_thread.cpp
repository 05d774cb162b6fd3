// The edition's threads (the TLS and the registry are the foundation's over
// the edition's records). The TLS, the registry and each thread have one
// lock each; the TLS lock is taken inside the registry lock when a thread
// starts or ends. A thread's own values are read and written by that thread
// without a lock.
#include "platform/os/os.h"
#include "sound/base/sndvorn.h"

namespace SndVorn {

// --- threads -------------------------------------------------------------------

namespace {

void ThreadError(const char* text) {
    if ((VornLogManager::m_VornLogFilter & CHANNEL_THREAD_ERRORS) != 0) {
        ConsoleOut::PrintLine(CHANNEL_THREAD_ERRORS, text);
    }
}

}  // namespace

Thread::Thread() { SetStackSize(RunTimeConfig::g_CurrentConfig.threadStackSize); }

Thread::~Thread() {
    if (m_created && !OSIsThreadTerminated(&m_osThread)) {
        OSFatal("SndVorn::Thread destroyed while its OS thread runs");
    }
    if (m_stack != nullptr) VuskFree(m_stack);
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
    if (m_state.load() != kStateStopped) {
        ThreadError("[Vorn::Thread] ERROR: Start called for a thread already running or initializing.\n");
        return false;
    }
    if (m_created) {
        OSJoinThread(m_handle, nullptr);
        Reset();
    }
    if (m_stack != nullptr && newStack) {
        VuskFree(m_stack);
        m_stack = nullptr;
    }
    if (m_stack == nullptr) m_stack = VuskAllocAlign(m_stackSize, 0);
    if (m_stack == nullptr) {
        Reset();
        return false;
    }
    if (!CreateOsThreadLocked(&Thread::ThreadRunCallback)) {
        Reset();
        return false;
    }
    m_record.key = GetHandle();
    m_state.store(kStateSuspended);
    m_suspendCount = 1;
    Resume(true);
    return true;
}

void Thread::Pause() {
    if (System::GetTID() == GetHandle()) return;
    AutoLock<BlockingLock> guard(m_lock);
    if (!SuspendLocked()) ThreadError("[Vorn::Thread] ERROR: Trying to pause a non-running thread.\n");
}

bool Thread::Resume(bool all) {
    AutoLock<BlockingLock> guard(m_lock);
    if (m_state.load() != kStateSuspended) {
        ThreadError("[Vorn::Thread] ERROR: Resume called when thread not paused.\n");
        return false;
    }
    return ResumeLocked(all);
}

void* Thread::ThreadRunCallback(void* param) {
    auto* thread = static_cast<Thread*>(param);
    RunRegistered<ThreadRegistry>(thread, &thread->m_record);
    return nullptr;
}

}  // namespace SndVorn
