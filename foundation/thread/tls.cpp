// Thread-local slots: the record pool, its free stack and the record tree.
// Everything but the fast path of GetLocalStorage runs under the TLS lock; a
// thread's own values are read and written by that thread without it.
#include "foundation/thread/tls.h"

#include <cstring>

#include "platform/os/os.h"

namespace Vorn {

Tls* Tls::pRef = nullptr;

namespace {

// Gives a host thread's pooled record back when the thread exits. Only
// threads that the OS layer adopted need it: their control block lives in
// the thread's own storage, so after the exit their handle is not even
// readable and a later thread may get the same one.
struct AdoptedThreadExit {
    ThreadId id = 0;
    ~AdoptedThreadExit() {
        if (id != 0 && Tls::pRef != nullptr) Tls::pRef->ReleaseAdoptedThread(id);
    }
};

thread_local AdoptedThreadExit t_adoptedExit;

void ZeroValues(LocalStorage* record) { std::memset(record->values, 0, sizeof record->values); }

}  // namespace

void Tls::Constructor() {
    AutoLock<BlockingLock> guard(m_lock);
    m_slotMask = 0;
    m_tree.Clear();
    m_freeStack.Clear();
    for (LocalStorage& record : m_pool) {
        record = LocalStorage{};
        m_freeStack.PushBack(&record);
    }
}

void Tls::Destructor() {
    AutoLock<BlockingLock> guard(m_lock);
    auto* cached = static_cast<LocalStorage*>(OSGetThreadSpecific(kOsIndex));
    bool ours = IsPoolRecord(cached);
    m_tree.ForEach([&](LocalStorage* record) { ours = ours || record == cached; });
    if (cached != nullptr && ours) OSSetThreadSpecific(kOsIndex, nullptr);
    while (m_tree.RemoveFirst([](LocalStorage*) { return true; }) != nullptr) {
    }
    while (m_freeStack.PopFront() != nullptr) {
    }
    for (LocalStorage& record : m_pool) record = LocalStorage{};
    m_slotMask = 0;
}

uint32_t Tls::Allocate() {
    AutoLock<BlockingLock> guard(m_lock);
    if (m_slotMask == 0xFFFFFFFFu) return kNoSlot;
    uint32_t slot = 0;
    while ((m_slotMask >> slot) & 1u) ++slot;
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

bool Tls::GetValue(uint32_t slot, ThreadId threadId, uintptr_t& value) {
    if (slot >= LocalStorage::kSlotCount) return false;
    AutoLock<BlockingLock> guard(m_lock);
    const LocalStorage* record = m_tree.Find(threadId);
    if (record == nullptr) return false;
    value = record->values[slot];
    return true;
}

LocalStorage* Tls::GetLocalStorage() {
    const ThreadId self = System::GetTID();
    // A cached record whose key is no longer ours belongs to an earlier TLS
    // (the library was stopped and started again): look again.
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
        if (record == nullptr) return nullptr;
        record->key = self;
        ZeroValues(record);
        m_tree.Insert(record);
        if (OSGetCurrentThread()->adopted) t_adoptedExit.id = self;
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
}

void Tls::RemoveLocalStorage(ThreadId threadId) {
    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* record = m_tree.Remove(threadId);
    if (record == nullptr) return;
    if (OSGetThreadSpecific(kOsIndex) == record) OSSetThreadSpecific(kOsIndex, nullptr);
    if (IsPoolRecord(record)) m_freeStack.PushBack(record);
}

void Tls::ReleaseAdoptedThread(ThreadId threadId) {
    AutoLock<BlockingLock> guard(m_lock);
    LocalStorage* record = m_tree.Find(threadId);
    if (record == nullptr || !IsPoolRecord(record)) return;
    m_tree.Remove(threadId);
    m_freeStack.PushBack(record);
}

void Tls::ReclaimEndedThreads() {
    for (;;) {
        LocalStorage* ended =
            m_tree.RemoveFirst([](LocalStorage* record) { return !System::IsValidThread(record->key); });
        if (ended == nullptr) return;
        if (IsPoolRecord(ended)) m_freeStack.PushBack(ended);
    }
}

uint32_t Tls::CountFreeRecords() {
    AutoLock<BlockingLock> guard(m_lock);
    uint32_t inUse = 0;
    for (LocalStorage& record : m_pool) {
        if (m_tree.Find(record.key) == &record) ++inUse;
    }
    return kPoolSize - inUse;
}

}  // namespace Vorn
