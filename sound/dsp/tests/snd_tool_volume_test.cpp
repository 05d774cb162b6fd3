// Volume and pan (mono into stereo with the arithmetic shift, unity copies,
// the vol-fade gain), the fader (its 63 pulls, a fade started over another,
// a fade moved to another fader, a jump) and the timer-driven fader.
#include <vector>

#include "platform/os/os.h"
#include "sound/dsp/snd_tool_volume.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::PullSamples;
using sndtest::ScriptedTool;

// Checks the gains of the volume tool and the course of fades in the pull-driven and the
// timer-driven fader. The volume tests compare the samples that a scripted ramp gives after the
// gains. The pull-driven fader hands its level in dB to its child once a pull, so those tests read
// the levels the child recorded and ignore the samples; its time is the number of frames pulled.
// The timer-driven fader has no child and follows the system clock, which its fixture moves by
// hand. Gains, dB and seconds share one fixed-point unit, except in the timer-driven fader, which
// takes floats.
constexpr SndReal kDb = SND_C_RealOne;

class VolumeTest : public sndtest::SoundBaseTest {};

TEST_F(VolumeTest, MonoIntoStereoHalvesTheRightWithAnArithmeticShift) {
    TVolPan* volpan = nullptr;
    ASSERT_EQ(TVolPan::Create_TVolPan(&volpan, Pcm(2, 32000)), 0);
    ScriptedTool child(Pcm(1, 32000), -3, 1);  // -3, -2, ..., 3
    ASSERT_EQ(volpan->AddChild(&child), 0);
    volpan->SetVolPan(SND_C_RealOne, SND_C_RealOne / 2);
    const auto pull = PullSamples(*volpan, 7, 2);
    EXPECT_EQ(pull.result, SND_TOOL_DATA);
    // The shift rounds down: -3 gives -2 and -1 stays -1, where a division would give -1 and 0.
    // For positive values both agree, as 3 gives 1.
    EXPECT_EQ(pull.samples, (std::vector<int16_t>{-3, -2, -2, -1, -1, -1, 0, 0, 1, 0, 2, 1, 3, 1}));
    TVolPan::Destroy_TVolPan(&volpan);
}

