// The sample layer end to end through the host mixer: the output stream's
// passes (a 1 kHz tone through the rings into a WAV file, a dropped stream
// voice), hardware ADPCM samples on the 32 voices, the remotes' speaker feed,
// the reverb presets and the voices' volumes; an underrun recovered at the
// song's position; and the output stream thread woken by the frames played.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/testing/temp_folder.h"
#include "platform/ax/ax.h"
#include "platform/sc/sc.h"
#include "platform/vi/vi.h"
#include "platform/wpad/wpad_host.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_hwvoice.h"
#include "sound/dsp/snd_output.h"
#include "tools/adpcm/adpcm_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

// A 1 kHz tone, left at full and right at half amplitude, with a phase that
// runs on from block to block.
uint32_t g_phase = 0;
// A cosine starts at its peak, so frame 0 is already non-zero and a test can find the start of the
// tone behind the leading silence. At 32 kHz a period is 32 frames: frame 0 gives the full
// amplitude, frame 8 gives 0 and frame 16 the negative peak.
int16_t Tone(uint32_t i, double amplitude) {
    return static_cast<int16_t>(std::lround(amplitude * std::cos(2 * M_PI * 1000.0 * i / 32000.0)));
}
// The block is planar: the left channel fills out[0..frames) and the right out[frames..2*frames).
// The phase moves once per frame, so g_phase is also the count of frames rendered since SetUp.
void RenderTone(int16_t* out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i, ++g_phase) {
        out[i] = Tone(g_phase, 12000);
        out[frames + i] = Tone(g_phase, 6000);
    }
}

// SetUp puts the hooks and host settings in place but does not start the sample layer. A test may
// change them first and then calls Start. Whoever shuts the layer down inside a test must clear
// m_started, or TearDown shuts it down a second time.
class SampleLayer : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        m_sc = SCHostGetSettings();
        OSSetClockMode(OSClockMode::Manual, 0);  // the speaker alarm waits for the test
        g_phase = 0;
        SND_g_OutputHooks.GetDataRenderer = RenderTone;
        // Without the thread, passes run only where a test calls fn_v_updateStreamBuffer, so the
        // order of refills and mixed frames is exact.
        SND_g_OutputHostConfig.bStartThread = false;
    }
    void TearDown() override {
        // The layer is shut down while its hooks are still set; only then are the process-wide
        // hooks, console settings, mixer setup and clock put back for the tests that follow.
        if (m_started) SND_fn_vDesInitSample();
        SND_g_OutputHooks = {};
        SND_g_OutputHostConfig = {};
        SND_g_pfnGetWiimoteSpeakerFlags = nullptr;
        SCHostSetSettings(m_sc);
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // The sound mode and the mixer's setup are written before SND_fn_eInitSample runs. An ASSERT
    // that fails here leaves only this function, with m_started still false, so TearDown does not
    // shut down a layer that never started.
    void Start(uint8_t soundMode = SC_SOUND_MODE_STEREO, std::string wav = {}) {
        SCHostSettings s = m_sc;
        s.soundMode = soundMode;
        SCHostSetSettings(s);
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .wavPath = wav, .capture = true}));
        ASSERT_EQ(SND_fn_eInitSample(nullptr), 1);
        m_started = true;
    }
    // Passes of the output stream as a 60 Hz retrace would run them among
    // the audio frames (5 or 6 frames of 3 ms each).
    static void Run(uint32_t passes) {
        // Three passes mix 6 + 6 + 5 = 17 frames, or 51 ms, close to the 50 ms of three retraces.
        // The uneven steps keep the refills from falling at the same point of a block each time.
        for (uint32_t i = 0; i < passes; ++i) {
            fn_v_updateStreamBuffer();
            AXHostMixFrames(i % 3 == 2 ? 5 : 6);
        }
    }
    bool m_started = false;
    // The console settings found at SetUp: Start changes a copy of them, and TearDown writes them
    // back.
    SCHostSettings m_sc{};
};

