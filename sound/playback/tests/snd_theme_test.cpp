// Themes, the theme path and the theme channels over resources made by the
// package writer: part lists from passes, loops and groups; parts joined
// without a gap with the imminent notice before the effective one; themes
// switched at part boundaries, the aligned switch with its track fades.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_client_buffer_ext.h"
#include "sound/playback/snd_multitrack_ext.h"
#include "sound/playback/snd_renderer_hooks.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_manager.h"
#include "sound/playback/snd_theme_path.h"
#include "sound/playback/snd_theme_transition.h"
#include "sound/playback/snd_theme_voice.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using sndtest::Constant;
using Part = SndPackageWriter::Theme::Part;

// Shared fixture for the tests below. Parts are constant waves, so a sample value in the output
// tells which part is playing, and ids counted up from 0x20000100 let a part list be written as a
// word such as "ABC".
class ThemeTest : public sndtest::MusicTest {
protected:
    // Mono parts of one value each, 1000 frames unless said.
    SndResourceRef LoadPart(uint32_t id, int16_t value, uint32_t frames = 1000) {
        // The wave goes into a data block of its own, whose id is the resource id plus 0x10000000,
        // so 0x20000100 keeps its data under 0x30000100. The data is loaded first and the resource
        // last, since the resource's reference is the one returned. A failed build is reported
        // with EXPECT because ASSERT cannot be used in a function that returns a value.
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
        // A part that occurs several times in the expanded list gives its letter each time, so the
        // string shows order and repeats at once.
        std::string out;
        for (uint32_t i = 0; i < theme.GetNbPart(); ++i) out += Letter(theme.GetPart(i));
        return out;
    }
    // A null part reads as '-', which stands for "nothing follows" in the expectations. Otherwise
    // the letter is the distance from 0x20000100: 0x20000102 gives 'C'. It is meaningful just for
    // ids that start at that base.
    char Letter(const CThemePart* part) {
        if (part == nullptr) return '-';
        // A CTheme part holds a packed resource index, not the object id the test loaded it under,
        // so the id has to be taken out through the index view first.
        const uint32_t id = Vusk::Private::ObjectIndexView{part->GetRefRes().ulIndex}.GetObjectId();
        return static_cast<char>('A' + (id - 0x20000100u));
    }
};

TEST_F(ThemeTest, PartListsFromPassesLoopsRepeatsAndGroups) {
    for (uint32_t i = 0; i < 4; ++i) (void)LoadPart(0x20000100 + i, static_cast<int16_t>(100 * (i + 1)));
    const uint32_t A = 0x20000100, B = 0x20000101, C = 0x20000102, D = 0x20000103;
    // afterLast is what GetNextPart gives for the last part of the list: '-' when the theme is
    // finite, a letter when it loops for ever.
    struct Case {
        const char* why;
        std::vector<Part> parts;
        uint32_t passes, loopStart;
        const char* list;
        const char* afterLast;  // the part after the last
    };
    // Passes after the first begin at loopStart: three passes from index 1 give ABC, BC, BC, seven
    // parts. Zero passes means endless, so the list is held once and the loop shows in
    // GetNextPart. In a part record the two flags open and close a group, and the count on the
    // opening record applies: A opens with 2 and C closes, which gives ABCABC before D. A single
    // record may open and close its own group, as B does to play three times.
    const Case cases[] = {
        {"A B C, three passes from B", {{A}, {B}, {C}}, 3, 1, "ABCBCBC", "-"},
        {"A B C for ever from B", {{A}, {B}, {C}}, 0, 1, "ABC", "B"},
        {"a record repeated three times", {{A}, {B, true, true, 3}}, 1, 0, "ABBB", "-"},
        {"a group A B C twice", {{A, true, false, 2}, {B}, {C, false, true, 0}, {D}}, 1, 0, "ABCABCD", "-"},
        {"a group with a repeat count of 0 plays once", {{A, true, false, 0}, {B, false, true, 0}}, 1, 0, "AB", "-"},
        {"a part not loaded is left out", {{A}, {0x20000199}, {C}}, 1, 0, "AC", "-"},
        {"no parts", {}, 2, 0, "", "-"},
    };
    // Each case takes the next id, so no theme is loaded under an id that an earlier case has
    // used.
    uint32_t id = 0x20000200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SndPackageWriter::Theme theme;
        theme.id = id++;
        theme.parts = c.parts;
        theme.passes = c.passes;
        theme.loopStart = c.loopStart;
        // The part list is expanded by the constructor, so the theme can be examined without a
        // sound manager or a channel.
        CTheme t(Ref(LoadTheme(theme)));
        EXPECT_EQ(Letters(t), c.list);
        // The emptiness test comes first because GetNbPart() - 1 would wrap around for a theme
        // without parts. For such a theme the first part is checked to be null instead.
        if (t.GetNbPart() != 0) EXPECT_EQ(std::string(1, Letter(t.GetNextPart(t.GetPart(t.GetNbPart() - 1)))), c.afterLast);
        else EXPECT_EQ(t.GetFirstPart(), nullptr);
    }
}

TEST_F(ThemeTest, PassAndRepeatCountsOfADamagedThemeExpandToABoundedList) {
    // Counts of billions: the list stops at its bound, which no music comes
    // near, and so does the walk over records that add nothing.
    (void)LoadPart(0x20000100, 100);
    // The second id is never loaded, so records that name it add nothing to the list however often
    // they are walked.
    const uint32_t A = 0x20000100, missing = 0x20000199;
    struct Case {
        const char* why;
        std::vector<Part> parts;
        uint32_t passes;
        uint32_t expected;
    };
    // A limit on the list's length stops the first three cases, each of which must end at exactly
    // kMaxParts. It could not stop the two cases that expect 0, because their list never grows;
    // there the expansion has to give up on its passes, or the constructor would loop four billion
    // times.
    const Case cases[] = {
        {"four billion passes", {{A}, {A}}, 0xFFFFFFFFu, CTheme::kMaxParts},
        {"a record repeated two billion times", {{A, true, true, 0x7FFFFFFF}}, 1, CTheme::kMaxParts},
        {"a group repeated two billion times", {{A, true, false, 0x7FFFFFFF}, {A, false, true, 0}}, 1,
         CTheme::kMaxParts},
        {"four billion passes over parts not loaded", {{missing}, {missing}, {missing}}, 0xFFFFFFFFu, 0},
        {"four billion passes over no part", {}, 0xFFFFFFFFu, 0},
    };
    uint32_t id = 0x20000300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SndPackageWriter::Theme theme;
        theme.id = id++;
        theme.parts = c.parts;
        theme.passes = c.passes;
        CTheme t(Ref(LoadTheme(theme)));
        EXPECT_EQ(t.GetNbPart(), c.expected);
    }
}

