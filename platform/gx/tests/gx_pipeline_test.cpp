// The host rasteriser's pipeline by pixel probes where the arithmetic is
// exact: every texture format from bytes laid out here by hand in the tiled
// layouts, indexed arrays and display lists, the texture environment, both
// lighting channels, texture coordinate generation, blending and logic,
// alpha compare with depth before or after texturing, fog, copies into
// textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"

namespace {

uint32_t Peek(uint16_t x, uint16_t y) {
    uint32_t argb = 0;
    GXPeekARGB(x, y, &argb);
    return argb;
}

uint32_t Argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | r << 16 | g << 8 | b;
}

// A fixture drawing in a 640 x 480 frame over the unit square, one channel
// without lighting, one stage; depth off unless a test sets it.
class GXPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { Start({GXHostBackEnd::Raster}); }

    static void Start(const GXHostConfig& config) {
        GXHostSetConfig(config);
        Mtx44 ortho;
        C_MTXOrtho(ortho, 0, 1, 0, 1, 0, 1);
        GXSetProjection(ortho, GX_ORTHOGRAPHIC);
        Mtx identity;
        PSMTXIdentity(identity);
        GXLoadPosMtxImm(identity, GX_PNMTX0);
        GXLoadNrmMtxImm(identity, GX_PNMTX0);
        GXSetCurrentMtx(GX_PNMTX0);
        GXSetViewport(0, 0, 640, 480, 0, 1);
        GXSetScissor(0, 0, 640, 480);
        GXSetCullMode(GX_CULL_NONE);
        GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
        GXSetNumChans(1);
        GXSetCopyClear({0, 0, 0, 0}, 0xFFFFFF);  // the frame starts cleared to these
        ColourMode();
    }

    // Back to drawing vertex colours through one pass-colour stage.
    static void ColourMode() {
        GXSetNumTexGens(0);
        GXSetNumTevStages(1);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    }

    static void ColourQuad(float x0, float y0, float x1, float y1, float z, uint32_t rgba) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], z);
            GXColor1u32(rgba);
        }
        GXEnd();
    }

    // A quad over (0,0)-(w/640, h/480) showing a texture through stage 0 in
    // replace mode with point sampling; texel (x, y) covers 8 x 8 pixels
    // for a texture of w/8 x h/8 texels.
    static void TexturedQuad(GXTexObj& texture, float right, float bottom) {
        GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        TextureMode(texture, GX_COLOR0A0);
        TextureQuad(right, bottom);
    }

    // Stage 0 shows the texture loaded at map 0 in replace mode, through
    // coordinates sent with each vertex.
    static void TextureMode(GXTexObj& texture, GXChannelID channel) {
        GXLoadTexObj(&texture, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, channel);
        GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    }

    // The whole texture over (0,0)-(right, bottom).
    static void TextureQuad(float right, float bottom) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        GXPosition3f32(0, 0, 0);
        GXTexCoord2f32(0, 0);
        GXPosition3f32(right, 0, 0);
        GXTexCoord2f32(1, 0);
        GXPosition3f32(right, bottom, 0);
        GXTexCoord2f32(1, 1);
        GXPosition3f32(0, bottom, 0);
        GXTexCoord2f32(0, 1);
        GXEnd();
    }
};

// ---- texture formats -------------------------------------------------------------

struct TileLayout {
    uint32_t tileW, tileH, tileBytes, bits;
};

// Byte offset of texel (x, y) in a texture of the given width.
size_t Offset(const TileLayout& l, uint32_t x, uint32_t y, uint32_t width) {
    const uint32_t across = (width + l.tileW - 1) / l.tileW;
    const size_t tile = size_t{y / l.tileH} * across + x / l.tileW;
    return tile * l.tileBytes + ((y % l.tileH) * l.tileW + x % l.tileW) * l.bits / 8;
}

struct FormatCase {
    const char* name;
    uint32_t format;
    TileLayout layout;
    // Writes texel (x, y) into the image and returns its expected ARGB.
    std::function<uint32_t(uint8_t* image, uint32_t x, uint32_t y)> put;
};

constexpr uint32_t kSide = 8;  // texels across and down

