// Screen effects drawn on the GX device by the software rasteriser over a
// checkerboard: the transition fade half-way in, against its golden and
// against the blend worked by hand; the border fade's bands where its
// rectangle puts them. To regenerate the golden after an intended change
// (look at the difference first):
//   GFX_GOLDEN_UPDATE=1 build/test/render/effects/test_render_effects --gtest_filter='EffectsGX*'
#include <array>
#include <string>

#include "platform/gx/mtx.h"
#include "engine/world/object/obj.h"
#include "platform/os/crt.h"
#include "render/effects/gfx_fade.h"
#include "render/effects/gfx_lightning.h"
#include "render/effects/gfx_pillar.h"
#include "render/effects/gfx_ripple.h"
#include "render/effects/tests/gfx_test_support.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/gx/testing/gx_device_rig.h"
#include "render/gx/testing/gx_golden.h"
#include "render/gx/testing/gx_squares.h"

namespace gfxtest {
namespace {

constexpr uint32_t kDark = 0x1E78DCFFu;   // RGBA as GX takes it
constexpr uint32_t kLight = 0xF0E6A0FFu;
constexpr float kFar = -0.999f;

class EffectsGX : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        m_gx = GXTestRig_Start(GXHostBackEnd::Raster);
        m_gx->AttachDisplay(nullptr);
        // The screen stage draws with the camera at the origin.
        MATH_SetIdentityMatrix(&m_gx->st_Camera.st_Matrix);
        MATH_SetIdentityMatrix(&m_gx->st_Camera.st_InverseMatrix);
        SOFT_MatrixStack_Reset(&m_gx->st_MatrixStack, nullptr);
        m_gx->BeforeDisplay();
        m_gx->SetProjectionMatrix(&m_gx->st_Camera);  // as the screen stage loads it
    }
    void TearDown() override {
        for (GFX_tdst_List_*& list : m_lists) GFX_Free(&list, 0);
        GFX_End();
        delete m_gx;
        GXTestRig_Stop();
        GDInterface::SetCurrent(m_device);
        EffectsTest::TearDown();
    }

    // 32-pixel squares of two colours over the whole frame.
    // The 3-D effects need the depth the screen stage's clear leaves (the far
    // end); the screen rectangles draw over any depth.
    static void Checkerboard(float depth = -0.5f) {
        // The device's projection comes back afterwards: it loads a
        // projection only when it differs from the one it loaded last.
        float projection[7];
        GXGetProjectionv(projection);
        GXTest_DrawSquares([](int x, int y, int, int) { return (x + y) % 2 != 0 ? kDark : kLight; },
                           [depth](int, int) { return depth; });
        GXSetProjectionv(projection);
        GXI_HW_States_Init();  // the shadow forgets what was sent around it
        // The device keeps its swap of the engine's colour words on stage 0.
        GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    }

    // RGB of the frame at a pixel (row 0 at the top).
    static std::array<int, 3> Pixel(int x, int y) {
        const uint8_t* efb = GXHostEfbColour();
        const size_t i = (static_cast<size_t>(y) * GXHostEfbWidth + static_cast<size_t>(x)) * 4;
        return {efb[i], efb[i + 1], efb[i + 2]};
    }
    static std::array<int, 3> Rgb(uint32_t rgba) {
        return {int(rgba >> 24), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF)};
    }

    // Where a camera-space point lands on the frame, by the perspective
    // division (the two signs of y give the same row for y = 0).
    std::array<float, 2> Project(const MATH_tdst_Vector_& c) const {
        const CAM_tdst_Camera_& camera = m_gx->st_Camera;
        return {camera.f_CenterX + camera.f_FactorX * c.x / c.z, camera.f_CenterY - camera.f_FactorY * c.y / c.z};
    }
    static bool Board(const std::array<int, 3>& p) { return p == Rgb(kDark) || p == Rgb(kLight); }
    // The checkerboard's colour under a pixel, from its 32-pixel squares.
    static std::array<int, 3> Under(int x, int y) { return Rgb(((x / 32) + (y / 32)) % 2 != 0 ? kDark : kLight); }

    GXInterface* m_gx = nullptr;
};

