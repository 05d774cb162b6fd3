// A full walk of the general allocator for tests and reports: every chunk of
// every segment, every bin ring and every tree, with the boundary-tag rules
// checked on the way. Direct chunks live outside segments and are not walked.
// Call under the global allocation lock (or on an allocator only the caller
// uses).
#include "foundation/memory/mem_dl_local.h"

namespace Vorn {

using namespace Private::dl;

namespace {

// Bounds the chunk and ring loops, so that damaged links which never lead back to their start end
// as an inconsistency instead of an endless loop.
constexpr uint32_t kWalkLimit = 1u << 24;

struct TreeCheck {
    uint32_t chunks = 0;
    bool ok = true;
};

// Checks one node, its ring and then both subtrees. The caller passes the parent the node must
// point back to; the index must be the same throughout the tree. A failure skips that subtree but
// keeps what was counted so far.
void CheckTree(const TreeChunk* t, const TreeChunk* parent, uint32_t index, TreeCheck& check,
               uint32_t depth) {
    if (t == nullptr) return;
    if (depth > 40 || t->parent != parent || t->index != index) {
        check.ok = false;
        return;
    }
    const uint32_t size = SizeOf(t);
    const uint32_t low = MinSizeForTreeIndex(index);
    // Each tree bin covers a half-open size range: bin 3 holds 768 to 1023 bytes, because bin 4
    // starts at 1024. Bin 31 is the last and has no upper limit.
    if (size < low || (index < 31 && size >= MinSizeForTreeIndex(index + 1)) ||
        Cinuse(t)) {
        check.ok = false;
        return;
    }
    // The ring of same-size chunks hanging off the tree node.
    const TreeChunk* u = t;
    uint32_t guard = 0;
    do {
        // Only the chunk that sits in the tree has a parent; the others of its size are reached
        // through the ring and must have a null one.
        if (u->fd->bk != u || SizeOf(u) != size || (u != t && u->parent != nullptr) ||
            ++guard > kWalkLimit) {
            check.ok = false;
            return;
        }
        ++check.chunks;
        u = static_cast<const TreeChunk*>(u->fd);
    } while (u != t);
    CheckTree(t->child[0], t, index, check, depth + 1);
    CheckTree(t->child[1], t, index, check, depth + 1);
}

}  // namespace

// Counts the free chunks found in the segments, then those reachable from bins and trees, and
// compares the two. Most faults only clear the consistent flag, so the walk goes on with the next
// segment or bin. An uninitialised allocator reports zeros and is consistent.
MemDlStats MemAllocDl283::Walk() const {
    MemDlStats stats{};
    stats.consistent = true;
    if (!IsInitialised()) return stats;

    uint32_t looseFree = 0;  // free chunks other than the top and the victim
    bool dvSeen = m_dv == nullptr;
    for (const Segment* sp = &m_segment; sp != nullptr; sp = sp->next) {
        ++stats.segments;
        uint8_t* const end = sp->base + sp->size;
        Chunk* q = AlignAsChunk(sp->base);
        // Nothing precedes the first chunk of a segment, so it must claim that its predecessor is
        // in use.
        if (!Pinuse(q)) stats.consistent = false;
        bool previousInUse = true;
        for (uint32_t guard = 0; reinterpret_cast<uint8_t*>(q) < end; ++guard) {
            if (guard > kWalkLimit) {
                stats.consistent = false;
                break;
            }
            // The top ends its segment, with only the 8-byte fence header after it. Its bytes
            // count as free, but it is not added to freeChunks.
            if (q == m_top) {
                stats.freeBytes += m_topSize;
                if (!Pinuse(q) || reinterpret_cast<uint8_t*>(q) + m_topSize + kTopFoot != end) {
                    stats.consistent = false;
                }
                break;
            }
            const uint32_t size = SizeOf(q);
            // A fence head holds flag bits alone, so its size reads as zero. It is valid only in
            // the last 8 bytes of the segment.
            if (size == 0) {
                if (reinterpret_cast<uint8_t*>(q) + kTopFoot != end) stats.consistent = false;
                break;
            }
            if ((size & kAlignMask) != 0 || reinterpret_cast<uint8_t*>(q) + size > end) {
                stats.consistent = false;
                break;
            }
            Chunk* next = Plus(q, size);
            if (Cinuse(q)) {
                ++stats.inUseChunks;
                stats.inUseBytes += size;
                if (!Pinuse(next)) stats.consistent = false;
            } else {
                ++stats.freeChunks;
                stats.freeBytes += size;
                // Two free chunks may not be neighbours, and the chunk after a free one must have
                // PINUSE clear and repeat the size in prevFoot.
                if (!previousInUse || Pinuse(next) || next->prevFoot != size || size < kMinChunk) {
                    stats.consistent = false;
                }
                if (q == m_dv) {
                    dvSeen = true;
                    if (m_dvSize != size) stats.consistent = false;
                } else {
                    // The victim and the top are in no bin, so they stay out of the number
                    // compared with the bins.
                    ++looseFree;
                }
            }
            previousInUse = Cinuse(q);
            q = next;
        }
    }

    uint32_t binned = 0;
    for (uint32_t i = 0; i < kSmallBins; ++i) {
        // A chunk stranded in an unmarked bin is not seen here, but it leaves binned below
        // looseFree at the end.
        if ((m_smallMap & IndexToBit(i)) == 0) continue;
        const Chunk* bin = &m_smallBins[i];
        uint32_t guard = 0;
        for (const Chunk* c = bin->fd; c != bin; c = c->fd) {
            // A small bin holds a single size, 16 times its index: bin 5 takes only 80-byte
            // chunks.
            if (!OkAddress(c) || Cinuse(c) || SizeOf(c) != SmallIndexToSize(i) ||
                c->fd->bk != c || ++guard > kWalkLimit) {
                stats.consistent = false;
                break;
            }
            ++binned;
        }
        if (guard == 0) stats.consistent = false;  // marked but empty
    }
    for (uint32_t i = 0; i < kTreeBins; ++i) {
        const TreeChunk* root = m_treeBins[i];
        const bool marked = (m_treeMap & IndexToBit(i)) != 0;
        if (marked != (root != nullptr)) stats.consistent = false;
        if (!marked || root == nullptr) continue;
        TreeCheck check;
        // The parent of a root is the address of its bin slot, cast to a chunk pointer, so it is
        // compared but never read as a chunk.
        CheckTree(root, reinterpret_cast<const TreeChunk*>(&m_treeBins[i]), i, check, 0);
        if (!check.ok) stats.consistent = false;
        binned += check.chunks;
    }
    if (binned != looseFree || !dvSeen) stats.consistent = false;
    return stats;
}

}  // namespace Vorn
