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

// ---------------------------------------------------------------------------
// Where a hand-over's time goes. Each thread stamps the time after every step
// of the road; one lock lets one thread in at a time, so the stamps of all
// threads merged in time order fall into turns (runs of one thread's steps),
// and a hand-over is the change from one turn to the next.
// ---------------------------------------------------------------------------

uint64_t StampNow() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(Clock::now().time_since_epoch().count());
#endif
}

// Replay with a stamp after each step; false when an allocation failed.
bool ReplayStamped(const std::vector<memtrace::Step>& trace, void** slots, uint64_t* stamps) {
    for (const memtrace::Step& step : trace) {
        if (!memtrace::ApplyStep<memtrace::RoadApi>(step, slots)) return false;
        *stamps++ = StampNow();
    }
    return true;
}

struct Stamp {
    uint64_t at;
    int thread;
};

// One stamped pass of the road on `threads` threads: the stamps of all
// threads merged in time order, and the stamp units per microsecond.
bool StampedPass(int threads, std::vector<Stamp>& merged, double& unitsPerUs) {
    const std::vector<memtrace::Step>& trace = memtrace::Trace();
    const size_t perThread = trace.size() * kRounds;
    std::vector<std::vector<uint64_t>> stamps(static_cast<size_t>(threads),
                                              std::vector<uint64_t>(perThread, 0));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<void*> slots(memtrace::kSlots, nullptr);
            uint64_t* out = stamps[static_cast<size_t>(t)].data();
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                if (!ReplayStamped(trace, slots.data(), out)) failed.store(true);
                out += trace.size();
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto wallStart = Clock::now();
    const uint64_t stampStart = StampNow();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();
    const uint64_t stampEnd = StampNow();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - wallStart).count();
    unitsPerUs = static_cast<double>(stampEnd - stampStart) / us;
    merged.clear();
    merged.reserve(perThread * static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        for (uint64_t at : stamps[static_cast<size_t>(t)]) merged.push_back({at, t});
    }
    std::sort(merged.begin(), merged.end(),
              [](const Stamp& a, const Stamp& b) { return a.at < b.at; });
    return !failed.load();
}

// Steps and time, for a rate in steps per microsecond.
struct Rate {
    double steps = 0.0;
    double us = 0.0;
    double Value() const { return us > 0.0 ? steps / us : 0.0; }
};

// Argument: the number of threads. Counters (the rates as shares of the
// road's rate alone on one thread, stamped the same way):
//   handovers_per_second: turns that changed hands per second of the pass.
//   gap_share, gap_median_us: from the last step of one turn to the first
//     step of the next (the lock idle or changing hands, plus one step).
//   turn_median_us: a turn's length.
//   rate_first_100us, rate_100us_to_1ms, rate_after_1ms: the steps' rate by
//     how long the turn they belong to has lasted. A new holder meets the
//     heap's data in other cores' caches and climbs back to its rate over
//     more than a millisecond: that climb, not the gap, is what a hand-over
//     costs.
void BM_RoadHandOvers(benchmark::State& state) {
    memtrace::StartMemory();
    const int threads = static_cast<int>(state.range(0));
    std::vector<Stamp> merged;
    std::vector<double> gaps, turns;
    double gapTotal = 0.0, passTotal = 0.0, handOvers = 0.0;
    Rate one, first, middle, late;
    for (auto _ : state) {
        double unitsPerUs = 1.0;
        if (!StampedPass(1, merged, unitsPerUs)) {
            state.SkipWithError("an allocation failed");
            return;
        }
        one.steps += static_cast<double>(merged.size());
        one.us += static_cast<double>(merged.back().at - merged.front().at) / unitsPerUs;
        if (!StampedPass(threads, merged, unitsPerUs)) {
            state.SkipWithError("an allocation failed");
            return;
        }
        const auto us = [&](uint64_t units) { return static_cast<double>(units) / unitsPerUs; };
        passTotal += us(merged.back().at - merged.front().at);
        size_t turnStart = 0;
        for (size_t i = 1; i <= merged.size(); ++i) {
            if (i < merged.size() && merged[i].thread == merged[turnStart].thread) continue;
            // The turn [turnStart, i) has ended.
            const uint64_t begin = merged[turnStart].at;
            turns.push_back(us(merged[i - 1].at - begin));
            for (size_t k = turnStart + 1; k < i; ++k) {
                const double into = us(merged[k].at - begin);
                Rate& rate = into < 100.0 ? first : into < 1000.0 ? middle : late;
                rate.steps += 1.0;
                rate.us += us(merged[k].at - merged[k - 1].at);
            }
            if (i < merged.size()) {
                const double gap = us(merged[i].at - merged[i - 1].at);
                gaps.push_back(gap);
                gapTotal += gap;
                handOvers += 1.0;
            }
            turnStart = i;
        }
    }
    state.counters["handovers_per_second"] = handOvers / (passTotal * 1e-6);
    state.counters["gap_share"] = gapTotal / passTotal;
    state.counters["gap_median_us"] = Median(gaps);
    state.counters["turn_median_us"] = Median(turns);
    state.counters["rate_first_100us"] = first.Value() / one.Value();
    state.counters["rate_100us_to_1ms"] = middle.Value() / one.Value();
    state.counters["rate_after_1ms"] = late.Value() / one.Value();
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) state.counters["load_average"] = load;
}

BENCHMARK(BM_RoadHandOvers)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What N threads' blocks in one heap cost with no hand-over at all: one
// thread replays N slot sets in turns of 25,000 steps (about the turns the
// lock gives at 8 threads), so the heap holds N live sets as in the threaded
// pass but its data never changes cores. Counter: heap_share, the rate over
// the same thread's rate on one set (the most a lock's policy could reach
// at N threads with turns that long, caches aside).
constexpr size_t kRotationSteps = 25'000;

double RotatingRate(int sets) {
    using Api = memtrace::RoadApi;
    const std::vector<memtrace::Step>& trace = memtrace::Trace();
    std::vector<std::vector<void*>> slots(static_cast<size_t>(sets),
                                          std::vector<void*>(memtrace::kSlots, nullptr));
    const size_t total = trace.size() * kRounds;
    const auto start = Clock::now();
    for (size_t done = 0; done < total; done += kRotationSteps) {
        const size_t end = std::min(total, done + kRotationSteps);
        for (std::vector<void*>& set : slots) {
            for (size_t i = done; i < end; ++i) {
                if (!memtrace::ApplyStep<Api>(trace[i % trace.size()], set.data())) return -1.0;
            }
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return static_cast<double>(total) * sets / us;
}

void BM_RoadRotatingSets(benchmark::State& state) {
    memtrace::StartMemory();
    const int sets = static_cast<int>(state.range(0));
    std::vector<double> one, many;
    for (auto _ : state) {
        one.push_back(RotatingRate(1));
        many.push_back(RotatingRate(sets));
        if (one.back() < 0.0 || many.back() < 0.0) {
            state.SkipWithError("an allocation failed");
            return;
        }
    }
    state.counters["heap_share"] = Median(many) / Median(one);
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) state.counters["load_average"] = load;
}

BENCHMARK(BM_RoadRotatingSets)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
