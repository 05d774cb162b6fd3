// The allocator trace replayed on several threads at once, each thread with
// its own slots, through the whole memory road (one global lock, hook chain,
// owner lookup on free) and through glibc malloc on the same threads. The
// threads start together and the pass lasts until the last one ends; its
// throughput is the steps of all threads over that time.
// Counters (higher is better for both):
//   scaling_vs_one_thread: the road's total throughput on N threads over its
//     throughput on one thread (passes alternating, medians). One lock lets
//     one thread in at a time, so 1.0 is the most it allows; far below 1.0
//     the threads lose time handing the lock to each other.
//   ratio_vs_glibc: glibc's time over the road's on the same N threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/mem_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// The arenas are sized once per process, by the first start. Other
// benchmarks of this executable start the OS layer too, so it is done here,
// before any of them runs: MEM1 must hold eight threads' live blocks.
const bool g_arenasSized = [] {
    OSInitWithConfig(memtrace::ArenaConfig());
    return true;
}();

// Replays of the trace per thread and pass: the first one pays the page
// faults of fresh memory, the later ones run in steady state.
constexpr int kRounds = 4;

// Runs the trace kRounds times on each of `threads` threads; seconds from the common
// start to the last thread's end, negative when an allocation failed.
template <class Api>
double ThreadedPass(int threads) {
    const std::vector<memtrace::Step>& trace = memtrace::Trace();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<void*> slots(memtrace::kSlots, nullptr);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                if (!memtrace::Replay<Api>(trace, slots.data())) failed.store(true);
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed.load() ? -1.0 : seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Argument: the number of threads. The timed pass is the road on N threads;
// around it, untimed, the road on one thread and glibc on N threads.
void BM_RoadThreads(benchmark::State& state) {
    memtrace::StartMemory();
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> one, road, glibc;
    for (auto _ : state) {
        state.PauseTiming();
        one.push_back(ThreadedPass<memtrace::RoadApi>(1));
        glibc.push_back(ThreadedPass<memtrace::GlibcApi>(threads));
        state.ResumeTiming();
        road.push_back(ThreadedPass<memtrace::RoadApi>(threads));
        if (one.back() < 0 || glibc.back() < 0 || road.back() < 0) {
            state.SkipWithError("an allocation failed");
            return;
        }
    }
    const double steps = static_cast<double>(memtrace::Trace().size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * threads * kRounds *
                            static_cast<int64_t>(steps));
    // Throughput on N threads over throughput on one: (N * steps / road) /
    // (steps / one).
    state.counters["scaling_vs_one_thread"] = threads * Median(one) / Median(road);
    state.counters["ratio_vs_glibc"] = Median(glibc) / Median(road);
}

BENCHMARK(BM_RoadThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
