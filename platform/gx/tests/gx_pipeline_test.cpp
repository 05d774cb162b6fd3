// The host rasteriser's pipeline by pixel probes where the arithmetic is
// exact, for what goes in and what comes back out: every texture format from
// bytes laid out here by hand in the tiled layouts, filtering and wrapping,
// indexed arrays and display lists, raster threads, copies into textures.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gx/tests/gx_pipeline_fixture.h"

namespace {

using namespace gx_pipeline_test;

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

// The engine invalidates every texture each frame; a texture whose bytes
// changed in place must show its new texels after that, and one left alone
// its old ones.
TEST_F(GXPipelineTest, InvalidatingAllTexturesShowsBytesChangedInPlace) {
    std::vector<uint8_t> image(GXGetTexBufferSize(kSide, kSide, GX_TF_RGB565, GX_FALSE, 0), 0);
    auto fill = [&image](uint16_t v) {
        for (size_t i = 0; i + 1 < image.size(); i += 2) {
            image[i] = static_cast<uint8_t>(v >> 8);
            image[i + 1] = static_cast<uint8_t>(v);
        }
    };
    GXTexObj texture;
    GXInitTexObj(&texture, image.data(), kSide, kSide, GX_TF_RGB565, GX_CLAMP, GX_CLAMP, GX_FALSE);
    const struct {
        uint16_t texel;
        uint32_t seen;
    } steps[] = {{0xF800, Argb(255, 0, 0, 255)}, {0xF800, Argb(255, 0, 0, 255)}, {0x001F, Argb(0, 0, 255, 255)}};
    for (const auto& step : steps) {
        fill(step.texel);
        GXInvalidateTexAll();
        TexturedQuad(texture, 64.0f / 640, 64.0f / 480);
        EXPECT_EQ(Peek(20, 20), step.seen) << std::hex << step.texel;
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

// Format 4 reads 16-bit indices of signed 16-bit positions (9 fraction bits)
// and 8-bit indices of 32-bit colour words, both arrays in host order.
void IndexedPositionsAndColours(const void* positions, const uint32_t* colours) {
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_POS, GX_POS_XYZ, GX_S16, 9);
    GXSetVtxAttrFmt(GX_VTXFMT4, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GXSetVtxDesc(GX_VA_CLR0, GX_INDEX8);
    GXSetArray(GX_VA_POS, positions, 6);
    GXSetArray(GX_VA_CLR0, colours, 4);
}

TEST_F(GXPipelineTest, IndexedDisplayListDrawsLikeTheImmediateCommand) {
    // Positions as signed 16-bit with 9 fraction bits and colours as 32-bit
    // words, both in host-order arrays; the list holds 16-bit big-endian
    // position indices and 8-bit colour indices, padded with no-ops.
    const int16_t positions[4][3] = {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}, {256, 256, 0}};
    const uint32_t colours[2] = {0x11223344u, 0xC0A08060u};
    IndexedPositionsAndColours(positions, colours);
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

// An index past the count the array was given is reported and not read: the
// vertex keeps the attribute's default (a colour array of two, index 7).
TEST_F(GXPipelineTest, AnIndexPastItsArrayIsReportedNotRead) {
    const int16_t positions[3][3] = {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}};
    const auto colours = std::make_unique<uint32_t[]>(2);  // on the heap: a read past it is caught
    colours[0] = colours[1] = 0xC0A08060u;
    IndexedPositionsAndColours(positions, colours.get());
    GXHostSetArrayCount(GX_VA_POS, 3);
    GXHostSetArrayCount(GX_VA_CLR0, 2);
    const uint32_t before = GXHostErrorCount();
    alignas(32) uint8_t list[32] = {0x90 | 4, 0x00, 0x03,  // one triangle in format 4
                                    0x00, 0x00, 1, 0x00, 0x01, 1, 0x00, 0x02, 1};
    GXCallDisplayList(list, sizeof list);
    EXPECT_EQ(GXHostErrorCount(), before) << "indices within the counts";
    EXPECT_EQ(Peek(10, 10), Argb(0xC0, 0xA0, 0x80, 0x60));
    list[5] = 7;
    GXCallDisplayList(list, sizeof list);
    EXPECT_EQ(GXHostErrorCount(), before + 1);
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

// The copy of every format against a texel-by-texel reference written from
// the layouts: the tile's place, the texel's place inside it and the
// format's conversion, read from the frame with GXPeekARGB and GXPeekZ.
// The destination starts patterned, so that bytes the copy must leave (a
// tile's padding past the width, the other nibble of a 4-bit pair at the
// right edge) are checked too; copies reaching past the frame's right edge
// repeat its last column.
struct CopyReference {
    uint32_t tileWidth, tileHeight, tileBytes, bits;
};

CopyReference ReferenceShape(uint32_t format) {
    switch (format) {
    case GX_TF_I4: case GX_CTF_R4: return {8, 8, 32, 4};
    case GX_TF_I8: case GX_TF_IA4: case GX_TF_Z8: case GX_CTF_RA4: case GX_CTF_A8: case GX_CTF_R8:
    case GX_CTF_G8: case GX_CTF_B8: return {8, 4, 32, 8};
    case GX_TF_RGBA8: case GX_TF_Z24X8: return {4, 4, 64, 16};
    default: return {4, 4, 32, 16};
    }
}

void ReferenceCopy(std::vector<uint8_t>& out, uint32_t format, uint16_t left, uint16_t top, uint32_t w, uint32_t h,
                   bool mipmap) {
    const CopyReference t = ReferenceShape(format);
    const uint32_t step = mipmap ? 2 : 1, n = step * step;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            uint64_t zsum = 0;
            for (uint32_t dy = 0; dy < step; ++dy) {
                for (uint32_t dx = 0; dx < step; ++dx) {
                    const auto sx = static_cast<uint16_t>(std::min<uint32_t>(639, left + x * step + dx));
                    const auto sy = static_cast<uint16_t>(top + y * step + dy);
                    const uint32_t argb = Peek(sx, sy);
                    sum[0] += argb >> 16 & 255, sum[1] += argb >> 8 & 255, sum[2] += argb & 255, sum[3] += argb >> 24;
                    uint32_t z = 0;
                    GXPeekZ(sx, sy, &z);
                    zsum += z;
                }
            }
            int c[4];
            for (int k = 0; k < 4; ++k) c[k] = static_cast<int>((sum[k] + n / 2) / n);
            const auto z = static_cast<uint32_t>(zsum / n);
            const int luma = std::clamp((66 * c[0] + 129 * c[1] + 25 * c[2] + 128) / 256 + 16, 0, 255);
            const uint32_t tilesAcross = (w + t.tileWidth - 1) / t.tileWidth;
            const size_t tile = size_t{y / t.tileHeight} * tilesAcross + x / t.tileWidth;
            const uint32_t inTile = (y % t.tileHeight) * t.tileWidth + x % t.tileWidth;
            uint8_t* p = &out[tile * t.tileBytes + inTile * t.bits / 8];
            const auto nibble = [&](int v) {
                *p = static_cast<uint8_t>(x % 2 == 0 ? (*p & 0x0F) | (v >> 4) << 4 : (*p & 0xF0) | v >> 4);
            };
            const auto two = [&](uint32_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); };
            switch (format) {
            case GX_TF_I4: nibble(luma); break;
            case GX_CTF_R4: nibble(c[0]); break;
            case GX_TF_I8: *p = static_cast<uint8_t>(luma); break;
            case GX_CTF_R8: case GX_CTF_G8: case GX_CTF_B8: *p = static_cast<uint8_t>(c[format - GX_CTF_R8]); break;
            case GX_CTF_A8: *p = static_cast<uint8_t>(c[3]); break;
            case GX_TF_IA4: *p = static_cast<uint8_t>((c[3] & 0xF0) | luma >> 4); break;
            case GX_CTF_RA4: *p = static_cast<uint8_t>((c[3] & 0xF0) | c[0] >> 4); break;
            case GX_TF_IA8: two(static_cast<uint32_t>(c[3] << 8 | luma)); break;
            case GX_CTF_RA8: two(static_cast<uint32_t>(c[3] << 8 | c[0])); break;
            case GX_CTF_RG8: two(static_cast<uint32_t>(c[0] << 8 | c[1])); break;
            case GX_CTF_GB8: two(static_cast<uint32_t>(c[1] << 8 | c[2])); break;
            case GX_TF_RGB565: two(static_cast<uint32_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3)); break;
            case GX_TF_RGB5A3:
                two(c[3] >= 0xE0 ? static_cast<uint32_t>(0x8000 | (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3)
                                 : static_cast<uint32_t>((c[3] >> 5) << 12 | (c[0] >> 4) << 8 | (c[1] >> 4) << 4 | c[2] >> 4));
                break;
            case GX_TF_RGBA8: p[0] = static_cast<uint8_t>(c[3]), p[1] = static_cast<uint8_t>(c[0]);
                p[32] = static_cast<uint8_t>(c[1]), p[33] = static_cast<uint8_t>(c[2]); break;
            case GX_TF_Z24X8: p[0] = 0xFF, p[1] = static_cast<uint8_t>(z >> 16);
                p[32] = static_cast<uint8_t>(z >> 8), p[33] = static_cast<uint8_t>(z); break;
            case GX_TF_Z16: two(z >> 8); break;
            case GX_TF_Z8: *p = static_cast<uint8_t>(z >> 16); break;
            default: break;
            }
        }
    }
}

