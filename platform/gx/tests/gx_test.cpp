// The host GX: the trace back-end's records, and pixel probes of the raster
// back-end where the arithmetic is exact (flat and Gouraud fills, depth test,
// blending, alpha compare, copies and clears, draw-done).
#include <gtest/gtest.h>

#include <vector>

#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"

namespace {

// Each test starts from the same raster state. x and y run 0 to 1 across 640 by 480 pixels with y
// pointing down, and depth grows as z goes from 0 to -1. The single colour stage passes the vertex
// colour through, so a pixel read back can be compared with the colour drawn.
class GXRasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        GXHostSetConfig({GXHostBackEnd::Raster});
        // 640 x 480 pixels over the unit square, nothing culled, colours from
        // the vertices in memory order.
        Mtx44 ortho;
        C_MTXOrtho(ortho, 0, 1, 0, 1, 0, 1);
        GXSetProjection(ortho, GX_ORTHOGRAPHIC);
        GXSetViewport(0, 0, 640, 480, 0, 1);
        GXSetScissor(0, 0, 640, 480);
        GXSetCullMode(GX_CULL_NONE);
        GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GXSetNumChans(1);
        GXSetNumTexGens(0);
        GXSetNumTevStages(1);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        GXSetCopyClear({0, 0, 0, 0}, 0xFFFFFF);
        GXSetDispCopySrc(0, 0, 640, 480);
        GXSetDispCopyDst(640, 480);
        // Two bytes a pixel, the size of a full display copy. The copied picture is dropped, as
        // the copy is made for its clear.
        std::vector<uint8_t> scratch(640 * 480 * 2);
        // The clear fills the buffer with the colour and depth set above, so it has to follow
        // GXSetCopyClear. Tests then start from 0x00000000 pixels at the farthest depth.
        GXCopyDisp(scratch.data(), GX_TRUE);
    }
    // Corners go round the perimeter, and each position is followed by its colour to match the
    // descriptors enabled in SetUp. Visible z values lie between 0 and -1.
    static void Quad(float x0, float y0, float x1, float y1, float z, uint32_t rgba) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        GXPosition3f32(x0, y0, z);
        GXColor1u32(rgba);
        GXPosition3f32(x1, y0, z);
        GXColor1u32(rgba);
        GXPosition3f32(x1, y1, z);
        GXColor1u32(rgba);
        GXPosition3f32(x0, y1, z);
        GXColor1u32(rgba);
        GXEnd();
    }
    // The result has alpha in the top byte, while vertex colours have it in the lowest: opaque
    // green is drawn as 0x00FF00FF and read as 0xFF00FF00.
    static uint32_t Peek(uint16_t x, uint16_t y) {
        uint32_t argb = 0;
        GXPeekARGB(x, y, &argb);
        return argb;
    }
};

TEST_F(GXRasterTest, FlatTriangleCoversItsInsideOnly) {
    GXBegin(GX_TRIANGLES, GX_VTXFMT0, 3);
    GXPosition3f32(0, 0, 0);
    GXColor1u32(0x00FF00FF);
    GXPosition3f32(1, 0, 0);
    GXColor1u32(0x00FF00FF);
    GXPosition3f32(0, 1, 0);
    GXColor1u32(0x00FF00FF);
    GXEnd();
    // A pixel is inside when x/640 + y/480 is below 1: about 0.04 here, 1.96 for (630, 470) and
    // 0.83 for (318, 158).
    EXPECT_EQ(Peek(10, 10), 0xFF00FF00u);
    EXPECT_EQ(Peek(630, 470), 0x00000000u) << "below the diagonal stays clear";
    EXPECT_EQ(Peek(318, 158), 0xFF00FF00u);
}

