// The time effects' state machines, frame by frame on a clock of 64ths of a
// second: the after-effect parameters and masks each phase writes, the
// commands applied once, the ends that free the effect and the destroy that
// gives the after-effects back.
#include "render/effects/gfx_zelvar.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/gdi_aftereffects.h"

namespace gfxtest {
namespace {

using AE = GDI_AfterEffects;

// Fixture that drives one time effect through its phases and reads the results from the static
// after-effect state. A test stores a mode and a command in the effect's record, then each Frame
// steps the clock by 1/64 s and draws the sorted list, which advances the effect. Because the
// after-effect state is shared by the whole program, it is reset on both sides of each test.
class ZelvarTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        // Reset before the effect is added, so values left by an earlier test can't become the
        // starting state that this effect later gives back.
        AE::Reset();
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Zelvar, kId, nullptr), kId);
        GFX_Setf(Sorted(), kId, 26000, 0.5f);  // no variation
    }
    void TearDown() override {
        // The base class frees the lists, and destroying an effect writes after-effect state, so
        // the reset has to come after it to clear those writes too.
        EffectsTest::TearDown();
        AE::Reset();
    }
    // Stores the mode before the command that goes with it. A command is used up when drawn, so
    // each new step needs another call, even when the mode stays the same.
    void Command(GFX_eZelvarMode mode, GFX_eZelvarCommand command) {
        GFX_Seti(Sorted(), kId, 26101, static_cast<int>(mode));
        GFX_Seti(Sorted(), kId, 26100, static_cast<int>(command));
    }
    // Looks the record up afresh on each call and gives null once the effect has been freed, so
    // call it only while the effect is still in the list.
    GFX_tdst_ZelvarEffect_* Effect() { return Record<GFX_tdst_ZelvarEffect_>(kId); }
    // True only when all the given bits are set. A false result for several bits together would
    // not show that each one is off, so switched-off effects are checked one at a time.
    static bool InStatus(uint32_t bits) { return (AE::m_status & bits) == bits; }
    static bool InFrozen(uint32_t bits) { return (static_cast<uint32_t>(AE::m_ambianceFrozen) & bits) == bits; }

    static constexpr int kId = 40;
};

TEST_F(ZelvarTest, ARewindCountsTheDiffusionDownThenGrowsHoldsAndFadesOut) {
    // The starting count of 4 fixes both ends of the test: four frames to count down to 0, and a
    // return to 4 before the effect finishes.
    AE::SetParameter(AE::ColorDiffusion, 7, 4.0f);
    Command(GFX_ZLV_Rewind, GFX_ZLV_Start);
    for (float expected : {3.0f, 2.0f, 1.0f, 0.0f}) {
        Frame(Sorted());
        EXPECT_EQ(AE::GetParameter(AE::ColorDiffusion, 7), expected);
    }
    EXPECT_FLOAT_EQ(Effect()->f_PhaseTime, kStep) << "the time restarted when the count reached 0 from 1";
    EXPECT_TRUE(InStatus(AE::ColorDiffusion | AE::Pinch));
    EXPECT_TRUE(InFrozen(AE::ColorDiffusion | AE::Pinch | AE::SpiralBlur));

    Frame(Sorted());  // the build-up at t = 1/64
    // The build-up is linear over 0.4 s, so each slope is the held value divided by 0.4: 0.3 gives
    // 0.75, 45 gives 112.5 and 180 gives 450 per second.
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Pinch, 5), 0.75f * kStep);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::ColorDiffusion, 5), 112.5f * kStep);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::SpiralBlur, 5), 450.0f * kStep);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::SpiralBlur, 3), 351.8592f);
    EXPECT_EQ(AE::GetParameter(AE::ColorDiffusion, 0), 0.0f);
    EXPECT_EQ(AE::GetParameter(AE::Pinch, 0), 10.0f) << "the pinch is reset every build-up frame";

    for (int i = 0; i < 25; ++i) Frame(Sorted());  // 26/64 s: past 0.4 s, into the hold at t = 0
    EXPECT_EQ(Effect()->l_Phase, GFX_ZLV_Hold);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Pinch, 5), 0.3f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::ColorDiffusion, 5), 45.0f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::SpiralBlur, 5), 180.0f);
    Frame(Sorted());
    // Taken before the release because the fade scales the values reached in the hold, which sway
    // around 0.3, and not the fixed 0.3 itself.
    const float pinch = Effect()->f_Pinch, diffusion = Effect()->f_Diffusion;
    EXPECT_FLOAT_EQ(pinch, 0.3f + 0.15f * std::sin(5.0f * kStep));

    Command(GFX_ZLV_Rewind, GFX_ZLV_Release);
    Frame(Sorted());  // t = 0: k = 1
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Pinch, 5), pinch);
    Frame(Sorted());  // t = 1/64
    // The fade falls linearly to 0 over 0.4 s, hence 1 / 0.4 = 2.5 per second; at 1/64 s k is
    // about 0.961.
    const float k = 1.0f - 2.5f * kStep;
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Pinch, 5), k * pinch);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::ColorDiffusion, 5), k * diffusion);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::SpiralBlur, 5), 180.0f * k);
    for (int i = 0; i < 25; ++i) Frame(Sorted());  // past 0.4 s
    EXPECT_FALSE(InStatus(AE::Pinch));
    EXPECT_TRUE(InStatus(AE::ColorDiffusion)) << "the diffusion stays on while it counts back up";
    EXPECT_EQ(AE::GetParameter(AE::ColorDiffusion, 7), 1.0f);
    for (float expected : {2.0f, 3.0f, 4.0f}) {
        Frame(Sorted());
        EXPECT_EQ(AE::GetParameter(AE::ColorDiffusion, 7), expected);
    }
    Frame(Sorted());
    EXPECT_NE(GFX_pst_FindById(Sorted(), kId)->uw_Flags & GFX_Cuw_Finished, 0) << "at 4 the effect ends";
    Frame(Sorted());
    EXPECT_EQ(*Sorted(), nullptr) << "and is freed at the next draw";
    EXPECT_FALSE(InStatus(AE::ColorDiffusion)) << "the destroy switches the rewind's effects off";
    EXPECT_EQ(AE::GetParameter(AE::ColorDiffusion, 5), 128.0f);
}

