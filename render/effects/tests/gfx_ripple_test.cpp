// The ripple: nothing without its array, emission at the interval, the one
// ripple of interval 0, the square it draws and its colour over its life,
// the stop that ends it, and an array shrunk under live ripples.
#include "engine/world/object/obj.h"
#include "render/effects/gfx_ripple.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

class RippleTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        MATH_SetIdentityMatrix(&m_matrix);
        m_matrix.T = {1, 2, 3};
        m_owner.pst_GlobalMatrix = &m_matrix;
        m_owner.uc_LOD = 1;
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Ripple, 20, &m_owner), 20);
    }
    GFX_tdst_Ripple_* Ripple() { return Record<GFX_tdst_Ripple_>(20); }
    int Frames(int n) {
        m_device->ClearCalls();
        for (int i = 0; i < n; ++i) Frame(Sorted());
        return static_cast<int>(m_device->Count("DrawTriangles"));
    }

    MATH_tdst_Matrix_ m_matrix{};
    OBJ_tdst_GameObject_ m_owner{};
};

TEST_F(RippleTest, NeedsAnOwnerAndDrawsNothingUntilItHasAnArray) {
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Ripple, 21, nullptr), -1);
    EXPECT_EQ(Frames(32), 0);
    EXPECT_EQ(Ripple()->ul_Live, 0u);
    GFX_Seti(Sorted(), 20, 20100, 8);
    EXPECT_EQ(Frames(32), 32) << "the time waited is owed: a ripple leaves in the first frame with an array";
}

TEST_F(RippleTest, EmitsAtTheIntervalUntilTheArrayIsFull) {
    GFX_Seti(Sorted(), 20, 20100, 3);
    GFX_Setf(Sorted(), 20, 20002, 0.25f);
    struct Case {
        int frames;
        uint32_t live;
        const char* why;
    } cases[] = {
        {16, 0, "16 64ths make 0.25, not past it"},
        {1, 1, "17th frame"},
        {16, 2, "the rest carried over: the 33rd frame"},
        {16, 3, "49th"},
        {32, 3, "full: the array holds three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        (void)Frames(c.frames);
        EXPECT_EQ(Ripple()->ul_Live, c.live);
    }
}

TEST_F(RippleTest, TheSquareGrowsAroundItsPlaceAndBlendsToItsEndColour) {
    // Owner axes: Y (0, 1, 0) so the normal is (0, -1, 0); Z (0, 0, 1) lies in the plane.
    GFX_Seti(Sorted(), 20, 20100, 1);
    GFX_Setf(Sorted(), 20, 20000, 1.0f);   // life
    GFX_Setf(Sorted(), 20, 20001, 2.0f);   // growth
    GFX_Setf(Sorted(), 20, 20002, 0.0f);   // one ripple
    GFX_Setf(Sorted(), 20, 20003, 0.0f);   // no drift
    GFX_Seti(Sorted(), 20, 20101, static_cast<int>(0xFFFFFFFFu));
    GFX_Seti(Sorted(), 20, 20102, 0);
    ASSERT_EQ(Frames(1), 1) << "made and drawn in the first frame";
    (void)Frames(31);  // aged in the frame it was made too: age 32/64
    const float age = 0.5f, side = 2 * age;
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    // By hand: A = (0, 0, side), B = normal x A = (-side, 0, 0); corner 0 = P - A/2 + B/2.
    const MATH_tdst_Vector_ expected[4] = {{1 - side / 2, 2, 3 - side / 2},
                                           {1 - side / 2, 2, 3 + side / 2},
                                           {1 + side / 2, 2, 3 + side / 2},
                                           {1 + side / 2, 2, 3 - side / 2}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(p[k].x, expected[k].x, 1e-5f);
        EXPECT_NEAR(p[k].y, expected[k].y, 1e-5f);
        EXPECT_NEAR(p[k].z, expected[k].z, 1e-5f);
    }
    // Life left 0.5: each byte 255 x 0.5, truncated.
    const uint32_t byte = 127;
    EXPECT_EQ(GFX_pul_Colours()[0], byte * 0x01010101u);
}

TEST_F(RippleTest, OneRippleThenItStaysUnlessStopped) {
    GFX_Seti(Sorted(), 20, 20100, 4);
    GFX_Setf(Sorted(), 20, 20000, 0.5f);
    GFX_Setf(Sorted(), 20, 20002, 0.0f);
    (void)Frames(64);
    EXPECT_EQ(Ripple()->ul_Live, 0u);
    EXPECT_LT(Ripple()->f_Interval, 0.0f) << "one ripple and the emission is over";
    EXPECT_NE(GFX_pst_FindById(Sorted(), 20), nullptr) << "without the stop it stays";
    GFX_Seti(Sorted(), 20, 20100, -1);
    (void)Frames(1);
    EXPECT_NE(GFX_pst_FindById(Sorted(), 20)->uw_Flags & GFX_Cuw_Finished, 0);
    (void)Frames(1);
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 20), nullptr) << "freed at the next render";
}

TEST_F(RippleTest, ShrinkingTheArrayUnderLiveRipplesKeepsOnlyThoseThatFit) {
    GFX_Seti(Sorted(), 20, 20100, 8);
    GFX_Setf(Sorted(), 20, 20002, 1.0f / 32);
    (void)Frames(20);
    ASSERT_GT(Ripple()->ul_Live, 4u);
    GFX_Seti(Sorted(), 20, 20100, 2);
    EXPECT_EQ(Ripple()->ul_Live, 2u);
    EXPECT_EQ(Frames(1), 1);
    GFX_Seti(Sorted(), 20, 20100, 0);
    EXPECT_EQ(Ripple()->ul_Live, 0u);
    EXPECT_EQ(Ripple()->dst_Ripples, nullptr);
    EXPECT_EQ(Frames(4), 0);
}

}  // namespace
}  // namespace gfxtest
