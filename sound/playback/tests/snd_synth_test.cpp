// Physical synthesis from resources the package writer makes: the kind-9
// record and its checked tables; the synthesis path's impact heard as a
// decaying modal tone at the written frequencies until it falls silent, a
// second impact on the same path, the click of an instantaneous contact,
// the strike lengthened by its texture's contact;
// rolling that loops its sound texture at the intensity's rate and rings on
// after it stops; the cut-off; the synthesis manager's channels and voice
// records; and the sample disc's impact rendered to a buffer.
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "sound/playback/snd_synth_manager.h"
#include "sound/playback/snd_synth_path.h"
#include "sound/dsp/snd_tool_excitation.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

namespace W = SndPackageWriter;
using sndtest::Pcm;
using sndtest::PullSamples;

// The bar, the texture and the output share this rate, so sample counts turn straight into time:
// 8000 samples are a quarter of a second.
constexpr uint32_t kRate = 32000;
// The id contacts name. The project's texture table leads from it to the sample resource below.
constexpr uint32_t kTexture = 0x41;
constexpr uint32_t kTextureSample = 0x20000440;

// The plainest body: one 700 Hz mode whose level falls by a factor of e every twentieth of a
// second, no coefficients, and a 2 ms contact. Tests change single fields of it before building
// the image.
W::Synthesis Bar(uint32_t id) {
    W::Synthesis s;
    s.id = id;
    s.modes = {{700.0f, 1.0f, -20.0f}};
    s.resonatorGain = 0.05f;
    s.contactTime = 0.002f;
    s.rate = kRate;
    return s;
}

// The frequency of a mono stretch from its zero crossings.
double Frequency(const std::vector<int16_t>& s, size_t from, size_t to) {
    uint32_t crossings = 0;
    for (size_t n = from + 1; n < to; ++n) crossings += (s[n - 1] < 0) != (s[n] < 0);
    return crossings * double(kRate) / 2.0 / double(to - from);
}
// Samples are widened to int before abs, so -32768 counts as 32768. The result is a double so that
// the ratio of two peaks is not cut to an integer; an empty range gives 0.
double Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
    int peak = 0;
    for (size_t n = from; n < to; ++n) peak = std::max(peak, std::abs(int(s[n])));
    return peak;
}

// Builds synthesis paths directly, without a mixer, and pulls samples from them. Path keeps what
// it creates for TearDown to delete, so tests do not free their paths.
class SynthTest : public sndtest::MusicTest {
protected:
    // The engine's random state is shared by every test that draws from it;
    // starting each test from the engine's own start state keeps a test's
    // draws independent of which tests ran before it.
    void SetUp() override {
        sndtest::MusicTest::SetUp();
        CFastRandSnd::m_ulRandom = 0;
    }
    void TearDown() override {
        // The teardown runs from the users to what they use: paths first, then the synthesis
        // manager's voices, then the sound manager, and the base fixture last.
        for (SynthPath*& path : m_paths) SND_DeletePath(path);
        m_paths.clear();
        CSynthManager::GetInstance()->StopAll();
        // The loader table is global, so the entry for this kind is cleared rather than left for
        // the next fixture.
        SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_SYNTHESIS] = nullptr;
        // Not every test brings up the sound manager, hence the question before destroying it.
        if (SndManager::HasInstance()) SndManager::DestroyInstance();
        sndtest::MusicTest::TearDown();
    }
    // The project's one sound texture: a 400 Hz sine looped, read at rate 1.
    void LoadTexture(float readRate = 1.0f, float contactDuration = 0.0f) {
        SndPackageWriter::Sample sample;
        sample.id = kTextureSample;
        sample.dataId = kTextureSample + 0x10000000u;
        sample.loop = true;
        sample.wave.rate = kRate;
        // 8000 samples at 32 kHz hold exactly 100 cycles of 80 samples, so the loop joins without
        // a jump that would add false zero crossings or peaks.
        for (uint32_t i = 0; i < 8000; ++i) sample.wave.samples.push_back(int16_t(8000.0 * std::sin(2 * M_PI * 400.0 * i / kRate)));
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        Load(sample.id, images.resource);
        SndProjectWriter::Project project;
        // The second texture, 0x42, has a read rate of 0 and is there to be refused as a rolling
        // or scraping contact.
        project.textures = {{kTexture, kTextureSample, readRate, contactDuration}, {0x42, kTextureSample, 0.0f, 0.0f}};
        ASSERT_TRUE(sndtest::InitProjectSettings(project));
    }
    // Returns null when the creation fails. The check is an EXPECT because a gtest ASSERT cannot
    // be used in a function that returns a value, so callers test the pointer where it matters.
    SynthPath* Path(const SndResourceRef& resource, uint32_t channels = 1) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        const VUSKFXCHAININFO fx;
        const _SND_tdstToolFormat format = Pcm(channels, kRate);
        SynthPath* path = nullptr;
        EXPECT_EQ(SynthPath::Create_SynthPath(path, &format, resource, &param, &fx), 0);
        if (path != nullptr) m_paths.push_back(path);
        return path;
    }
    // The path's output, mono, block by block (silent blocks as zeros).
    static std::vector<int16_t> Hear(SynthPath* path, uint32_t frames, uint32_t block = 512) {
        std::vector<int16_t> heard;
        while (heard.size() < frames) {
            const sndtest::PullResult r = PullSamples(*path->GetLastTool(0), block, 1);
            if (r.result == SND_TOOL_SILENCE) heard.insert(heard.end(), block, 0);
            else heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
        }
        // Whole blocks are pulled and the surplus is dropped, so the path moves further than the
        // caller sees: 8000 frames take 16 blocks of 512, and the last 192 samples are lost to a
        // following call.
        heard.resize(frames);
        return heard;
    }
    std::vector<SynthPath*> m_paths;
};