TEST_F(VolumeTest, AStereoChildKeepsEachChannelWithItsOwnGain) {
    struct Case {
        uint32_t outChannels;
        std::vector<int16_t> expected;
        const char* why;
    } cases[] = {
        {2, {1, 1, 3, 2, 5, 3, 7, 4}, "left at unity, right halved, never mixed"},
        {1, {1, 3, 5, 7}, "a mono output takes the left channel with the left gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TVolPan* volpan = nullptr;
        ASSERT_EQ(TVolPan::Create_TVolPan(&volpan, Pcm(c.outChannels, 32000)), 0);
        ScriptedTool child(Pcm(2, 32000));  // left 1, 3, 5, 7; right 2, 4, 6, 8
        ASSERT_EQ(volpan->AddChild(&child), 0);
        volpan->SetVolPan(SND_C_RealOne, SND_C_RealOne / 2);
        // The storage is sized by the output: in the mono case it has room for 4 samples and one
        // spare, while the stereo child writes 8. The tool therefore cannot let the child write
        // straight into it.
        const auto pull = PullSamples(*volpan, 4, c.outChannels);
        EXPECT_EQ(pull.result, SND_TOOL_DATA);
        // The second frame is left 3 and right 4: 3 and 2 in stereo, and just 3 in mono.
        EXPECT_EQ(pull.samples, c.expected);
        TVolPan::Destroy_TVolPan(&volpan);
    }
}

TEST_F(VolumeTest, TheVolFadeGainScalesTheRequestedGainsAndZeroDbLeavesThem) {
    TVolPan* volpan = nullptr;
    ASSERT_EQ(TVolPan::Create_TVolPan(&volpan, Pcm(1, 32000)), 0);
    ScriptedTool child(Pcm(1, 32000), 1000, 1000);
    ASSERT_EQ(volpan->AddChild(&child), 0);
    volpan->SetVolPan(SND_C_RealOne, SND_C_RealOne);
    volpan->SetVolFade(0);
    auto pull = PullSamples(*volpan, 4, 1);
    EXPECT_EQ(pull.samples, (std::vector<int16_t>{1000, 2000, 3000, 4000})) << "unity copies";
    SndReal left = 0, right = 0;
    volpan->GetEffectiveVolPan(left, right);
    EXPECT_EQ(left, SND_C_RealOne);
    EXPECT_EQ(right, SND_C_RealOne);

    volpan->SetVolPan(SND_C_RealOne / 2, SND_C_RealOne / 4);
    volpan->SetVolFade(-6 * kDb);
    pull = PullSamples(*volpan, 2, 1);
    volpan->GetEffectiveVolPan(left, right);
    // -6 dB is a factor of about 0.501, not exactly a half, hence the tolerance.
    EXPECT_NEAR(left, SND_C_RealOne / 4, SND_C_RealOne / 100) << "-6 dB halves the requested 0.5";
    EXPECT_NEAR(right, SND_C_RealOne / 8, SND_C_RealOne / 100);
    // The first pull took 1000 to 4000, so this one starts at 5000 and gives about 1250. The
    // expected value uses the gain the tool reports, as the ideal quarter could be off by a few
    // units.
    EXPECT_EQ(pull.samples[0], static_cast<int16_t>((5000 * (left >> 2)) >> 14)) << "a mono output takes the left gain";
    // Overwrites both variables, so the sample check above, which needs the effective gain, has to
    // come first.
    volpan->GetVolPan(left, right);
    EXPECT_EQ(left, SND_C_RealOne / 2) << "the requested gains are kept";
    TVolPan::Destroy_TVolPan(&volpan);
}

class FaderTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        ASSERT_EQ(TFader::Create_TFader(&m_fader, Pcm(1, 32000)), 0);
        ASSERT_EQ(m_fader->AddChild(&m_child), 0);
    }
    void TearDown() override {
        TFader::Destroy_TFader(&m_fader);
        SoundBaseTest::TearDown();
    }
    // Drops the samples: what counts is the 512 frames of time and the level that reaches the
    // child.
    void Pull(TFader* fader = nullptr) { PullSamples(fader != nullptr ? *fader : *m_fader, 512, 1); }

    TFader* m_fader = nullptr;
    ScriptedTool m_child{Pcm(1, 32000)};
};

TEST_F(FaderTest, AOneSecondFadeTakes63PullsOf512Frames) {
    m_fader->InitFadeVolume(0);
    // An offset added to the level that goes to the child; the fade itself still runs from 0 to
    // -40 dB.
    m_fader->SetVolFade(-3 * kDb);
    m_fader->StartFade(SND_C_RealOne, SND_FADE_LINEAR, -40 * kDb);
    for (int pull = 1; pull <= 64; ++pull) {
        SCOPED_TRACE(pull);
        Pull();
        // One second is 32000 frames, or 62.5 pulls: after 62 pulls 31744 have gone by, after 63
        // it is 32256 and the fade is over.
        EXPECT_EQ(m_fader->IsFading(), pull < 63);
    }
    ASSERT_EQ(m_child.volFades.size(), 64u);
    EXPECT_EQ(m_child.volFades.front(), -3 * kDb) << "the first pull is at the start, plus the offset";
    // The level is taken at the start of a pull. The 63rd starts at 0.992 s, at about -39.7 dB, or
    // -42.7 with the offset.
    EXPECT_GT(m_child.volFades[62], -43 * kDb) << "the 63rd pull still uses the fade's value";
    EXPECT_EQ(m_child.volFades[63], -43 * kDb) << "the 64th uses the target";
    for (size_t i = 1; i < 63; ++i) EXPECT_LE(m_child.volFades[i], m_child.volFades[i - 1]) << i;
}

