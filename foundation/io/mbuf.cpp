// Result buffers: MBufs describe pieces of clusters (or of a caller's
// buffer) and keep the clusters pinned through atomic block references. The
// pool has its own lock, since chains are freed by readers outside the
// device lock. A free MBuf is poisoned for AddressSanitizer up to its free-list
// link (mem_poison.h), so a reader that keeps an MBuf it gave back is reported.
#include <cassert>
#include <cstddef>

#include "foundation/io/asynch_device.h"
#include "foundation/io/io_local.h"
#include "foundation/memory/mem_poison.h"

namespace Vorn {

namespace {

constexpr size_t kMBufPoisoned = offsetof(MBuf, next);

}  // namespace

void MBuf::InitMBuf(MBufPool* owner, MBuf* nextBuf) {
    length = 0;
    block = nullptr;
    data = nullptr;
    pool = owner;
    next = nextBuf;
}

void MBuf::Attach(uint32_t bytes, MBlock* target, void* start) {
    assert(target != nullptr && "MBuf::Attach needs a block");
    target->references.fetch_add(1, std::memory_order_relaxed);
    block = target;
    if (start != nullptr) {
        data = start;
        length = bytes;
    } else {
        data = target->data;
        length = target->capacity;
    }
}

void MBuf::Free() {
    MBuf* last = this;
    uint32_t count = 0;
    for (MBuf* m = this; m != nullptr; m = m->next) {
        if (m->block != nullptr) m->block->references.fetch_sub(1, std::memory_order_acq_rel);
        m->block = nullptr;
        m->data = nullptr;
        m->length = 0;
        last = m;
        ++count;
    }
    assert(pool != nullptr && "an MBuf that no pool made");
    pool->AddMBufChainToFreeList(this, last, count);
}

MBufPool::MBufPool(MemInterface* allocator) : m_allocator(allocator) {}

MBufPool::~MBufPool() {
    for (MBuf* m = m_free; m != nullptr; m = m->next) MemUnpoison(m, kMBufPoisoned);
    MemInterface& allocator = m_allocator != nullptr ? *m_allocator : DefaultAllocator();
    while (ArrayNode* node = m_arrays) {
        m_arrays = node->next;
        io_DeleteArray(node->array, allocator);
        io_Delete(node, allocator);
    }
    m_free = nullptr;
    m_total = 0;
}

bool MBufPool::IncreasePool(uint32_t count) {
    if (count == 0) return true;
    MemInterface& allocator = m_allocator != nullptr ? *m_allocator : DefaultAllocator();
    MBuf* array = io_NewArray<MBuf>(allocator, count);
    if (array == nullptr) return false;
    auto* node = io_New<ArrayNode>(allocator);
    if (node == nullptr) {
        io_DeleteArray(array, allocator);
        return false;
    }
    node->array = array;
    AutoLock<BlockingLock> guard(m_lock);
    for (uint32_t i = 0; i < count; ++i) {
        array[i].InitMBuf(this, i + 1 < count ? &array[i + 1] : m_free);
        MemPoison(&array[i], kMBufPoisoned);
    }
    m_free = array;
    node->next = m_arrays;
    m_arrays = node;
    m_total += count;
    return true;
}

MBuf* MBufPool::Alloc() {
    AutoLock<BlockingLock> guard(m_lock);
    MBuf* m = m_free;
    if (m == nullptr) return nullptr;
    MemUnpoison(m, kMBufPoisoned);
    m_free = m->next;
    m->next = nullptr;
    return m;
}

void MBufPool::AddMBufChainToFreeList(MBuf* first, MBuf* last, uint32_t) {
    AutoLock<BlockingLock> guard(m_lock);
    last->next = m_free;
    m_free = first;
    for (MBuf* m = first;; m = m->next) {
        MemPoison(m, kMBufPoisoned);
        if (m == last) break;
    }
}

uint32_t MBufPool::GetFreeCount() {
    AutoLock<BlockingLock> guard(m_lock);
    uint32_t count = 0;
    for (MBuf* m = m_free; m != nullptr; m = m->next) ++count;
    return count;
}

}  // namespace Vorn
