// Thread-local storage: word-sized slots per thread (12 in the foundation's
// records). Each thread's values live in one record, found through the OS
// thread-specific pointer (fast path, no lock) or a tree keyed by thread
// handle (under the TLS lock). Library threads bring their own record; other
// threads take one of 16 pooled records, reclaimed after their thread ends.
// One template serves each edition of the library: its record, its OS
// thread-specific index and the sinks told of records joining and leaving
// (called under the TLS lock); an instantiation has its own TLS pointer.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/thread/binary_tree.h"
#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"
#include "platform/os/os.h"

namespace Vorn {

// One thread's record. Values are pointer-sized so that a slot can hold an
// object pointer.
struct LocalStorage {
    static constexpr uint32_t kSlotCount = 12;

    LocalStorage* left = nullptr;
    LocalStorage* right = nullptr;
    ThreadId key = 0;
    uintptr_t values[kSlotCount] = {};
};

// The foundation's TLS tells no one of its records.
struct TlsNoSinks {
    void Added() {}
    void Removed() {}
    void Clear() {}
};

// RecordT: tree links left/right, key, values[kSlotCount] (at most 32).
template <class RecordT, int32_t OsIndex, class SinksT = TlsNoSinks>
class BasicTls {
public:
    static constexpr uint32_t kPoolSize = 16;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    static constexpr int32_t kOsIndex = OsIndex;
    static_assert(RecordT::kSlotCount <= 32, "the slot mask is one word");

    static inline BasicTls* pRef = nullptr;

    BasicTls() = default;
    BasicTls(const BasicTls&) = delete;
    BasicTls& operator=(const BasicTls&) = delete;

    // Puts the 16 pool records on the free stack.
    void Constructor() {
        AutoLock<BlockingLock> guard(m_lock);
        m_sinks.Clear();
        m_slotMask = 0;
        m_tree.Clear();
        m_freeStack.Clear();
        for (RecordT& record : m_pool) {
            record = RecordT{};
            m_freeStack.PushBack(&record);
        }
    }
    // Empties the tree and the free stack and zeroes the pool.
    void Destructor() {
        AutoLock<BlockingLock> guard(m_lock);
        auto* cached = static_cast<RecordT*>(OSGetThreadSpecific(kOsIndex));
        bool ours = IsPoolRecord(cached);
        m_tree.ForEach([&](RecordT* record) { ours = ours || record == cached; });
        if (cached != nullptr && ours) OSSetThreadSpecific(kOsIndex, nullptr);
        while (m_tree.RemoveFirst([](RecordT*) { return true; }) != nullptr) {
        }
        while (m_freeStack.PopFront() != nullptr) {
        }
        for (RecordT& record : m_pool) record = RecordT{};
        m_slotMask = 0;
        m_sinks.Clear();
    }

    // The lowest free slot, zeroed in every record in use; kNoSlot when all
    // are taken.
    uint32_t Allocate() {
        AutoLock<BlockingLock> guard(m_lock);
        uint32_t slot = 0;
        while (slot < RecordT::kSlotCount && ((m_slotMask >> slot) & 1u) != 0) ++slot;
        if (slot >= RecordT::kSlotCount) return kNoSlot;
        m_slotMask |= 1u << slot;
        m_tree.ForEach([slot](RecordT* record) { record->values[slot] = 0; });
        return slot;
    }
    void Free(uint32_t slot) {
        if (slot >= RecordT::kSlotCount) return;
        AutoLock<BlockingLock> guard(m_lock);
        m_slotMask &= ~(1u << slot);
    }
    // Reads another thread's slot; false when that thread has no record.
    bool GetValue(uint32_t slot, ThreadId threadId, uintptr_t& value) {
        if (slot >= RecordT::kSlotCount) return false;
        AutoLock<BlockingLock> guard(m_lock);
        const RecordT* record = m_tree.Find(threadId);
        if (record == nullptr) return false;
        value = record->values[slot];
        return true;
    }