TEST_F(ThemeTest, PlayedPartsStartTimesAndTheEndOfAFiniteTheme) {
    // At 32000 frames per second A lasts 16000 / 32000 = 0.5 s and B 0.25 s. The start times and
    // positions below follow from A's length.
    const SndResourceRef a = LoadPart(0x20000100, 100, 16000), b = LoadPart(0x20000101, 200, 8000);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    theme.passes = 1;
    CTheme t(Ref(LoadTheme(theme)));
    // The list has two parts, so 2 is one past the last valid index and wraps to the start.
    t.SetNbPlayedPart(2);
    EXPECT_EQ(t.GetNbPlayedPart(), 0u) << "the part count itself is stored as 0";
    // A value that no start time can have, so the checks show that the call writes its output
    // argument.
    float start = -5.0f;
    // A part starts where the lengths of the parts before it add up to: for index 1 that is A's
    // 0.5 s.
    EXPECT_EQ(t.GetPartFromIdx(1, start), t.GetPart(1));
    EXPECT_FLOAT_EQ(start, 0.5f);
    // An index past the end does not fail. It falls back to the first part and sets the start time
    // to 0.
    EXPECT_EQ(t.GetPartFromIdx(7, start), t.GetFirstPart());
    EXPECT_FLOAT_EQ(start, 0.0f);
    // Reporting part 0 moves the theme's position to 0.5 s, where part 1 starts, and the theme
    // goes on. Reporting part 1, the last of a single pass, has no successor and ends it.
    CWaveMarkerParams none;
    t.EffectiveTransition(nullptr, t.GetPart(0), none);
    EXPECT_FLOAT_EQ(t.GetPos(), 0.5f);
    EXPECT_TRUE(t.IsPlaying());
    t.EffectiveTransition(nullptr, t.GetPart(1), none);
    EXPECT_FALSE(t.IsPlaying()) << "no outro: the theme has ended";
}

// The callbacks a theme path queues, in the order the mix delivers them.
std::string g_themeCalls;
// The path takes plain function pointers, which cannot carry state, so both recorders append to a
// global string. A test that reads the string has to clear it first. The argument is not needed,
// as the order of the letters is what counts.
void ThemeRecordImminent(void*) { g_themeCalls += 'I'; }
void ThemeRecordEffective(void*) { g_themeCalls += 'E'; }

// A path is created with A as its current part and B as the next one, then pulled by hand across
// A's end. No renderer is involved, so the test itself decides when the queued callbacks are
// delivered.
TEST_F(ThemeTest, APathJoinsItsPartsInOnePullImminentBeforeEffective) {
    const SndResourceRef a = LoadPart(0x20000100, 1000), b = LoadPart(0x20000101, 2000);
    // Mono output gives one sample per frame, so an index into the collected samples is also a
    // frame number.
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
        // The callbacks are static and shared by the paths, so each case sets both, also to null;
        // otherwise the second case would inherit those of the first. They are in place before the
        // path exists.
        ThemePath::SetImminentTransitionCallback(c.callbacks ? &ThemeRecordImminent : nullptr);
        ThemePath::SetEffectiveTransitionCallback(c.callbacks ? &ThemeRecordEffective : nullptr);
        ThemePath* path = nullptr;
        // The two references are the part to play now and the part to follow it. Zero is the
        // success code, and the path has to be deleted by the caller.
        ASSERT_EQ(ThemePath::Create_ThemePath(&path, &mono, a, b, &param, nullptr, 1), 0);
        std::vector<int16_t> heard;
        // A's end and a half of B: one boundary.
        for (int pull = 0; pull < 3; ++pull) {
            // Three pulls of 500 frames ask for 1500, while A has 1000. A pull may return fewer
            // frames than asked for once the path has run out, so r.frames decides how much is
            // kept.
            const sndtest::PullResult r = sndtest::PullSamples(*path->GetLastTool(0), 500, 1);
            heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
            // Pulling just queues the callbacks. This call delivers them between two pulls, as the
            // renderer's pass does at its end.
            SND_fn_pGetThemeExt()->SendCallback();
        }
        // Fatal on purpose: the loops below index up to the sizes checked here.
        ASSERT_GE(heard.size(), 1000u);
        for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(heard[i], 1000) << i;
        if (c.after != 0) {
            // 1000 frames of A and 500 of B fill the three pulls exactly. A gap at the joint would
            // leave zeros or shift B's first frame away from index 1000.
            ASSERT_EQ(heard.size(), 1500u);
            for (uint32_t i = 1000; i < 1500; ++i) ASSERT_EQ(heard[i], c.after) << i;
        } else {
            EXPECT_EQ(heard.size(), 1000u) << "nothing follows A";
            EXPECT_FALSE(path->GetCurrentPart());
        }
        // The letters read: A's end is announced, B takes over, B's own end is announced. Without
        // callbacks the string stays empty.
        EXPECT_EQ(g_themeCalls, c.calls);
        SND_DeletePath(path);
    }
    // Being static, the callbacks outlive the path and the test. They are taken out so that a
    // later test does not write into this one's record.
    ThemePath::SetImminentTransitionCallback(nullptr);
    ThemePath::SetEffectiveTransitionCallback(nullptr);
    // This fixture has no teardown of its own for the theme extension that SND_fn_pGetThemeExt
    // returned, so the test destroys it.
    SND_fn_vDestroyThemeExt();
}

