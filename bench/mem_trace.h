// The allocator benchmarks' recorded trace: mixed allocations,
// reallocations and frees over 4,096 slots from a fixed seed, and the three
// ways of running it (glibc malloc, the general allocator alone, the whole
// memory road: global lock, hook chain, owner lookup on free).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/memory.h"

namespace memtrace {

enum class Op : uint8_t { Alloc, Realloc, Free };

struct Step {
    Op op;
    uint16_t slot;
    uint32_t size;
};

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kSteps = 200000;

inline uint32_t g_rng = 20240601;
inline uint32_t Next() {
    g_rng = g_rng * 1664525u + 1013904223u;
    return g_rng >> 8;
}

inline uint32_t MixedSize() {
    const uint32_t r = Next() % 1000;
    if (r < 600) return 8 + Next() % 121;
    if (r < 850) return 129 + Next() % 896;
    if (r < 970) return 1025 + Next() % 7168;
    if (r < 995) return 8193 + Next() % 57344;
    return 65537 + Next() % 240000;
}

inline const std::vector<Step>& Trace() {
    static const std::vector<Step> trace = [] {
        std::vector<Step> steps;
        std::vector<bool> live(kSlots, false);
        for (uint32_t i = 0; i < kSteps; ++i) {
            const auto slot = static_cast<uint16_t>(Next() % kSlots);
            if (!live[slot]) {
                steps.push_back({Op::Alloc, slot, MixedSize()});
                live[slot] = true;
            } else if (Next() % 4 == 0) {
                steps.push_back({Op::Realloc, slot, MixedSize()});
            } else {
                steps.push_back({Op::Free, slot, 0});
                live[slot] = false;
            }
        }
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            if (live[slot]) steps.push_back({Op::Free, static_cast<uint16_t>(slot), 0});
        }
        return steps;
    }();
    return trace;
}

// MEM1 holds eight threads' live blocks of the trace at once (about 6 MiB
// each), for the multi-threaded replay.
inline OSHostConfig ArenaConfig() {
    OSHostConfig config;
    config.mem1Size = 128u << 20;
    return config;
}

// Starts the OS layer (a no-op when it runs already) and the memory system
// when it is not running (another benchmark may have shut it down).
inline void StartMemory() {
    OSInitWithConfig(ArenaConfig());
    if (!Vorn::MemIsRunning()) Vorn::MemStartUp();
}

struct GlibcApi {
    static void* Alloc(uint32_t n) { return std::malloc(n); }
    static void* Realloc(void* p, uint32_t n) { return std::realloc(p, n); }
    static void Free(void* p) { std::free(p); }
};

struct DlApi {
    static Vorn::MemAllocDl283& Dl() { return Vorn::MemDefaultAllocator::Instance(); }
    static void* Alloc(uint32_t n) { return Dl().Alloc(n); }
    static void* Realloc(void* p, uint32_t n) { return Dl().Realloc(p, n); }
    static void Free(void* p) { Dl().Free(p); }
};

struct RoadApi {
    static void* Alloc(uint32_t n) {
        return Vorn::Private::MemHelperAlloc(1, n, 8, Vorn::DefaultAllocator(), nullptr, nullptr,
                                             nullptr, 0, nullptr);
    }
    static void* Realloc(void* p, uint32_t n) {
        return Vorn::MemHelperRealloc(p, n, Vorn::DefaultAllocator(), 0, nullptr);
    }
    static void Free(void* p) { Vorn::MemHelperFree(4, p, 0, nullptr); }
};

// Applies one step to its slot (touching a new block, as its user would);
// false when an allocation failed.
template <class Api>
bool ApplyStep(const Step& step, void** slots) {
    void*& slot = slots[step.slot];
    switch (step.op) {
        case Op::Alloc:
            slot = Api::Alloc(step.size);
            if (slot == nullptr) return false;
            *static_cast<volatile char*>(slot) = 1;
            break;
        case Op::Realloc:
            slot = Api::Realloc(slot, step.size);
            if (slot == nullptr) return false;
            *static_cast<volatile char*>(slot) = 2;
            break;
        case Op::Free:
            Api::Free(slot);
            slot = nullptr;
            break;
    }
    return true;
}

// Replays the trace once; false when an allocation failed.
template <class Api>
bool Replay(const std::vector<Step>& trace, void** slots) {
    for (const Step& step : trace) {
        if (!ApplyStep<Api>(step, slots)) return false;
    }
    return true;
}

}  // namespace memtrace