// --- the resource -------------------------------------------------------------------

TEST_F(SynthTest, ASynthesisResourceLoadsItsWordsAndTablesAsNativeFloats) {
    W::Synthesis s = Bar(0x20000401);
    // Two modes and three coefficients, so that the second entry of each table checks the entry
    // size as well as the start of the table.
    s.modes = {{700.0f, 1.0f, -20.0f}, {1900.0f, 0.5f, -45.5f}};
    s.coefficients = {1.0f, -0.75f, 0.125f};
    s.impactNoise = true;
    s.rollingFilter = true;
    s.userEffects = true;
    // The gains, decay and cut-offs all differ from each other, so two words read in the wrong
    // order would show up below.
    s.noiseGain = -6.0f;
    s.noiseDecay = -80.0f;
    s.noiseFilterGain = 0.5f;
    s.rollingGain = -3.0f;
    s.scrapingGain = -9.0f;
    s.cutOffLow = 200;
    s.cutOffHigh = 6000;
    s.volume = -0x20000;
    const SndResourceRef res = Load(s.id, W::SynthesisImage(s));
    const _tdstBlockResourceMem* mem = res.GetNativePtr();
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(mem->ulKind, SND_RESOURCE_SYNTHESIS);
    const SND_tdstSynthMem& m = mem->stSynth;
    EXPECT_EQ(mem->lVolume, -0x20000) << "word A is the common volume";
    EXPECT_EQ(m.ulImpactNoise, 1u);
    EXPECT_EQ(m.ulRollingFilter, 1u);
    EXPECT_EQ(m.ulUserEffects, 1u);
    // Exact comparison is right for the floats here: loading changes their byte order, not their
    // value.
    EXPECT_EQ(m.fResonatorGain, 0.05f);
    EXPECT_EQ(m.fImpactContactTime, 0.002f);
    EXPECT_EQ(m.fRollingGain, -3.0f);
    EXPECT_EQ(m.fScrapingGain, -9.0f);
    EXPECT_EQ(m.fImpactNoiseGain, -6.0f);
    EXPECT_EQ(m.fImpactNoiseDecay, -80.0f);
    EXPECT_EQ(m.fImpactNoiseFilterGain, 0.5f);
    EXPECT_EQ(m.ulCutOffLow, 200u);
    EXPECT_EQ(m.ulCutOffHigh, 6000u);
    EXPECT_EQ(m.stFormat.ulNbChannels, 1u);
    EXPECT_EQ(m.stFormat.ulSampleRate, kRate);
    ASSERT_EQ(m.stCoefficients.ulCount, 3u);
    EXPECT_EQ(m.stCoefficients.pFirst[1], -0.75f);
    ASSERT_EQ(m.stHarmonics.ulCount, 2u);
    EXPECT_EQ(m.stHarmonics.pFirst[1].fFrequency, 1900.0f);
    EXPECT_EQ(m.stHarmonics.pFirst[1].fDecay, -45.5f);
    // Three coefficients of 4 bytes put the modes at byte 12. The pointer leads into the
    // resource's own data, not to a copy, so the tables last only as long as the resource does.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.stHarmonics.pFirst), mem->Data() + 12) << "behind the coefficients";

    W::Synthesis empty = Bar(0x20000402);
    // Bar has no coefficients either, so both tables are empty. That is a valid resource with
    // counts of 0, not a refused one.
    empty.modes.clear();
    const SndResourceRef none = Load(empty.id, W::SynthesisImage(empty));
    ASSERT_NE(none.GetNativePtr(), nullptr);
    EXPECT_EQ(none->stSynth.stHarmonics.ulCount, 0u);
    EXPECT_EQ(none->stSynth.stCoefficients.ulCount, 0u);
}

