// The host rasteriser's pipeline by pixel probes where the arithmetic is
// exact, for how a pixel's colour is made: the texture environment, both
// lighting channels, texture coordinate generation, blending and logic,
// alpha compare with depth before or after texturing, fog.
#include <algorithm>
#include <vector>

#include "platform/gx/tests/gx_pipeline_fixture.h"

namespace {

using namespace gx_pipeline_test;

// ---- texture environment --------------------------------------------------------------

TEST_F(GXPipelineTest, TextureInputBeforeAnySampleReadsWhiteOnEveryPixel) {
    // Stage 0 passes the texture input on before stage 1 samples its map
    // (grey 50) and passes the previous colour on: each pixel must see
    // white, not what the pixel before it sampled, on one thread or many.
    std::vector<uint8_t> image(32, 50);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 8, 4, GX_TF_I8, GX_REPEAT, GX_REPEAT, GX_FALSE);
    // Start runs at the top of each turn, so the texture, the coordinate generator and both stages
    // are set again for each thread count. Only the image and its texture object are shared by the
    // two turns.
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        GXHostConfig config;
        config.rasterThreads = threads;
        Start(config);
        GXLoadTexObj(&texture, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetNumTevStages(2);
        // With neither a coordinate nor a map in its order, stage 0 has no sample of its own, so
        // its texture input shows whatever value stands there when the pixel begins.
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
        // Zero in a, b and c leaves only d, so the stage hands the texture input on unchanged. The
        // alpha line below does the same.
        GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
        GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        // Stage 1 does fetch the grey texel, but its inputs pass only the previous colour on. The
        // sample is taken for its side effect: if it carried over to the next pixel, stage 0 would
        // show 50 there instead of 255.
        GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL);
        GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_CPREV);
        GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_APREV);
        GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], 0);
            GXTexCoord2f32(c[0], c[1]);
        }
        GXEnd();
        GXDrawDone();
        // The probes take the frame's edges and neighbours on either side of a multiple of 8 or 64
        // (7 and 8, 63 and 64), where a rasteriser that splits its work into blocks or among
        // threads would begin afresh.
        for (const uint16_t y : {0, 7, 8, 100, 479}) {
            for (const uint16_t x : {0, 1, 2, 63, 64, 639}) {
                ASSERT_EQ(Peek(x, y), Argb(255, 255, 255, 255)) << x << ", " << y;
            }
        }
    }
}

// One stage's settings and the red they must give. The stage computes d plus or minus the lerp of
// a and b by c, then applies bias, scale and clamp; the compare operations instead add c to d when
// a passes against b. reg0 and reg1 are loaded into the registers read as C0 and C1, and their
// signed type lets a case start below zero.
struct TevCase {
    const char* name;
    GXTevColorArg a, b, c, d;
    GXTevOp op;
    GXTevBias bias;
    GXTevScale scale;
    GXBool clamp;
    GXColorS10 reg0, reg1;
    uint32_t red;  // expected red of the result
};

// Some cases traced in red: "add half" is 20 + 100 + 128 = 248, "sub half" is 200 - 128 = 72,
// "scale 4" is (10 + 15) x 4 = 100. "lerp zero" has c = 0, so a comes through: 90. The 24-bit
// compare takes blue as the highest byte, so {1, 0, 2} is 0x020001 and beats {0, 255, 1},
// 0x01FF00, though its green is smaller. The 8-bit compare looks at red alone: 7 equals 7 while
// the greens differ.
TEST_F(GXPipelineTest, TevStageArithmetic) {
    // With c = ONE the lerp gives b exactly, so d + b, biases and scales are exact.
    const TevCase cases[] = {
        {"add", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 120},
        {"sub", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {50, 0, 0, 0}, 150},
        {"sub clamps at 0", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 0},
        {"add clamps at 255", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {100, 0, 0, 0}, 255},
        {"add half", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ADDHALF, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 248},
        {"sub half", GX_CC_ZERO, GX_CC_ZERO, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_SUBHALF, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {0, 0, 0, 0}, 72},
        {"scale 2", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_2, 1, {20, 0, 0, 0}, {30, 0, 0, 0}, 100},
        {"scale 4", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_4, 1, {10, 0, 0, 0}, {15, 0, 0, 0}, 100},
        {"divide 2", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_DIVIDE_2, 1, {100, 0, 0, 0}, {50, 0, 0, 0}, 75},
        {"lerp zero", GX_CC_C1, GX_CC_C0, GX_CC_ZERO, GX_CC_ZERO,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {10, 0, 0, 0}, {90, 0, 0, 0}, 90},
        {"signed d", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0,
         GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {-80, 0, 0, 0}, {100, 0, 0, 0}, 20},
        {"24-bit greater", GX_CC_C0, GX_CC_C1, GX_CC_ONE, GX_CC_ZERO,
         GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, 1, {1, 0, 2, 0}, {0, 255, 1, 0}, 255},
        {"24-bit not greater", GX_CC_C1, GX_CC_C0, GX_CC_ONE, GX_CC_ZERO,
         GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, 1, {1, 0, 2, 0}, {0, 255, 1, 0}, 0},
        {"8-bit equal", GX_CC_C0, GX_CC_C1, GX_CC_ONE, GX_CC_ZERO,
         GX_TEV_COMP_R8_EQ, GX_TB_ZERO, GX_CS_SCALE_1, 1, {7, 1, 0, 0}, {7, 2, 0, 0}, 255},
    };
    // The cases share one frame buffer and one pipeline state, so each must set both registers and
    // every colour setting of the stage; anything left out would carry over from the case before.
    for (const TevCase& c : cases) {
        SCOPED_TRACE(c.name);
        GXSetTevColorS10(GX_TEVREG0, c.reg0);
        GXSetTevColorS10(GX_TEVREG1, c.reg1);
        GXSetTevColorIn(GX_TEVSTAGE0, c.a, c.b, c.c, c.d);
        GXSetTevColorOp(GX_TEVSTAGE0, c.op, c.bias, c.scale, c.clamp, GX_TEVPREV);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        // The vertex colour is 0 and no case selects it as an input, so the result comes from the
        // registers alone. The quad covers 0.05 of 640 x 480, which is 32 x 24 pixels, and the
        // probe at (5, 5) lies inside it.
        ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
        EXPECT_EQ((Peek(5, 5) >> 16) & 0xFF, c.red);
    }
}

