// The table sine (one table read of 1,024 entries, no interpolation) on the
// same angles against two plain ways: a plain table of the same size, read
// at the nearest entry (the same size and error), and std::sin (full
// precision, with the table's largest error reported beside the ratio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/base/math/mth_module.h"
#include "bench/bench_stats.h"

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

// The plain table: 1,024 sines, the angle scaled and rounded to the nearest
// entry (halves away from zero) in single precision.
const std::vector<float>& PlainTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(1024);
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(std::sin(static_cast<double>(i) * 6.283185307179586 / 1024.0));
        return t;
    }();
    return table;
}

float PlainTablePass(const std::vector<float>& angles) {
    const float* table = PlainTable().data();
    constexpr float kScale = 1024.0f / 6.2831855f;
    float sum = 0.0f;
    for (float a : angles) {
        const float x = a * kScale;
        sum += table[static_cast<uint32_t>(static_cast<int32_t>(x + (x >= 0.0f ? 0.5f : -0.5f))) & 1023u];
    }
    return sum;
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

// Reports "vs_plain_table" and "vs_std_sin": the table sine's throughput
// over each plain way's, the three passes alternating on the same angles,
// and "max_error", the table sine's largest difference from std::sin there.
void BM_SineTable(benchmark::State& state) {
    const std::vector<float>& angles = Angles();
    std::vector<double> ours, table, full;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] { benchmark::DoNotOptimize(TablePass(angles)); }));
        table.push_back(bench::Time([&] { benchmark::DoNotOptimize(PlainTablePass(angles)); }));
        full.push_back(bench::Time([&] { benchmark::DoNotOptimize(StdPass(angles)); }));
    }
    double maxError = 0.0;
    for (float a : angles) maxError = std::max(maxError, std::fabs(static_cast<double>(fOptSin(a)) - std::sin(static_cast<double>(a))));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    const double median = bench::Median(ours);
    state.counters["vs_plain_table"] = median > 0 ? bench::Median(table) / median : 0.0;
    state.counters["vs_std_sin"] = median > 0 ? bench::Median(full) / median : 0.0;
    state.counters["max_error"] = maxError;
}

BENCHMARK(BM_SineStd);
BENCHMARK(BM_SineTable);

}  // namespace
