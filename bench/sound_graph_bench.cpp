// Mixing 32 voices to 32 kHz stereo through the tool graph (memory source,
// IMA ADPCM decoder, fader, volume and pan, one adder; pulls of 512 frames)
// against the plain loop a programmer would write for the same work: decode
// each voice's block with the same ADPCM routine, scale it by its two gains
// into a 32-bit stereo accumulator, saturate once. Both give the same
// samples (checked before timing). The passes alternate; the counters give
// both as multiples of real time and the graph's ratio to the plain loop's
// median (above 1: the graph is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/mem.h"
#include "foundation/vorn_engine.h"
#include "platform/os/os.h"
#include "sound/base/snd_adpcm.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_volume.h"
#include "tools/sndaudio/sndaudio_writer.h"

namespace {

// Mixes the same 32 ADPCM voices in two ways, through a graph of sound tools and through one flat
// loop, and times both. Bench encodes the voices once and is shared by the two benchmarks through
// TheBench. Graph links a chain of tools for each voice into one adder and pulls blocks from it,
// while PlainMix decodes, scales and sums straight from the encoded bytes. The two must agree
// sample for sample, so the gains, the rounding and the stream layout in PlainMix have to follow
// what the tools do.
constexpr uint32_t kVoices = 32;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kSeconds = 4;
constexpr uint32_t kFrames = kRate * kSeconds;
// Must divide kFrames, since both mixers write whole pulls: 128000 / 512 = 250. It must also be
// even, as PlainMix steps through codes packed two to a byte.
constexpr uint32_t kPull = 512;
constexpr uint32_t kRawFrames = 10;
constexpr uint32_t kHeaderBytes = 28;

// Gives the same answer for any resource, because the graph builds its sources and decoders with a
// default SndResourceRef that names none.
uint32_t ImaEncoding(const SndResourceRef&, uint32_t) { return SND_C_EncodingImaAdpcm; }

struct Voice {
    SndAudioWriter::Bytes ima;
    SndReal left;
    SndReal right;
    Vusk::Private::ObjectInfoHandle data;
};

struct Bench {
    std::vector<Voice> voices;