TEST_F(GXPipelineTest, TexturedQuadShowsEveryTexelOfEachFormat) {
    auto be16 = [](uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    };
    const std::vector<FormatCase> cases = {
        {"I4", GX_TF_I4, {8, 8, 32, 4}, [](uint8_t* img, uint32_t x, uint32_t y) {
             const uint32_t i = (x + 2 * y) & 15;
             uint8_t& b = img[Offset({8, 8, 32, 4}, x, y, kSide)];
             b = static_cast<uint8_t>(x % 2 == 0 ? (b & 0x0F) | i << 4 : (b & 0xF0) | i);
             return Argb(i * 17, i * 17, i * 17, i * 17);
         }},
        {"I8", GX_TF_I8, {8, 4, 32, 8}, [](uint8_t* img, uint32_t x, uint32_t y) {
             const uint32_t i = 30 * x + y;
             img[Offset({8, 4, 32, 8}, x, y, kSide)] = static_cast<uint8_t>(i);
             return Argb(i, i, i, i);
         }},
        {"IA4", GX_TF_IA4, {8, 4, 32, 8}, [](uint8_t* img, uint32_t x, uint32_t y) {
             const uint32_t i = x + 3, a = 15 - y;
             img[Offset({8, 4, 32, 8}, x, y, kSide)] = static_cast<uint8_t>(a << 4 | i);
             return Argb(i * 17, i * 17, i * 17, a * 17);
         }},
        {"IA8", GX_TF_IA8, {4, 4, 32, 16}, [](uint8_t* img, uint32_t x, uint32_t y) {
             uint8_t* p = img + Offset({4, 4, 32, 16}, x, y, kSide);
             p[0] = static_cast<uint8_t>(200 + y);  // alpha first
             p[1] = static_cast<uint8_t>(10 * x);
             return Argb(10 * x, 10 * x, 10 * x, 200 + y);
         }},
        {"RGB565", GX_TF_RGB565, {4, 4, 32, 16}, [be16](uint8_t* img, uint32_t x, uint32_t y) {
             const uint32_t r = x * 4, g = y * 8, b = 31 - x;
             be16(img + Offset({4, 4, 32, 16}, x, y, kSide), static_cast<uint16_t>(r << 11 | g << 5 | b));
             auto e5 = [](uint32_t v) { return v << 3 | v >> 2; };
             return Argb(e5(r), g << 2 | g >> 4, e5(b), 255);
         }},
        {"RGB5A3", GX_TF_RGB5A3, {4, 4, 32, 16}, [be16](uint8_t* img, uint32_t x, uint32_t y) {
             uint8_t* p = img + Offset({4, 4, 32, 16}, x, y, kSide);
             if ((x + y) % 2 == 0) {  // opaque 5-5-5
                 const uint32_t r = x * 4, g = y * 4, b = 7;
                 be16(p, static_cast<uint16_t>(0x8000 | r << 10 | g << 5 | b));
                 auto e5 = [](uint32_t v) { return v << 3 | v >> 2; };
                 return Argb(e5(r), e5(g), e5(b), 255);
             }
             const uint32_t a = y % 8, r = x, g = 15 - x, b = y;  // 3-4-4-4
             be16(p, static_cast<uint16_t>(a << 12 | r << 8 | g << 4 | b));
             return Argb(r * 17, g * 17, b * 17, a << 5 | a << 2 | a >> 1);
         }},
        {"RGBA8", GX_TF_RGBA8, {4, 4, 64, 16}, [](uint8_t* img, uint32_t x, uint32_t y) {
             uint8_t* p = img + Offset({4, 4, 64, 16}, x, y, kSide);
             p[0] = static_cast<uint8_t>(100 + x);  // alpha, red
             p[1] = static_cast<uint8_t>(20 * y);
             p[32] = static_cast<uint8_t>(7 * x);  // green, blue
             p[33] = static_cast<uint8_t>(250 - y);
             return Argb(20 * y, 7 * x, 250 - y, 100 + x);
         }},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(GXGetTexBufferSize(kSide, kSide, c.format, GX_FALSE, 0), 0);
        uint32_t expected[kSide][kSide];
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) expected[y][x] = c.put(image.data(), x, y);
        }
        GXTexObj texture;
        GXInitTexObj(&texture, image.data(), kSide, kSide, static_cast<GXTexFmt>(c.format),
                     GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXInvalidateTexAll();
        TexturedQuad(texture, 64.0f / 640, 64.0f / 480);
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                ASSERT_EQ(Peek(static_cast<uint16_t>(x * 8 + 4), static_cast<uint16_t>(y * 8 + 4)),
                          expected[y][x])
                    << "texel " << x << "," << y;
            }
        }
    }
}

