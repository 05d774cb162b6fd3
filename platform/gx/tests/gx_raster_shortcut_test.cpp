// The rasteriser's shortcuts against its full pipeline: a flat triangle (one
// colour, no texture) is shaded once and its rows written whole, a clear
// fills the frame buffer directly, and the copy to the display clears each
// source line after its last read. Each must leave the frame buffer exactly
// as the per-pixel pipeline does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gx/tests/gx_pipeline_fixture.h"
#include "platform/vi/vi.h"

namespace {

using gx_pipeline_test::GXPipelineTest;

// The frame buffer's colour (640 x 480 used) and a grid of its depths.
struct Picture {
    std::vector<uint8_t> colour;
    std::vector<uint32_t> depth;
    bool operator==(const Picture&) const = default;
};

Picture Take() {
    Picture p;
    const uint8_t* efb = GXHostEfbColour();
    p.colour.assign(efb, efb + size_t{GXHostEfbWidth} * 480 * 4);
    for (uint16_t y = 0; y < 480; y += 3) {
        for (uint16_t x = 0; x < 640; x += 3) {
            uint32_t z = 0;
            GXPeekZ(x, y, &z);
            p.depth.push_back(z);
        }
    }
    return p;
}

// A pixel mode the flat triangle is drawn in.
struct Mode {
    const char* name;
    GXBool zCompare = GX_TRUE;
    GXCompare zFunction = GX_LEQUAL;
    GXBool zUpdate = GX_TRUE;
    GXBool zBeforeTexture = GX_FALSE;
    GXBool colourUpdate = GX_TRUE, alphaUpdate = GX_TRUE;
    GXBlendMode blend = GX_BM_NONE;
    GXBlendFactor source = GX_BL_ONE, destination = GX_BL_ZERO;
    GXLogicOp logic = GX_LO_COPY;
    GXCompare alphaCompare = GX_ALWAYS;
    uint8_t alphaRef = 0;
    bool dstAlpha = false;
    bool fog = false;
    bool sloped = true;  // depth across the triangle, else one depth
};

constexpr uint32_t kFlatColour = 0xC8703C60;  // r, g, b, a

class GXFlatShortcutTest : public GXPipelineTest {
protected:
    // A white 8 x 4 intensity texture: a stage that multiplies the rasterised
    // colour by it gives that colour exactly, through the sampling path.
    std::vector<uint8_t> m_white = std::vector<uint8_t>(32, 255);
    GXTexObj m_texture{};

    // The background (two colours, depth halfway), then a quad in one colour in
    // the given mode: read through a white texture, or as a flat triangle.
    Picture Draw(const Mode& m, bool textured, bool quad = true) {
        Start({GXHostBackEnd::Raster});
        GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
        ColourQuad(0, 0, 1, 0.5f, -0.5f, 0x20406080);
        ColourQuad(0, 0.5f, 1, 1, -0.5f, 0xA0A0A0FF);
        if (!quad) return Take();
        GXSetZMode(m.zCompare, m.zFunction, m.zUpdate);
        GXSetZCompLoc(m.zBeforeTexture);
        GXSetColorUpdate(m.colourUpdate);
        GXSetAlphaUpdate(m.alphaUpdate);
        GXSetBlendMode(m.blend, m.source, m.destination, m.logic);
        GXSetAlphaCompare(m.alphaCompare, m.alphaRef, GX_AOP_AND, GX_ALWAYS, 0);
        GXSetDstAlpha(m.dstAlpha ? GX_TRUE : GX_FALSE, 0x33);
        if (m.fog) GXSetFog(GX_FOG_ORTHO_LIN, 0.0f, 1.0f, 0.0f, 1.0f, {10, 200, 30, 0});
        GXInitTexObj(&m_texture, m_white.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXInitTexObjLOD(&m_texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        GXLoadTexObj(&m_texture, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetTevOrder(GX_TEVSTAGE0, textured ? GX_TEXCOORD0 : GX_TEXCOORD_NULL,
                      textured ? GX_TEXMAP0 : GX_TEXMAP_NULL, GX_COLOR0A0);
        // Colour times texture, with the texture as the weight: 255 weighs 256.
        GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_RASC, GX_CC_TEXC, GX_CC_ZERO);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_RASA, GX_CA_TEXA, GX_CA_ZERO);
        GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
        // Depth from near the eye at the left to far at the right, across the
        // background's (the eye looks down -z).
        const float left = m.sloped ? -0.2f : -0.3f, right = m.sloped ? -0.8f : -0.3f;
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][3] = {{0.1f, 0.1f, left}, {0.9f, 0.1f, right}, {0.9f, 0.9f, right}, {0.1f, 0.9f, left}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], c[2]);
            GXColor1u32(kFlatColour);
            GXTexCoord2f32(0.5f, 0.5f);
        }
        GXEnd();
        return Take();
    }
};

