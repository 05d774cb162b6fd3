// Fixed-point reals, decibel conversions, fade tables and the fast float
// functions against the figures their definitions give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sound/base/snd_real.h"

namespace {

// Compares conversion, fade and arithmetic results with figures worked out by hand, mostly as
// tables whose rows are named in the failure message. Reals are 16.16 fixed point, so 65,536
// stands for 1.0, 1 dB or 1 %, depending on the function. The dB helper scales a decibel figure to
// that form and drops what is left towards zero, which is why rows built from logarithms allow a
// difference of one unit. The functions are called while each table is being built, so a crash
// there happens before any row is named.
constexpr SndReal dB(double value) { return static_cast<SndReal>(value * 65536.0); }

TEST(SoundRealTest, ConversionFigures) {
    // A tolerance of 0 asks for the exact integer, approximation error included; 1 allows one step
    // of 1/65,536.
    struct Case {
        std::string what;
        int64_t value;
        int64_t expected;
        int64_t tolerance;
    };
    // Full gain from db2vol is 16,777,216, or 2^24. The narrower results fit a right shift of 25
    // less the bit count: 16 bits gives 2^24 >> 9 = 32,768, 17 bits gives 8,475,648 >> 8 = 33,108,
    // and 26 bits makes the shift negative. Type 1 rises 0.75 dB an entry to 0 dB at 127, so entry
    // 64 is 63 steps down at -47.25 dB and entry 0 is at -95.25 dB, just above the floor.
    const Case cases[] = {
        {"db2vol(0) is 1.0", compute_approx_value_db2vol(0), 16777216, 0},
        {"db2vol(-96 dB) is 0", compute_approx_value_db2vol(SND_C_VolumeFloordB), 0, 0},
        // b = -0.984375 (42/256 of the constant), e = 1,057,051,840, the float
        // 0.505199, times 65,536 is 33,108, shifted left by 8.
        {"db2vol(-6 dB) is about half", compute_approx_value_db2vol(dB(-6)), 8475648, 0},
        {"db2vol(-6 dB) on 17 bits", SND_fn_lConvertDb2LinearVolume(dB(-6), 17), 33108, 0},
        {"db2vol(0) on 16 bits is 32,768", SND_fn_lConvertDb2LinearVolume(0, 16), 32768, 0},
        {"shift amounts of 32 to 63 give 0", SND_fn_lConvertDb2LinearVolume(0, 26), 0, 0},
        {"unit gain of 0 dB", SND_fn_rConvertdB2LinearFractionnal(0), 65536, 0},
        {"100 % is 0 dB", SND_fn_rConvertLinearVolume2dB(6553600), 0, 0},
        {"0 % is -96 dB", SND_fn_rConvertLinearVolume2dB(0), -6291456, 0},
        {"50 % is about -6 dB", SND_fn_rConvertLinearVolume2dB(3276800), -394496, 0},
        {"unit gain 1 is the floor", ConvertUnitLinearVolumeToDecibels(1), -6291456, 0},
        {"limit cases: full", ConvertUnitLinearVolumeToDecibelsWithOptimizedLimitCases(70000), 0, 0},
        {"limit cases: none", ConvertUnitLinearVolumeToDecibelsWithOptimizedLimitCases(-3), -6291456, 0},
        {"type 1 entry 64", SND_fn_rGetFadeTableEntry(SND_FADE_LOG, 64), dB(-47.25), 1},
        {"type 1 entry 0 is not the floor", SND_fn_rGetFadeTableEntry(SND_FADE_LOG, 0), dB(-95.25), 1},
        {"type 1 entry 127", SND_fn_rGetFadeTableEntry(SND_FADE_LOG, 127), 0, 1},
        {"type 2 entry 64", SND_fn_rGetFadeTableEntry(SND_FADE_POW_9, 64), dB(30 * std::log10(0.5)), 1},
        {"type 2 entry 0 is the floor", SND_fn_rGetFadeTableEntry(SND_FADE_POW_9, 0), SND_C_VolumeFloordB, 0},
        {"type 4 entry 127 is 0 dB", SND_fn_rGetFadeTableEntry(SND_FADE_POW_18, 127), 0, 1},
        {"type 4 entry 0 is the floor", SND_fn_rGetFadeTableEntry(SND_FADE_POW_18, 0), SND_C_VolumeFloordB, 0},
        {"type 8 at 63", SND_fn_rGetFadeTableEntry(SND_FADE_SCURVE_1_5, 63), dB(-6.155), 1},
        {"type 8 at 64", SND_fn_rGetFadeTableEntry(SND_FADE_SCURVE_1_5, 64), dB(-5.909), 1},
        {"type 9 at 1", SND_fn_rGetFadeTableEntry(SND_FADE_SCURVE_0_75, 1), dB(-65.624), 1},
        {"type 10 entry 64 is -6.02 dB", SND_fn_rGetFadeTableEntry(SND_FADE_INV_SCURVE_5, 64),
         dB(20 * std::log10(0.5)), 1},
        {"type 11 entry 96", SND_fn_rGetFadeTableEntry(SND_FADE_INV_SCURVE_5_75, 96),
         dB(20 * std::log10(0.5 + 0.5 * std::pow(0.5, 5))), 1},
        {"progress above 1.0 uses entry 127", fn_rGetVolFadeAttenuation(70000, SND_FADE_POW_9),
         SND_fn_rGetFadeTableEntry(SND_FADE_POW_9, 127), 0},
        {"negative progress uses entry 0", fn_rGetVolFadeAttenuation(-5, SND_FADE_LOG), dB(-95.25), 1},
        {"type 12 is the floor", fn_rGetVolFadeAttenuation(32768, 12), SND_C_VolumeFloordB, 0},
        {"type 0 is linear in amplitude", fn_rGetVolFadeAttenuation(32768, SND_FADE_LINEAR), -394496, 0},
        {"quick division, second range", SND_fn_rDivRealRealQuickSnd(65536, 131072), 32768, 0},
        {"quick division, first range", SND_fn_rDivRealRealQuickSnd(0x4000, 0x20000), 0x2000, 0},
        {"quick division, third range", SND_fn_rDivRealRealQuickSnd(0x1000000, 0x20000), 0x800000, 0},
        {"quick division, fourth range", SND_fn_rDivRealRealQuickSnd(0x1000000, 0x4000), 0x4000000, 0},
        {"quick division, tiny divisor", SND_fn_rDivRealRealQuickSnd(0x10000, 0x80), 0x2000000, 0},
        {"division through floats", SND_fn_rDivRealRealSnd(65536, 262144), 16384, 0},
        {"product", SND_fn_rMulRealRealSnd(-3 * 65536, 98304), -294912, 0},
        {"product of two negatives", SND_fn_rMulRealRealSnd(-65536, -32768), 32768, 0},
        {"quick product drops low bits", SND_fn_rMulRealRealQuickSnd(65536 + 255, 65536), 65536, 0},
        {"abs", SND_fn_rAbsRealSnd(-77), 77, 0},
        {"time -1.0 kept", SND_fn_rConvertFloatTimeToRealTime(-1.0f), -65536, 0},
        {"time -2.0 kept", SND_fn_rConvertFloatTimeToRealTime(-2.0f), -131072, 0},
        {"time 1.25", SND_fn_rConvertFloatTimeToRealTime(1.25f), 81920, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison is made in doubles, which hold integers of this size exactly, so a
        // tolerance of 0 really means equal.
        EXPECT_NEAR(c.value, c.expected, c.tolerance);
    }
}

TEST(SoundRealTest, FadesBetweenTwoVolumes) {
    // -96 dB to 0 dB at progress 0.5 of type 1: entry 64 (-47.25 dB) as a
    // gain, then linear between the two levels: the gain of -47.25 dB.
    const SndReal mid = fn_rGetVolFadeAttenuationFromTo(32768, SND_FADE_LOG, SND_C_VolumeFloordB, 0);
    // On 17 bits full gain is 65,536, and the percentage function takes 100 % as 6,553,600, so
    // multiplying the gain by 100 turns it into a percentage.
    const int32_t gain = SND_fn_lConvertDb2LinearVolume(dB(-47.25), 17);
    EXPECT_EQ(mid, SND_fn_rConvertLinearVolume2dB(gain * 100));
    // The quick products keep 42/256 and 1,541/256 of the exact constants:
    // the round trip lands within a dB at this level.
    EXPECT_NEAR(mid, dB(-47.25), dB(1.0));
    // Equal ends must come back unchanged; a trip through gain and back would lose some accuracy.
    EXPECT_EQ(fn_rGetVolFadeAttenuationFromTo(1000, SND_FADE_LOG, dB(-10), dB(-10)), dB(-10));

    // Falling runs the curve backwards: from 0 dB to -96 dB at progress 0.25
    // reads the curve at 0.75.
    const SndReal falling = fn_rGetVolFadeAttenuationFromTo(16384, SND_FADE_LOG, 0, SND_C_VolumeFloordB);
    // Progress 16,384 of 65,536 is read at 65,536 - 16,384 = 49,152. The two levels span silence
    // to full gain, so the curve's gain is used unscaled.
    const int32_t f = SND_fn_lConvertDb2LinearVolume(fn_rGetVolFadeAttenuation(49152, SND_FADE_LOG), 17);
    EXPECT_EQ(falling, SND_fn_rConvertLinearVolume2dB(f * 100));
    // No curve may fall from one entry to the next, or a fade in would dip. The loop relies on the
    // type numbers being consecutive, and a type added after the last one is not covered until the
    // bound is moved.
    for (int32_t type = SND_FADE_LOG; type <= SND_FADE_INV_SCURVE_5_75; ++type) {
        SCOPED_TRACE(type);
        for (int32_t i = 1; i < SND_C_FadeTableEntries; ++i) {
            ASSERT_GE(SND_fn_rGetFadeTableEntry(type, i), SND_fn_rGetFadeTableEntry(type, i - 1));
        }
    }
}

TEST(SoundRealTest, FastFloatFunctions) {
    struct Case {
        std::string what;
        float value;
        float expected;
    };
    // The arctangent is in turns, not radians: a huge argument gives 0.25, a quarter turn, and 1.0
    // gives 0.1222 where the exact figure is 0.125. The pseudo-norm gives 5.5 where the true
    // length is 5. The expected values are those of the approximations, so a more accurate
    // function would fail here.
    const Case cases[] = {
        {"atan 1.0 settles below the value", SND_fn_fFastAtan(1.0f), 0.1222f},
        {"atan -1.0", SND_fn_fFastAtan(-1.0f), -0.1222f},
        {"atan 2.0", SND_fn_fFastAtan(2.0f), 0.175f},
        {"atan of a tiny value", SND_fn_fFastAtan(1e-6f), 0.0028f},
        {"atan 0", SND_fn_fFastAtan(0.0f), 0.0f},
        {"atan huge", SND_fn_fFastAtan(1e20f), 0.25f},
        {"pseudo-norm of (3, 4, 0)", SND_fn_fPseudoNormeVectorSnd({3.0f, 4.0f, 0.0f}), 5.5f},
        {"dot product", SND_fn_fScalaireVectorSnd({1, 2, 3}, {4, -5, 6}), 12.0f},
        {"real time back to float", SND_fn_fConvertRealTimeToFloatTime(-131072), -2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Allows just a few units in the last place, so even a small change to an approximation's
        // constants needs new figures.
        EXPECT_FLOAT_EQ(c.value, c.expected);
    }
    float volume = 3.0f;
    // The volume is corrected in place to the range -96 to 0 dB, and false reports that it had to
    // be changed.
    EXPECT_FALSE(SND_fn_vValidateVolumedB(volume));
    EXPECT_EQ(volume, 0.0f);
    volume = -120.0f;
    EXPECT_FALSE(SND_fn_vValidateVolumedB(volume));
    EXPECT_EQ(volume, -96.0f);
    volume = -12.5f;
    EXPECT_TRUE(SND_fn_vValidateVolumedB(volume));
    // The third argument is an absolute tolerance: a difference of 0.05 is within 0.1 and one of
    // 0.2 is not.
    EXPECT_TRUE(SND_SndFloatEqual(1.05f, 1.0f, 0.1f));
    EXPECT_FALSE(SND_SndFloatEqual(1.2f, 1.0f, 0.1f));
    int32_t whole = 0, fraction = 0;
    // The upper half, 2, comes out times 256 as 512. The lower half, 0x8000, is moved to the top
    // of a signed word and shifted back by 8 with its sign, so the fraction is -8,388,608.
    SND_fn_vSndRealTwinToSndReal(0x00028000, &whole, &fraction);
    EXPECT_EQ(whole, 512);
    EXPECT_EQ(fraction, static_cast<int32_t>(0x80000000u) >> 8);
    // Nothing is compared here; the call has to return without writing through the null outputs.
    SND_fn_vSndRealTwinToSndReal(0x00028000, nullptr, nullptr);
}

}  // namespace
