// The full-screen after-effects: the texture layout in the shared block, the
// brackets around the effects, and each effect's picture on a checkerboard
// compared with its golden. After an intended change, look at the new
// pictures and regenerate them with
//   GX_GOLDEN_UPDATE=1 build/test/render/gx/test_render_gx --gtest_filter='GXAfterFX*'
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gx/mtx.h"
#include "render/gx/gxi_afterfx.h"
#include "render/gx/testing/gx_golden.h"
#include "render/gx/testing/gx_squares.h"
#include "render/gx/tests/gx_test_support.h"
#include "render/model/gdi_aftereffects.h"

namespace {

// Gives the effects a memory block owned by the fixture and a known picture to work on. The
// picture tests follow one path: Checkerboard fills the frame buffer, GXI_PreBefore2D opens the
// bracket, the effect draws, GXI_PostBefore2D closes it, and Frame or the golden helper reads the
// result. The block must exist before the base SetUp and stay until the effects are reset.
class GXAfterFXTest : public GXDeviceTest {
protected:
    void SetUp() override {
        // The vector is not resized after this, so the pointer taken from it stays valid for the
        // whole test.
        m_block.assign(GXI_Cul_AfterFXMemoryBytes + 64, 0);
        g_pstAfterFXMemory = m_block.data();
        GXDeviceTest::SetUp();  // the device start lays the textures out
        // The planes decide which depth an eye distance has: 100/99 x (1 - 1/1.25) = 0.20 and
        // 100/99 x (1 - 1/5) = 0.81, the outer thresholds noted at the depth_blur golden. Changing
        // them changes that picture.
        m_device->st_Camera.f_NearPlane = 1.0f;
        m_device->st_Camera.f_FarPlane = 100.0f;
    }
    void TearDown() override {
        // The effect switches and parameters are static, so without the reset they would carry
        // over into the next test.
        GDI_AfterEffects::Reset();
        g_pstAfterFXMemory = nullptr;
        GXDeviceTest::TearDown();
    }

    // 32-pixel squares in two colours (the second half transparent), each
    // column of squares a step deeper; alpha written too. With glowMask the
    // alpha is that of a glow pass: 255 on the pale squares, 0 elsewhere.
    static void Checkerboard(bool glowMask = false) {
        // Sent straight to GX, past the shadow. The GXI_HW_States_Init at the end is what brings
        // the two back together.
        GXSetAlphaUpdate(GX_TRUE);
        GXTest_DrawSquares(
            [glowMask](int x, int y, int, int rows) {
                const bool odd = (x + y) % 2 != 0;
                // Odd squares are (30, 120, 220) with alpha 64. Even ones are (230, 80, 60) and
                // opaque while y is below rows / 2, then (240, 230, 160) with alpha 192. Pixel
                // (16, 16) is the middle of square (0, 0) and pixel (48, 16) that of square (1,
                // 0).
                uint32_t rgba = odd ? 0x1E78DC40u : (y < rows / 2 ? 0xE6503CFFu : 0xF0E6A0C0u);
                // Only the low byte is replaced, so the glow picture has the same colours as the
                // plain one.
                if (glowMask) rgba = (rgba & ~0xFFu) | (!odd && y >= rows / 2 ? 0xFFu : 0u);
                return rgba;
            },
            [](int x, int columns) { return -static_cast<float>(x) / static_cast<float>(columns); });
        GXI_HW_States_Init();  // the shadow forgets what was sent around it
    }

    static std::vector<uint8_t> Frame() {
        const uint8_t* efb = GXHostEfbColour();
        // A copy, not a view: a frame taken before an effect keeps its pixels while the effect
        // draws.
        return {efb, efb + size_t{GXHostEfbWidth} * static_cast<size_t>(FRAME_BUFFER_HEIGHT) * 4};
    }

    // RGB of a frame pixel.
    static std::array<int, 3> Pixel(const std::vector<uint8_t>& f, int x, int y) {
        // Rows are GXHostEfbWidth pixels long and a pixel has 4 bytes. With rows of 640, pixel
        // (16, 16) starts at (16 x 640 + 16) x 4 = 41,024.
        const size_t i = (static_cast<size_t>(y) * GXHostEfbWidth + static_cast<size_t>(x)) * 4;
        return {f[i], f[i + 1], f[i + 2]};
    }

    static bool SameColours(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        // Steps over whole pixels and compares three of the four bytes, so an effect may change
        // alpha and still count as leaving the picture alone. Both frames must have the same size.
        for (size_t i = 0; i < a.size(); i += 4)
            if (std::memcmp(&a[i], &b[i], 3) != 0) return false;
        return true;
    }

