// The edition's thread-local records and threads (the registry is the
// foundation's over this TLS). The TLS, the registry and each thread have
// one lock each; the TLS lock is taken inside the registry lock when a
// thread starts or ends. A thread's own values are read and written by that
// thread without a lock.
#include <cstring>

#include "platform/os/os.h"
#include "sound/base/sndvorn.h"

namespace SndVorn {

// --- TLS ---------------------------------------------------------------------

Tls* Tls::pRef = nullptr;

namespace {

void ZeroValues(LocalStorage* record) { std::memset(record->values, 0, sizeof record->values); }

struct AdoptedThreadExit {
    ThreadId id = 0;
    ~AdoptedThreadExit() {
        if (id != 0 && Tls::pRef != nullptr) Tls::pRef->ReleaseAdoptedThread(id);
    }
};

thread_local AdoptedThreadExit t_adoptedExit;

}  // namespace

void Tls::Constructor() {
    AutoLock<BlockingLock> guard(m_lock);
    m_added.Clear();
    m_removed.Clear();
    m_slotMask = 0;
    m_tree.Clear();
    m_freeStack.Clear();
    for (LocalStorage& record : m_records) {
        record = LocalStorage{};
        m_freeStack.PushBack(&record);
    }
}

void Tls::Destructor() {
    AutoLock<BlockingLock> guard(m_lock);
    // The thread-specific pointers of other threads go stale here; every read
    // checks the record's key and the records stay in static storage.
    OSSetThreadSpecific(kOsIndex, nullptr);
    m_tree.Clear();
    m_freeStack.Clear();
    for (LocalStorage& record : m_records) record = LocalStorage{};
    m_slotMask = 0;
    m_added.Clear();
    m_removed.Clear();
}

uint32_t Tls::Allocate() {
    AutoLock<BlockingLock> guard(m_lock);
    uint32_t slot = 0;
    while (slot < LocalStorage::kSlotCount && ((m_slotMask >> slot) & 1u) != 0) ++slot;
    if (slot >= LocalStorage::kSlotCount) return kNoSlot;
    m_slotMask |= 1u << slot;
    m_tree.ForEach([slot](LocalStorage* record) { record->values[slot] = 0; });
    return slot;
}

void Tls::Free(uint32_t slot) {
    if (slot >= LocalStorage::kSlotCount) return;
    AutoLock<BlockingLock> guard(m_lock);
    m_slotMask &= ~(1u << slot);
}

LocalStorage* Tls::GetLocalStorage() {
    const ThreadId self = System::GetTID();
    auto* cached = static_cast<LocalStorage*>(OSGetThreadSpecific(kOsIndex));
    if (cached != nullptr && cached->key == self) return cached;

    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* record = m_tree.Find(self);
    if (record == nullptr) {
        record = m_freeStack.PopFront();
        if (record == nullptr) {
            ReclaimEndedThreads();
            record = m_freeStack.PopFront();
        }
        // A seventeenth live thread of another kind gets no record: its reads
        // see 0 and its writes are dropped by the callers.
        if (record == nullptr) return nullptr;
        record->key = self;
        ZeroValues(record);
        m_tree.Insert(record);
        if (OSGetCurrentThread()->adopted) t_adoptedExit.id = self;
        m_added.Notify(NOTIFY_START);
    }
    OSSetThreadSpecific(kOsIndex, record);
    return record;
}

void Tls::AssignLocalStorage(LocalStorage* record) {
    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* previous = m_tree.Remove(record->key);
    if (previous != nullptr && previous != record) {
        std::memcpy(record->values, previous->values, sizeof record->values);
        if (IsPoolRecord(previous)) m_freeStack.PushBack(previous);
    }
    m_tree.Insert(record);
    OSSetThreadSpecific(kOsIndex, record);
    m_added.Notify(NOTIFY_START);
}

void Tls::RemoveLocalStorage(ThreadId threadId) {
    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* record = m_tree.Remove(threadId);
    if (record == nullptr) return;
    if (OSGetThreadSpecific(kOsIndex) == record) OSSetThreadSpecific(kOsIndex, nullptr);
    if (IsPoolRecord(record)) m_freeStack.PushBack(record);
    m_removed.Notify(NOTIFY_SHUTDOWN);
}

void Tls::ReleaseAdoptedThread(ThreadId threadId) {
    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* record = m_tree.Find(threadId);
    if (record == nullptr || !IsPoolRecord(record)) return;
    m_tree.Remove(threadId);
    m_freeStack.PushBack(record);
    m_removed.Notify(NOTIFY_SHUTDOWN);
}

void Tls::ReclaimEndedThreads() {
    for (;;) {
        LocalStorage* ended =
            m_tree.RemoveFirst([](LocalStorage* record) { return !System::IsValidThread(record->key); });
        if (ended == nullptr) return;
        m_removed.Notify(NOTIFY_SHUTDOWN);
        if (IsPoolRecord(ended)) m_freeStack.PushBack(ended);
    }
}

uint32_t Tls::CountFreeRecords() {
    AutoLock<BlockingLock> guard(m_lock);
    uint32_t inUse = 0;
    for (LocalStorage& record : m_records) {
        if (record.key != 0 && m_tree.Find(record.key) == &record) ++inUse;
    }
    return kRecordCount - inUse;
}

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
    m_started.Reset();
    m_stopped.Reset();
    m_created = OSCreateThread(&m_osThread, &Thread::ThreadRunCallback, this,
                               static_cast<char*>(m_stack) + m_stackSize, m_stackSize, m_priority,
                               OS_THREAD_ATTR_DETACH);
    if (!m_created) {
        Reset();
        return false;
    }
    m_handle = &m_osThread;
    m_record.key = GetHandle();
    m_state.store(kStateSuspended);
    m_suspendCount = 1;
    Resume(true);
    return true;
}

void Thread::Pause() {
    if (System::GetTID() == GetHandle()) return;
    AutoLock<BlockingLock> guard(m_lock);
    int32_t state = m_state.load();
    while ((state == kStateRunning || state == kStateSuspended) &&
           !m_state.compare_exchange_weak(state, kStateSuspended)) {
    }
    if (state != kStateRunning && state != kStateSuspended) {
        ThreadError("[Vorn::Thread] ERROR: Trying to pause a non-running thread.\n");
        return;
    }
    OSSuspendThread(m_handle);
    ++m_suspendCount;
}

bool Thread::Resume(bool all) {
    AutoLock<BlockingLock> guard(m_lock);
    if (m_state.load() != kStateSuspended) {
        ThreadError("[Vorn::Thread] ERROR: Resume called when thread not paused.\n");
        return false;
    }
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

void* Thread::ThreadRunCallback(void* param) {
    auto* thread = static_cast<Thread*>(param);
    const ThreadId handle = thread->GetHandle();
    if (ThreadRegistry::pRef != nullptr) ThreadRegistry::pRef->AddThread(thread, &thread->m_record);
    thread->m_started.SetDone();
    thread->Run();
    thread->m_state.exchange(kStateStopped);
    if (ThreadRegistry::pRef != nullptr) ThreadRegistry::pRef->RemoveThread(handle);
    thread->m_stopped.SetDone();
    return nullptr;
}

}  // namespace SndVorn
