// The oscillator's swing, decay and restart, and the pendulum's record and
// swing about its start matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_pendula.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using PendulaTest = BoneRig;

// Tests the oscillator by itself first, then the pendulum modifier that holds one for each axis.
// An oscillator advances its phase by the time given to Apply, and its value is the amplitude
// times the envelope ratio times the sine of the phase. The pendulum's first Apply only captures
// the start matrix; later calls turn the object about that matrix, and Reinit puts it back.
TEST(RopeTest, ASwingReachesItsAmplitudeAtAQuarterPeriodAndZeroAtAHalf) {
    CRope2D rope;
    rope.Init();
    rope.f_Amplitude = 0.5f;
    // No envelope and a quarter period of 1 s, so the phase moves by pi/2 a second: after one
    // second 0.5 * sin(pi/2) = 0.5, after two 0.5 * sin(pi) = 0.
    rope.Start(1, 0.0f, 0.0f, 1.0f);
    rope.Apply(1.0f);
    EXPECT_NEAR(rope.f_Value, 0.5f, 1e-6f);
    rope.Apply(1.0f);
    EXPECT_NEAR(rope.f_Value, 0.0f, 1e-6f);
    rope.Start(-1, 0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(rope.f_Phase, 3.14159265f) << "sign -1 starts at pi";
}

TEST(RopeTest, ADecayFromOneStopsAtZeroAfterItsEnvelopeTime) {
    CRope2D rope;
    rope.Init();
    rope.f_Amplitude = 1.0f;
    rope.f_Value = 1.0f;
    rope.f_Ratio = 1.0f;
    // A negative time makes the ratio fall, here from 1 to 0 in half a second. The four steps of
    // 0.125 s below add up to exactly that.
    rope.f_EnvelopeTime = -0.5f;
    rope.ul_Stopped = 0;
    rope.f_QuarterPeriod = 1.0f;
    for (int i = 0; i < 4; ++i) rope.Apply(0.125f);
    EXPECT_NEAR(rope.f_Value, 0.0f, 1e-6f);
    EXPECT_EQ(rope.ul_Stopped, 1u);
    rope.Apply(0.125f);
    EXPECT_EQ(rope.f_Value, 0.0f);
}

TEST(RopeTest, AnEnvelopeGrowsTheSwingAndATurningPointIsSeen) {
    CRope2D rope;
    rope.Init();
    rope.f_Amplitude = 1.0f;
    rope.Start(1, 2.0f, 0.0f, 1.0f);  // the ratio grows by 1 in 2 s
    rope.Apply(0.5f);
    // After 0.5 s the ratio is 0.5 / 2 = 0.25 and the phase is half of pi/2, that is pi/4.
    EXPECT_NEAR(rope.f_Value, 0.25f * std::sin(3.14159265f / 4.0f), 1e-5f);
    bool turned = false;
    for (int i = 0; i < 8; ++i) {
        rope.Apply(0.5f);
        // The flag is gathered after each step, because it may be down again by the last one.
        turned = turned || rope.ul_TurningPoint != 0;
    }
    EXPECT_TRUE(turned);
}

TEST(RopeTest, ReInitFindsThePhaseOfTheCurrentValue) {
    CRope2D rope;
    rope.Init();
    rope.f_Amplitude = 2.0f;
    rope.f_Value = 1.0f;
    rope.f_PreviousValue = 0.5f;  // rising
    rope.ReInit();
    // A value of 1 from an amplitude of 2 fits two phases, pi/6 and 5 pi/6. The previous value
    // decides: rising gives the first, falling the second.
    EXPECT_NEAR(rope.f_Phase, std::asin(0.5f), 1e-6f);
    rope.f_PreviousValue = 1.5f;  // falling
    rope.ReInit();
    EXPECT_NEAR(rope.f_Phase, 3.14159265f - std::asin(0.5f), 1e-6f);
}

TEST_F(PendulaTest, APendulumOfFrequencyOneSwingsToItsAmplitudeInOneSecond) {
    OBJ_tdst_GameObject_* o = Make(0, {1.0f, 2.0f, 3.0f});
    ObjWriter::Pendulum p;
    p.flags = MDF_C_Pendula_X;
    p.axes[0] = {0.5f, 1.0f};
    auto* m = Loaded<MDF_Pendula>(MDF_C_Modifier_Pendula, o, ObjWriter::WritePendulum(p));
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->ast_Rope[0].f_Amplitude, 0.5f);
    m_clock->SetDT(1.0f);
    m->Apply(nullptr);  // the first call only captures the matrix
    EXPECT_EQ(m->ul_Started, 1u);
    m->Apply(nullptr);
    EXPECT_NEAR(m->ast_Rope[0].f_Value, 0.5f, 1e-5f);
    EXPECT_NEAR(o->pst_GlobalMatrix->Jy, std::cos(0.5f), 1e-5f) << "turned about X by 0.5";
    EXPECT_NEAR(o->pst_GlobalMatrix->T.z, 3.0f, 1e-5f) << "about its own place";
    m->Apply(nullptr);
    EXPECT_NEAR(m->ast_Rope[0].f_Value, 0.0f, 1e-5f);
    m->Reinit();
    EXPECT_EQ(m->ul_Started, 0u);
    // The cosine of the turn is back at 1, so the start matrix has been restored.
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->Jy, 1.0f);
}

TEST_F(PendulaTest, ClockPhasedPendulumsSwingTogetherWhateverTheirStart) {
    ObjWriter::Pendulum p;
    p.flags = MDF_C_Pendula_Z | MDF_C_Pendula_ClockPhase;
    p.axes[2] = {0.3f, 0.7f};
    auto* early = Loaded<MDF_Pendula>(MDF_C_Modifier_Pendula, Make(), ObjWriter::WritePendulum(p));
    ASSERT_NE(early, nullptr);
    early->Apply(nullptr);
    // Lets the clock run on, so the second pendulum starts well after the first.
    for (int i = 0; i < 5; ++i) Step(early);
    auto* late = Loaded<MDF_Pendula>(MDF_C_Modifier_Pendula, Make(), ObjWriter::WritePendulum(p));
    ASSERT_NE(late, nullptr);
    late->Apply(nullptr);
    Step(early);
    // Applied without a step of its own, so both are compared at the same clock time.
    late->Apply(nullptr);
    EXPECT_NE(early->ast_Rope[2].f_Value, 0.0f);
    EXPECT_FLOAT_EQ(early->ast_Rope[2].f_Value, late->ast_Rope[2].f_Value);
}

TEST_F(PendulaTest, AVersionZeroRecordIsOneWordAndACutRecordIsRefused) {
    ObjWriter::Pendulum p;
    p.version = 0;
    std::vector<uint8_t> zero = ObjWriter::WritePendulum(p);
    // The version word alone, so no axis can be switched on.
    EXPECT_EQ(zero.size(), 4u);
    auto* m = Loaded<MDF_Pendula>(MDF_C_Modifier_Pendula, Make(), zero);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ul_AxisFlags, 0u);
    p.version = 1;
    p.flags = 7;
    std::vector<uint8_t> cut = ObjWriter::WritePendulum(p);
    cut.pop_back();
    EXPECT_EQ(Loaded<MDF_Pendula>(MDF_C_Modifier_Pendula, Make(), cut), nullptr);
}

}  // namespace
}  // namespace fxtest
