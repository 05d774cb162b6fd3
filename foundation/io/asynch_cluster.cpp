// The cluster cache: creation, the choice of a cluster to refill (least
// recently used, and among those the ones that read at the first attempt),
// and its place in the owner lists. Device lock held throughout; block
// reference counts are read atomically, since readers free chains outside
// the lock.
#include <cassert>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_local.h"

namespace Vorn {

namespace {

using Lru = AsynchCluster;

constexpr uint32_t kClusterPage = 4096;

void OwnerRemove(AsynchClusterList& list, AsynchCluster* c) {
    io_ListRemove<&AsynchCluster::ownerNext, &AsynchCluster::ownerPrev>(list.first, list.last, c);
}

void OwnerInsertBefore(AsynchClusterList& list, AsynchCluster* c, AsynchCluster* before) {
    io_ListInsertBefore<&AsynchCluster::ownerNext, &AsynchCluster::ownerPrev>(list.first,
                                                                              list.last, c, before);
}

}  // namespace

AsynchCluster* AsynchDevice::ReplenishClusterPool(uint32_t count) {
    if (count == 0) return nullptr;
    const uint64_t bytes = uint64_t{count} * m_clusterSize;
    if (bytes > 0xFFFFFFFFu) return nullptr;
    // On a page as well when the clusters are whole pages: a host back end
    // copies the file's pages into them fastest page onto page.
    const uint32_t alignment =
        m_clusterSize % kClusterPage == 0 && m_bufferAlignment < kClusterPage ? kClusterPage : m_bufferAlignment;
    void* data = io_AllocRaw(*m_allocator, static_cast<uint32_t>(bytes), alignment);
    if (data == nullptr) return nullptr;
    AsynchCluster* records = io_NewArray<AsynchCluster>(*m_allocator, count);
    auto* pair = records != nullptr ? io_New<ClusterPair>(*m_allocator) : nullptr;
    if (pair == nullptr) {
        io_DeleteArray(records, *m_allocator);
        io_FreeRaw(data, *m_allocator);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        AsynchCluster* c = &records[i];
        c->owner = &m_ownClusters;
        c->block.data = static_cast<uint8_t*>(data) + uint64_t{i} * m_clusterSize;
        c->block.capacity = m_clusterSize;
        OwnerInsertBefore(m_ownClusters, c, nullptr);
    }
    // New clusters are recycled first, in memory order, so that runs of
    // them can be read at once.
    for (uint32_t i = count; i > 0; --i) {
        io_ListInsertBefore<&Lru::lruNext, &Lru::lruPrev>(m_lruFirst, m_lruLast, &records[i - 1], m_lruFirst);
    }
    pair->clusters = records;
    pair->data = data;
    pair->count = count;
    pair->next = m_clusterBlocks;
    m_clusterBlocks = pair;
    m_clusterCount += count;
    return records;
}

AsynchCluster* AsynchDevice::RecycleCluster(uint64_t position, AsynchCluster* hint) {
    AsynchCluster* chosen = nullptr;
    for (;;) {
        for (AsynchCluster* c = m_lruFirst; c != nullptr; c = c->lruNext) {
            if (c->block.references.load(std::memory_order_acquire) != 0) continue;
            if (c->retryCount == 0) {
                chosen = c;
                break;
            }
            if (chosen == nullptr || c->retryCount < chosen->retryCount) chosen = c;
        }
        if (chosen != nullptr) break;
        if (m_clusterGrowth == 0) return nullptr;
        AsynchCluster* created = ReplenishClusterPool(m_clusterGrowth);
        if (created == nullptr) return nullptr;
        m_clusterGrowth *= 2;
        if (hint == nullptr) hint = created;
    }

    chosen->retryCount = 0;
    chosen->offset = position / m_clusterSize * m_clusterSize;
    chosen->length = m_clusterSize;
    // Never before the file's start nor past its size rounded up to the
    // granularity.
    const AsynchFile* file = m_current->file;
    const uint64_t start = file->GetStart();
    const uint64_t end = start + file->GetAlignedSize();
    if (chosen->offset < start) {
        chosen->length -= static_cast<uint32_t>(start - chosen->offset);
        chosen->offset = start;
    }
    if (chosen->offset + chosen->length > end) {
        chosen->length = static_cast<uint32_t>(end - chosen->offset);
    }
    if (chosen != hint) {
        OwnerRemove(*chosen->owner, chosen);
        chosen->owner = m_currentOwner;
        const bool hintHere = hint != nullptr && hint->owner == m_currentOwner;
        OwnerInsertBefore(*m_currentOwner, chosen, hintHere ? hint : nullptr);
    }
    RaiseEndBound(chosen);
    return chosen;
}

// A miss that needs more than the chosen cluster goes on into the records
// after it in the same creation, whose data follows in memory, so that one
// low-level read fills them all. Each must be free, have read at its first
// attempt, and be either empty or the next to be recycled anyway; the run
// stops before a cluster that already holds part of its range. Gives the
// run's bytes; m_fillingCount counts its clusters.
uint32_t AsynchDevice::ExtendRun(AsynchCluster* first) {
    uint32_t bytes = first->length;
    const ClusterPair* pair = m_clusterBlocks;
    while (pair != nullptr && (first < pair->clusters || first >= pair->clusters + pair->count)) {
        pair = pair->next;
    }
    if (pair == nullptr) return bytes;
    const AsynchFile* file = m_current->file;
    const uint64_t end = file->GetStart() + file->GetAlignedSize();
    const uint64_t wanted = m_position + m_remaining;
    AsynchCluster* last = first;
    while (last->length == m_clusterSize && last->End() < wanted && last->End() < end &&
           last + 1 < pair->clusters + pair->count) {
        AsynchCluster* c = last + 1;
        if (c->block.references.load(std::memory_order_acquire) != 0 || c->retryCount != 0 ||
            (c->offset != AsynchCluster::kEmpty && c != last->lruNext)) {
            break;
        }
        // The owner list is in offset order: what follows the run must lie
        // beyond the range the next cluster would take.
        const AsynchCluster* after = last->ownerNext == c ? c->ownerNext : last->ownerNext;
        if (after != nullptr && after->offset != AsynchCluster::kEmpty &&
            after->offset < last->End() + m_clusterSize) {
            break;
        }
        c->offset = last->End();
        c->length = end - c->offset < m_clusterSize ? static_cast<uint32_t>(end - c->offset) : m_clusterSize;
        if (last->ownerNext != c) {
            OwnerRemove(*c->owner, c);
            c->owner = m_currentOwner;
            OwnerInsertBefore(*m_currentOwner, c, last->ownerNext);
        }
        RaiseEndBound(c);
        bytes += c->length;
        ++m_fillingCount;
        last = c;
    }
    return bytes;
}

void AsynchDevice::RaiseEndBound(AsynchCluster* c) {
    if (c->End() > c->owner->endBound) c->owner->endBound = c->End();
}

AsynchCluster* AsynchDevice::FirstClusterFrom(uint64_t position) const {
    const AsynchClusterList& list = *m_currentOwner;
    if (position >= list.endBound) {
        // Nothing in the list ends beyond the position: the answer is the
        // first of the empty clusters at the list's end, if any.
        AsynchCluster* firstEmpty = nullptr;
        for (AsynchCluster* c = list.last; c != nullptr && c->offset == AsynchCluster::kEmpty;
             c = c->ownerPrev) {
            firstEmpty = c;
        }
        assert(firstEmpty == WalkOwnerList(position) && "an owner list out of order");
        return firstEmpty;
    }
    return WalkOwnerList(position);
}

AsynchCluster* AsynchDevice::WalkOwnerList(uint64_t position) const {
    AsynchCluster* c = m_currentOwner->first;
    while (c != nullptr && c->offset != AsynchCluster::kEmpty && c->End() <= position) {
        c = c->ownerNext;
    }
    return c;
}

void AsynchDevice::TouchCluster(AsynchCluster* c) {
    io_ListRemove<&Lru::lruNext, &Lru::lruPrev>(m_lruFirst, m_lruLast, c);
    io_ListInsertBefore<&Lru::lruNext, &Lru::lruPrev>(m_lruFirst, m_lruLast, c,
                                                       static_cast<AsynchCluster*>(nullptr));
}

void AsynchDevice::InvalidateCluster(AsynchCluster* c, AsynchClusterList* moveTo) {
    c->offset = AsynchCluster::kEmpty;
    c->length = 0;
    c->retryCount = 0;
    OwnerRemove(*c->owner, c);
    c->owner = moveTo;
    OwnerInsertBefore(*moveTo, c, nullptr);
}

void AsynchDevice::FreeClusters() {
    while (ClusterPair* pair = m_clusterBlocks) {
        m_clusterBlocks = pair->next;
        io_DeleteArray(pair->clusters, *m_allocator);
        io_FreeRaw(pair->data, *m_allocator);
        io_Delete(pair, *m_allocator);
    }
    m_ownClusters = AsynchClusterList{};
    m_lruFirst = m_lruLast = nullptr;
    m_clusterCount = 0;
}

int32_t AsynchDevice::GetClusterRetryCount(uint64_t offset) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    for (AsynchCluster* c = m_lruFirst; c != nullptr; c = c->lruNext) {
        if (c->offset != AsynchCluster::kEmpty && c->offset <= offset && offset < c->End()) {
            return static_cast<int32_t>(c->retryCount);
        }
    }
    return -1;
}

}  // namespace Vorn