TEST_F(SynthTest, TablesOutsideTheDataOrMisalignedAreRefused) {
    struct Case {
        const char* why;
        uint32_t byte;  // in the disk record
        uint32_t value;
    };
    // Each case damages one word of a good record with one mode and one coefficient. In the
    // second, 0x40000001 entries of 4 bytes wrap to a size of 4 in 32 bits, which is just one
    // entry: a size check has to withstand the overflow. Offset 16 points beyond the tables'
    // place, and offset 2 would have floats read from a misaligned address.
    const Case cases[] = {{"more modes than the data holds", 0x50, 2},
                          {"a count that wraps the size", 0x54, 0x40000001},
                          {"the tables' offset past the data", 0x0C, 16},
                          {"tables off a 4-byte boundary", 0x0C, 2},
                          {"a sample rate of 0", 0x5C, 0},
                          {"a rate the resampling cannot reach", 0x5C, 1000000}};
    uint32_t id = 0x20000410;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new id for each case, so that no load meets an object of an earlier one.
        W::Synthesis s = Bar(id++);
        s.coefficients = {1.0f};
        W::Bytes image = W::SynthesisImage(s);
        // The record follows the 40-byte header and its words are big-endian, so the top byte goes
        // first: 0x40000001 is written as 40 00 00 01.
        for (int i = 0; i < 4; ++i) image[40 + c.byte + i] = static_cast<uint8_t>(c.value >> (24 - 8 * i));
        EXPECT_FALSE(Vusk::Private::ObjManager()->LoadObject(s.id, image.data(), static_cast<uint32_t>(image.size())));
    }
}

// --- the path -----------------------------------------------------------------------

TEST_F(SynthTest, AnImpactRingsAtTheBuiltModeDecaysAndFallsSilentThenStrikesAgain) {
    const SndResourceRef res = Load(0x20000420, W::SynthesisImage(Bar(0x20000420)));
    SynthPath* path = Path(res);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(PullSamples(*path->GetLastTool(0), 256, 1).result, SND_TOOL_SILENCE) << "nothing struck yet";
    // LoadTexture is not called in this test: an impact starts without a texture that resolves,
    // whereas rolling and scraping are refused.
    ASSERT_EQ(path->StartImpacting({0, kTexture, 1.0f}), 1);
    EXPECT_TRUE(path->IsImpacting());
    const std::vector<int16_t> heard = Hear(path, kRate / 4);
    // The mode's frequency, and its decay of 20/s: peaks a tenth of a second
    // apart are e^-2 of each other.
    EXPECT_NEAR(Frequency(heard, 1600, 8000), 700.0, 6.0);
    // The windows start 3200 samples, a tenth of a second, apart, and each spans about 22 cycles,
    // so each catches the mode close to its crest. The expected ratio is about 0.135.
    EXPECT_NEAR(Peak(heard, 6400, 7400) / Peak(heard, 3200, 4200), std::exp(-2.0), 0.02);
    // Impacting covers only the excitation, while done covers the whole path. Code that freed a
    // path as soon as the impact ended would cut off the ringing.
    EXPECT_FALSE(path->IsImpacting()) << "the tic has ended; the body rings";
    EXPECT_FALSE(path->IsDone());
    // The limit keeps a path that never finishes from hanging the test. 400 blocks are 6.4
    // seconds, whereas a decay of 20/s takes a full-scale tone below 32 in about 0.35 seconds.
    uint32_t pulls = 0;
    while (!path->IsDone() && pulls++ < 400) (void)PullSamples(*path->GetLastTool(0), 512, 1);
    ASSERT_TRUE(path->IsDone()) << "silent once the ringing is below 32";
    EXPECT_EQ(PullSamples(*path->GetLastTool(0), 512, 1).result, SND_TOOL_SILENCE);

    // A second strike re-excites the same resonator through the same tic.
    TTicGenerator* tic = path->GetTicGenerator();
    // A finished path is not used up: it can be struck again without being made anew.
    ASSERT_EQ(path->StartImpacting({0, kTexture, 0.5f}), 1);
    EXPECT_EQ(path->GetTicGenerator(), tic);
    EXPECT_EQ(path->GetResonator()->GetNbSharedResonators(), 1u);
    const std::vector<int16_t> again = Hear(path, kRate / 4);
    EXPECT_NEAR(Frequency(again, 3200, 8000), 700.0, 6.0);
    // Both windows lie equally far from their strikes, so the decay cancels out and only the
    // strength is left: 0.5 squared is 0.25.
    EXPECT_NEAR(Peak(again, 3200, 4200) / Peak(heard, 3200, 4200), 0.25, 0.02) << "strength squared";
}

