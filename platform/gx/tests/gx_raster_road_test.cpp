// The specialised roads against the general per-pixel road: random scenes
// (textures, filters, wraps, stage inputs and operations, constant or
// varying colours, blending, update masks, depth and alpha tests, shifted
// whole-screen passes, rectangles and loose triangles) drawn once with the
// specialised roads and once without, on one raster thread with the plain
// loops and on several with the wide ones;
// every pixel of the frame buffer must be the same, and the roads must have
// drawn a good share of the pixels (or the comparison would prove nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gx/tests/gx_pipeline_fixture.h"

namespace {

using gx_pipeline_test::GXPipelineTest;

// Positions in these tests are fractions of the screen, so a distance in pixels becomes a position
// when divided by these: 16 pixels across is 16 / 640 = 0.025.
constexpr int kScreenW = 640, kScreenH = 480;

// An RGBA8 texture in its 4 x 4 tiles (alpha and red, then green and blue).
std::vector<uint8_t> TileRGBA8(const std::vector<uint8_t>& rgba, int w, int h) {
    // Both sides must be multiples of 4, because the loops below read whole tiles and would run
    // past the end of a partial one.
    std::vector<uint8_t> out(size_t(w) * h * 4);
    size_t at = 0;
    for (int ty = 0; ty < h; ty += 4) {
        for (int tx = 0; tx < w; tx += 4) {
            for (int i = 0; i < 16; ++i) {
                // The four bytes of one texel land in two halves of a 64-byte tile. In a 64-wide
                // image, texel (5, 2) is in the second tile (at = 64) with i = 9, so alpha goes to
                // 82, red to 83, green to 114 and blue to 115.
                const uint8_t* p = &rgba[(size_t(ty + i / 4) * w + tx + i % 4) * 4];
                out[at + 2 * i] = p[3];
                out[at + 2 * i + 1] = p[0];
                out[at + 32 + 2 * i] = p[1];
                out[at + 33 + 2 * i] = p[2];
            }
            at += 64;
        }
    }
    return out;
}

// The data is already in the tile order of its format. Texture objects are given a pointer into
// it, so a Texture has to outlive the drawing that reads it.
struct Texture {
    int w, h;
    GXTexFmt format;
    std::vector<uint8_t> data;
};

std::vector<Texture> MakeTextures(std::mt19937& rng) {
    std::vector<Texture> textures;
    auto rgba = [&](int w, int h) {
        std::vector<uint8_t> p(size_t(w) * h * 4);
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
        return Texture{w, h, GX_TF_RGBA8, TileRGBA8(p, w, h)};
    };
    // The order matters: the background of each scene takes entry 0, which has one texel for each
    // screen pixel. Later draws pick among all three.
    textures.push_back(rgba(kScreenW, kScreenH));
    textures.push_back(rgba(64, 32));
    // One byte per texel of random noise needs no tiling, since any arrangement of random bytes is
    // as good as another.
    Texture i8{16, 8, GX_TF_I8, std::vector<uint8_t>(16 * 8)};
    for (uint8_t& b : i8.data) b = static_cast<uint8_t>(rng());
    textures.push_back(i8);
    return textures;
}

class GXRoadTest : public GXPipelineTest {
protected:
    // What one call of Draw leaves behind: the frame's bytes, and the counters as they stood when
    // it was finished.
    struct Frame {
        std::vector<uint8_t> colour;
        // These are running totals that carry on from one Start to the next, not counts for this
        // frame, so the caller subtracts an earlier reading.
        GXHostRasterStats stats;
    };

