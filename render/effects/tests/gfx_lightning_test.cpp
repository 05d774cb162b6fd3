// The lightning: the pattern's rounding and resizing, the bolt's vertices
// and triangles over its timeline, culling that keeps the clock running, and
// a paused game's frozen shape.
#include "platform/os/crt.h"
#include "render/effects/gfx_lightning.h"
#include "render/effects/tests/gfx_test_support.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi_hooks.h"

namespace gfxtest {
namespace {

class LightningTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        // A fixed seed makes the bolt's random shape the same on each run, so the jitter
        // comparisons below can't pass or fail by chance.
        crt::srand(7);
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Lightning, 2, nullptr), 2);
        GFX_FlagSet(Sorted(), 2, 0, 1);
    }
    GFX_tdst_Lightning_* Bolt() { return Record<GFX_tdst_Lightning_>(2); }
    // Runs one frame and returns its number of triangle draws. The call log is cleared first, so
    // the result is 1 for a drawn bolt and 0 for one that is culled or finished, whatever earlier
    // frames did.
    int Drawn() {
        m_device->ClearCalls();
        Frame(Sorted());
        return static_cast<int>(m_device->Count("DrawTriangles"));
    }
    static int Triangles() { return GFX_gpst_Geo->dst_Element[0].l_NbTriangles; }
};