// The sign has to survive between stages. If stage 0 clamped its result, the register would hold 0
// and stage 1 would give 100 instead of 20.
TEST_F(GXPipelineTest, UnclampedRegisterCarriesANegativeValueToTheNextStage) {
    // Stage 0: 20 - 100 = -80 into register 0 unclamped; stage 1: -80 + 100.
    GXSetTevColorS10(GX_TEVREG0, {20, 0, 0, 0});
    GXSetTevColorS10(GX_TEVREG1, {100, 0, 0, 0});
    GXSetNumTevStages(2);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0);
    // GX_FALSE turns the clamp off. The result goes to GX_TEVREG2, which stage 1 reads as
    // GX_CC_C2, so registers 0 and 1 keep their inputs and stage 1 can use the 100 again.
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVREG2);
    GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C2);
    GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    // The last stage decides the pixel's alpha. Taking it from the constant makes the expected 255
    // independent of the quad's vertex alpha, which is 0.
    GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    EXPECT_EQ(Peek(5, 5), Argb(20, 0, 0, 255));
}

// The four bytes of the constant all differ, as do those of the texel further down, so a channel
// taken from the wrong place shows up in the result.
TEST_F(GXPipelineTest, KonstantSelectionsAndSwapTables) {
    GXSetTevKColor(GX_KCOLOR1, {10, 20, 30, 40});
    GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K1_G);  // green spread over r, g, b
    GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_1_2);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_KONST);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    // The three colours are the constant's green, 20, and the alpha selection of one half comes
    // out as 128 on the byte scale.
    EXPECT_EQ(Peek(5, 5), Argb(20, 20, 20, 128));
    // Now the whole constant is selected: each colour channel gets its own byte, and the alpha
    // selection takes the constant's fourth.
    GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K1);
    GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_K1_A);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    EXPECT_EQ(Peek(5, 5), Argb(10, 20, 30, 40));
    // The texture swap table: the engine's table 3 (blue, green, red, alpha).
    std::vector<uint8_t> image(64, 0);
    // An RGBA8 tile is 64 bytes: 32 bytes of alpha and red pairs, then 32 of green and blue pairs.
    // The first texel therefore lies at bytes 0, 1, 32 and 33, and even a 1 x 1 texture needs the
    // whole tile in memory.
    image[0] = 9;     // alpha
    image[1] = 1;     // red
    image[32] = 2;    // green
    image[33] = 3;    // blue
    GXSetTevSwapModeTable(GX_TEV_SWAP3, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED, GX_CH_ALPHA);
    // The first table is for the rasterised colour and stays plain; the second is for the texture.
    // The texel's (1, 2, 3, 9) then reads as (3, 2, 1, 9), with red and blue exchanged.
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP3);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 1, 1, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    TexturedQuad(texture, 1, 1);
    EXPECT_EQ(Peek(5, 5), Argb(3, 2, 1, 9));
}

