// The library's CRC-32 of a 1 MiB text (--data_mib sets another size) against zlib's crc32 on the same bytes.
// The text has no zero byte, so both hash the whole MiB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_args.h"
#include "foundation/text/hash.h"

namespace {

size_t TextBytes() {
    static const size_t bytes = bench::DataBytes(1u << 20);
    return bytes;
}

const std::vector<char>& Text() {
    static const std::vector<char> text = [] {
        std::vector<char> bytes(TextBytes() + 1);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> byte(1, 255);
        for (size_t i = 0; i < TextBytes(); ++i) bytes[i] = static_cast<char>(byte(rng));
        bytes[TextBytes()] = '\0';
        return bytes;
    }();
    return text;
}

uint32_t ZlibCrc(const std::vector<char>& text) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(TextBytes())));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<char>& text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(ZlibCrc(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TextBytes());
}

// Reports "vs_zlib": this CRC's throughput over zlib's, both timed here on
// the same text for the same number of passes.
void BM_Crc32Vorn(benchmark::State& state) {
    const std::vector<char>& text = Text();
    if (Vorn::Hash::CRC(text.data()) != ZlibCrc(text)) {
        state.SkipWithError("the CRC disagrees with zlib");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Vorn::Hash::CRC(text.data()));
        ours += Clock::now() - start;
    }
    const auto start = Clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) benchmark::DoNotOptimize(ZlibCrc(text));
    const Clock::duration zlib = Clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TextBytes());
    state.counters["vs_zlib"] = ours.count() > 0 ? static_cast<double>(zlib.count()) / ours.count() : 0.0;
}

BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32Vorn);

}  // namespace
