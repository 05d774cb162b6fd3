// The explosion and the spark: emission on the clock with slots reused,
// the bounce, the pieces a long frame is cut into, the end; the spark's
// afterlife fade, its array following its maximum and a paused stream.
#include "render/effects/gfx_explode.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/light.h"

namespace gfxtest {
namespace {

// Fixture with one explosion (id 13) and one spark (id 9), made without an owner in the same
// sorted list, so each Frame runs both. Tests set parameters by number through the manager, then
// read the effect's own record or the shared scratch mesh. 13100 makes the particle array at once,
// so it comes before a write to a slot.
class ExplodeTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Explode, 13, nullptr), 13);
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Spark, 9, nullptr), 9);
        GFX_FlagSet(Sorted(), 13, 0, 1);
        GFX_FlagSet(Sorted(), 9, 0, 1);
    }
    GFX_tdst_Explode_* Boom() { return Record<GFX_tdst_Explode_>(13); }
    GFX_tdst_Spark_* Sparks() { return Record<GFX_tdst_Spark_>(9); }
    uint32_t Alive() {
        uint32_t n = 0;
        for (uint32_t i = 0; i < Boom()->ul_Count; ++i) n += Boom()->dst_Particles[i].uw_Dead == 0;
        return n;
    }
};

TEST_F(ExplodeTest, EmitsOnTheClockAndReusesDeadSlots) {
    GFX_Seti(Sorted(), 13, 13100, 1);
    GFX_Seti(Sorted(), 13, 13106, 32);
    GFX_Setf(Sorted(), 13, 13008, 0.0625f);  // every fourth frame
    // Two keys of half a step each end the particle well inside the four frames between emissions,
    // so the single slot is free again when the next one is due.
    GFX_Setf(Sorted(), 13, 13003, kStep / 2);  // the colours' keys: dead in its third frame
    GFX_Setf(Sorted(), 13, 13004, kStep / 2);
    GFX_Setf(Sorted(), 13, 13005, 1.0f);
    GFX_Setf(Sorted(), 13, 13006, 1.0f);
    EXPECT_EQ(Boom()->f_Ground, -1e11f) << "a new array sets the ground far below";
    uint32_t most = 0;
    for (int frame = 1; frame <= 40; ++frame) {
        Frame(Sorted());
        SCOPED_TRACE(frame);
        // The integer division counts the emissions so far: frames 1 to 3 have had one (31 left),
        // frame 4 brings the second (30 left) and frame 40 the eleventh (21 left).
        EXPECT_EQ(Boom()->ul_Left, 32u - uint32_t(frame / 4 + 1)) << "one when the clock reaches 0, 4, 8, ... 64ths";
        most = std::max(most, Alive());
    }
    EXPECT_EQ(most, 1u) << "one slot, reused";
}

TEST_F(ExplodeTest, AParticleBouncesOffTheGround) {
    GFX_Seti(Sorted(), 13, 13100, 1);
    // The ground has to be set after 13100, because making the array puts it back to -1e11.
    GFX_Setf(Sorted(), 13, 13011, 0.0f);
    GFX_Setf(Sorted(), 13, 13003, 10.0f);
    GFX_tdst_Explode_* r = Boom();
    // A damping of 1 takes no speed away, so the losses checked below come from the bounce alone.
    r->st_VelocityDamping = {1, 1, 1};
    r->dst_Particles[0] = {0, 0, 0, 1.0f, 0, -10.0f, {0, 0, 0.05f}, {2, 0, 0}, 0};
    // Called directly, without the manager or its clock. At -10 per second, 0.01 s takes z from
    // 0.05 to -0.05, through the ground at 0. The particle is put back on the ground, its fall of
    // 10 returns as a rise of 1, and its sideways speed of 2 is halved.
    GFX_Explode_Mecanic(r, 0.01f);
    EXPECT_EQ(r->dst_Particles[0].st_Pos.z, 0.0f);
    EXPECT_FLOAT_EQ(r->dst_Particles[0].f_VerticalSpeed, 1.0f);
    EXPECT_FLOAT_EQ(r->dst_Particles[0].st_Vel.x, 1.0f);
}

TEST_F(ExplodeTest, ALongFrameIsCutIntoPiecesOfTwoHundredths) {
    // Falling from rest under gravity -10 over 0.02, 0.02 and 0.01 s:
    // z drops by 0.2 x 0.02 + 0.4 x 0.01 = 0.008 (one piece would drop 0,
    // two of 0.025 would drop 0.00625).
    GFX_Seti(Sorted(), 13, 13100, 1);
    GFX_Setf(Sorted(), 13, 13007, -10.0f);
    GFX_Setf(Sorted(), 13, 13003, 10.0f);
    GFX_Setf(Sorted(), 13, 13004, 10.0f);
    // Written straight into the slot, so the start is known exactly: at rest at height 10. The two
    // keys of 10 s keep it alive through the frame.
    Boom()->dst_Particles[0] = {0xFFFFFFFF, 0, 0, 1.0f, 0, 0, {0, 0, 10}, {0, 0, 0}, 0};
    Boom()->st_VelocityDamping = {1, 1, 1};
    // The step is in microseconds: 50000 is 0.05 s, which the age below confirms.
    CTimeManager::SetFixedStep(50000);
    Frame(Sorted());
    EXPECT_NEAR(Boom()->dst_Particles[0].st_Pos.z, 10 - 0.008f, 1e-5f);
    EXPECT_NEAR(Boom()->dst_Particles[0].f_Age, 0.05f, 1e-6f);
}

