// Sixty-four sounds played through the sound manager (a manager voice, the
// virtual player and a one-shot path each: source, decoder, effect chain,
// pitch shifter, volume and pan, fader, into the main adder) against the
// same memory sources on the plain graph a programmer would build without
// the manager (source, decoder, pitch shifter, volume and pan into one
// adder). Each pass starts the 64 sounds, mixes 4 seconds of 32 kHz stereo
// in pulls of 512 frames and stops them; both give the same samples
// (checked before timing). The passes alternate; the counters give both as
// multiples of real time and the manager's ratio to the plain graph's median
// (above 1: the manager is faster).
//
// The parameter change: the same 64 sounds playing, each pass gives every
// voice a new volume and pan through the manager (the voice derives the
// track's set and hands it to its path) against the plain loop that hands
// the same set to each path straight.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "foundation/vorn_engine.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_pitch.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_volume.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_tool_voice.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kSeconds = 4;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr uint32_t kPull = 512;

uint32_t Encoding(const SndResourceRef& resource, uint32_t) {
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE ? mem->stSample.ulZip : 0;
}

_SND_tdstToolFormat Pcm(uint32_t channels) { return {SND_TOOL_SAMPLE_PCM16, 1, channels, kRate}; }

struct Bench {
    std::vector<Vusk::Private::ObjectInfoHandle> resources;
    bool ready = false;

    Bench() {
        OSInit();
        sndtest::StartSoundMemory();
        SND_g_OutputHostConfig.bStartThread = false;
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        SND_g_ToolObjectHooks.GetResourceEncoding = &Encoding;
        for (uint32_t v = 0; v < kVoices; ++v) {
            SndPackageWriter::Sample sample;
            sample.id = 0x20001000u + v;
            sample.dataId = 0x30001000u + v;
            sample.wave.rate = kRate;
            sample.wave.samples.resize(kFrames);
            // Quiet tones of different pitches, so 64 of them do not clip.
            for (uint32_t i = 0; i < kFrames; ++i)
                sample.wave.samples[i] = static_cast<int16_t>(400.0 * std::sin(0.01 * (v + 1) * i));
            SndPackageWriter::SampleImages images;
            std::string error;
            if (!SndPackageWriter::BuildSample(sample, &images, &error)) return;
            auto* manager = Vusk::Private::ObjManager();
            if (!manager->LoadObject(sample.dataId, images.data.data(), static_cast<uint32_t>(images.data.size())))
                return;
            resources.push_back(
                manager->LoadObject(sample.id, images.resource.data(), static_cast<uint32_t>(images.resource.size())));
            if (!resources.back()) return;
        }
        ready = true;
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

void PullAll(CTool& adder, std::vector<int16_t>& out) {
    for (uint32_t frame = 0; frame < kFrames; frame += kPull) {
        _SND_tdstToolBufferSample buffer{kPull, out.data() + 2 * frame};
        uint32_t frames = 0;
        adder.GetDataSample(&buffer, &frames, nullptr);
        if (buffer.pSamples != out.data() + 2 * frame)
            std::copy(buffer.pSamples, buffer.pSamples + 2 * kPull, out.data() + 2 * frame);
    }
}

// Starts the 64 sounds through the manager, mixes and stops them.
void ManagerPass(Bench& bench, std::vector<int16_t>& out) {
    SndManager& manager = *SndManager::Instance();
    static VUSKFXCHAININFO fx;
    std::vector<void*> voices;
    for (const auto& resource : bench.resources) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        voices.push_back(manager.Play(_tduRefRes{resource.GetInternalIndex()}, &param, 0, 0, fx));
    }
    manager.Synchro();
    PullAll(*manager.GetMainMixer(), out);
    for (void* voice : voices) {
        if (voice != SND_C_InvalidVoice) manager.Stop(voice);
    }
}

// The same sources on a plain graph.
void PlainPass(Bench& bench, std::vector<int16_t>& out) {
    struct Voice {
        CSource* source = nullptr;
        TDecoder* decoder = nullptr;
        TPitchShifter* pitch = nullptr;
        TVolPan* volume = nullptr;
    };
    TAdder* adder = nullptr;
    TAdder::Create_TAdder(&adder, Pcm(2));
    std::vector<Voice> voices(bench.resources.size());
    for (size_t v = 0; v < voices.size(); ++v) {
        const SndResourceRef resource(bench.resources[v]);
        _SND_tdstToolSourceFormat format{};
        {
            VuskDataAutoLock lock;
            format = SND_fn_stSampleSourceFormat(resource.GetNativePtr()->stSample);
        }
        Voice& voice = voices[v];
        CSource::Create_Source(&voice.source, format, resource);
        TDecoder::Create_TDecoder(&voice.decoder, Pcm(1), 0, resource);
        TPitchShifter::Create_TPitchShifter(&voice.pitch, Pcm(1));
        TVolPan::Create_TVolPan(&voice.volume, Pcm(2));
        voice.decoder->AddChild(voice.source);
        voice.pitch->AddChild(voice.decoder);
        voice.volume->AddChild(voice.pitch);
        adder->AddChild(voice.volume);
    }
    PullAll(*adder, out);
    TAdder::Destroy_TAdder(&adder);
    for (Voice& voice : voices) {
        TVolPan::Destroy_TVolPan(&voice.volume);
        TPitchShifter::Destroy_TPitchShifter(&voice.pitch);
        TDecoder::Destroy_TDecoder(&voice.decoder);
        CSource::Destroy_Source(&voice.source);
    }
}

void BM_SixtyFourSoundsThroughTheManager(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ready) {
        state.SkipWithError("the samples could not be loaded");
        return;
    }
    SndManager& manager = *SndManager::Instance();
    if (manager.GetRenderer() == nullptr && manager.Init(Pcm(2), nullptr) != 1) {
        state.SkipWithError("the manager does not start");
        return;
    }
    // Every sound audible: the measure is of the paths, not of the ranking.
    const _tdstHwModuleInfo module{kVoices};
    manager.GetVirtualPlayer().SetHwModuleInfo(kVoices, &module, 1);
    std::vector<int16_t> managed(2 * kFrames), plain(2 * kFrames);
    ManagerPass(bench, managed);
    PlainPass(bench, plain);
    if (managed != plain) {
        state.SkipWithError("the manager and the plain graph disagree");
        return;
    }
    std::vector<double> managerTimes, plainTimes;
    for (auto _ : state) {
        plainTimes.push_back(bench::Time([&] { PlainPass(bench, plain); }));
        managerTimes.push_back(bench::Time([&] { ManagerPass(bench, managed); }));
        benchmark::DoNotOptimize(managed.data());
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames * kVoices);
    const double managerNs = bench::Median(managerTimes);
    const double plainNs = bench::Median(plainTimes);
    constexpr double kAudioNs = kSeconds * 1e9;
    state.counters["x_realtime_manager"] = managerNs > 0.0 ? kAudioNs / managerNs : 0.0;
    state.counters["x_realtime_plain"] = plainNs > 0.0 ? kAudioNs / plainNs : 0.0;
    state.counters["ratio_vs_plain"] = managerNs > 0.0 ? plainNs / managerNs : 0.0;
}