TEST_F(GXRasterTest, GouraudQuadInterpolatesAcrossItsWidth) {
    // Red on the left edge, blue on the right: the middle column is half of each.
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(0, 0, 0);
    GXColor1u32(0xFF0000FF);
    GXPosition3f32(1, 0, 0);
    GXColor1u32(0x0000FFFF);
    GXPosition3f32(1, 1, 0);
    GXColor1u32(0x0000FFFF);
    GXPosition3f32(0, 1, 0);
    GXColor1u32(0xFF0000FF);
    GXEnd();
    const uint32_t mid = Peek(319, 240);  // centre x = 319.5 of 640
    // The centre lies 319.5/640 = 0.4992 of the way across, so red is 255 * 0.5008 = 127.7,
    // rounded to 128, and blue is 127.3, rounded to 127.
    EXPECT_EQ((mid >> 16) & 0xFF, 128u);
    EXPECT_EQ(mid & 0xFF, 127u);
    EXPECT_EQ(Peek(0, 0) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(GXRasterTest, DepthTestKeepsTheNearerQuad) {
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    Quad(0, 0, 1, 1, -0.25f, 0xFF0000FF);  // nearer
    Quad(0, 0, 1, 1, -0.75f, 0x00FF00FF);  // farther: rejected
    EXPECT_EQ(Peek(100, 100) & 0xFFFFFF, 0xFF0000u);
    uint32_t z = 0;
    GXPeekZ(100, 100, &z);
    // Depth is -z scaled to 24 bits: 0.25 * 16777215 = 4194303.75, rounded to 4194304. This also
    // shows that the rejected quad left the stored depth alone.
    EXPECT_EQ(z, static_cast<uint32_t>(0.25 * 0xFFFFFF + 0.5));
    // With GX_ALWAYS the same farther z now passes, so the earlier rejection came from the
    // comparison.
    GXSetZMode(GX_TRUE, GX_ALWAYS, GX_FALSE);
    Quad(0, 0, 1, 1, -0.75f, 0x0000FFFF);
    EXPECT_EQ(Peek(100, 100) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(GXRasterTest, BlendingAndAlphaCompare) {
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    Quad(0, 0, 1, 1, 0, 0x000000FF);
    GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
    Quad(0, 0, 1, 1, 0, 0xFFFFFF33);  // alpha 0x33 = 0.2 of white over black
    // 255 * 51/255 from the white plus 0 * 204/255 from the black gives 51.
    EXPECT_EQ(Peek(5, 5) & 0xFF, 51u);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    // The second comparison always passes and the two are joined by AND, so alpha > 0x80 alone
    // decides.
    GXSetAlphaCompare(GX_GREATER, 0x80, GX_AOP_AND, GX_ALWAYS, 0);
    Quad(0, 0, 1, 1, 0, 0x00FF0070);  // alpha below the reference: rejected
    // The green quad has no blue, so blue still at 51 proves that it wrote nothing.
    EXPECT_EQ(Peek(5, 5) & 0xFF, 51u);
    Quad(0, 0, 1, 1, 0, 0x00FF0090);
    EXPECT_EQ(Peek(5, 5) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(GXRasterTest, SwapTableReordersTheRasterisedColour) {
    // Table 2 reverses the bytes, as the program sets it for its colours.
    GXSetTevSwapModeTable(GX_TEV_SWAP2, GX_CH_ALPHA, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED);
    // The first selector applies to the rasterised colour, the second to the texture. Red takes
    // alpha 0x44, green takes blue 0x33, blue takes green 0x22 and alpha takes red 0x11.
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    Quad(0, 0, 1, 1, 0, 0x11223344);
    EXPECT_EQ(Peek(1, 1), 0x11443322u);  // a, r, g, b = 0x11, 0x44, 0x33, 0x22
}

TEST_F(GXRasterTest, CopyToDisplayThenClear) {
    Quad(0, 0, 1, 1, 0, 0xFF0000FF);
    // Replaces the clear colour from SetUp before the copy. The copy must still deliver the red
    // picture, as the clear comes after the pixels are read.
    GXSetCopyClear({0, 0, 255, 255}, 0xFFFFFF);
    std::vector<uint8_t> xfb(640 * 480 * 2);
    GXCopyDisp(xfb.data(), GX_TRUE);
    uint8_t rgb[6];
    // Two neighbouring pixels share four YUYV bytes and decode to six RGB bytes, so the offset
    // must fall on an even column. The checks allow a small error because the conversion rounds.
    VIHostYuyvToRgb(&xfb[(100 * 640 + 100) * 2], rgb);
    EXPECT_GE(rgb[0], 252);
    EXPECT_LE(rgb[2], 3);
    EXPECT_EQ(Peek(100, 100), 0xFF0000FFu) << "the copy cleared the buffer to blue";
}

bool g_drawDone = false;
void DrawDone() { g_drawDone = true; }

// The callback has to run inside GXSetDrawDone itself, since the flag is read straight afterwards
// with no wait. The flag is lowered before each call so that an earlier callback cannot satisfy
// the check.
TEST(GXHostTest, DrawDoneAtOnceUnlessWithheld) {
    GXHostSetConfig({GXHostBackEnd::Raster});
    GXSetDrawDoneCallback(DrawDone);
    g_drawDone = false;
    GXSetDrawDone();
    EXPECT_TRUE(g_drawDone);
    GXHostWithholdDrawDone(true);
    g_drawDone = false;
    GXSetDrawDone();
    EXPECT_FALSE(g_drawDone);
    // Withholding outlasts the call that sets it, so it is switched off again for whatever runs
    // later in the process.
    GXHostWithholdDrawDone(false);
}

TEST(GXHostTest, TraceRecordsCallsWithArguments) {
    GXHostSetConfig({GXHostBackEnd::Trace});
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_FALSE);
    GXSetChanMatColor(GX_COLOR0A0, {1, 2, 3, 4});
    GXSetViewport(0, 0, 640, 448.5f, 0, 1);
    // A null destination will do here because the call is recorded, not drawn.
    GXCopyDisp(nullptr, GX_TRUE);
    const std::vector<std::string> expected = {
        "GXSetZMode(1, 3, 0)", "GXSetChanMatColor(4, {1,2,3,4})",
        "GXSetViewport(0, 0, 640, 448.5, 0, 1)", "GXCopyDisp(null, 1)"};
    // The whole list is compared, so order, number of calls and argument formatting all count.
    // Enumerators appear as their numbers, such as 3 for GX_LEQUAL.
    EXPECT_EQ(GXHostTrace(), expected);
    // A shortened name is enough to match: "GXSetZ" finds the one GXSetZMode call.
    EXPECT_EQ(GXHostCountCalls("GXSetZ"), 1u);
}

TEST(GXHostTest, OverscanAdjustmentGives448Lines) {
    GXRenderModeObj mode;
    GXAdjustForOverscan(&GXNtsc480IntDf, &mode, 0, 16);
    // The 16 lines come off both top and bottom, 480 - 2 * 16 = 448, and the picture starts 16
    // lines lower. The horizontal margin of 0 keeps the width.
    EXPECT_EQ(mode.fbWidth, 640);
    EXPECT_EQ(mode.efbHeight, 448);
    EXPECT_EQ(mode.xfbHeight, 448);
    EXPECT_EQ(mode.viYOrigin, 16);
}

}  // namespace
