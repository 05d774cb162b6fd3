// The mixer's voices: the console's ADPCM against a decoder written here from
// the format, a sample that stops at its end, loops, rate conversion, the
// low-pass, the buses and their fold, saturation and voice priorities.
#include <cmath>
#include <cstdlib>

#include <sanitizer/asan_interface.h>

#include "platform/ax/tests/ax_test_support.h"
#include "tools/adpcm/adpcm_writer.h"

namespace {

using ax_test::AudioAlloc;
using ax_test::Mixer;

// The platform format read directly: 8-byte frames, header (predictor index
// high, scale exponent low), 14 signed nibbles high first.
std::vector<int16_t> ReferenceDecode(const uint8_t* data, uint32_t count, const int16_t coefs[8][2]) {
    std::vector<int16_t> out;
    int32_t h1 = 0, h2 = 0;
    for (uint32_t frame = 0; out.size() < count; ++frame) {
        const uint8_t* f = data + frame * 8;
        int32_t predictor = f[0] >> 4, exponent = f[0] & 15;
        for (int i = 0; i < 14 && out.size() < count; ++i) {
            int32_t raw = (i & 1) != 0 ? (f[1 + i / 2] & 0x0F) : (f[1 + i / 2] >> 4);
            int32_t nibble = static_cast<int8_t>(static_cast<uint8_t>(raw << 4)) >> 4;
            int32_t acc = coefs[predictor][0] * h1 + coefs[predictor][1] * h2 + (nibble << exponent) * 2048 + 1024;
            int32_t v = std::max(-32768, std::min(32767, acc >> 11));
            h2 = h1;
            h1 = v;
            out.push_back(static_cast<int16_t>(v));
        }
    }
    return out;
}

std::vector<int16_t> Chirp(uint32_t n) {
    std::vector<int16_t> pcm(n);
    for (uint32_t i = 0; i < n; ++i) {
        double t = i / 32000.0;
        pcm[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * (200 + 3000 * t) * t) + (std::rand() % 2001 - 1000));
    }
    return pcm;
}

struct Sample {
    AdpcmWriter::Encoded encoded;
    uint8_t* data;  // in audio memory
};

Sample Store(const std::vector<int16_t>& pcm, int64_t loopStart = -1) {
    Sample s{AdpcmWriter::Encode(pcm.data(), static_cast<uint32_t>(pcm.size()), loopStart), nullptr};
    s.data = AudioAlloc<uint8_t>(s.encoded.frames.size());
    std::memcpy(s.data, s.encoded.frames.data(), s.encoded.frames.size());
    return s;
}

AXVPB* AdpcmVoice(const Sample& s, bool loop, uint32_t loopSample = 0) {
    uint32_t base = AXHostPhysical(s.data) * 2;
    AXPBADPCM adpcm{};
    std::memcpy(adpcm.a, s.encoded.coefs, sizeof(adpcm.a));
    adpcm.pred_scale = s.data[0];  // the voice starts past the first header
    AXPBADPCMLOOP ctx{s.encoded.loopPredScale, static_cast<uint16_t>(s.encoded.loopYn1),
                      static_cast<uint16_t>(s.encoded.loopYn2)};
    return Mixer::RunningVoice({static_cast<uint16_t>(loop ? 1 : 0), AX_PB_FORMAT_ADPCM,
                                base + AdpcmWriter::NibbleOfSample(loopSample),
                                base + AdpcmWriter::NibbleOfSample(s.encoded.sampleCount - 1), base + 2},
                               &adpcm, &ctx);
}

std::vector<int16_t> Left(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
}