    std::vector<uint8_t> m_block;
};

// ---- layout -------------------------------------------------------------------------

TEST_F(GXAfterFXTest, LayoutOffsetsAt640x448) {
    const GXI_AE_Layout l = GXI_AE_ComputeLayout(640, 448);
    struct Expect {
        int descriptor;
        uint32_t offset;
        uint16_t width, height;
    };
    // W x H x 4 = 1,146,880; W x H = 286,720; q = 2,078,720.
    const Expect table[] = {
        {0, 0, 640, 448},          {20, 0, 640, 448},         {18, 1146880, 320, 224},
        {2, 1146880, 320, 224},    {21, 1433600, 320, 224},   {22, 1433600, 640, 448},
        {23, 1720320, 320, 224},   {7, 2007040, 320, 224},    {6, 2007040, 160, 112},
        {3, 2007040, 160, 112},    {17, 2078720, 80, 56},     {8, 2078720, 80, 56},
        {1, 2096640, 40, 28},      {4, 2101120, 20, 14},      {5, 2105216, 10, 7},
        {9, 2078720, 128, 128},    {10, 2095104, 64, 64},     {11, 2099200, 32, 32},
        {12, 2103296, 16, 16},     {13, 2103552, 8, 8},       {14, 2103616, 4, 4},
        {15, 2103680, 2, 2},       {16, 2103744, 1, 1},
    };
    // Regions overlap on purpose of the expected table: descriptors 0 and 20 both start at 0, and
    // 9 starts where 17 does. Elsewhere the offsets add up, as in 1,146,880 + 320 x 224 x 4 =
    // 1,433,600.
    for (const Expect& e : table) {
        SCOPED_TRACE(e.descriptor);
        EXPECT_EQ(l.textures[e.descriptor].offset, e.offset);
        EXPECT_EQ(l.textures[e.descriptor].width, e.width);
        EXPECT_EQ(l.textures[e.descriptor].height, e.height);
        EXPECT_TRUE(l.textures[e.descriptor].fits);
    }
    EXPECT_EQ(l.depth.offset, 0u);
    // The sizes fit 640 x 448 scaled by 0.74 a level and cut to whole pixels, such as 473.6 to
    // 473. The offsets fit sides rounded up to multiples of 4 at two bytes a pixel: 476 x 332 x 2
    // = 316,064 = 2,323,104 - 2,007,040.
    const uint32_t dof[4][3] = {{1433600, 640, 448}, {2007040, 473, 331}, {2323104, 350, 245}, {2497696, 259, 181}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.dof[i].offset, dof[i][0]) << i;
        EXPECT_EQ(l.dof[i].width, dof[i][1]) << i;
        EXPECT_EQ(l.dof[i].height, dof[i][2]) << i;
    }
    // The last depth-of-field level ends the layout: 2,497,696 + 260 x 184 x 2 = 2,593,376.
    EXPECT_EQ(l.end, 2593376u);
}

TEST_F(GXAfterFXTest, TallerFramesNeverLayARegionPastTheBlock) {
    for (uint32_t height : {448u, 480u, 500u, 528u}) {
        SCOPED_TRACE(height);
        const GXI_AE_Layout l = GXI_AE_ComputeLayout(640, height);
        std::vector<const GXI_AE_Region*> regions = {&l.depth, &l.dof[0], &l.dof[1], &l.dof[2], &l.dof[3]};
        for (int i = 0; i < GXI_Cl_AfterFXTextureCount; ++i)
            if (i != 19) regions.push_back(&l.textures[i]);
        // A refused region is exempt from the bound, because its offset is not meant to be used.
        // The loop after this one requires every listed texture to fit, which leaves only the
        // other regions free to be refused.
        for (const GXI_AE_Region* r : regions)
            if (r->fits) {
                EXPECT_LE(r->offset + r->bytes, GXI_Cul_AfterFXMemoryBytes);
            }
        for (int i = 0; i < GXI_Cl_AfterFXTextureCount; ++i)
            if (i != 19) {
                EXPECT_TRUE(l.textures[i].fits) << i;
            }
    }
    // At 528 lines only the last depth-of-field level is refused, which
    // turns the depth blur off and leaves the picture alone.
    const GXI_AE_Layout pal = GXI_AE_ComputeLayout(640, 528);
    EXPECT_TRUE(pal.dof[2].fits);
    EXPECT_FALSE(pal.dof[3].fits);
    // The height is a global that Frame reads too, so it has to be put back before the test ends.
    const float savedHeight = FRAME_BUFFER_HEIGHT;
    FRAME_BUFFER_HEIGHT = 528;
    AfterFX_TextureInit();
    // A refused level shows up as a null pointer.
    EXPECT_EQ(g_DOFMemory[3], nullptr);
    Checkerboard();
    const std::vector<uint8_t> before = Frame();
    GXI_PreBefore2D();
    GXI_AE_DepthBlur(1, 50, 0);
    GXI_PostBefore2D();
    EXPECT_TRUE(SameColours(before, Frame()));
    FRAME_BUFFER_HEIGHT = savedHeight;
    // Restoring the height alone is not enough: the texture pointers still follow the 528-line
    // layout until they are laid out again.
    AfterFX_TextureInit();
    EXPECT_NE(g_DOFMemory[3], nullptr);
}

