// Binding texture files made by the writer: the descriptors, the texture
// objects over them, and every fault of a damaged file refused with the
// bound file left empty.
#include <gtest/gtest.h>

#include "platform/tpl/tpl.h"
#include "tools/tpl/tpl_writer.h"

namespace {

// The image holds four bytes a texel in the order red, green, blue, alpha, so the vector ends with
// w * h * 4 bytes.
TplWriter::Image Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    TplWriter::Image image{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
    return image;
}

// An RGBA8 texture with two mip levels and a C8 texture with its palette.
TplWriter::Bytes TwoTextures() {
    TplWriter::Texture a;
    a.image = Solid(16, 8, 10, 20, 30, 40);
    a.format = GX_TF_RGBA8;
    // The count excludes the base image: the bind test below expects maxLOD 2 and three stored
    // levels from it.
    a.mipLevels = 2;
    a.wrapS = GX_REPEAT;
    a.minFilter = GX_LIN_MIP_LIN;
    a.lodBias = -0.5f;
    TplWriter::Texture b;
    b.image = Solid(8, 4, 255, 0, 0, 255);
    // The first texel turns from red to (0, 0, 0, 255), so the palette needs two entries and their
    // order can be checked.
    b.image.rgba[0] = 0;  // a second colour
    b.format = GX_TF_C8;
    b.paletteFormat = GX_TL_RGB565;
    TplWriter::Bytes file;
    std::string error;
    EXPECT_TRUE(TplWriter::Build({a, b}, &file, &error)) << error;
    return file;
}

// The file's numbers are big-endian whatever the host is. Nothing checks the range here, so at + 3
// must lie inside the file.
uint32_t Be32(const TplWriter::Bytes& f, size_t at) {
    return static_cast<uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
}
void SetBe32(TplWriter::Bytes* f, size_t at, uint32_t v) {
    // The highest byte goes first: the shifts are 24, 16, 8 and 0, so 0x77 is stored as 00 00 00
    // 77.
    for (int i = 0; i < 4; ++i) (*f)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(TplTest, BindIndexesTexturesAndPalettes) {
    // The bound descriptors point into this buffer, so it has to outlive the palette and must not
    // be resized.
    const TplWriter::Bytes file = TwoTextures();
    TPLPalette palette;
    ASSERT_EQ(TPLBind(&palette, file.data(), static_cast<uint32_t>(file.size())), TPLResult::Ok);
    ASSERT_EQ(palette.numDescriptors, 2u);
    const TPLHeader& a = *TPLGet(&palette, 0)->textureHeader;
    EXPECT_EQ(a.width, 16u);
    EXPECT_EQ(a.height, 8u);
    EXPECT_EQ(a.format, static_cast<uint32_t>(GX_TF_RGBA8));
    EXPECT_EQ(a.maxLOD, 2u);
    EXPECT_EQ(a.wrapS, GX_REPEAT);
    EXPECT_EQ(a.LODBias, -0.5f);
    // 16x8 (8 tiles) + 8x4 (2) + 4x2 (1), 64 bytes a tile.
    EXPECT_EQ(a.dataBytes, 11u * 64);
    // Equal remainders mean that the texels start at a multiple of 32 from the file's start.
    // Comparing with the buffer's own address keeps the test independent of where the vector was
    // allocated.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data) % 32, reinterpret_cast<uintptr_t>(file.data()) % 32);
    EXPECT_EQ(a.data[0], 40) << "alpha of the first texel";
    EXPECT_EQ(a.data[1], 10) << "then red";
    EXPECT_EQ(TPLGet(&palette, 0)->CLUTHeader, nullptr);

    const TPLDescriptor* b = TPLGet(&palette, 1);
    ASSERT_NE(b->CLUTHeader, nullptr);
    EXPECT_EQ(b->CLUTHeader->numEntries, 2u);
    EXPECT_EQ(b->CLUTHeader->format, GX_TL_RGB565);
    // Entry 0 is the first texel's colour (0x00 red, no green or blue), entry 1 red.
    EXPECT_EQ(b->CLUTHeader->data[2], 0xF8);
    // An entry takes two bytes, so entry 1 is bytes 2 and 3. Pure red in RGB565 is 0xF800, stored
    // high byte first as F8 00.
    EXPECT_EQ(b->CLUTHeader->data[3], 0x00);
    // Two textures have ids 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(TPLGet(&palette, 2), nullptr);

    GXTexObj object;
    ASSERT_TRUE(TPLGetGXTexObjFromPalette(&palette, &object, 0));
    EXPECT_EQ(GXGetTexObjWidth(&object), 16u);
    EXPECT_EQ(GXGetTexObjHeight(&object), 8u);
    EXPECT_EQ(GXGetTexObjFmt(&object), static_cast<uint32_t>(GX_TF_RGBA8));
    // The object refers to the texels in the file buffer itself; no copy is made on the way.
    EXPECT_EQ(GXGetTexObjData(&object), a.data);
    GXTlutObj tlut;
    ASSERT_TRUE(TPLGetGXTexObjFromPaletteCI(&palette, &object, &tlut, GX_TLUT0, 1));
    EXPECT_EQ(GXGetTexObjFmt(&object), static_cast<uint32_t>(GX_TF_C8));
    EXPECT_FALSE(TPLGetGXTexObjFromPaletteCI(&palette, &object, &tlut, GX_TLUT0, 0))
        << "texture 0 has no palette";
    EXPECT_FALSE(TPLGetGXTexObjFromPalette(&palette, &object, 2));
}

TEST(TplTest, DamagedFilesAreRefusedAndLeaveNothingBound) {
    const TplWriter::Bytes good = TwoTextures();
    // The descriptor table starts at byte 12 with eight bytes an entry: texture header offset,
    // then palette header offset. Entry 0 therefore gives its header at 12, and entry 1, at 20,
    // gives its palette at 24.
    const uint32_t header0 = Be32(good, 12);
    const uint32_t palette1 = Be32(good, 24);
    struct Case {
        const char* why;
        TPLResult expected;
        // A plain function pointer accepts only lambdas without captures, so the two header
        // offsets are passed as arguments.
        void (*damage)(TplWriter::Bytes* f, uint32_t header0, uint32_t palette1);
    };
    // The cases follow the order of the checks in TPLBind, and each damages one thing so that the
    // earlier checks still pass. In the case with too many levels both sides become 0x0400 = 1024,
    // so the RGBA8 base level alone needs 256 * 256 tiles of 64 bytes, about 4 MB.
    const Case cases[] = {
        {"cut inside the header", TPLResult::TooShort, [](TplWriter::Bytes* f, uint32_t, uint32_t) { f->resize(11); }},
        {"another file", TPLResult::BadVersion, [](TplWriter::Bytes* f, uint32_t, uint32_t) { (*f)[3] = 0; }},
        {"no texture", TPLResult::BadCount, [](TplWriter::Bytes* f, uint32_t, uint32_t) { SetBe32(f, 4, 0); }},
        {"huge count", TPLResult::BadCount, [](TplWriter::Bytes* f, uint32_t, uint32_t) { SetBe32(f, 4, 0xFFFFFFFF); }},
        {"table past the end", TPLResult::BadTable,
         [](TplWriter::Bytes* f, uint32_t, uint32_t) { SetBe32(f, 8, 0xFFFFFFF0); }},
        {"header past the end", TPLResult::BadTable,
         [](TplWriter::Bytes* f, uint32_t, uint32_t) {
             // The offset itself is inside the file, but only four bytes of the header would fit.
             // A check of the start alone would miss this.
             SetBe32(f, 12, static_cast<uint32_t>(f->size() - 4));
         }},
        {"unknown format", TPLResult::BadTexture,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) { SetBe32(f, h + 4, 0x77); }},
        {"zero width", TPLResult::BadTexture,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) { (*f)[h + 2] = 0; (*f)[h + 3] = 0; }},
        {"unknown wrap", TPLResult::BadTexture,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) { SetBe32(f, h + 12, 9); }},
        {"min LOD above max", TPLResult::BadTexture,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) { (*f)[h + 33] = 3; }},
        {"texels past the end", TPLResult::TexelsOutside,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) {
             // Only 32 bytes remain after this offset, while texture 0 needs 704.
             SetBe32(f, h + 8, static_cast<uint32_t>(f->size() - 32));
         }},
        {"more levels than the file holds", TPLResult::TexelsOutside,
         [](TplWriter::Bytes* f, uint32_t h, uint32_t) {
             (*f)[h] = 0x04;
             (*f)[h + 1] = 0;
             (*f)[h + 2] = 0x04;
             (*f)[h + 3] = 0;
         }},
        {"unknown palette format", TPLResult::BadPalette,
         [](TplWriter::Bytes* f, uint32_t, uint32_t p) { SetBe32(f, p + 4, 7); }},
        {"empty palette", TPLResult::BadPalette,
         [](TplWriter::Bytes* f, uint32_t, uint32_t p) { (*f)[p] = 0; (*f)[p + 1] = 0; }},
        {"entries past the end", TPLResult::PaletteOutside,
         [](TplWriter::Bytes* f, uint32_t, uint32_t p) {
             // Two bytes remain, enough for one entry, and the palette has two.
             SetBe32(f, p + 8, static_cast<uint32_t>(f->size() - 2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh copy for each case keeps one damage from hiding behind another.
        TplWriter::Bytes file = good;
        c.damage(&file, header0, palette1);
        TPLPalette palette;
        EXPECT_EQ(TPLBind(&palette, file.data(), static_cast<uint32_t>(file.size())), c.expected);
        // With the count at 0 even id 0 is out of range, so a caller that ignores the result gets
        // null and no stale descriptor.
        EXPECT_EQ(palette.numDescriptors, 0u);
        EXPECT_EQ(TPLGet(&palette, 0), nullptr);
    }
    TPLPalette palette;
    // The length claims content, so it is the null pointer that must be refused, before any byte
    // is read.
    EXPECT_EQ(TPLBind(&palette, nullptr, 100), TPLResult::TooShort);
}

}  // namespace
