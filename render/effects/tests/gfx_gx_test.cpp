// Screen effects drawn on the GX device by the software rasteriser over a
// checkerboard: the transition fade half-way in, against its golden and
// against the blend worked by hand; the border fade's bands where its
// rectangle puts them. To regenerate the golden after an intended change
// (look at the difference first):
//   GFX_GOLDEN_UPDATE=1 build/test/render/effects/test_render_effects --gtest_filter='EffectsGX*'
#include <array>
#include <string>

#include "platform/gx/mtx.h"
#include "render/effects/gfx_fade.h"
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
    static void Checkerboard() {
        // The device's projection comes back afterwards: it loads a
        // projection only when it differs from the one it loaded last.
        float projection[7];
        GXGetProjectionv(projection);
        GXTest_DrawSquares([](int x, int y, int, int) { return (x + y) % 2 != 0 ? kDark : kLight; },
                           [](int, int) { return -0.5f; });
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

}  // namespace
}  // namespace gfxtest
