// IMA ADPCM decoding of ten seconds of 32 kHz stereo (a seeded random
// stream, one byte per frame) by the sound engine's decoder, against a plain
// decoder loop written the straightforward way (one nibble at a time,
// branches for the sign and the clamps) on the same data. The plain and the
// measured passes alternate; the counters give the decoder's speed as a
// multiple of real time and its ratio to the plain loop's median.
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

void PlainDecode(const uint8_t* data, int16_t* out, uint32_t frames, _channel_ima_adpcm_state* state) {
    int value[2] = {state->valprev_l, state->valprev_r};
    int index[2] = {state->index_l, state->index_r};
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const int channel = i & 1;
        const int nibble = channel == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F;
        const int step = stepsizeTable[index[channel]];
        int difference = (step * (2 * (nibble & 7) + 1)) >> 3;
        if (nibble & 8) difference = -difference;
        value[channel] += difference;
        if (value[channel] > 32767) value[channel] = 32767;
        if (value[channel] < -32768) value[channel] = -32768;
        index[channel] += indexTable[nibble];
        if (index[channel] < 0) index[channel] = 0;
        if (index[channel] > 88) index[channel] = 88;
        out[i] = static_cast<int16_t>(value[channel]);
    }
    state->valprev_l = static_cast<int16_t>(value[0]);
    state->valprev_r = static_cast<int16_t>(value[1]);
    state->index_l = static_cast<int8_t>(index[0]);
    state->index_r = static_cast<int8_t>(index[1]);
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

void BM_AdpcmPlainLoop(benchmark::State& state) {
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
    if (out != reference) state.SkipWithError("the decoder and the plain loop disagree");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
    const double seconds = Median(measured);
    // Samples per second over the samples real time plays per second.
    state.counters["x_realtime_32k_stereo"] = seconds > 0.0 ? (kSamples / seconds) / (2.0 * kRate) : 0.0;
    state.counters["ratio_vs_plain"] = seconds > 0.0 ? Median(plain) / seconds : 0.0;
}

}  // namespace

BENCHMARK(BM_AdpcmPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdpcmDecoder)->Unit(benchmark::kMillisecond);