    // One random scene; the same seed draws the same scene either way.
    static Frame Draw(uint32_t seed, bool roads, uint32_t threads, bool wide) {
        GXHostConfig config{GXHostBackEnd::Raster};
        config.rasterThreads = threads;
        config.wideVectors = wide;
        // The one setting that differs between the two draws of a comparison. It must not
        // influence any random choice below, or the two frames would show different scenes.
        config.specialisedRoads = roads;
        Start(config);
        std::mt19937 rng(seed);
        // Gives 0 to n - 1, so n must be above zero. Several calls can stand in one argument list,
        // where the compiler chooses their order. A seed therefore names a scene within one build,
        // which is enough because both draws run this same code.
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto chance = [&](int percent) { return pick(100) < percent; };
        std::vector<Texture> textures = MakeTextures(rng);
        // Lighting is off and the material comes from the vertex, so the colour sent with each
        // corner reaches the stage unchanged, apart from being interpolated.
        GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
        GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetNumTevStages(1);
        const GXTevColorArg colourArgs[] = {GX_CC_ZERO, GX_CC_TEXC, GX_CC_RASC, GX_CC_ONE, GX_CC_HALF, GX_CC_KONST,
                                            GX_CC_C0, GX_CC_TEXA, GX_CC_RASA, GX_CC_CPREV, GX_CC_APREV};
        const GXTevAlphaArg alphaArgs[] = {GX_CA_ZERO, GX_CA_TEXA, GX_CA_RASA, GX_CA_KONST, GX_CA_A0, GX_CA_APREV};
        const GXTevMode modes[] = {GX_MODULATE, GX_REPLACE, GX_DECAL, GX_BLEND, GX_PASSCLR};
        auto colour = [&] { return static_cast<uint32_t>(rng()); };
        // Seven draws share three objects in turn: draws 0, 3 and 6 all use slot 0, each setting
        // it up again before loading it.
        GXTexObj objects[3];
        for (int draw = 0; draw < 7; ++draw) {
            const bool first = draw == 0;  // a background over the whole screen, drawn as it is
            const Texture& tex = textures[first ? 0 : static_cast<size_t>(pick(3))];
            GXTexObj& object = objects[draw % 3];
            const bool clamp = first || chance(80);
            // When not clamped, the two axes wrap differently, repeat across and mirror down, so
            // one draw exercises both.
            GXInitTexObj(&object, const_cast<uint8_t*>(tex.data.data()), static_cast<uint16_t>(tex.w),
                         static_cast<uint16_t>(tex.h), tex.format, clamp ? GX_CLAMP : GX_REPEAT,
                         clamp ? GX_CLAMP : GX_MIRROR, GX_FALSE);
            const GXTexFilter filter = first || chance(80) ? GX_NEAR : GX_LINEAR;
            GXInitTexObjLOD(&object, filter, filter, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
            GXLoadTexObj(&object, GX_TEXMAP0);
            const bool textured = first || chance(80);
            // One draw in five or so has no texture. The stage inputs are picked independently of
            // this, so such a stage may still name a texture input.
            GXSetTevOrder(GX_TEVSTAGE0, textured ? GX_TEXCOORD0 : GX_TEXCOORD_NULL,
                          textured ? GX_TEXMAP0 : GX_TEXMAP_NULL, GX_COLOR0A0);
            // Stage state outlives a draw, so a swap chosen by an earlier draw has to be undone
            // here.
            GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
            if (first) {
                GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
            } else if (chance(50)) {
                GXSetTevOp(GX_TEVSTAGE0, modes[pick(5)]);
            } else {
                GXSetTevColorIn(GX_TEVSTAGE0, colourArgs[pick(11)], colourArgs[pick(11)], colourArgs[pick(11)],
                                colourArgs[pick(11)]);
                GXSetTevAlphaIn(GX_TEVSTAGE0, alphaArgs[pick(6)], alphaArgs[pick(6)], alphaArgs[pick(6)],
                                alphaArgs[pick(6)]);
                // About 70 in 100 of these stages use a plain clamped add with no bias or scale.
                // The rest pick bias and scale at random, and about half of them subtract in
                // colour. Colour is clamped in both cases; alpha may go unclamped.
                const bool plain = chance(70);
                GXSetTevColorOp(GX_TEVSTAGE0, plain || chance(50) ? GX_TEV_ADD : GX_TEV_SUB,
                                plain ? GX_TB_ZERO : static_cast<GXTevBias>(pick(3)),
                                plain ? GX_CS_SCALE_1 : static_cast<GXTevScale>(pick(4)), GX_TRUE, GX_TEVPREV);
                GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, plain ? GX_TB_ZERO : static_cast<GXTevBias>(pick(3)),
                                GX_CS_SCALE_1, plain || chance(50) ? GX_TRUE : GX_FALSE, GX_TEVPREV);
                GXSetTevColor(GX_TEVREG0, GXColor{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                  static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
                // A single-stage scene can name the previous result as an input before any stage
                // has written it, so the register is given a known value here.
                GXSetTevColor(GX_TEVPREV, GXColor{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                  static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
                GXSetTevKColor(GX_KCOLOR0, GXColor{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                   static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
                // The constant input of the colour side is the random K0 set above. The alpha side
                // takes either K0's alpha or the fixed fraction 3/8.
                GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K0);
                GXSetTevKAlphaSel(GX_TEVSTAGE0, chance(50) ? GX_TEV_KASEL_K0_A : GX_TEV_KASEL_3_8);
                if (chance(20)) {
                    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_BLUE, GX_CH_ALPHA, GX_CH_RED, GX_CH_GREEN);
                    // The second table applies to the texture and the first to the vertex colour.
                    // The stage then sees the texel's blue as red, alpha as green, red as blue and
                    // green as alpha.
                    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP1);
                }
            }
            // Out of ten, 0 to 2 write without blending, 3 to 8 blend with two random factors, and
            // 9 combines with the frame by exclusive or. The background takes 0, so it replaces
            // what was there.
            const int blend = first ? 0 : pick(10);
            if (blend < 3) {
                GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_COPY);
            } else if (blend < 9) {
                GXSetBlendMode(GX_BM_BLEND, static_cast<GXBlendFactor>(pick(8)), static_cast<GXBlendFactor>(pick(8)),
                               GX_LO_COPY);
            } else {
                GXSetBlendMode(GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GX_LO_XOR);
            }
            GXSetColorUpdate(first || chance(90) ? GX_TRUE : GX_FALSE);
            GXSetAlphaUpdate(first || chance(50) ? GX_TRUE : GX_FALSE);
            GXSetDstAlpha(!first && chance(15) ? GX_TRUE : GX_FALSE, static_cast<uint8_t>(rng()));
            // Six in ten draws leave depth off, two test it with a comparison that lets all pass,
            // and two compare for less or equal and write. The background's 2 keeps it out of the
            // depth buffer.
            const int depth = first ? 2 : pick(10);
            if (depth < 6) GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
            else if (depth < 8) GXSetZMode(GX_TRUE, GX_ALWAYS, GX_FALSE);
            else GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
            // The second comparison lets all pass and the two are joined by AND, so the first
            // alone decides: a pixel survives if its alpha is above the random reference.
            if (!first && chance(10)) GXSetAlphaCompare(GX_GREATER, static_cast<uint8_t>(rng()), GX_AOP_AND, GX_ALWAYS, 0);
            else GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);

            // Corners: position (in the unit square), colour, coordinate.
            float pos[4][2], uv[4][2];
            uint32_t rgba[4];
            // 0 is a shifted whole-screen pass, 1 a rectangle and 2 a quad with its corners moved.
            // The background is a pass with no shift.
            const int shape = first ? 0 : pick(3);
            if (shape == 0) {
                // A whole-screen pass shifted by whole pixels, the texture stretched over it.
                const float dx = first ? 0.0f : static_cast<float>(pick(41) - 20) / kScreenW;
                const float dy = first ? 0.0f : static_cast<float>(pick(41) - 20) / kScreenH;
                const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                for (int i = 0; i < 4; ++i) {
                    pos[i][0] = p[i][0] + dx;
                    pos[i][1] = p[i][1] + dy;
                    uv[i][0] = p[i][0];
                    uv[i][1] = p[i][1];
                }
            } else {
                // A rectangle or a loose quad, at texel for pixel or any scale.
                const float x0 = static_cast<float>(pick(600)) / kScreenW, y0 = static_cast<float>(pick(440)) / kScreenH;
                const float w = static_cast<float>(1 + pick(300)) / kScreenW, h = static_cast<float>(1 + pick(200)) / kScreenH;
                // The start is -20 to 19 texels from the texture's edge. A negative start makes
                // the wrap mode matter from the first pixel.
                const float u0 = static_cast<float>(pick(40) - 20) / static_cast<float>(tex.w);
                const float v0 = static_cast<float>(pick(40) - 20) / static_cast<float>(tex.h);
                const bool oneToOne = chance(60);
                // At one to one, 100 pixels over a 64-wide texture give 100 / 64 = 1.5625, which
                // is 100 texels. Otherwise the span is 0 to 2.99 textures, where 0 holds one
                // coordinate across the whole side.
                const float uw = oneToOne ? w * kScreenW / static_cast<float>(tex.w) : static_cast<float>(pick(300)) / 100.0f;
                const float vh = oneToOne ? h * kScreenH / static_cast<float>(tex.h) : static_cast<float>(pick(300)) / 100.0f;
                const float p[4][2] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
                const float t[4][2] = {{u0, v0}, {u0 + uw, v0}, {u0 + uw, v0 + vh}, {u0, v0 + vh}};
                for (int i = 0; i < 4; ++i) {
                    pos[i][0] = p[i][0];
                    pos[i][1] = p[i][1];
                    uv[i][0] = t[i][0];
                    uv[i][1] = t[i][1];
                    if (shape == 2) {  // a corner moved: no longer a rectangle
                        // Each corner moves by -30 to 29 pixels on its own, so a narrow quad can
                        // even end up with crossed edges. The coordinates stay as they were, which
                        // makes their slopes differ between the quad's triangles.
                        pos[i][0] += static_cast<float>(pick(60) - 30) / kScreenW;
                        pos[i][1] += static_cast<float>(pick(60) - 30) / kScreenH;
                    }
                }
            }
            const bool oneColour = first || chance(75);
            // Drawn from the generator even when the corners get colours of their own; with one
            // colour all four share it.
            const uint32_t c = colour();
            for (uint32_t& corner : rgba) corner = oneColour ? c : colour();
            const float z = -static_cast<float>(pick(100)) / 100.0f;
            GXBegin(GX_QUADS, GX_VTXFMT0, 4);
            for (int i = 0; i < 4; ++i) {
                GXPosition3f32(pos[i][0], pos[i][1], z);
                GXColor1u32(rgba[i]);
                GXTexCoord2f32(uv[i][0], uv[i][1]);
            }
            GXEnd();
        }
        // The drawing has to be finished before the frame and counters are read, and before the
        // textures, which are local to this call, are destroyed.
        GXDrawDone();
        Frame frame;
        const uint8_t* efb = GXHostEfbColour();
        frame.colour.assign(efb, efb + size_t{GXHostEfbWidth} * kScreenH * 4);
        frame.stats = GXHostGetRasterStats();
        return frame;
    }
};

TEST_F(GXRoadTest, SpecialisedRoadsDrawEveryPixelAsTheGeneralRoad) {
    // Summed over all seeds and both ways, since the share of road pixels is judged on the total
    // and not for each scene.
    uint64_t roadPixels = 0, allPixels = 0;
    // One raster thread with the plain loops, three with the wide ones (where
    // the processor has them).
    const struct {
        uint32_t threads;
        bool wide;
    } ways[] = {{1, false}, {3, true}};
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        for (const auto& way : ways) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << way.threads << " raster threads");
            // Read before the general draw so that the next assertion can show the road counter
            // did not move during it.
            const GXHostRasterStats before = GXHostGetRasterStats();
            const Frame general = Draw(seed, false, way.threads, way.wide);
            ASSERT_EQ(general.stats.roadPixels, before.roadPixels) << "roads taken while turned off";
            const Frame special = Draw(seed, true, way.threads, way.wide);
            // The general draw came directly before, so its closing totals are the starting point
            // of the special one, and the difference counts that one frame.
            roadPixels += special.stats.roadPixels - general.stats.roadPixels;
            allPixels += special.stats.visitedPixels - general.stats.visitedPixels;
            ASSERT_EQ(general.colour.size(), special.colour.size());
            size_t differing = 0, firstAt = 0;
            for (size_t i = 0; i < general.colour.size(); ++i) {
                if (general.colour[i] == special.colour[i]) continue;
                // The increment comes after the comparison, so only the first mismatch stores its
                // place. Byte 10, for example, is reported as channel 2 of pixel 2.
                if (differing++ == 0) firstAt = i;
            }
            EXPECT_EQ(differing, 0u) << "first at pixel " << firstAt / 4 % GXHostEfbWidth << ", "
                                     << firstAt / 4 / GXHostEfbWidth << " channel " << firstAt % 4;
        }
    }
    // The scenes are drawn for the roads: most of their pixels take one.
    EXPECT_GT(roadPixels, allPixels / 3);
}

