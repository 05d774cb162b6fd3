// The texture writer: where one texel lands in each format and what it
// holds, the compressed blocks, palettes, mip levels, the manifest's errors,
// and the start-up image's golden file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/testing/temp_folder.h"
#include "tools/tpl/tpl_writer.h"

namespace {

using TplWriter::Bytes;
using TplWriter::Image;

// Encodes small pictures built by hand and compares single bytes at offsets worked out from the
// tile layout, so a wrong tile order, nibble or channel order shows up directly. Blank gives a
// black, fully transparent picture and SetPixel changes one texel, which lets the tests count or
// locate what that texel produced. The later tests cover manifest refusals and rebuild a sample
// image that must equal its stored file byte for byte.
Image Blank(uint32_t w, uint32_t h) { return Image{w, h, Bytes(static_cast<size_t>(w) * h * 4, 0)}; }

// Rows are stored top to bottom with four bytes a pixel; x and y must lie inside the picture, as
// nothing checks them here.
void SetPixel(Image* image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = &image->rgba[(static_cast<size_t>(y) * image->width + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

TEST(TplWriterTest, OneTexelLandsInItsTileInEveryFormat) {
    // Texel (5, 2) of an 8 x 8 picture: red 0xF0, green 0x80, blue 0x10,
    // alpha 0x60; intensity (77 * 240 + 150 * 128 + 29 * 16 + 128) / 256 = 149.
    Image image = Blank(8, 8);
    SetPixel(&image, 5, 2, 0xF0, 0x80, 0x10, 0x60);
    struct Case {
        const char* name;
        uint32_t format;
        size_t size;
        size_t at;
        Bytes expected;
        size_t nonZero;  // bytes of the texel in the whole encoding
    };
    // In the formats with 4x4 tiles, x = 5 falls in tile 1, at column 1 and row 2, so it is texel
    // 9. With 32 bytes a tile and 2 a texel that is byte 32 + 18 = 50. RGB565 packs 30, 32 and 2
    // into 0xF402, and RGB5A3 packs alpha 3 and colours 15, 8 and 1 into 0x3F81.
    const Case cases[] = {
        {"I4: one 8x8 tile, texel 21 in the low nibble of byte 10", GX_TF_I4, 32, 10, {0x09}, 1},
        {"I8: two 8x4 tiles, texel 21", GX_TF_I8, 64, 21, {0x95}, 1},
        {"IA4: alpha high, intensity low", GX_TF_IA4, 64, 21, {0x69}, 1},
        {"IA8: 4x4 tile 1, texel 9; alpha then intensity", GX_TF_IA8, 128, 50, {0x60, 0x95}, 2},
        {"RGB565", GX_TF_RGB565, 128, 50, {0xF4, 0x02}, 2},
        {"RGB5A3: translucent form 0 aaa rrrr gggg bbbb", GX_TF_RGB5A3, 128, 50, {0x3F, 0x81}, 2},
        {"RGBA8: alpha-red half of tile 1", GX_TF_RGBA8, 256, 64 + 18, {0x60, 0xF0}, 4},
        {"RGBA8: green-blue half of tile 1", GX_TF_RGBA8, 256, 64 + 32 + 18, {0x80, 0x10}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        std::string error;
        ASSERT_TRUE(TplWriter::EncodeTexels(c.format, image, &out, &error)) << error;
        ASSERT_EQ(out.size(), c.size);
        // The size the host's texture code computes must agree with what the encoder wrote.
        EXPECT_EQ(TPLHostTextureBytes(c.format, 8, 8, 0, 0), c.size);
        EXPECT_EQ(Bytes(out.begin() + static_cast<long>(c.at),
                        out.begin() + static_cast<long>(c.at + c.expected.size())),
                  c.expected);
        // Every other texel is black and transparent.
        size_t nonZero = 0;
        // Counting the non-zero bytes catches a texel written twice or spilling into a neighbour,
        // which the comparison at one offset would miss.
        for (uint8_t b : out) nonZero += b != 0;
        EXPECT_EQ(nonZero, c.nonZero);
    }
    // RGB5A3 keeps the opaque form for alpha from 0xE0 up.
    SetPixel(&image, 5, 2, 0xF8, 0x00, 0x08, 0xE0);
    Bytes out;
    std::string error;
    ASSERT_TRUE(TplWriter::EncodeTexels(GX_TF_RGB5A3, image, &out, &error));
    // Opaque form: a leading 1, then five bits a colour. Red 31, green 0 and blue 1 give 0xFC01.
    EXPECT_EQ(out[50], 0xFC);
    EXPECT_EQ(out[51], 0x01);
}

TEST(TplWriterTest, CompressedBlocksTakeTheirTileOrderAndModes) {
    // Left half red, right half blue: tile 1 holds x 8 to 15, its blocks
    // top-left, top-right, bottom-left, bottom-right.
    Image image = Blank(16, 8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            if (x < 8) SetPixel(&image, x, y, 255, 0, 0, 255);
            else SetPixel(&image, x, y, 0, 0, 255, 255);
        }
    }
    Bytes out;
    std::string error;
    ASSERT_TRUE(TplWriter::EncodeTexels(GX_TF_CMPR, image, &out, &error)) << error;
    ASSERT_EQ(out.size(), 64u);
    // One colour: four-colour mode (c0 > c1) and every index 0.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0xF8, 0x00, 0xF7, 0xFF, 0, 0, 0, 0}));
    // Tile 1 starts at byte 32 and a block takes 8 bytes, so byte 48 is its third block,
    // bottom-left. Blue is 0x001F in RGB565, and the second colour is one less to keep c0 > c1.
    EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 52), (Bytes{0x00, 0x1F, 0x00, 0x1E}));

    // A transparent texel selects three colours and index 3 for it.
    SetPixel(&image, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(TplWriter::EncodeTexels(GX_TF_CMPR, image, &out, &error));
    // The two colours are stored big-endian, so they are put together by hand before being
    // compared.
    const uint16_t c0 = static_cast<uint16_t>(out[0] << 8 | out[1]);
    const uint16_t c1 = static_cast<uint16_t>(out[2] << 8 | out[3]);
    EXPECT_LE(c0, c1);
    // The first texel of a row sits in the top two bits, so index 3 there reads 0xC0.
    EXPECT_EQ(out[4], 0xC0) << "the top-left texel takes index 3";
    EXPECT_EQ(out[5], 0x00);
}

TEST(TplWriterTest, PalettesAndMipLevels) {
    Image image = Blank(8, 4);
    SetPixel(&image, 1, 0, 255, 255, 255, 255);
    Bytes indices, palette;
    std::string error;
    ASSERT_TRUE(TplWriter::EncodeIndexed(GX_TF_C8, GX_TL_IA8, image, &indices, &palette, &error));
    EXPECT_EQ(indices.size(), 32u);
    // Texel 0 is transparent black and takes index 0, so white gets index 1.
    EXPECT_EQ(indices[1], 1u) << "the second colour met";
    // IA8 entries hold alpha, then intensity: two zero bytes for transparent black, two 0xFF bytes
    // for white.
    EXPECT_EQ(palette, (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    ASSERT_TRUE(TplWriter::EncodeIndexed(GX_TF_C4, GX_TL_RGB5A3, image, &indices, &palette, &error));
    // A C4 tile covers 8x8 texels, so a picture 4 high still fills all 32 bytes.
    EXPECT_EQ(indices.size(), 32u);
    EXPECT_EQ(indices[0], 0x01) << "texel 1 in the low nibble";

    Image many = Blank(8, 8);
    // Reds 0 to 16 are 17 different source colours, though RGB5A3 would merge many of them. The
    // refusal therefore shows that colours are counted before conversion to the palette format.
    for (uint32_t i = 0; i < 17; ++i) SetPixel(&many, i % 8, i / 8, static_cast<uint8_t>(i), 0, 0, 255);
    EXPECT_FALSE(TplWriter::EncodeIndexed(GX_TF_C4, GX_TL_RGB5A3, many, &indices, &palette, &error));
    EXPECT_NE(error.find("more than 16 colours"), std::string::npos) << error;

    Image four = Blank(2, 2);
    SetPixel(&four, 0, 0, 255, 0, 0, 255);
    SetPixel(&four, 1, 0, 0, 0, 0, 255);
    SetPixel(&four, 0, 1, 0, 0, 0, 255);
    SetPixel(&four, 1, 1, 0, 0, 0, 254);
    const Image half = TplWriter::HalfSize(four);
    ASSERT_EQ(half.width, 1u);
    // Red averages 63.75 and alpha 254.75; cutting off the fraction would give 63 and 254.
    EXPECT_EQ(half.rgba, (Bytes{64, 0, 0, 255})) << "rounded means";
    // A side of 1 stays 1 and does not become 0.
    EXPECT_EQ(TplWriter::HalfSize(half).width, 1u);

    TplWriter::Texture bad;
    // A picture with a zero side is refused, and so is an empty texture list.
    bad.image = Blank(0, 4);
    Bytes file;
    EXPECT_FALSE(TplWriter::Build({bad}, &file, &error));
    EXPECT_FALSE(TplWriter::Build({}, &file, &error));
}

TEST(TplWriterTest, ManifestErrorsNameTheirLine) {
    testkit::TempFolder folder("tpl");
    ASSERT_TRUE(folder.Ok());
    std::vector<TplWriter::Texture> textures;
    std::string error;
    struct Case {
        const char* text;
        const char* fragment;
    };
    // Several cases give only a fragment or the line prefix, as the rest of the message isn't what
    // they test.
    const Case cases[] = {
        {"# nothing\n", "names no texture"},
        {"\nimage a.png\n", "line 2: unknown command"},
        {"texture\n", "line 1: texture needs a picture"},
        {"texture missing.png\n", "line 1: "},
        {"texture " TPL_SAMPLE_FOLDER "/strapA0.png format=RGB9\n", "bad option 'format=RGB9'"},
        {"texture " TPL_SAMPLE_FOLDER "/strapA0.png mips=11\n", "bad option 'mips=11'"},
        {"texture " TPL_SAMPLE_FOLDER "/strapA0.png mips=x\n", "bad option 'mips=x'"},
        {"texture " TPL_SAMPLE_FOLDER "/strapA0.png wrap_s=tile\n", "bad option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(TplWriter::ParseManifest(c.text, folder.Root(), &textures, &error));
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
    ASSERT_TRUE(TplWriter::ParseManifest(
        "texture " TPL_SAMPLE_FOLDER "/strapA0.png format=C8 palette=RGB565 wrap_t=repeat\n",
        folder.Root(), &textures, &error))
        << error;
    // The same vector went through the failing cases above, so a count of one also shows that they
    // left nothing behind in it.
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].format, static_cast<uint32_t>(GX_TF_C8));
    EXPECT_EQ(textures[0].wrapT, GX_REPEAT);
}

TEST(TplWriterTest, StrapImageMatchesItsGolden) {
    std::vector<TplWriter::Texture> textures;
    std::string error;
    ASSERT_TRUE(TplWriter::ReadManifest(TPL_SAMPLE_FOLDER "/strap.manifest", &textures, &error)) << error;
    Bytes built;
    ASSERT_TRUE(TplWriter::Build(textures, &built, &error)) << error;
    std::ifstream in(TPL_SAMPLE_FOLDER "/strapA0.tpl", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as empty; this stops the test before the later checks use
    // the bytes.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(built, golden);

    TPLPalette palette;
    ASSERT_EQ(TPLBind(&palette, golden.data(), static_cast<uint32_t>(golden.size())), TPLResult::Ok);
    const TPLHeader& t = *TPLGet(&palette, 0)->textureHeader;
    EXPECT_EQ(t.width, 64u);
    EXPECT_EQ(t.height, 48u);
    EXPECT_EQ(t.format, static_cast<uint32_t>(GX_TF_RGB565));
    EXPECT_EQ(t.data[0], 0xFF) << "the white border";
    EXPECT_EQ(t.data[1], 0xFF);
    // Texel (10, 24) in the yellow band (248, 200, 0): tile (2, 6) of 16 a
    // row, texel 2 inside it.
    EXPECT_EQ(t.data[3140], 0xFE);
    // Tile 6 * 16 + 2 = 98 starts at byte 3136, and texel 2 is 4 bytes further on. The colour
    // packs 31, 50 and 0 into 0xFE40.
    EXPECT_EQ(t.data[3141], 0x40);
}

}  // namespace
