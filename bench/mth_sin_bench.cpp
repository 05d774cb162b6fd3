// The table sine (one table read, no interpolation) against std::sin on the
// same angles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "engine/base/math/mth_module.h"

namespace {

constexpr size_t kCount = 4096;

const std::vector<float>& Angles() {
    static const std::vector<float> angles = [] {
        MATH_InitModule();
        std::vector<float> a(kCount);
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> angle(-10.0f, 10.0f);
        for (float& x : a) x = angle(rng);
        return a;
    }();
    return angles;
}

float StdPass(const std::vector<float>& angles) {
    float sum = 0.0f;
    for (float a : angles) sum += std::sin(a);
    return sum;
}

float TablePass(const std::vector<float>& angles) {
    float sum = 0.0f;
    for (float a : angles) sum += fOptSin(a);
    return sum;
}

void BM_SineStd(benchmark::State& state) {
    const std::vector<float>& angles = Angles();
    for (auto _ : state) benchmark::DoNotOptimize(StdPass(angles));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Reports "vs_std_sin": the table sine's throughput over std::sin's, both
// timed here on the same angles for the same passes.
void BM_SineTable(benchmark::State& state) {
    const std::vector<float>& angles = Angles();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(TablePass(angles));
        ours += Clock::now() - start;
    }
    const auto start = Clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) benchmark::DoNotOptimize(StdPass(angles));
    const Clock::duration stdTime = Clock::now() - start;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    state.counters["vs_std_sin"] = ours.count() > 0 ? static_cast<double>(stdTime.count()) / ours.count() : 0.0;
}

BENCHMARK(BM_SineStd);
BENCHMARK(BM_SineTable);

}  // namespace