TEST_F(SampleLayer, AToneComesOutWholeAcrossRingWraps) {
    const testkit::TempFolder folder("snd_tone");
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("tone.wav");
    Start(SC_SOUND_MODE_STEREO, path);
    Run(150);  // 2.6 s: the 96 ms rings wrap 27 times
    // Taken before the shutdown, as the upper bound for the number of frames that can be heard.
    uint32_t rendered = g_phase;
    SND_fn_vDesInitSample();
    m_started = false;

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A plain PCM WAV header takes 44 bytes. This check also keeps the unsigned subtraction below
    // from wrapping when the file is empty or short.
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    // The samples are interleaved, so the search steps by 2 to stay on the left channel. It stops
    // at the tone's frame 0, whose left value is near 12000, and every later comparison counts
    // from there.
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) first += 2;
    ASSERT_LT(first, samples.size());
    size_t frames = (samples.size() - first) / 2;
    // 150 passes mix 850 audio frames of 96 samples, 81,600 in all; the bound leaves room for the
    // silence before the tone.
    EXPECT_GT(frames, 70000u);
    ASSERT_LE(frames, rendered) << "nothing is played twice";
    // The stream voices mix at 0x7FFF of full: one step below at most.
    for (size_t i = 0; i < frames; ++i) {
        // 12000 * 0x7FFF / 0x8000 is 11999.6, so the volume alone can cost one step. A repeated or
        // lost block would shift the phase and miss by far more.
        ASSERT_NEAR(samples[first + 2 * i], Tone(static_cast<uint32_t>(i), 12000), 1.0) << "left frame " << i;
        ASSERT_NEAR(samples[first + 2 * i + 1], Tone(static_cast<uint32_t>(i), 6000), 1.0) << "right frame " << i;
    }
}

// Priority tells the kinds of voice apart on the host: the tests here find the two stream voices
// at 31 and the sample voices at 30.
int CountVoicesOfPriority(uint32_t priority) {
    int n = 0;
    for (uint32_t i = 0; i < AX_MAX_VOICES; ++i) n += AXHostGetVoice(i)->priority == priority ? 1 : 0;
    return n;
}

TEST_F(SampleLayer, ADroppedStreamVoiceIsRecreatedAtTheSameWritePosition) {
    Start();
    Run(20);
    // Both positions are byte addresses and are read before the drop, because the test compares
    // the recreated voices' ring with where the old ones stood.
    uint32_t write = SND_fn_ulGetStreamWritePos();
    uint32_t start = SND_fn_pGetStreamVoice(0)->GetStartAddress();
    AXHostDropVoice(SND_fn_pGetStreamVoice(1)->GetFirstVoice());
    EXPECT_EQ(CountVoicesOfPriority(31), 1) << "the left one goes at the next pass";
    // A constant block in place of the tone makes what the next pass writes easy to recognise in
    // the ring. The loop covers 2 * frames samples, which is both channels.
    SND_g_OutputHooks.GetDataRenderer = [](int16_t* out, uint32_t frames) {
        for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = 1234;
    };
    fn_v_updateStreamBuffer();
    ASSERT_NE(SND_fn_pGetStreamVoice(0), nullptr);
    ASSERT_NE(SND_fn_pGetStreamVoice(1), nullptr);
    EXPECT_TRUE(SND_fn_pGetStreamVoice(0)->IsHWVoiceValid());
    EXPECT_TRUE(SND_fn_pGetStreamVoice(1)->IsHWVoiceValid());
    EXPECT_EQ(CountVoicesOfPriority(31), 2);
    // The address is the one from before the drop, so this also requires the new left voice to
    // play from the same ring memory.
    auto* left = static_cast<int16_t*>(AXHostPointer(start));
    EXPECT_EQ(left[(write - start) / 2], 1234) << "the first block after goes where the last one stopped";
    // A block is 512 samples, or 1,024 bytes, per channel, so index 511 is the last sample of the
    // first block written.
    EXPECT_EQ(left[(write - start) / 2 + 511], 1234);
}

uint32_t g_blocks = 0;
// It is called once per block, so the counter gives the blocks a pass asked for. The 4 in the size
// is two channels of two bytes each.
void CountBlocks(int16_t* out, uint32_t frames) {
    ++g_blocks;
    std::memset(out, 0, 4 * frames);
}

