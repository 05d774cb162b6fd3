// The general allocator against glibc malloc on one recorded trace of mixed
// allocations, reallocations and frees (a fixed seed), single-threaded. Also
// the same trace through the whole memory road (global lock, hook chain,
// owner lookup on free). The ratio counter is glibc's time over ours: 1.0
// means the same throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/memory.h"

namespace {

enum class Op : uint8_t { Alloc, Realloc, Free };

struct Step {
    Op op;
    uint16_t slot;
    uint32_t size;
};

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kSteps = 200000;

uint32_t g_rng = 20240601;
uint32_t Next() {
    g_rng = g_rng * 1664525u + 1013904223u;
    return g_rng >> 8;
}

uint32_t MixedSize() {
    const uint32_t r = Next() % 1000;
    if (r < 600) return 8 + Next() % 121;
    if (r < 850) return 129 + Next() % 896;
    if (r < 970) return 1025 + Next() % 7168;
    if (r < 995) return 8193 + Next() % 57344;
    return 65537 + Next() % 240000;
}

const std::vector<Step>& Trace() {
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

void StartMemory() {
    static const bool started = [] {
        OSInit();
        Vorn::MemStartUp();
        return true;
    }();
    (void)started;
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

// Replays the trace once; false when an allocation failed.
template <class Api>
bool Replay(const std::vector<Step>& trace, void** slots) {
    for (const Step& step : trace) {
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
    }
    return true;
}

template <class Api>
void BM_Trace(benchmark::State& state) {
    StartMemory();
    const std::vector<Step>& trace = Trace();
    std::vector<void*> slots(kSlots, nullptr);
    for (auto _ : state) {
        if (!Replay<Api>(trace, slots.data())) {
            state.SkipWithError("an allocation failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trace.size()));
}

void BM_DlVsGlibc(benchmark::State& state) {
    StartMemory();
    const std::vector<Step>& trace = Trace();
    std::vector<void*> slots(kSlots, nullptr);
    double dlSeconds = 0;
    double glibcSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool dlOk = Replay<DlApi>(trace, slots.data());
        const auto t1 = Clock::now();
        const bool glibcOk = Replay<GlibcApi>(trace, slots.data());
        const auto t2 = Clock::now();
        if (!dlOk || !glibcOk) {
            state.SkipWithError("an allocation failed");
            return;
        }
        const double dl = std::chrono::duration<double>(t1 - t0).count();
        dlSeconds += dl;
        glibcSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(dl);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trace.size()));
    state.counters["ratio_vs_glibc"] = glibcSeconds / dlSeconds;
}

BENCHMARK(BM_Trace<GlibcApi>)->Name("BM_Trace/glibc_malloc")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace<DlApi>)->Name("BM_Trace/general_allocator")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace<RoadApi>)->Name("BM_Trace/memory_road")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlVsGlibc)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