TEST_F(ExplodeTest, AnExplosionWithNothingToEmitOrDrawEnds) {
    Frame(Sorted());
    // Ending takes two frames: this one only marks the effect, so it can still be found, and the
    // next one frees it.
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 13)->uw_Flags & GFX_Cuw_Finished, GFX_Cuw_Finished) << "no count given";
    Frame(Sorted());
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 13), nullptr) << "freed at the next render";
}

TEST_F(ExplodeTest, ASparkFadesThroughItsAfterlife) {
    GFX_Seti(Sorted(), 9, 9100, 1);
    GFX_Seti(Sorted(), 9, 9102, 0x10 | 0x08);
    // Both numbers of each pair are equal, which fixes the life at 0.25 s and the afterlife at 0.5
    // s.
    GFX_Setf(Sorted(), 9, 9005, 0.25f);
    GFX_Setf(Sorted(), 9, 9006, 0.25f);
    GFX_Setf(Sorted(), 9, 9009, 0.5f);
    GFX_Setf(Sorted(), 9, 9010, 0.5f);
    Frame(Sorted());
    ASSERT_EQ(Sparks()->ul_Live, 1u);
    EXPECT_NE(Sparks()->ul_Flags & GFX_Cul_Spark_Stopped, 0u) << "full with stop-when-full";
    // The explosion in the same list has nothing to draw, so the scratch mesh still holds the
    // spark's colours.
    EXPECT_EQ(GFX_pul_Colours()[0], 0xFFFFFFFFu);
    // 0.25 s of life is 16 frames; then 0.5 s of afterlife.
    for (int i = 0; i < 16; ++i) Frame(Sorted());
    ASSERT_EQ(Sparks()->ul_Live, 1u);
    ASSERT_EQ(Sparks()->dst_Sparks[0].ul_Flags & 1, 1u) << "in its afterlife";
    // Once bit 0 is set, f_Life counts down the afterlife instead of the life, so its share of 0.5
    // s is the strength of the colour.
    const float left = Sparks()->dst_Sparks[0].f_Life;
    EXPECT_EQ(GFX_pul_Colours()[0], LIGHT_ul_MulColor(0xFFFFFFFFu, left / 0.5f));
    for (int i = 0; i < 32; ++i) Frame(Sorted());
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 9)->uw_Flags & GFX_Cuw_Finished, GFX_Cuw_Finished)
        << "its last spark dead and stopped: the effect ends";
}

TEST_F(ExplodeTest, TheSparkArrayFollowsItsMaximum) {
    GFX_Seti(Sorted(), 9, 9100, 6);
    GFX_Setf(Sorted(), 9, 9008, 0.0f);  // all at once
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(Sparks()->ul_Live, 6u);
    // Two triangles for each of the six sparks.
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 12);
    GFX_Seti(Sorted(), 9, 9100, 2);
    Frame(Sorted());
    EXPECT_EQ(Sparks()->ul_Allocated, 2u);
    EXPECT_LE(Sparks()->ul_Live, 2u) << "the live count fits the smaller array";
    GFX_Seti(Sorted(), 9, 9100, 0);
    m_device->ClearCalls();
    Frame(Sorted());
    // A maximum of zero leaves no array at all, so the live count must be zero too before anything
    // walks it.
    EXPECT_EQ(Sparks()->dst_Sparks, nullptr);
    EXPECT_EQ(Sparks()->ul_Live, 0u);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u);
}

TEST_F(ExplodeTest, ASparkStreaksFromItsOldToItsNewPlace) {
    GFX_tdst_Spark_* r = Sparks();
    GFX_Seti(Sorted(), 9, 9100, 1);
    GFX_Setf(Sorted(), 9, 9001, 3.0f);
    GFX_Setf(Sorted(), 9, 9002, 3.0f);
    GFX_Setf(Sorted(), 9, 9003, 1.0f);   // no damping
    r->st_Acceleration = {0, 0, 0};
    r->st_Pos = {0, 0, 5};
    r->st_Direction = {1, 0, 0};
    Frame(Sorted());
    // Cone 0: straight along x at 3 per second; a 64th moves it 3/64.
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    // Corners 0 and 3 lie either side of the place the spark left, 1 and 2 either side of the
    // place it reached. The mean of each pair is the streak's axis, whichever way its width is
    // turned.
    EXPECT_NEAR((p[0].x + p[3].x) / 2, 0.0f, 1e-5f) << "the old end";
    EXPECT_NEAR((p[1].x + p[2].x) / 2, 3.0f / 64, 1e-5f) << "the new end";
    const float width = std::sqrt((p[0].y - p[3].y) * (p[0].y - p[3].y) + (p[0].z - p[3].z) * (p[0].z - p[3].z));
    EXPECT_NEAR(width, 3.0f / 64, 1e-5f) << "as wide as it is long";
}

}  // namespace
}  // namespace gfxtest