// Stages with any arithmetic operation (add or subtract, each bias, scale
// and clamp), run channel by channel on the specialised road, against the
// general road's pixel-by-pixel stage: one cell of the screen per setting,
// its result kept unclamped in a register and its low eight bits shown by a
// second stage (b times one), varying texels and colours as inputs.
TEST_F(GXRoadTest, ArithmeticStagesDrawEveryPixelAsTheGeneralRoad) {
    std::mt19937 rng(11);
    std::vector<uint8_t> pixels(size_t(64) * 32 * 4);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> tiled = TileRGBA8(pixels, 64, 32);
    const struct {
        uint32_t threads;
        bool wide;
    } ways[] = {{1, false}, {3, true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(testing::Message() << way.threads << " raster threads");
        std::vector<uint8_t> frames[2];
        for (const bool roads : {false, true}) {
            GXHostConfig config{GXHostBackEnd::Raster};
            config.rasterThreads = way.threads;
            config.wideVectors = way.wide;
            config.specialisedRoads = roads;
            Start(config);
            GXTexObj texture;
            // The tiles are made once, outside the loops, so all four frames read the same
            // texture.
            GXInitTexObj(&texture, const_cast<uint8_t*>(tiled.data()), 64, 32, GX_TF_RGBA8, GX_REPEAT, GX_REPEAT,
                         GX_FALSE);
            GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
            GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
            TextureMode(texture, GX_COLOR0A0);
            // TextureMode leaves a layout of position and coordinate, so the vertex colour is
            // added after it.
            GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
            GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
            GXSetNumTevStages(2);
            GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
            // Passing the register through as b keeps its low eight bits. An unclamped 300 shows
            // as 44 and -1 as 255, whereas clamping in the first stage would have given 255 and 0.
            GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_C0, GX_CC_ONE, GX_CC_ZERO);
            GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_A0, GX_CA_KONST, GX_CA_ZERO);
            GXSetTevKAlphaSel(GX_TEVSTAGE1, GX_TEV_KASEL_1);
            GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
            GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
            GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_TEXC, GX_CC_RASC, GX_CC_TEXA, GX_CC_CPREV);
            GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_TEXA, GX_CA_RASA, GX_CA_KONST, GX_CA_APREV);
            // The first stage adds to this as its d input, before the second stage writes the same
            // register.
            GXSetTevColor(GX_TEVPREV, GXColor{200, 17, 90, 140});
            GXSetTevKColor(GX_KCOLOR0, GXColor{30, 60, 90, 177});
            GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_K0_A);
            // Seeded anew for each frame, so the frames with and without roads get the same corner
            // colours in the same order.
            std::mt19937 corners(5);
            int cell = 0;
            for (const GXTevOp op : {GX_TEV_ADD, GX_TEV_SUB}) {
                for (const GXTevBias bias : {GX_TB_ZERO, GX_TB_ADDHALF, GX_TB_SUBHALF}) {
                    for (const GXTevScale scale : {GX_CS_SCALE_1, GX_CS_SCALE_2, GX_CS_SCALE_4, GX_CS_DIVIDE_2}) {
                        for (const GXBool clamp : {GX_TRUE, GX_FALSE}) {
                            GXSetTevColorOp(GX_TEVSTAGE0, op, bias, scale, clamp, GX_TEVREG0);
                            GXSetTevAlphaOp(GX_TEVSTAGE0, op, bias, scale, clamp, GX_TEVREG0);
                            // 2 operations x 3 biases x 4 scales x 2 clamps make 48 cells, filling
                            // 8 columns and 6 rows of 80 x 80 pixels. Cell 13 is column 5, row 1:
                            // add, half added, scale 4, unclamped. A new setting would need a
                            // larger grid.
                            const float x = static_cast<float>(cell % 8) / 8, y = static_cast<float>(cell / 8) / 6;
                            const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                            GXBegin(GX_QUADS, GX_VTXFMT0, 4);
                            for (const auto& c : p) {
                                GXPosition3f32(x + c[0] / 8, y + c[1] / 6, 0);
                                GXColor1u32(static_cast<uint32_t>(corners()));
                                // Coordinates run past 1, so the texture repeats inside a cell:
                                // about 83 texels across and 54 down over 80 pixels, one axis
                                // slightly shrunk and the other enlarged.
                                GXTexCoord2f32(c[0] * 1.3f, c[1] * 1.7f);
                            }
                            GXEnd();
                            ++cell;
                        }
                    }
                }
            }
            GXDrawDone();
            frames[roads].assign(GXHostEfbColour(), GXHostEfbColour() + size_t{GXHostEfbWidth} * kScreenH * 4);
        }
        // The cells differ (the settings matter), and the roads draw them all alike.
        EXPECT_NE(0, std::memcmp(&frames[0][(size_t(30) * GXHostEfbWidth + 40) * 4],
                                 &frames[0][(size_t(30) * GXHostEfbWidth + 120) * 4], 4));
        size_t differing = 0;
        for (size_t i = 0; i < frames[0].size(); ++i) differing += frames[0][i] != frames[1][i];
        EXPECT_EQ(differing, 0u);
    }
}

