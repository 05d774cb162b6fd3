// Where the general allocator's memory comes from and goes back to: page
// runs through the page marker. Large requests become direct chunks (a run
// of their own, taken top-down); other runs extend, prepend to, or join the
// segments. Free space at the top, whole free segments, and direct chunks
// go back to the page source. Called under the global allocation lock.
#include <cstring>

#include "foundation/memory/mem_dl_local.h"

namespace Vorn {

using namespace Private::dl;

void* MemAllocDl283::DirectAlloc(uint32_t nb) {
    const uint32_t runSize = GranularityAlign(uint64_t{nb} + kDirectPad, m_granularity);
    if (runSize == 0) return nullptr;
    constexpr uint8_t kFlags = MEM_PAGE_RESERVE | MEM_PAGE_COMMIT | MEM_PAGE_TOP_DOWN;
    auto* run = static_cast<uint8_t*>(MemPageMarker::Alloc(nullptr, runSize, kFlags, *this,
                                                           m_source));
    if (run == nullptr) {
        ReleaseUnusedSegments();
        run = static_cast<uint8_t*>(MemPageMarker::Alloc(nullptr, runSize, kFlags, *this,
                                                         m_source));
        if (run == nullptr) return nullptr;
    }
    const uint32_t offset = AlignOffset(run);
    const uint32_t psize = runSize - offset - kDirectFootPad;
    auto* p = reinterpret_cast<Chunk*>(run + offset);
    p->prevFoot = offset | kDirectBit;
    p->head = psize | kCinuse;
    Plus(p, psize)->head = kFencepostHead;
    Plus(p, psize + 8)->head = 0;
    if (m_leastAddress == nullptr || run < m_leastAddress) m_leastAddress = run;
    m_footprint += runSize;
    if (m_footprint > m_maxFootprint) m_maxFootprint = m_footprint;
    return ToMem(p);
}

void MemAllocDl283::DirectFree(Chunk* p) {
    const uint32_t offset = p->prevFoot & ~kDirectBit;
    const uint32_t length = SizeOf(p) + offset + kDirectFootPad;
    uint8_t* run = reinterpret_cast<uint8_t*>(p) - offset;
    if (ReleaseRuns(run, length)) {
        m_footprint -= length;
    } else {
        CorruptionError("direct chunk", ToMem(p));
    }
}

// Releases [base, base + size) when it is made only of whole committed page
// allocations of this allocator; checks everything before releasing anything.
bool MemAllocDl283::ReleaseRuns(uint8_t* base, uint32_t size) {
    uint8_t* const end = base + size;
    for (uint8_t* at = base; at < end;) {
        PageQueryInfo info;
        if (!MemPageMarker::PageQuery(at, info, m_source) ||
            info.status != MEM_PAGE_STATUS_COMMITTED ||
            info.allocationStart != reinterpret_cast<uintptr_t>(at) ||
            info.length == MEM_PAGE_LENGTH_UNKNOWN || info.length == 0 ||
            info.length > static_cast<uint32_t>(end - at) ||
            MemPageMarker::GetAllocatorFromData(at) != this) {
            return false;
        }
        at += info.length;
    }
    for (uint8_t* at = base; at < end;) {
        void* first = nullptr;
        void* last = nullptr;
        MemPageMarker::GetPageAllocationBounds(at, &first, &last);
        const auto length = static_cast<uint32_t>(static_cast<uint8_t*>(last) - at);
        MemPageMarker::Free(at, length, MEM_PAGE_COMMIT, *this, m_source);
        at += length;
    }
    return true;
}

MemAllocDl283::Segment* MemAllocDl283::SegmentHolding(const void* address) {
    const auto* a = static_cast<const uint8_t*>(address);
    for (Segment* sp = &m_segment; sp != nullptr; sp = sp->next) {
        if (a >= sp->base && a < sp->base + sp->size) return sp;
    }
    return nullptr;
}

// New pages right below an existing segment: the request is carved from
// their start and the rest joins the segment's first chunk.
void* MemAllocDl283::PrependAlloc(uint8_t* newBase, uint8_t* oldBase, uint32_t nb) {
    Chunk* p = AlignAsChunk(newBase);
    Chunk* oldFirst = AlignAsChunk(oldBase);
    const uint32_t psize = Distance(p, oldFirst);
    Chunk* q = Plus(p, nb);
    uint32_t qsize = psize - nb;
    SetSizeAndPinuseOfInuseChunk(p, nb);
    if (oldFirst == m_top) {
        const uint32_t tsize = m_topSize += qsize;
        m_top = q;
        q->head = tsize | kPinuse;
    } else if (oldFirst == m_dv) {
        const uint32_t dsize = m_dvSize += qsize;
        m_dv = q;
        SetSizeAndPinuseOfFreeChunk(q, dsize);
    } else {
        if (!Cinuse(oldFirst)) {
            const uint32_t nsize = SizeOf(oldFirst);
            UnlinkChunk(oldFirst, nsize);
            oldFirst = Plus(oldFirst, nsize);
            qsize += nsize;
        }
        SetFreeWithPinuse(q, qsize, oldFirst);
        InsertChunk(q, qsize);
    }
    return ToMem(p);
}

// A run that touches no segment becomes the head segment and the new top;
// the old head's record moves to a pool cell and the old top into the bins.
bool MemAllocDl283::AddSegment(uint8_t* base, uint32_t size) {
    auto* record = static_cast<Segment*>(m_segmentPool.Alloc(sizeof(Segment)));
    if (record == nullptr) return false;
    Chunk* oldTop = m_top;
    const uint32_t oldTopSize = m_topSize;
    *record = m_segment;
    m_segment.base = base;
    m_segment.size = size;
    m_segment.flags = kUsesPages;
    m_segment.next = record;
    InitTop(reinterpret_cast<Chunk*>(base), size - kTopFoot);
    if (oldTopSize >= kMinChunk) {
        SetFreeWithPinuse(oldTop, oldTopSize, Plus(oldTop, oldTopSize));
        InsertChunk(oldTop, oldTopSize);
    } else if (oldTopSize != 0) {
        // Too small to be a free chunk: it stays with its segment, in use.
        SetInuse(oldTop, oldTopSize);
    }
    return true;
}

void* MemAllocDl283::SysAlloc(uint32_t nb) {
    if ((m_stateFlags & kUseDirect) != 0 && nb >= m_directThreshold) {
        if (void* mem = DirectAlloc(nb)) return mem;
    }
    const uint32_t runSize = GranularityAlign(uint64_t{nb} + kSysPad, m_granularity);
    if (runSize == 0) return nullptr;
    auto* base = static_cast<uint8_t*>(MemPageMarker::Alloc(
        nullptr, runSize, MEM_PAGE_RESERVE | MEM_PAGE_COMMIT, *this, m_source));
    if (base == nullptr) return nullptr;

    if (!IsInitialised()) {
        m_segment.base = base;
        m_segment.size = runSize;
        m_segment.flags = kUsesPages;
        m_segment.next = nullptr;
        if (m_leastAddress == nullptr || base < m_leastAddress) m_leastAddress = base;
        InitTop(reinterpret_cast<Chunk*>(base), runSize - kTopFoot);
    } else {
        Segment* sp = &m_segment;
        while (sp != nullptr && base != sp->base + sp->size) sp = sp->next;
        if (sp != nullptr && (sp->flags & (kUsesPages | kExtern)) == kUsesPages &&
            reinterpret_cast<uint8_t*>(m_top) >= sp->base &&
            reinterpret_cast<uint8_t*>(m_top) < sp->base + sp->size) {
            sp->size += runSize;
            InitTop(m_top, m_topSize + runSize);
        } else {
            if (base < m_leastAddress) m_leastAddress = base;
            sp = &m_segment;
            while (sp != nullptr && sp->base != base + runSize) sp = sp->next;
            if (sp != nullptr && (sp->flags & (kUsesPages | kExtern)) == kUsesPages) {
                uint8_t* oldBase = sp->base;
                sp->base = base;
                sp->size += runSize;
                m_footprint += runSize;
                if (m_footprint > m_maxFootprint) m_maxFootprint = m_footprint;
                return PrependAlloc(base, oldBase, nb);
            }
            if (!AddSegment(base, runSize)) {
                MemPageMarker::Free(base, runSize, MEM_PAGE_COMMIT, *this, m_source);
                return nullptr;
            }
        }
    }
    m_footprint += runSize;
    if (m_footprint > m_maxFootprint) m_maxFootprint = m_footprint;
    if (nb < m_topSize) {
        const uint32_t rsize = m_topSize -= nb;
        Chunk* p = m_top;
        Chunk* r = m_top = Plus(p, nb);
        r->head = rsize | kPinuse;
        SetSizeAndPinuseOfInuseChunk(p, nb);
        return ToMem(p);
    }
    return nullptr;
}

// Gives back the top's tail in whole granules when its page runs allow it,
// then every segment that is entirely free.
bool MemAllocDl283::SysTrim(uint32_t pad) {
    uint32_t released = 0;
    if (pad >= kMaxRequest || !IsInitialised()) return false;
    pad += kTopFoot;
    if (m_topSize > pad) {
        const uint32_t unit = m_granularity;
        const uint32_t extra = ((m_topSize - pad + (unit - 1)) / unit - 1) * unit;
        Segment* sp = SegmentHolding(m_top);
        if (extra != 0 && sp != nullptr && (sp->flags & (kUsesPages | kExtern)) == kUsesPages &&
            sp->size >= extra && ReleaseRuns(sp->base + sp->size - extra, extra)) {
            released = extra;
            sp->size -= extra;
            m_footprint -= extra;
            InitTop(m_top, m_topSize - extra);
        }
    }
    released += ReleaseUnusedSegments();
    if (released == 0 && m_topSize > m_trimCheck) m_trimCheck = 0xFFFFFFFFu;
    return released != 0;
}

// Releases a non-head segment; pred is the record before it.
bool MemAllocDl283::ReleaseSegment(Segment* sp, Segment* pred) {
    const uint32_t size = sp->size;
    if (!ReleaseRuns(sp->base, size)) return false;
    m_footprint -= size;
    pred->next = sp->next;
    m_segmentPool.Free(sp);
    return true;
}

uint32_t MemAllocDl283::ReleaseUnusedSegments() {
    uint32_t released = 0;
    Segment* pred = &m_segment;
    Segment* sp = pred->next;
    while (sp != nullptr) {
        Segment* next = sp->next;
        if ((sp->flags & (kUsesPages | kExtern)) == kUsesPages) {
            Chunk* p = AlignAsChunk(sp->base);
            const uint32_t psize = SizeOf(p);
            if (!Cinuse(p) && reinterpret_cast<uint8_t*>(p) + psize >= sp->base + sp->size - kTopFoot) {
                const bool wasDv = p == m_dv;
                if (wasDv) {
                    m_dv = nullptr;
                    m_dvSize = 0;
                } else {
                    UnlinkChunk(p, psize);
                }
                const uint32_t size = sp->size;
                if (ReleaseSegment(sp, pred)) {
                    released += size;
                    sp = next;
                    continue;
                }
                if (wasDv) {
                    m_dv = p;
                    m_dvSize = psize;
                } else {
                    InsertChunk(p, psize);
                }
            }
        }
        pred = sp;
        sp = next;
    }
    return released;
}

// A large free chunk that fills a whole non-head segment gives the segment
// back; otherwise its segment's record moves to the front of the list (after
// the head) and the chunk goes into its bin.
bool MemAllocDl283::TrimChunk(Chunk* p, uint32_t size) {
    Segment* pred = &m_segment;
    Segment* sp = m_segment.next;
    while (sp != nullptr && !(reinterpret_cast<uint8_t*>(p) >= sp->base &&
                              reinterpret_cast<uint8_t*>(p) < sp->base + sp->size)) {
        pred = sp;
        sp = sp->next;
    }
    if (sp != nullptr && (sp->flags & (kUsesPages | kExtern)) == kUsesPages) {
        if (p == AlignAsChunk(sp->base) &&
            reinterpret_cast<uint8_t*>(p) + size >= sp->base + sp->size - kTopFoot) {
            if (p == m_dv) {
                m_dv = nullptr;
                m_dvSize = 0;
            }
            if (ReleaseSegment(sp, pred)) return true;
        }
        if (pred != &m_segment) {
            pred->next = sp->next;
            sp->next = m_segment.next;
            m_segment.next = sp;
        }
    }
    InsertChunk(p, size);
    return false;
}

}  // namespace Vorn
