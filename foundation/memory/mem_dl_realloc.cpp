// Reallocation (in place when the chunk or the top beside it allows, else
// allocate, copy, free) and aligned allocation for the general allocator.
// Called under the global allocation lock.
#include <cstring>

#include "foundation/memory/mem_dl_local.h"

namespace Vorn {

using namespace Private::dl;

// Null when the chunk cannot serve nb bytes where it is. Direct chunks never
// change size in place.
MemAllocDl283::Chunk* MemAllocDl283::TryReallocInPlace(Chunk* p, uint32_t nb) {
    if (IsDirect(p)) return nullptr;
    const uint32_t oldSize = SizeOf(p);
    Chunk* next = Plus(p, oldSize);
    // A valid in-use chunk has its PINUSE bit set in the chunk after it. A zero size makes next
    // equal p and fails here too, so no bad size reaches the arithmetic below.
    if (!(OkAddress(p) && p < next && Pinuse(next))) {
        CorruptionError("chunk handed to reallocation", ToMem(p));
        return nullptr;
    }
    if (oldSize >= nb) {
        const uint32_t rsize = oldSize - nb;
        // The tail is split off only if it can stand as a chunk. Shrinking 96 bytes to 48 frees a
        // 48-byte remainder, while shrinking to 80 would leave 16, so all 96 stay with the block.
        if (rsize >= kMinChunk) {
            Chunk* remainder = Plus(p, nb);
            SetInuse(p, nb);
            SetInuse(remainder, rsize);
            Free(ToMem(remainder));
        }
        return p;
    }
    // The comparison is strict so that the top never shrinks to nothing. With a 64-byte chunk, a
    // 1024-byte top and nb = 256, the top moves up 192 bytes and keeps 832.
    if (next == m_top && oldSize + m_topSize > nb) {
        const uint32_t newTopSize = oldSize + m_topSize - nb;
        Chunk* newTop = Plus(p, nb);
        SetInuse(p, nb);
        newTop->head = newTopSize | kPinuse;
        m_top = newTop;
        m_topSize = newTopSize;
        return p;
    }
    return nullptr;
}

// A null block allocates and zero bytes frees. When the request is too large or the new allocation
// fails, null comes back and the old block stays in use with its contents.
void* MemAllocDl283::Realloc(void* mem, uint32_t bytes) {
    if (mem == nullptr) return Alloc(bytes);
    if (bytes == 0) {
        Free(mem);
        return nullptr;
    }
    if (bytes >= kMaxRequest) return nullptr;
    Chunk* old = ToChunk(mem);
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0 || !OkAddress(old) || !Cinuse(old)) {
        UsageError("reallocation of a block that is not in use", mem);
        return nullptr;
    }
    if (Chunk* p = TryReallocInPlace(old, RequestToSize(bytes))) return Unpoisoned(ToMem(p));
    void* fresh = Alloc(bytes);
    if (fresh == nullptr) return nullptr;
    // A direct chunk gets here even when it shrinks, so the copy is limited by both sizes. An
    // ordinary 112-byte chunk offers 108 bytes, since its head costs 4.
    const uint32_t usable = SizeOf(old) - OverheadOf(old);
    std::memcpy(fresh, mem, usable < bytes ? usable : bytes);
    Free(mem);
    return fresh;
}

void* MemAllocDl283::ReallocAligned(void* mem, uint32_t bytes, uint32_t alignment) {
    if (mem == nullptr) return Unpoisoned(InternalMemalign(alignment, bytes));
    if (bytes == 0) {
        Free(mem);
        return nullptr;
    }
    if (bytes >= kMaxRequest) return nullptr;
    Chunk* old = ToChunk(mem);
    if ((reinterpret_cast<uintptr_t>(mem) & kAlignMask) != 0 || !OkAddress(old) || !Cinuse(old)) {
        UsageError("reallocation of a block that is not in use", mem);
        return nullptr;
    }
    // Alignments 0 and 1 give a zero mask, which every address passes. Resizing in place never
    // moves the payload, so a block that is aligned now stays aligned; any other block has to
    // move.
    const uintptr_t mask = alignment > 1 ? alignment - 1 : 0;
    if ((reinterpret_cast<uintptr_t>(mem) & mask) == 0) {
        if (Chunk* p = TryReallocInPlace(old, RequestToSize(bytes))) return Unpoisoned(ToMem(p));
    }
    void* fresh = Unpoisoned(InternalMemalign(alignment, bytes));
    if (fresh == nullptr) return nullptr;
    const uint32_t usable = SizeOf(old) - OverheadOf(old);
    std::memcpy(fresh, mem, usable < bytes ? usable : bytes);
    Free(mem);
    return fresh;
}