// The next part's path is built where the part is given (the command side),
// not by the mixing pass that reaches the part's end; a part replaced before
// it plays takes its path's place, and a theme that ends takes the path
// built for it along.
TEST_F(ThemeTest, TheNextPartsPathIsBuiltWhenThePartIsGivenNotInTheMix) {
    const SndResourceRef a = LoadPart(0x20000100, 1000), b = LoadPart(0x20000101, 2000),
                         c = LoadPart(0x20000102, 3000);
    const _SND_tdstToolFormat mono = sndtest::Pcm(1, 32000);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // The replaced case gives B and then C before A has ended, so C must be heard and B must not.
    struct Case {
        const char* why;
        bool callbacks;
        bool replaced;  // B given, then C before A ends
        int16_t after;  // what follows A
    };
    const Case cases[] = {{"B given while A plays", true, false, 2000},
                          {"B replaced by C", true, true, 3000},
                          {"without an imminent callback the theme ends", false, false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        ThemePath::SetImminentTransitionCallback(k.callbacks ? &ThemeRecordImminent : nullptr);
        ThemePath::SetEffectiveTransitionCallback(k.callbacks ? &ThemeRecordEffective : nullptr);
        ThemePath* path = nullptr;
        // The empty reference means that no next part is known yet, hence there is no next path
        // either. Everything built for the next part from here on comes from SetNextTransition.
        ASSERT_EQ(ThemePath::Create_ThemePath(&path, &mono, a, SndResourceRef(), &param, nullptr, 1), 0);
        EXPECT_EQ(path->GetNextPath(), nullptr);
        // The allocations counted during SetNextTransition measure what building one path costs.
        // The number serves below as the limit that the mixing passes have to stay under.
        const uint64_t given = VuskExt::Memory::ThreadAllocationCount();
        ASSERT_TRUE(path->SetNextTransition(b));
        ASSERT_NE(path->GetNextPath(), nullptr) << "built by the call";
        const uint64_t building = VuskExt::Memory::ThreadAllocationCount() - given;
        // A second call before A ends is allowed. The path must still have a next path afterwards,
        // now the one for C.
        if (k.replaced) {
            ASSERT_TRUE(path->SetNextTransition(c));
            ASSERT_NE(path->GetNextPath(), nullptr);
        }
        // Kept to compare identity later: the path that plays after A has to be this very object,
        // not an equal one built during the mix.
        OneShotPath* const built = path->GetNextPath();
        std::vector<int16_t> heard;
        const uint64_t before = VuskExt::Memory::ThreadAllocationCount();
        for (int pull = 0; pull < 3; ++pull) {
            const sndtest::PullResult r = sndtest::PullSamples(*path->GetLastTool(0), 500, 1);
            heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
            // Checked after the first pull alone. At frame 500 A is still playing, so the next
            // path must be untouched; by frame 1000 it may have become the current one.
            if (pull == 0) {
                EXPECT_EQ(path->GetNextPath(), built) << "the mix builds no path of its own";
            }
            SND_fn_pGetThemeExt()->SendCallback();
        }
        const uint64_t made = VuskExt::Memory::ThreadAllocationCount() - before;
        ASSERT_GE(heard.size(), 1000u);
        for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(heard[i], 1000) << i;
        if (k.after != 0) {
            ASSERT_EQ(heard.size(), 1500u);
            for (uint32_t i = 1000; i < 1500; ++i) ASSERT_EQ(heard[i], k.after) << i;
            // At the boundary the next path moves into the current place by pointer, which is why
            // the mix needs no allocation for it.
            EXPECT_EQ(path->GetCurrentPath(), built) << "the path built ahead plays";
            // What is left in the passes (queued callbacks) is less than one
            // path's building.
            EXPECT_LT(made, building);
        } else {
            // SetNextTransition succeeded in this case too and built a path for B. With no
            // imminent callback set the theme still ends after A, so that path must be gone along
            // with the current one.
            EXPECT_EQ(heard.size(), 1000u) << "nothing follows A";
            EXPECT_EQ(path->GetNextPath(), nullptr) << "the path built for B went with the theme";
            EXPECT_EQ(path->GetCurrentPath(), nullptr);
        }
        SND_DeletePath(path);
    }
    ThemePath::SetImminentTransitionCallback(nullptr);
    ThemePath::SetEffectiveTransitionCallback(nullptr);
    SND_fn_vDestroyThemeExt();
}

// Channels played through the sound manager's mix.
class ThemeChannelTest : public ThemeTest {
protected:
    // The order matters: the sound manager exists before the hooks are installed, and the themes
    // are initialised last, on top of both. The mix is stereo at 32000 Hz, and 1 is the success
    // code of Init.
    void SetUp() override {
        ThemeTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(sndtest::Pcm(2, 32000), nullptr), 1);
        SND_fn_vInstallSoundManagerHooks();
        SND_fn_vInstallRendererHooks();
        SND_fn_vInitTheme();
    }
    // Undone from the top down: themes, renderer hooks, sound manager hooks, then the manager
    // itself. The theme extension goes after the manager.
    void TearDown() override {
        SND_fn_vDesInitTheme();
        SND_fn_vRemoveRendererHooks();
        SND_fn_vRemoveSoundManagerHooks();
        SndManager::DestroyInstance();
        SND_fn_vDestroyThemeExt();
        // A 3-D multitrack voice made the callback server for its object.
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        ThemeTest::TearDown();
    }
    // The left channel of the next frames of the mix, as runs of one value
    // (silence left out).
    std::vector<int16_t> Runs(uint32_t pulls, uint32_t frames = 512) {
        // The run list is kept across the pulls, so a value that goes on over a pull boundary is
        // counted once. Zeros are skipped without ending a run, so 1000, silence, 1000 also gives
        // a single 1000. The buffer has room for both channels, and its first half is what is
        // read.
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
    // Plays with default parameters and without a chosen starting part, so the theme begins as its
    // part list says. The result is the theme's handle, or SND_C_NoTheme on refusal, which the
    // caller has to check.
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
    // The list expands to seven parts of 1000 frames, 7000 in all. Neighbouring parts differ in
    // value, so each one shows up as a run of its own.
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}, {c.GetObjectId()}};
    theme.passes = 3;
    theme.loopStart = 1;
    void* handle = Play(1, LoadTheme(theme));
    ASSERT_NE(handle, SND_C_NoTheme);
    // 20 pulls of 512 frames are 10240, which is past the end of the theme. The query below relies
    // on the end having been reached.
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
    // The two themes share no part, so the value heard tells which of them is playing. B belongs
    // to the first theme and must not be heard.
    SndPackageWriter::Theme first, second;
    first.id = 0x20000300;
    first.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    second.id = 0x20000301;
    second.parts = {{d.GetObjectId()}};
    first.passes = second.passes = 1;
    void* one = Play(7, LoadTheme(first));
    ASSERT_NE(one, SND_C_NoTheme);
    // 1024 of A's 32000 frames, so A still has almost a second to go when the second theme is
    // asked for.
    EXPECT_EQ(Runs(2), std::vector<int16_t>{1000});
    // The same channel number as before. The request waits for the boundary, yet a valid handle
    // comes back at once and the channel count stays at one. The 80 pulls that follow are 40960
    // frames, enough for the 30976 left of A and D's 3000.
    void* two = Play(7, LoadTheme(second));
    ASSERT_NE(two, SND_C_NoTheme);
    EXPECT_EQ(g_pThemeManager->GetNbChannels(), 1u);
    // A plays to its end, then the second theme instead of B.
    EXPECT_EQ(Runs(80), (std::vector<int16_t>{1000, 4000}));
}

