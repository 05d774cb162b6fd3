// IMA ADPCM decoding of ten seconds of 32 kHz stereo (a seeded random
// stream, one byte per frame) by the sound engine's decoder, against the
// usual table-driven decoder on the same data: the difference and the next
// step index of every (step index, nibble) pair computed once, so a sample
// costs two table reads, an add and a clamp. The plain and the measured
// passes alternate; the counters give the decoder's speed as a multiple of
// real time and its ratio to the plain decoder's median (above 1: the
// engine's is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "sound/base/snd_adpcm.h"
#include "bench/bench_stats.h"

namespace {

constexpr uint32_t kRate = 32000;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr uint32_t kSamples = 2 * kFrames;
// One decoder pull hands the decoder this many frames.
constexpr uint32_t kPullFrames = 1024;

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kFrames);
        std::mt19937 random(23);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

// The table-driven decoder's tables, built before any timing.
struct PlainTables {
    int32_t difference[89][16];
    uint8_t next[89][16];
};

const PlainTables& Tables() {
    static const PlainTables tables = [] {
        PlainTables t{};
        for (int index = 0; index < 89; ++index) {
            for (int nibble = 0; nibble < 16; ++nibble) {
                const int magnitude = (stepsizeTable[index] * (2 * (nibble & 7) + 1)) >> 3;
                t.difference[index][nibble] = nibble & 8 ? -magnitude : magnitude;
                t.next[index][nibble] = static_cast<uint8_t>(std::clamp(index + indexTable[nibble], 0, 88));
            }
        }
        return t;
    }();
    return tables;
}

void PlainDecode(const uint8_t* data, int16_t* out, uint32_t frames, _channel_ima_adpcm_state* state) {
    const PlainTables& t = Tables();
    int left = state->valprev_l, right = state->valprev_r;
    int leftIndex = state->index_l, rightIndex = state->index_r;
    for (uint32_t i = 0; i < frames; ++i) {
        const int high = data[i] >> 4, low = data[i] & 0x0F;
        left = std::clamp(left + t.difference[leftIndex][high], -32768, 32767);
        leftIndex = t.next[leftIndex][high];
        right = std::clamp(right + t.difference[rightIndex][low], -32768, 32767);
        rightIndex = t.next[rightIndex][low];
        out[2 * i] = static_cast<int16_t>(left);
        out[2 * i + 1] = static_cast<int16_t>(right);
    }
    state->valprev_l = static_cast<int16_t>(left);
    state->valprev_r = static_cast<int16_t>(right);
    state->index_l = static_cast<int8_t>(leftIndex);
    state->index_r = static_cast<int8_t>(rightIndex);
}

template <class Decode>
void DecodeAll(std::vector<int16_t>& out, Decode decode) {
    _channel_ima_adpcm_state state{};
    const uint8_t* data = Stream().data();
    for (uint32_t frame = 0; frame < kFrames; frame += kPullFrames) {
        const uint32_t n = std::min(kPullFrames, kFrames - frame);
        decode(data + frame, out.data() + 2 * frame, n, &state);
    }
}

void EngineDecode(const uint8_t* data, int16_t* out, uint32_t frames, _channel_ima_adpcm_state* state) {
    adpcm_decoder(data, out, frames, ADPCM_CHANNEL_STEREO, state);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using bench::Median;

void BM_AdpcmPlainTables(benchmark::State& state) {
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        DecodeAll(out, &PlainDecode);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

void BM_AdpcmDecoder(benchmark::State& state) {
    std::vector<int16_t> out(kSamples);
    std::vector<int16_t> reference(kSamples);
    DecodeAll(reference, &PlainDecode);
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        DecodeAll(reference, &PlainDecode);
        benchmark::DoNotOptimize(reference.data());
        plain.push_back(Seconds(start));
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        DecodeAll(out, &EngineDecode);
        benchmark::DoNotOptimize(out.data());
        measured.push_back(Seconds(start));
    }
    if (out != reference) state.SkipWithError("the decoder and the plain decoder disagree");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
    const double seconds = Median(measured);
    // Samples per second over the samples real time plays per second.
    state.counters["x_realtime_32k_stereo"] = seconds > 0.0 ? (kSamples / seconds) / (2.0 * kRate) : 0.0;
    state.counters["ratio_vs_plain"] = seconds > 0.0 ? Median(plain) / seconds : 0.0;
}

}  // namespace

BENCHMARK(BM_AdpcmPlainTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdpcmDecoder)->Unit(benchmark::kMillisecond);