TEST_F(GXPipelineTest, ColourIndexedTexturesReadTheLoadedTable) {
    // C4 in 8 x 8 tiles with an RGB565 table, C8 in 8 x 4 tiles with RGB5A3.
    std::vector<uint8_t> c4(GXGetTexBufferSize(kSide, kSide, GX_TF_C4, GX_FALSE, 0), 0);
    std::vector<uint8_t> c8(GXGetTexBufferSize(kSide, kSide, GX_TF_C8, GX_FALSE, 0), 0);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            uint8_t& b = c4[Offset({8, 8, 32, 4}, x, y, kSide)];
            const uint8_t i = static_cast<uint8_t>((x + y) % 16);
            b = static_cast<uint8_t>(x % 2 == 0 ? (b & 0x0F) | i << 4 : (b & 0xF0) | i);
            c8[Offset({8, 4, 32, 8}, x, y, kSide)] = static_cast<uint8_t>(255 - x - 8 * y);
        }
    }
    std::vector<uint8_t> table565(32), table5a3(512);
    for (int i = 0; i < 16; ++i) {  // red ramp: red 2i (5 bits)
        const uint16_t v = static_cast<uint16_t>((2 * i) << 11);
        table565[2 * i] = static_cast<uint8_t>(v >> 8);
        table565[2 * i + 1] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < 256; ++i) {  // translucent blue of alpha (i & 7)
        const uint16_t v = static_cast<uint16_t>((i & 7) << 12 | 0xF);
        table5a3[2 * i] = static_cast<uint8_t>(v >> 8);
        table5a3[2 * i + 1] = static_cast<uint8_t>(v);
    }
    GXTlutObj t565, t5a3;
    GXInitTlutObj(&t565, table565.data(), GX_TL_RGB565, 16);
    GXInitTlutObj(&t5a3, table5a3.data(), GX_TL_RGB5A3, 256);
    GXLoadTlut(&t565, 3);
    GXLoadTlut(&t5a3, GX_BIGTLUT0);

    GXTexObj texture;
    GXInitTexObjCI(&texture, c4.data(), kSide, kSide, GX_TF_C4, GX_CLAMP, GX_CLAMP, GX_FALSE, 3);
    TexturedQuad(texture, 64.0f / 640, 64.0f / 480);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t r5 = 2 * ((x + y) % 16);
            ASSERT_EQ(Peek(static_cast<uint16_t>(x * 8 + 4), static_cast<uint16_t>(y * 8 + 4)),
                      Argb(r5 << 3 | r5 >> 2, 0, 0, 255));
        }
    }
    GXInitTexObjCI(&texture, c8.data(), kSide, kSide, GX_TF_C8, GX_CLAMP, GX_CLAMP, GX_FALSE,
                   GX_BIGTLUT0);
    TexturedQuad(texture, 64.0f / 640, 64.0f / 480);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t a = (255 - x - 8 * y) & 7;
            ASSERT_EQ(Peek(static_cast<uint16_t>(x * 8 + 4), static_cast<uint16_t>(y * 8 + 4)),
                      Argb(0, 0, 255, a << 5 | a << 2 | a >> 1));
        }
    }
}

TEST_F(GXPipelineTest, CompressedTextureDecodesItsFourBlocksPerTile) {
    // One 8 x 8 tile: blocks top-left, top-right, bottom-left, bottom-right.
    std::vector<uint8_t> image(32, 0);
    const uint16_t red = 0xF800, blue = 0x001F, white = 0xFFFF, black = 0x0000;
    auto block = [&](int n, uint16_t c0, uint16_t c1, uint8_t rows) {
        uint8_t* p = &image[n * 8];
        p[0] = static_cast<uint8_t>(c0 >> 8);
        p[1] = static_cast<uint8_t>(c0);
        p[2] = static_cast<uint8_t>(c1 >> 8);
        p[3] = static_cast<uint8_t>(c1);
        for (int i = 0; i < 4; ++i) p[4 + i] = rows;
    };
    block(0, red, blue, 0x00);    // all c0: red
    block(1, red, blue, 0x55);    // all c1: blue
    block(2, white, black, 0xAA); // c0 > c1: (2 white + black) / 3 = 170
    block(3, black, white, 0xFF); // c0 <= c1: index 3 is transparent black
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 8, 8, GX_TF_CMPR, GX_CLAMP, GX_CLAMP, GX_FALSE);
    TexturedQuad(texture, 64.0f / 640, 64.0f / 480);
    EXPECT_EQ(Peek(4, 4), Argb(255, 0, 0, 255));
    EXPECT_EQ(Peek(60, 4), Argb(0, 0, 255, 255));
    EXPECT_EQ(Peek(4, 60), Argb(170, 170, 170, 255));
    EXPECT_EQ(Peek(60, 60), Argb(0, 0, 0, 0));
}

TEST_F(GXPipelineTest, BilinearFilteringAndWrapModes) {
    // A 2 x 1 RGBA8 texture: black and white. Half way between the texel
    // centres the linear filter gives the mean; repeat and mirror fold the
    // coordinates outside 0..1.
    std::vector<uint8_t> image(64, 0);
    image[0] = 255;  // texel 0: alpha 255, black
    image[2] = 255;  // texel 1: alpha 255, white
    image[3] = 255;
    image[34] = 255;
    image[35] = 255;
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 2, 1, GX_TF_RGBA8, GX_REPEAT, GX_CLAMP, GX_FALSE);
    TextureMode(texture, GX_COLOR_NULL);
    auto sampleAt = [&](float s) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        GXPosition3f32(0, 0, 0);
        GXTexCoord2f32(s, 0.5f);
        GXPosition3f32(1, 0, 0);
        GXTexCoord2f32(s, 0.5f);
        GXPosition3f32(1, 1, 0);
        GXTexCoord2f32(s, 0.5f);
        GXPosition3f32(0, 1, 0);
        GXTexCoord2f32(s, 0.5f);
        GXEnd();
        return Peek(10, 10) & 0xFF;
    };
    EXPECT_EQ(sampleAt(0.25f), 0u);     // texel 0's centre
    EXPECT_EQ(sampleAt(0.75f), 255u);   // texel 1's centre
    EXPECT_EQ(sampleAt(0.5f), 128u);    // half way
    EXPECT_EQ(sampleAt(1.25f), 0u);     // repeat: texel 0 again
    GXInitTexObjWrapMode(&texture, GX_MIRROR, GX_CLAMP);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    EXPECT_EQ(sampleAt(1.25f), 255u);   // mirrored: texel 1
    GXInitTexObjWrapMode(&texture, GX_CLAMP, GX_CLAMP);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    EXPECT_EQ(sampleAt(1.75f), 255u);   // clamped to the last texel
}

