// The sound command queue against a std::deque guarded by a std::mutex, with
// the same producers: eight threads push 50,000 values each while one thread
// pops until it has them all (and checks that each producer's values come in
// order). Each iteration runs both passes in turn so that the machine's load
// spoils them alike; the counters compare medians. Counters:
//   queue_mpush_per_s, deque_mpush_per_s: millions of values through per
//     second of wall time, producers' start to the consumer's last pop;
//   ratio_vs_mutex_deque: the deque's time over the queue's (above 1.0 the
//     lock-free queue is faster).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "platform/os/os.h"
#include "sound/base/snd_memory.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/commands/snd_queue.h"

namespace {

constexpr uint32_t kProducers = 8;
constexpr uint32_t kPerProducer = 50000;
constexpr uint64_t kTotal = uint64_t{kProducers} * kPerProducer;

void StartMemoryOnce() {
    if (VuskExt::Memory::g_ulSndMemNbInitCalled != 0) return;
    OSInit();
    sndtest::StartSoundMemory();
}

class MutexDeque {
public:
    bool Push(uint64_t value) {
        const std::lock_guard<std::mutex> hold(m_Lock);
        m_Values.push_back(value);
        return true;
    }
    bool Pop(uint64_t& out) {
        const std::lock_guard<std::mutex> hold(m_Lock);
        if (m_Values.empty()) return false;
        out = m_Values.front();
        m_Values.pop_front();
        return true;
    }

private:
    std::mutex m_Lock;
    std::deque<uint64_t> m_Values;
};

// One pass; false when a value was lost, refused or came out of order.
template <class Q>
bool RunPass(Q& queue) {
    std::atomic<bool> go{false};
    std::atomic<uint32_t> refused{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load(std::memory_order_acquire)) {
            }
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                if (!queue.Push(uint64_t{p} << 32 | i)) refused.fetch_add(1);
            }
        });
    }
    std::vector<uint32_t> next(kProducers, 0);
    bool ordered = true;
    go.store(true, std::memory_order_release);
    uint64_t received = 0;
    while (received < kTotal && refused.load() == 0) {
        uint64_t value = 0;
        if (!queue.Pop(value)) {
            std::this_thread::yield();
            continue;
        }
        const auto p = static_cast<uint32_t>(value >> 32);
        ordered = ordered && p < kProducers && static_cast<uint32_t>(value) == next[p];
        if (p < kProducers) next[p] = static_cast<uint32_t>(value) + 1;
        ++received;
    }
    for (std::thread& t : producers) t.join();
    return ordered && refused.load() == 0 && received == kTotal;
}

void BM_CommandQueueVsMutexDeque(benchmark::State& state) {
    StartMemoryOnce();
    std::vector<double> queueTimes, dequeTimes;
    for (auto _ : state) {
        bool ok = true;
        queueTimes.push_back(bench::Time([&] {
            Vusk::Private::VuskNonBlockingQueue<uint64_t> queue;
            ok = RunPass(queue) && ok;
        }));
        dequeTimes.push_back(bench::Time([&] {
            MutexDeque deque;
            ok = RunPass(deque) && ok;
        }));
        if (!ok) {
            state.SkipWithError("a value was lost, refused or out of order");
            return;
        }
    }
    const double queueNs = bench::Median(queueTimes);
    const double dequeNs = bench::Median(dequeTimes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
    state.counters["queue_mpush_per_s"] = queueNs > 0.0 ? static_cast<double>(kTotal) * 1e3 / queueNs : 0.0;
    state.counters["deque_mpush_per_s"] = dequeNs > 0.0 ? static_cast<double>(kTotal) * 1e3 / dequeNs : 0.0;
    state.counters["ratio_vs_mutex_deque"] = queueNs > 0.0 ? dequeNs / queueNs : 0.0;
}

}  // namespace

BENCHMARK(BM_CommandQueueVsMutexDeque)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
