// The general allocator against glibc malloc on one recorded trace of mixed
// allocations, reallocations and frees (a fixed seed), single-threaded. Also
// the same trace through the whole memory road (global lock, hook chain,
// owner lookup on free). The ratio counter is glibc's time over ours: 1.0
// means the same throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/mem_trace.h"

namespace {

using namespace memtrace;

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
