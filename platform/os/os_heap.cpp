// The OS heaps: first-fit heaps carved from an arena, with an address-ordered
// free list that merges neighbours. The heap table lives at the arena's low
// end, as OSInitAlloc's caller expects.
//
//   block:  [ Cell: size | prev | next | magic ][ payload ... ]   (32-byte units)
//
// size counts the whole block; prev/next link free blocks only. A free
// block's payload is poisoned for AddressSanitizer, its header is not; a
// header written inside a poisoned payload (a split) is opened first.
#include <sanitizer/asan_interface.h>

#include <cstring>

#include "platform/os/os_local.h"

namespace {

// Serves both as the alignment and as the header size, so a payload that follows an aligned header
// is aligned too. It must stay a power of two, because the rounding below masks with kAlign - 1.
constexpr uint32_t kAlign = 32;
constexpr uint32_t kFreeMagic = 0x46524545;   // "FREE"
constexpr uint32_t kUsedMagic = 0x55534544;   // "USED"

struct Cell {
    uint32_t size;
    uint32_t magic;
    Cell* prev;
    Cell* next;
    uint64_t pad;
};
static_assert(sizeof(Cell) == kAlign, "a heap cell header is one 32-byte unit");

// One slot of the table, whose index is the heap's handle. The heap spans start up to, but not
// including, end; free is the lowest free block, or null when there is none.
struct HeapDesc {
    uint8_t* start;
    uint8_t* end;
    Cell* free;
    int32_t used;  // 0: slot unused
    int32_t pad;
};

HeapDesc* g_heaps = nullptr;
int32_t g_maxHeaps = 0;
OSHeapHandle g_current = -1;

// 33 becomes 64 and 64 stays 64.
uintptr_t RoundUp(uintptr_t v) { return (v + kAlign - 1) & ~uintptr_t(kAlign - 1); }
uintptr_t RoundDown(uintptr_t v) { return v & ~uintptr_t(kAlign - 1); }

// Turns a handle into its slot, or null when it is out of range or its heap is destroyed. Once
// OSCreateHeap reuses the slot, an old handle names the new heap.
HeapDesc* Get(OSHeapHandle heap) {
    if (g_heaps == nullptr || heap < 0 || heap >= g_maxHeaps || !g_heaps[heap].used) return nullptr;
    return &g_heaps[heap];
}

// Address order makes the two list neighbours the only candidates for a merge. The following block
// is absorbed first, so that the preceding one takes the final size and link: with 64 bytes at
// offset 0, 32 at 64 and 160 at 96, the cell grows to 192 and the block before it to 256.
void InsertFree(HeapDesc& h, Cell* cell) {
    cell->magic = kFreeMagic;
    Cell* before = nullptr;
    Cell* after = h.free;
    while (after != nullptr && after < cell) {
        before = after;
        after = after->next;
    }
    cell->prev = before;
    cell->next = after;
    if (before) before->next = cell; else h.free = cell;
    if (after) after->prev = cell;
    // Merge with the following block, then with the preceding one.
    if (after && reinterpret_cast<uint8_t*>(cell) + cell->size == reinterpret_cast<uint8_t*>(after)) {
        cell->size += after->size;
        cell->next = after->next;
        if (after->next) after->next->prev = cell;
        ASAN_POISON_MEMORY_REGION(after, kAlign);
    }
    if (before && reinterpret_cast<uint8_t*>(before) + before->size == reinterpret_cast<uint8_t*>(cell)) {
        before->size += cell->size;
        before->next = cell->next;
        if (cell->next) cell->next->prev = before;
        // The header merged away is payload of the block before from now on.
        ASAN_POISON_MEMORY_REGION(cell, kAlign);
    }
}

void Unlink(HeapDesc& h, Cell* cell) {
    if (cell->prev) cell->prev->next = cell->next; else h.free = cell->next;
    if (cell->next) cell->next->prev = cell->prev;
}

}  // namespace

// Returns the first address past the table, where heaps may begin. When the table does not fit, it
// returns arenaStart and leaves the previous table in force.
void* OSInitAlloc(void* arenaStart, void* arenaEnd, int32_t maxHeaps) {
    if (maxHeaps <= 0) maxHeaps = 1;
    const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(arenaStart));
    const uintptr_t tableEnd = RoundUp(start + sizeof(HeapDesc) * static_cast<uint32_t>(maxHeaps));
    if (tableEnd > reinterpret_cast<uintptr_t>(arenaEnd)) return arenaStart;
    g_heaps = reinterpret_cast<HeapDesc*>(start);
    g_maxHeaps = maxHeaps;
    // The arena may still be poisoned by heaps made in it earlier, and the memset would then be
    // reported.
    ASAN_UNPOISON_MEMORY_REGION(g_heaps, tableEnd - start);
    g_current = -1;
    std::memset(static_cast<void*>(g_heaps), 0, sizeof(HeapDesc) * static_cast<uint32_t>(maxHeaps));
    return reinterpret_cast<void*>(tableEnd);
}