// Each shifted whole-screen pass of the blur (copy's texels read one for one,
// tinted alpha, blended over the frame) takes the pass road on every span.
TEST_F(GXRoadTest, ShiftedWholeScreenPassesTakeThePassRoadOnEverySpan) {
    std::mt19937 rng(7);
    std::vector<uint8_t> pixels(size_t(kScreenW) * kScreenH * 4);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> tiled = TileRGBA8(pixels, kScreenW, kScreenH);
    for (const int shift : {-12, -1, 0, 5, 13}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        std::vector<uint8_t> frames[2];
        uint64_t road[2] = {};
        for (const bool roads : {false, true}) {
            GXHostConfig config{GXHostBackEnd::Raster};
            config.specialisedRoads = roads;
            Start(config);
            ColourQuad(0, 0, 1, 1, 0, 0x305070FF);
            GXTexObj texture;
            GXInitTexObj(&texture, const_cast<uint8_t*>(tiled.data()), kScreenW, kScreenH, GX_TF_RGBA8, GX_CLAMP,
                         GX_CLAMP, GX_FALSE);
            GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
            GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
            TextureMode(texture, GX_COLOR0A0);
            GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
            GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
            GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
            // This has to follow GXSetTevOp, which sets alpha inputs too. Alpha is now the vertex
            // alpha alone, while colour is the texel times white, that is, the texel itself.
            GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_RASA);
            GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
            GXSetAlphaUpdate(GX_FALSE);
            // Finishes the background first, so its pixels are not counted in the difference taken
            // around the pass.
            GXDrawDone();
            const GXHostRasterStats before = GXHostGetRasterStats();
            // The pass moves by the same number of pixels on both axes but in opposite directions:
            // shift 13 goes right by 13 and up by 13.
            const float dx = static_cast<float>(shift) / kScreenW, dy = static_cast<float>(-shift) / kScreenH;
            GXBegin(GX_QUADS, GX_VTXFMT0, 4);
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                GXPosition3f32(c[0] + dx, c[1] + dy, 0);
                GXColor1u32(0xFFFFFF55);
                GXTexCoord2f32(c[0], c[1]);
            }
            GXEnd();
            GXDrawDone();
            const GXHostRasterStats after = GXHostGetRasterStats();
            road[roads] = after.roadPixels - before.roadPixels;
            frames[roads].assign(GXHostEfbColour(), GXHostEfbColour() + size_t{GXHostEfbWidth} * kScreenH * 4);
            if (roads) {
                // With the roads on, the pixels they drew must equal all the pixels visited, so no
                // span fell back to the general road.
                EXPECT_EQ(road[1], after.visitedPixels - before.visitedPixels);
            }
        }
        EXPECT_EQ(road[0], 0u);
        // The part still on the screen loses the shift on each axis. For 13 that is 627 x 467 =
        // 292809 pixels, and for -12 it is 628 x 468 = 293904.
        EXPECT_EQ(size_t(road[1]), size_t(kScreenW - std::abs(shift)) * (kScreenH - std::abs(shift)));
        EXPECT_TRUE(frames[0] == frames[1]);
        // A hand-worked pixel inside the pass: the tap's alpha 0x55 weighs
        // the texel over the background (colour 0x30,0x50,0x70; alpha kept).
        const int x = 320, y = 200;
        // Undoes the shift to find the texel under the pixel: for shift 13, pixel (320, 200) shows
        // texel (307, 213). The source is the untiled array, so channels are in red, green, blue
        // order.
        const uint8_t* t = &pixels[(size_t(y + shift) * kScreenW + (x - shift)) * 4];
        const uint8_t background[4] = {0x30, 0x50, 0x70, 0xFF};
        const uint8_t* got = &frames[1][(size_t(y) * GXHostEfbWidth + x) * 4];
        for (int k = 0; k < 3; ++k) {
            // Adding 128 and folding in the high byte divides by 255 with rounding. A texel of 100
            // over 48 gives 8500 + 8160 + 128 = 16788, then (16788 + 65) >> 8 = 65.
            const int v = t[k] * 0x55 + background[k] * (255 - 0x55) + 128;
            EXPECT_EQ(got[k], (v + (v >> 8)) >> 8) << "channel " << k;
        }
        EXPECT_EQ(got[3], 0xFF);
    }
}

}  // namespace