    // The calling thread's record (its values are read and written directly,
    // by that thread only); null when every pool record belongs to a live
    // thread: that thread's reads then see 0 and its writes are dropped by
    // the callers.
    RecordT* GetLocalStorage() {
        const ThreadId self = System::GetTID();
        // A cached record whose key is no longer ours belongs to an earlier TLS
        // (the library was stopped and started again): look again.
        auto* cached = static_cast<RecordT*>(OSGetThreadSpecific(kOsIndex));
        if (cached != nullptr && cached->key == self) return cached;

        AutoLock<BlockingLock> guard(m_lock);
        RecordT* record = m_tree.Find(self);
        if (record == nullptr) {
            record = m_freeStack.PopFront();
            if (record == nullptr) {
                ReclaimEndedThreads();
                record = m_freeStack.PopFront();
            }
            if (record == nullptr) return nullptr;
            record->key = self;
            std::memset(record->values, 0, sizeof record->values);
            m_tree.Insert(record);
            if (OSGetCurrentThread()->adopted) t_adoptedExit.id = self;
            m_sinks.Added();
        }
        OSSetThreadSpecific(kOsIndex, record);
        return record;
    }
    // The calling thread adopts `record`, whose key is already its handle;
    // values it stored before in another record move over.
    void AssignLocalStorage(RecordT* record) {
        AutoLock<BlockingLock> guard(m_lock);
        RecordT* previous = m_tree.Remove(record->key);
        if (previous != nullptr && previous != record) {
            std::memcpy(record->values, previous->values, sizeof record->values);
            if (IsPoolRecord(previous)) m_freeStack.PushBack(previous);
        }
        m_tree.Insert(record);
        OSSetThreadSpecific(kOsIndex, record);
        m_sinks.Added();
    }
    // Called by a thread about itself as it ends.
    void RemoveLocalStorage(ThreadId threadId) {
        AutoLock<BlockingLock> guard(m_lock);
        RecordT* record = m_tree.Remove(threadId);
        if (record == nullptr) return;
        if (OSGetThreadSpecific(kOsIndex) == record) OSSetThreadSpecific(kOsIndex, nullptr);
        if (IsPoolRecord(record)) m_freeStack.PushBack(record);
        m_sinks.Removed();
    }

    // For tests and diagnostics.
    uint32_t GetSlotMask() const { return m_slotMask; }
    uint32_t CountFreeRecords() {
        AutoLock<BlockingLock> guard(m_lock);
        uint32_t inUse = 0;
        for (RecordT& record : m_pool) {
            if (m_tree.Find(record.key) == &record) ++inUse;
        }
        return kPoolSize - inUse;
    }

    // Called at the exit of a host thread that the OS layer adopted (not
    // created by OSCreateThread): its pooled record is given back at once,
    // since its handle dies with it and may be reused by the next such thread.
    void ReleaseAdoptedThread(ThreadId threadId) {
        AutoLock<BlockingLock> guard(m_lock);
        RecordT* record = m_tree.Find(threadId);
        if (record == nullptr || !IsPoolRecord(record)) return;
        m_tree.Remove(threadId);
        m_freeStack.PushBack(record);
        m_sinks.Removed();
    }

    SinksT& Sinks() { return m_sinks; }

private:
    // Gives a host thread's pooled record back when the thread exits. Only
    // threads that the OS layer adopted need it: their control block lives in
    // the thread's own storage, so after the exit their handle is not even
    // readable and a later thread may get the same one.
    struct AdoptedThreadExit {
        ThreadId id = 0;
        ~AdoptedThreadExit() {
            if (id != 0 && pRef != nullptr) pRef->ReleaseAdoptedThread(id);
        }
    };
    static inline thread_local AdoptedThreadExit t_adoptedExit;

    bool IsPoolRecord(const RecordT* record) const { return record >= m_pool && record < m_pool + kPoolSize; }
    // Unlinks every record whose thread has ended; lock held.
    void ReclaimEndedThreads() {
        for (;;) {
            RecordT* ended = m_tree.RemoveFirst([](RecordT* record) { return !System::IsValidThread(record->key); });
            if (ended == nullptr) return;
            if (IsPoolRecord(ended)) m_freeStack.PushBack(ended);
            m_sinks.Removed();
        }
    }

    SinksT m_sinks;
    RecordT m_pool[kPoolSize];
    BlockingLock m_lock;
    uint32_t m_slotMask = 0;
    BinaryTree::BinaryTreeStackRoot<RecordT> m_freeStack;
    BinaryTree::BinaryTreeRoot<RecordT, ThreadId> m_tree;
};

using Tls = BasicTls<LocalStorage, 0>;

}  // namespace Vorn