TEST_F(ThemeChannelTest, TheAlignedSwitchFadesTheMarkedTracksAndContinuesAtTheNextPart) {
    const uint32_t channel = 0x100;
    // Each part has a low and a high track that add up in the mix, with different digits per part.
    // One heard value therefore names both the part and its audible tracks: 1100 is both tracks of
    // the first part, 100 its low track alone, 4400 both tracks of the fourth.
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
    // Both themes get the same transition settings, as one is being left and the other entered.
    // The mask has one bit per track: 0x2 is bit 1, the high track.
    for (SndPackageWriter::Theme* t : {&first, &second}) {
        t->passes = 1;
        t->transitionType = 3;
        t->fadeOutAtOnce = true;
        t->fadedTracks = 0x2;
    }
    ASSERT_NE(Play(2, LoadTheme(first)), SND_C_NoTheme);
    EXPECT_EQ(Runs(2), std::vector<int16_t>{1100});
    // One part of the first theme has been played, so the second theme goes on at its index 1. The
    // values 3300, 300 and 3000 of its first part must not appear. 80 pulls cover the 30976 frames
    // left of the first part and 9984 of the next, which is still playing at the end.
    ASSERT_NE(Play(2, LoadTheme(second)), SND_C_NoTheme);
    // Track 1 faded out at once; after the first part, the second theme's
    // part after the one played, its faded track faded in.
    EXPECT_EQ(Runs(80), (std::vector<int16_t>{100, 4400}));
}

TEST_F(ThemeChannelTest, AThemePlaysOnAThemeVoiceOnlyWhenAllItsPartsAreLoaded) {
    const SndResourceRef a = LoadPart(0x20000100, 1000), b = LoadPart(0x20000101, 2000),
                         c = LoadPart(0x20000102, 3000);
    // A CTheme built on the first of these would simply leave out the part that is not loaded.
    // Playing is stricter and refuses the whole theme before anything is heard.
    SndPackageWriter::Theme missing, whole;
    missing.id = 0x20000300;
    missing.parts = {{a.GetObjectId()}, {b.GetObjectId()}, {0x20000199}};
    whole.id = 0x20000301;
    whole.parts = {{a.GetObjectId()}, {b.GetObjectId()}, {c.GetObjectId()}};
    missing.passes = whole.passes = 1;
    EXPECT_EQ(Play(1, LoadTheme(missing)), SND_C_NoTheme) << "its third part is not loaded";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
    EXPECT_EQ(g_pThemeManager->GetNbChannels(), 0u) << "nothing is reserved in the theme manager";
    // Played on the same channel number as the refused theme, which must not have left anything
    // behind there.
    ASSERT_NE(Play(1, LoadTheme(whole)), SND_C_NoTheme);
    ASSERT_EQ(ManagerVoice::GetNbManagerVoices(), 1u);
    // The cast tells a theme voice from another kind of manager voice; the count above would
    // accept either.
    EXPECT_NE(dynamic_cast<ManagerThemeVoice*>(ManagerVoice::GetFirstManagerVoice()), nullptr);
    EXPECT_EQ(Runs(12), (std::vector<int16_t>{1000, 2000, 3000}));
}

TEST_F(ThemeChannelTest, APartThatCannotTransitPlaysNothingAndKeepsNoSlot) {
    const SndResourceRef a = LoadPart(0x20000100, 1000);
    // The sequence, the random container and the inner theme each hold the playable sample A. If
    // one of them is refused, the reason is its type and not its content.
    SndPackageWriter::Sequence sequence;
    sequence.id = 0x20000110;
    sequence.elements = {a.GetObjectId()};
    SndPackageWriter::Random random;
    random.id = 0x20000111;
    random.elements = {{a.GetObjectId()}};
    SndPackageWriter::Theme inner;
    inner.id = 0x20000112;
    inner.parts = {{a.GetObjectId()}};
    // This sample is refused for its encoding, which makes it a hardware sample. Its data block is
    // loaded as usual, so missing data is not the reason.
    SndPackageWriter::Sample hardware;
    hardware.id = 0x20000113;
    hardware.dataId = 0x30000113;
    hardware.encoding = SndPackageWriter::Encoding::ConsoleAdpcm;
    hardware.wave = sndtest::Constant(1000, 1400);
    SndPackageWriter::SampleImages images;
    std::string error;
    ASSERT_TRUE(SndPackageWriter::BuildSample(hardware, &images, &error)) << error;
    Load(hardware.dataId, images.data);
    struct Case {
        const char* why;
        SndResourceRef part;
        // False leaves the volume unchecked for that case; it does not say that the volume must
        // change.
        bool volumeKept;
    };
    const Case cases[] = {
        {"a sequence", Load(sequence.id, SndPackageWriter::SequenceImage(sequence)), true},
        {"a random container", Load(random.id, SndPackageWriter::RandomImage(random)), true},
        {"a theme", LoadTheme(inner), true},
        {"a hardware sample: the theme extension refuses it", Load(hardware.id, images.resource), false},
    };
    // The theme around the refused part is valid and its own part is loaded, so each refusal below
    // comes from the part handed to the call.
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}};
    const SndResourceRef themeRef = LoadTheme(theme);
    int owner = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Reserving a slot and giving it back shows which one is handed out next. If the refused
        // play kept a slot, the same request afterwards would return a different one.
        void* first = SND_fn_pReservePlaySlot();
        SND_fn_vReleasePlaySlot(first);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        // A volume other than the default, so that a volume added before the refusal would be
        // noticed.
        param.rVolume = -0x10000;
        // The reference with index 0 stands for no next part. The owner is passed by address, and
        // its value plays no role.
        EXPECT_EQ(SND_fn_lPlayTransitionSnd(Ref(themeRef), Ref(c.part), _tduRefRes{0}, &param, 0, 0, &owner, m_fx),
                  SND_C_NoTransition);
        if (c.volumeKept) {
            EXPECT_EQ(param.rVolume, -0x10000);
        }
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
        void* again = SND_fn_pReservePlaySlot();
        EXPECT_EQ(again, first) << "the slot was given back";
        SND_fn_vReleasePlaySlot(again);
    }
}

