// The animated object's channels (ramp, triangle, clamped noise, swing)
// and its turn and move about the base matrix; the animated particles
// firing nothing while a cycle is shorter than a frame.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_animated.h"
#include "engine/modifiers/tests/bone_rig.h"

namespace fxtest {
namespace {

using AnimatedTest = BoneRig;

// The bit and the type are set before Refresh because the reference returned is read from
// apst_Channel[c] after it; that pointer is not checked for null.
MDF_tdst_AnimChannel_& Channel(MDF_AnimatedGAO& a, uint32_t c, uint32_t type) {
    a.ul_AnimFlags |= MDF_AnimatedChannelBit(c);
    a.aul_Type[c] = type;
    a.Refresh();
    return *a.apst_Channel[c];
}

TEST_F(AnimatedTest, RampAndTriangleValuesAlongTheCycle) {
    OBJ_tdst_GameObject_* o = Make();
    MDF_AnimatedGAO a(o, nullptr);
    MDF_tdst_AnimChannel_& b = Channel(a, 0, MDF_C_Channel_Ramp);
    // The ramp goes from 0 to 10 between times 0 and 2, half of the period of 4. At time 1 it
    // stands at 5 and at 3 it holds 10; as a triangle it peaks at time 1 and is back at 0 by time
    // 3, so 0.5 and 1.5 both give 5.
    b.f_A = 0.0f, b.f_B = 10.0f, b.f_T0 = 0.0f, b.f_T1 = 2.0f, b.f_Period = 4.0f;
    const struct {
        uint32_t triangle;
        float time, value;
    } cases[] = {{0, 1.0f, 5.0f}, {0, 3.0f, 10.0f}, {1, 1.0f, 10.0f}, {1, 1.5f, 5.0f}, {1, 3.0f, 0.0f}, {1, 0.5f, 5.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "triangle " << c.triangle << " at " << c.time);
        b.ul_Triangle = c.triangle;
        // The time is written straight into the channel, so the cases need no clock steps and can
        // stand in this order, 3 before 0.5.
        b.f_Time = c.time;
        EXPECT_NEAR(GAO_ModifierAnimatedGAO_GetValue(&a, &a, 0), c.value, 1e-5f);
    }
}

TEST_F(AnimatedTest, ANoiseChannelNeverLeavesItsRange) {
    OBJ_tdst_GameObject_* o = Make();
    MDF_AnimatedGAO a(o, nullptr);
    MDF_tdst_AnimChannel_& b = Channel(a, 4, MDF_C_Channel_Noise);
    b.f_Min = 2.0f, b.f_Max = 3.0f, b.f_Amplitude = 4.0f, b.f_Frequency = 3.0f;
    // Exact comparison with the bounds works because a clamped value is the bound itself; reaching
    // one of the two within 400 frames is enough.
    bool low = false, high = false;
    for (int f = 0; f < 400; ++f) {
        m_clock->Update();
        const float v = GAO_ModifierAnimatedGAO_GetValue(&a, &a, 4);
        ASSERT_GE(v, 2.0f);
        ASSERT_LE(v, 3.0f);
        low = low || v == 2.0f;
        high = high || v == 3.0f;
    }
    EXPECT_TRUE(low || high) << "the amplitude factor 4 reaches the clamp";
}

TEST_F(AnimatedTest, ASwingWithTheFullCycleFlagSwingsOncePerPeriod) {
    OBJ_tdst_GameObject_* o = Make();
    MDF_AnimatedGAO a(o, nullptr);
    MDF_tdst_AnimChannel_& b = Channel(a, 2, MDF_C_Channel_Swing);
    b.f_Period = 2.0f;
    b.ul_FullCycle = 1;
    b.st_Rope.f_Amplitude = 0.5f;
    // Reinit follows the period and the full cycle flag, since the quarter period checked below
    // rests on them: 2 / 4 = 0.5.
    a.ul_AnimFlags |= MDF_C_AnimGAO_Rotation;
    a.Reinit();
    EXPECT_FLOAT_EQ(b.st_Rope.f_QuarterPeriod, 0.5f);
    float most = 0.0f;
    for (int f = 0; f < 32; ++f) {  // half a second: a quarter swing
        m_clock->Update();
        a.Apply(nullptr);
        most = std::fmax(most, b.st_Rope.f_Value);
    }
    EXPECT_NEAR(most, 0.5f, 1e-3f);
    EXPECT_NEAR(std::atan2(o->pst_GlobalMatrix->Iy, o->pst_GlobalMatrix->Ix), 0.5f, 1e-3f) << "turned about Z";
    for (int f = 0; f < 96; ++f) {  // to two seconds: back to the start
        m_clock->Update();
        a.Apply(nullptr);
    }
    EXPECT_NEAR(b.st_Rope.f_Value, 0.0f, 1e-3f);
}

TEST_F(AnimatedTest, ATranslationChannelMovesAlongTheBaseAxes) {
    OBJ_tdst_GameObject_* o = Make(0, {1.0f, 2.0f, 3.0f});
    MDF_AnimatedGAO a(o, nullptr);
    MDF_tdst_AnimChannel_& b = Channel(a, 3, MDF_C_Channel_Ramp);  // translation x
    // Equal ends hold the ramp at 0.5 whatever the time, so x must become 1 + 0.5 = 1.5 while y
    // keeps its 2.
    b.f_A = 0.5f, b.f_B = 0.5f, b.f_T1 = 1.0f, b.f_Period = 1.0f, b.f_Time = 0.5f;
    a.ul_AnimFlags |= MDF_C_AnimGAO_Translation;
    a.Apply(nullptr);
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->T.x, 1.5f);
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->T.y, 2.0f);
}

TEST_F(AnimatedTest, ACycleShorterThanAFrameFiresNothing) {
    OBJ_tdst_GameObject_* o = Make();
    OBJ_tdst_GameObject_* particles = MakeParticles();
    MDF_AnimatedPAG p(o, nullptr);
    p.pst_Generator = particles;
    // Equal limits leave the cycle no spread. It lasts half a clock step, so the single update
    // below already covers more than one cycle.
    p.f_CycleMin = p.f_CycleMax = kStep / 2.0f;
    p.Reinit();
    m_clock->Update();
    p.Apply(nullptr);
    EXPECT_EQ(p.ul_Fired, 0u);
    EXPECT_EQ(p.l_GeneratorId, 0);
}

}  // namespace
}  // namespace fxtest