// ---- vertices ------------------------------------------------------------------------

TEST_F(GXPipelineTest, IndexedDisplayListDrawsLikeTheImmediateCommand) {
    // Positions as signed 16-bit with 9 fraction bits and colours as 32-bit
    // words, both in host-order arrays; the list holds 16-bit big-endian
    // position indices and 8-bit colour indices, padded with no-ops.
    const int16_t positions[4][3] = {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}, {256, 256, 0}};
    const uint32_t colours[2] = {0x11223344u, 0xC0A08060u};
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_POS, GX_POS_XYZ, GX_S16, 9);
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GXSetVtxDesc(GX_VA_CLR0, GX_INDEX8);
    GXSetArray(GX_VA_POS, positions, 6);
    GXSetArray(GX_VA_CLR0, colours, 4);
    alignas(32) uint8_t list[32] = {0x98 | 4, 0x00, 0x04,  // strip of 4 in format 4
                                    0x00, 0x00, 1, 0x00, 0x01, 1,
                                    0x00, 0x02, 1, 0x00, 0x03, 1};
    GXCallDisplayList(list, sizeof list);
    EXPECT_EQ(GXHostErrorCount(), 0u);
    // 256 / 512 = 0.5: the strip covers the top-left quarter in the second colour.
    EXPECT_EQ(Peek(10, 10), Argb(0xC0, 0xA0, 0x80, 0x60));
    EXPECT_EQ(Peek(330, 10), 0u);
    const std::vector<uint8_t> viaList(GXHostEfbColour(), GXHostEfbColour() + 640 * 480 * 4);

    // The same strip sent immediately, then recorded into a list and replayed.
    SetUp();
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_POS, GX_POS_XYZ, GX_S16, 9);
    auto strip = [&] {
        GXBegin(GX_TRIANGLESTRIP, GX_VTXFMT4, 4);
        for (const auto& p : positions) {
            GXPosition3s16(p[0], p[1], p[2]);
            GXColor1u32(colours[1]);
        }
        GXEnd();
    };
    strip();
    EXPECT_TRUE(std::equal(viaList.begin(), viaList.end(), GXHostEfbColour()));
    SetUp();
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_POS, GX_POS_XYZ, GX_S16, 9);
    alignas(32) uint8_t recorded[96] = {};
    GXBeginDisplayList(recorded, sizeof recorded);
    strip();
    const uint32_t size = GXEndDisplayList();
    EXPECT_EQ(size, 64u);  // 3 + 4 x (6 + 4) = 43, padded to 64
    EXPECT_EQ(Peek(10, 10), 0u) << "recording draws nothing";
    GXCallDisplayList(recorded, size);
    EXPECT_TRUE(std::equal(viaList.begin(), viaList.end(), GXHostEfbColour()));
}

TEST_F(GXPipelineTest, TruncatedOrUnknownListIsReportedNotDrawn) {
    const uint32_t before = GXHostErrorCount();
    const uint8_t truncated[] = {0x90, 0x00, 0x03, 0, 0, 0, 0};  // 3 vertices, 4 bytes
    GXCallDisplayList(truncated, sizeof truncated);
    const uint8_t unknown[] = {0x77, 0x01, 0x02};
    GXCallDisplayList(unknown, sizeof unknown);
    EXPECT_EQ(GXHostErrorCount(), before + 2);
    EXPECT_EQ(Peek(1, 1), 0u);
}

TEST(GXThreadsTest, PictureIsTheSameForAnyNumberOfRasterThreads) {
    // Overlapping blended triangles: the order of the writes to a pixel
    // matters, so a band that ran its triangles out of order would show.
    auto draw = [](uint32_t threads) {
        GXHostConfig config;
        config.rasterThreads = threads;
        GXHostSetConfig(config);
        Mtx44 ortho = {{2, 0, 0, -1}, {0, -2, 0, 1}, {0, 0, -1, -1}, {0, 0, 0, 1}};
        GXSetProjection(ortho, GX_ORTHOGRAPHIC);
        GXSetViewport(0, 0, 640, 480, 0, 1);
        GXSetScissor(0, 0, 640, 480);
        GXSetCullMode(GX_CULL_NONE);
        GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        uint32_t seed = 7;
        auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return seed;
        };
        GXBegin(GX_TRIANGLES, GX_VTXFMT0, 60);
        for (int i = 0; i < 60; ++i) {
            GXPosition3f32(static_cast<float>(next() % 1000) / 800.0f - 0.1f,
                           static_cast<float>(next() % 1000) / 800.0f - 0.1f, 0);
            GXColor1u32(next() | 0x40);
        }
        GXEnd();
        return std::vector<uint8_t>(GXHostEfbColour(), GXHostEfbColour() + 640 * 480 * 4);
    };
    const std::vector<uint8_t> one = draw(1);
    EXPECT_EQ(draw(3), one);
    EXPECT_EQ(draw(4), one);
}

