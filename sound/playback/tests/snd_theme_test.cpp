// Themes, the theme path and the theme channels over resources made by the
// package writer: part lists from passes, loops and groups; parts joined
// without a gap with the imminent notice before the effective one; themes
// switched at part boundaries, the aligned switch with its track fades.
#include <gtest/gtest.h>

#include <string>

#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_renderer_hooks.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_manager.h"
#include "sound/playback/snd_theme_path.h"
#include "sound/playback/snd_theme_transition.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using sndtest::Constant;
using Part = SndPackageWriter::Theme::Part;

class ThemeTest : public sndtest::MusicTest {
protected:
    // Mono parts of one value each, 1000 frames unless said.
    SndResourceRef LoadPart(uint32_t id, int16_t value, uint32_t frames = 1000) {
        SndPackageWriter::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000u;
        sample.wave = Constant(value, frames);
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        return Load(id, images.resource);
    }
    static _tduRefRes Ref(const SndResourceRef& r) { return _tduRefRes{r.GetInternalIndex()}; }
    // The part list of a theme as the letters of its parts' resources.
    std::string Letters(const CTheme& theme) {
        std::string out;
        for (uint32_t i = 0; i < theme.GetNbPart(); ++i) out += Letter(theme.GetPart(i));
        return out;
    }
    char Letter(const CThemePart* part) {
        if (part == nullptr) return '-';
        const uint32_t id = Vusk::Private::ObjectIndexView{part->GetRefRes().ulIndex}.GetObjectId();
        return static_cast<char>('A' + (id - 0x20000100u));
    }
};

TEST_F(ThemeTest, PartListsFromPassesLoopsRepeatsAndGroups) {
    for (uint32_t i = 0; i < 4; ++i) (void)LoadPart(0x20000100 + i, static_cast<int16_t>(100 * (i + 1)));
    const uint32_t A = 0x20000100, B = 0x20000101, C = 0x20000102, D = 0x20000103;
    struct Case {
        const char* why;
        std::vector<Part> parts;
        uint32_t passes, loopStart;
        const char* list;
        const char* afterLast;  // the part after the last
    };
    const Case cases[] = {
        {"A B C, three passes from B", {{A}, {B}, {C}}, 3, 1, "ABCBCBC", "-"},
        {"A B C for ever from B", {{A}, {B}, {C}}, 0, 1, "ABC", "B"},
        {"a record repeated three times", {{A}, {B, true, true, 3}}, 1, 0, "ABBB", "-"},
        {"a group A B C twice", {{A, true, false, 2}, {B}, {C, false, true, 0}, {D}}, 1, 0, "ABCABCD", "-"},
        {"a group with a repeat count of 0 plays once", {{A, true, false, 0}, {B, false, true, 0}}, 1, 0, "AB", "-"},
        {"a part not loaded is left out", {{A}, {0x20000199}, {C}}, 1, 0, "AC", "-"},
        {"no parts", {}, 2, 0, "", "-"},
    };
    uint32_t id = 0x20000200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SndPackageWriter::Theme theme;
        theme.id = id++;
        theme.parts = c.parts;
        theme.passes = c.passes;
        theme.loopStart = c.loopStart;
        CTheme t(Ref(LoadTheme(theme)));
        EXPECT_EQ(Letters(t), c.list);
        if (t.GetNbPart() != 0) EXPECT_EQ(std::string(1, Letter(t.GetNextPart(t.GetPart(t.GetNbPart() - 1)))), c.afterLast);
        else EXPECT_EQ(t.GetFirstPart(), nullptr);
    }
}

TEST_F(ThemeTest, PlayedPartsStartTimesAndTheEndOfAFiniteTheme) {
    const SndResourceRef a = LoadPart(0x20000100, 100, 16000), b = LoadPart(0x20000101, 200, 8000);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    theme.passes = 1;
    CTheme t(Ref(LoadTheme(theme)));
    t.SetNbPlayedPart(2);
    EXPECT_EQ(t.GetNbPlayedPart(), 0u) << "the part count itself is stored as 0";
    float start = -5.0f;
    EXPECT_EQ(t.GetPartFromIdx(1, start), t.GetPart(1));
    EXPECT_FLOAT_EQ(start, 0.5f);
    EXPECT_EQ(t.GetPartFromIdx(7, start), t.GetFirstPart());
    EXPECT_FLOAT_EQ(start, 0.0f);
    CWaveMarkerParams none;
    t.EffectiveTransition(nullptr, t.GetPart(0), none);
    EXPECT_FLOAT_EQ(t.GetPos(), 0.5f);
    EXPECT_TRUE(t.IsPlaying());
    t.EffectiveTransition(nullptr, t.GetPart(1), none);
    EXPECT_FALSE(t.IsPlaying()) << "no outro: the theme has ended";
}