TEST_F(SynthTest, AnImpactNoiseOfAnyGainStrikesWithoutAnOverflow) {
    // The noise's gain in dB is scaled to 16.16 fixed point: a damaged
    // resource may hold a gain past that range, or no number at all.
    struct Case {
        const char* why;
        float gain, filterGain;
    };
    // 16.16 reaches only to about 32768 either way, so 1e30 has to be limited before it is
    // converted. NaN fails every ordered comparison, so a plain range check can let it through.
    const Case cases[] = {{"no number", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
                          {"far too loud", 1e30f, 1e30f},
                          {"far too quiet", -1e30f, -1e30f},
                          {"infinite", std::numeric_limits<float>::infinity(), 0.5f}};
    uint32_t id = 0x20000450;
    std::vector<std::vector<int16_t>> heard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        W::Synthesis s = Bar(id);
        s.impactNoise = true;
        // Coefficients are given so that the noise filter has something to work with as well.
        s.coefficients = {1.0f, -0.5f};
        s.noiseGain = c.gain;
        s.noiseDecay = 20.0f;
        s.noiseFilterGain = c.filterGain;
        SynthPath* path = Path(Load(id++, W::SynthesisImage(s)));
        ASSERT_NE(path, nullptr);
        ASSERT_EQ(path->StartImpacting({0, kTexture, 1.0f}), 1);
        // For the two loud cases, rendering without an overflow is the whole test; their samples
        // are not compared.
        heard.push_back(Hear(path, 2048));
    }
    // Equal sample for sample: the NaN case leaves the body's own tone intact and does not silence
    // or spoil the strike.
    EXPECT_EQ(heard[0], heard[2]) << "a gain of no number is the floor, as far too quiet is";
}

TEST_F(SynthTest, AnInstantaneousContactStrikesWithTheClick) {
    // The texture brings a contact of half a second. The click must still appear for the first
    // case, so it is chosen by the resource's contact time alone, before the texture's is added.
    LoadTexture(1.0f, 0.5f);
    struct Case {
        const char* why;
        float contact;
        bool click;
    };
    // The limit for a click lies between these two times, with 0.0001 itself still a click.
    const Case cases[] = {{"0.0001 s: a click", 0.0001f, true}, {"longer: the damped sine", 0.0002f, false}};
    uint32_t id = 0x20000430;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        W::Synthesis s = Bar(id);
        s.contactTime = c.contact;
        SynthPath* path = Path(Load(id++, W::SynthesisImage(s)));
        ASSERT_EQ(path->StartImpacting({0, kTexture, 0.3f}), 1);
        // The tic alone: strength 0.3 strikes at 0.09 of full scale.
        const sndtest::PullResult tic = PullSamples(*path->GetTicGenerator(), 16, 1);
        // The click lasts twelve samples: it opens at 5 * 32767 * 0.09, cut to 14745, is still
        // below zero at sample 11, and is over at sample 12. All three must hold for a click, and
        // the damped sine must miss at least one.
        EXPECT_EQ(tic.samples[0] == int16_t(5.0f * 32767.0f * 0.09f) && tic.samples[11] < 0 && tic.samples[12] == 0,
                  c.click);
    }
}

// The texture's contact duration adds to the resource's contact time: the
// tic is a damped sine of their sum for its period, and a longer contact
// pushes the body instead of striking it, leaving its mode far quieter.
TEST_F(SynthTest, TheTexturesContactLengthensTheStrikeAndSoftensTheModes) {
    LoadTexture(1.0f, 0.1f);
    struct Case {
        const char* why;
        uint32_t texture;
        size_t halfSine;  // samples before the tic turns negative: (t + d) / 2
    };
    // At 32 kHz, 0.002 s is 64 samples with a half of 32, and 0.102 s is 3264 samples with a half
    // of 1632.
    const Case cases[] = {{"no texture: the resource's 2 ms alone", 0, 32},
                          {"the texture's tenth of a second more", kTexture, 1632}};
    // A mode that rings long enough to compare after the longer tic.
    W::Synthesis bar = Bar(0x20000460);
    // At 5000 samples, about 0.16 s, this mode still has some 70 per cent of its level; with Bar's
    // decay of 20/s only about 4 per cent would be left to compare.
    bar.modes[0].decay = -2.0f;
    const SndResourceRef res = Load(bar.id, W::SynthesisImage(bar));
    double ringing[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        // Two paths from one resource: pulling the tic directly uses up samples that the resonator
        // would need, so one path shows the tic's shape and the other is heard in full.
        SynthPath* shape = Path(res);
        ASSERT_EQ(shape->StartImpacting({0, c.texture, 1.0f}), 1);
        // 4096 samples are more than the longer tic's 3264, so its change of sign is sure to fall
        // inside the pull.
        const sndtest::PullResult tic = PullSamples(*shape->GetTicGenerator(), 4096, 1);
        size_t positive = 0;
        while (positive < tic.frames && tic.samples[positive] >= 0) ++positive;
        // Zero counts as positive, so a tic that opens at 0 does not end the count at once; the
        // tolerance allows for rounding near the crossing.
        EXPECT_NEAR(double(positive), double(c.halfSine), 2.0);
        SynthPath* struck = Path(res);
        ASSERT_EQ(struck->StartImpacting({0, c.texture, 1.0f}), 1);
        // After either tic has ended the mode rings freely.
        const std::vector<int16_t> heard = Hear(struck, 6000);
        // The window begins at sample 5000, after both the 64-sample and the 3264-sample tic, so
        // it holds the free ringing and none of the push itself.
        ringing[i] = Peak(heard, 5000, 6000);
    }
    EXPECT_GT(ringing[0], 0.1 * 32767) << "a short contact strikes the mode";
    EXPECT_LT(ringing[1], 0.1 * ringing[0]) << "a long one barely stirs it";
}

