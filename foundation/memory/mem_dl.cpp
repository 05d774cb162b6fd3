// The general allocator's life cycle, bins, allocation and free (kept in one
// file so that the bin operations inline into the hot paths). Requests are
// served, in order, from an exact small bin, the designated victim (the last
// split remainder), the tree bins, the top chunk, and finally new page runs
// (mem_dl_system.cpp). Called under the global allocation lock.
#include <cassert>

#include "foundation/memory/mem_dl_local.h"
#include "foundation/memory/mem_poison.h"
#include "foundation/runtime_config.h"

namespace Vorn {

using namespace Private::dl;

MemDefaultAllocator* MemDefaultAllocator::pRef = nullptr;

MemAllocDl283::MemAllocDl283() : MemAllocDl283(DefaultPageAllocator()) {}

MemAllocDl283::MemAllocDl283(MemPageInterface& source)
    : m_source(source), m_segmentPool(sizeof(Segment), 8, source) {
    InitBins();
    MemPageMarker::RegisterAllocator(*this);
    InitParams();
}

MemAllocDl283::~MemAllocDl283() {
    if (MemHook::pRef != nullptr) MemHook::Instance().GetTopHook()->AllocatorDestruction(*this);
    if (MemPageMarker::pRef != nullptr) {
        MemPageMarker::FreeAllPages(*this, m_source);
        MemPageMarker::UnregisterAllocator(*this);
    }
}

void MemAllocDl283::InitParams() {
    const RunTimeConfig& config = RunTimeConfig::Get();
    m_pageSize = m_source.GetPageSize();
    if (m_pageSize == 0) m_pageSize = MemPageMarker::kPageSize;
    uint32_t granularity = config.allocationGranularity;
    if (granularity < m_pageSize) granularity = m_pageSize;
    // Rounding to granules masks low bits: keep the granule a power of two.
    while ((granularity & (granularity - 1)) != 0) granularity += granularity & (0u - granularity);
    m_granularity = granularity;
    m_directThreshold = config.directChunkThreshold;
    m_trimThreshold = config.trimThreshold;
    m_pageReleaseThreshold = m_granularity;
    m_defaultFlags = 7;
    m_stateFlags = m_defaultFlags;
}

void MemAllocDl283::InitBins() {
    for (Chunk& bin : m_smallBins) bin.fd = bin.bk = &bin;
    for (TreeChunk*& bin : m_treeBins) bin = nullptr;
}

void MemAllocDl283::InitTop(Chunk* p, uint32_t size) {
    const uint32_t offset = AlignOffset(p);
    p = Plus(p, offset);
    size -= offset;
    m_top = p;
    m_topSize = size;
    p->head = size | kPinuse;
    Plus(p, size)->head = kFencepostHead;
    m_trimCheck = m_trimThreshold;
}

bool MemAllocDl283::OkAddress(const void* p) const {
    return static_cast<const uint8_t*>(p) >= m_leastAddress;
}

uint32_t MemAllocDl283::ChunkSizeFor(uint32_t request) { return RequestToSize(request); }

void MemAllocDl283::UsageError(const char* what, const void* p) const {
    OSFatal("%s: %s (%p)", GetName(), what, p);
}

void MemAllocDl283::CorruptionError(const char* what, const void* p) const {
    OSFatal("%s: damaged heap, bad %s (%p)", GetName(), what, p);
}

// ---------------------------------------------------------------------------
// Bins: small bins are doubly linked rings, one per chunk size below 256
// bytes; tree bins are bitwise tries of rings, one per power-of-two range.
// Every link is checked against the lowest address obtained before it is
// followed; a bad link goes to the fatal hook and the chunk stays linked.
// ---------------------------------------------------------------------------

void MemAllocDl283::InsertSmallChunk(Chunk* p, uint32_t size) {
    const uint32_t index = SmallIndex(size);
    Chunk* bin = SmallBin(index);
    Chunk* forward = bin;
    if ((m_smallMap & IndexToBit(index)) == 0) {
        m_smallMap |= IndexToBit(index);
    } else if (OkAddress(bin->fd)) {
        forward = bin->fd;
    } else {
        CorruptionError("small bin link", bin->fd);
        return;
    }
    bin->fd = p;
    forward->bk = p;
    p->fd = forward;
    p->bk = bin;
}

void MemAllocDl283::UnlinkSmallChunk(Chunk* p, uint32_t size) {
    Chunk* forward = p->fd;
    Chunk* back = p->bk;
    const uint32_t index = SmallIndex(size);
    Chunk* bin = SmallBin(index);
    if (forward == back) {
        m_smallMap &= ~IndexToBit(index);
    } else if ((forward == bin || OkAddress(forward)) && (back == bin || OkAddress(back))) {
        forward->bk = back;
        back->fd = forward;
    } else {
        CorruptionError("small chunk links", p);
    }
}

void MemAllocDl283::UnlinkFirstSmallChunk(Chunk* bin, Chunk* p, uint32_t index) {
    Chunk* forward = p->fd;
    if (bin == forward) {
        m_smallMap &= ~IndexToBit(index);
    } else if (OkAddress(forward)) {
        bin->fd = forward;
        forward->bk = bin;
    } else {
        CorruptionError("small bin link", forward);
    }
}

void MemAllocDl283::InsertLargeChunk(TreeChunk* x, uint32_t size) {
    const uint32_t index = TreeIndex(size);
    TreeChunk** head = TreeBin(index);
    x->index = index;
    x->child[0] = x->child[1] = nullptr;
    if ((m_treeMap & IndexToBit(index)) == 0) {
        m_treeMap |= IndexToBit(index);
        *head = x;
        // The root's parent names its bin; it is only compared, never read.
        x->parent = reinterpret_cast<TreeChunk*>(head);
        x->fd = x->bk = x;
        return;
    }
    TreeChunk* t = *head;
    uint32_t bits = size << LeftShiftForTreeIndex(index);
    for (;;) {
        if (SizeOf(t) != size) {
            TreeChunk** child = &t->child[(bits >> 31) & 1];
            bits <<= 1;
            if (*child != nullptr) {
                t = *child;
            } else if (OkAddress(t)) {
                *child = x;
                x->parent = t;
                x->fd = x->bk = x;
                return;
            } else {
                CorruptionError("tree link", t);
                return;
            }
        } else {
            Chunk* forward = t->fd;
            if (OkAddress(t) && OkAddress(forward)) {
                t->fd = forward->bk = x;
                x->fd = forward;
                x->bk = t;
                x->parent = nullptr;
                return;
            }
            CorruptionError("tree ring link", forward);
            return;
        }
    }
}

void MemAllocDl283::UnlinkLargeChunk(TreeChunk* x) {
    TreeChunk* xp = x->parent;
    TreeChunk* r;
    if (x->bk != x) {
        Chunk* forward = x->fd;
        r = static_cast<TreeChunk*>(x->bk);
        if (!OkAddress(forward)) {
            CorruptionError("tree ring link", forward);
            return;
        }
        forward->bk = r;
        r->fd = forward;
    } else {
        TreeChunk** rp;
        if (((r = *(rp = &x->child[1])) != nullptr) || ((r = *(rp = &x->child[0])) != nullptr)) {
            TreeChunk** cp;
            while ((*(cp = &r->child[1]) != nullptr) || (*(cp = &r->child[0]) != nullptr)) {
                r = *(rp = cp);
            }
            *rp = nullptr;
        }
    }
    if (xp == nullptr) return;  // a ring member that was not the tree node
    TreeChunk** head = TreeBin(x->index);
    if (x == *head) {
        if ((*head = r) == nullptr) m_treeMap &= ~IndexToBit(x->index);
    } else if (OkAddress(xp)) {
        if (xp->child[0] == x) {
            xp->child[0] = r;
        } else {
            xp->child[1] = r;
        }
    } else {
        CorruptionError("tree parent link", xp);
        return;
    }
    if (r == nullptr) return;
    r->parent = xp;
    if (TreeChunk* c0 = x->child[0]) {
        r->child[0] = c0;
        c0->parent = r;
    }
    if (TreeChunk* c1 = x->child[1]) {
        r->child[1] = c1;
        c1->parent = r;
    }
}

void MemAllocDl283::InsertChunk(Chunk* p, uint32_t size) {
    if (IsSmall(size)) {
        InsertSmallChunk(p, size);
    } else {
        InsertLargeChunk(static_cast<TreeChunk*>(p), size);
    }
}

void MemAllocDl283::UnlinkChunk(Chunk* p, uint32_t size) {
    if (IsSmall(size)) {
        UnlinkSmallChunk(p, size);
    } else {
        UnlinkLargeChunk(static_cast<TreeChunk*>(p));
    }
}

// The designated victim is always small here: it is replaced only for small
// requests larger than it.
void MemAllocDl283::ReplaceDv(Chunk* p, uint32_t size) {
    if (m_dvSize != 0) InsertSmallChunk(m_dv, m_dvSize);
    m_dvSize = size;
    m_dv = p;
}

// Smallest chunk of the lowest non-empty tree bin, for a small request.
void* MemAllocDl283::TreeAllocSmall(uint32_t nb) {
    const uint32_t index = BitToIndex(LeastBit(m_treeMap));
    TreeChunk* v = *TreeBin(index);
    TreeChunk* t = v;
    uint32_t rsize = SizeOf(t) - nb;
    while ((t = LeftmostChild(t)) != nullptr) {
        const uint32_t trem = SizeOf(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
    }
    Chunk* vc = v;
    if (!OkAddress(v)) {
        CorruptionError("tree chunk", v);
        return nullptr;
    }
    Chunk* r = Plus(vc, nb);
    UnlinkLargeChunk(v);
    if (rsize < kMinChunk) {
        SetInuseAndPinuse(vc, rsize + nb);
    } else {
        SetSizeAndPinuseOfInuseChunk(vc, nb);
        SetSizeAndPinuseOfFreeChunk(r, rsize);
        ReplaceDv(r, rsize);
    }
    return ToMem(vc);
}

// Best fit among the tree bins for a large request; null when the designated
// victim fits at least as well.
void* MemAllocDl283::TreeAllocLarge(uint32_t nb) {
    TreeChunk* v = nullptr;
    uint32_t rsize = 0u - nb;
    const uint32_t index = TreeIndex(nb);
    TreeChunk* t = *TreeBin(index);
    if ((m_treeMap & IndexToBit(index)) != 0 && t != nullptr) {
        // Walk down the trie along nb's bits, remembering the deepest
        // right subtree not taken.
        uint32_t bits = nb << LeftShiftForTreeIndex(index);
        TreeChunk* rst = nullptr;
        for (;;) {
            const uint32_t trem = SizeOf(t) - nb;
            if (trem < rsize) {
                v = t;
                if ((rsize = trem) == 0) break;
            }
            TreeChunk* rt = t->child[1];
            t = t->child[(bits >> 31) & 1];
            if (rt != nullptr && rt != t) rst = rt;
            if (t == nullptr) {
                t = rst;
                break;
            }
            bits <<= 1;
        }
    } else {
        t = nullptr;
    }
    if (t == nullptr && v == nullptr) {
        const uint32_t leftBits = LeftBits(IndexToBit(index)) & m_treeMap;
        if (leftBits != 0) t = *TreeBin(BitToIndex(LeastBit(leftBits)));
    }
    while (t != nullptr) {
        const uint32_t trem = SizeOf(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
        t = LeftmostChild(t);
    }
    if (v == nullptr || rsize >= m_dvSize - nb) return nullptr;
    Chunk* vc = v;
    Chunk* r = Plus(vc, nb);
    if (!OkAddress(v) || vc >= r) {
        CorruptionError("tree chunk", v);
        return nullptr;
    }
    UnlinkLargeChunk(v);
    if (rsize < kMinChunk) {
        SetInuseAndPinuse(vc, rsize + nb);
    } else {
        SetSizeAndPinuseOfInuseChunk(vc, nb);
        SetSizeAndPinuseOfFreeChunk(r, rsize);
        InsertChunk(r, rsize);
    }
    return ToMem(vc);
}

// ---------------------------------------------------------------------------
// Allocation and free
// ---------------------------------------------------------------------------

void* MemAllocDl283::AllocChunk(uint32_t bytes) {
    uint32_t nb;
    if (bytes <= kMaxSmallRequest) {
        nb = RequestToSize(bytes);
        uint32_t index = SmallIndex(nb);
        const uint32_t smallBits = m_smallMap >> index;
        if ((smallBits & 0x3u) != 0) {
            // An exact fit, or one 16 bytes larger: too small to split.
            index += ~smallBits & 1u;
            Chunk* bin = SmallBin(index);
            Chunk* p = bin->fd;
            UnlinkFirstSmallChunk(bin, p, index);
            SetInuseAndPinuse(p, SmallIndexToSize(index));
            return ToMem(p);
        }
        if (nb > m_dvSize) {
            if (smallBits != 0) {
                // The next non-empty small bin; its remainder becomes the
                // designated victim.
                const uint32_t leftBits = (smallBits << index) & LeftBits(IndexToBit(index));
                const uint32_t i = BitToIndex(LeastBit(leftBits));
                Chunk* bin = SmallBin(i);
                Chunk* p = bin->fd;
                UnlinkFirstSmallChunk(bin, p, i);
                const uint32_t rsize = SmallIndexToSize(i) - nb;
                if (rsize < kMinChunk) {
                    SetInuseAndPinuse(p, SmallIndexToSize(i));
                } else {
                    SetSizeAndPinuseOfInuseChunk(p, nb);
                    Chunk* r = Plus(p, nb);
                    SetSizeAndPinuseOfFreeChunk(r, rsize);
                    ReplaceDv(r, rsize);
                }
                return ToMem(p);
            }
            if (m_treeMap != 0) {
                if (void* mem = TreeAllocSmall(nb)) return mem;
            }
        }
    } else if (bytes >= kMaxRequest) {
        return nullptr;
    } else {
        nb = RequestToSize(bytes);
        if (m_treeMap != 0) {
            if (void* mem = TreeAllocLarge(nb)) return mem;
        }
    }

    if (nb <= m_dvSize) {
        const uint32_t rsize = m_dvSize - nb;
        Chunk* p = m_dv;
        if (rsize >= kMinChunk) {
            Chunk* r = m_dv = Plus(p, nb);
            m_dvSize = rsize;
            SetSizeAndPinuseOfFreeChunk(r, rsize);
            SetSizeAndPinuseOfInuseChunk(p, nb);
        } else {
            const uint32_t dvs = m_dvSize;
            m_dvSize = 0;
            m_dv = nullptr;
            SetInuseAndPinuse(p, dvs);
        }
        return ToMem(p);
    }
    if (nb < m_topSize) {
        const uint32_t rsize = m_topSize -= nb;
        Chunk* p = m_top;
        Chunk* r = m_top = Plus(p, nb);
        r->head = rsize | kPinuse;
        SetSizeAndPinuseOfInuseChunk(p, nb);
        return ToMem(p);
    }
    return SysAlloc(nb);
}

void MemAllocDl283::FreeChunk(void* mem) {
    if (mem == nullptr) return;
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0) {
        UsageError("free of a pointer that is not a block start", mem);
        return;
    }
    Chunk* p = ToChunk(mem);
    if (!OkAddress(p) || !Cinuse(p)) {
        UsageError("free of a block that is not in use", mem);
        return;
    }
    uint32_t psize = SizeOf(p);
    Chunk* next = Plus(p, psize);
    // The header may survive inside a merged free chunk: make it read as
    // free so that a second free of the same pointer is caught.
    p->head &= ~kCinuse;
    if (!Pinuse(p)) {
        const uint32_t prevSize = p->prevFoot;
        if ((prevSize & kDirectBit) != 0) {
            DirectFree(p);
            return;
        }
        Chunk* prev = Minus(p, prevSize);
        psize += prevSize;
        p = prev;
        if (!OkAddress(prev)) {
            CorruptionError("previous chunk", prev);
            return;
        }
        if (p != m_dv) {
            UnlinkChunk(p, prevSize);
        } else if ((next->head & kInuseBits) == kInuseBits) {
            m_dvSize = psize;
            SetFreeWithPinuse(p, psize, next);
            return;
        }
    }
    if (!(p < next && Pinuse(next))) {
        CorruptionError("next chunk", next);
        return;
    }
    if (!Cinuse(next)) {
        if (next == m_top) {
            const uint32_t tsize = m_topSize += psize;
            m_top = p;
            p->head = tsize | kPinuse;
            if (p == m_dv) {
                m_dv = nullptr;
                m_dvSize = 0;
            }
            if (tsize > m_trimCheck) SysTrim(0);
            return;
        }
        if (next == m_dv) {
            const uint32_t dsize = m_dvSize += psize;
            m_dv = p;
            SetSizeAndPinuseOfFreeChunk(p, dsize);
            return;
        }
        const uint32_t nsize = SizeOf(next);
        psize += nsize;
        UnlinkChunk(next, nsize);
        SetSizeAndPinuseOfFreeChunk(p, psize);
        if (p == m_dv) {
            m_dvSize = psize;
            return;
        }
    } else {
        SetFreeWithPinuse(p, psize, next);
    }
    if (psize >= m_pageReleaseThreshold) {
        TrimChunk(p, psize);
        return;
    }
    InsertChunk(p, psize);
}

// The bytes a caller may use are addressable while the block is out and
// poisoned once it is back (mem_poison.h). The chunk headers and free-list
// links inside poisoned bytes are read and written only by this allocator,
// whose files are compiled without the sanitizer's checks.
void* MemAllocDl283::Alloc(uint32_t bytes) { return Unpoisoned(AllocChunk(bytes)); }

void MemAllocDl283::Free(void* mem) {
    if (mem != nullptr && (reinterpret_cast<uintptr_t>(mem) & kAlignMask) == 0) {
        const Chunk* p = ToChunk(mem);
        // A pointer the free refuses keeps its bytes as they are. The last
        // usable bytes share a granule with the next chunk's header, which
        // only this allocator reads: the granule is poisoned whole.
        if (OkAddress(p) && Cinuse(p)) MemPoison(mem, (SizeOf(p) - OverheadOf(p) + 7u) & ~7u);
    }
    FreeChunk(mem);
}

void* MemAllocDl283::Unpoisoned(void* mem) {
    if (mem != nullptr) {
        const Chunk* p = ToChunk(mem);
        MemUnpoison(mem, SizeOf(p) - OverheadOf(p));
    }
    return mem;
}

void* MemAllocDl283::AllocAligned(uint32_t size, uint32_t alignment) {
    return Unpoisoned(InternalMemalign(alignment, size));
}

uint32_t MemAllocDl283::GetAllocatedSize(void* mem, uint32_t* overhead) const {
    if (mem == nullptr || (reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0) return 0;
    const Chunk* p = ToChunk(mem);
    if (!OkAddress(p) || !Cinuse(p)) return 0;
    if (overhead != nullptr) *overhead = OverheadOf(p);
    return SizeOf(p);
}

const char* MemAllocDl283::GetName() const { return "Vorn DL Malloc"; }
const char* MemAllocDl283::GetVersion() const { return "2.83"; }

void MemAllocDl283::TrimUnusedPages() {
    SysTrim(0);
    ReleaseUnusedSegments();
}

void MemAllocDl283::GarbageCollect() { ReleaseUnusedSegments(); }

void MemAllocDl283::SetPageReleaseEnabled(bool on) {
    if (on) {
        m_trimThreshold = m_granularity;
        m_pageReleaseThreshold = m_granularity;
    } else {
        m_pageReleaseThreshold = 0xFFFFFFFFu;
    }
}

}  // namespace Vorn
