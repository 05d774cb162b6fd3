// Thread-local storage: up to 12 word-sized slots per thread. Each thread's
// values live in one record, found through the OS thread-specific pointer
// (fast path, no lock) or a tree keyed by thread handle (under the TLS
// lock). Library threads bring their own record; other threads take one of
// 16 pooled records, reclaimed after their thread ends.
#pragma once

#include <cstdint>

#include "foundation/thread/binary_tree.h"
#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"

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

class Tls {
public:
    static constexpr uint32_t kPoolSize = 16;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    static constexpr int32_t kOsIndex = 0;

    static Tls* pRef;

    Tls() = default;
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    // Puts the 16 pool records on the free stack.
    void Constructor();
    // Empties the tree and the free stack and zeroes the pool.
    void Destructor();

    // The lowest free slot, zeroed in every record in use; kNoSlot when all
    // 12 are taken.
    uint32_t Allocate();
    void Free(uint32_t slot);
    // Reads another thread's slot; false when that thread has no record.
    bool GetValue(uint32_t slot, ThreadId threadId, uintptr_t& value);

    // The calling thread's record (its values are read and written directly,
    // by that thread only); null when every pool record belongs to a live
    // thread.
    LocalStorage* GetLocalStorage();
    // The calling thread adopts `record`, whose key is already its handle;
    // values it stored before in another record move over.
    void AssignLocalStorage(LocalStorage* record);
    // Called by a thread about itself as it ends.
    void RemoveLocalStorage(ThreadId threadId);

    // For tests and diagnostics.
    uint32_t GetSlotMask() const { return m_slotMask; }
    uint32_t CountFreeRecords();

    // Called at the exit of a host thread that the OS layer adopted (not
    // created by OSCreateThread): its pooled record is given back at once,
    // since its handle dies with it and may be reused by the next such thread.
    void ReleaseAdoptedThread(ThreadId threadId);

private:
    bool IsPoolRecord(const LocalStorage* record) const {
        return record >= m_pool && record < m_pool + kPoolSize;
    }
    // Unlinks every record whose thread has ended; lock held.
    void ReclaimEndedThreads();

    LocalStorage m_pool[kPoolSize];
    BlockingLock m_lock;
    uint32_t m_slotMask = 0;
    BinaryTree::BinaryTreeStackRoot<LocalStorage> m_freeStack;
    BinaryTree::BinaryTreeRoot<LocalStorage, ThreadId> m_tree;
};

}  // namespace Vorn
