// Bars: the scratch geometry each style builds in pixels, the style a pair
// of material numbers picks, and the owner a bar needs.
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx_bar.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

// Gives each test a bar with id 23 on an owner that has a visual. m_bar points straight at the
// stored record, so tests can set its fields and call a geometry builder without drawing a frame.
class BarTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        ASSERT_NE(m_owner, nullptr);
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Bar, kId, m_owner), kId);
        m_bar = Record<GFX_tdst_Bar_>(kId);
    }
    void TearDown() override {
        OBJ_GameObject_Remove(m_owner, 0);
        EffectsTest::TearDown();
    }
    static MATH_tdst_Vector_ P(uint32_t i) { return GFX_pst_Points()[i]; }
    static GEO_tdst_UV_ UV(uint32_t i) { return GFX_pst_UVs()[i]; }

    static constexpr int kId = 23;
    OBJ_tdst_GameObject_* m_owner = nullptr;
    GFX_tdst_Bar_* m_bar = nullptr;
};

// Both a missing owner and one without a visual are refused with -1. The fixture's own bar then
// shows the defaults: full alpha and no material.
TEST_F(BarTest, ABarNeedsAnOwnerWithAVisual) {
    OBJ_tdst_GameObject_* bare = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Bar, 1, bare), -1);
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Bar, 1, nullptr), -1);
    OBJ_GameObject_Remove(bare, 0);
    EXPECT_EQ(m_bar->f_Alpha, 1.0f);
    EXPECT_EQ(m_bar->l_MaterialA, -1);
    EXPECT_EQ(m_bar->l_MaterialB, -1);
}

// The box starts at (10, 20) and is 100 by 50, so its bottom edge is y = 70. A tenth of the height
// is 5, which puts points 6 and 7 at y = 25, and the colour fades from there to zero alpha at the
// top edge.
TEST_F(BarTest, AFullGaugeFadesItsLastTenthFromATenthBelowTheTop) {
    m_bar->f_Fill = 1.0f;
    ASSERT_EQ(GFX_ul_Bar_GeomStandard(m_bar, 10, 20, 100, 50, 255), 8u);
    struct Case {
        uint32_t point;
        float x, y;
        uint32_t colour;
    } cases[] = {
        {0, 10, 70, 0xFF808080u},  {1, 110, 70, 0xFF808080u}, {2, 10, 20, 0xFF808080u}, {3, 110, 20, 0xFF808080u},
        {4, 10, 20, 0x00808080u},  {5, 110, 20, 0x00808080u}, {6, 10, 25, 0xFF808080u}, {7, 110, 25, 0xFF808080u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        EXPECT_FLOAT_EQ(P(c.point).x, c.x);
        EXPECT_FLOAT_EQ(P(c.point).y, c.y);
        EXPECT_EQ(P(c.point).z, 1.0f);
        EXPECT_EQ(GFX_pul_Colours()[c.point], c.colour);
    }
    EXPECT_FLOAT_EQ(UV(6).fU, 0.9f);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 2);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[1].l_NbTriangles, 4);
    const GEO_tdst_IndexedTriangle_& last = GFX_pst_Triangles(1)[3];
    EXPECT_EQ(last.auw_Index[0], 7);
    EXPECT_EQ(last.auw_Index[2], 5);
}

// The fill cuts the width and the texture alike: 0.25 of 200 is 50, with a U of 0.25. An alpha of
// 128 appears as 0x80 in the top byte of the colour.
TEST_F(BarTest, AQuadWithoutBackgroundIsCutAtItsFill) {
    m_bar->f_Fill = 0.25f;
    m_bar->l_MaterialB = 3;
    ASSERT_EQ(GFX_ul_Bar_GeomScalableQuad(m_bar, 0, 0, 200, 40, 128), 4u);
    EXPECT_FLOAT_EQ(P(2).x, 50.0f);
    EXPECT_FLOAT_EQ(P(3).y, 40.0f);
    EXPECT_FLOAT_EQ(UV(2).fU, 0.25f);
    EXPECT_EQ(GFX_pul_Colours()[0], 0x80808080u);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_MaterialId, 3);
}

// A width of 1.2 on 640 pixels is 768, which centred would start at -64, so the left edge is held
// at 0. The height of 0.5 on 448 is 224, centred between 112 and 336. The 16 points form a 4 by 4
// grid, whose nine cells make 18 triangles.
TEST_F(BarTest, AWideDialogBoxIsClampedToTheViewportsLeftEdge) {
    m_bar->f_Width = 1.2f;
    m_bar->f_Height = 0.5f;
    ASSERT_EQ(GFX_ul_Bar_GeomDialogBoxBorder(m_bar, 0, 0, 640, 448, 255), 16u);
    EXPECT_FLOAT_EQ(P(0).x, 0.0f);
    EXPECT_FLOAT_EQ(P(1).x, 32.0f);
    EXPECT_FLOAT_EQ(P(3).x, 640.0f);
    EXPECT_FLOAT_EQ(P(0).y, 112.0f);
    EXPECT_FLOAT_EQ(P(12).y, 336.0f);
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 18);
}

TEST_F(BarTest, TheMaterialNumbersPickTheStyle) {
    GFX_FlagSet(Sorted(), kId, 0, 1);
    GFX_Setf(Sorted(), kId, 23002, 0.5f);
    GFX_Setf(Sorted(), kId, 23003, 0.25f);
    GFX_Setf(Sorted(), kId, 23004, 0.5f);
    struct Case {
        int a, b;
        int points, triangles, material;
        bool dimmed;
        const char* why;
    } cases[] = {
        {2, -1, 4, 2, 2, false, "a plain quad with material A"},
        {-1, 3, 4, 2, 3, false, "a quad cut at the fill with material B"},
        {1, -2, 12, 10, 1, false, "the shaded panel"},
        {1, -3, 16, 18, 1, true, "the dialog frame over a dimmed backdrop"},
        {1, -4, 16, 18, 1, false, "the dialog frame alone"},
        {1, 5, 8, 2, 1, false, "the gauge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GFX_Seti(Sorted(), kId, 23100, c.a);
        GFX_Seti(Sorted(), kId, 23101, c.b);
        // The recorded calls are cleared for each case, so a backdrop drawn for one style is not
        // counted for the next.
        m_device->ClearCalls();
        Frame(Sorted());
        EXPECT_EQ(GFX_gpst_Geo->l_NbPoints, c.points);
        EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, c.triangles);
        EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_MaterialId, c.material);
        EXPECT_EQ(Rectangles().size(), c.dimmed ? 1u : 0u);
    }
    // The geometry of the last case is still in the scratch buffers, so this case checks the
    // device's draw calls instead.
    GFX_Seti(Sorted(), kId, 23100, -1);
    GFX_Seti(Sorted(), kId, 23101, -1);
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u) << "both -1 draw nothing";
}

}  // namespace
}  // namespace gfxtest