// Allocates enough to find an aligned spot inside, then gives back the
// leading and trailing parts.
void* MemAllocDl283::InternalMemalign(uint32_t alignment, uint32_t bytes) {
    if (alignment <= kAlignment) return Alloc(bytes);
    // An alignment of at least a minimum chunk means that one step up by it, further down, always
    // makes the leader big enough.
    if (alignment < kMinChunk) alignment = kMinChunk;
    if ((alignment & (alignment - 1)) != 0) {
        // Rounds up to a power of two, so 48 becomes 64. The shift reaches zero when no 32-bit
        // power is large enough.
        uint32_t a = kAlignment << 1;
        while (a < alignment && a != 0) a <<= 1;
        if (a == 0) return nullptr;
        alignment = a;
    }
    if (alignment >= kMaxRequest || bytes >= kMaxRequest - alignment) return nullptr;
    const uint32_t nb = RequestToSize(bytes);
    // Room for the block, the worst shift and a minimum leader. For 100 bytes at alignment 64, nb
    // is 112 and the request 204, which pads to a 208-byte chunk.
    const uint32_t request = nb + alignment + kMinChunk - kOverhead;
    auto* mem = static_cast<uint8_t*>(Alloc(request));
    if (mem == nullptr) return nullptr;
    Chunk* p = ToChunk(mem);
    void* leader = nullptr;
    void* trailer = nullptr;
    if ((reinterpret_cast<uintptr_t>(mem) & (alignment - 1)) != 0) {
        // The aligned spot must leave a leader of at least a minimum chunk.
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mem) + alignment - 1) &
                                  ~uintptr_t{alignment - 1};
        Chunk* br = ToChunk(reinterpret_cast<void*>(aligned));
        // With alignment 64 and mem at 0x1030, the next aligned payload is 0x1040, only 16 bytes
        // on. That is too short for a leader, so the spot moves to 0x1080 and the leader takes 80
        // bytes, leaving 128 of 208.
        Chunk* pos = Distance(p, br) >= kMinChunk ? br : Plus(br, alignment);
        const uint32_t leadSize = Distance(p, pos);
        const uint32_t newSize = SizeOf(p) - leadSize;
        if (IsDirect(p)) {
            // A direct chunk keeps its lead as a larger offset. Size falls by as much as offset
            // grows, so DirectFree still finds the start and full length of the run. PINUSE stays
            // clear because IsDirect depends on it.
            pos->prevFoot = p->prevFoot + leadSize;
            pos->head = newSize | kCinuse;
        } else {
            SetInuse(pos, newSize);
            SetInuse(p, leadSize);
            leader = ToMem(p);
        }
        p = pos;
    }
    if (!IsDirect(p)) {
        const uint32_t size = SizeOf(p);
        // Only ordinary chunks give back a tail, as a direct run is released whole. A 208-byte
        // chunk with nb = 112 returns 96 bytes; one of 128 is kept entire.
        if (size > nb + kMinChunk) {
            const uint32_t remainderSize = size - nb;
            Chunk* remainder = Plus(p, nb);
            SetInuse(p, nb);
            SetInuse(remainder, remainderSize);
            trailer = ToMem(remainder);
        }
    }
    if (leader != nullptr) Free(leader);
    if (trailer != nullptr) Free(trailer);
    return ToMem(p);
}

}  // namespace Vorn