    Bench() {
        OSInit();
        sndtest::StartSoundMemory();
        // The hook is set before any Graph exists, so it is in place when the decoders are
        // created.
        SND_g_ToolObjectHooks.GetResourceEncoding = &ImaEncoding;
        voices.resize(kVoices);
        for (uint32_t v = 0; v < kVoices; ++v) {
            std::string error;
            SndAudioWriter::BuildIma(SndAudioWriter::TestSignal(kFrames, 1, kRate, v), 1, &voices[v].ima, &error);
            // Gains of 0.06 to 0.21, different on each side.
            voices[v].left = static_cast<SndReal>(0x1000 + 0x200 * (v % 16));
            // Left rises from 0x1000 to 0x2E00 while right falls from 0x3600 to 0x1800, and voices
            // 16 to 31 repeat the first sixteen pairs. The sides would only meet at v % 16 = 9.5,
            // so no voice has equal gains and swapped channels would show.
            voices[v].right = static_cast<SndReal>(0x3600 - 0x200 * (v % 16));
            // The handle is made from the address of the encoded bytes, so ima is not changed
            // after this.
            voices[v].data = Vusk::Private::ObjManager()->GetObjectInfoHandle(0x30001000u + v, voices[v].ima.data());
        }
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// One voice's tools, leaf first.
struct Graph {
    TAdder* adder = nullptr;
    // The four lists run in parallel: index i in each belongs to voice i, which the destructor
    // relies on.
    std::vector<CSource*> sources;
    std::vector<TDecoder*> decoders;
    std::vector<TFader*> faders;
    std::vector<TVolPan*> volpans;

    // Data is pulled from the adder down through volpan, fader and decoder to the source. The
    // format stays mono up to the fader and becomes stereo at volpan, where the two gains apply.
    explicit Graph(Bench& bench) {
        const _SND_tdstToolFormat mono{SND_TOOL_SAMPLE_PCM16, 1, 1, kRate};
        const _SND_tdstToolFormat stereo{SND_TOOL_SAMPLE_PCM16, 1, 2, kRate};
        TAdder::Create_TAdder(&adder, stereo);
        for (Voice& voice : bench.voices) {
            _SND_tdstToolSourceFormat f{};
            f.hData = SndDataRef::FromIndex(voice.data.GetInternalIndex());
            f.ulByteCount = static_cast<uint32_t>(voice.ima.size());
            CSource* source = nullptr;
            TDecoder* decoder = nullptr;
            TFader* fader = nullptr;
            TVolPan* volpan = nullptr;
            CSource::Create_Source(&source, f, SndResourceRef());
            TDecoder::Create_TDecoder(&decoder, mono, 0, SndResourceRef());
            TFader::Create_TFader(&fader, mono);
            TVolPan::Create_TVolPan(&volpan, stereo);
            decoder->AddChild(source);
            fader->AddChild(decoder);
            volpan->AddChild(fader);
            volpan->SetVolPan(voice.left, voice.right);
            adder->AddChild(volpan);
            sources.push_back(source);
            decoders.push_back(decoder);
            faders.push_back(fader);
            volpans.push_back(volpan);
        }
    }
    ~Graph() {
        // Tools are destroyed from the adder down to the sources, so each parent goes before the
        // child it was linked to.
        TAdder::Destroy_TAdder(&adder);
        for (size_t i = 0; i < sources.size(); ++i) {
            TVolPan::Destroy_TVolPan(&volpans[i]);
            TFader::Destroy_TFader(&faders[i]);
            TDecoder::Destroy_TDecoder(&decoders[i]);
            CSource::Destroy_Source(&sources[i]);
        }
    }
    // out must hold 2 * kFrames samples; the left and right samples alternate, hence the offset of
    // 2 * frame.
    void Mix(std::vector<int16_t>& out) {
        for (uint32_t frame = 0; frame < kFrames; frame += kPull) {
            _SND_tdstToolBufferSample buffer{kPull, out.data() + 2 * frame};
            uint32_t frames = 0;
            adder->GetDataSample(&buffer, &frames, nullptr);
        }
    }
};

void PlainMix(const Bench& bench, std::vector<int16_t>& out) {
    struct State {
        _channel_ima_adpcm_state adpcm;
        const uint8_t* codes;
        int32_t left;
        int32_t right;
    };
    State states[kVoices];
    // Every call starts again from the stream's header, so repeated passes give the same samples.
    // The starting predictor is the little-endian pair at bytes 16 and 17, the step index is byte
    // 18, and the codes begin after the header and the ten raw samples, at 28 + 20 = 48.
    for (uint32_t v = 0; v < kVoices; ++v) {
        const uint8_t* stream = bench.voices[v].ima.data();
        states[v].adpcm = _channel_ima_adpcm_state{};
        states[v].adpcm.valprev_l = static_cast<int16_t>(stream[16] | (stream[17] << 8));
        states[v].adpcm.index_l = static_cast<int8_t>(stream[18]);
        states[v].codes = stream + kHeaderBytes + 2 * kRawFrames;
        // Turns a gain with 16 fraction bits into one with 14, to suit the >> 14 below. 0x1000
        // becomes 1024, and a sample of 16384 gives 16384 * 1024 >> 14 = 1024, a gain of 0.0625.
        states[v].left = bench.voices[v].left >> 2;
        states[v].right = bench.voices[v].right >> 2;
    }
    int32_t acc[2 * kPull];
    int16_t block[kPull];
    for (uint32_t frame = 0; frame < kFrames; frame += kPull) {
        std::fill(acc, acc + 2 * kPull, 0);
        for (uint32_t v = 0; v < kVoices; ++v) {
            State& s = states[v];
            uint32_t at = 0;
            // The first ten samples are stored as plain 16-bit values, so the first pull decodes
            // only 502 codes from 251 bytes; later pulls take 512 from 256. The predictor stays in
            // s.adpcm between pulls.
            if (frame == 0) {
                const uint8_t* raw = bench.voices[v].ima.data() + kHeaderBytes;
                for (; at < kRawFrames; ++at) block[at] = static_cast<int16_t>(raw[2 * at] | (raw[2 * at + 1] << 8));
            }
            adpcm_decoder(s.codes, block + at, kPull - at, ADPCM_CHANNEL_MONO, &s.adpcm);
            s.codes += (kPull - at) / 2;
            for (size_t i = 0; i < kPull; ++i) {
                // Each product is shifted before it is added. Shifting the finished sum instead
                // would change the low bits.
                acc[2 * i] += (block[i] * s.left) >> 14;
                acc[2 * i + 1] += (block[i] * s.right) >> 14;
            }
        }
        // Saturation waits until all voices are in: the running sum may pass the 16-bit range and
        // come back, and clamping earlier would lose that.
        for (size_t i = 0; i < 2 * kPull; ++i) out[2 * size_t{frame} + i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    }
}

void BM_MixPlainLoop(benchmark::State& state) {
    Bench& bench = TheBench();
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        PlainMix(bench, out);
        benchmark::DoNotOptimize(out.data());
    }
    // An item is one frame of one voice, so an iteration counts 128000 * 32 = 4096000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kVoices);
}

void BM_MixToolGraph(benchmark::State& state) {
    // The buffer length is given in single samples, two per frame, so 256000, while the item count
    // is per voice and frame as in the plain benchmark.
    bench::GraphAgainstPlain<Graph>(state, TheBench(), 2 * size_t{kFrames}, kSeconds, int64_t{kFrames} * kVoices,
                                    [](Bench& b, std::vector<int16_t>& out) { PlainMix(b, out); });
}

}  // namespace

BENCHMARK(BM_MixPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixToolGraph)->Unit(benchmark::kMillisecond);