TEST_F(SynthTest, RollingLoopsItsTextureAtTheIntensitysRateAndTheBodyRingsOn) {
    LoadTexture();
    const SndResourceRef res = Load(0x20000440 + 1, W::SynthesisImage(Bar(0x20000441)));
    SynthPath* path = Path(res);
    ASSERT_EQ(path->StartRolling({0.0f, {0, kTexture, 1.0f}}), 1);
    EXPECT_EQ(path->GetRollingFilter(), nullptr) << "no filter flag: straight into the resonator";
    // The generator belongs to the path and stays the same object through the parameter changes
    // below, which is why one pointer serves the whole test.
    TContactGenerator* contact = path->GetRollingGenerator();
    ASSERT_NE(contact, nullptr);
    struct Case {
        float intensity;
        double hz;  // the 400 Hz texture read at the intensity's speed, before the random slowing
        double peak;  // 8000 at 0 dB; -96 (1 - i^0.2) dB below
    };
    // For intensity 0.5: 0.5^0.2 is about 0.871, so the level is 96 * 0.129, or 12.4 dB, down and
    // the peak falls from 8000 to about 1913. The read rate simply halves, from 400 to 200 Hz.
    const Case cases[] = {{1.0f, 400.0, 8000.0}, {0.5f, 200.0, 8000.0 * std::pow(10.0, -96.0 * (1 - std::pow(0.5, 0.2)) / 20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intensity);
        ASSERT_EQ(path->SetParam(SND_tdstSynthRollingParam{0.0f, {0, kTexture, c.intensity}}), 1);
        EXPECT_FALSE(contact->IsSilent());
        std::vector<int16_t> texture;
        for (int i = 0; i < 16; ++i) {
            // Pulled from the contact itself, ahead of the resonator, whose 700 Hz mode would hide
            // the texture's own pitch and level.
            const sndtest::PullResult r = PullSamples(*contact, 512, 1);
            ASSERT_EQ(r.result, SND_TOOL_DATA);
            texture.insert(texture.end(), r.samples.begin(), r.samples.end());
        }
        // Each update draws a speed factor of 0.95 +- 0.05, so the texture
        // is heard at 0.90 to 1.00 of the intensity's rate; the zero-crossing
        // count is good to about 2 per cent.
        const double heard = Frequency(texture, 1024, texture.size());
        // At full intensity the bounds are 352.8 and 408 Hz: the slowest draw less the counting
        // error, and the undrawn rate plus it.
        EXPECT_GE(heard, 0.90 * c.hz * 0.98);
        EXPECT_LE(heard, c.hz * 1.02);
        EXPECT_NEAR(Peak(texture, 1024, texture.size()), c.peak, 0.03 * c.peak + 2);
    }
    // An intensity of 0 silences the contact but does not stop it: the next SetParam brings it
    // back without another StartRolling.
    ASSERT_EQ(path->SetParam(SND_tdstSynthRollingParam{0.0f, {0, kTexture, 0.0f}}), 1);
    EXPECT_TRUE(contact->IsSilent()) << "intensity 0: -96 dB";
    EXPECT_EQ(PullSamples(*contact, 64, 1).result, SND_TOOL_SILENCE);

    ASSERT_EQ(path->SetParam(SND_tdstSynthRollingParam{0.0f, {0, kTexture, 1.0f}}), 1);
    (void)Hear(path, kRate / 4);
    EXPECT_TRUE(path->IsRolling());
    // The body has been fed for a quarter of a second by now, so there is ringing left when the
    // contact stops.
    path->StopRolling();
    EXPECT_FALSE(path->IsRolling());
    EXPECT_FALSE(path->IsDone()) << "the body rings on after the contact stops";
    uint32_t pulls = 0;
    while (!path->IsDone() && pulls++ < 400) (void)PullSamples(*path->GetLastTool(0), 512, 1);
    EXPECT_TRUE(path->IsDone());
}

TEST_F(SynthTest, ContactsOfUnknownOrUnreadableTexturesAreRefused) {
    LoadTexture();
    const SndResourceRef res = Load(0x20000450, W::SynthesisImage(Bar(0x20000450)));
    SynthPath* path = Path(res);
    EXPECT_EQ(path->StartRolling({0.0f, {0, 0x99, 1.0f}}), 0) << "no texture has the id";
    EXPECT_EQ(path->StartScraping({{0, 0x42, 1.0f}}), 0) << "a read rate of 0";
    // A refused start leaves no half-made generator behind, and the path still accepts the valid
    // contact that follows.
    EXPECT_EQ(path->GetRollingGenerator(), nullptr);
    EXPECT_EQ(path->StartScraping({{0, kTexture, 1.0f}}), 1);
    EXPECT_TRUE(path->IsScraping());
    // A change to a texture that does not resolve stops the contact.
    EXPECT_EQ(path->SetParam(SND_tdstSynthScrapingParam{{0, 0x99, 1.0f}}), 1);
    EXPECT_FALSE(path->IsScraping());
}

TEST_F(SynthTest, TheRollingCutOffFollowsTheIntensityUpToHalfTheOutputRate) {
    LoadTexture();
    struct Case {
        uint32_t low, high;
        float intensity;
        float hz;
    };
    // The cut-off is low + intensity * (high - low), limited to half the output rate: 200 + 0.5 *
    // 5800 = 3100. With high below low the unsigned difference 200 - 6000 wraps to about 4.29
    // billion; half of that meets the limit of 16000, while intensity 0 takes none of it and gives
    // 6000.
    const Case cases[] = {{200, 6000, 0.0f, 200.0f},
                          {200, 6000, 0.5f, 3100.0f},
                          {200, 20000, 1.0f, 16000.0f},  // half of 32 kHz
                          {6000, 200, 0.0f, 6000.0f},
                          {6000, 200, 0.5f, 16000.0f}};  // high below low: the difference wraps
    uint32_t id = 0x20000460;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intensity);
        W::Synthesis s = Bar(id);
        s.cutOffLow = c.low;
        s.cutOffHigh = c.high;
        // Without this flag the path makes no rolling filter, and there would be no cut-off to
        // read.
        s.rollingFilter = true;
        SynthPath* path = Path(Load(id++, W::SynthesisImage(s)), 2);
        EXPECT_EQ(path->GetCutOffFreq(c.intensity), c.hz);
        ASSERT_EQ(path->StartRolling({0.0f, {0, kTexture, c.intensity}}), 1);
        ASSERT_NE(path->GetRollingFilter(), nullptr);
        // The same number must come from the calculation and from the filter that the start has
        // set up.
        EXPECT_EQ(path->GetRollingFilter()->GetCutOff(), c.hz);
    }
}

