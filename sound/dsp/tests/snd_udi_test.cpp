// The console renderer: its pull of the mix into the output stream (what each
// pull result gives, and a tone heard whole through the stream voices), its
// audio modes on stereo and mono consoles, and its hardware stream tools (a
// ring pre-filled before its voice starts, the end of a tool's data, the
// 33rd tool, the order kept when one stops).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/sc/sc.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_ring.h"
#include "sound/dsp/snd_udi.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

using sndtest::Pcm;
using sndtest::ScriptedPull;
using sndtest::ScriptedTool;

// A 1 kHz tone on both channels, its phase running on from pull to pull.
class ToneTool : public CTool {
public:
    ToneTool() { SetOutputFormat(Pcm(2, 32000)); }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) override {
        for (uint32_t i = 0; i < buffer->ulNbFrames; ++i, ++phase) {
            buffer->pSamples[2 * i] = Tone(phase, 12000);
            buffer->pSamples[2 * i + 1] = Tone(phase, -6000);
        }
        *framesOut = buffer->ulNbFrames;
        return SND_TOOL_DATA;
    }
    static int16_t Tone(uint32_t i, double amplitude) {
        return static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / 32000.0)));
    }
    uint32_t phase = 0;
};

// PCM bytes (stereo unless said), a constant value, for a given total; END on
// the pull that reaches it.
class FiniteBytes : public CTool {
public:
    explicit FiniteBytes(uint32_t total, uint32_t channels = 2) : m_ulLeft(total) {
        SetOutputFormat(Pcm(channels, 32000));
    }
    int32_t AddChild(CTool*) override { return -1; }
    bool ChangeChild(CTool*, int32_t) override { return false; }
    bool RemoveChild(int32_t) override { return false; }
    bool IsInputFormatValid(const _SND_tdstToolFormat&) const override { return false; }
    int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void*, int32_t) override {
        ++pulls;
        const uint32_t n = std::min(buffer->ulNbBytes, m_ulLeft);
        auto* samples = reinterpret_cast<int16_t*>(buffer->pBytes);
        for (uint32_t i = 0; i < n / 2; ++i) samples[i] = 1000;
        m_ulLeft -= n;
        *bytesOut = n;
        if (n == 0) return SND_TOOL_DONE;
        return m_ulLeft == 0 ? SND_TOOL_END : SND_TOOL_DATA;
    }
    uint32_t pulls = 0;

private:
    uint32_t m_ulLeft;
};

class Renderer : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        m_sc = SCHostGetSettings();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
    }
    void TearDown() override {
        Destroy_DUdi(&m_renderer);
        SND_g_OutputHostConfig = {};
        SCHostSetSettings(m_sc);
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    void Start(uint8_t soundMode = SC_SOUND_MODE_STEREO) {
        SCHostSettings s = m_sc;
        s.soundMode = soundMode;
        SCHostSetSettings(s);
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .capture = true}));
        ASSERT_EQ(Create_DUdi(&m_renderer, Pcm(2, 32000), nullptr), 1);
        ASSERT_NE(m_renderer, nullptr);
    }
    DUdi& Udi() { return *static_cast<DUdi*>(m_renderer); }
    CAudioRenderer* m_renderer = nullptr;
    SCHostSettings m_sc{};
};

TEST_F(Renderer, EachPullResultFillsTheTwoHalves) {
    Start();
    constexpr uint32_t n = 512;
    std::vector<int16_t> out(2 * n, 7);
    Udi().GetData(out.data(), n);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; })) << "no child: silence";

    ScriptedTool child(Pcm(2, 32000));
    ASSERT_EQ(Udi().AddChild(&child), 0);
    struct Case {
        ScriptedPull pull;
        uint32_t heard;  // frames of the ramp at the start of each half
    } cases[] = {{{-1, SND_TOOL_DATA}, n},   {{100, SND_TOOL_END}, 100},      {{-1, SND_TOOL_ERROR}, 0},
                 {{-1, SND_TOOL_SILENCE}, 0}, {{0, SND_TOOL_PAUSED}, 0},       {{200, SND_TOOL_STARVING}, 200},
                 {{-1, SND_TOOL_DONE}, 0},    {{300, SND_TOOL_END_SOON}, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pull.result);
        std::vector<int16_t> before(2 * n);
        child.script.push_back({-1, SND_TOOL_DATA});
        Udi().GetData(before.data(), n);
        ASSERT_NE(before[0], 0);
        const int16_t next = static_cast<int16_t>(before[n - 1] + 2);  // the ramp's next left sample
        child.script.push_back(c.pull);
        std::fill(out.begin(), out.end(), 7);
        Udi().GetData(out.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const int16_t left = i < c.heard ? static_cast<int16_t>(next + 2 * i) : 0;
            ASSERT_EQ(out[i], left) << "left " << i << (c.heard == 0 ? ": the previous block is never replayed" : "");
            ASSERT_EQ(out[n + i], i < c.heard ? left + 1 : 0) << "right " << i;
        }
    }
    EXPECT_TRUE(Udi().RemoveChild(0));
}