TEST_F(ThemeChannelTest, APlayAddsTheThemesAndThePartsVolumesAndAChangeOnlyThePartsOwn) {
    SndPackageWriter::Sample part;
    part.id = 0x20000100;
    part.dataId = 0x30000100;
    part.volume = -0x20000;
    part.wave = sndtest::Constant(1000, 32000);
    SndPackageWriter::SampleImages images;
    std::string error;
    ASSERT_TRUE(SndPackageWriter::BuildSample(part, &images, &error)) << error;
    Load(part.dataId, images.data);
    const SndResourceRef partRef = Load(part.id, images.resource);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{part.id}};
    // The image is built here and not by LoadTheme, because its volume word has to be changed
    // before it is loaded.
    SndPackageWriter::Bytes themeImage = SndPackageWriter::ThemeImage(theme);
    // The theme's volume word (disk byte 20), which the writer leaves 0.
    const uint32_t themeVolume = 0xFFFD0000u;
    // Writes the word with its most significant byte first, through shifts of 24, 16, 8 and 0: the
    // bytes FF FD 00 00 at image offsets 60 to 63. Read as a signed number this is -0x30000.
    for (int i = 0; i < 4; ++i) themeImage[40 + 20 + static_cast<size_t>(i)] = static_cast<uint8_t>(themeVolume >> (24 - 8 * i));
    const SndResourceRef themeRef = Load(theme.id, themeImage);
    int owner = 0;
    _SoundParam param = SND_fn_stDefaultSoundParam();
    void* slot = SND_fn_lPlayTransitionSnd(Ref(themeRef), Ref(partRef), _tduRefRes{0}, &param, 0, 0, &owner, m_fx);
    ASSERT_NE(slot, SND_C_NoTransition);
    // The play writes the sum back into the caller's parameters: the default 0, the theme's
    // -0x30000 and the part's -0x20000 make -0x50000.
    EXPECT_EQ(param.rVolume, -0x30000 - 0x20000);
    ASSERT_NE(SND_fn_pGetTransitionVoice(slot), nullptr);
    // A fresh parameter block, because the one used for the play already has both volumes added. A
    // change adds the part's -0x20000 and nothing for the theme.
    _SoundParam change = SND_fn_stDefaultSoundParam();
    EXPECT_EQ(SND_fn_bSetParamTransitionSnd(slot, &change, m_fx), 1);
    EXPECT_EQ(change.rVolume, -0x20000);
    // A position of -1 means that the slot has none, so a larger value shows a running transition.
    EXPECT_GT(SND_fn_fGetPosTransitionSnd(slot), -1.0f);
    // Stopping deletes the voice as well. The slot pointer is used further down on purpose, to
    // show that calls on a free slot do nothing or report failure.
    SND_fn_vStopTransitionSnd(slot);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
    // A stopped slot is free: pausing it reaches no voice, and it has no
    // position.
    SND_fn_vPauseTransitionSnd(slot);
    SND_fn_vResumeTransitionSnd(slot);
    EXPECT_EQ(SND_fn_fGetPosTransitionSnd(slot), -1.0f);
    EXPECT_EQ(SND_fn_bSetNextTransitionSnd(slot, Ref(partRef)), 0);
}

