// The pillar: nothing while busy, the counts of the round and the faced
// tube, its rings around a straight path worked by hand, the height
// profile of the faced shape, and the drawn path with and without wobble.
#include <cmath>

#include "render/effects/gfx_pillar.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

class PillarTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_id = GFX_i_Add(List(), GFX_Pillar, nullptr);
        ASSERT_GE(m_id, 1024);
    }
    GFX_tdst_List_** List() { return &m_lists[GFX_Ci_OrdinaryList]; }
    GFX_tdst_Pillar_* Record() { return static_cast<GFX_tdst_Pillar_*>(GFX_pst_FindById(List(), m_id)->p_Data); }
    GFX_tdst_PillarParams_& Params() { return *Record()->po_Pillar->pst_Params; }
    int Drawn() {
        m_device->ClearCalls();
        Frame(List(), 0);
        return static_cast<int>(m_device->Count("DrawTriangles"));
    }
    void Attach(uint8_t flags) { GFX_Pillar_Attach(Record(), &m_spans, m_path, m_drawn, flags); }

    int m_id = -1;
    uint32_t m_spans = 3;
    MATH_tdst_Vector_ m_path[4] = {{0, 0, 5}, {0, 0, 5.5f}, {0, 0, 6}, {0, 0, 6.25f}};
    MATH_tdst_Vector_ m_drawn[4] = {};
};

TEST_F(PillarTest, ABusyPillarIsNeverDrawnAndTheSortedListRefusesIt) {
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Pillar, 3, nullptr), -1);
    EXPECT_EQ(Drawn(), 0);
    EXPECT_EQ(Drawn(), 0);
    Attach(GFX_Cuc_Pillar_Shown);
    EXPECT_EQ(Drawn(), 1);
    GFX_Pillar_Attach(Record(), nullptr, m_path, m_drawn, GFX_Cuc_Pillar_Shown);
    EXPECT_EQ(Drawn(), 0) << "without its count source it is busy again";
}

TEST_F(PillarTest, RoundAndFacedTubesHaveTheirCounts) {
    Attach(GFX_Cuc_Pillar_Shown);
    struct Case {
        int faced, segments;
        int vertices, uvs, triangles;
        const char* why;
    } cases[] = {
        {0, 6, 25, 15, 42, "round: (n + 1) x 6 + 1 vertices, 2 x 6 + 3 UVs, 6 x (2n + 1) triangles"},
        {1, 6, 28, 18, 36, "faced: (n + 1) x 7 vertices, 6n UVs, 2n x 6 triangles"},
        {1, 7, 28, 18, 36, "faced with 7 segments: made 6"},
        {0, 7, 29, 17, 49, "round keeps an odd count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GFX_Seti(List(), m_id, 27103, c.faced);
        GFX_Seti(List(), m_id, 27102, c.segments);
        ASSERT_EQ(Drawn(), 1);
        EXPECT_EQ(GFX_gpst_Geo->l_NbPoints, c.vertices);
        EXPECT_EQ(GFX_gpst_Geo->l_NbUVs, c.uvs);
        EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, c.triangles);
        EXPECT_EQ(Params().ul_Segments, uint32_t(c.segments)) << "the parameter is left as set";
    }
}

TEST_F(PillarTest, TheRoundTubeRingsThePathAndCapsItsEnd) {
    Attach(GFX_Cuc_Pillar_Shown);
    GFX_Seti(List(), m_id, 27103, 0);
    GFX_Setf(List(), m_id, 27005, 0.5f);  // radius
    GFX_Seti(List(), m_id, 27100, 3);     // material
    ASSERT_EQ(Drawn(), 1);
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    EXPECT_FLOAT_EQ(p[0].z, 6.25f) << "the cap centre at the last path point";
    // Ring 2, vertex 1 (angle 60 degrees): (0.5 cos 60, 0.5 sin 60) at height 6.
    const MATH_tdst_Vector_& v = p[1 + 2 * 6 + 1];
    EXPECT_NEAR(v.x, 0.25f, 1e-4f);
    EXPECT_NEAR(v.y, 0.4330127f, 1e-4f);
    EXPECT_FLOAT_EQ(v.z, 6.0f);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_MaterialId, 3);
    // Last span's rise 0.25 of a 0.5 section: the top colour is grey 127.
    EXPECT_EQ(GFX_pul_Colours()[2], 0xFF000000u + 127u * 0x010101u);
    const GEO_tdst_IndexedTriangle_* t = GFX_pst_Triangles(0);
    EXPECT_EQ(t[36].auw_Index[2], 0) << "the fan joins the last ring to the cap centre";
    EXPECT_EQ(t[36].auw_UV[0], 14) << "with the last UV";
}

TEST_F(PillarTest, TheFacedTaperFollowsTheHeightProfile) {
    Attach(GFX_Cuc_Pillar_Shown | GFX_Cuc_Pillar_Taper);
    GFX_Setf(List(), m_id, 27005, 1.0f);
    ASSERT_EQ(Drawn(), 1);
    // H = 2 x 0.5 + 0.25 = 1.25; s = 1.25 / 10; P at r 0 is 0.5, at the top
    // 5 x max(s, 0.2) = 1.
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    EXPECT_NEAR(std::hypot(p[0].x, p[0].y), 0.5f, 1e-5f) << "base ring";
    EXPECT_NEAR(std::hypot(p[3 * 7].x, p[3 * 7].y), 1.0f, 1e-5f) << "top ring";
    // Ring 1 at r = 0.4, between b1 0.1 (1.0) and b2 0.8 (1.3): 1 + 0.3 x 3/7.
    EXPECT_NEAR(std::hypot(p[7].x, p[7].y), 1.0f + 0.3f * 3 / 7, 1e-5f);
}

TEST_F(PillarTest, TheDrawnPathIsThePathUnlessItWobbles) {
    Attach(GFX_Cuc_Pillar_Shown);
    ASSERT_EQ(Drawn(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_drawn[i].z, m_path[i].z);
    EXPECT_EQ(m_drawn[2].x, 0.0f);
    Attach(GFX_Cuc_Pillar_Shown | GFX_Cuc_Pillar_Wobble);
    ASSERT_EQ(Drawn(), 1);
    const float t = GFX_f_Time(), a = 0.1f, phase = 0.65f;
    EXPECT_NEAR(m_drawn[0].x, a * std::cos(t + phase), 1e-5f);
    // Point 1 moves by the change of the wobble from ring 0 to ring 1.
    EXPECT_NEAR(m_drawn[1].x, a * std::cos(2 * phase + t) - a * std::cos(t + phase), 1e-5f);
}

}  // namespace
}  // namespace gfxtest
