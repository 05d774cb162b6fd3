// The speed, table and water effects: the streak the camera's motion
// leaves and its end behind the camera; the table's cells on the screen and
// their palette; water trails added, restarted, expired and replaced.
#include "render/effects/gfx_speed.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/model/light.h"

namespace gfxtest {
namespace {

using SpeedTest = EffectsTest;

TEST_F(SpeedTest, TheStreakFollowsTheCamerasMotionAndEndsBehindIt) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Speed, 8, nullptr), 8);
    GFX_FlagSet(Sorted(), 8, 0, 1);
    GFX_Setf(Sorted(), 8, 8002, 10.0f);  // the point (0, 0, 10)
    GFX_Setf(Sorted(), 8, 8004, 0.5f);
    m_device->ClearCalls();
    Frame(Sorted());
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u) << "the first render only remembers the point";
    Frame(Sorted());
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    EXPECT_EQ(p[0].z, p[1].z) << "a still camera: old = position";
    EXPECT_EQ(p[0].x, p[1].x);
    // The camera steps 1 to the right: the point seen from last frame's
    // camera was 1 further right.
    MATH_tdst_Matrix_& camera = m_device->st_Camera.st_Matrix;
    camera.T.x = 1;
    MATH_InvertMatrix(&m_device->st_Camera.st_InverseMatrix, &camera);
    Frame(Sorted());
    EXPECT_FLOAT_EQ((p[1].x + p[2].x) / 2, 1.0f) << "old: last frame's view carried by the new camera";
    EXPECT_FLOAT_EQ((p[0].x + p[3].x) / 2, 0.0f);
    EXPECT_NEAR(std::fabs(p[0].y - p[3].y), 0.5f, 1e-5f) << "the width across the streak";
    camera.T.z = 20;
    MATH_InvertMatrix(&m_device->st_Camera.st_InverseMatrix, &camera);
    Frame(Sorted());  // drawn, and the point is now seen behind
    Frame(Sorted());  // ended
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 8)->uw_Flags & GFX_Cuw_Finished, GFX_Cuw_Finished);
    Frame(Sorted());
    EXPECT_EQ(GFX_pst_FindById(Sorted(), 8), nullptr) << "freed at the next render";
}

TEST_F(SpeedTest, TableCellsLieOnTheGridInTheirPaletteColours) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Table, 7, nullptr), 7);
    GFX_FlagSet(Sorted(), 7, 0, 1);
    GFX_Seti(Sorted(), 7, 7101, 2);
    GFX_Seti(Sorted(), 7, 7102, 3);
    GFX_Seti(Sorted(), 7, 7110, 0x80FF00FF);
    GFX_Setv(Sorted(), 7, 7200, {0.1f, 0.2f, 2.0f});
    auto* r = Record<GFX_tdst_Table_>(7);
    r->ac_Cell[1][2] = 7;
    Frame(Sorted());
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 12) << "six cells";
    // By hand, through the test camera (centre 320, 224, factor 320, depth 2):
    // cell (0, 0)'s first corner is pixel (64, 89.6), cell (1, 2)'s third
    // (256, 179.2).
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    EXPECT_NEAR(p[0].x, (64 - 320) * 2 / 320.0f, 1e-4f);
    EXPECT_NEAR(p[0].y, (224 - 89.6f) * 2 / 320.0f, 1e-4f);
    EXPECT_NEAR(p[4 * 5 + 2].x, (256 - 320) * 2 / 320.0f, 1e-4f);
    EXPECT_NEAR(p[4 * 5 + 2].y, (224 - 179.2f) * 2 / 320.0f, 1e-4f);
    EXPECT_EQ(GFX_pul_Colours()[4 * 5], 0x80FF00FFu) << "index 7: the eighth colour";
    EXPECT_EQ(GFX_pul_Colours()[0], 0xFFFFFFFFu);
}

TEST_F(SpeedTest, WaterTrailsAreAddedClearedRestartedAndReplaced) {
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Water, 10, nullptr), 10);
    GFX_FlagSet(Sorted(), 10, 0, 1);
    GFX_Setf(Sorted(), 10, 10000, 1.0f);
    EXPECT_EQ(Record<GFX_tdst_Water2_>(10)->ul_Count, 0u) << "no trail to write";
    GFX_Seti(Sorted(), 10, 10100, 2);
    const float lives[] = {2.5f * kStep, 10.0f};
    for (int i = 0; i < 2; ++i) {
        GFX_Seti(Sorted(), 10, 10102, 0);
        GFX_Setf(Sorted(), 10, 10000, lives[i]);
        GFX_Setf(Sorted(), 10, 10001, 1.0f);
        GFX_Setf(Sorted(), 10, 10002, 1.0f);
        GFX_Setf(Sorted(), 10, 10003, 0.5f);
        GFX_Seti(Sorted(), 10, 10103, static_cast<int>(0xFFFFFFFFu));
        GFX_Setv(Sorted(), 10, 10201, {2, 0, 0});
        GFX_Setv(Sorted(), 10, 10200, {0, float(i), 0});
    }
    auto* r = Record<GFX_tdst_Water2_>(10);
    ASSERT_EQ(r->ul_Count, 2u);
    EXPECT_EQ(r->dst_Trails[1].f_Age, 0.0f);
    r->dst_Trails[1].f_Age = 0.5f;
    GFX_Seti(Sorted(), 10, 10102, 0);
    EXPECT_EQ(r->ul_Count, 2u) << "full: the last trail restarts";
    EXPECT_EQ(r->dst_Trails[1].f_Age, 0.0f);

    // The first trail expires in its third frame; the second takes its slot
    // that frame and both still draw.
    Frame(Sorted());
    Frame(Sorted());
    Frame(Sorted());
    EXPECT_EQ(GFX_gpst_Geo->dst_Element[0].l_NbTriangles, 2);
    ASSERT_EQ(r->ul_Count, 1u);
    EXPECT_EQ(r->dst_Trails[0].st_Pos.y, 1.0f) << "the last trail moved into the expired one's slot";
    EXPECT_FLOAT_EQ(r->dst_Trails[0].st_Pos.x, 6 * kStep) << "two per second in x over three frames";
    // By hand for the wedge: w 1, back (-1, 0, 0), side back x z x 0.5 = (0, 0.5, 0).
    Frame(Sorted());
    const MATH_tdst_Vector_* p = GFX_pst_Points();
    EXPECT_FLOAT_EQ(p[0].x, 8 * kStep + 0.5f);
    EXPECT_FLOAT_EQ(p[0].y, 1.5f);
    EXPECT_FLOAT_EQ(p[1].x, 8 * kStep - 0.5f);
    EXPECT_FLOAT_EQ(p[2].y, 1.0f);
    EXPECT_EQ(GFX_pul_Colours()[0], LIGHT_ul_Interpol2Colors(0xFFFFFFFFu, 0, 3 * kStep / 10.0f));
}

}  // namespace
}  // namespace gfxtest