TEST_F(Mixer, AdpcmDecodesAsTheFormatSaysThenStopsAtItsEnd) {
    std::srand(7);
    const uint32_t n = 14 * 57 + 5;  // a last frame that is not full
    Sample s = Store(Chirp(n));
    std::vector<int16_t> want = ReferenceDecode(s.data, n, s.encoded.coefs);

    std::vector<int16_t> direct(n);
    AXPBADPCM state{};
    std::memcpy(state.a, s.encoded.coefs, sizeof(state.a));
    AXHostDecodeAdpcm(&state, AXHostPhysical(s.data) * 2, direct.data(), n);
    EXPECT_EQ(direct, want);

    AXVPB* v = AdpcmVoice(s, false);
    std::vector<int16_t> left = Left(Mix(n / AX_FRAME_SAMPLES + 3));
    // One sample of latency: the first output is the voice's history.
    EXPECT_EQ(left[0], 0);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(left[i + 1], want[i]) << "sample " << i;
    for (size_t i = n + 1; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << "after the end, sample " << i;
    EXPECT_EQ(AXGetVoiceState(v), AX_PB_STATE_STOP);
    EXPECT_EQ(AXGetVoiceCurrentAddr(v), AXHostPhysical(s.data) * 2 + AdpcmWriter::NibbleOfSample(n - 1) + 1);
    // The encoder is faithful enough to be a fixture: the chirp comes back
    // within a few percent.
    std::vector<int16_t> pcm = (std::srand(7), Chirp(n));
    double err = 0, sig = 0;
    for (uint32_t i = 0; i < n; ++i) {
        err += std::pow(want[i] - pcm[i], 2.0);
        sig += std::pow(pcm[i], 2.0);
    }
    EXPECT_LT(err / sig, 0.01);
}

TEST_F(Mixer, AdpcmLoopTakesOnTheLoopContext) {
    std::vector<int16_t> pcm(14 * 40);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(12000 * std::sin(i * 0.05));
    const uint32_t loopStart = 14 * 10 + 3;
    Sample s = Store(pcm, loopStart);
    std::vector<int16_t> once = ReferenceDecode(s.data, static_cast<uint32_t>(pcm.size()), s.encoded.coefs);
    AdpcmVoice(s, true, loopStart);
    std::vector<int16_t> left = Left(Mix(20));
    size_t loopLength = pcm.size() - loopStart;
    for (size_t i = 0; i + 1 < left.size(); ++i) {
        size_t src = i < pcm.size() ? i : loopStart + (i - pcm.size()) % loopLength;
        ASSERT_EQ(left[i + 1], once[src]) << "output " << i;
    }
}

TEST_F(Mixer, RateConversion) {
    int16_t* ramp = AudioAlloc<int16_t>(4096);
    for (int i = 0; i < 4096; ++i) ramp[i] = static_cast<int16_t>(i * 4);
    struct Case {
        const char* why;
        uint32_t type;
        float ratio;
        double step;  // output step in source samples
    } cases[] = {
        {"no conversion ignores the ratio", AX_SRC_TYPE_NONE, 2.0f, 1.0},
        {"linear at half speed interpolates between samples", AX_SRC_TYPE_LINEAR, 0.5f, 0.5},
        {"linear at 1.75", AX_SRC_TYPE_LINEAR, 1.75f, 1.75},
        {"ratios above 4.0 are 4.0", AX_SRC_TYPE_LINEAR, 6.0f, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AXVPB* v = PcmVoice(ramp, 4096, false);
        AXSetVoiceSrcType(v, c.type);
        AXSetVoiceSrcRatio(v, c.ratio);
        std::vector<int16_t> left = Left(Mix(8));
        // A ramp stays a ramp: output k is the source at (k + 1) steps, less
        // the two samples of history a voice starts with.
        for (size_t k = 0; k < left.size(); ++k) {
            double at = std::max(0.0, (k + 1) * c.step - 2);
            ASSERT_NEAR(left[k], 4 * at, 1.0) << "output " << k;
        }
        AXFreeVoice(v);
    }
}

// RMS of the left channel over the last frames of a voice playing a sine.
double FilteredLevel(double hz, uint16_t cutoff) {
    int16_t* sine = AudioAlloc<int16_t>(3200);
    for (int i = 0; i < 3200; ++i) sine[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * i / 32000.0));
    AXVPB* v = Mixer::PcmVoice(sine, 3200, true);
    if (cutoff != 0) {
        AXPBLPF lpf{AX_PB_LPF_ON, 0, 0, 0};
        AXGetLpfCoefs(cutoff, &lpf.a0, &lpf.b0);
        AXSetVoiceLpf(v, &lpf);
    }
    std::vector<int16_t> left = Left(Mixer::Mix(30));
    AXFreeVoice(v);
    double sum = 0;
    for (size_t i = left.size() / 2; i < left.size(); ++i) sum += double(left[i]) * left[i];
    return std::sqrt(sum / (left.size() / 2));
}

TEST_F(Mixer, LowPassKeepsLowAndCutsHigh) {
    double low = FilteredLevel(100, 1000), high = FilteredLevel(8000, 1000);
    double open = FilteredLevel(8000, 0);
    EXPECT_GT(low, 0.9 * 16000 / std::sqrt(2.0));
    EXPECT_LT(high, 0.2 * open);
}

TEST_F(Mixer, BusesFoldAndSaturate) {
    int16_t* dc = AudioAlloc<int16_t>(1024);
    for (int i = 0; i < 1024; ++i) dc[i] = 10000;
    struct Case {
        const char* why;
        uint8_t soundMode;
        uint32_t axMode;
        AXPBMIX mix;
        int voices;
        int16_t left, right;
    } cases[] = {
        {"main left and right", SC_SOUND_MODE_STEREO, AX_MODE_STEREO, {.vL = 0x8000, .vR = 0x4000}, 1, 10000, 5000},
        {"surround folds at -3 dB into both", SC_SOUND_MODE_STEREO, AX_MODE_STEREO, {.vS = 0x8000}, 1, 7071, 7071},
        {"surround of the matrix mode is out of phase on the left", SC_SOUND_MODE_SURROUND, AX_MODE_DPL2,
         {.vS = 0x8000}, 1, -7071, 7071},
        {"a mono console averages", SC_SOUND_MODE_MONO, AX_MODE_STEREO, {.vL = 0x8000, .vR = 0x4000}, 1, 7500, 7500},
        {"aux A without an effect is not heard", SC_SOUND_MODE_STEREO, AX_MODE_STEREO, {.vAuxAL = 0x8000}, 1, 0, 0},
        {"four loud voices saturate", SC_SOUND_MODE_STEREO, AX_MODE_STEREO, {.vL = 0x8000, .vR = 0x8000}, 4, 32767,
         32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Start(c.soundMode);
        AXSetMode(c.axMode);
        for (int i = 0; i < c.voices; ++i) {
            AXVPB* v = PcmVoice(dc, 1024, true);
            AXSetVoiceMix(v, &c.mix);
        }
        std::vector<int16_t> out = Mix(2);
        EXPECT_NEAR(out[out.size() - 2], c.left, 2);
        EXPECT_NEAR(out[out.size() - 1], c.right, 2);
    }
}

// The mixer runs voices two at a time through one loop, two ADPCM voices
// decoded side by side, reading PCM where it lies while a voice runs on and
// copying it after a loop: mixed together, voices of every kind (each rate,
// filter and loop of its own, one of each format left over) give exactly the
// sum of what each gives alone.
TEST_F(Mixer, VoicesMixedTogetherAreTheSumOfEachAlone) {
    std::srand(11);
    const std::vector<int16_t> noise = Chirp(14 * 300);
    int16_t* pcm = AudioAlloc<int16_t>(noise.size());
    std::memcpy(pcm, noise.data(), noise.size() * sizeof(int16_t));
    const Sample adpcm = Store(noise, 14 * 100 + 5);
    const uint32_t n = static_cast<uint32_t>(noise.size());
    struct Setup {
        const char* what;
        bool adpcm, loop;
        uint32_t length;  // samples, from the start
        float ratio;      // 0: no rate conversion
        uint16_t a0, b0;  // 0 and 0: no filter
    } setups[] = {
        {"PCM looping at 1.75 through a low-pass", false, true, 1000, 1.75f, 0x1000, 0x7000},
        {"PCM ending at 0.6, no filter", false, false, 700, 0.6f, 0, 0},
        {"ADPCM looping at 1.3 through a low-pass", true, true, n, 1.3f, 0x2000, 0x6000},
        {"PCM looping through a filter of gain above one", false, true, 500, 1.0f, 0x6000, 0x4000},
        {"ADPCM ending, no rate conversion", true, false, 900, 0.0f, 0x7000, 0x1000},
        {"ADPCM looping at 0.8, no filter", true, true, n, 0.8f, 0, 0},
    };
    auto play = [&](const Setup& s) {
        AXVPB* v = s.adpcm ? AdpcmVoice(adpcm, s.loop, 14 * 100 + 5) : PcmVoice(pcm, s.length, s.loop);
        if (s.adpcm) AXSetVoiceEndAddr(v, AXHostPhysical(adpcm.data) * 2 + AdpcmWriter::NibbleOfSample(s.length - 1));
        if (!s.adpcm && s.loop) AXSetVoiceLoopAddr(v, AXHostPhysical(pcm) / 2 + s.length / 3);
        if (s.ratio != 0.0f) {
            AXSetVoiceSrcType(v, AX_SRC_TYPE_LINEAR);
            AXSetVoiceSrcRatio(v, s.ratio);
        }
        if (s.a0 != 0 || s.b0 != 0) {
            AXPBLPF lpf{AX_PB_LPF_ON, 0, s.a0, s.b0};
            AXSetVoiceLpf(v, &lpf);
        }
        AXPBMIX mix{};
        mix.vL = 0x1400;
        mix.vR = 0x0C00;
        AXSetVoiceMix(v, &mix);
    };
    constexpr uint32_t kFrames = 40;
    std::vector<int32_t> sum(2 * kFrames * AX_FRAME_SAMPLES, 0);
    for (const Setup& s : setups) {
        Start(SC_SOUND_MODE_STEREO);
        play(s);
        std::vector<int16_t> alone = Mix(kFrames);
        ASSERT_EQ(alone.size(), sum.size());
        EXPECT_GT(*std::max_element(alone.begin(), alone.end()), 500) << s.what << " is heard";
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += alone[i];
    }
    Start(SC_SOUND_MODE_STEREO);
    for (const Setup& s : setups) play(s);
    std::vector<int16_t> together = Mix(kFrames);
    for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(together[i], sum[i]) << "sample " << i / 2;
}

TEST_F(Mixer, PrioritiesDecideWhoKeepsAVoice) {
    static int dropped = 0;
    dropped = 0;
    auto onDrop = [](void*) { ++dropped; };
    std::vector<AXVPB*> held;
    for (uint32_t i = 0; i < AX_MAX_VOICES; ++i) held.push_back(AXAcquireVoice(i < 10 ? 5 : 20, onDrop, i));
    EXPECT_EQ(std::count(held.begin(), held.end(), nullptr), 0);
    EXPECT_EQ(AXAcquireVoice(5, nullptr, 0), nullptr) << "equal priority takes nothing";
    AXVPB* stolen = AXAcquireVoice(30, nullptr, 99);
    ASSERT_NE(stolen, nullptr);
    EXPECT_EQ(dropped, 1);
    EXPECT_LT(std::find(held.begin(), held.end(), stolen) - held.begin(), 10) << "the lowest priority goes";
    EXPECT_EQ(stolen->userContext, 99u);
    AXHostDropVoice(held[40]);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(held[40]->priority, AX_PRIORITY_FREE);
}

TEST_F(Mixer, AVoiceOutsideAudioMemoryStopsInsteadOfReading) {
    // An audio address is the host address of the sample; the arenas never
    // take the first pages, while a truncated pointer to some host variable
    // could land inside one after other tests have placed them.
    AXVPB* v = AXAcquireVoice(16, nullptr, 0);
    const uint32_t start = 0x1000 / 2;
    AXPBADDR addr{1, AX_PB_FORMAT_PCM16, start, start + 255, start};
    AXSetVoiceAddr(v, &addr);
    AXSetVoiceState(v, AX_PB_STATE_RUN);
    std::vector<int16_t> out = Mix(1);
    EXPECT_EQ(AXGetVoiceState(v), AX_PB_STATE_STOP);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
}

// A PCM voice never reads before its first sample, not even to compare the
// two samples it keeps with the ones before its current address: at its
// start, and one sample past its loop start, those lie outside it. The
// bytes before the voice are poisoned for AddressSanitizer (nothing without
// it), and the output is the same as with them addressable.
TEST_F(Mixer, APcmVoiceReadsNothingBeforeItsFirstSample) {
    constexpr uint32_t kBefore = 8;  // 16 bytes: whole shadow granules
    struct Case {
        const char* why;
        uint32_t count;
        bool loop;
    } cases[] = {
        {"from its start to its end", 6 * AX_FRAME_SAMPLES, false},
        {"a frame that ends one sample past the loop start", 2 * AX_FRAME_SAMPLES - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int16_t* memory = AudioAlloc<int16_t>(kBefore + c.count);
        int16_t* samples = memory + kBefore;
        for (uint32_t i = 0; i < c.count; ++i) samples[i] = static_cast<int16_t>(100 + 3 * i);
        std::vector<int16_t> heard[2];
        for (bool poisoned : {true, false}) {
            if (poisoned) ASAN_POISON_MEMORY_REGION(memory, kBefore * sizeof(int16_t));
            AXVPB* v = PcmVoice(samples, c.count, c.loop);
            heard[poisoned ? 0 : 1] = Left(Mix(8));
            AXFreeVoice(v);
            ASAN_UNPOISON_MEMORY_REGION(memory, kBefore * sizeof(int16_t));
        }
        EXPECT_EQ(heard[0], heard[1]);
        EXPECT_NE(std::count(heard[0].begin(), heard[0].end(), 0), static_cast<long>(heard[0].size()));
    }
}

}  // namespace
