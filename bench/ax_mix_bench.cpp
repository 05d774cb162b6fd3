// The host mixer: 64 voices (32 of the console's ADPCM, 32 of 16-bit PCM),
// each with linear rate conversion at its own ratio (0.75 to 1.25), the
// low-pass on and a left and right volume, mixed into one second of 32 kHz
// stereo. Beside it, in the same binary, a plain loop mixing the same 64
// voices from PCM already decoded (it does not decode ADPCM): linear
// interpolation in floats, the same one-pole filter, volumes, a clamp. The
// passes alternate and are timed in the thread's own CPU time (the machine
// may be shared: time spent preempted is no one's work); the counters give
// the mixer's speed as a multiple of real time on one core and its ratio to
// the plain loop's median (above 1: the mixer is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <time.h>

#include "bench/bench_stats.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "tools/adpcm/adpcm_writer.h"

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kFramesPerSecond = AX_SAMPLE_RATE / AX_FRAME_SAMPLES;  // 333 frames of 96
constexpr uint32_t kOutputSamples = kFramesPerSecond * AX_FRAME_SAMPLES;
constexpr uint32_t kSourceSamples = 2 * AX_SAMPLE_RATE;  // enough for 1.25 x 1 s, looped

struct VoiceSetup {
    bool adpcm;
    float ratio;
    uint16_t volL, volR;
    uint16_t cutoff;
};

struct Fixture {
    std::vector<VoiceSetup> setups;
    std::vector<std::vector<int16_t>> pcm;  // each voice's samples as the plain loop reads them
    std::vector<AXVPB*> voices;
    AXPBLPF lpf[kVoices];

    Fixture() {
        OSInit();
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        AXInit();
        std::mt19937 random(41);
        for (uint32_t v = 0; v < kVoices; ++v) {
            VoiceSetup s{v % 2 == 0, 0.75f + 0.5f * static_cast<float>(v) / kVoices,
                         static_cast<uint16_t>(0x0800 + random() % 0x0400),
                         static_cast<uint16_t>(0x0800 + random() % 0x0400),
                         static_cast<uint16_t>(2000 + 200 * v)};
            std::vector<int16_t> source(kSourceSamples);
            double hz = 100.0 + 37.0 * v;
            for (uint32_t i = 0; i < kSourceSamples; ++i)
                source[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / AX_SAMPLE_RATE) +
                                                 static_cast<int32_t>(random() % 2001) - 1000);
            AXVPB* voice = AXAcquireVoice(16, nullptr, 0);
            if (s.adpcm) {
                AdpcmWriter::Encoded e = AdpcmWriter::Encode(source.data(), kSourceSamples, 0);
                auto* data = static_cast<uint8_t*>(OSAllocFromMEM2ArenaLo(static_cast<uint32_t>(e.frames.size()), 32));
                std::memcpy(data, e.frames.data(), e.frames.size());
                uint32_t n = AXHostPhysical(data) * 2;
                AXPBADDR addr{1, AX_PB_FORMAT_ADPCM, n + 2, n + AdpcmWriter::NibbleOfSample(kSourceSamples - 1), n + 2};
                AXSetVoiceAddr(voice, &addr);
                AXPBADPCM adpcm{};
                std::memcpy(adpcm.a, e.coefs, sizeof(adpcm.a));
                adpcm.pred_scale = e.frames[0];
                AXSetVoiceAdpcm(voice, &adpcm);
                AXPBADPCMLOOP loop{e.loopPredScale, static_cast<uint16_t>(e.loopYn1), static_cast<uint16_t>(e.loopYn2)};
                AXSetVoiceAdpcmLoop(voice, &loop);
                // The plain loop mixes the same sound, decoded once.
                AXPBADPCM state = adpcm;
                AXHostDecodeAdpcm(&state, n, source.data(), kSourceSamples);
            } else {
                auto* data = static_cast<int16_t*>(OSAllocFromMEM2ArenaLo(kSourceSamples * 2, 32));
                std::memcpy(data, source.data(), kSourceSamples * 2);
                uint32_t a = AXHostPhysical(data) / 2;
                AXPBADDR addr{1, AX_PB_FORMAT_PCM16, a, a + kSourceSamples - 1, a};
                AXSetVoiceAddr(voice, &addr);
            }
            AXSetVoiceSrcType(voice, AX_SRC_TYPE_LINEAR);
            AXSetVoiceSrcRatio(voice, s.ratio);
            lpf[v] = AXPBLPF{AX_PB_LPF_ON, 0, 0, 0};
            AXGetLpfCoefs(s.cutoff, &lpf[v].a0, &lpf[v].b0);
            AXSetVoiceLpf(voice, &lpf[v]);
            AXPBMIX mix{};
            mix.vL = s.volL;
            mix.vR = s.volR;
            AXSetVoiceMix(voice, &mix);
            AXSetVoiceState(voice, AX_PB_STATE_RUN);
            setups.push_back(s);
            pcm.push_back(std::move(source));
            voices.push_back(voice);
        }
    }
};