// Sizes are 0 or a power of two less one, and a count midway between two sizes goes up. Between 15
// and 31 the middle is 23, so 22 gives 15 and 23 gives 31; in the same way 2 gives 3 and 5 gives
// 7. Size 0 has no array at all.
TEST_F(LightningTest, PointCountsRoundToTheNearerPowerOfTwoLessOne) {
    const uint32_t cases[][2] = {{15, 15}, {16, 15}, {22, 15}, {23, 31}, {24, 31}, {0, 0}, {1, 1}, {2, 3}, {5, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        GFX_Seti(Sorted(), 2, 2100, static_cast<int>(c[0]));
        (void)Drawn();
        EXPECT_EQ(Bolt()->ul_PatternSize, c[1]);
        EXPECT_EQ(Bolt()->dst_Pattern == nullptr, c[1] == 0);
    }
}

TEST_F(LightningTest, ResizingThePatternKeepsEverySecondPointOrSpreadsThem) {
    GFX_tdst_Lightning_* r = Bolt();
    ASSERT_TRUE(GFX_AllocPattern(r));
    for (uint32_t j = 0; j < 15; ++j) r->dst_Pattern[j] = {float(j), float(100 + j), float(j) / 16};
    r->ul_PointCount = 7;
    ASSERT_TRUE(GFX_AllocPattern(r));
    ASSERT_EQ(r->ul_PatternSize, 7u);
    // Halving keeps the odd slots: new point 0 comes from old slot 1, point 3 from slot 7 and
    // point 6 from slot 13.
    for (uint32_t j = 0; j < 7; ++j) EXPECT_EQ(r->dst_Pattern[j].f_Angle, float(2 * j + 1)) << "kept point " << j;
    r->ul_PointCount = 15;
    ASSERT_TRUE(GFX_AllocPattern(r));
    for (uint32_t j = 0; j < 15; ++j) {
        SCOPED_TRACE(j);
        // Doubling puts point k into slot 2k + 1, the reverse of the halving. The radius 105 went
        // from slot 5 to point 2 and returns to slot 5, while the even slots lost their values
        // when the pattern shrank.
        if (j % 2 == 1) EXPECT_EQ(r->dst_Pattern[j].f_Radius, float(100 + j)) << "an old point back in its slot";
        else EXPECT_EQ(r->dst_Pattern[j].f_Radius, 0.0f) << "a new slot starts cleared";
    }
}

TEST_F(LightningTest, TheBoltRunsFromStartToEndAndFadesAtBothEnds) {
    GFX_Seti(Sorted(), 2, 2102, 0xFF40C0FF);
    ASSERT_EQ(Drawn(), 1);
    const uint32_t n = 15;
    // Each of the 15 pattern points and the two ends has a pair of vertices, 17 pairs or 34 in
    // all. The 16 segments between them take two triangles each, 32 together.
    ASSERT_EQ(GFX_gpst_Geo->l_NbPoints, int(2 * n + 4));
    EXPECT_EQ(Triangles(), int(2 * n + 2));
    const GFX_tdst_Lightning_* r = Bolt();
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    const uint32_t* colours = GFX_pul_Colours();
    // The two vertices of a pair lie on opposite sides of the bolt's centre line, so their
    // midpoint gives the end itself, whatever the width.
    const MATH_tdst_Vector_ first{(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2, (p[0].z + p[1].z) / 2};
    const MATH_tdst_Vector_ last{(p[2 * n + 2].x + p[2 * n + 3].x) / 2, (p[2 * n + 2].y + p[2 * n + 3].y) / 2,
                                 (p[2 * n + 2].z + p[2 * n + 3].z) / 2};
    EXPECT_NEAR(first.x, r->st_Start.x, 1e-5f);
    EXPECT_NEAR(last.y, r->st_End.y, 1e-5f);
    EXPECT_EQ(colours[0], 0u);
    EXPECT_EQ(colours[2 * n + 3], 0u);
    EXPECT_EQ(colours[2], 0xFF40C0FFu);
    // The sampled points stay within the amplitude of the axis and in order.
    for (uint32_t j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        EXPECT_GE(r->dst_Pattern[j].f_Radius, 0.0f);
        EXPECT_LE(r->dst_Pattern[j].f_Radius, r->f_Amplitude);
        // Point 7 lies at 8/16 = 0.5, the middle of the bolt. The growing and shrinking cases of
        // the next test count their segments from these values.
        EXPECT_NEAR(r->dst_Pattern[j].f_T, float(j + 1) / 16, 1e-6f) << "each node halfway between its neighbours";
    }
    const GEO_tdst_IndexedTriangle_* t = GFX_pst_Triangles(0);
    // Triangles 2 and 3 form the second segment, which joins the vertex pairs 2, 3 and 4, 5.
    // Neighbouring segments share a pair, so the ribbon has no gaps.
    EXPECT_EQ(t[2].auw_Index[0], 2);
    EXPECT_EQ(t[2].auw_Index[2], 5);
    EXPECT_EQ(t[3].auw_Index[1], 4);
    EXPECT_EQ(t[2].auw_UV[0], 2) << "the whole texture on every segment";
}

TEST_F(LightningTest, GrowingAndShrinkingDrawPartOfTheBoltAndTheEndFinishesIt) {
    // Each render advances the elapsed time twice: a 64th, then another.
    GFX_Setf(Sorted(), 2, 2003, 1.0f);
    GFX_Setf(Sorted(), 2, 2004, 2.0f);
    GFX_Setf(Sorted(), 2, 2005, 3.0f);
    struct Case {
        // Set two steps early where the exact time matters, since the render adds both steps
        // before it uses the value: 0.5 - 2/64 becomes 0.5 at the draw.
        float elapsedBefore;
        int triangles;
        const char* why;
    } cases[] = {
        {0.5f - 2 * kStep, 16, "g 0.5: point 7 (t 0.5) is the first at or past it, segments 0 to 7"},
        {0.25f - 2 * kStep, 8, "g 0.25: point 3, segments 0 to 3"},
        {1.5f, 32, "grown and holding: every segment"},
        {2.5f - 2 * kStep, 18, "shrinking with g 0.5: segments 7 to 15 remain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bolt()->f_Elapsed = c.elapsedBefore;
        GFX_Seti(Sorted(), 2, 2101, 0);
        (void)Drawn();
        // Two triangles for each segment left: segments 0 to 7 are eight and give 16, segments 7
        // to 15 are nine and give 18.
        EXPECT_EQ(Triangles(), c.triangles);
    }
    Bolt()->f_Elapsed = 3.0f;
    EXPECT_EQ(Drawn(), 0);
    EXPECT_NE(GFX_pst_FindById(Sorted(), 2)->uw_Flags & GFX_Cuw_Finished, 0) << "past its end time";
    (void)Drawn();
    EXPECT_NE(GFX_pst_FindById(Sorted(), 2), nullptr) << "made without free-when-finished: it stays";
}

TEST_F(LightningTest, ACulledOwnerKeepsTheClockAndAPausedGameKeepsTheShape) {
    OBJ_tdst_GameObject_ owner{};
    GFX_pst_FindById(Sorted(), 2)->pst_Owner = &owner;
    EXPECT_EQ(Drawn(), 0) << "the owner was not drawn this frame";
    // A culled render advances the clock by one step, not the two of a drawn one.
    EXPECT_FLOAT_EQ(Bolt()->f_Elapsed, kStep) << "the timeline still ran";
    owner.uc_LOD = 1;
    EXPECT_EQ(Drawn(), 1);
    // Copied by value, because a running render changes the pattern in place.
    const GFX_tdst_LightningPoint_ before = Bolt()->dst_Pattern[5];

    GDI_g_Hooks.pfn_EngineRunning = [] { return int32_t{0}; };
    EXPECT_EQ(Drawn(), 1) << "paused: still drawn";
    const GFX_tdst_LightningPoint_ paused = Bolt()->dst_Pattern[5];
    // Put back before the checks. With no hook set the engine counts as running, which the next
    // render relies on to jitter the shape again.
    GDI_g_Hooks.pfn_EngineRunning = nullptr;
    EXPECT_EQ(paused.f_Angle, before.f_Angle);
    EXPECT_EQ(paused.f_Radius, before.f_Radius);
    (void)Drawn();
    EXPECT_NE(Bolt()->dst_Pattern[5].f_Angle, before.f_Angle) << "running again: re-jittered";

    Bolt()->st_Start = {-1, 0, -5};
    Bolt()->st_End = {1, 0, -5};
    EXPECT_EQ(Drawn(), 0) << "behind the camera";
    // The effect is still listed when the test body ends, so its pointer to the local owner is
    // cleared before that object goes out of scope.
    GFX_pst_FindById(Sorted(), 2)->pst_Owner = nullptr;
}

}  // namespace
}  // namespace gfxtest
