// Mixing a six-track multitrack (mono 16-bit PCM tracks at 32 kHz,
// interleaved in chunks of 1024 frames, as the package writer stores them)
// to stereo through the tool graph (memory source, the multitrack tool, a
// PCM decoder and a volume/pan per track, one adder; pulls of 512 frames)
// against the plain loop a programmer would write: walk the chunks and add
// each track's samples, scaled by its two gains, into a 32-bit stereo
// accumulator, saturating once. Both give the same samples (checked before
// timing). The passes alternate; the counters give both as multiples of
// real time and the graph's ratio to the plain loop's median (above 1: the
// graph is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "platform/os/os.h"
#include "sound/base/snd_blockmem.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_volume.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

constexpr uint32_t kTracks = 6;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kSeconds = 4;
// 128,000 frames are exactly 250 pulls of 512 and 125 chunks of 1024. Mix offers a full kPull each
// time, so a length that isn't a multiple would offer more room than the output has left.
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr uint32_t kPull = 512;
constexpr uint32_t kChunkFrames = 1024;

// Ignores both arguments, so each lookup through the hook answers PCM. Bench installs it, and
// Graph needs a Bench, so it is in place before a decoder is created.
uint32_t PcmEncoding(const SndResourceRef&, uint32_t) { return SND_C_EncodingPcm; }

struct Bench {
    SndPackageWriter::Bytes stream;
    SndReal left[kTracks], right[kTracks];
    Vusk::Private::ObjectInfoHandle data;

    Bench() {
        OSInit();
        sndtest::StartSoundMemory();
        (void)CDataMemoryManager::InitializeDataBlockMemoryPool();
        SND_g_ToolObjectHooks.GetResourceEncoding = &PcmEncoding;
        std::vector<SndPackageWriter::Bytes> tracks(kTracks), headers(kTracks);
        for (uint32_t t = 0; t < kTracks; ++t) {
            for (uint32_t i = 0; i < kFrames; ++i) {
                const auto s = static_cast<int16_t>(9000.0 * std::sin(0.001 * (t + 1) * i + t));
                tracks[t].push_back(static_cast<uint8_t>(s));
                // Going through uint16_t keeps the sign out of the shift: -2 is 0xFFFE and is
                // stored as FE, FF, low byte first.
                tracks[t].push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            }
            left[t] = static_cast<SndReal>(0x1800 + 0x400 * t);
            right[t] = static_cast<SndReal>(0x3000 - 0x400 * t);
        }
        stream = SndPackageWriter::MultiTrackStream(tracks, headers, std::vector<uint32_t>(kTracks, kChunkFrames * 2));
        // The object is given the address of stream's own buffer, so stream is filled first and
        // must not be resized or reassigned afterwards.
        data = Vusk::Private::ObjManager()->GetObjectInfoHandle(0x30002000u, stream.data());
    }
};

// Built on the first call, which both benchmarks make before their timed loops, and then shared by
// them.
Bench& TheBench() {
    static Bench bench;
    return bench;
}

struct Graph {
    CSource* source = nullptr;
    TMultiTrack* multitrack = nullptr;
    TAdder* adder = nullptr;
    TDecoder* decoders[kTracks] = {};
    TVolPan* volpans[kTracks] = {};