// The calling thread's CPU time spent in pass, in nanoseconds.
template <class F>
double CpuTime(F&& pass) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    pass();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return 1e9 * static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec);
}

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// What a competent programmer writes: per voice, a float position stepping
// by the ratio, interpolation, the filter and two volumes into float
// accumulators; then the clamp to 16 bits.
struct PlainState {
    std::vector<double> position;
    std::vector<float> filtered;
    std::vector<float> left, right;
    std::vector<int16_t> out;
    PlainState() : position(kVoices, 0.0), filtered(kVoices, 0.0f), left(kOutputSamples), right(kOutputSamples),
                   out(2 * kOutputSamples) {}
};

void PlainMix(const Fixture& f, PlainState& s) {
    std::fill(s.left.begin(), s.left.end(), 0.0f);
    std::fill(s.right.begin(), s.right.end(), 0.0f);
    for (uint32_t v = 0; v < kVoices; ++v) {
        const VoiceSetup& setup = f.setups[v];
        const int16_t* src = f.pcm[v].data();
        const float a0 = f.lpf[v].a0 / 32768.0f, b0 = f.lpf[v].b0 / 32768.0f;
        const float gl = setup.volL / 32768.0f, gr = setup.volR / 32768.0f;
        double pos = s.position[v];
        float y = s.filtered[v];
        for (uint32_t k = 0; k < kOutputSamples; ++k) {
            auto i = static_cast<uint32_t>(pos);
            float frac = static_cast<float>(pos - i);
            uint32_t next = i + 1 < kSourceSamples ? i + 1 : 0;
            float x = src[i] + (src[next] - src[i]) * frac;
            y = a0 * x + b0 * y;
            s.left[k] += y * gl;
            s.right[k] += y * gr;
            pos += setup.ratio;
            if (pos >= kSourceSamples) pos -= kSourceSamples;
        }
        s.position[v] = pos;
        s.filtered[v] = y;
    }
    for (uint32_t k = 0; k < kOutputSamples; ++k) {
        s.out[2 * k] = static_cast<int16_t>(std::clamp(s.left[k], -32768.0f, 32767.0f));
        s.out[2 * k + 1] = static_cast<int16_t>(std::clamp(s.right[k], -32768.0f, 32767.0f));
    }
}

void BM_PlainMix64(benchmark::State& state) {
    const Fixture& f = TheFixture();
    PlainState s;
    for (auto _ : state) {
        PlainMix(f, s);
        benchmark::DoNotOptimize(s.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOutputSamples * kVoices);
}

void BM_AxMix64(benchmark::State& state) {
    const Fixture& f = TheFixture();
    PlainState s;
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        plain.push_back(CpuTime([&] { PlainMix(f, s); }));
        benchmark::DoNotOptimize(s.out.data());
        state.ResumeTiming();
        measured.push_back(CpuTime([] { AXHostMixFrames(kFramesPerSecond); }));
    }
    for (AXVPB* v : f.voices) {
        if (AXGetVoiceState(v) != AX_PB_STATE_RUN) state.SkipWithError("a voice stopped");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOutputSamples * kVoices);
    const double ns = bench::Median(measured);
    const double audioNs = 1e9 * kOutputSamples / AX_SAMPLE_RATE;
    state.counters["x_realtime"] = ns > 0.0 ? audioNs / ns : 0.0;
    state.counters["plain_x_realtime"] = bench::Median(plain) > 0.0 ? audioNs / bench::Median(plain) : 0.0;
    state.counters["ratio_vs_plain"] = ns > 0.0 ? bench::Median(plain) / ns : 0.0;
}

}  // namespace

BENCHMARK(BM_PlainMix64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AxMix64)->Unit(benchmark::kMillisecond);