TEST_F(Renderer, AToneThroughTheRendererComesOutWhole) {
    Start();
    ToneTool tone;
    ASSERT_EQ(m_renderer->AddChild(&tone), 0);
    AXHostTakeOutput();
    for (uint32_t i = 0; i < 120; ++i) {  // 2 s: the 96 ms stream rings wrap 20 times
        fn_v_updateStreamBuffer();
        AXHostMixFrames(i % 3 == 2 ? 5 : 6);
    }
    std::vector<int16_t> out = AXHostTakeOutput();
    size_t first = 0;
    while (first < out.size() && out[first] == 0 && out[first + 1] == 0) first += 2;
    ASSERT_LT(first, out.size());
    const size_t frames = (out.size() - first) / 2;
    EXPECT_GT(frames, 55000u);
    ASSERT_LE(frames, tone.phase) << "nothing is played twice";
    // The first frame heard is the tone's first sample after zero.
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_NEAR(out[first + 2 * i], ToneTool::Tone(static_cast<uint32_t>(i + 1), 12000), 1.0) << i;
        ASSERT_NEAR(out[first + 2 * i + 1], ToneTool::Tone(static_cast<uint32_t>(i + 1), -6000), 1.0) << i;
    }
}

TEST_F(Renderer, ModesOfStereoSurroundAndMonoConsoles) {
    struct Case {
        uint8_t console;
        int32_t hardware, software, position;
        uint32_t axMode;
    } cases[] = {{SC_SOUND_MODE_STEREO, 1, 1, 0, AX_MODE_STEREO},
                 {SC_SOUND_MODE_SURROUND, 3, 3, 1, AX_MODE_DPL2},
                 {SC_SOUND_MODE_MONO, 1, 1, 0, AX_MODE_STEREO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.console));
        AXSetMode(AX_MODE_STEREO);
        Start(c.console);
        EXPECT_EQ(static_cast<int32_t>(m_renderer->GetHardwareAudioMode()), c.hardware);
        EXPECT_EQ(static_cast<int32_t>(m_renderer->GetSoftwareAudioMode()), c.software);
        EXPECT_EQ(static_cast<int32_t>(m_renderer->GetPositionFormatForRenderer()), c.position);
        EXPECT_EQ(AXGetMode(), c.axMode);
        EXPECT_NEAR(m_renderer->GetLatency(), -0.024f, 1e-6f);
        const bool mono = c.console == SC_SOUND_MODE_MONO;
        EXPECT_EQ(m_renderer->SetHardwareAudioMode(static_cast<_SND_tdeAudioMode>(1)), !mono);
        EXPECT_EQ(m_renderer->SetHardwareAudioMode(static_cast<_SND_tdeAudioMode>(0)), mono);
        EXPECT_FALSE(m_renderer->SetHardwareAudioMode(static_cast<_SND_tdeAudioMode>(2)));
        Destroy_DUdi(&m_renderer);
        EXPECT_EQ(m_renderer, nullptr);
    }
}

int32_t IndexOf(void* handle) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)); }

// The renderer reads neither at a stream tool's creation.
alignas(8) const unsigned char g_unread[8] = {};
const _SoundParam& NoParam() { return *reinterpret_cast<const _SoundParam*>(g_unread); }
const VUSKFXCHAININFO& NoFx() { return *reinterpret_cast<const VUSKFXCHAININFO*>(g_unread); }