TEST_F(GXFlatShortcutTest, FlatTrianglesDrawAsThePipelineDoesInEveryPixelMode) {
    const Mode modes[] = {
        {.name = "replace, depth tested and written"},
        {.name = "depth greater, not written", .zFunction = GX_GREATER, .zUpdate = GX_FALSE},
        {.name = "one depth, always passing (a clear)", .zFunction = GX_ALWAYS, .sloped = false},
        {.name = "one depth, tested", .zFunction = GX_LESS, .sloped = false},
        {.name = "depth only: colour and alpha updates off", .colourUpdate = GX_FALSE, .alphaUpdate = GX_FALSE},
        {.name = "depth only, one depth", .zFunction = GX_ALWAYS, .colourUpdate = GX_FALSE,
         .alphaUpdate = GX_FALSE, .sloped = false},
        {.name = "colour without alpha", .alphaUpdate = GX_FALSE},
        {.name = "alpha without colour, one depth", .zCompare = GX_FALSE, .colourUpdate = GX_FALSE, .sloped = false},
        {.name = "destination alpha without colour", .colourUpdate = GX_FALSE, .dstAlpha = true},
        {.name = "depth compare off", .zCompare = GX_FALSE},
        {.name = "source-alpha blend", .blend = GX_BM_BLEND, .source = GX_BL_SRCALPHA,
         .destination = GX_BL_INVSRCALPHA},
        {.name = "logic xor", .blend = GX_BM_LOGIC, .logic = GX_LO_XOR},
        {.name = "subtract", .blend = GX_BM_SUBTRACT},
        {.name = "alpha compare rejects, depth after texturing", .alphaCompare = GX_GREATER, .alphaRef = 0x70},
        {.name = "alpha compare rejects, depth before texturing", .zBeforeTexture = GX_TRUE,
         .alphaCompare = GX_GREATER, .alphaRef = 0x70},
        {.name = "alpha compare passes, late depth", .zFunction = GX_GREATER, .alphaCompare = GX_LESS,
         .alphaRef = 0x70},
        {.name = "destination alpha", .dstAlpha = true},
        {.name = "fog", .fog = true},
    };
    const Picture background = Draw(Mode{}, false, false);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const Picture flat = Draw(m, false);
        const Picture pipeline = Draw(m, true);
        EXPECT_TRUE(flat == pipeline) << "the flat triangle's picture differs from the pipeline's";
        // Every mode but the rejected ones changes something, so the
        // comparison is not between two untouched frames.
        const bool rejected = m.alphaCompare == GX_GREATER && !m.zBeforeTexture;
        EXPECT_EQ(!(pipeline == background), !rejected);
    }
}

TEST_F(GXFlatShortcutTest, ClearQuadWithColourOffKeepsColourAndSetsDepth) {
    const Picture background = Draw(Mode{}, false, false);
    Mode depthOnly{.zFunction = GX_ALWAYS, .colourUpdate = GX_FALSE, .alphaUpdate = GX_FALSE, .sloped = false};
    const Picture after = Draw(depthOnly, false);
    EXPECT_EQ(after.colour, background.colour);
    uint32_t inside = 0, outside = 0;
    GXPeekZ(320, 240, &inside);
    GXPeekZ(10, 10, &outside);
    EXPECT_NE(inside, outside) << "the quad's depth is written";
}

// The copy to the display reads source lines stretched to the destination's
// (lines skipped or read twice) and clears the source rectangle: every line is
// read before it is cleared, all of the rectangle is cleared, nothing else.
TEST_F(GXPipelineTest, CopyWithClearReadsEveryLineBeforeClearingIt) {
    struct Case {
        const char* name;
        uint16_t lines;
    } cases[] = {{"half the lines", 100}, {"the same lines", 200}, {"twice the lines", 400}, {"an uneven ratio", 333}};
    constexpr uint16_t kTop = 40, kSourceLines = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({GXHostBackEnd::Raster});
        // A vertical ramp: each line its own colour.
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const uint32_t colours[4] = {0x000010FF, 0x0020F0FF, 0xF0FF20FF, 0xFF0010FF};
        for (int i = 0; i < 4; ++i) {
            GXPosition3f32(corners[i][0], corners[i][1], 0);
            GXColor1u32(colours[i]);
        }
        GXEnd();
        const Picture before = Take();
        GXSetCopyClear({1, 2, 3, 4}, 0x123456);
        GXSetDispCopySrc(0, kTop, 640, kSourceLines);
        GXSetDispCopyDst(640, c.lines);
        std::vector<uint8_t> xfb(size_t{640} * c.lines * 2);
        GXCopyDisp(xfb.data(), GX_TRUE);
        for (uint32_t y = 0; y < c.lines; ++y) {
            const uint32_t sy = kTop + y * kSourceLines / c.lines;  // the nearest line above
            std::vector<uint8_t> expected(640 * 2);
            for (uint32_t x = 0; x < 640; x += 2) {
                uint8_t rgb[6];
                for (uint32_t i = 0; i < 2; ++i) std::memcpy(rgb + 3 * i, &before.colour[(sy * 640 + x + i) * 4], 3);
                VIHostRgbToYuyv(rgb, &expected[x * 2]);
            }
            ASSERT_EQ(0, std::memcmp(expected.data(), &xfb[y * 640 * 2], expected.size())) << "line " << y;
        }
        const Picture after = Take();
        for (uint16_t y = 0; y < 480; ++y) {
            const bool cleared = y >= kTop && y < kTop + kSourceLines;
            const uint8_t* row = &after.colour[size_t{y} * 640 * 4];
            const uint8_t* old = &before.colour[size_t{y} * 640 * 4];
            const uint8_t clearColour[4] = {1, 2, 3, 4};
            for (uint16_t x = 0; x < 640; x += 61) {
                if (cleared) {
                    ASSERT_EQ(0, std::memcmp(row + x * 4, clearColour, 4)) << x << ", " << y;
                    uint32_t z = 0;
                    GXPeekZ(x, y, &z);
                    ASSERT_EQ(z, 0x123456u) << x << ", " << y;
                } else {
                    ASSERT_EQ(0, std::memcmp(row + x * 4, old + x * 4, 4)) << x << ", " << y;
                }
            }
        }
    }
}

}  // namespace
