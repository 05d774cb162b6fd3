// The allocator trace replayed on several threads at once, each thread with
// its own slots, through the whole memory road (one global lock, hook chain,
// owner lookup on free) and through glibc malloc on the same threads. The
// threads start together and the pass lasts until the last one ends; its
// throughput is the steps of all threads over that time.
// Each iteration runs four passes in turn (the road on one thread, glibc on
// N, the road on N holding the lock for each thread's whole replay, the road
// on N), so that a change in the machine's load spoils all of them alike;
// the counters compare medians over the iterations. Counters (higher is
// better for every ratio):
//   scaling_vs_one_thread: the road's total throughput on N threads over its
//     throughput on one thread, by the clock on the wall. One lock lets one
//     thread in at a time, so 1.0 is the most it allows; far below 1.0 the
//     threads lose time handing the lock to each other.
//   cpu_scaling_vs_one_thread: the same by the CPU time the threads used
//     (steps per CPU second of all N threads over steps per CPU second of
//     the one), so time a thread spent descheduled by other processes does
//     not count; what spinning and handing the lock over cost does count.
//   ratio_vs_glibc, cpu_ratio_vs_glibc: glibc's time over the road's on the
//     same N threads, by the wall clock and by CPU time.
//   glibc_scaling_vs_one_thread: glibc's wall-clock throughput on N threads
//     over the road's on one, for scale (glibc has per-thread arenas).
//   serial_scaling_vs_one_thread: the road's throughput on N threads that
//     each hold the lock for their whole replay (taken once more around it,
//     so every call inside takes it again recursively), by the wall clock:
//     the threads run one after another and the allocator's data changes
//     cores only N times a pass. No policy of one lock does better on this
//     machine at this load; what lies between 1.0 and this figure is the
//     cost of N threads' blocks in one heap, not of the lock's hand-overs.
//   load_average: the machine's one-minute load when the benchmark ended; on
//     a machine with more runnable threads than cores the wall-clock
//     figures are lower bounds, the CPU-time ones hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>
#include <cstdlib>
#include <vector>

#include "bench/mem_trace.h"
#include "bench/bench_stats.h"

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

// Seconds of CPU the calling thread has used.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct PassTime {
    double wall = -1.0;  // from the common start to the last thread's end; negative on failure
    double cpu = 0.0;    // CPU seconds of all threads, summed
};

// How long a thread holds the global allocation lock.
enum class Hold {
    PerCall,       // each call of the road takes it and gives it back
    WholeReplay,   // taken once around all of the thread's rounds
};

// Runs the trace kRounds times on each of `threads` threads.
template <class Api>
PassTime ThreadedPass(int threads, Hold hold = Hold::PerCall) {
    const std::vector<memtrace::Step>& trace = memtrace::Trace();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<double> cpu(static_cast<size_t>(threads), 0.0);
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<void*> slots(memtrace::kSlots, nullptr);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            const double cpuStart = ThreadCpuSeconds();
            if (hold == Hold::WholeReplay) Vorn::SingleAccessMemoryLocker::Instance().Lock();
            for (int round = 0; round < kRounds; ++round) {
                if (!memtrace::Replay<Api>(trace, slots.data())) failed.store(true);
            }
            if (hold == Hold::WholeReplay) Vorn::SingleAccessMemoryLocker::Instance().Unlock();
            cpu[static_cast<size_t>(t)] = ThreadCpuSeconds() - cpuStart;
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();
    PassTime time;
    time.wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (double c : cpu) time.cpu += c;
    if (failed.load()) time.wall = -1.0;
    return time;
}

using bench::Median;

struct Passes {
    std::vector<double> wall, cpu;
    bool Add(const PassTime& time) {
        wall.push_back(time.wall);
        cpu.push_back(time.cpu);
        return time.wall >= 0.0;
    }
};

// Argument: the number of threads. The timed pass is the road on N threads;
// around it, untimed, the road on one thread, glibc on N threads and the
// road on N threads that each hold the lock for their whole replay.
void BM_RoadThreads(benchmark::State& state) {
    memtrace::StartMemory();
    const int threads = static_cast<int>(state.range(0));
    Passes one, road, glibc, serial;
    for (auto _ : state) {
        state.PauseTiming();
        const bool oneOk = one.Add(ThreadedPass<memtrace::RoadApi>(1));
        const bool glibcOk = glibc.Add(ThreadedPass<memtrace::GlibcApi>(threads));
        const bool serialOk =
            serial.Add(ThreadedPass<memtrace::RoadApi>(threads, Hold::WholeReplay));
        state.ResumeTiming();
        const bool roadOk = road.Add(ThreadedPass<memtrace::RoadApi>(threads));
        if (!oneOk || !glibcOk || !serialOk || !roadOk) {
            state.SkipWithError("an allocation failed");
            return;
        }
    }
    const double steps = static_cast<double>(memtrace::Trace().size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * threads * kRounds *
                            static_cast<int64_t>(steps));
    // Throughput on N threads over throughput on one: (N * steps / road) /
    // (steps / one), by either clock.
    state.counters["scaling_vs_one_thread"] = threads * Median(one.wall) / Median(road.wall);
    state.counters["cpu_scaling_vs_one_thread"] = threads * Median(one.cpu) / Median(road.cpu);
    state.counters["ratio_vs_glibc"] = Median(glibc.wall) / Median(road.wall);
    state.counters["cpu_ratio_vs_glibc"] = Median(glibc.cpu) / Median(road.cpu);
    state.counters["glibc_scaling_vs_one_thread"] = threads * Median(one.wall) / Median(glibc.wall);
    state.counters["serial_scaling_vs_one_thread"] =
        threads * Median(one.wall) / Median(serial.wall);
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) state.counters["load_average"] = load;
}

BENCHMARK(BM_RoadThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    // Nine iterations, so that each median is over nine alternating passes.
    ->Iterations(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