TEST_F(GXPipelineTest, TwoStagesModulateTwoTextures) {
    // Stage 0: texture 0 x vertex colour; stage 1: previous x texture 1.
    std::vector<uint8_t> grey(32, 128);   // I8 8 x 4 of 128
    // An I8 texel gives its one value to all four channels, alpha included, which is why the
    // expected alpha is 128 as well.
    std::vector<uint8_t> white(32, 255);  // I8 of 255
    GXTexObj t0, t1;
    GXInitTexObj(&t0, grey.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObj(&t1, white.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXLoadTexObj(&t0, GX_TEXMAP0);
    GXLoadTexObj(&t1, GX_TEXMAP1);
    GXSetNumTexGens(2);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    // Both generators read the same vertex attribute through the identity matrix, so one
    // coordinate sent per vertex serves both maps.
    GXSetTexCoordGen(GX_TEXCOORD1, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetNumTevStages(2);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
    // The same preset means different inputs by stage: in stage 0 it multiplies the texture by the
    // rasterised colour, in later stages by the previous stage's result. That is why stage 1 can
    // be ordered without a colour channel.
    GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    GXSetTevOp(GX_TEVSTAGE1, GX_MODULATE);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        GXPosition3f32(c[0], c[1], 0);
        GXColor1u32(0xFFFF00FF);  // yellow, opaque
        GXTexCoord2f32(c[0], c[1]);
    }
    GXEnd();
    // 128 x 255 (c' = 256) = 128, then x 255 again = 128; blue x 0 = 0.
    EXPECT_EQ(Peek(100, 100), Argb(128, 128, 0, 128));
}

TEST_F(GXPipelineTest, IndirectOffsetsMoveTheStagesCoordinate) {
    // An 8 x 4 I8 ramp (texel x reads 30 x) shown over 64 x 32 pixels, each
    // texel 8 x 8 pixels; the indirect map holds 130 everywhere, which the
    // 8-bit bias makes +2 on s, t and u.
    std::vector<uint8_t> ramp(32), offsets(32, 130);
    // The largest texel is 30 x 7 = 210, so the ramp fits a byte, and the steps of 30 let a probed
    // value name its texel.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(30 * (i % 8));
    GXTexObj texture, indirect;
    GXInitTexObj(&texture, ramp.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObj(&indirect, offsets.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    // Nearest filtering makes each probe read exactly one texel of the ramp. The indirect map
    // needs no such setting, since every texel in it is the same.
    GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    GXLoadTexObj(&indirect, GX_TEXMAP1);
    GXSetNumIndStages(1);
    // The indirect lookup uses the same coordinate as the stage's own texture, so no second
    // coordinate has to be generated.
    GXSetIndTexOrder(GX_INDTEXSTAGE0, GX_TEXCOORD0, GX_TEXMAP1);
    GXSetIndTexCoordScale(GX_INDTEXSTAGE0, GX_ITS_1, GX_ITS_1);
    const float along[2][3] = {{1, 0, 0}, {0, 0, 0}};  // s only, one texel per unit
    // The third column weighs u: 2 x 0.25 = 0.5, and the exponent of 1 doubles it to an offset of
    // one texel.
    const float half[2][3] = {{0, 0, 0.25f}, {0, 0, 0}};  // u / 4, scaled by 2
    // One way of forming the offset and the texels it must lead to. The exponent scales the matrix
    // by a power of two, and wrapS says what is kept of the stage's own s before the offset is
    // added.
    struct Case {
        const char* name;
        const float (*matrix)[3];
        int8_t exponent;
        GXIndTexWrap wrapS;
        uint32_t texelAt[3];  // the texel shown at pixel columns 4, 20, 60
    };
    // Columns 4, 20 and 60 show texels 0, 2 and 7 without an offset. Adding 2 gives 2, 4 and 9,
    // and the clamp holds the last at 7; adding 1 gives 1, 3 and 8, again held at 7. With s
    // wrapped to zero only the offset is left, so every column shows texel 2.
    const Case cases[] = {
        {"offset by two texels", along, 0, GX_ITW_OFF, {2, 4, 7}},
        {"matrix scale exponent", half, 1, GX_ITW_OFF, {1, 3, 7}},
        {"wrap to zero, then offset", along, 0, GX_ITW_0, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GXSetIndTexMtx(GX_ITM_0, c.matrix, c.exponent);
        TextureMode(texture, GX_COLOR0A0);
        GXSetTevIndirect(GX_TEVSTAGE0, GX_INDTEXSTAGE0, GX_ITF_8, GX_ITB_STU, GX_ITM_0, c.wrapS,
                         GX_ITW_OFF, GX_FALSE, GX_FALSE, GX_ITBA_OFF);
        // The quad is 64 x 32 pixels, so a texel is 8 pixels wide and the probed columns lie in
        // the middle of theirs, away from the texel edges.
        TextureQuad(64.0f / 640.0f, 32.0f / 480.0f);
        const uint16_t columns[3] = {4, 20, 60};
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = 30 * c.texelAt[k];
            EXPECT_EQ(Peek(columns[k], 4), Argb(v, v, v, v)) << "column " << columns[k];
        }
    }
    // Back to direct texturing: texel x at column 8 x + 4.
    GXSetTevDirect(GX_TEVSTAGE0);
    TextureQuad(64.0f / 640.0f, 32.0f / 480.0f);
    // Column 20 is back at texel 2, 30 x 2 = 60: the indirect settings no longer act once the
    // stage is direct.
    EXPECT_EQ(Peek(20, 4), Argb(60, 60, 60, 60));
}

// ---- lighting and texture coordinates ------------------------------------------------------

TEST_F(GXPipelineTest, LightingChannelAddsDiffuseLightToAmbient) {
    // A far light straight in front: N.L = 1; colour = material x (ambient + light).
    GXLightObj light;
    // At this distance the direction to the light is practically (0, 0, 1) from every corner, so
    // the four vertices are lit alike and the centre probe sees no gradient.
    GXInitLightPos(&light, 0, 0, 1.0e6f);
    GXInitLightColor(&light, {200, 100, 50, 255});
    GXInitLightAttn(&light, 1, 0, 0, 1, 0, 0);
    GXLoadLightObjImm(&light, GX_LIGHT2);
    GXSetChanAmbColor(GX_COLOR0A0, {10, 10, 10, 255});
    GXSetChanMatColor(GX_COLOR0A0, {255, 128, 255, 255});
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    // Draws the full-screen quad with one normal at all four corners. No colour is sent, because
    // the channel takes both ambient and material from the registers. An nz of 1 faces the light
    // and -1 faces away from it.
    auto quad = [](float nz) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], 0);
            GXNormal3f32(0, 0, nz);
        }
        GXEnd();
    };
    // A channel setup, a normal and the pixel expected. The clamped diffuse function holds N.L at
    // 0 for a normal facing away, while without a diffuse function the normal plays no part. k0 is
    // the constant term of the distance divisor and counts only where the attenuation is switched
    // on.
    struct Case {
        const char* name;
        GXDiffuseFn diffuse;
        GXAttnFn attenuation;
        float k0;
        float nz;
        uint32_t argb;
    } cases[] = {
        // 255 x 210 / 255, 128 x 110 / 255 = 55.2, 255 x 60 / 255
        {"clamped diffuse", GX_DF_CLAMP, GX_AF_NONE, 1, 1, Argb(210, 55, 60, 255)},
        {"facing away: ambient only", GX_DF_CLAMP, GX_AF_NONE, 1, -1, Argb(10, 5, 10, 255)},
        {"no diffuse function: full light", GX_DF_NONE, GX_AF_NONE, 1, -1, Argb(210, 55, 60, 255)},
        // spot attenuation 1 / k0 = 0.5: 10 + 100, 10 + 50, 10 + 25
        {"distance attenuation", GX_DF_CLAMP, GX_AF_SPOT, 2, 1, Argb(110, 30, 35, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This changes only the light object. The load that follows is what hands the new k0 to
        // the pipeline, so the two calls belong together and in this order.
        GXInitLightAttn(&light, 1, 0, 0, c.k0, 0, 0);
        GXLoadLightObjImm(&light, GX_LIGHT2);
        GXSetChanCtrl(GX_COLOR0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT2, c.diffuse,
                      c.attenuation);
        // Alpha is left unlit and comes straight from the material register, so it is 255 in every
        // case whatever the light does to the colour.
        GXSetChanCtrl(GX_ALPHA0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
        quad(c.nz);
        EXPECT_EQ(Peek(320, 240), c.argb);
    }
    // A light outside the mask changes nothing.
    GXSetChanCtrl(GX_COLOR0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT0, GX_DF_CLAMP, GX_AF_NONE);
    // Light 2 is still loaded and the normal faces it, so if the mask were ignored the result
    // would be 210, 55, 60, not the ambient term alone.
    quad(1);
    EXPECT_EQ(Peek(320, 240), Argb(10, 5, 10, 255));
}

TEST_F(GXPipelineTest, SecondColourChannelFeedsTheStagesThatOrderIt) {
    GXSetNumChans(2);
    GXSetChanCtrl(GX_COLOR1A1, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetChanMatColor(GX_COLOR1A1, {12, 34, 56, 78});
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR1A1);
    // The vertices are white, so a stage that read channel 0 by mistake would show white instead
    // of channel 1's material colour.
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(7, 7), Argb(12, 34, 56, 78));
    GXSetNumChans(1);  // channel 1 is not computed: the stage reads zero
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(7, 7), 0u);
}

TEST_F(GXPipelineTest, MipmapLevelFollowsTheMinification) {
    // 16 x 16 I8 (8 x 4 tiles) of black, then its 8 x 8 level of white.
    const uint32_t level0 = GXGetTexBufferSize(16, 16, GX_TF_I8, GX_FALSE, 0);
    std::vector<uint8_t> image(GXGetTexBufferSize(16, 16, GX_TF_I8, GX_TRUE, 2), 0);
    // The expected size is 256 + 64 bytes. This guards the fill below, which counts on the second
    // level starting right after the first, with nothing following it.
    ASSERT_EQ(image.size(), level0 + GXGetTexBufferSize(8, 8, GX_TF_I8, GX_FALSE, 0));
    std::fill(image.begin() + level0, image.end(), 255);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 16, 16, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_TRUE);
    // The filter picks one level, the nearest, without mixing two, so a probe is either black or
    // white. The level range 0 to 1 matches the two levels the image holds.
    GXInitTexObjLOD(&texture, GX_LIN_MIP_NEAR, GX_LINEAR, 0, 1, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    TextureMode(texture, GX_COLOR_NULL);
    TextureQuad(64.0f / 640.0f, 64.0f / 640.0f);  // 16 texels over 64 pixels: magnified, level 0
    EXPECT_EQ(Peek(10, 10) & 0xFF, 0u);
    // Four or more texels fall on a pixel, which asks for level 2 or beyond; the upper limit of 1
    // brings it back to the white level.
    TextureQuad(4.0f / 640.0f, 4.0f / 640.0f);  // 16 texels over 4 pixels (and 3 lines): level 1
    EXPECT_EQ(Peek(1, 1) & 0xFF, 255u);
}

TEST_F(GXPipelineTest, TexCoordGenerationFromPositionThroughATextureMatrix) {
    // s = 2x - 0.5 over a 2 x 1 texture: x < 0.5 reads texel 0 (black), x >
    // 0.5 texel 1 (white); the texture coordinates are not sent at all.
    std::vector<uint8_t> image(64, 0);
    // Bytes 0 and 2 are the alphas of the two texels. Byte 3 is the second texel's red, and 34 and
    // 35 are its green and blue, so texel 0 stays opaque black and texel 1 becomes opaque white.
    image[0] = image[2] = 255;
    image[3] = 255;
    image[34] = image[35] = 255;
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 2, 1, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    // The probes at s = 0.44 and 0.56 lie close to the texel edge at 0.5, where a linear filter
    // would mix black and white into grey.
    GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    // The second row ignores the position and fixes t at 0.5, the middle of the single texel row.
    // s runs from -0.5 to 1.5 across the screen, and the clamp holds the parts outside 0 to 1 at
    // the end texels.
    const float m[2][4] = {{2, 0, 0, -0.5f}, {0, 0, 0, 0.5f}};
    GXLoadTexMtxImm(m, GX_TEXMTX3, GX_MTX2x4);
    GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_POS, GX_TEXMTX3);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL);
    GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(0, 0, 0);
    GXPosition3f32(1, 0, 0);
    GXPosition3f32(1, 1, 0);
    GXPosition3f32(0, 1, 0);
    GXEnd();
    EXPECT_EQ(Peek(300, 5) & 0xFFFFFF, 0u);         // s = 0.44
    EXPECT_EQ(Peek(340, 5) & 0xFFFFFF, 0xFFFFFFu);  // s = 0.56
}