// Rounds the range inwards and makes it one free block. The range must hold a header and one
// payload unit, and its size must fit the 32-bit size field. Returns -1 also when no slot is left.
OSHeapHandle OSCreateHeap(void* start, void* end) {
    if (g_heaps == nullptr) return -1;
    const uintptr_t s = RoundUp(reinterpret_cast<uintptr_t>(start));
    const uintptr_t e = RoundDown(reinterpret_cast<uintptr_t>(end));
    if (e <= s || e - s < 2 * kAlign || e - s > 0xFFFFFFE0u) return -1;
    for (int32_t i = 0; i < g_maxHeaps; ++i) {
        HeapDesc& h = g_heaps[i];
        if (h.used) continue;
        h.used = 1;
        h.start = reinterpret_cast<uint8_t*>(s);
        h.end = reinterpret_cast<uint8_t*>(e);
        auto* cell = reinterpret_cast<Cell*>(s);
        ASAN_UNPOISON_MEMORY_REGION(cell, kAlign);
        ASAN_POISON_MEMORY_REGION(cell + 1, e - s - kAlign);
        cell->size = static_cast<uint32_t>(e - s);
        cell->prev = cell->next = nullptr;
        cell->magic = kFreeMagic;
        h.free = cell;
        return i;
    }
    return -1;
}

void OSDestroyHeap(OSHeapHandle heap) {
    if (HeapDesc* h = Get(heap)) {
        // The memory goes back to whoever gave it, addressable.
        ASAN_UNPOISON_MEMORY_REGION(h->start, static_cast<size_t>(h->end - h->start));
        h->used = 0;
        if (g_current == heap) g_current = -1;
    }
}

// The handle is stored as given, without a look at the table.
OSHeapHandle OSSetCurrentHeap(OSHeapHandle heap) {
    const OSHeapHandle previous = g_current;
    g_current = heap;
    return previous;
}

// The size limit keeps need from wrapping in 32 bits. A request for 100 bytes needs 128 + 32 =
// 160.
void* OSAllocFromHeap(OSHeapHandle heap, uint32_t size) {
    HeapDesc* h = Get(heap);
    if (h == nullptr || size > 0xFFFFFF00u) return nullptr;
    const uint32_t need = static_cast<uint32_t>(RoundUp(size) + kAlign);
    for (Cell* cell = h->free; cell != nullptr; cell = cell->next) {
        if (cell->size < need) continue;
        // Splits only when the rest can hold a header and a payload unit. For a need of 160, a
        // block of 256 leaves 96 and is split, while one of 192 is given whole and keeps its size,
        // so the surplus returns with it. The rest takes the cell's place in the list, which keeps
        // the address order.
        if (cell->size - need >= 2 * kAlign) {
            auto* rest = reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(cell) + need);
            ASAN_UNPOISON_MEMORY_REGION(rest, kAlign);
            rest->size = cell->size - need;
            rest->magic = kFreeMagic;
            rest->prev = cell->prev;
            rest->next = cell->next;
            if (cell->prev) cell->prev->next = rest; else h->free = rest;
            if (cell->next) cell->next->prev = rest;
            cell->size = need;
        } else {
            Unlink(*h, cell);
        }
        cell->magic = kUsedMagic;
        cell->prev = cell->next = nullptr;
        ASAN_UNPOISON_MEMORY_REGION(cell + 1, cell->size - kAlign);
        return reinterpret_cast<uint8_t*>(cell) + kAlign;
    }
    return nullptr;
}

void OSFreeToHeap(OSHeapHandle heap, void* ptr) {
    HeapDesc* h = Get(heap);
    if (h == nullptr || ptr == nullptr) return;
    auto* bytes = static_cast<uint8_t*>(ptr);
    auto* cell = reinterpret_cast<Cell*>(bytes - kAlign);
    // The range is tested first, so that the magic is read only from inside the heap.
    if (bytes < h->start + kAlign || bytes >= h->end ||
        (reinterpret_cast<uintptr_t>(ptr) & (kAlign - 1)) != 0 || cell->magic != kUsedMagic) {
        OSReport("OSFreeToHeap: %p is not a block of heap %d\n", ptr, heap);
        return;
    }
    // Must come before InsertFree, which may change the size or merge this header away.
    ASAN_POISON_MEMORY_REGION(ptr, cell->size - kAlign);
    InsertFree(*h, cell);
}

// The result leaves out the header: a largest block of 256 gives 224. It is 0 for an invalid
// handle or a full heap.
uint32_t OSCheckHeapLargestFree(OSHeapHandle heap) {
    HeapDesc* h = Get(heap);
    if (h == nullptr) return 0;
    uint32_t largest = 0;
    for (Cell* cell = h->free; cell != nullptr; cell = cell->next) {
        if (cell->size > largest) largest = cell->size;
    }
    return largest > kAlign ? largest - kAlign : 0;
}