// --- the manager --------------------------------------------------------------------

TEST_F(SynthTest, TheManagerCountsEachChannelsVoicesAndFreesTheChannelWithTheLast) {
    CSynthManager& m = *CSynthManager::GetInstance();
    const _SoundParam param = SND_fn_stDefaultSoundParam();
    int shared = 0;
    // The address serves as an opaque handle; the calls made here store and compare it but play
    // nothing through it.
    void* voice = &shared;  // a manager voice only compared here
    CSynthManager::CSynthVoice* impact = m.CreateSynthVoice(param, voice, 5, SYNTH_IMPACT, nullptr);
    ASSERT_NE(impact, nullptr);
    EXPECT_FALSE(m.IsVoiceVirtualisable(impact->pChannel)) << "impacts alone";
    // Same channel number, other excitation: the voice joins the channel that exists. The impact
    // on number 6 then makes a second one.
    CSynthManager::CSynthVoice* rolling = m.CreateSynthVoice(param, voice, 5, SYNTH_ROLLING, nullptr);
    CSynthManager::CSynthVoice* elsewhere = m.CreateSynthVoice(param, voice, 6, SYNTH_IMPACT, nullptr);
    EXPECT_EQ(m.GetNbChannels(), 2u);
    EXPECT_EQ(rolling->pChannel, impact->pChannel);
    EXPECT_EQ(impact->pChannel->Voices.GetCount(), 2u);
    EXPECT_TRUE(m.IsVoiceVirtualisable(impact->pChannel)) << "a rolling voice joined";

    // Marks the impact dead without freeing it, so the pointer may still be passed to the
    // manager's queries until one of them frees it.
    m.InvalidateSynthVoice(5, SYNTH_IMPACT);
    EXPECT_TRUE(m.IsVoiceDead(impact));
    EXPECT_FALSE(m.IsVoiceDead(rolling));
    // Asking for one excitation skips its dead voice, while asking for the channel as a whole
    // finds any live voice that is left.
    EXPECT_EQ(m.GetManagerVoiceId(5, SYNTH_IMPACT), SND_C_InvalidVoice);
    EXPECT_EQ(m.GetManagerVoiceId(5), voice) << "the rolling voice still holds it";
    EXPECT_EQ(m.GetPosImpact(impact), -1.0f);
    // From here on the pointer is stale and must not be used again; the two voices left are the
    // rolling one and the one on channel 6.
    EXPECT_EQ(m.IsImpactPlaying(impact), 0) << "a dead voice is freed by the call that tests it";
    EXPECT_EQ(m.GetNbVoices(), 2u);
    // Deleting a channel's last voice frees the channel too, so a channel pointer taken from that
    // voice ends with it.
    m.DeleteSynthVoice(rolling);
    EXPECT_EQ(m.GetSynthChannel(5), nullptr) << "its last voice gone, the channel goes";
    EXPECT_NE(m.GetSynthChannel(6), nullptr);
    m.DeleteSynthVoice(elsewhere);
    EXPECT_EQ(m.GetNbChannels(), 0u);
}