TEST_F(Renderer, AStreamToolPrefillsItsRingThenStartsAndTopsItUp) {
    Start();
    FiniteBytes tool(1u << 20);
    void* handle = m_renderer->GetNewHardwareStreamTool(&tool, nullptr, 0, 0, NoParam(), NoFx());
    ASSERT_GE(IndexOf(handle), 0);
    NVoice* nvoice = SND_fn_pGetSampleVoice(IndexOf(handle));
    AudioRingBuffer* ring = nvoice->GetRingBuffer();
    EXPECT_EQ(ring->GetState(), AudioRingBuffer::STATE_IDLE);
    EXPECT_EQ(Udi().GetNbStreamVoices(), 1u);
    std::vector<int16_t> out(1024);
    Udi().GetDataRenderer(out.data(), 512);
    EXPECT_EQ(tool.pulls, 8u) << "three blocks to start, then topped up to the ring's eight";
    EXPECT_EQ(ring->GetFilled(), 8u * 2048u);
    EXPECT_EQ(nvoice->GetConsumerState(), AudioConsumer::STATE_PLAYING);
    EXPECT_EQ(nvoice->GetFirstVoice()->pb.state, AX_PB_STATE_RUN);
    EXPECT_EQ(nvoice->GetSecondVoice()->pb.state, AX_PB_STATE_RUN);
    // The left half of the ring holds the left samples of the tool's frames.
    EXPECT_EQ(static_cast<int16_t*>(AXHostPointer(nvoice->GetStartAddress()))[0], 1000);
    void* stop = handle;
    m_renderer->Stop(&stop);
    EXPECT_EQ(Udi().GetNbStreamVoices(), 0u);
    EXPECT_FALSE(nvoice->IsHWVoiceValid());
}

TEST_F(Renderer, AStreamToolThatEndsStopsOnceItsEndIsPlayed) {
    Start();
    FiniteBytes tool(2048 * 3 + 300);  // the fourth block holds 300 bytes of data
    void* handle = m_renderer->GetNewHardwareStreamTool(&tool, nullptr, 0, 0, NoParam(), NoFx());
    ASSERT_GE(IndexOf(handle), 0);
    NVoice* nvoice = SND_fn_pGetSampleVoice(IndexOf(handle));
    AudioRingBuffer* ring = nvoice->GetRingBuffer();
    std::vector<int16_t> out(1024);
    Udi().GetDataRenderer(out.data(), 512);
    EXPECT_EQ(ring->GetTotalData(), 2048u * 3 + 300);
    EXPECT_EQ(ring->GetEndOffset(), 2048u * 3 + 300);
    EXPECT_GE(ring->GetNbSilences(), 1u) << "the fourth block's tail is silence";
    Voice* voice = Udi().GetStreamVoice(0);
    uint32_t passes = 0;
    while (voice->IsPlaying() && passes < 40) {
        AXHostMixFrames(6);
        EXPECT_LE(ring->GetConsumedData(nvoice->GetCurrentPosInBuffer()), ring->GetTotalData());
        Udi().GetDataRenderer(out.data(), 512);
        ++passes;
    }
    EXPECT_FALSE(voice->IsPlaying()) << "stopped once the platform read past the end";
    // 6,444 bytes of stereo are 1,611 frames: 17 audio frames of 96.
    EXPECT_GE(passes * 6 * 96, 1611u);
    EXPECT_LE(passes * 6 * 96, 1611u + 2 * 6 * 96);
    const uint32_t pulls = tool.pulls;
    Udi().GetDataRenderer(out.data(), 512);
    EXPECT_EQ(tool.pulls, pulls) << "a voice that stopped is no longer updated";
}

TEST_F(Renderer, ThirtyTwoStreamToolsAndTheOrderKeptWhenOneStops) {
    Start();
    std::vector<std::unique_ptr<FiniteBytes>> tools;
    std::vector<void*> handles;
    // Mono: 32 stereo tools would need more platform voices than there are.
    for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) {
        tools.push_back(std::make_unique<FiniteBytes>(1u << 16, 1));
        handles.push_back(m_renderer->GetNewHardwareStreamTool(tools.back().get(), nullptr, 0, 0, NoParam(), NoFx()));
        ASSERT_EQ(IndexOf(handles.back()), i);
    }
    FiniteBytes extra(100);
    EXPECT_EQ(IndexOf(m_renderer->GetNewHardwareStreamTool(&extra, nullptr, 0, 0, NoParam(), NoFx())), -1);
    ScriptedTool mono8(_SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 1, 32000});
    for (int32_t i = 3; i < SND_C_NbSampleVoices; ++i) m_renderer->Stop(&handles[i]);
    EXPECT_EQ(IndexOf(m_renderer->GetNewHardwareStreamTool(&mono8, nullptr, 0, 0, NoParam(), NoFx())), -2)
        << "not 16-bit PCM";
    ASSERT_EQ(Udi().GetNbStreamVoices(), 3u);
    Voice* first = Udi().GetStreamVoice(0);
    Voice* third = Udi().GetStreamVoice(2);
    m_renderer->Stop(&handles[1]);
    ASSERT_EQ(Udi().GetNbStreamVoices(), 2u);
    EXPECT_EQ(Udi().GetStreamVoice(0), first);
    EXPECT_EQ(Udi().GetStreamVoice(1), third);
    EXPECT_EQ(lGetNextAvailableVoiceIndex(), 1) << "the stopped tool's voice is free again";
}