    // Wires the pull path: adder, volume/pan, decoder, multitrack, source. The six decoders share
    // one multitrack, and Associate ties each to its track number.
    explicit Graph(Bench& bench) {
        const _SND_tdstToolFormat mono{SND_TOOL_SAMPLE_PCM16, 1, 1, kRate};
        const _SND_tdstToolFormat stereo{SND_TOOL_SAMPLE_PCM16, 1, 2, kRate};
        _SND_tdstToolSourceFormat f{};
        f.hData = SndDataRef::FromIndex(bench.data.GetInternalIndex());
        f.ulByteCount = static_cast<uint32_t>(bench.stream.size());
        f.ulDataRate = kRate * 2 * kTracks;
        CSource::Create_Source(&source, f, SndResourceRef());
        TMultiTrack::Create_TMultiTrack(&multitrack, kTracks);
        multitrack->AddChild(source);
        TAdder::Create_TAdder(&adder, stereo);
        for (uint32_t t = 0; t < kTracks; ++t) {
            TDecoder::Create_TDecoder(&decoders[t], mono, t, SndResourceRef());
            TVolPan::Create_TVolPan(&volpans[t], stereo);
            multitrack->Associate(decoders[t], t);
            decoders[t]->AddChild(multitrack);
            volpans[t]->AddChild(decoders[t]);
            volpans[t]->SetVolPan(bench.left[t], bench.right[t]);
            adder->AddChild(volpans[t]);
        }
    }
    // Consumers are destroyed before the tools they pull from, adder first and source last, so no
    // tool outlives its child.
    ~Graph() {
        TAdder::Destroy_TAdder(&adder);
        for (uint32_t t = 0; t < kTracks; ++t) {
            TVolPan::Destroy_TVolPan(&volpans[t]);
            TDecoder::Destroy_TDecoder(&decoders[t]);
        }
        TMultiTrack::Destroy_TMultiTrack(&multitrack);
        CSource::Destroy_Source(&source);
    }
    // Needs room for 2 * kFrames samples. Mix does not rewind the source, so a second call would
    // carry on from where the first ended.
    void Mix(std::vector<int16_t>& out) {
        for (uint32_t frame = 0; frame < kFrames; frame += kPull) {
            _SND_tdstToolBufferSample buffer{kPull, out.data() + 2 * frame};
            uint32_t frames = 0;
            adder->GetDataSample(&buffer, &frames, nullptr);
        }
    }
};

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

void PlainMix(const Bench& bench, std::vector<int16_t>& out) {
    const uint8_t* s = bench.stream.data();
    const uint32_t chunks = Le32(s + 12), chunkHeader = Le32(s + 16);
    const uint8_t* chunk = s + 92 + Le32(s + 20);
    int32_t left[kTracks], right[kTracks];
    for (uint32_t t = 0; t < kTracks; ++t) {
        // The 16-bit gain scale is split into 2 bits here and 14 after the product. 0x1800 becomes
        // 1536, and a sample of 9000 gives 9000 * 1536 >> 14 = 843. The gains are multiples of
        // 0x400, so this shift drops nothing.
        left[t] = bench.left[t] >> 2;
        right[t] = bench.right[t] >> 2;
    }
    std::vector<int32_t> acc(2 * kChunkFrames);
    size_t at = 0;
    for (uint32_t c = 0; c < chunks; ++c) {
        // Track 0's byte count sets the length for the whole chunk: 2048 bytes are 1024 frames. No
        // track may be longer, as acc is cleared and written out only that far.
        const uint32_t frames = Le32(chunk + 8) / 2;
        std::fill(acc.begin(), acc.begin() + 2 * frames, 0);
        const uint8_t* data = chunk + chunkHeader;
        for (uint32_t t = 0; t < kTracks; ++t) {
            const uint32_t bytes = Le32(chunk + 8 + 4 * t);
            for (uint32_t i = 0; i < bytes / 2; ++i) {
                const auto v = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
                // Each product is shifted before it is added, rounding down per track. Shifting
                // the sum instead would change low bits and break the match with the graph.
                acc[2 * i] += (v * left[t]) >> 14;
                acc[2 * i + 1] += (v * right[t]) >> 14;
            }
            data += bytes;
        }
        // Clamping waits until all tracks are in, so a partial sum may pass 16 bits. With these
        // gains the mix peaks near 8,016.
        for (uint32_t i = 0; i < 2 * frames; ++i) out[at + i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
        at += 2 * frames;
        // Chunks lie back to back, so the end of the last track's data is the next chunk's header.
        chunk = data;
    }
}

void BM_MultiTrackPlainLoop(benchmark::State& state) {
    Bench& bench = TheBench();
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        PlainMix(bench, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts track frames, 768,000 an iteration, the same unit the graph benchmark passes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kTracks);
}

void BM_MultiTrackToolGraph(benchmark::State& state) {
    bench::GraphAgainstPlain<Graph>(state, TheBench(), 2 * size_t{kFrames}, kSeconds, int64_t{kFrames} * kTracks,
                                    [](Bench& b, std::vector<int16_t>& out) { PlainMix(b, out); });
}

}  // namespace

BENCHMARK(BM_MultiTrackPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiTrackToolGraph)->Unit(benchmark::kMillisecond);