TEST_F(GXPipelineTest, TextureInputBeforeAnySampleReadsWhiteOnEveryPixel) {
    // Stage 0 passes the texture input on before stage 1 samples its map
    // (grey 50) and passes the previous colour on: each pixel must see
    // white, not what the pixel before it sampled, on one thread or many.
    std::vector<uint8_t> image(32, 50);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 8, 4, GX_TF_I8, GX_REPEAT, GX_REPEAT, GX_FALSE);
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        GXHostConfig config;
        config.rasterThreads = threads;
        Start(config);
        GXLoadTexObj(&texture, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetNumTevStages(2);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
        GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
        GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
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
        for (const uint16_t y : {0, 7, 8, 100, 479}) {
            for (const uint16_t x : {0, 1, 2, 63, 64, 639}) {
                ASSERT_EQ(Peek(x, y), Argb(255, 255, 255, 255)) << x << ", " << y;
            }
        }
    }
}

TEST_F(GXPipelineTest, RandomListsNeverCrash) {
    // Direct attributes of every kind read from random bytes: huge, tiny and
    // not-a-number values must not upset the setup or the pixel pipeline.
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_VTX, GX_SRC_VTX, GX_LIGHT0, GX_DF_CLAMP, GX_AF_SPOT);
    std::vector<uint8_t> image(32, 200);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 8, 4, GX_TF_I8, GX_MIRROR, GX_REPEAT, GX_FALSE);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX3x4, GX_TG_POS, GX_IDENTITY);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    GXSetFog(GX_FOG_PERSP_EXP2, 1, 50, 0.5f, 100, {1, 2, 3, 4});
    uint32_t seed = 12345;
    std::vector<uint8_t> list(4096);
    for (int round = 0; round < 40; ++round) {
        for (uint8_t& b : list) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        list[0] = static_cast<uint8_t>(0x80 | (round % 8) * 8 | (round % 2));  // a draw command
        const float perspective[7] = {static_cast<float>(round % 2), 1, 0, 1, 0, -0.5f, -1};
        GXSetProjectionv(perspective);
        GXCallDisplayList(list.data(), static_cast<uint32_t>(list.size()));
    }
    SUCCEED() << "no crash, " << GXHostErrorCount() << " problems reported";
}

TEST_F(GXPipelineTest, MatrixIndexPicksThePositionMatrix) {
    // Matrix slot 1 moves x by 0.5; the vertex's index byte selects it.
    Mtx shift;
    PSMTXIdentity(shift);
    shift[0][3] = 0.5f;
    GXLoadPosMtxImm(shift, GX_PNMTX1);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    const float corners[4][2] = {{0, 0}, {0.25f, 0}, {0.25f, 0.25f}, {0, 0.25f}};
    for (const auto& c : corners) {
        GXMatrixIndex1u8(GX_PNMTX1);
        GXPosition3f32(c[0], c[1], 0);
        GXColor1u32(0xFFFFFFFF);
    }
    GXEnd();
    EXPECT_EQ(Peek(10, 10), 0u);
    EXPECT_EQ(Peek(330, 10), 0xFFFFFFFFu);
}

// ---- texture environment --------------------------------------------------------------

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