// ---- pixel engine ---------------------------------------------------------------------------

TEST_F(GXPipelineTest, BlendFactorsLogicAndSubtract) {
    // A source quad drawn over a destination quad. The two input colours are written r, g, b, a,
    // while the expected pixel is packed with alpha on top.
    struct Case {
        const char* name;
        GXBlendMode mode;
        GXBlendFactor src, dst;
        GXLogicOp op;
        uint32_t source, destination;  // rgba words
        uint32_t argb;
    } cases[] = {
        {"source alpha", GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP,
         0xFFFFFF33, 0x000000FF, Argb(51, 51, 51, 214)},
        {"additive", GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP, 0x80402010, 0x90402010, Argb(255, 128, 64, 32)},
        {"destination colour as source factor", GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_ZERO, GX_LO_NOOP,
         0xFF800000, 0x80808080, Argb(128, 64, 0, 0)},
        {"inverse source colour as destination factor",
         GX_BM_BLEND, GX_BL_ZERO, GX_BL_INVSRCCLR, GX_LO_NOOP,
         0xFF000000, 0xFFFFFFFF, Argb(0, 255, 255, 255)},
        {"destination alpha", GX_BM_BLEND, GX_BL_DSTALPHA, GX_BL_ZERO, GX_LO_NOOP,
         0xFFFFFFFF, 0x00000033, Argb(51, 51, 51, 51)},
        {"subtract", GX_BM_SUBTRACT, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP,
         0x10203040, 0x80808080, Argb(0x70, 0x60, 0x50, 0x40)},
        {"logic xor", GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GX_LO_XOR,
         0xFF00FF00, 0x0F0F0F0F, Argb(0xF0, 0x0F, 0xF0, 0x0F)},
        {"logic invert", GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GX_LO_INV,
         0x12345678, 0x0F0F0F0F, Argb(0xF0, 0xF0, 0xF0, 0xF0)},
    };
    // Three cases by hand: source alpha 51 is one fifth, so white over black gives 51 and alpha
    // gives 51 / 5 + 255 x 4 / 5 = 214. Additive red is 128 + 144 = 272, held at 255. Subtract
    // takes the source from the destination, 0x80 - 0x10 = 0x70, and the factors have no say.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blending must be off for the destination quad, or the mode of the case before would mix
        // it with that case's result.
        GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_COPY);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, c.destination);
        GXSetBlendMode(c.mode, c.src, c.dst, c.op);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, c.source);
        EXPECT_EQ(Peek(7, 7), c.argb);
    }
}