TEST_F(ThemeChannelTest, TheNextPartIsAcceptedOrRefusedByTheRunningPartsTrackLayout) {
    // Builds multitracks that differ just in track count and positioning, the two properties
    // compared here. By the cases below, 3 is a flat multitrack and 0 a 3-D one.
    const auto multitrack = [&](uint32_t id, uint32_t tracks, uint32_t positioning) {
        return LoadMultiTrack(id, id + 0x10000000u, std::vector<SndPackageWriter::Wave>(tracks, Constant(500, 3200)),
                              {}, positioning);
    };
    const SndResourceRef flat = multitrack(0x20000100, 2, 3), flatToo = multitrack(0x20000101, 2, 3),
                         three = multitrack(0x20000102, 3, 3), placed = multitrack(0x20000103, 2, 0),
                         placedToo = multitrack(0x20000104, 2, 0), software = LoadPart(0x20000105, 700);
    const SndResourceRef silence = LoadSilence(0x20000106, 0.5f);
    SndPackageWriter::Sample hardware;
    hardware.id = 0x20000107;
    hardware.dataId = 0x30000107;
    hardware.encoding = SndPackageWriter::Encoding::ConsoleAdpcm;
    hardware.wave = Constant(1000, 1400);
    SndPackageWriter::SampleImages images;
    std::string error;
    ASSERT_TRUE(SndPackageWriter::BuildSample(hardware, &images, &error)) << error;
    Load(hardware.dataId, images.data);
    const SndResourceRef hardwareRef = Load(hardware.id, images.resource);
    uint32_t themeId = 0x20000300;
    // Makes a theme voice directly, without a channel, on a one-part theme with a new id. The cast
    // gives null if another kind of voice was made. The caller deletes the voice.
    const auto voiceOn = [&](const SndResourceRef& first) {
        SndPackageWriter::Theme theme;
        theme.id = themeId++;
        theme.parts = {{first.GetObjectId()}};
        const _SoundParam param = SND_fn_stDefaultSoundParam();
        return dynamic_cast<ManagerThemeVoice*>(
            ManagerVoice::CreateManagerVoice(LoadTheme(theme), param, m_fx, 0, 0));
    };
    {
        SCOPED_TRACE("no path yet");
        // Before PlayTransition there is no path and so no track layout to compare with. The
        // three-track part is accepted here, though it is refused once the two-track part plays.
        // The hardware sample is refused even now, because that does not depend on the running
        // part.
        ManagerThemeVoice* voice = voiceOn(flat);
        ASSERT_NE(voice, nullptr);
        EXPECT_FALSE(voice->SetNextTransition(hardwareRef));
        EXPECT_TRUE(voice->SetNextTransition(three));
        ManagerVoice::DeleteManagerVoice(voice);
    }
    struct Case {
        const char* why;
        const SndResourceRef* current;
        const SndResourceRef* next;
        bool accepted;
    };
    // Between multitracks, track count and positioning must agree. A plain sample or a silence may
    // follow a flat multitrack, but a plain sample may not follow a 3-D one.
    const Case cases[] = {
        {"two flat multitracks alike", &flat, &flatToo, true},
        {"another track count", &flat, &three, false},
        {"a 3-D multitrack after a flat one", &flat, &placed, false},
        {"two 3-D multitracks alike", &placed, &placedToo, true},
        {"a sample after a flat multitrack", &flat, &software, true},
        {"a silence after a flat multitrack", &flat, &silence, true},
        {"a sample after a 3-D multitrack", &placed, &software, false},
        {"a hardware sample", &software, &hardwareRef, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ManagerThemeVoice* voice = voiceOn(*c.current);
        ASSERT_NE(voice, nullptr);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        // No next part is given, so the SetNextTransition call under test is the first to name
        // one. The fixture serves as an owner that is not null.
        ASSERT_TRUE(voice->PlayTransition(*c.current, SndResourceRef(), &param, this, m_fx));
        ASSERT_NE(voice->GetThemePath(), nullptr);
        EXPECT_EQ(voice->SetNextTransition(*c.next), c.accepted);
        ManagerVoice::DeleteManagerVoice(voice);
    }
}

std::string g_queued;
// The data pointer doubles as the key that callbacks are removed by, so each test object is a
// character that names itself when its callback runs.
void QueueRecord(void* data) { g_queued += *static_cast<const char*>(data); }

TEST_F(ThemeChannelTest, TransitionCallbacksWaitForTheEndOfTheMixingPassAndGoWithTheirOwner) {
    g_themeCalls.clear();
    // These replace the theme manager's own callbacks for the whole program, so they have to be
    // put back at the end of the test.
    SND_fn_vSetImminentCallbackTransitionSnd(&ThemeRecordImminent);
    SND_fn_vSetEffectiveCallbackTransitionSnd(&ThemeRecordEffective);
    // A's 600 frames end within the first pull of 1000, so that one pull is enough to queue
    // notices. B is long enough to keep playing through the rest of the test.
    const SndResourceRef a = LoadPart(0x20000100, 1000, 600), b = LoadPart(0x20000101, 2000, 32000);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    const SndResourceRef themeRef = LoadTheme(theme);
    int owner = 0;
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // A plays now and B is already given as the next part, so the path can pass the boundary
    // without asking the owner.
    void* slot = SND_fn_lPlayTransitionSnd(Ref(themeRef), Ref(a), Ref(b), &param, 0, 0, &owner, m_fx);
    ASSERT_NE(slot, SND_C_NoTransition);
    // The pull that follows goes straight to the path's last tool and bypasses the renderer. It
    // can therefore fill the queue without the delivery that ends a renderer pass.
    ThemeExt* ext = SND_fn_pGetThemeExt();
    // A pull of the mix's own: the path queues, nobody delivers.
    (void)sndtest::PullSamples(*SND_fn_pGetTransitionVoice(slot)->GetThemePath()->GetLastTool(0), 1000, 2);
    EXPECT_GT(ext->GetNbQueuedCallbacks(), 0u);
    EXPECT_EQ(g_themeCalls, "");
    // The renderer's pass delivers them at its end.
    (void)Runs(1);
    // Just the first letter is checked, since further notices may follow it within the same pass.
    // The imminent one has to lead.
    EXPECT_EQ(g_themeCalls.substr(0, 1), "I");
    EXPECT_EQ(ext->GetNbQueuedCallbacks(), 0u);

    // x is queued twice to show that a removal takes out each entry with that data pointer: of
    // four, y and owner remain. The entry for the owner is never run. It is there to be dropped
    // with the voice.
    char x = 'x', y = 'y';
    g_queued.clear();
    ASSERT_TRUE(ext->AddCallBack(&QueueRecord, &x));
    ASSERT_TRUE(ext->AddCallBack(&QueueRecord, &y));
    ASSERT_TRUE(ext->AddCallBack(&QueueRecord, &x));
    ASSERT_TRUE(ext->AddCallBack(&QueueRecord, &owner));
    ext->RemoveCallbacks(&x);
    EXPECT_EQ(ext->GetNbQueuedCallbacks(), 2u);
    // Stopping the transition deletes its theme voice, which drops what its
    // owner had queued.
    SND_fn_vStopTransitionSnd(slot);
    // The address of owner was passed as the transition's owner when it was played, so the voice's
    // end removes its entry and leaves y's.
    EXPECT_EQ(ext->GetNbQueuedCallbacks(), 1u);
    ext->SendCallback();
    EXPECT_EQ(g_queued, "y");
    // Puts the theme manager's callbacks back, without which its channels would no longer hear of
    // a part's change.
    SND_fn_vSetImminentCallbackTransitionSnd(&CThemeManager::ImminentTransitionCallBack);
    SND_fn_vSetEffectiveCallbackTransitionSnd(&CThemeManager::EffectiveTransitionCallBack);
}

TEST_F(ThemeChannelTest, TrackVolumesAreStoredUpToTrackFifteenAndReachThePlayingMultitracks) {
    constexpr uint32_t kChannel = 0x100, kUnknownChannel = 0x200;
    // Asking for the channel creates its volume table. The second channel is left without one on
    // purpose, to show that a change reaches its voices all the same. The pointer is kept to read
    // the table after each change.
    Vusk::_tdstMTTrackVolume* stored = TheProjectSettings()->GetMultitrackChannelVolumeMap().FindOrInsert(kChannel);
    ASSERT_NE(stored, nullptr);
    // Four tracks with the values 1000, 2000, 100 and 200 add up to 3300. Whatever is missing from
    // a later sum names the silenced track.
    const SndResourceRef known = LoadMultiTrack(0x20000100, 0x30000100, {Constant(1000, 32000), Constant(2000, 32000)},
                                                {}, 3, kChannel);
    const SndResourceRef unknown = LoadMultiTrack(0x20000101, 0x30000101, {Constant(100, 32000), Constant(200, 32000)},
                                                  {}, 3, kUnknownChannel);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // Each play gets a copy, so that what the call writes into its parameters does not carry over
    // to the next one.
    for (const SndResourceRef* r : {&known, &unknown}) {
        _SoundParam p = param;
        ASSERT_NE(SndManager::Instance()->Play(Ref(*r), &p, 0, 0, m_fx), SND_C_InvalidVoice);
    }
    EXPECT_EQ(Runs(1), std::vector<int16_t>{3300});
    constexpr SndReal kMute = SND_C_VolumeFloordB;
    struct Change {
        const char* why;
        bool indexed;
        int32_t track;
        uint32_t channel;
        int32_t stored0, stored1, stored15;
        int16_t heard;
    };
    // The changes build on each other and depend on their order. Silencing takes 2000 off 3300,
    // then 100 off 1300, then 1000 off 1200, which leaves 200. Tracks 15 and 16 do not exist in
    // these two-track sounds, so changing them leaves the sum alone.
    const Change changes[] = {
        {"track 15 is stored", false, 15, kChannel, 0, 0, -0x10000, 3300},
        {"track 16 is not stored", false, 16, kChannel, 0, 0, -0x10000, 3300},
        {"track 1 is stored and heard", false, 1, kChannel, 0, kMute, -0x10000, 1300},
        {"a channel without a table is heard, not stored", false, 0, kUnknownChannel, 0, kMute, -0x10000, 1200},
        {"an indexed fade is heard, not stored", true, 0, kChannel, 0, kMute, -0x10000, 200},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.why);
        // Tracks 15 and 16 get a value other than the mute, so that slot 15 can be told from the
        // muted slot 1.
        const SndReal volume = c.track >= 15 ? -0x10000 : kMute;
        if (c.indexed) SND_fn_vStartIndexFadeSnd(volume, 0, 0, c.track, c.channel);
        else SND_fn_vChangeTrackVolumeSxd(volume, 0, 0, c.track, c.channel);
        EXPECT_EQ(stored->alVolume[0], c.stored0);
        EXPECT_EQ(stored->alVolume[1], c.stored1);
        EXPECT_EQ(stored->alVolume[15], c.stored15);
        const std::vector<int16_t> heard = Runs(1);
        ASSERT_FALSE(heard.empty());
        // The last run of the pull is compared, the value that stands once the change has taken
        // effect.
        EXPECT_EQ(heard.back(), c.heard);
    }
}

