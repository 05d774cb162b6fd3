// The profiler trail: sizes taking effect once, the trail started and
// ended, the section rewritten in place while the emitter stands still,
// the tail's fade, the mesh it lays out, and a ring of one section.
#include "render/effects/gfx_profiler.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

// Runs one profiler trail under id 12. Tests set sizes and shape through numbered parameters,
// start or end the trail with 12103, step it with Frame, then read the ring of sections straight
// from the record.
class ProfilerTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Profiler, 12, nullptr), 12);
        GFX_FlagSet(Sorted(), 12, 0, 1);
    }
    GFX_tdst_Profiler_* Trail() { return Record<GFX_tdst_Profiler_>(12); }
    // Two sources a unit apart along the frame's X, joined by one edge.
    void Shape(int sections) {
        // The three sizes come first because the arrays are allocated when the last of them is
        // set; the source and edge writes below need those arrays.
        GFX_Seti(Sorted(), 12, 12102, sections);
        GFX_Seti(Sorted(), 12, 12101, 1);
        GFX_Seti(Sorted(), 12, 12100, 2);
        GFX_Setv(Sorted(), 12, 12200, {1, 0, 0});
        GFX_Setv(Sorted(), 12, 12201, {0, 1, 0});
        GFX_Setv(Sorted(), 12, 12202, {0, 0, 1});
        GFX_Setv(Sorted(), 12, 12203, {0, 0, 5});
        // 12104 selects a source and 12205 then writes to the selected one, so source 1 gets the
        // offset and source 0 stays at the frame's origin.
        GFX_Seti(Sorted(), 12, 12104, 1);
        GFX_Setv(Sorted(), 12, 12205, {1, 0, 0});
        GFX_Seti(Sorted(), 12, 12105, 0);
        GFX_Seti(Sorted(), 12, 12106, 0);
        GFX_Seti(Sorted(), 12, 12107, 1);
        GFX_Setf(Sorted(), 12, 12002, 1.0f);
        for (int k = 0; k < 2; ++k) {
            GFX_Seti(Sorted(), 12, 12104, k);
            GFX_Seti(Sorted(), 12, 12109, static_cast<int>(0xFF204080u));
        }
    }
    // Counts ring slots by flag, not by alpha, so a section faded to zero alpha still counts while
    // its flag is set.
    int Sections() {
        int n = 0;
        for (uint32_t s = 0; s < Trail()->ul_M; ++s) n += Trail()->dul_SectionFlags[s] != 0;
        return n;
    }
};

TEST_F(ProfilerTest, TheSizesAllocateOnceAllThreeAreSetAndStayThen) {
    GFX_Seti(Sorted(), 12, 12100, 3);
    GFX_Seti(Sorted(), 12, 12102, 8);
    EXPECT_EQ(Trail()->ul_Valid, 0u);
    GFX_Seti(Sorted(), 12, 12101, 2);
    ASSERT_EQ(Trail()->ul_Valid, 1u);
    // Eight sections give four UV rows here.
    EXPECT_EQ(Trail()->ul_UVRows, 4u);
    GFX_tdst_ProfilerPoint_* points = Trail()->dst_Points;
    GFX_Seti(Sorted(), 12, 12100, 30);
    EXPECT_EQ(Trail()->ul_K, 3u) << "the arrays hold three sources: the count stays";
    EXPECT_EQ(Trail()->dst_Points, points);
    // With three sources the valid indices are 0 to 2, so 3 is the first one refused.
    GFX_Seti(Sorted(), 12, 12104, 3);
    EXPECT_EQ(Trail()->ul_CurrentSource, 0u) << "no fourth source to select";
    GFX_Seti(Sorted(), 12, 12105, 1);
    GFX_Seti(Sorted(), 12, 12106, 7);
    EXPECT_EQ(Trail()->dst_Edges[1].uw_First, 0) << "an edge cannot name a source past the array";
}