// The counts match a pass that writes 1,024-byte blocks for as long as more than 2,048 bytes lie
// between the write and play positions. With 5000 bytes the distance goes 3976, 2952, 1928, which
// makes three blocks; with exactly 2048 nothing is written.
TEST_F(SampleLayer, APassRefillsWhatThePlayerLeftBehind) {
    SND_g_OutputHooks.GetDataRenderer = CountBlocks;
    Start();
    struct Case {
        uint32_t ahead;  // bytes the play position leads the write position
        uint32_t blocks;
    } cases[] = {{3000, 1}, {5000, 3}, {2048, 0}, {6000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        NVoice* left = SND_fn_pGetStreamVoice(0);
        uint32_t start = left->GetStartAddress();
        // The cases share one running stream, so each starts from wherever the previous one left
        // the write position.
        uint32_t write = SND_fn_ulGetStreamWritePos();
        // The play position is set relative to the start of the ring and taken modulo its size,
        // since write + ahead may pass the end.
        uint32_t play = start + (write - start + c.ahead) % SND_C_StreamBufferBytes;
        // The voice's address counts 16-bit samples while the ring positions count bytes, hence
        // the division by 2.
        AXSetVoiceCurrentAddr(left->GetFirstVoice(), play / 2);
        g_blocks = 0;
        fn_v_updateStreamBuffer();
        EXPECT_EQ(g_blocks, c.blocks);
        EXPECT_EQ(SND_fn_ulGetStreamWritePos(), start + (write - start + 1024 * c.blocks) % SND_C_StreamBufferBytes)
            << "the write position wraps at the ring's end";
    }
}

// A hardware sample of the writer's ADPCM in the audio memory.
struct HwSample {
    // sample.apChannel points into the same object, at channel. A copy or a move would leave it
    // pointing at the old place, which is why MakeSample returns the object on the heap.
    SND_tdstHwSample sample{};
    SND_tdstAdpcmChannel channel{};
    uint32_t count = 0;
};

std::unique_ptr<HwSample> MakeSample(uint32_t count, bool loop, bool speaker = false) {
    std::vector<int16_t> pcm(count);
    for (uint32_t i = 0; i < count; ++i) pcm[i] = static_cast<int16_t>(15000 * std::sin(i * 0.07));
    // The last argument is the sample the loop returns to; -1 encodes a sample without a loop.
    AdpcmWriter::Encoded e = AdpcmWriter::Encode(pcm.data(), count, loop ? 0 : -1);
    auto* data = static_cast<uint8_t*>(VuskExt::Memory::Alloc(static_cast<uint32_t>(e.frames.size()), 32,
                                                              VuskExt::Memory::MEMORY_MEM2,
                                                              VuskExt::Memory::ALLOCATOR_DEFAULT));
    std::memcpy(data, e.frames.data(), e.frames.size());
    auto s = std::make_unique<HwSample>();
    std::memcpy(s->channel.stAdpcm.a, e.coefs, sizeof(e.coefs));
    // In the platform's ADPCM each frame opens with a byte of predictor and scale, and the decoder
    // has to start with the first frame's.
    s->channel.stAdpcm.pred_scale = e.frames[0];
    s->channel.stLoop = {e.loopPredScale, static_cast<uint16_t>(e.loopYn1), static_cast<uint16_t>(e.loopYn2)};
    s->channel.ulLoopStart = AdpcmWriter::NibbleOfSample(0);
    // Voice addresses count nibbles and include the frame headers, so sample numbers have to be
    // converted. The end is the last sample itself, count - 1, not one past it.
    s->channel.ulEndOffset = AdpcmWriter::NibbleOfSample(count - 1);
    // The initialiser is positional and follows the order of the fields in SND_tdstHwSample. The
    // voice is given a physical address, not the host pointer.
    s->sample = {1, 32000, loop ? 1u : 0u, 0, 0, speaker ? 1u : 0u, 0x10000, AXHostPhysical(data),
                 static_cast<uint32_t>(e.frames.size()), {&s->channel, nullptr}};
    s->count = count;
    return s;
}

// Volumes are decibels in 16.16 fixed point, so 0 means no attenuation rather than silence.
// 0x10000 is 1.0, the unchanged pitch.
SND_tdstHwVoiceParam FullVolume() { return {0, 0, 0, 0x10000, 0, 0, {}, 0.0f}; }

TEST_F(SampleLayer, ThirtyTwoSampleVoicesAndASampleThatEnds) {
    Start();
    auto looping = MakeSample(1400, true);
    // One sample can feed any number of voices, and the index handed out is the lowest free one,
    // so the loop expects 0, 1, 2 and so on.
    for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) ASSERT_EQ(SND_fn_lPlaySample(&looping->sample, FullVolume()), i);
    EXPECT_EQ(SND_fn_lPlaySample(&looping->sample, FullVolume()), -1) << "a 33rd voice";
    SND_fn_vStopSample(7);
    auto once = MakeSample(3000, false);  // 94 ms
    ASSERT_EQ(SND_fn_lPlaySample(&once->sample, FullVolume()), 7);
    for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) {
        // The other voices would drown the sample under test. Stopping them also frees index 0,
        // which the check for the next available voice relies on.
        if (i != 7) SND_fn_vStopSample(i);
    }
    // Drops what has been captured so far, so that the peak measured below comes from the next ten
    // frames only.
    AXHostTakeOutput();
    AXHostMixFrames(10);
    EXPECT_TRUE(SND_fn_bTestIsPlayingSample(7));
    float pos = SND_fn_fGetPosSample(7);
    // Ten frames of 96 samples are 960 samples, a position of 0.03 s.
    EXPECT_NEAR(pos, 10 * 96 / 32000.0, 0.002);
    std::vector<int16_t> out = AXHostTakeOutput();
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 10000) << "heard";
    // With these the voice has had 40 * 96 = 3,840 samples of time, more than the 3,000 it holds.
    AXHostMixFrames(30);
    EXPECT_FALSE(SND_fn_bTestIsPlayingSample(7)) << "ended";
    EXPECT_EQ(lGetNextAvailableVoiceIndex(), 0);
    EXPECT_EQ(CountVoicesOfPriority(30), 0) << "its platform voice went back";
}