TEST_F(FaderTest, AJumpStopsAFadeAndANewFadeStartsWhereTheOldOneIs) {
    m_fader->StartFade(SND_C_RealOne, SND_FADE_LINEAR, -40 * kDb);
    // 5120 of the fade's 32000 frames, so it is stopped partway.
    for (int i = 0; i < 10; ++i) Pull();
    SND_tdstFadeInfoWords running{};
    m_fader->GetFadeInfos(running);
    m_fader->StartFade(SND_C_RealOne, SND_FADE_LINEAR, 0);
    SND_tdstFadeInfoWords restarted{};
    m_fader->GetFadeInfos(restarted);
    EXPECT_EQ(restarted.rStart, running.rCurrent);
    // Rules out that the two levels match just because the first fade had not moved.
    EXPECT_LT(restarted.rStart, 0);

    m_fader->StartFade(0, SND_FADE_LINEAR, -12 * kDb);
    EXPECT_FALSE(m_fader->IsFading());
    // The jump ends the fade at once, but the child hears of the new level only with a pull.
    Pull();
    EXPECT_EQ(m_child.volFades.back(), -12 * kDb);
}

TEST_F(FaderTest, AFadeMovesToAnotherFaderWithoutRestarting) {
    m_fader->StartFade(2 * SND_C_RealOne, SND_FADE_LINEAR, -30 * kDb);
    for (int i = 0; i < 40; ++i) Pull();
    SND_tdstFadeInfoWords info{};
    m_fader->GetFadeInfos(info);
    EXPECT_EQ(info.lFading, 1);
    // 40 pulls are 20480 of 64000 frames, so the position is 0.32 of the whole fade.
    EXPECT_NEAR(info.rPosition, SND_C_RealOne * 40 * 512 / 64000, 2);

    TFader* other = nullptr;
    ASSERT_EQ(TFader::Create_TFader(&other, Pcm(1, 32000)), 0);
    ScriptedTool otherChild(Pcm(1, 32000));
    ASSERT_EQ(other->AddChild(&otherChild), 0);
    other->SetFadeInfos(info);
    // Both faders are pulled once after the hand-over, so their children's last levels belong to
    // the same moment of the fade.
    Pull();
    Pull(other);
    EXPECT_NEAR(otherChild.volFades.back(), m_child.volFades.back(), kDb / 100) << "both continue from the same place";
    TFader::Destroy_TFader(&other);
}

class TimedFaderTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // With the manual clock, time stands still between the test's own steps, so each level is
        // read at an exact moment.
        OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(100));
    }
    void TearDown() override {
        // The clock mode outlives the fixture, so it has to be put back for the tests that follow.
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
};

TEST_F(TimedFaderTest, AFadeStaysAboveTheFloorAndEndsExactlyOnTheTarget) {
    Fader fader;
    fader.SetTargetVolume(-96.0f, 1.0f, SND_FADE_POW_3);
    EXPECT_TRUE(fader.IsFading());
    float previous = 0.0f;
    // Nine steps, up to 900 ms; the tenth, after the loop, lands exactly on the fade's one second.
    for (int ms = 100; ms < 1000; ms += 100) {
        OSAdvanceVirtualClock(OSMillisecondsToTicks(100));
        const float v = fader.GetCurrentVolume();
        EXPECT_GE(v, -96.0f) << ms;
        // The fade goes down, so no step may be louder than the one before; the first is held
        // against 0 dB.
        EXPECT_LE(v, previous) << ms;
        previous = v;
    }
    OSAdvanceVirtualClock(OSMillisecondsToTicks(100));
    EXPECT_EQ(fader.GetCurrentVolume(), -96.0f);
    EXPECT_FALSE(fader.IsFading());

    fader.SetTargetVolume(-10.0f, 0.0f, SND_FADE_LINEAR);
    // The clock has not moved since the call, so the level must already be there.
    EXPECT_EQ(fader.GetCurrentVolume(), -10.0f) << "no duration: at once";
}

}  // namespace