TEST_F(GXPipelineTest, TevStageArithmetic) {
    // With c = ONE the lerp gives b exactly, so d + b, biases and scales are exact.
    const TevCase cases[] = {
        {"add", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 120},
        {"sub", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {50, 0, 0, 0}, 150},
        {"sub clamps at 0", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 0},
        {"add clamps at 255", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {100, 0, 0, 0}, 255},
        {"add half", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ADDHALF, GX_CS_SCALE_1, 1, {20, 0, 0, 0}, {100, 0, 0, 0}, 248},
        {"sub half", GX_CC_ZERO, GX_CC_ZERO, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_SUBHALF, GX_CS_SCALE_1, 1, {200, 0, 0, 0}, {0, 0, 0, 0}, 72},
        {"scale 2", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_2, 1, {20, 0, 0, 0}, {30, 0, 0, 0}, 100},
        {"scale 4", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_4, 1, {10, 0, 0, 0}, {15, 0, 0, 0}, 100},
        {"divide 2", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_DIVIDE_2, 1, {100, 0, 0, 0}, {50, 0, 0, 0}, 75},
        {"lerp zero", GX_CC_C1, GX_CC_C0, GX_CC_ZERO, GX_CC_ZERO, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {10, 0, 0, 0}, {90, 0, 0, 0}, 90},
        {"signed d", GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, 1, {-80, 0, 0, 0}, {100, 0, 0, 0}, 20},
        {"24-bit greater", GX_CC_C0, GX_CC_C1, GX_CC_ONE, GX_CC_ZERO, GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, 1, {1, 0, 2, 0}, {0, 255, 1, 0}, 255},
        {"24-bit not greater", GX_CC_C1, GX_CC_C0, GX_CC_ONE, GX_CC_ZERO, GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, 1, {1, 0, 2, 0}, {0, 255, 1, 0}, 0},
        {"8-bit equal", GX_CC_C0, GX_CC_C1, GX_CC_ONE, GX_CC_ZERO, GX_TEV_COMP_R8_EQ, GX_TB_ZERO, GX_CS_SCALE_1, 1, {7, 1, 0, 0}, {7, 2, 0, 0}, 255},
    };
    for (const TevCase& c : cases) {
        SCOPED_TRACE(c.name);
        GXSetTevColorS10(GX_TEVREG0, c.reg0);
        GXSetTevColorS10(GX_TEVREG1, c.reg1);
        GXSetTevColorIn(GX_TEVSTAGE0, c.a, c.b, c.c, c.d);
        GXSetTevColorOp(GX_TEVSTAGE0, c.op, c.bias, c.scale, c.clamp, GX_TEVPREV);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
        EXPECT_EQ((Peek(5, 5) >> 16) & 0xFF, c.red);
    }
}

TEST_F(GXPipelineTest, UnclampedRegisterCarriesANegativeValueToTheNextStage) {
    // Stage 0: 20 - 100 = -80 into register 0 unclamped; stage 1: -80 + 100.
    GXSetTevColorS10(GX_TEVREG0, {20, 0, 0, 0});
    GXSetTevColorS10(GX_TEVREG1, {100, 0, 0, 0});
    GXSetNumTevStages(2);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C0);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVREG2);
    GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_C1, GX_CC_ONE, GX_CC_C2);
    GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    EXPECT_EQ(Peek(5, 5), Argb(20, 0, 0, 255));
}

TEST_F(GXPipelineTest, KonstantSelectionsAndSwapTables) {
    GXSetTevKColor(GX_KCOLOR1, {10, 20, 30, 40});
    GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K1_G);  // green spread over r, g, b
    GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_1_2);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_KONST);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_KONST);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    EXPECT_EQ(Peek(5, 5), Argb(20, 20, 20, 128));
    GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K1);
    GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_K1_A);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0);
    EXPECT_EQ(Peek(5, 5), Argb(10, 20, 30, 40));
    // The texture swap table: the engine's table 3 (blue, green, red, alpha).
    std::vector<uint8_t> image(64, 0);
    image[0] = 9;     // alpha
    image[1] = 1;     // red
    image[32] = 2;    // green
    image[33] = 3;    // blue
    GXSetTevSwapModeTable(GX_TEV_SWAP3, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED, GX_CH_ALPHA);
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP3);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 1, 1, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    TexturedQuad(texture, 1, 1);
    EXPECT_EQ(Peek(5, 5), Argb(3, 2, 1, 9));
}

TEST_F(GXPipelineTest, TwoStagesModulateTwoTextures) {
    // Stage 0: texture 0 x vertex colour; stage 1: previous x texture 1.
    std::vector<uint8_t> grey(32, 128);   // I8 8 x 4 of 128
    std::vector<uint8_t> white(32, 255);  // I8 of 255
    GXTexObj t0, t1;
    GXInitTexObj(&t0, grey.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObj(&t1, white.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXLoadTexObj(&t0, GX_TEXMAP0);
    GXLoadTexObj(&t1, GX_TEXMAP1);
    GXSetNumTexGens(2);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetTexCoordGen(GX_TEXCOORD1, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetNumTevStages(2);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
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

// ---- lighting and texture coordinates ------------------------------------------------------

TEST_F(GXPipelineTest, LightingChannelAddsDiffuseLightToAmbient) {
    // A far light straight in front: N.L = 1; colour = material x (ambient + light).
    GXLightObj light;
    GXInitLightPos(&light, 0, 0, 1.0e6f);
    GXInitLightColor(&light, {200, 100, 50, 255});
    GXInitLightAttn(&light, 1, 0, 0, 1, 0, 0);
    GXLoadLightObjImm(&light, GX_LIGHT2);
    GXSetChanAmbColor(GX_COLOR0A0, {10, 10, 10, 255});
    GXSetChanMatColor(GX_COLOR0A0, {255, 128, 255, 255});
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    auto quad = [](float nz) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], 0);
            GXNormal3f32(0, 0, nz);
        }
        GXEnd();
    };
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
        GXInitLightAttn(&light, 1, 0, 0, c.k0, 0, 0);
        GXLoadLightObjImm(&light, GX_LIGHT2);
        GXSetChanCtrl(GX_COLOR0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT2, c.diffuse,
                      c.attenuation);
        GXSetChanCtrl(GX_ALPHA0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
        quad(c.nz);
        EXPECT_EQ(Peek(320, 240), c.argb);
    }
    // A light outside the mask changes nothing.
    GXSetChanCtrl(GX_COLOR0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT0, GX_DF_CLAMP, GX_AF_NONE);
    quad(1);
    EXPECT_EQ(Peek(320, 240), Argb(10, 5, 10, 255));
}