TEST_F(SynthTest, AFailedStartLeavesNoChannelAndNoVoice) {
    // No mixer to connect to: no synthesis voice can start.
    CSynthManager& m = *CSynthManager::GetInstance();
    // The resource itself is good, and an impact needs no texture, so the missing mixer is what
    // makes the start fail.
    const SndResourceRef res = Load(0x20000470, W::SynthesisImage(Bar(0x20000470)));
    _SoundParam param = SND_fn_stDefaultSoundParam();
    const VUSKFXCHAININFO fx;
    EXPECT_EQ(m.StartImpacting(9, _tduRefRes{res.GetInternalIndex()}, param, {0, kTexture, 1.0f}, 0, 0, fx),
              SND_C_InvalidVoice);
    EXPECT_EQ(m.GetNbChannels(), 0u) << "a channel made for the failed start is freed";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "the new voice that failed is deleted";
}

// --- the synthesis voice ----------------------------------------------------------------

// The manager started over a mixer, the texture loaded, and a bar.
class SynthVoiceTest : public SynthTest {
protected:
    void SetUp() override {
        SynthTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(Pcm(2, kRate), nullptr), 1);
        LoadTexture();
        m_bar = _tduRefRes{Load(0x20000480, W::SynthesisImage(Bar(0x20000480))).GetInternalIndex()};
    }
    void* Impact(int32_t channel, float strength = 1.0f) {
        return CSynthManager::GetInstance()->StartImpacting(channel, m_bar, m_param, {0, kTexture, strength}, 0, 0, m_fx);
    }
    void* Rolling(int32_t channel, uint32_t texture = kTexture) {
        return CSynthManager::GetInstance()->StartRolling(channel, m_bar, m_param, {0.0f, {0, texture, 0.5f}}, 0, 0,
                                                          m_fx);
    }
    // The manager's handles are pointers to its synthesis voices. The argument must be a live one:
    // neither SND_C_InvalidVoice nor a voice the manager has already freed.
    static void* ManagerVoiceOf(void* synthVoice) {
        return static_cast<CSynthManager::CSynthVoice*>(synthVoice)->pManagerVoice;
    }
    _tduRefRes m_bar{0};
    _SoundParam m_param = SND_fn_stDefaultSoundParam();
    const VUSKFXCHAININFO m_fx{};
};

TEST_F(SynthVoiceTest, TheExcitationsOfAChannelShareOneVoiceAndAStopKeepsItWhileAnotherSounds) {
    CSynthManager& m = *CSynthManager::GetInstance();
    void* impact = Impact(3);
    ASSERT_NE(impact, SND_C_InvalidVoice);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 1u);
    EXPECT_EQ(m.IsImpactPlaying(impact), 1);
    void* rolling = Rolling(3);
    ASSERT_NE(rolling, SND_C_InvalidVoice);
    EXPECT_EQ(ManagerVoiceOf(rolling), ManagerVoiceOf(impact)) << "one voice for the channel";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 1u);
    void* other = Impact(4);
    ASSERT_NE(other, SND_C_InvalidVoice);
    EXPECT_NE(ManagerVoiceOf(other), ManagerVoiceOf(impact)) << "another channel, another voice";
    // A stop ends one excitation. The shared voice goes only with its last one, so two voices
    // remain: channel 3's and channel 4's.
    EXPECT_EQ(m.StopRolling(rolling), 1) << "the impact still sounds on the voice";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 2u);
    // An impact reports no position: -1 comes back although its voice still exists.
    EXPECT_EQ(SndManager::Instance()->GetPosSynth(ManagerVoiceOf(impact), SYNTH_IMPACT), -1.0f);
}