TEST_F(EffectsGX, AHalfWayTransitionBlendsItsColourOverTheScene) {
    Checkerboard();
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_TransitionFade, 1023, nullptr), 1023);
    GFX_Seti(Sorted(), 1023, 25100, 0x00FF2000);  // blue 255, green 32, red 0 (red in the low byte)
    GFX_Setf(Sorted(), 1023, 25000, 1.0f);
    Record<GFX_tdst_TransitionFade_>(1023)->f_Elapsed = 0.5f;
    // The 2-D stage's after-effects leave stage 0 without the swap of the
    // engine's colour words; the rectangle must not depend on it.
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GFX_Render(Sorted(), 1);
    ASSERT_EQ(Record<GFX_tdst_TransitionFade_>(1023)->ul_Color >> 24, 127u);

    // By hand: each channel c + (f - c) x 127 / 255, over both squares.
    const std::array<int, 3> fade{0, 32, 255};
    for (const auto& [x, y, square] : {std::tuple{16, 16, kLight}, std::tuple{48, 16, kDark}, std::tuple{352, 240, kLight}}) {
        const std::array<int, 3> under = Rgb(square), at = Pixel(x, y);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c));
            EXPECT_NEAR(at[c], under[c] + (fade[c] - under[c]) * 127 / 255, 2);
        }
    }
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/transition_half.png", "GFX_GOLDEN_UPDATE");
}

TEST_F(EffectsGX, BorderBandsFrameTheInnerRectangleWhereItIs) {
    Checkerboard();
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_BorderFade, 14, nullptr), 14);
    GFX_FlagSet(Sorted(), 14, 0, 1);
    GFX_Seti(Sorted(), 14, 14101, static_cast<int>(0xFF0000FFu));  // opaque red
    const float inner[4] = {100, 40, 540, 300};  // a 40-pixel band on top, 148 at the bottom
    for (int i = 0; i < 4; ++i) GFX_Setf(Sorted(), 14, 14000 + i, inner[i]);
    GFX_Render(Sorted(), 1);
    const float height = m_gx->st_Camera.f_Height, width = m_gx->st_Camera.f_Width;
    ASSERT_GT(height, 300.0f);
    struct Case {
        int x, y;
        bool band;
        const char* where;
    } cases[] = {
        {320, 20, true, "top band"},           {320, 60, false, "inside, below the top band"},
        {50, 200, true, "left band"},          {320, 200, false, "centre"},
        {int(width) - 50, 200, true, "right band"}, {320, int(height) - 60, true, "bottom band"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::array<int, 3> p = Pixel(c.x, c.y);
        EXPECT_EQ(p[0] == 255 && p[1] == 0 && p[2] == 0, c.band) << p[0] << "," << p[1] << "," << p[2];
    }
}

TEST_F(EffectsGX, ALightningBoltStaysInItsBandAndCrossesItWhole) {
    Checkerboard(kFar);
    crt::srand(77);
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Lightning, 2, nullptr), 2);
    GFX_FlagSet(Sorted(), 2, 0, 1);
    auto* bolt = Record<GFX_tdst_Lightning_>(2);
    bolt->st_Start = {-2, 0, 6};
    bolt->st_End = {2, 0, 6};
    GFX_Setf(Sorted(), 2, 2000, 0.05f);  // half-width
    GFX_Setf(Sorted(), 2, 2001, 0.8f);   // amplitude
    GFX_Seti(Sorted(), 2, 2100, 31);
    GFX_Seti(Sorted(), 2, 2102, static_cast<int>(0xFF00FFFFu));  // opaque yellow
    for (int i = 0; i < 3; ++i) GFX_Render(Sorted(), 1);

    // By hand: every point lies within the amplitude of the axis, so on the
    // frame within f (amplitude + width) / (6 - amplitude) of the centre row.
    const float centre = m_gx->st_Camera.f_CenterY;
    const float band = m_gx->st_Camera.f_FactorY * (0.8f + 0.05f) / (6 - 0.8f) + 2;
    const auto left = Project({-2, 0, 6}), right = Project({2, 0, 6});
    int outside = 0;
    for (int y = 0; y < int(m_gx->st_Camera.f_Height); ++y)
        for (int x = 0; x < int(m_gx->st_Camera.f_Width); ++x)
            if (!Board(Pixel(x, y)) && std::fabs(float(y) - centre) > band) ++outside;
    EXPECT_EQ(outside, 0) << "pixels changed outside the bolt's band";
    // Between a quarter and three quarters the colour is full: every column
    // there has a yellow pixel.
    for (int x = int(left[0] + (right[0] - left[0]) / 4); x < int(left[0] + 3 * (right[0] - left[0]) / 4); x += 7) {
        bool found = false;
        for (int y = int(centre - band); y <= int(centre + band) && !found; ++y) found = Pixel(x, y) == std::array<int, 3>{255, 255, 0};
        EXPECT_TRUE(found) << "column " << x;
    }
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/lightning.png", "GFX_GOLDEN_UPDATE");
}