namespace {

// A frame copied into an RGBA8 image that was drawn before (its texels set
// from the copy, not decoded again) shows as the same bytes decoded afresh
// from another image, and the copy's tiles are the same with the wide loops
// and without.
TEST_F(GXRoadTest, FrameCopiedIntoADrawnImageShowsAsItsTilesDecodedAfresh) {
    constexpr uint16_t kW = 64, kH = 32;
    std::vector<uint8_t> tiles[2];
    std::vector<uint8_t> shown[2];
    for (const bool wide : {false, true}) {
        GXHostConfig config{GXHostBackEnd::Raster};
        config.wideVectors = wide;
        Start(config);
        std::vector<uint8_t> image(GXGetTexBufferSize(kW, kH, GX_TF_RGBA8, GX_FALSE, 0));
        GXTexObj copied;
        GXInitTexObj(&copied, image.data(), kW, kH, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXInitTexObjLOD(&copied, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        // Takes 64 x 32 pixels from row 8 down. The frame is not cleared by the copy, so the bands
        // are still there for the second one.
        auto copy = [&](uint16_t left) {
            GXSetTexCopySrc(left, 8, kW, kH);
            GXSetTexCopyDst(kW, kH, GX_TF_RGBA8, GX_FALSE);
            GXCopyTex(image.data(), GX_FALSE);
        };
        // Draws the image at one texel per pixel from row 240, below the bands, so showing it does
        // not disturb what is copied. It returns to colour drawing at the end.
        auto show = [&](GXTexObj& texture, float x) {
            TextureMode(texture, GX_COLOR0A0);
            GXBegin(GX_QUADS, GX_VTXFMT0, 4);
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                GXPosition3f32(x + c[0] * kW / kScreenW, 0.5f + c[1] * kH / kScreenH, 0);
                GXTexCoord2f32(c[0], c[1]);
            }
            GXEnd();
            ColourMode();
        };
        // Four bands of colour with alpha, copied, drawn once (decoded)...
        const uint32_t colours[4] = {0xFF204080, 0x10E0A033, 0x80808000, 0x01FE7FC4};
        // The bands overlap, later over earlier: they start at columns 0, 12.8, 25.6 and 38.4. The
        // copies from columns 0 and 24 therefore hold different pictures, and stale texels would
        // be noticed.
        for (int i = 0; i < 4; ++i) ColourQuad(i * 0.02f, 0, (i + 1) * 0.02f + 0.05f, 0.2f, 0, colours[i]);
        copy(0);
        show(copied, 0.5f);
        // ... then another part of the frame copied over it and drawn again.
        copy(24);
        show(copied, 0.6f);
        // Taken after the second copy. Its own address makes it a different image from the one
        // already drawn, and it must live until the drawing is done.
        std::vector<uint8_t> fresh(image);  // the same bytes, decoded from scratch
        GXTexObj afresh;
        GXInitTexObj(&afresh, fresh.data(), kW, kH, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXInitTexObjLOD(&afresh, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        show(afresh, 0.8f);
        GXDrawDone();
        const uint8_t* efb = GXHostEfbColour();
        for (uint32_t y = 240; y < 240u + kH; ++y) {
            // Columns 384 and 512 are where 0.6 and 0.8 of the screen width fall. The quads are 64
            // wide, so the two do not overlap.
            const uint8_t* refreshed = efb + (size_t{y} * GXHostEfbWidth + 384) * 4;
            const uint8_t* decoded = efb + (size_t{y} * GXHostEfbWidth + 512) * 4;
            ASSERT_EQ(0, std::memcmp(refreshed, decoded, size_t{kW} * 4)) << "row " << y;
            shown[wide].insert(shown[wide].end(), refreshed, refreshed + size_t{kW} * 4);
        }
        tiles[wide] = image;
    }
    // Index 0 is the run with the plain loops and 1 the run with the wide ones.
    EXPECT_EQ(tiles[0], tiles[1]);
    EXPECT_EQ(shown[0], shown[1]);
    // A hand-worked texel: the second copy starts at column 24, row 8, under
    // the second band (columns 12.8 to 57.6, drawn over the first).
    EXPECT_EQ(shown[1][0], 0x10);
    EXPECT_EQ(shown[1][1], 0xE0);
    EXPECT_EQ(shown[1][2], 0xA0);
}

}  // namespace