// An alpha and its complement as factors, under each update mode, against
// the rounding worked by hand: (s fs + d fd) / 255 to the nearest, channel by
// channel, with the bytes not updated kept and the destination alpha
// register in place of the blend's alpha.
TEST_F(GXPipelineTest, ComplementaryAlphaBlendsRoundEveryChannelAsWorkedByHand) {
    const GXBlendFactor pairs[][2] = {{GX_BL_SRCALPHA, GX_BL_INVSRCALPHA},
                                      {GX_BL_INVSRCALPHA, GX_BL_SRCALPHA},
                                      {GX_BL_DSTALPHA, GX_BL_INVDSTALPHA},
                                      {GX_BL_INVDSTALPHA, GX_BL_DSTALPHA}};
    // Which bytes the blended quad may write: all four, the colour only, the alpha only, or all
    // four with the destination alpha register's value as the alpha.
    enum Mode { kBoth, kColourOnly, kAlphaOnly, kDestinationAlpha };
    // The alphas here and in the destinations include both ends (0 and 255), their near neighbours
    // and values around the middle, where rounding and the weight 255 - alpha are most easily off
    // by one.
    const uint32_t sources[] = {0xFF80FF00u, 0x00FF0180u, 0x7F80FE7Fu, 0x01FE80FFu, 0xFFFFFF01u};
    const uint32_t destinations[] = {0x00FF7FFEu, 0xFF000100u, 0x80818283u, 0xFEFF00FFu, 0x10203080u};
    // Channel 0 is red in the top byte and channel 3 is alpha in the lowest.
    const auto channel = [](uint32_t rgba, int k) { return static_cast<int>(rgba >> (24 - 8 * k) & 255); };
    for (const auto& pair : pairs) {
        for (const Mode mode : {kBoth, kColourOnly, kAlphaOnly, kDestinationAlpha}) {
            for (const uint32_t source : sources) {
                for (const uint32_t destination : destinations) {
                    SCOPED_TRACE(testing::Message() << "factors " << pair[0] << "," << pair[1] << " mode " << mode
                                                    << std::hex << " source " << source << " destination "
                                                    << destination);
                    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_COPY);
                    ColourQuad(0, 0, 0.05f, 0.05f, 0, destination);
                    GXSetBlendMode(GX_BM_BLEND, pair[0], pair[1], GX_LO_NOOP);
                    GXSetColorUpdate(mode != kAlphaOnly ? GX_TRUE : GX_FALSE);
                    GXSetAlphaUpdate(mode != kColourOnly ? GX_TRUE : GX_FALSE);
                    GXSetDstAlpha(mode == kDestinationAlpha ? GX_TRUE : GX_FALSE, 0x42);
                    ColourQuad(0, 0, 0.05f, 0.05f, 0, source);
                    // All three settings go back before the next turn. Its destination quad has to
                    // write all four bytes as given, or the expected values would start from a
                    // wrong background.
                    GXSetColorUpdate(GX_TRUE);
                    GXSetAlphaUpdate(GX_TRUE);
                    GXSetDstAlpha(GX_FALSE, 0);
                    const bool sourceAlpha = pair[0] == GX_BL_SRCALPHA || pair[0] == GX_BL_INVSRCALPHA;
                    // A destination factor uses the alpha already in the frame buffer, not the
                    // register's 0x42, which replaces the alpha only once the blend is done.
                    const int alpha = channel(sourceAlpha ? source : destination, 3);
                    const int fs = pair[0] == GX_BL_SRCALPHA || pair[0] == GX_BL_DSTALPHA ? alpha : 255 - alpha;
                    int expected[4];
                    for (int k = 0; k < 4; ++k) {
                        // In every pair the second factor is the complement of the first, so 255 -
                        // fs serves for it whichever pair is drawn.
                        const int v = channel(source, k) * fs + channel(destination, k) * (255 - fs);
                        // This is v / 255 + 1/2 rounded down, in whole numbers. Source green 255
                        // over destination 32 with alpha 128: v = 255 x 128 + 32 x 127 = 36704,
                        // and (73408 + 255) / 510 = 144, the nearest to 143.94. No tie can arise,
                        // since 255 is odd.
                        expected[k] = (2 * v + 255) / 510;
                    }
                    if (mode == kAlphaOnly) {
                        for (int k = 0; k < 3; ++k) expected[k] = channel(destination, k);
                    }
                    if (mode == kColourOnly) expected[3] = channel(destination, 3);
                    if (mode == kDestinationAlpha) expected[3] = 0x42;
                    const auto u = [&](int k) { return static_cast<uint32_t>(expected[k]); };
                    EXPECT_EQ(Peek(7, 7), Argb(u(0), u(1), u(2), u(3)));
                }
            }
        }
    }
}