// The callbacks a theme path queues, in the order the mix delivers them.
std::string g_themeCalls;
void ThemeRecordImminent(void*) { g_themeCalls += 'I'; }
void ThemeRecordEffective(void*) { g_themeCalls += 'E'; }

TEST_F(ThemeTest, APathJoinsItsPartsInOnePullImminentBeforeEffective) {
    const SndResourceRef a = LoadPart(0x20000100, 1000), b = LoadPart(0x20000101, 2000);
    const _SND_tdstToolFormat mono = sndtest::Pcm(1, 32000);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    struct Case {
        const char* why;
        bool callbacks;
        int16_t after;  // what follows A
        const char* calls;
    };
    // B is shorter than the lead of an end's notice: its own comes at once.
    const Case cases[] = {{"with the theme callbacks", true, 2000, "IEI"},
                          {"without an imminent callback the theme ends", false, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_themeCalls.clear();
        ThemePath::SetImminentTransitionCallback(c.callbacks ? &ThemeRecordImminent : nullptr);
        ThemePath::SetEffectiveTransitionCallback(c.callbacks ? &ThemeRecordEffective : nullptr);
        ThemePath* path = nullptr;
        ASSERT_EQ(ThemePath::Create_ThemePath(&path, &mono, a, b, &param, nullptr, 1), 0);
        std::vector<int16_t> heard;
        // A's end and a half of B: one boundary.
        for (int pull = 0; pull < 3; ++pull) {
            const sndtest::PullResult r = sndtest::PullSamples(*path->GetLastTool(0), 500, 1);
            heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
            SND_fn_pGetThemeExt()->SendCallback();
        }
        ASSERT_GE(heard.size(), 1000u);
        for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(heard[i], 1000) << i;
        if (c.after != 0) {
            ASSERT_EQ(heard.size(), 1500u);
            for (uint32_t i = 1000; i < 1500; ++i) ASSERT_EQ(heard[i], c.after) << i;
        } else {
            EXPECT_EQ(heard.size(), 1000u) << "nothing follows A";
            EXPECT_FALSE(path->GetCurrentPart());
        }
        EXPECT_EQ(g_themeCalls, c.calls);
        SND_DeletePath(path);
    }
    ThemePath::SetImminentTransitionCallback(nullptr);
    ThemePath::SetEffectiveTransitionCallback(nullptr);
    SND_fn_vDestroyThemeExt();
}

// Channels played through the sound manager's mix.
class ThemeChannelTest : public ThemeTest {
protected:
    void SetUp() override {
        ThemeTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(sndtest::Pcm(2, 32000), nullptr), 1);
        SND_fn_vInstallSoundManagerHooks();
        SND_fn_vInstallRendererHooks();
        SND_fn_vInitTheme();
    }
    void TearDown() override {
        SND_fn_vDesInitTheme();
        SND_fn_vRemoveRendererHooks();
        SND_fn_vRemoveSoundManagerHooks();
        SndManager::DestroyInstance();
        SND_fn_vDestroyThemeExt();
        ThemeTest::TearDown();
    }
    // The left channel of the next frames of the mix, as runs of one value
    // (silence left out).
    std::vector<int16_t> Runs(uint32_t pulls, uint32_t frames = 512) {
        std::vector<int16_t> runs;
        for (uint32_t p = 0; p < pulls; ++p) {
            std::vector<int16_t> out(2 * frames, 0);
            static_cast<DUdi*>(SndManager::Instance()->GetRenderer())->GetDataRenderer(out.data(), frames);
            for (uint32_t i = 0; i < frames; ++i) {
                const int16_t v = out[i];
                if (v != 0 && (runs.empty() || runs.back() != v)) runs.push_back(v);
            }
        }
        return runs;
    }
    void* Play(int32_t channel, const SndResourceRef& theme) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.ulStartingPart = CTheme::kNoStartingPart;
        return SND_fn_lPlayTheme(channel, Ref(theme), &param, 0, 0, m_fx);
    }
    VUSKFXCHAININFO m_fx;
};