TEST_F(ThemeChannelTest, TheAudiblePartFollowsThePathAtEachParameterChange) {
    const SndResourceRef a = LoadPart(0x20000100, 1000, 600), b = LoadPart(0x20000101, 2000, 32000);
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}};
    const SndResourceRef themeRef = LoadTheme(theme);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // Created directly and not through a theme channel, so no channel reacts to the handover and
    // the test can take the steps one at a time.
    auto* voice = dynamic_cast<ManagerThemeVoice*>(ManagerVoice::CreateManagerVoice(themeRef, param, m_fx, 0, 0));
    ASSERT_NE(voice, nullptr);
    // No owner: the theme manager's callbacks have no channel to move.
    ASSERT_TRUE(voice->PlayTransition(a, b, &param, nullptr, m_fx));
    // The question asked is whether the voice counts a resource as the one being heard. This
    // answer lags behind the path until the next SetParam.
    const auto references = [&](const SndResourceRef& r) {
        return voice->IsAtomicObjectReferenced(r.GetObjectId(), SND_C_ObjectClassResource) != 0;
    };
    EXPECT_TRUE(references(themeRef)) << "until a change the audible part is the theme";
    ASSERT_EQ(voice->SetParam(&param, m_fx), 1);
    EXPECT_TRUE(references(a));
    // Past A's end the path plays B, and B becomes the voice's resource.
    EXPECT_EQ(Runs(4), (std::vector<int16_t>{1000, 2000}));
    // The test reports the handover itself. This sets the voice's resource to B, but the audible
    // part still has to be taken over by a parameter change.
    voice->EffectiveTransition(b);
    EXPECT_FALSE(references(b)) << "heard only from the next change on";
    // The same call that moved the audible part from the theme to A now moves it from A to B, and
    // A is let go.
    ASSERT_EQ(voice->SetParam(&param, m_fx), 1);
    EXPECT_TRUE(references(b));
    EXPECT_FALSE(references(a));
    ManagerVoice::DeleteManagerVoice(voice);
}

// What one posted marker brings along: the key it is posted to, the object from the request, its
// name, and the second of the occurrence's times, which is how long ago the marker was passed.
struct PostedMarker {
    void* key;
    void* object;
    std::string name;
    float sinceMarker;
};
std::vector<PostedMarker> g_markers;
void RecordMarker(void* key, const SND_tdstWaveMarkerOccurence& o) {
    g_markers.push_back({key, o.m_pRequest, o.m_pszName, o.m_afTimes[1]});
}