// The steps build on each other: each expected pixel holds the bytes that the quad before it left
// and the current mask protects.
TEST_F(GXPipelineTest, UpdateMasksAndDestinationAlpha) {
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x11223344);
    GXSetColorUpdate(GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(7, 7), Argb(0x11, 0x22, 0x33, 0xFF)) << "alpha written, colour kept";
    GXSetColorUpdate(GX_TRUE);
    GXSetAlphaUpdate(GX_FALSE);
    // The source alpha is 0, so the 0xFF expected next can only be the one written by the quad
    // before.
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x55667700);
    EXPECT_EQ(Peek(7, 7), Argb(0x55, 0x66, 0x77, 0xFF));
    GXSetAlphaUpdate(GX_TRUE);
    GXSetDstAlpha(GX_TRUE, 0x42);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x01020304);
    EXPECT_EQ(Peek(7, 7), Argb(1, 2, 3, 0x42));
}

// The cases sit on or near the reference values, where strict and inclusive compares part. At
// alpha 0x40 EQUAL and GEQUAL both pass, so XOR rejects; at 0x50 only the second passes, so it
// draws. XNOR is the reverse: it draws at 0x30, where both pass, and rejects at 0x40, where only
// LEQUAL does.
TEST_F(GXPipelineTest, AlphaCompareOperations) {
    struct Case {
        GXCompare comp0;
        uint8_t ref0;
        GXAlphaOp op;
        GXCompare comp1;
        uint8_t ref1;
        uint8_t alpha;
        bool drawn;
    } cases[] = {
        {GX_GREATER, 0x40, GX_AOP_AND, GX_LESS, 0x80, 0x60, true},
        {GX_GREATER, 0x40, GX_AOP_AND, GX_LESS, 0x80, 0x90, false},
        {GX_GREATER, 0x40, GX_AOP_OR, GX_NEVER, 0, 0x41, true},
        {GX_LESS, 0x40, GX_AOP_OR, GX_NEVER, 0, 0x40, false},
        {GX_EQUAL, 0x40, GX_AOP_XOR, GX_GEQUAL, 0x40, 0x40, false},
        {GX_EQUAL, 0x40, GX_AOP_XOR, GX_GEQUAL, 0x40, 0x50, true},
        {GX_LEQUAL, 0x40, GX_AOP_XNOR, GX_NEQUAL, 0x40, 0x30, true},
        {GX_LEQUAL, 0x40, GX_AOP_XNOR, GX_NEQUAL, 0x40, 0x40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << int{c.alpha} << " op " << c.op);
        // The test is opened again so that the black background is drawn in full; under the case's
        // own compare it might be rejected and leave the last result in place.
        GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x000000FF);
        GXSetAlphaCompare(c.comp0, c.ref0, c.op, c.comp1, c.ref1);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, 0xFFFFFF00u | c.alpha);
        EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, c.drawn ? 0xFFFFFFu : 0u);
    }
}