void BM_SixtyFourVoicesParameterChange(benchmark::State& state) {
    Bench& bench = TheBench();
    SndManager& manager = *SndManager::Instance();
    if (!bench.ready || (manager.GetRenderer() == nullptr && manager.Init(Pcm(2), nullptr) != 1)) {
        state.SkipWithError("the manager or the samples do not start");
        return;
    }
    static VUSKFXCHAININFO fx;
    std::vector<void*> voices;
    std::vector<CPath*> paths;
    for (const auto& resource : bench.resources) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        void* voice = manager.Play(_tduRefRes{resource.GetInternalIndex()}, &param, 0, 0, fx);
        if (voice == SND_C_InvalidVoice) {
            state.SkipWithError("a voice does not start");
            return;
        }
        voices.push_back(voice);
        paths.push_back(static_cast<ManagerToolVoice*>(static_cast<ManagerVoice*>(voice))->GetPath());
    }
    uint32_t step = 0;
    const auto Next = [&step] {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.rVolume = -static_cast<SndReal>((step % 64) << 16);
        param.ucPan = static_cast<uint8_t>(step % 129);
        ++step;
        return param;
    };
    std::vector<double> managerTimes, plainTimes;
    for (auto _ : state) {
        _SoundParam param = Next();
        plainTimes.push_back(bench::Time([&] {
            VuskToolAutoLock lock;
            for (CPath* path : paths) {
                path->SetOccObstParams(&param.stOccObst);
                path->SetPublicSndParam(&param, 0);
                path->SetUserEffectParams(fx, 0);
            }
        }));
        param = Next();
        managerTimes.push_back(bench::Time([&] {
            for (void* voice : voices) benchmark::DoNotOptimize(manager.SetParam(voice, &param, fx));
        }));
    }
    for (void* voice : voices) manager.Stop(voice);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVoices);
    const double managerNs = bench::Median(managerTimes);
    const double plainNs = bench::Median(plainTimes);
    state.counters["ns_per_voice_manager"] = managerNs / kVoices;
    state.counters["ns_per_voice_plain"] = plainNs / kVoices;
    state.counters["ratio_vs_plain"] = managerNs > 0.0 ? plainNs / managerNs : 0.0;
}

}  // namespace

BENCHMARK(BM_SixtyFourSoundsThroughTheManager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixtyFourVoicesParameterChange)->Unit(benchmark::kMicrosecond);
