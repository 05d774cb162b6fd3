// The public object handles' repository.
#include "sound/base/snd_object_handles.h"

#include "sound/base/snd_memory.h"
#include "sound/base/snd_singleton.h"

namespace Vusk {

// Maps object ids to internal handles with a reference count, in a hash table of linked nodes.
// Public methods take m_Lock and then search through Find, which takes no lock itself. CreateEntry
// and AddRef raise an entry's count; DeleteEntry lowers it and removes the entry at 0. The bucket
// array is made by the first CreateEntry, outlives Clear and is freed only by the destructor,
// after the nodes it leads to.
AsyncObjectHandleRepository::~AsyncObjectHandleRepository() {
    Clear();
    VuskExt::Memory::Free(m_pBuckets, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// The caller must hold m_Lock, also while it uses the returned node. Ids that differ by a multiple
// of kBuckets share a chain, so each node's id is compared.
AsyncObjectHandleRepository::Node* AsyncObjectHandleRepository::Find(uint32_t id) {
    if (m_pBuckets == nullptr) return nullptr;
    for (Node* node = m_pBuckets[id % kBuckets]; node != nullptr; node = node->next) {
        if (node->id == id) return node;
    }
    return nullptr;
}

// The answer may be out of date as soon as the lock is released.
bool AsyncObjectHandleRepository::DoesEntryExist(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    return Find(id) != nullptr;
}

bool AsyncObjectHandleRepository::CreateEntry(uint32_t id, const Private::ObjectInfoHandle& handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    // An id that already exists gets the new handle and one more reference, so two CreateEntry
    // calls need two DeleteEntry calls.
    if (Node* node = Find(id)) {
        node->handle = handle;
        ++node->count;
        return true;
    }
    if (m_pBuckets == nullptr) {
        m_pBuckets = static_cast<Node**>(VuskExt::Memory::Alloc(kBuckets * sizeof(Node*), 0,
                                                                VuskExt::Memory::MEMORY_DEFAULT,
                                                                VuskExt::Memory::ALLOCATOR_DEFAULT));
        if (m_pBuckets == nullptr) return false;
        // Alloc does not promise cleared memory, and a chain must end in null.
        for (uint32_t i = 0; i < kBuckets; ++i) m_pBuckets[i] = nullptr;
    }
    // The new node points at the old head of the chain and becomes the head only once it exists,
    // so a failed allocation leaves the chain unchanged.
    Node* node = VuskExt::Memory::New<Node>(Node{id, handle, 1, m_pBuckets[id % kBuckets]});
    if (node == nullptr) return false;
    m_pBuckets[id % kBuckets] = node;
    // Counts ids, not references: a repeated CreateEntry or an AddRef leaves it alone.
    ++m_ulCount;
    return true;
}

void AsyncObjectHandleRepository::AddRef(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    if (Node* node = Find(id)) ++node->count;
}

void AsyncObjectHandleRepository::DeleteEntry(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    if (m_pBuckets == nullptr) return;
    // link is the address of the pointer that leads to the node, so the first node of a chain and
    // a later one are unlinked by the same assignment.
    for (Node** link = &m_pBuckets[id % kBuckets]; *link != nullptr; link = &(*link)->next) {
        Node* node = *link;
        if (node->id != id) continue;
        // With a count of 2 this leaves 1 and the entry stays; the next call reaches 0 and removes
        // it.
        if (--node->count > 0) return;
        *link = node->next;
        VuskExt::Memory::Delete(node);
        --m_ulCount;
        return;
    }
}

// Returns 0 when the handle was replaced and 1 for an unknown id. The reference count does not
// change.
int32_t AsyncObjectHandleRepository::SetPrivateObjectHandle(uint32_t id, const Private::ObjectInfoHandle& handle) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    Node* node = Find(id);
    if (node == nullptr) return 1;
    node->handle = handle;
    return 0;
}

// Drops entries whatever their counts are; a later DeleteEntry for such an id finds nothing and
// does nothing.
void AsyncObjectHandleRepository::Clear() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    if (m_pBuckets == nullptr) return;
    for (uint32_t i = 0; i < kBuckets; ++i) {
        while (Node* node = m_pBuckets[i]) {
            // The next node must be read before the current one is deleted.
            m_pBuckets[i] = node->next;
            VuskExt::Memory::Delete(node);
        }
    }
    m_ulCount = 0;
}

int32_t AsyncObjectHandleRepository::GetCount(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const Node* node = Find(id);
    // A stored entry has a count of at least 1, so 0 means that the id is absent.
    return node != nullptr ? node->count : 0;
}

uint32_t AsyncObjectHandleRepository::GetInternalIndex(uint32_t id) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const Node* node = Find(id);
    return node != nullptr ? node->handle.GetInternalIndex() : 0;
}

uint32_t AsyncObjectHandleRepository::Size() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    return m_ulCount;
}

AsyncObjectHandleRepository* TheObjectHandleRepository() {
    return CDynamicSingleton<AsyncObjectHandleRepository>::Instance();
}

void SND_vDestroyObjectHandleRepository() { CDynamicSingleton<AsyncObjectHandleRepository>::DestroyInstance(); }

void SND_vClearObjectHandleRepository() {
    // Clears only a repository that Peek finds; with none there is nothing to do.
    if (AsyncObjectHandleRepository* repository = CDynamicSingleton<AsyncObjectHandleRepository>::Peek()) {
        repository->Clear();
    }
}

}  // namespace Vusk
