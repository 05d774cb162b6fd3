// Small statistics the side-by-side benchmarks share: they time their passes
// themselves (alternating the measured and the plain way) and report medians,
// which hold up better than means on a shared, busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 for no values.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `pass` once and returns its wall time in nanoseconds.
template <class F>
double Time(F&& pass) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<F>(pass)();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// A mixing graph against the plain loop that mixes the same sound: both must
// write the same samples first; then each pass times the plain loop and a
// freshly built graph (its building untimed) and reports both in times real
// time for `audioSeconds` of sound, and their ratio.
template <class Graph, class Input, class PlainMix>
void GraphAgainstPlain(benchmark::State& state, Input& input, size_t samples, double audioSeconds,
                       int64_t itemsPerPass, PlainMix plainMix) {
    std::vector<int16_t> plain(samples), graphOut(samples);
    {
        Graph graph(input);
        graph.Mix(graphOut);
        plainMix(input, plain);
        if (graphOut != plain) {
            state.SkipWithError("the graph and the plain loop disagree");
            return;
        }
    }
    std::vector<double> plainTimes, graphTimes;
    for (auto _ : state) {
        state.PauseTiming();
        plainTimes.push_back(Time([&] { plainMix(input, plain); }));
        benchmark::DoNotOptimize(plain.data());
        auto graph = std::make_unique<Graph>(input);
        state.ResumeTiming();
        graphTimes.push_back(Time([&] { graph->Mix(graphOut); }));
        benchmark::DoNotOptimize(graphOut.data());
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * itemsPerPass);
    const double graphNs = Median(graphTimes);
    const double plainNs = Median(plainTimes);
    const double audioNs = audioSeconds * 1e9;
    state.counters["x_realtime_graph"] = graphNs > 0.0 ? audioNs / graphNs : 0.0;
    state.counters["x_realtime_plain"] = plainNs > 0.0 ? audioNs / plainNs : 0.0;
    state.counters["ratio_vs_plain"] = graphNs > 0.0 ? plainNs / graphNs : 0.0;
}

}  // namespace bench