TEST_F(GXPipelineTest, CopiesOfEveryFormatMatchTheLayoutTexelByTexel) {
    GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    // Small quads of changing colour, alpha and depth at the left and at the
    // right edge of the frame; alphas on both sides of 0xE0.
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 8; ++column) {
            const auto v = static_cast<uint32_t>(row * 8 + column);
            const uint32_t rgba = (v * 37 + 11) % 256 << 24 | (v * 91 + 7) % 256 << 16 | (v * 53) % 256 << 8 |
                                  (v % 2 == 0 ? 0xF0u : v * 29 % 0xE0);
            const float z = -0.9f + 0.03f * static_cast<float>(v);
            for (const int x0 : {0, 616}) {
                ColourQuad(static_cast<float>(x0 + 3 * column) / 640, static_cast<float>(2 * row) / 480,
                           static_cast<float>(x0 + 3 * column + 3) / 640, static_cast<float>(2 * row + 2) / 480, z,
                           rgba);
            }
        }
    }
    struct Case {
        uint32_t format;
        uint16_t left, top, width, height;
        bool mipmap;
    };
    const Case cases[] = {
        {GX_TF_RGBA8, 0, 0, 6, 5, false},    {GX_TF_RGBA8, 634, 1, 9, 4, true},   {GX_TF_I4, 0, 0, 7, 9, false},
        {GX_CTF_R4, 1, 0, 5, 3, true},       {GX_TF_IA4, 630, 0, 11, 5, false},   {GX_CTF_RA4, 0, 1, 9, 4, false},
        {GX_TF_I8, 2, 0, 9, 5, false},       {GX_CTF_R8, 633, 0, 9, 5, true},     {GX_CTF_G8, 0, 0, 10, 6, true},
        {GX_CTF_B8, 0, 2, 8, 4, false},      {GX_CTF_A8, 636, 0, 8, 5, false},    {GX_TF_IA8, 0, 0, 6, 5, false},
        {GX_CTF_RA8, 635, 2, 6, 5, false},   {GX_CTF_RG8, 0, 0, 5, 5, true},      {GX_CTF_GB8, 1, 1, 7, 3, false},
        {GX_TF_RGB565, 0, 0, 6, 5, true},    {GX_TF_RGB5A3, 0, 0, 13, 6, false},  {GX_TF_RGB5A3, 632, 0, 9, 5, true},
        {GX_TF_Z24X8, 636, 0, 8, 5, false},  {GX_TF_Z16, 0, 1, 6, 5, true},       {GX_TF_Z8, 630, 0, 12, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.left << "," << c.top << ", "
                                        << c.width << " x " << c.height << (c.mipmap ? ", halved" : ""));
        const size_t bytes = GXGetTexBufferSize(c.width, c.height, c.format, GX_FALSE, 0);
        std::vector<uint8_t> copied(bytes, 0xA5), expected(bytes, 0xA5);
        GXSetTexCopySrc(c.left, c.top, c.mipmap ? 2 * c.width : c.width, c.mipmap ? 2 * c.height : c.height);
        GXSetTexCopyDst(c.width, c.height, static_cast<GXTexFmt>(c.format), c.mipmap);
        GXCopyTex(copied.data(), GX_FALSE);
        ReferenceCopy(expected, c.format, c.left, c.top, c.width, c.height, c.mipmap);
        EXPECT_EQ(copied, expected);
    }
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