TEST_F(SampleLayer, ParametersWaitTwoFramesAfterTheStart) {
    Start();
    auto sample = MakeSample(1400, true);
    int32_t index = SND_fn_lPlaySample(&sample->sample, FullVolume());
    // A reference into the live voice's parameter block, so the later checks see what
    // SND_fn_bSetParamSample wrote without fetching it again.
    const AXPBMIX& mix = SND_fn_pGetSampleVoice(index)->GetFirstVoice()->pb.mix;
    SND_tdstHwVoiceParam quieter = FullVolume();
    quieter.rVolumeLeft = quieter.rVolumeRight = -12 * 65536;
    // The call reports success even while the change is held off, so its result does not tell
    // whether the volume was written.
    EXPECT_TRUE(SND_fn_bSetParamSample(index, quieter));
    EXPECT_EQ(mix.vL, 0x8000) << "within two frames of the start nothing is rewritten";
    AXHostMixFrames(3);
    // The parameters are passed again once three frames have gone by; the test does not count on
    // the earlier ones having been kept.
    EXPECT_TRUE(SND_fn_bSetParamSample(index, quieter));
    EXPECT_EQ(mix.vL, SND_fn_lConvertDb2LinearVolume(-12 * 65536, 16));
}

// One bit per remote: 5 is binary 101, which selects remotes 0 and 2 and leaves out 1.
uint32_t g_speakerFlags = 5;
bool SpeakerFlags(uint32_t type, uint32_t, uint32_t, uint32_t, uint32_t* flags) {
    // Only object type 3 has a record. Returning false is how the hook says that a type has none,
    // which the end of the speaker test uses with type 9.
    if (type != 3) return false;
    *flags = g_speakerFlags;
    return true;
}