TEST_F(GXPipelineTest, DepthBeforeTexturingIsWrittenEvenWhenAlphaFails) {
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    GXSetAlphaCompare(GX_GREATER, 0x80, GX_AOP_AND, GX_ALWAYS, 0);
    uint32_t z = 0;
    GXSetZCompLoc(GX_FALSE);  // after texturing: the rejected pixel leaves depth alone
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0xFFFFFF10);
    GXPeekZ(7, 7, &z);
    EXPECT_EQ(z, 0xFFFFFFu);
    GXSetZCompLoc(GX_TRUE);  // before texturing: depth is written first
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0xFFFFFF10);
    GXPeekZ(7, 7, &z);
    // Depth 0.5 is stored as 0x800000 in 24 bits. The colour probed next is still black, so only
    // depth got through.
    EXPECT_EQ(z, 0x800000u);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0u);
    // A farther quad now fails the depth test; an equal one passes GX_EQUAL.
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.75f, 0xFF0000FF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0u);
    // Depth writing is off from here on, so the stored 0x800000 stays the reference for the equal
    // and less tests that follow.
    GXSetZMode(GX_TRUE, GX_EQUAL, GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x00FF00FF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0x00FF00u);
    // A depth offset pulls a coplanar decal in front for a less test.
    GXSetZMode(GX_TRUE, GX_LESS, GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x0000FFFF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0x00FF00u);
    // The offset is a fraction of the depth range: 0.00001 of 0xFFFFFF is about 168 steps, ample
    // for a strict less test at the same depth.
    GXSetZScaleOffset(1.0f, -0.00001f);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x0000FFFF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(GXPipelineTest, FogBlendsTowardItsColourByDepth) {
    // Orthographic linear fog over depth 0..1: a quad at depth 0.5 is half fogged.
    GXSetFog(GX_FOG_ORTHO_LIN, 0, 1, 0, 1, {255, 255, 255, 255});
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x000000FF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, Argb(128, 128, 128, 0));
    ColourQuad(0, 0, 0.05f, 0.05f, 0.0f, 0x000000FF);  // depth 0: no fog
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0u);
    // Perspective linear fog from eye distance 0 to 100, near 1, far 100: a
    // quad 50 units away is half fogged.
    const float n = 1, f = 100;
    // This maps the near plane to -1 and the far plane to 0 after the divide. At 50 units z is
    // -50/99 and w is 50, about -0.01, so the stored depth is already 0.99 of the range. Half fog
    // therefore shows that eye distance is recovered from the depth; fogging by the depth itself
    // would give almost pure blue.
    Mtx44 p = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -n / (f - n), -f * n / (f - n)}, {0, 0, -1, 0}};
    GXSetProjection(p, GX_PERSPECTIVE);
    GXSetFog(GX_FOG_PERSP_LIN, 0, 100, n, f, {0, 0, 255, 255});
    // At this distance the corners fall at twice the screen's half width and height, so the quad
    // is cut to the screen and covers the centre probe.
    ColourQuad(-100, -100, 100, 100, -50, 0xFF0000FF);
    EXPECT_EQ(Peek(320, 240) & 0xFFFFFF, Argb(128, 0, 128, 0));
    GXSetFog(GX_FOG_NONE, 0, 0, 0, 0, {0, 0, 0, 0});
    ColourQuad(-100, -100, 100, 100, -50, 0xFF0000FF);
    EXPECT_EQ(Peek(320, 240) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(GXPipelineTest, CullingByWinding) {
    GXSetCullMode(GX_CULL_BACK);
    // Clockwise on screen (y down): front, drawn.
    ColourQuad(0, 0, 0.5f, 0.5f, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(10, 10), 0xFFFFFFFFu);
    // The quad keeps its winding and changes colour, so white left in place means it was culled
    // and red would mean it was drawn.
    GXSetCullMode(GX_CULL_FRONT);
    ColourQuad(0, 0, 0.5f, 0.5f, 0, 0xFF0000FF);
    EXPECT_EQ(Peek(10, 10), 0xFFFFFFFFu) << "front faces culled";
    GXSetCullMode(GX_CULL_ALL);
    ColourQuad(0, 0, 0.5f, 0.5f, 0, 0xFF0000FF);
    EXPECT_EQ(Peek(10, 10), 0xFFFFFFFFu);
}

TEST_F(GXPipelineTest, ScissorAndSharedEdgesDrawEachPixelOnce) {
    GXSetScissor(100, 50, 20, 10);
    ColourQuad(0, 0, 1, 1, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(99, 55), 0u);
    EXPECT_EQ(Peek(100, 50), 0xFFFFFFFFu);
    EXPECT_EQ(Peek(119, 59), 0xFFFFFFFFu);
    EXPECT_EQ(Peek(120, 59), 0u);
    EXPECT_EQ(Peek(119, 60), 0u);
    // Additive quads split on the diagonal: every pixel is hit exactly once.
    GXSetScissor(0, 0, 640, 480);
    GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP);
    // With additive blending a pixel missed on the diagonal stays at 0 and one drawn by both
    // triangles reaches 0x20. The white left by the scissored quad begins at column 100, outside
    // these 64 x 48 pixels, so the sum starts from 0 here.
    ColourQuad(0, 0, 0.1f, 0.1f, 0, 0x10101010);
    for (uint16_t y = 0; y < 48; ++y) {
        for (uint16_t x = 0; x < 64; ++x) ASSERT_EQ(Peek(x, y) & 0xFF, 0x10u) << x << "," << y;
    }
}

}  // namespace