TEST_F(GXAfterFXTest, ReinitialisingKeepsContentsAndCallbacks) {
    using AE = GDI_AfterEffects;
    ASSERT_EQ(AE::m_Glow_CB, &GXI_AE_Glow);
    ASSERT_EQ(AE::m_Blur_CB, &GXI_AE_SmoothBlur);
    EXPECT_EQ(AE::m_Pinch_CB, nullptr);
    EXPECT_EQ(AE::m_RotateSmooth_CB, nullptr);
    // Byte 1000 lies inside texture 0, which starts at offset 0, so an initialisation that cleared
    // its textures would wipe the marker.
    m_block[1000] = 0x5A;
    AfterFX_TextureInit();
    EXPECT_EQ(m_block[1000], 0x5A);
    EXPECT_EQ(AE::m_Glow_CB, &GXI_AE_Glow);
    EXPECT_EQ(AE::m_DepthBlur_CB, &GXI_AE_DepthBlur);
    EXPECT_EQ(GXGetTexObjData(&g_AfterFXTextures[0]), m_block.data());
}

// ---- brackets -------------------------------------------------------------------------

TEST_F(GXAfterFXTest, ClosingBracketRestoresThe3DState) {
    // A value that neither bracket writes: the opening one sets 0 and the closing one sets 1, so
    // both writes can be told from a value left alone.
    gs_st_Globals.l_LayerAlphaSwitch = 7;
    // GX returns a projection as seven floats: its type and six matrix entries.
    float before[7];
    GXGetProjectionv(before);
    GXI_PreBefore2D();
    EXPECT_EQ(gs_st_Globals.l_LayerAlphaSwitch, 0);
    EXPECT_EQ(g_GXI_HW_States.aul_TevSwapRasterised[0], uint32_t{GX_TEV_SWAP0});
    GXI_AE_Brightness(0.7f);
    GXI_PostBefore2D();
    EXPECT_EQ(gs_st_Globals.l_LayerAlphaSwitch, 1);
    for (int stage = 0; stage < 8; ++stage)
        EXPECT_EQ(g_GXI_HW_States.aul_TevSwapRasterised[stage], uint32_t{GX_TEV_SWAP2}) << stage;
    float after[7];
    GXGetProjectionv(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

TEST_F(GXAfterFXTest, TheRecordRunsTheInstalledEffectsInItsOrder) {
    using AE = GDI_AfterEffects;
    // Brightness comes before the big blur in the record's order; the other
    // way round the bright edge of a square would be blurred differently.
    Checkerboard();
    GXI_PreBefore2D();
    GXI_AE_Brightness(0.7f);
    GXI_AE_BigBlur(0.01f, 1);
    GXI_PostBefore2D();
    const std::vector<uint8_t> byHand = Frame();
    Checkerboard();
    // The flags and the parameters name the big blur first, so a match with the picture made by
    // hand shows that the order comes from the record and not from these calls.
    AE::SetState(AE::BigBlur | AE::Brightness, true);
    AE::SetParameter(AE::BigBlur, 0, 0.01f);
    AE::SetParameter(AE::Brightness, 0, 0.7f);
    AE::Before2D();
    EXPECT_TRUE(SameColours(byHand, Frame()));
    Checkerboard();
    GXI_PreBefore2D();
    GXI_AE_BigBlur(0.01f, 1);
    GXI_AE_Brightness(0.7f);
    GXI_PostBefore2D();
    // Guards the comparison above: if both orders gave one picture, a match would prove nothing.
    EXPECT_FALSE(SameColours(byHand, Frame())) << "the order shows in the picture";
}

// ---- neutral and extreme values -----------------------------------------------------

TEST_F(GXAfterFXTest, NeutralBrightnessAndContrastLeaveThePicture) {
    Checkerboard();
    const std::vector<uint8_t> before = Frame();
    GXI_PreBefore2D();
    GXI_AE_Brightness(0.5f);
    GXI_AE_Contrast(0.5f);
    GXI_PostBefore2D();
    EXPECT_TRUE(SameColours(before, Frame()));
}

TEST_F(GXAfterFXTest, ExtremeBrightnessAndContrast) {
    struct Case {
        const char* name;
        void (*effect)(float);
        float value;
        std::array<int, 3> expect;  // of the pixel (230, 80, 60)
    };
    // Brightness shifts each channel by (value - 0.5) x 2 x 255: 0.75 adds about 127, so 80
    // becomes 207 and 230 stops at 255. Contrast 1 multiplies by 2, and contrast 2 by 2 x 2 x 2 =
    // 8.
    const Case cases[] = {
        {"brightness 0 is black", GXI_AE_Brightness, 0.0f, {0, 0, 0}},
        {"brightness 1 is white", GXI_AE_Brightness, 1.0f, {255, 255, 255}},
        {"brightness 0.75 adds half", GXI_AE_Brightness, 0.75f, {255, 207, 187}},
        {"contrast 0 is black", GXI_AE_Contrast, 0.0f, {0, 0, 0}},
        {"contrast 1 doubles", GXI_AE_Contrast, 1.0f, {255, 160, 120}},
        {"contrast 2 doubles thrice", GXI_AE_Contrast, 2.0f, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checkerboard();
        GXI_PreBefore2D();
        c.effect(c.value);
        GXI_PostBefore2D();
        const std::array<int, 3> got = Pixel(Frame(), 16, 16);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expect[k], 1) << k;
    }
    // Contrast 2 on a dark channel: 15 x 2 x 2 x 2 = 120, never a fourth pass.
    Checkerboard();
    GXI_PreBefore2D();
    GXI_AE_Contrast(2.0f);
    GXI_PostBefore2D();
    // The red of square (1, 0) is 30, and three doublings give 240, still under the limit. A
    // fourth would stop at 255 and miss the tolerance.
    EXPECT_NEAR(Pixel(Frame(), 48, 16)[0], 240, 2);  // 30 x 8
}

TEST_F(GXAfterFXTest, EffectsThatDrawNothing) {
    Checkerboard();
    const std::vector<uint8_t> before = Frame();
    GXI_PreBefore2D();
    // 0.0015625 is 1/640, one pixel of the width, and still counts as no blur.
    GXI_AE_BigBlur(0.0015625f, 1);
    EXPECT_EQ(g_bUseMask, 0);
    GXI_AE_MotionSmooth(0, 0);
    GXI_AE_Remanence(0.05f);
    GXI_AE_Remanence(-0.05f);
    GXI_AE_ColorBalance(0, 0.3f);
    MATH_tdst_Vector_ light = {0, 0, 1};
    GXI_AE_GodRay(1, light);
    GXI_PostBefore2D();
    // One comparison covers all the calls above, so a failure does not tell which of them drew.
    EXPECT_TRUE(SameColours(before, Frame()));
}

// ---- one golden per effect ----------------------------------------------------------

TEST_F(GXAfterFXTest, EffectGoldensOnACheckerboard) {
    struct Case {
        const char* name;
        void (*run)();
        bool glowMask = false;
    };
    const Case cases[] = {
        {"depth_blur", [] { GXI_AE_DepthBlur(1.25f, 5.0f, 0); }},  // thresholds at 0.2, 0.69, 0.81 of the depth
        {"big_blur", [] { GXI_AE_BigBlur(0.02f, 1); }},
        {"smooth_blur", [] { GXI_AE_SmoothBlur(0.8f); }},
        {"motion_blur", [] {
             GXI_AE_MotionBlur(0.5f);  // stores this frame
             // Factors one and zero replace the frame with black, so what the second call leaves
             // on screen comes from the stored frame.
             GXI_AE_SendColorQuadToFrameBuffer(GX_BLACK, GX_BM_BLEND, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
             GXI_AE_MotionBlur(0.5f);  // half of it over the black next frame
         }},
        {"motion_smooth", [] { GXI_AE_MotionSmooth(0.02f, -0.01f); }},
        {"zoom_smooth", [] { GXI_AE_ZoomSmooth(0.2f, 0, 0, 0); }},
        {"remanence", [] { GXI_AE_Remanence(0.5f); }},
        {"remanence_inverted", [] { GXI_AE_Remanence(-0.5f); }},
        {"glow", [] { GXI_AE_Glow(16.0f, 32.0f, 1.0f); }, true},
        {"monochromatic", [] { GXI_AE_Monochromatic(1.0f, 0.6f, 0.5f); }},
        {"colour_balance", [] { GXI_AE_ColorBalance(1.0f, 0.5f); }},
        {"brightness", [] { GXI_AE_Brightness(0.3f); }},
        {"contrast", [] { GXI_AE_Contrast(0.8f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn again for each case, since the effect before has changed the frame.
        Checkerboard(c.glowMask);
        GXI_PreBefore2D();
        c.run();
        GXI_PostBefore2D();
        // The case name is part of the file name, so renaming a case means renaming its picture.
        GXTest_ExpectEfbGolden(std::string(GX_TEXTURE_GOLDEN_DIR) + "/afterfx_" + c.name + ".png",
                               "GX_GOLDEN_UPDATE");
    }
}

}  // namespace