// A hardware sample as the package writer stores it: the renderer reads its
// big-endian decoder records, finds its frames and plays it on a sample
// voice, sample by sample as the writer's own decoder gives it, until its
// end; a record that claims more frames than its data holds is refused.
TEST_F(Renderer, APackagesHardwareSamplePlaysAsWrittenAndEnds) {
    Start();
    namespace W = SndPackageWriter;
    constexpr uint32_t kId = 0x20000081, kData = 0x30000081;
    const W::Sample sample = sndtest::SineAdpcmSample(kId, kData, 1400, 12000);
    W::SampleImages images;
    std::string error;
    ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
    const std::vector<int16_t> expected = W::DecodeConsoleAdpcm(W::EncodeConsoleAdpcm(sample.wave.samples));

    using Vusk::Private::ObjManager;
    auto load = [](uint32_t id, const W::Bytes& image) {
        return ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
    };
    ASSERT_TRUE(load(kData, images.data));
    Vusk::Private::ObjectInfoHandle resource = load(kId, images.resource);
    ASSERT_TRUE(resource);
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(resource.GetObjectInternal());
    ASSERT_NE(mem, nullptr);
    const int32_t index = Udi().PlayHwSample(*mem, SND_fn_stDefaultHwParam());
    ASSERT_GE(index, 0);
    // Heard through the voice's low-pass (open at 16 kHz without an
    // obstruction), its envelope (0x7FFF) and its left volume.
    const AXPB& pb = SND_fn_pGetSampleVoice(index)->GetFirstVoice()->pb;
    const int32_t volume = pb.mix.vL, a0 = pb.lpf.a0, b0 = pb.lpf.b0;
    ASSERT_GT(volume, 0x4000);
    ASSERT_EQ(pb.lpf.on, AX_PB_LPF_ON);
    AXHostTakeOutput();
    AXHostMixFrames(10);
    const std::vector<int16_t> out = AXHostTakeOutput();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) first += 2;
    ASSERT_LT(first, out.size());
    // The sample's first value, possibly a sample of silent history late.
    const size_t lead = expected[0] == 0 ? 1 : 0;
    int32_t filtered = 0;
    for (size_t k = 0; first + 2 * k < out.size() && lead + k < expected.size(); ++k) {
        filtered = (a0 * expected[lead + k] + b0 * filtered) >> 15;
        const int32_t heard = ((filtered * 0x7FFF >> 15) * volume) >> 15;
        ASSERT_NEAR(out[first + 2 * k], heard, 1.0) << "sample " << k;
    }
    EXPECT_TRUE(SND_fn_bTestIsPlayingSample(index));
    AXHostMixFrames(10);  // 1,400 samples are 15 frames of 96
    EXPECT_FALSE(SND_fn_bTestIsPlayingSample(index)) << "ended";

    resource = Vusk::Private::ObjectInfoHandle();
    ASSERT_EQ(ObjManager()->UnloadObject(kId), SND_C_ResultOk);
    W::Bytes shortData = images.resource;
    const uint32_t totalAt = 40 + 96;  // the disk record's total bytes, big-endian
    shortData[totalAt + 2] = 0;
    shortData[totalAt + 3] = 8;
    resource = load(kId, shortData);
    ASSERT_TRUE(resource);
    mem = static_cast<const _tdstBlockResourceMem*>(resource.GetObjectInternal());
    EXPECT_EQ(Udi().PlayHwSample(*mem, SND_fn_stDefaultHwParam()), -1);
    resource = Vusk::Private::ObjectInfoHandle();
    EXPECT_EQ(ObjManager()->UnloadObject(kId), SND_C_ResultOk);
    EXPECT_EQ(ObjManager()->UnloadObject(kData), SND_C_ResultOk);
    // The registry lives in the sound memory, which ends with the test.
    ObjManager()->ReleaseInstance();
    CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
}

}  // namespace