TEST_F(SampleLayer, SpeakerFlagsFiveFeedRemotesZeroAndTwoWithSilenceSkipped) {
    WPADHostScript script;
    script.Connect(0, 0).Connect(0, 1).Connect(0, 2).Length(1000);
    WPADHostReset();
    WPADHostSetSource(&script);
    KPADInit();
    // The remotes connect only as host frames are stepped, so the loop steps until the library
    // reports it is ready; the speaker commands come after that.
    WPADHostStepFrame();
    while (WPADGetStatus() != WPAD_STATUS_READY) WPADHostStepFrame();
    for (int32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(WPADControlSpeaker(c, WPAD_SPEAKER_ON), WPAD_ERR_NONE);
        ASSERT_EQ(WPADControlSpeaker(c, WPAD_SPEAKER_PLAY), WPAD_ERR_NONE);
        // Empties each channel's packet list, so that anything found later came from
        // UpdateSpeaker.
        WPADHostTakeSpeakerPackets(c);
    }
    Start();
    SND_g_pfnGetWiimoteSpeakerFlags = SpeakerFlags;
    AXHostMixFrames(3);
    // The clock is manual, so the alarm does not fire by itself and the test calls its handler
    // directly.
    UpdateSpeaker(nullptr, nullptr);
    for (int32_t c = 0; c < 3; ++c) EXPECT_TRUE(WPADHostTakeSpeakerPackets(c).empty()) << "silence is not sent";
    int16_t block[40];
    // The remote mix runs at 6 kHz, 18 samples per audio frame. Three frames give 54, the handler
    // takes 40, and the 14 remaining do not fill a request for 40, so 0 come back.
    EXPECT_EQ(AXRmtGetSamples(0, block, 40), 0u) << "but it was read: 14 samples are left";

    auto sample = MakeSample(1400, true, true);
    SND_tdstHwVoiceParam param = FullVolume();
    param.ulObjectType = 3;
    int32_t index = SND_fn_lPlaySample(&sample->sample, param);
    ASSERT_GE(index, 0);
    const AXPB& pb = SND_fn_pGetSampleVoice(index)->GetFirstVoice()->pb;
    // A voice sent to the remotes is taken out of the main mix; its volume goes to the main and
    // aux sends of the selected remotes instead.
    EXPECT_EQ(pb.mix.vL, 0);
    EXPECT_EQ(pb.mix.vR, 0);
    EXPECT_EQ(pb.rmtMix.vMain0, 0x8000);
    EXPECT_EQ(pb.rmtMix.vAux0, 0x8000);
    EXPECT_EQ(pb.rmtMix.vMain1, 0);
    EXPECT_EQ(pb.rmtMix.vMain2, 0x8000);
    EXPECT_EQ(pb.rmtMix.vMain3, 0);
    // Each round produces 54 remote samples, enough for at least one block of 40.
    for (int tick = 0; tick < 6; ++tick) {
        AXHostMixFrames(3);
        UpdateSpeaker(nullptr, nullptr);
    }
    for (int32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        auto packets = WPADHostTakeSpeakerPackets(c);
        EXPECT_EQ(packets.empty(), c == 1);
        // 40 samples of 4 bits each are 20 bytes.
        for (const auto& p : packets) EXPECT_EQ(p.size(), 20u);
    }

    // A type the game has no record for: no speakers, the main mix instead.
    param.ulObjectType = 9;
    int32_t other = SND_fn_lPlaySample(&sample->sample, param);
    EXPECT_FALSE(SND_fn_pGetSampleVoice(other)->IsRemoteSpeaker());
    EXPECT_GT(SND_fn_pGetSampleVoice(other)->GetFirstVoice()->pb.mix.vL, 0);
    // The script is a local object, so the host must let go of it before the test returns.
    WPADHostSetSource(nullptr);
    WPADHostReset();
}

TEST_F(SampleLayer, VolumesOfStereoAndMonoConsoles) {
    struct Case {
        const char* why;
        uint8_t soundMode;
        SndReal left, right;  // dB
        uint8_t frontBack;
        int32_t format;
        int32_t vL, vR, vS, vAuxCL;
    };
    // The expected volumes go through the layer's own conversion, so this table tests how volumes
    // are shared out, not the conversion itself.
    const int32_t full = SND_fn_lConvertDb2LinearVolume(0, 16);
    const int32_t half = SND_fn_lConvertDb2LinearVolume(-6 * 65536, 16);
    // Mono averages the linear volumes, not the decibels. In surround, a front/back of 32 moves a
    // quarter of the full 0x8000, which is 0x2000, to the surround sends and leaves 0x6000 on each
    // side.
    const Case cases[] = {
        {"stereo keeps the pan", SC_SOUND_MODE_STEREO, 0, -6 * 65536, 0, 0, full, half, 0, 0},
        {"mono averages", SC_SOUND_MODE_MONO, 0, -6 * 65536, 0, 0, (full + half) / 2, (full + half) / 2, 0, 0},
        {"surround sends the back share", SC_SOUND_MODE_SURROUND, 0, 0, 32, 1, 0x6000, 0x6000, 0x2000, 0x2000},
    };
    auto sample = MakeSample(1400, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The sound mode is set ahead of the layer's start, so each case needs a start and a
        // shutdown of its own.
        Start(c.soundMode);
        SND_tdstHwVoiceParam p = FullVolume();
        p.rVolumeLeft = c.left;
        p.rVolumeRight = c.right;
        p.ucFrontBack = c.frontBack;
        p.lPositionFormat = c.format;
        NVoice* v = SND_fn_pGetSampleVoice(SND_fn_lPlaySample(&sample->sample, p));
        const AXPBMIX& mix = v->GetFirstVoice()->pb.mix;
        EXPECT_EQ(mix.vL, c.vL);
        EXPECT_EQ(mix.vR, c.vR);
        EXPECT_EQ(mix.vS, c.vS);
        EXPECT_EQ(mix.vAuxCL, c.vAuxCL);
        SND_fn_vDesInitSample();
        m_started = false;
    }
}

