// MEM1 and MEM2 arenas: two host mappings below 4 GiB (MAP_32BIT), so that
// tables indexed by address >> 24 stay small and 32-bit. Sizes come from
// OSHostConfig; the console's fixed addresses are never used. What the
// arenas hand out is addressable for AddressSanitizer whatever a heap or
// allocator built in it before a reset left poisoned.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/os/os_local.h"

namespace {

// Two arenas, each a fixed reserved range with movable bounds lo and hi, serve as bump allocators.
// Allocation only raises lo; no block is freed by itself, and space comes back when a caller moves
// a bound or OSResetArenas restores both. Getters, setters and allocators go through OSInit first,
// so whichever runs first reserves both mappings. The bounds have no lock, so callers sharing an
// arena must serialise their changes.
struct Arena {
    uint8_t* base = nullptr;
    uint32_t size = 0;
    uint8_t* lo = nullptr;
    uint8_t* hi = nullptr;
};

std::once_flag g_once;
Arena g_mem1;
Arena g_mem2;

uint8_t* Map32(uint32_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "OSInit: cannot reserve %u bytes below 4 GiB\n", size);
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

void Reserve(Arena& arena, uint32_t size) {
    // Rounds up to whole 4096-byte units: 5000 becomes 8192, while 8192 stays.
    size = (size + 4095u) & ~4095u;
    arena.base = Map32(size);
    arena.size = size;
    arena.lo = arena.base;
    arena.hi = arena.base + size;
}

uintptr_t RoundUp(uintptr_t v, uint32_t align) {
    if (align == 0) align = 1;
    // Division instead of a bit mask lets align be any non-zero value: v = 100 with align = 32
    // gives 131 / 32 * 32 = 128.
    return (v + align - 1) / align * align;
}

void* AllocLo(Arena& arena, uint32_t size, uint32_t align) {
    OSInit();
    const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(arena.lo), align);
    // The end is rounded too, so lo stays aligned for the next call: lo 0x1004, size 10, align 32
    // gives start 0x1020 and end 0x1040. If that passes hi, the result is null and lo is
    // unchanged.
    const uintptr_t end = RoundUp(start + size, align);
    if (end > reinterpret_cast<uintptr_t>(arena.hi)) return nullptr;
    arena.lo = reinterpret_cast<uint8_t*>(end);
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), end - start);
    return reinterpret_cast<void*>(start);
}

bool InRange(const Arena& arena, const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Tests the whole reservation, wherever lo and hi stand; before the arenas are reserved, the
    // null base makes every address fail.
    return arena.base != nullptr && b >= arena.base && b < arena.base + arena.size;
}

}  // namespace

void OSInitWithConfig(const OSHostConfig& config) {
    // Threads racing on first use wait here until both mappings exist.
    std::call_once(g_once, [&] {
        Reserve(g_mem1, config.mem1Size);
        Reserve(g_mem2, config.mem2Size);
        (void)OSGetTime();  // fixes the clock's origin
    });
}

void OSInit() { OSInitWithConfig(OSHostConfig{}); }

void OSResetArenas() {
    OSInit();
    ASAN_UNPOISON_MEMORY_REGION(g_mem1.base, g_mem1.size);
    ASAN_UNPOISON_MEMORY_REGION(g_mem2.base, g_mem2.size);
    // Only the bounds move back; the bytes keep their contents, and later allocations overlap
    // blocks handed out before.
    g_mem1.lo = g_mem1.base;
    g_mem1.hi = g_mem1.base + g_mem1.size;
    g_mem2.lo = g_mem2.base;
    g_mem2.hi = g_mem2.base + g_mem2.size;
}

void* OSGetArenaLo() { OSInit(); return g_mem1.lo; }
void* OSGetArenaHi() { OSInit(); return g_mem1.hi; }
// The pointer is stored unchecked and the next allocation starts from it, so the caller keeps it
// inside the mapping and not above hi.
void OSSetArenaLo(void* lo) { OSInit(); g_mem1.lo = static_cast<uint8_t*>(lo); }
void OSSetArenaHi(void* hi) { OSInit(); g_mem1.hi = static_cast<uint8_t*>(hi); }
void* OSAllocFromArenaLo(uint32_t size, uint32_t align) { return AllocLo(g_mem1, size, align); }
void* OSGetMEM1ArenaLo() { return OSGetArenaLo(); }
void* OSGetMEM1ArenaHi() { return OSGetArenaHi(); }
void* OSGetMEM2ArenaLo() { OSInit(); return g_mem2.lo; }
void* OSGetMEM2ArenaHi() { OSInit(); return g_mem2.hi; }
void OSSetMEM2ArenaLo(void* lo) { OSInit(); g_mem2.lo = static_cast<uint8_t*>(lo); }
void OSSetMEM2ArenaHi(void* hi) { OSInit(); g_mem2.hi = static_cast<uint8_t*>(hi); }
void* OSAllocFromMEM2ArenaLo(uint32_t size, uint32_t align) { return AllocLo(g_mem2, size, align); }
bool OSIsMEM1Address(const void* p) { return InRange(g_mem1, p); }
bool OSIsMEM2Address(const void* p) { return InRange(g_mem2, p); }