TEST_F(ZelvarTest, SlowMotionBlendsTheSavedOverlayTowardGreyAndGivesItBack) {
    const float overlay[6] = {20, 40, 60, 80, 100, 120};
    for (uint32_t i = 0; i < 6; ++i) AE::SetParameter(AE::Overlay, i, overlay[i]);
    Command(GFX_ZLV_SlowMotion, GFX_ZLV_Start);
    for (int i = 0; i < 13; ++i) Frame(Sorted());  // the 13th frame draws at t = 12/64
    Frame(Sorted());                                // t = 13/64
    // k is the share of the 0.4 s build-up that has passed: 0.203125 / 0.4 = 0.5078. The first
    // overlay value is then 20 + 150 * 0.5078, about 96.2.
    const float k = 13.0f / 64.0f / 0.4f;
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::MotionBlur, 0), 0.7f * k);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(AE::GetParameter(AE::Overlay, i), overlay[i] + (170 - overlay[i]) * k);
    EXPECT_TRUE(InStatus(AE::MotionBlur | AE::Overlay));
    EXPECT_TRUE(InFrozen(AE::MotionBlur | AE::Overlay));
    // Runs on to t = 33/64 s, well past the build-up, where the overlay must rest at exactly 170
    // and not overshoot.
    for (int i = 0; i < 20; ++i) Frame(Sorted());
    EXPECT_EQ(AE::GetParameter(AE::Overlay, 0), 170.0f);
    Command(GFX_ZLV_SlowMotion, GFX_ZLV_Release);
    for (int i = 0; i < 27; ++i) Frame(Sorted());  // the 27th draws at t = 26/64, past 0.4 s
    EXPECT_NE(*Sorted(), nullptr) << "ended, freed at the next draw";
    Frame(Sorted());
    EXPECT_EQ(*Sorted(), nullptr);
    EXPECT_FALSE(InStatus(AE::MotionBlur));
    EXPECT_FALSE(InStatus(AE::Overlay)) << "the overlay was off before the look";
}

TEST_F(ZelvarTest, HalfWayThroughTheBuildUpTheOverlayIsHalfWayToGrey) {
    AE::SetParameter(AE::Overlay, 0, 20);
    AE::SetParameter(AE::Overlay, 1, 40);
    AE::SetParameter(AE::Overlay, 2, 60);
    Command(GFX_ZLV_SlowMotion, GFX_ZLV_Start);
    Frame(Sorted());
    // 0.2 s is 12.8 clock steps, so no frame lands on it. Writing the time directly makes the next
    // draw use k = 0.5, which takes 20 to 20 + 150 * 0.5 = 95.
    Effect()->f_PhaseTime = 0.2f;
    Frame(Sorted());
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Overlay, 0), 95.0f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Overlay, 1), 105.0f);
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Overlay, 2), 115.0f);
}