TEST_F(GXPipelineTest, SecondColourChannelFeedsTheStagesThatOrderIt) {
    GXSetNumChans(2);
    GXSetChanCtrl(GX_COLOR1A1, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetChanMatColor(GX_COLOR1A1, {12, 34, 56, 78});
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR1A1);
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
    ASSERT_EQ(image.size(), level0 + GXGetTexBufferSize(8, 8, GX_TF_I8, GX_FALSE, 0));
    std::fill(image.begin() + level0, image.end(), 255);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 16, 16, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_TRUE);
    GXInitTexObjLOD(&texture, GX_LIN_MIP_NEAR, GX_LINEAR, 0, 1, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    TextureMode(texture, GX_COLOR_NULL);
    TextureQuad(64.0f / 640.0f, 64.0f / 640.0f);  // 16 texels over 64 pixels: magnified, level 0
    EXPECT_EQ(Peek(10, 10) & 0xFF, 0u);
    TextureQuad(4.0f / 640.0f, 4.0f / 640.0f);  // 16 texels over 4 pixels (and 3 lines): level 1
    EXPECT_EQ(Peek(1, 1) & 0xFF, 255u);
}

TEST_F(GXPipelineTest, TexCoordGenerationFromPositionThroughATextureMatrix) {
    // s = 2x - 0.5 over a 2 x 1 texture: x < 0.5 reads texel 0 (black), x >
    // 0.5 texel 1 (white); the texture coordinates are not sent at all.
    std::vector<uint8_t> image(64, 0);
    image[0] = image[2] = 255;
    image[3] = 255;
    image[34] = image[35] = 255;
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 2, 1, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    GXLoadTexObj(&texture, GX_TEXMAP0);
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
    struct Case {
        const char* name;
        GXBlendMode mode;
        GXBlendFactor src, dst;
        GXLogicOp op;
        uint32_t source, destination;  // rgba words
        uint32_t argb;
    } cases[] = {
        {"source alpha", GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP, 0xFFFFFF33, 0x000000FF, Argb(51, 51, 51, 214)},
        {"additive", GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP, 0x80402010, 0x90402010, Argb(255, 128, 64, 32)},
        {"destination colour as source factor", GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_ZERO, GX_LO_NOOP, 0xFF800000, 0x80808080, Argb(128, 64, 0, 0)},
        {"inverse source colour as destination factor", GX_BM_BLEND, GX_BL_ZERO, GX_BL_INVSRCCLR, GX_LO_NOOP, 0xFF000000, 0xFFFFFFFF, Argb(0, 255, 255, 255)},
        {"destination alpha", GX_BM_BLEND, GX_BL_DSTALPHA, GX_BL_ZERO, GX_LO_NOOP, 0xFFFFFFFF, 0x00000033, Argb(51, 51, 51, 51)},
        {"subtract", GX_BM_SUBTRACT, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP, 0x10203040, 0x80808080, Argb(0x70, 0x60, 0x50, 0x40)},
        {"logic xor", GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GX_LO_XOR, 0xFF00FF00, 0x0F0F0F0F, Argb(0xF0, 0x0F, 0xF0, 0x0F)},
        {"logic invert", GX_BM_LOGIC, GX_BL_ONE, GX_BL_ZERO, GX_LO_INV, 0x12345678, 0x0F0F0F0F, Argb(0xF0, 0xF0, 0xF0, 0xF0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_COPY);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, c.destination);
        GXSetBlendMode(c.mode, c.src, c.dst, c.op);
        ColourQuad(0, 0, 0.05f, 0.05f, 0, c.source);
        EXPECT_EQ(Peek(7, 7), c.argb);
    }
}

TEST_F(GXPipelineTest, UpdateMasksAndDestinationAlpha) {
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x11223344);
    GXSetColorUpdate(GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0xFFFFFFFF);
    EXPECT_EQ(Peek(7, 7), Argb(0x11, 0x22, 0x33, 0xFF)) << "alpha written, colour kept";
    GXSetColorUpdate(GX_TRUE);
    GXSetAlphaUpdate(GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x55667700);
    EXPECT_EQ(Peek(7, 7), Argb(0x55, 0x66, 0x77, 0xFF));
    GXSetAlphaUpdate(GX_TRUE);
    GXSetDstAlpha(GX_TRUE, 0x42);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x01020304);
    EXPECT_EQ(Peek(7, 7), Argb(1, 2, 3, 0x42));
}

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
    EXPECT_EQ(z, 0x800000u);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0u);
    // A farther quad now fails the depth test; an equal one passes GX_EQUAL.
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.75f, 0xFF0000FF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0u);
    GXSetZMode(GX_TRUE, GX_EQUAL, GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x00FF00FF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0x00FF00u);
    // A depth offset pulls a coplanar decal in front for a less test.
    GXSetZMode(GX_TRUE, GX_LESS, GX_FALSE);
    ColourQuad(0, 0, 0.05f, 0.05f, -0.5f, 0x0000FFFF);
    EXPECT_EQ(Peek(7, 7) & 0xFFFFFF, 0x00FF00u);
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
    Mtx44 p = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -n / (f - n), -f * n / (f - n)}, {0, 0, -1, 0}};
    GXSetProjection(p, GX_PERSPECTIVE);
    GXSetFog(GX_FOG_PERSP_LIN, 0, 100, n, f, {0, 0, 255, 255});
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
    ColourQuad(0, 0, 0.1f, 0.1f, 0, 0x10101010);
    for (uint16_t y = 0; y < 48; ++y) {
        for (uint16_t x = 0; x < 64; ++x) ASSERT_EQ(Peek(x, y) & 0xFF, 0x10u) << x << "," << y;
    }
}