TEST_F(SynthVoiceTest, AFailedStartDeletesANewVoiceButHandsBackTheCallersOwn) {
    SndManager& manager = *SndManager::Instance();
    CSynthManager& m = *CSynthManager::GetInstance();
    // The words follow the rolling parameters in order, with the unknown texture 0x99 third. The
    // last is the intensity, given as the bits of a float because the words are integers; a plain
    // 0.5 would be cut to 0.
    const _tdstSynthParam unknownTexture{SYNTH_ROLLING, {0, 0, 0x99, std::bit_cast<uint32_t>(0.5f)}};
    EXPECT_EQ(manager.StartSynth(SND_C_InvalidVoice, m_bar, 0, m_param, unknownTexture, nullptr, 0, m_fx),
              SND_C_InvalidVoice);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
    void* impact = Impact(5);
    ASSERT_NE(impact, SND_C_InvalidVoice);
    void* own = ManagerVoiceOf(impact);
    // The failed start returns the voice it was given, so a caller that passes its own voice
    // cannot tell the failure from the handle.
    EXPECT_EQ(manager.StartSynth(own, m_bar, 0, m_param, unknownTexture, m.GetSynthChannel(5), 0, m_fx), own);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 1u) << "the caller's voice is left to the caller";
}

TEST_F(SynthVoiceTest, AnImpactSoundsInTheMixAndTheVoiceEndsWhenTheBodyFallsSilent) {
    CSynthManager& m = *CSynthManager::GetInstance();
    void* impact = Impact(6);
    ASSERT_NE(impact, SND_C_InvalidVoice);
    auto* udi = static_cast<DUdi*>(SndManager::Instance()->GetRenderer());
    std::vector<int16_t> out(2 * 512);
    int peak = 0;
    int blocks = 0;
    // Each frame as the synthesis association drives it: the impact is
    // asked whether it plays, then given the frame's parameters.
    for (; blocks < 400 && m.IsImpactPlaying(impact) != 0 && m.SetSoundParam(impact, m_param, m_fx) != 0; ++blocks) {
        // The frame's changes are handed over before the mixer renders the block that should
        // contain them.
        SndManager::Instance()->Synchro();
        udi->GetData(out.data(), 512);
        // Both channels count towards the peak, so the check does not depend on where the voice is
        // panned.
        for (const int16_t v : out) peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 500) << "the strike is heard";
    EXPECT_LT(blocks, 400) << "and dies away";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "the finished impact's voice is gone";
}

// --- the sample disc ------------------------------------------------------------------

TEST_F(SynthTest, TheSampleDiscsImpactRingsAtItsModesWithoutClipping) {
    // The impact is the package's kind-9 resource.
    SndResourceRef impact;
    for (const auto& [id, image] : sndtest::SamplePackageImages()) {
        // The size check comes first because bytes 32 and 47 are read next. The kind word lies in
        // the record after the 40-byte header, and its last byte is tested for 9. Should several
        // images match, the last one is kept.
        if (image.size() > 48 && image[32] == 0x20 && image[47] == 9) impact = Load(id, image);
    }
    ASSERT_TRUE(impact) << "the package holds a synthesis resource";
    const SND_tdstSynthMem& s = impact->stSynth;
    // The frequency check at the end reads the first mode, so the table must not be empty.
    ASSERT_GE(s.stHarmonics.ulCount, 1u);
    SynthPath* path = Path(impact, 2);
    // Texture 0 adds no contact time, so the strike has the resource's own contact alone.
    ASSERT_EQ(path->StartImpacting({0, 0, 1.0f}), 1);
    std::vector<int16_t> stereo;
    // The samples are interleaved, so 2 * kRate values are one second. A silent pull of 512 frames
    // stands for 1024 values, which keeps left and right in step.
    while (stereo.size() < 2 * kRate) {
        const sndtest::PullResult r = PullSamples(*path->GetLastTool(0), 512, 2);
        if (r.result == SND_TOOL_SILENCE) stereo.insert(stereo.end(), 1024, 0);
        else stereo.insert(stereo.end(), r.samples.begin(), r.samples.begin() + 2 * r.frames);
    }
    std::vector<int16_t> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    const double peak = Peak(left, 0, left.size());
    EXPECT_GT(peak, 0.2 * 32767) << "heard";
    EXPECT_LT(peak, 0.9 * 32767) << "without clipping";
    // After the higher modes have died away the lowest one is heard alone.
    EXPECT_NEAR(Frequency(left, kRate / 2, kRate), s.stHarmonics.pFirst[0].fFrequency, 8.0);
}

}  // namespace