// The sample disc's music in short: three two-track parts played A, B, C,
// a marker where each move starts (A at 0 and 4 s, B at 0 and 4 s, C at 0).
// Played on a request's object type and game object, the theme voice posts
// each marker once, in order, within the frame it falls in, to that type
// for that object, also the markers at a part's very start.
TEST_F(ThemeChannelTest, AThemesPartsPostEachWaveMarkerToTheRequestsTypeAndObjectInOrder) {
    // The parts run at a quarter of the mix's 32000 Hz, so marker times have to hold through the
    // rate conversion.
    constexpr uint32_t kRate = 8000;
    // Each part is 8 s long (8 * 8000 frames) with two tracks, valued at the given number and one
    // more. Its markers belong to the multitrack as a whole and not to a track.
    const auto part = [&](uint32_t id, int16_t value, std::vector<std::pair<std::string, float>> markers) {
        SndPackageWriter::MultiTrack m;
        m.id = id;
        m.dataId = id + 0x10000000u;
        m.channel = 0x100;
        for (int16_t t = 0; t < 2; ++t) {
            SndPackageWriter::MultiTrack::Track track;
            track.wave = Constant(static_cast<int16_t>(value + t), 8 * kRate, kRate);
            m.tracks.push_back(track);
        }
        m.markers = std::move(markers);
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildMultiTrack(m, &images, &error)) << error;
        Load(m.dataId, images.data);
        return Load(id, images.resource);
    };
    const SndResourceRef a = part(0x20000100, 100, {{"move1", 0.0f}, {"move2", 4.0f}}),
                         b = part(0x20000101, 200, {{"move3", 0.0f}, {"move4", 4.0f}}),
                         c = part(0x20000102, 300, {{"move5", 0.0f}});
    SndPackageWriter::Theme theme;
    theme.id = 0x20000300;
    theme.parts = {{a.GetObjectId()}, {b.GetObjectId()}, {c.GetObjectId()}};
    theme.passes = 1;
    // The list is cleared and the hook set before the theme is played, so that the marker at time
    // 0 of the first part is not missed.
    g_markers.clear();
    SND_g_pfnPostWaveMarker = &RecordMarker;
    // The request's words: the game object first, then its object type.
    constexpr uint32_t kObject = 0x00D0D000, kType = 7;
    // The Play helper cannot be used here, because it offers no way to set the request's id words.
    _SoundParam param = SND_fn_stDefaultSoundParam();
    param.ulStartingPart = CTheme::kNoStartingPart;
    param.aulIds[0] = kObject;
    param.aulIds[SND_C_SoundParamObjectTypeWord] = kType;
    void* handle = SND_fn_lPlayTheme(1, Ref(LoadTheme(theme)), &param, 0, 0, m_fx);
    ASSERT_NE(handle, SND_C_NoTheme);
    // Frames of two pulls (1024 frames, 32 ms of the 32 kHz mix), each
    // followed by the parameters the request hands its sound every frame.
    constexpr float kFrame = 1024.0f / 32000.0f;
    // 832 frames of 32 ms are 26.6 s, more than the 24 s of the three parts. The loop normally
    // leaves earlier, when SetParam reports that the theme is over; the limit keeps a theme that
    // never ends from hanging the test.
    for (int frame = 0; frame < 26 * 32; ++frame) {
        // A copy per frame, so that each change starts from the request's original values.
        _SoundParam again = param;
        if (SND_fn_bSetParamTheme(handle, &again, m_fx) == 0) break;
        (void)Runs(2);
    }
    // Removed before the checks, as the hook is global and other tests play sounds too.
    SND_g_pfnPostWaveMarker = nullptr;
    std::string names;
    for (const PostedMarker& m : g_markers) {
        SCOPED_TRACE(m.name);
        // Joining the names checks number, order and absence of duplicates with one comparison: a
        // marker posted twice would appear twice.
        names += (names.empty() ? "" : " ") + m.name;
        // Type and object were given as numbers and come back as pointers with the same value, so
        // they are compared and never dereferenced.
        EXPECT_EQ(m.key, reinterpret_cast<void*>(uintptr_t{kType}));
        EXPECT_EQ(m.object, reinterpret_cast<void*>(uintptr_t{kObject}));
        EXPECT_GE(m.sinceMarker, 0.0f);
        // A marker is never posted early, and at most two frames late: 2 * 0.032 s = 64 ms.
        EXPECT_LT(m.sinceMarker, 2.0f * kFrame);
    }
    EXPECT_EQ(names, "move1 move2 move3 move4 move5");
}

// The client buffers share the channels' mix.
using ClientBufferTest = ThemeChannelTest;

TEST_F(ClientBufferTest, BuffersJoinTheMixByKeyAndLeaveItWithTheirPath) {
    ClientBufferExt buffers;
    // Makes a stereo path to match the mix. It is handed straight to AddBuffer and not deleted by
    // the test, since the buffer takes it along when it goes.
    const auto path = [&](const SndResourceRef& sample) {
        OneShotPath* made = nullptr;
        _SND_tdstToolFormat stereo = sndtest::Pcm(2, 32000);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        EXPECT_EQ(Create_OneShotPath(&made, SourceFormat(sample), &stereo, sample, &param, nullptr), 0);
        return made;
    };
    ASSERT_TRUE(buffers.AddBuffer(7, path(LoadPart(0x20000100, 1000, 32000))));
    ASSERT_TRUE(buffers.AddBuffer(9, path(LoadPart(0x20000101, 2000, 32000))));
    EXPECT_EQ(buffers.GetNbBuffers(), 2u);
    // Both buffers sound together: 1000 + 2000. The single pull also moves the position of buffer
    // 7 off zero for the check that follows.
    EXPECT_EQ(Runs(1), std::vector<int16_t>{3000});
    EXPECT_GT(buffers.GetPosBuffer(7), 0.0f);
    EXPECT_EQ(buffers.GetPosBuffer(8), -1.0f) << "no buffer has the key";
    // Key 9 is turned down to the floor and drops out of the sum, while the same change for the
    // unknown key 8 must do nothing. Buffer 7's 1000 is what remains.
    _SoundParam quiet = SND_fn_stDefaultSoundParam();
    quiet.rVolume = SND_C_VolumeFloordB;
    buffers.SetParamBuffer(9, &quiet, m_fx);
    buffers.SetParamBuffer(8, &quiet, m_fx);
    EXPECT_EQ(Runs(1), std::vector<int16_t>{1000});
    // Deleting an unknown key is harmless: the count afterwards is 1, down from 2 by buffer 7
    // alone.
    buffers.DeleteBuffer(8);
    buffers.DeleteBuffer(7);
    EXPECT_EQ(buffers.GetNbBuffers(), 1u);
    EXPECT_EQ(buffers.GetBuffer(7), nullptr);
    // Fatal on null, because the next line reads a member through this pointer.
    ASSERT_NE(buffers.GetBuffer(9), nullptr);
    EXPECT_EQ(buffers.GetBuffer(9)->pPrev, nullptr) << "the head now";
    EXPECT_EQ(Runs(1), std::vector<int16_t>{}) << "only the silenced buffer is left";
}

}  // namespace