TEST_F(EffectsGX, RipplesGrowAsSquaresFacingTheCamera) {
    Checkerboard(kFar);
    MATH_tdst_Matrix_ matrix;
    MATH_SetIdentityMatrix(&matrix);
    matrix.Jx = 0, matrix.Jy = 0, matrix.Jz = 1;  // normal (0, 0, -1): toward the camera
    matrix.Kx = 1, matrix.Ky = 0, matrix.Kz = 0;
    matrix.T = {0, 0, 6};
    OBJ_tdst_GameObject_ owner{};
    owner.pst_GlobalMatrix = &matrix;
    owner.uc_LOD = 1;
    ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Ripple, 20, &owner), 20);
    GFX_Seti(Sorted(), 20, 20100, 8);
    GFX_Setf(Sorted(), 20, 20000, 2.0f);   // life
    GFX_Setf(Sorted(), 20, 20001, 2.0f);   // growth
    GFX_Setf(Sorted(), 20, 20002, 0.5f);   // interval
    GFX_Setf(Sorted(), 20, 20003, 0.0f);   // drift
    GFX_Seti(Sorted(), 20, 20101, static_cast<int>(0xFFFFC000u));  // opaque: red 0, green 192, blue 255
    GFX_Seti(Sorted(), 20, 20102, 0x00FFC000);                     // the same, transparent
    m_clock->SetWorldSpeedFactor(1.0f);
    for (int i = 0; i < 100; ++i) {
        m_clock->Update();
        // Only the last frame draws over the board: the others move time.
        if (i == 99) Checkerboard(kFar);
        GFX_Render(Sorted(), 1);
    }
    const auto* r = Record<GFX_tdst_Ripple_>(20);
    ASSERT_EQ(r->ul_Live, 3u) << "emitted past 0.5, 1.0 and 1.5 s";

    // By hand: the oldest ripple alone covers the band between the second
    // one's edge and its own; its colour there is the blend by its life left.
    float oldest = r->f_Life, second = 0;
    uint32_t colour = 0;
    for (uint32_t i = 0; i < r->ul_Live; ++i) {
        if (r->dst_Ripples[i].f_LifeLeft < oldest) {
            second = oldest;
            oldest = r->dst_Ripples[i].f_LifeLeft;
        } else if (r->dst_Ripples[i].f_LifeLeft < second || second == 0) {
            second = r->dst_Ripples[i].f_LifeLeft;
        }
    }
    const float outer = r->f_Growth * (r->f_Life - oldest) / 2, inner = r->f_Growth * (r->f_Life - second) / 2;
    const float alpha = float(int(255 * oldest / r->f_Life));
    colour = 0xFFC000u;
    const auto centre = Project({0, 0, 6});
    const int x = int(Project({(outer + inner) / 2, 0, 6})[0]), y = int(centre[1]);
    const std::array<int, 3> want{int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)};
    const std::array<int, 3> under = Under(x, y), at = Pixel(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], under[c] + (want[c] - under[c]) * alpha / 255, 3) << "channel " << c;
    const int beyond = int(Project({outer + 0.2f, 0, 6})[0]);
    EXPECT_TRUE(Board(Pixel(beyond, y))) << "past the oldest square the board is untouched";
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/ripple.png", "GFX_GOLDEN_UPDATE");
}