// ---- copies ----------------------------------------------------------------------------

TEST_F(GXPipelineTest, CopiesToTexturesInTheirLayouts) {
    GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    ColourQuad(0, 0, 4.0f / 640, 4.0f / 480, -0.25f, 0x204060FF);
    ColourQuad(4.0f / 640, 0, 8.0f / 640, 4.0f / 480, -0.25f, 0xA0C0E080);
    // RGBA8: alpha-red pairs, then green-blue pairs 32 bytes on.
    std::vector<uint8_t> rgba(GXGetTexBufferSize(8, 4, GX_TF_RGBA8, GX_FALSE, 0));
    GXSetTexCopySrc(0, 0, 8, 4);
    GXSetTexCopyDst(8, 4, GX_TF_RGBA8, GX_FALSE);
    GXCopyTex(rgba.data(), GX_FALSE);
    EXPECT_EQ(rgba[0], 0xFF);
    EXPECT_EQ(rgba[1], 0x20);
    EXPECT_EQ(rgba[32], 0x40);
    EXPECT_EQ(rgba[33], 0x60);
    EXPECT_EQ(rgba[64], 0x80);  // second tile: the other quad
    EXPECT_EQ(rgba[65], 0xA0);
    // Drawn back as a texture, the copy gives the same pixels.
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXTexObj texture;
    GXInitTexObj(&texture, rgba.data(), 8, 4, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXSetScissor(0, 100, 640, 380);
    TexturedQuad(texture, 1, 1);
    EXPECT_EQ(Peek(10, 110), Argb(0x20, 0x40, 0x60, 0xFF));
    EXPECT_EQ(Peek(600, 470), Argb(0xA0, 0xC0, 0xE0, 0x80));
    // Box-filtered copy: 2 x 2 pixels averaged; the green channel as G8.
    std::vector<uint8_t> g8(32, 0);
    GXSetTexCopySrc(3, 0, 4, 2);
    GXSetTexCopyDst(2, 1, GX_CTF_G8, GX_TRUE);
    GXCopyTex(g8.data(), GX_FALSE);
    EXPECT_EQ(g8[0], (0x40 + 0xC0) / 2);  // columns 3 and 4: one of each quad
    EXPECT_EQ(g8[1], 0xC0);
    // The depth as Z24X8: high, middle and low bytes in red, green, blue.
    std::vector<uint8_t> z(64, 0);
    GXSetTexCopySrc(0, 0, 4, 4);
    GXSetTexCopyDst(4, 4, GX_TF_Z24X8, GX_FALSE);
    GXCopyTex(z.data(), GX_TRUE);
    EXPECT_EQ(z[1], 0x40);
    EXPECT_EQ(z[32], 0x00);
    EXPECT_EQ(z[33], 0x00);
    EXPECT_EQ(Peek(1, 1), 0u) << "the copy cleared its source";
    uint32_t depth = 0;
    GXPeekZ(1, 1, &depth);
    EXPECT_EQ(depth, 0xFFFFFFu);
}

TEST_F(GXPipelineTest, CopyOverTextureMemoryIsSeenByTheNextDraw) {
    std::vector<uint8_t> image(32, 0);
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), 8, 4, GX_TF_I8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXSetScissor(0, 100, 640, 380);
    TexturedQuad(texture, 1, 1);  // decodes and caches the black texture
    EXPECT_EQ(Peek(10, 200), 0u);
    ColourMode();
    GXSetScissor(0, 0, 640, 480);
    ColourQuad(0, 0, 0.05f, 0.05f, 0, 0x000000FF);  // black: luma 16
    GXSetTexCopySrc(0, 0, 8, 4);
    GXSetTexCopyDst(8, 4, GX_TF_I8, GX_FALSE);
    GXCopyTex(image.data(), GX_FALSE);
    EXPECT_EQ(image[0], 16);
    TexturedQuad(texture, 1, 1);
    EXPECT_EQ(Peek(10, 200), Argb(16, 16, 16, 16));
}

}  // namespace