TEST_F(SampleLayer, AStereoSampleWithoutItsOwnPanPlaysCentredAtItsVolume) {
    Start();
    auto sample = MakeSample(1400, true);
    sample->sample.ulNbChannels = 2;
    // Both channels use the same data, since only the volumes matter here.
    sample->sample.apChannel[1] = &sample->channel;
    NVoice* v = SND_fn_pGetSampleVoice(SND_fn_lPlaySample(&sample->sample, FullVolume()));
    ASSERT_NE(v, nullptr);
    const int32_t full = SND_fn_lConvertDb2LinearVolume(0, 16);
    const int32_t half = SND_fn_lConvertDb2LinearVolume(-6 * 65536, 16);
    const int32_t quiet = SND_fn_lConvertDb2LinearVolume(-96 * 65536, 16);
    struct Case {
        const char* why;
        uint32_t stereoPan;
        SndReal left, right;  // dB, as the pan split them
        int32_t vL, vR;
    } cases[] = {
        {"half way to a side", 0, 0, -6 * 65536, full, full},
        {"at a side", 0, -96 * 65536, 0, full, full},
        {"the sample keeps its pan", 1, 0, -96 * 65536, full, quiet},
        {"its pan, half way", 1, -6 * 65536, 0, half, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // With the flag clear, the louder of the two sides is used for both: -96 dB and 0 dB give
        // full and full. With it set, each side keeps its own volume.
        sample->sample.bStereoPan = c.stereoPan;
        SND_tdstHwVoiceParam p = FullVolume();
        p.rVolumeLeft = c.left;
        p.rVolumeRight = c.right;
        AXPBMIX mix;
        AXPBRMTMIX remote{};
        AXPBSRC src;
        // The results land in local blocks, so they can be checked at once, without the two-frame
        // wait that SND_fn_bSetParamSample applies.
        v->SetVolPanPitch(p, mix, remote, src, 0, 0x10000);
        EXPECT_EQ(mix.vL, c.vL);
        EXPECT_EQ(mix.vR, c.vR);
    }
}

TEST_F(SampleLayer, PitchRatiosAreClamped) {
    Start();
    auto sample = MakeSample(1400, true);
    NVoice* v = SND_fn_pGetSampleVoice(SND_fn_lPlaySample(&sample->sample, FullVolume()));
    struct Case {
        SndReal pitch;
        uint32_t ratio;
    } cases[] = {{0x10000, 0x10000}, {0x80000, 0x40000}, {0x10, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        SND_tdstHwVoiceParam p = FullVolume();
        p.rPitch = c.pitch;
        AXPBMIX mix;
        AXPBRMTMIX remote{};
        AXPBSRC src;
        v->SetVolPanPitch(p, mix, remote, src, 0, 0x10000);
        // The ratio is stored as two 16-bit halves. The high one is widened to unsigned before the
        // shift, so it cannot overflow a signed int.
        EXPECT_EQ((uint32_t{src.ratioHi} << 16) | src.ratioLo, c.ratio);
    }
}

class ReverbPresets : public SampleLayer {
protected:
    // The settings were initialised from a handle of the object manager, so they are destroyed
    // before it. The sample layer goes last, in the base class.
    void TearDown() override {
        SND_vDestroyProjectSettings();
        Vusk::Private::ObjManager()->ReleaseInstance();
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SampleLayer::TearDown();
    }
};

TEST_F(ReverbPresets, PresetsAreClampedAndTheReverbRunsOnAuxA) {
    SndProjectWriter::Project project;
    // Values are 16.16. Here 20.0, 0.5, 3.0 and 200.0 are beyond the limits and must come out as
    // 10.0, 0.1, 1.0 and 100.0.
    SndProjectWriter::Reverb big{0x11, {20 << 16, 1 << 15, 3 << 16, 0x8000, 0x8000, 200 << 16}};
    SndProjectWriter::Reverb small{0x12, {1 << 16, 0, 0, 0, 0x4000, 0}};
    project.reverbs = {big, small};
    SndProjectWriter::Bytes bytes;
    std::string error;
    ASSERT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << error;
    const SndPackageWriter::Bytes image =
        SndPackageWriter::AtomicImage(SND_C_ProjectObjectId, SndPackageWriter::kClassProject, bytes);
    auto handle = Vusk::Private::ObjManager()->LoadObject(SND_C_ProjectObjectId, image.data(),
                                                          static_cast<uint32_t>(image.size()));
    // The presets are looked up in these settings, so they must be loaded before
    // SND_fn_vSetEffectSample is called.
    ASSERT_EQ(TheProjectSettings()->Initialize(handle), SND_C_ResultOk);
    Start();

    SND_fn_vSetEffectSample(0x99);
    EXPECT_FALSE(SND_fn_bIsReverbInUse()) << "an unknown preset does nothing";
    SND_fn_vSetEffectSample(0x11);
    ASSERT_TRUE(SND_fn_bIsReverbInUse());
    // The pointer is kept over the change of preset: the checks after preset 0x12 read the new
    // values through it.
    const AXFX_REVERBHI* r = SND_fn_pGetReverbParam();
    EXPECT_FLOAT_EQ(r->time, 10.0f);
    EXPECT_FLOAT_EQ(r->preDelay, 0.1f);
    EXPECT_FLOAT_EQ(r->coloration, 1.0f);
    EXPECT_FLOAT_EQ(r->crosstalk, 100.0f);
    AXAuxCallback callback;
    void* context;
    AXGetAuxACallback(&callback, &context);
    EXPECT_EQ(callback, AXFXReverbHiCallback);
    SND_fn_vSetEffectSample(0x12);
    EXPECT_FLOAT_EQ(r->time, 1.0f);
    EXPECT_FLOAT_EQ(r->mix, 0.25f);

    // A sample sent to the reverb leaves a tail after it ends.
    auto sample = MakeSample(700, false);
    sample->sample.bSend = 1;
    SND_fn_lPlaySample(&sample->sample, FullVolume());
    AXHostTakeOutput();
    AXHostMixFrames(60);
    std::vector<int16_t> out = AXHostTakeOutput();
    double tail = 0;
    // An audio frame is 96 stereo pairs, 192 values, so the sum starts 120 ms in, long after the
    // dry sample's 700 samples are over.
    for (size_t i = 40 * 192; i < out.size(); ++i) tail += std::abs(out[i]);
    EXPECT_GT(tail, 0.0) << "heard 100 ms after the 22 ms sample ended";

    // This id turns the reverb off and takes its callback off the aux bus, whereas an unknown id
    // such as 0x99 leaves things as they are.
    SND_fn_vSetEffectSample(0xFFFFFFFFu);
    EXPECT_FALSE(SND_fn_bIsReverbInUse());
    AXGetAuxACallback(&callback, &context);
    EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(Vusk::Private::ObjManager()->UnloadObject(SND_C_ProjectObjectId), SND_C_ResultOk);
}

TEST_F(SampleLayer, SuspendAndResumeTheSpeakerAlarm) {
    Start();
    SND_fn_vResumeSample();
    EXPECT_FALSE(SND_fn_bIsSampleSuspended()) << "resuming without a suspend does nothing";
    SND_fn_vSuspendSample();
    // Suspends do not nest: after two of them a single resume is enough.
    SND_fn_vSuspendSample();
    EXPECT_TRUE(SND_fn_bIsSampleSuspended());
    SND_fn_vResumeSample();
    EXPECT_FALSE(SND_fn_bIsSampleSuspended()) << "one resume restarts it";
}

// The thread sleeps until the mixer, here on the test's thread, has played a
// block, and then refills the rings; what it wrote is heard.
TEST_F(SampleLayer, TheOutputThreadRefillsAsTheMixerPlays) {
    SND_g_OutputHostConfig.bStartThread = true;
    Start();
    std::vector<int16_t> heard;
    for (int i = 0; i < 60; ++i) {
        // Read before mixing; otherwise a quick pass of the thread could be missed and the wait
        // below would run to its deadline.
        const uint32_t written = SND_fn_ulGetStreamWritePos();
        // Six frames are 576 samples, more than one 512-sample block, so every round gives the
        // thread something to refill.
        AXHostMixFrames(6);
        // On a loaded machine the thread may take a while to get there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // Running into the deadline is not a failure in itself; a refill that came too late shows
        // up in the underrun count at the end.
        while (SND_fn_ulGetStreamWritePos() == written && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::vector<int16_t> out = AXHostTakeOutput();
        heard.insert(heard.end(), out.begin(), out.end());
    }
    SND_fn_vDesInitSample();
    m_started = false;
    EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 11000);
    EXPECT_EQ(SND_GetStreamUnderrunCount(), 0u) << "a pass came for every block";
}

// A song whose every sample tells its position (a ramp of 20,000 steps).
uint32_t g_songAt = 0;
// The ramp fits 16 bits and repeats after 625 ms. The longest hold below is 330 ms, so a song
// resumed at the wrong place cannot look right by landing a whole ramp away.
constexpr int32_t kRamp = 20000;
// Only rendering moves g_songAt. For the ramp to match the clock after a hold, the layer must also
// have rendered the stretch that nobody heard.
void RenderRamp(int16_t* out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i, ++g_songAt) {
        out[i] = static_cast<int16_t>(g_songAt % kRamp);
        out[frames + i] = static_cast<int16_t>(-static_cast<int32_t>(g_songAt % kRamp));
    }
}

// The refills are held back while the mixer plays on: past what the rings
// held, the mixer plays what they had again (the rings wrap round), and the next
// pass counts the underrun and puts the song where it would be had nothing
// been held back, to the sample, not where it stopped.
TEST_F(SampleLayer, AnUnderrunResumesAtTheSongsPosition) {
    struct Case {
        const char* why;
        // The last pass comes 5 frames before the hold, so 12 held frames make 17, or 51 ms,
        // within the 96 ms rings. 37 make 42 frames, or 126 ms, which is past them.
        uint32_t heldFrames;  // audio frames mixed without a pass
        uint32_t underruns;
    } cases[] = {
        {"shorter than the rings hold ahead: nothing is lost", 12, 0},
        {"a little longer: part of a block is skipped", 37, 1},
        {"a third of a second: whole blocks are skipped", 110, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_songAt = 0;
        SND_g_OutputHooks.GetDataRenderer = RenderRamp;
        Start();
        std::vector<int16_t> out;
        // Output is collected after every mix, so out.size() / 2 is the number of stereo frames
        // mixed so far and can mark where the hold begins and ends.
        auto mix = [&](uint32_t frames) {
            AXHostMixFrames(frames);
            std::vector<int16_t> more = AXHostTakeOutput();
            out.insert(out.end(), more.begin(), more.end());
        };
        for (int i = 0; i < 30; ++i) {
            fn_v_updateStreamBuffer();
            mix(i % 3 == 2 ? 5 : 6);
        }
        const size_t heldFrom = out.size() / 2;
        mix(c.heldFrames);
        const size_t resumed = out.size() / 2;
        for (int i = 0; i < 30; ++i) {
            fn_v_updateStreamBuffer();
            mix(i % 3 == 2 ? 5 : 6);
        }
        // Each case expects its own count, not a running total, so the count has to begin at zero
        // again with every start.
        EXPECT_EQ(SND_GetStreamUnderrunCount(), c.underruns);
        SND_fn_vDesInitSample();
        m_started = false;

        // The song's first sample (0) comes after the rings' first silence:
        // the ramp's step 2, the first heard above 0 at the stream voices'
        // volume, places it.
        size_t first = 0;
        while (first < out.size() / 2 && out[2 * first] < 1) ++first;
        ASSERT_LT(first, heldFrom);
        const size_t latency = first - 2;
        // Gives the left value due at output frame i. 100 frames into the song this is 100 *
        // 0x7FFF / 0x8000 = 99 after truncation. The largest product, 19,999 * 0x7FFF, still fits
        // 32 bits.
        auto expected = [&](size_t i) { return int32_t((i - latency) % kRamp) * 0x7FFF / 0x8000; };
        // The frames from heldFrom to resumed are left unchecked, because the mixer may be
        // replaying old ring contents there.
        for (size_t i = first; i < heldFrom; ++i) ASSERT_NEAR(out[2 * i], expected(i), 1) << "frame " << i;
        // From the pass after the hold the song is where the clock says
        // (from the sample after the play position, which the mixer had
        // taken already). The right channel's negative ramp rounds down at
        // the volume and again at the master: two steps.
        for (size_t i = resumed + 1; i < out.size() / 2; ++i) {
            ASSERT_NEAR(out[2 * i], expected(i), 1) << "frame " << i;
            ASSERT_NEAR(out[2 * i + 1], -expected(i), 2) << "frame " << i;
        }
    }
}

}  // namespace