TEST_F(ProfilerTest, ARunningTrailAddsASectionPerRenderAndFadesItsTail) {
    Shape(12);
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u) << "not started";
    GFX_Seti(Sorted(), 12, 12103, 1);
    // Starting lays one section and each render adds another. Two sources give two points a
    // section, and the single edge gives two triangles per gap between sections: after frame 5
    // there are 6 sections, 12 points and 10 triangles.
    for (int frame = 1; frame <= 5; ++frame) {
        Frame(Sorted());
        SCOPED_TRACE(frame);
        EXPECT_EQ(Sections(), frame + 1);
        EXPECT_EQ(GFX_gpst_Geo->l_NbPoints, 2 * (frame + 1));
        EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 2 * frame);
    }
    // Sections lie one after another, two points each, so + 1 picks source 1. This is a reference
    // into the ring, so check it before later renders change that slot.
    const GFX_tdst_ProfilerPoint_& newest = Trail()->dst_Points[Trail()->ul_Current * 2 + 1];
    EXPECT_EQ(newest.st_Pos.x, 1.0f) << "one along the frame's X from the origin";
    EXPECT_EQ(newest.st_Pos.z, 5.0f);
    EXPECT_EQ(newest.ul_Color, 0xE0204080u) << "its low alpha bits cleared";
    // Round the ring: the nine sections after the current one are the
    // oldest, and each loses an alpha step a render; a section a renders old
    // has lost a - 2 of them (none before 3).
    for (int frame = 0; frame < 10; ++frame) Frame(Sorted());
    EXPECT_EQ(Sections(), 11) << "the section after the current one is always the one that left";
    const uint32_t current = Trail()->ul_Current;
    struct Case {
        uint32_t age, alpha;
    } cases[] = {{1, 7}, {2, 7}, {3, 6}, {4, 5}, {8, 1}, {9, 0}, {10, 0}};
    // Stepping back from the current slot wraps round the ring of 12. The shift by 29 leaves the
    // top three alpha bits, which start at 7: age 4 has lost two steps and reads 5, while age 10
    // stops at 0 instead of wrapping.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        EXPECT_EQ(Trail()->dst_Points[((current + 12 - c.age) % 12) * 2].ul_Color >> 29, c.alpha);
    }

    GFX_Seti(Sorted(), 12, 12103, 0);
    GFX_Setf(Sorted(), 12, 12000, -10.0f);
    const int sections = Sections();
    Frame(Sorted());
    Frame(Sorted());
    EXPECT_EQ(Sections(), sections) << "ended: no section added";
    // No section was added, so the earlier current index still holds, and + 11 modulo 12 is the
    // section just before it.
    EXPECT_LT(Trail()->dst_Points[((current + 11) % 12) * 2].st_Pos.z, 5.0f) << "the sections still fall";
}

TEST_F(ProfilerTest, AStillEmitterRewritesItsNewestSectionInPlace) {
    Shape(16);
    // The emitter in the test above does not move either, yet gains a section per render; the 0.1
    // set here is what holds the count at three over six frames.
    GFX_Setf(Sorted(), 12, 12004, 0.1f);
    GFX_Seti(Sorted(), 12, 12103, 1);
    for (int frame = 0; frame < 6; ++frame) Frame(Sorted());
    EXPECT_EQ(Sections(), 3) << "the start, the first emitted and the one rewritten in place";
    EXPECT_EQ(Trail()->dst_Points[0].ul_Color, 0u) << "the start never emitted, nor faded";
    EXPECT_EQ(Trail()->dst_Points[Trail()->ul_Current * 2].ul_Color, 0xE0204080u) << "no fading";
}

// Triangles span the gap between two sections, and in a ring of one the slot after the current one
// is that same slot, so even a started trail has nothing to join.
TEST_F(ProfilerTest, ARingOfOneSectionDrawsNothing) {
    Shape(1);
    GFX_Seti(Sorted(), 12, 12103, 1);
    m_device->ClearCalls();
    for (int frame = 0; frame < 4; ++frame) Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u);
}

}  // namespace
}  // namespace gfxtest