TEST_F(ThemeChannelTest, AThemeOfThreePartsInThreePassesFromTheSecondPlaysABCBCBC) {
    const SndResourceRef a = LoadPart(0x20000100, 1000), b = LoadPart(0x20000101, 2000),
                         c = LoadPart(0x20000102, 3000);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}, {c.GetObjectId()}};
    theme.passes = 3;
    theme.loopStart = 1;
    void* handle = Play(1, LoadTheme(theme));
    ASSERT_NE(handle, SND_C_NoTheme);
    const std::vector<int16_t> heard = Runs(20);
    const std::vector<int16_t> expected = {1000, 2000, 3000, 2000, 3000, 2000, 3000};
    EXPECT_EQ(heard, expected);
    const CWaveMarkerParams none;
    // The last part's end has passed: the theme reads as not playing once,
    // and is gone with its channel.
    EXPECT_EQ(SND_fn_bTestIsPlayingTheme(handle, none), 0);
    EXPECT_EQ(g_pThemeManager->GetNbChannels(), 0u);
}

TEST_F(ThemeChannelTest, AThemeAskedForOnABusyChannelStartsAtThePartBoundary) {
    // A is longer than the lead of its end's notice, so the request comes
    // before A hands over to B.
    const SndResourceRef a = LoadPart(0x20000100, 1000, 32000), b = LoadPart(0x20000101, 2000, 3000),
                         d = LoadPart(0x20000103, 4000, 3000);
    SndPackageWriter::Theme first, second;
    first.id = 0x20000300;
    first.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    second.id = 0x20000301;
    second.parts = {{d.GetObjectId()}};
    first.passes = second.passes = 1;
    void* one = Play(7, LoadTheme(first));
    ASSERT_NE(one, SND_C_NoTheme);
    EXPECT_EQ(Runs(2), std::vector<int16_t>{1000});
    void* two = Play(7, LoadTheme(second));
    ASSERT_NE(two, SND_C_NoTheme);
    EXPECT_EQ(g_pThemeManager->GetNbChannels(), 1u);
    // A plays to its end, then the second theme instead of B.
    EXPECT_EQ(Runs(80), (std::vector<int16_t>{1000, 4000}));
}

TEST_F(ThemeChannelTest, TheAlignedSwitchFadesTheMarkedTracksAndContinuesAtTheNextPart) {
    const uint32_t channel = 0x100;
    const auto two = [&](uint32_t id, int16_t low, int16_t high) {
        return LoadMultiTrack(id, id + 0x10000000u, {Constant(low, 32000), Constant(high, 32000)}, {}, 3, channel);
    };
    const SndResourceRef m1 = two(0x20000100, 100, 1000), m2 = two(0x20000101, 200, 2000),
                         n1 = two(0x20000102, 300, 3000), n2 = two(0x20000103, 400, 4000);
    SndPackageWriter::Theme first, second;
    first.id = 0x20000300;
    first.parts = {{m1.GetObjectId()}, {m2.GetObjectId()}};
    second.id = 0x20000301;
    second.parts = {{n1.GetObjectId()}, {n2.GetObjectId()}};
    for (SndPackageWriter::Theme* t : {&first, &second}) {
        t->passes = 1;
        t->transitionType = 3;
        t->fadeOutAtOnce = true;
        t->fadedTracks = 0x2;
    }
    ASSERT_NE(Play(2, LoadTheme(first)), SND_C_NoTheme);
    EXPECT_EQ(Runs(2), std::vector<int16_t>{1100});
    ASSERT_NE(Play(2, LoadTheme(second)), SND_C_NoTheme);
    // Track 1 faded out at once; after the first part, the second theme's
    // part after the one played, its faded track faded in.
    EXPECT_EQ(Runs(80), (std::vector<int16_t>{100, 4400}));
}

}  // namespace