// Effects of different sizes share the scratch mesh: a draw of fewer
// squares after a larger one, and one of more squares than any before,
// must each read only their own vertices and colours.
TEST_F(EffectsGX, ScratchDrawsOfChangingSizesReadOnlyTheirOwnVertices) {
    struct Case {
        uint32_t squares;
        const char* why;
    } cases[] = {
        {64, "the first draw makes the buffers"},
        {3, "fewer squares within the buffers made for more"},
        {121, "more points than the first draw: past 256, the colours too"},
        {1, "one square after many"},
        {90, "more again, within the largest"},
    };
    m_gx->ul_CurrentDrawMask = m_gx->ul_DrawMask & ~GFX_Cul_MaskDepthTest;
    uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ++frame;
        Checkerboard(kFar);
        const uint32_t errors = GXHostErrorCount();
        ASSERT_TRUE(GFX_NeedGeom(4 * c.squares, 4, 2 * c.squares, 1));
        GFX_SetUVs(GFX_gaf_SquareUVs, 4);
        MATH_tdst_Vector_* points = GFX_pst_Points();
        uint32_t* colours = GFX_pul_Colours();
        // Each square its own colour, told apart by the frame and its place.
        const auto colourOf = [frame](uint32_t i) { return 0xFF000000u | (frame * 40u) << 16 | (i * 2u) << 8 | 0x80u; };
        for (uint32_t i = 0; i < c.squares; ++i) {
            const float x = 24.0f + 30.0f * float(i % 20), y = 24.0f + 30.0f * float(i / 20);
            const float corner[4][2] = {{x - 8, y - 8}, {x + 8, y - 8}, {x + 8, y + 8}, {x - 8, y + 8}};
            for (uint32_t k = 0; k < 4; ++k) {
                GFX_ScreenTo3D(&points[4 * i + k], corner[k][0], corner[k][1], 6.0f);
                colours[4 * i + k] = colourOf(i);
            }
        }
        GFX_SetSquares(c.squares, true);
        // As the manager sets the device up for its list.
        SOFT_MatrixStack_PopAll(&m_gx->st_MatrixStack);
        m_gx->SetViewMatrix(m_gx->st_MatrixStack.pst_CurrentMatrix);
        m_gx->EnableLighting(0);
        GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
        EXPECT_EQ(GXHostErrorCount(), errors) << "the draw command went past its vertices or its arrays";
        // The last square is drawn in its own colour (engine words keep red
        // in the low byte); past it the board is untouched.
        const uint32_t last = c.squares - 1, word = colourOf(last);
        const int x = 24 + 30 * int(last % 20), y = 24 + 30 * int(last / 20);
        EXPECT_EQ(Pixel(x, y), (std::array<int, 3>{int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF)}));
        EXPECT_TRUE(Board(Pixel(x + 30, y))) << "nothing drawn past the last square";
    }
}

TEST_F(EffectsGX, APillarStandsOnItsPathSeenFromTheSide) {
    // A camera looking along world y with z up, 6 away and at mid height.
    MATH_tdst_Matrix_& camera = m_gx->st_Camera.st_Matrix;
    const MATH_tdst_Vector_ i{1, 0, 0}, j{0, 0, -1}, k{0, 1, 0};
    MATH_Set33Matrix(&camera, &i, &j, &k);
    camera.T = {0, -6, 1};
    camera.lType |= MATH_Ci_Translation | MATH_Ci_Rotation;
    MATH_InvertMatrix(&m_gx->st_Camera.st_InverseMatrix, &camera);
    SOFT_MatrixStack_Reset(&m_gx->st_MatrixStack, &m_gx->st_Camera.st_InverseMatrix);
    Checkerboard(kFar);
    GFX_tdst_List_** list = &m_lists[GFX_Ci_OrdinaryList];
    const int id = GFX_i_Add(list, GFX_Pillar, nullptr);
    ASSERT_GE(id, 1024);
    uint32_t spans = 4;
    const MATH_tdst_Vector_ path[5] = {{0, 0, 0}, {0.2f, 0, 0.5f}, {0.3f, 0, 1.0f}, {0.2f, 0, 1.5f}, {0, 0, 1.75f}};
    MATH_tdst_Vector_ drawn[5];
    GFX_Pillar_Attach(static_cast<GFX_tdst_Pillar_*>(GFX_pst_FindById(list, id)->p_Data), &spans, path, drawn,
                      GFX_Cuc_Pillar_Shown | GFX_Cuc_Pillar_Taper);
    GFX_Seti(list, id, 27103, 0);      // round
    GFX_Seti(list, id, 27102, 12);     // segments
    GFX_Setf(list, id, 27005, 0.4f);   // radius
    GFX_Render(list, 0);

    // By hand: the ring at path point 2 is full width (taper over the first
    // two spans); its centre is 6 ahead at mid height, on the frame at
    // x = centre + f x 0.3 / 6; 0.35 to either side of it is inside, 0.6 is
    // outside.
    const MATH_tdst_Vector_ middle{0.3f, -1 + 1, 6};
    const auto at = Project(middle);
    const auto inside = Project({0.3f - 0.3f, 0, 6}), out = Project({0.3f + 0.6f, 0, 6});
    EXPECT_EQ(Pixel(int(at[0]), int(at[1])), (std::array<int, 3>{255, 255, 255})) << "the tube's white";
    EXPECT_EQ(Pixel(int(inside[0]), int(at[1])), (std::array<int, 3>{255, 255, 255}));
    EXPECT_TRUE(Board(Pixel(int(out[0]), int(at[1])))) << "beside the tube";
    GXTest_ExpectEfbGolden(std::string(GFX_GOLDEN_DIR) + "/pillar.png", "GFX_GOLDEN_UPDATE");
}

}  // namespace
}  // namespace gfxtest
