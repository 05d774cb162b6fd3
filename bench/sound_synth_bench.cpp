// Sixteen modal resonators (one struck body's modes, 16-bit mono at 32 kHz,
// pulls of 512 frames through the tool graph: a memory feed and the modal
// resonator with its audibility test) against the plain loop a programmer
// would write for the same sound: a two-pole filter per mode run over the
// whole signal into a float mix, then scaled and saturated to 16 bits. The
// excitation is steady noise, so the resonator never skips a block. Both
// give the same samples (checked before timing); the passes alternate, and
// the counters give both in times real time and the graph's ratio to the
// plain loop's median (above 1: the graph is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_stats.h"
#include "platform/os/os.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_tool_resonator.h"

namespace {

constexpr uint32_t kModes = 16;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kSeconds = 4;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr uint32_t kPull = 512;
constexpr float kGain = 0.02f;

struct Input {
    std::vector<int16_t> excitation;
    _tdstSynthHarmonic modes[kModes];
    _tdstSynthHarmonicList list{modes, kModes};

    Input() {
        OSInit();
        sndtest::StartSoundMemory();
        uint32_t x = 1;
        for (uint32_t i = 0; i < kFrames; ++i) {
            x = 1664525u * x + 1013904223u;
            excitation.push_back(static_cast<int16_t>(static_cast<int32_t>(x >> 20) - 2048));
        }
        for (uint32_t m = 0; m < kModes; ++m) {
            modes[m] = {220.0f * (1.0f + 0.73f * static_cast<float>(m)), 1.0f / (1.0f + m), -5.0f - 3.0f * m};
        }
    }
};

Input& TheInput() {
    static Input input;
    return input;
}

// The feed the resonator pulls: the excitation, block by block.
class Feed : public CSynthSourceTool {
public:
    explicit Feed(const std::vector<int16_t>& samples) : m_Samples(samples) {
        SetOutputFormat(_SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, 1, kRate});
    }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) override {
        const size_t n = std::min<size_t>(buffer->ulNbFrames, m_Samples.size() - m_ulAt);
        std::memcpy(buffer->pSamples, m_Samples.data() + m_ulAt, n * sizeof(int16_t));
        m_ulAt += n;
        *framesOut = static_cast<uint32_t>(n);
        return SND_TOOL_DATA;
    }

private:
    const std::vector<int16_t>& m_Samples;
    size_t m_ulAt = 0;
};

struct Graph {
    Feed feed;
    TModalResonator* resonator = nullptr;

    explicit Graph(Input& input) : feed(input.excitation) {
        TModalResonator::Create_TModalResonator(&resonator, _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, 1, kRate});
        resonator->AddChild(&feed);
        resonator->SetParam(kGain, &input.list);
    }
    ~Graph() { TModalResonator::Destroy_TModalResonator(&resonator); }
    void Mix(std::vector<int16_t>& out) {
        for (uint32_t frame = 0; frame < kFrames; frame += kPull) {
            _SND_tdstToolBufferSample buffer{kPull, out.data() + frame};
            uint32_t frames = 0;
            resonator->GetDataSample(&buffer, &frames, nullptr);
        }
    }
};

// The plain biquad loop: the same coefficients, one mode at a time over the
// whole signal.
void PlainResonate(const Input& input, std::vector<int16_t>& out) {
    static std::vector<float> mix(kFrames);
    std::fill(mix.begin(), mix.end(), 0.0f);
    const float fs = static_cast<float>(kRate);
    for (const _tdstSynthHarmonic& h : input.modes) {
        const float r = std::exp(h.fDecay / fs), theta = 6.2831855f * h.fFrequency / fs;
        const float a = r * r, b = 2.0f * std::cos(theta) * r, g = h.fAmplitude * r * std::sin(theta);
        float y1 = 0.0f, y2 = 0.0f;
        for (uint32_t n = 0; n < kFrames; ++n) {
            const float y = g * static_cast<float>(input.excitation[n]) + (b * y1 - a * y2);
            mix[n] += y;
            y2 = y1;
            y1 = y;
        }
    }
    for (uint32_t n = 0; n < kFrames; ++n) {
        const float v = mix[n] * kGain;
        out[n] = v >= 32767.0f ? int16_t{32767} : v < -32768.0f ? int16_t{-32768} : static_cast<int16_t>(v);
    }
}

void BM_SixteenResonatorsPlainLoop(benchmark::State& state) {
    Input& input = TheInput();
    std::vector<int16_t> out(kFrames);
    for (auto _ : state) {
        PlainResonate(input, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kModes);
}

void BM_SixteenResonatorsToolGraph(benchmark::State& state) {
    bench::GraphAgainstPlain<Graph>(state, TheInput(), size_t{kFrames}, kSeconds, int64_t{kFrames} * kModes,
                                    [](Input& input, std::vector<int16_t>& out) { PlainResonate(input, out); });
}

}  // namespace

BENCHMARK(BM_SixteenResonatorsPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenResonatorsToolGraph)->Unit(benchmark::kMillisecond);