TEST_F(ZelvarTest, APulseInSlowMotionTurnsIntoARewindPulseThatEndsAfterThreeTenths) {
    Command(GFX_ZLV_SlowMotion, GFX_ZLV_Pulse);
    Frame(Sorted());
    EXPECT_EQ(Effect()->ul_Mode, static_cast<uint32_t>(GFX_ZLV_Rewind));
    EXPECT_EQ(Effect()->ul_Command, static_cast<uint32_t>(GFX_ZLV_None)) << "a command is applied once";
    for (int i = 0; i < 15; ++i) Frame(Sorted());  // the 16th draws at t = 15/64
    // A raised cosine, 0 at both ends of the 0.3 s and 0.3 at its middle; at 15/64 s it gives
    // about 0.121.
    EXPECT_FLOAT_EQ(AE::GetParameter(AE::Pinch, 5), 0.3f * 0.5f * (1.0f - std::cos(6.2831853f * 0.234375f / 0.3f)));
    for (int i = 0; i < 4; ++i) Frame(Sorted());  // up to t = 19/64, still pulsing
    EXPECT_EQ(GFX_pst_FindById(Sorted(), kId)->uw_Flags & GFX_Cuw_Finished, 0);
    Frame(Sorted());  // t = 20/64 = 0.3125
    EXPECT_NE(GFX_pst_FindById(Sorted(), kId)->uw_Flags & GFX_Cuw_Finished, 0);
    EXPECT_FALSE(InStatus(AE::Pinch));
}

TEST_F(ZelvarTest, AHasteFlashRisesAndFallsOverThreeTenthsOfASecond) {
    Command(GFX_ZLV_Haste, GFX_ZLV_Start);
    // 30 frames are enough to finish the build-up, so the flash starts from a steady zoom of 0.1
    // and anything above that is the flash's own.
    for (int i = 0; i < 30; ++i) Frame(Sorted());
    ASSERT_EQ(Effect()->l_Phase, GFX_ZLV_Hold);
    Command(GFX_ZLV_Haste, GFX_ZLV_Flash);
    struct Case {
        int frames;   // since the flash began
        // The extra zoom is a triangle that peaks at 0.6 after 0.15 s: 8 frames (0.125 s) give
        // 0.5, 16 frames (0.25 s) give 0.2, and 20 frames (0.3125 s) are past its end.
        float extra;  // what the flash adds to the zoom
    } cases[] = {{0, 0.0f}, {8, 0.6f * 0.125f / 0.15f}, {16, 0.6f * (2.0f - 0.25f / 0.15f)}, {20, 0.0f}};
    // Counts the draws since the flash began and carries over between cases, so the cases must be
    // in rising order of frames. The first draw is at t = 0, so the inner loop stops at c.frames
    // draws and the next one lands on t = c.frames / 64.
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        for (; done < c.frames; ++done) Frame(Sorted());
        Frame(Sorted());
        ++done;
        EXPECT_NEAR(AE::GetParameter(AE::ZoomSmooth, 0), 0.1f + c.extra, 1e-6f);
    }
    EXPECT_EQ(Effect()->ul_HasteFlags & GFX_Cul_ZLV_Flashing, 0u);
    EXPECT_EQ(AE::GetParameter(AE::Overlay, 0), 170.0f);
    EXPECT_EQ(AE::GetParameter(AE::Overlay, 1), 0.0f);
}

TEST_F(ZelvarTest, AnUnknownModeGoesOnUntouched) {
    AE::SetParameter(AE::Pinch, 5, 0.25f);
    GFX_Seti(Sorted(), kId, 26101, 7);
    GFX_Seti(Sorted(), kId, 26100, GFX_ZLV_Start);
    // 100 frames are about 1.56 s, longer than the timed phases in the tests above, so a late
    // phase change or ending would show up.
    for (int i = 0; i < 100; ++i) Frame(Sorted());
    EXPECT_NE(GFX_pst_FindById(Sorted(), kId), nullptr);
    EXPECT_EQ(AE::m_status, 0u);
    EXPECT_EQ(AE::GetParameter(AE::Pinch, 5), 0.25f);
}

}  // namespace
}  // namespace gfxtest
