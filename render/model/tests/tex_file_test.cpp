// The texture and palette file readers on files made by the texture writer:
// every kind in both bigfile forms, the trailer's checks, files that are
// short or lie about their sizes, TTX mip sizes, palette forms and the
// colour conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/loa/loa_read.h"
#include "engine/testing/engine_memory.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "tools/tpl/tex_writer.h"

namespace {

using TexWriter::Bytes;
using TexWriter::Form;
using TexWriter::Image;

// Builds a row-major RGBA picture whose pixels follow from their index. With colours set the index
// wraps, so at most that many distinct pixels occur and 1 gives a flat picture; 0 leaves the index
// running. Pixel value 2 becomes (74, 27, 253, 128) and 3 becomes (111, 38, 252, 255): the
// channels differ, so a swapped order or a lost alpha shows.
Image Picture(uint32_t width, uint32_t height, uint32_t colours = 0) {
    Image image;
    image.width = width;
    image.height = height;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t c = colours != 0 ? i % colours : i;
        image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(c * 37), static_cast<uint8_t>(c * 11 + 5),
                                             static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c % 3 == 0 ? 255 : 128)});
    }
    return image;
}

class TexFileTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        // The swapper setting is global, so the old value is kept for TearDown to put back.
        m_swapper = LOA_IsSwapperActive();
        LOA_SetIsSwapperActive(1);
        TEX_List_Init();
        TEX_Procedural_Init();
    }
    void TearDown() override {
        // The description and the lists give their memory back before the base class takes the
        // engine heap down.
        TEX_File_FreeDescription(&m_desc);
        TEX_Procedural_Reinit(nullptr);
        TEX_List_Free();
        LOA_SetIsSwapperActive(m_swapper);
        memtest::EngineMemoryTest::TearDown();
    }
    // An information read (trailer alone when asked), then for success a
    // content read, as the world's texture loading does.
    int32_t Info(const Bytes& file, Form form, bool trailerSuffices = false) {
        // Must come before the descriptor is overwritten, or the buffers of the previous read
        // would be lost.
        TEX_File_FreeDescription(&m_desc);
        m_desc = TEX_tdst_File_Desc_{};
        m_desc.uw_Flags = TEX_Cuw_DF_Info | (trailerSuffices ? TEX_Cuw_DF_TrailerAnswers : 0);
        // The form passed must be the one the file was written in: the 32-byte trailer stands at
        // the front in Speed form and at the end in Normal form.
        return TEX_l_File_ReadBuffer(0x30000001, reinterpret_cast<const char*>(file.data()),
                                     static_cast<uint32_t>(file.size()), form == Form::Speed, &m_desc);
    }
    // Continues from the descriptor that Info filled, so Info has to succeed first. Only the
    // request flags are exchanged; the depth in uc_BPP, which a test may have changed in between,
    // is kept as the request for the pixels.
    int32_t Content(const Bytes& file, Form form) {
        m_desc.uw_Flags = static_cast<uint16_t>((m_desc.uw_Flags & ~(TEX_Cuw_DF_Info | TEX_Cuw_DF_TrailerAnswers)) |
                                                TEX_Cuw_DF_Content);
        return TEX_l_File_ReadBuffer(0x30000001, reinterpret_cast<const char*>(file.data()),
                                     static_cast<uint32_t>(file.size()), form == Form::Speed, &m_desc);
    }
    // Copies the bitmap out; without one the result is empty, so a comparison fails instead of
    // reading through null.
    Bytes Pixels() const {
        const auto* p = static_cast<const uint8_t*>(m_desc.p_Bitmap);
        return p == nullptr ? Bytes{} : Bytes(p, p + m_desc.ul_BitmapBytes);
    }
    TEX_tdst_File_Desc_ m_desc{};
    int32_t m_swapper = 0;
};

TEST_F(TexFileTest, EveryImageKindReadsInBothFormsIntoTheDevicesDepth) {
    const Image picture = Picture(8, 4, 5);
    const Image flat = Picture(8, 4, 1);  // long runs for the run-length coder
    // The five colours are turned into palette indices once, and the raw index case below both
    // writes and expects them.
    TexWriter::Indexed indexed;
    std::string error;
    ASSERT_TRUE(TexWriter::Index(picture, 8, &indexed, &error)) << error;
    struct Case {
        const char* name;
        // Called once for each form. The lambdas capture the pictures and indices by reference, so
        // those must outlive the loop.
        std::function<Bytes(Form)> make;
        uint8_t infoDepth;   // what the file says
        uint8_t askedDepth;  // what the manager asks for before the content read
        Bytes pixels;        // what the content read gives
    };
    const Case cases[] = {
        {"tga 32", [&](Form f) { return TexWriter::TgaFile(picture, 32, false, f, 0, 3); }, 32, 32, TexWriter::Bgra(picture)},
        {"tga 32 rle", [&](Form f) { return TexWriter::TgaFile(flat, 32, true, f); }, 32, 32, TexWriter::Bgra(flat)},
        {"tga 24 rle to 32", [&](Form f) { return TexWriter::TgaFile(picture, 24, true, f, 0, 2); }, 24, 32,
         TexWriter::Bgra(Picture(8, 4, 5))},
        {"bmp 24 to 32", [&](Form f) { return TexWriter::BmpFile(picture, 24, f); }, 24, 32, TexWriter::Bgra(picture)},
        {"bmp 32", [&](Form f) { return TexWriter::BmpFile(picture, 32, f); }, 32, 32, TexWriter::Bgra(picture)},
        {"raw 32", [&](Form f) { return TexWriter::RawFile(TexWriter::Bgra(picture), TexWriter::kFormat32, 8, 4, f); }, 32,
         32, TexWriter::Bgra(picture)},
        {"raw indices", [&](Form f) { return TexWriter::RawFile(indexed.indices, TexWriter::kIndex8, 8, 4, f); }, 8, 8,
         indexed.indices},
    };
    for (const Case& c : cases) {
        for (const Form form : {Form::Normal, Form::Speed}) {
            SCOPED_TRACE(std::string(c.name) + (form == Form::Speed ? " speed" : " normal"));
            const Bytes file = c.make(form);
            ASSERT_EQ(Info(file, form), 1);
            EXPECT_EQ(m_desc.uw_Width, 8);
            EXPECT_EQ(m_desc.uw_Height, 4);
            EXPECT_EQ(m_desc.uc_BPP, c.infoDepth);
            // Stands in for the manager's choice between the two reads. Only the 24-bit cases ask
            // for something other than the file's own depth, namely 32.
            m_desc.uc_BPP = c.askedDepth;
            ASSERT_EQ(Content(file, form), 1);
            EXPECT_EQ(m_desc.uc_BPP, c.askedDepth);
            // 24-bit sources come back opaque.
            Bytes expected = c.pixels;
            // The pictures carry alphas of 128 and 255, which a 24-bit file cannot hold. Alpha is
            // the fourth byte of each BGRA pixel, hence the start at 3 and the step of 4.
            if (c.infoDepth == 24)
                for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0xFF;
            // Compares lengths too: 8 * 4 * 4 = 128 bytes for the 32-bit results and 32 for the
            // indices.
            EXPECT_EQ(Pixels(), expected);
        }
    }
}

TEST_F(TexFileTest, DamagedOrLyingFilesAreRefusedWithoutReadingPastThem) {
    const Image picture = Picture(8, 8, 4);
    // Takes n bytes off the end. The cases using it are in Speed form, where the trailer is at the
    // front, so the cut falls on the image data and the trailer stays whole.
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(n)); };
    // The array is taken by value, so the caller's copy keeps its bytes; at + 4 must lie within
    // it.
    auto setWord = [](Bytes b, size_t at, uint32_t v) {
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    TexWriter::Trailer older;
    older.olderForm = true;
    TexWriter::TtxImage ttx;
    ttx.format = 0;
    ttx.width = ttx.height = 8;
    // A well-formed 8 x 8 image, from which the TTX cases below each spoil one thing.
    ttx.pixels = TexWriter::Bgra(picture);
    TexWriter::TtxImage badFormat = ttx;
    badFormat.format = 13;
    const Bytes tgaRle = TexWriter::TgaFile(picture, 32, true, Form::Speed);
    struct Case {
        const char* name;
        Bytes file;
        Form form;
        bool infoFails;  // else the content read fails
    };
    // An 8 x 8 picture of 32 bits takes 256 bytes, so the payloads of that size are complete and
    // the refusal comes from what the case is named after. The short ones miss by one byte: 31
    // against the 32-byte trailer, 255 against 256, and 53 against the 14 + 40 bytes of the BMP
    // headers. In the marker case, offset 256 is where the trailer begins in Normal form.
    const std::vector<Case> cases = {
        {"shorter than a trailer", Bytes(31, 0xFF), Form::Normal, true},
        {"no marker", setWord(TexWriter::RawFile(Bytes(256), 0x10, 8, 8, Form::Normal), 256, 0), Form::Normal, true},
        {"older trailer", TexWriter::File(older, Bytes(256), Form::Normal), Form::Normal, true},
        {"kind 0", TexWriter::File(TexWriter::Trailer{0, 0, 0x10, 8, 8}, Bytes(256), Form::Normal), Form::Normal, true},
        {"jpeg", TexWriter::File(TexWriter::Trailer{0, 3, 0x10, 8, 8}, Bytes(256), Form::Normal), Form::Normal, true},
        {"kind 8", TexWriter::File(TexWriter::Trailer{0, 8, 0x10, 8, 8}, Bytes(256), Form::Normal), Form::Normal, true},
        {"kind 11", TexWriter::File(TexWriter::Trailer{0, 11, 0x10, 8, 8}, Bytes(256), Form::Normal), Form::Normal, true},
        {"raw shorter than its size", TexWriter::RawFile(Bytes(255), 0x10, 8, 8, Form::Speed), Form::Speed, false},
        {"tga pixels cut", cut(TexWriter::TgaFile(picture, 32, false, Form::Speed), 1), Form::Speed, false},
        {"tga runs cut", Bytes(tgaRle.begin(), tgaRle.end() - 3), Form::Speed, false},
        // A packet of 128 pixels where only 64 remain.
        {"tga run past the image", [&] {
             // A flat picture makes the coder start with a run packet, whose count is then
             // falsified.
             Bytes b = TexWriter::TgaFile(Picture(8, 8, 1), 32, true, Form::Speed);
             // Skips the 32-byte trailer at the front and the 18-byte TGA header to reach the
             // first packet byte. 0xFF sets the run bit and a count of 127, which means 128
             // pixels.
             b[32 + 18] = 0xFF;
             return b;
         }(), Form::Speed, false},
        {"tga colour map past the end", [&] {
             Bytes b = TexWriter::TgaFile(Picture(1, 1), 32, false, Form::Normal, 0, 2);
             // Bytes 5 and 6 of a TGA header hold the colour map length, here 0x7F7F = 32,639
             // entries in a file with a single pixel. In Normal form the image starts at offset 0,
             // so no trailer has to be skipped.
             b[5] = b[6] = 0x7F;
             return b;
         }(), Form::Normal, false},
        {"bmp pixels cut", cut(TexWriter::BmpFile(picture, 24, Form::Speed), 1), Form::Speed, false},
        {"bmp 16 bits", TexWriter::BmpFile(picture, 16, Form::Speed), Form::Speed, false},
        {"bmp header cut", TexWriter::File(TexWriter::Trailer{0, 2, 0x10, 8, 8}, Bytes(53), Form::Speed), Form::Speed, true},
        {"ttx pixels cut", cut(TexWriter::TtxFile(ttx, Form::Speed), 8), Form::Speed, false},
        {"ttx format 13", TexWriter::TtxFile(badFormat, Form::Speed), Form::Speed, true},
        {"ttx without header end", [&] {
             Bytes b = TexWriter::TtxFile(ttx, Form::Normal);
             // Wipes the four bytes that would end the TTX header; the information read has to
             // notice, since it is the one that parses the header.
             std::memset(b.data() + 8, 0, 4);
             return b;
         }(), Form::Normal, true},
        {"animated frames cut", cut(TexWriter::AnimatedFile({{1, 2}, {3, 4}}, 0, 0x10, Form::Speed), 1), Form::Speed, true},
        {"procedural type 4", TexWriter::ProceduralFile(4, 8, 8, 0, Form::Speed), Form::Speed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t info = Info(c.file, c.form);
        if (c.infoFails) {
            EXPECT_EQ(info, 0);
            // A refused information read leaves no descriptor worth a content read.
            continue;
        }
        ASSERT_EQ(info, 1);
        // The same request that succeeds on whole 24-bit files, so that a refusal comes from the
        // damage.
        if (m_desc.uc_BPP == 24) m_desc.uc_BPP = 32;
        EXPECT_EQ(Content(c.file, c.form), 0);
        // A failed read must leave no half-filled bitmap for a caller to pick up.
        EXPECT_EQ(m_desc.p_Bitmap, nullptr);
    }
}

TEST_F(TexFileTest, TheTrailerAloneAnswersForImagesButNotForTtx) {
    // The TGA header says 8 x 8, the trailer 16 x 2: an information read
    // that the trailer answers never looks at the image.
    Bytes tga = TexWriter::TgaFile(Picture(8, 8), 32, false, Form::Normal);
    // In Normal form the trailer is the last 32 bytes.
    const size_t trailer = tga.size() - 32;
    // Width is at offset 8 of the trailer and height at 10. Writing the low bytes is enough, as
    // the sizes are below 256 and the high bytes are already zero.
    tga[trailer + 8] = 16;
    tga[trailer + 10] = 2;
    ASSERT_EQ(Info(tga, Form::Normal, true), 1);
    EXPECT_EQ(m_desc.uw_Width, 16);
    EXPECT_EQ(m_desc.uw_Height, 2);
    EXPECT_EQ(m_desc.uc_BPP, 32);
    EXPECT_EQ(m_desc.p_Bitmap, nullptr);

    TexWriter::TtxImage ttx;
    ttx.format = 2;
    ttx.width = 16;
    ttx.height = 8;
    ttx.paletteKey = 0x31000007;
    // 16 x 8 pixels of 4 bits make 64 bytes.
    ttx.pixels = Bytes(64, 0x12);
    // The trailer is allowed to answer here as well, yet the palette key has to come out, and that
    // is given in the TTX image.
    ASSERT_EQ(Info(TexWriter::TtxFile(ttx, Form::Normal), Form::Normal, true), 1);
    EXPECT_EQ(m_desc.ul_PaletteKey, 0x31000007u);
    EXPECT_EQ(m_desc.uc_PaletteBPC, 32);
    EXPECT_EQ(m_desc.uc_BPP, 4);
    EXPECT_FLOAT_EQ(m_desc.f_LodBias, 0.0f);
}

TEST_F(TexFileTest, TtxMipChainsAndPlanes) {
    // Base 2,048 then 512, 128 and 32 bytes; a 16 x 16 true-colour texture
    // does not shrink below 8 x 8.
    EXPECT_EQ(TEX_ul_File_TtxBytes(5, 64, 64, 3), 2720u);
    // The first mip is 8 x 8, or 256 bytes, and the second stays at that size, so 256 is counted
    // twice.
    EXPECT_EQ(TEX_ul_File_TtxBytes(0, 16, 16, 2), 1024u + 256u + 256u);
    // At 4 bits a pixel, 16 x 16 takes 128 bytes and its one mip of 8 x 8 takes 32.
    EXPECT_EQ(TEX_ul_File_TtxBytes(2, 16, 16, 1), 128u + 32u);

    TexWriter::TtxImage ttx;
    ttx.format = 5;
    ttx.width = ttx.height = 64;
    ttx.mips = 3;
    ttx.bias = -1.0f;
    ttx.pixels = Bytes(2720, 0x5A);
    for (const Form form : {Form::Normal, Form::Speed}) {
        const Bytes file = TexWriter::TtxFile(ttx, form);
        ASSERT_EQ(Info(file, form), 1);
        EXPECT_EQ(m_desc.st_Params.uc_Format, TEX_Cuc_Format_S3TC4);
        // The count leaves out the base: 3 mips go with the four levels that add up to 2,720
        // bytes.
        EXPECT_EQ(m_desc.uc_MipCount, 3);
        ASSERT_EQ(Content(file, form), 1);
        EXPECT_EQ(m_desc.ul_BitmapBytes, 2720u);
        EXPECT_FLOAT_EQ(m_desc.f_LodBias, -1.0f);
    }

    // The compressed formats keep the code the TTX header gives through the
    // content read, whatever the trailer's format byte says.
    struct Compressed {
        uint32_t format;
        uint8_t code;
    } compressed[] = {{5, TEX_Cuc_Format_S3TC4}, {6, TEX_Cuc_Format_S3TC8a}, {7, TEX_Cuc_Format_S3TC8b},
                      {12, TEX_Cuc_Format_S3TC4}};
    for (const Compressed& k : compressed) {
        for (const Form form : {Form::Normal, Form::Speed}) {
            SCOPED_TRACE(k.format);
            TexWriter::TtxImage other = ttx;
            other.format = k.format;
            other.mips = 0;
            // Twice the computed size, so that a format with a second plane finds its bytes too.
            other.pixels = Bytes(2 * TEX_ul_File_TtxBytes(k.format, 64, 64, 0), 0x33);
            Bytes file = TexWriter::TtxFile(other, form);
            // Overwrites byte 7 of the trailer, its format byte, with a value that must not reach
            // uc_Format. The trailer is looked up by form, at offset 0 or 32 bytes before the end.
            file[(form == Form::Speed ? 0 : file.size() - 32) + 7] = 0x50;
            ASSERT_EQ(Info(file, form), 1);
            ASSERT_EQ(Content(file, form), 1);
            EXPECT_EQ(m_desc.st_Params.uc_Format, k.code);
        }
    }

    // Two planes: the second follows the first.
    TexWriter::TtxImage planes = ttx;
    planes.format = 12;
    planes.mips = 0;
    planes.version = 2;
    planes.pixels = Bytes(2048, 0x11);
    // Growing the array keeps the first 2,048 bytes at 0x11 and fills the new ones with 0x22, so
    // the border between the planes is visible.
    planes.pixels.resize(4096, 0x22);
    ASSERT_EQ(Info(TexWriter::TtxFile(planes, Form::Speed), Form::Speed), 1);
    // The copied image still asks for a bias of -1, but a version 2 file reads as -2.
    EXPECT_FLOAT_EQ(m_desc.f_LodBias, -2.0f);  // before version 3
    // The file is a temporary that is gone after this statement, so the planes checked below have
    // to be the descriptor's own copies.
    ASSERT_EQ(Content(TexWriter::TtxFile(planes, Form::Speed), Form::Speed), 1);
    // The last byte of the first plane and the first of the second: a border off by one byte would
    // show in one of the two.
    EXPECT_EQ(static_cast<uint8_t*>(m_desc.p_Bitmap)[2047], 0x11);
    EXPECT_EQ(static_cast<uint8_t*>(m_desc.p_SecondPlane)[0], 0x22);

    // Version 0: nothing follows, and that is a success with no content.
    TexWriter::TtxImage empty;
    empty.version = 0;
    ASSERT_EQ(Info(TexWriter::TtxFile(empty, Form::Normal), Form::Normal), 1);
    EXPECT_EQ(m_desc.uc_BPP, 32);  // from the trailer's format code only
    EXPECT_EQ(m_desc.uw_Width, 0);
}

TEST_F(TexFileTest, KeysFramesAndProceduralParametersByForm) {
    struct RawPalCase {
        Bytes file;
        Form form;
        uint32_t raw, palette, alpha;
    };
    const uint32_t none = TEX_Cul_NoKey;
    // The payload of the third case is only four bytes, too short for the pair of keys; that still
    // counts as success, with no key set.
    const RawPalCase rawPal[] = {
        {TexWriter::RawPalFile(0x100, 0x200, none, 0x40, 8, 8, Form::Normal), Form::Normal, 0x100, 0x200, none},
        {TexWriter::RawPalFile(0x100, 0x200, 0x300, 0x40, 8, 8, Form::Speed), Form::Speed, 0x100, 0x200, 0x300},
        {TexWriter::File(TexWriter::Trailer{0, 7, 0x40, 8, 8}, Bytes(4, 1), Form::Normal), Form::Normal, none, none, none},
    };
    for (const RawPalCase& c : rawPal) {
        ASSERT_EQ(Info(c.file, c.form), 1);
        EXPECT_EQ(m_desc.ul_RawKey, c.raw);
        EXPECT_EQ(m_desc.ul_PaletteKey, c.palette);
        EXPECT_EQ(m_desc.ul_AlphaKey, c.alpha);
    }

    for (const Form form : {Form::Normal, Form::Speed}) {
        const Bytes file = TexWriter::AnimatedFile({{0x41, 10}, {0x42, 20}, {0x43, 30}}, 7, 0x10, form);
        // Both forms have the 32-byte trailer, but Speed packs a frame into 6 bytes after a header
        // of 7, while Normal uses 8 and 8. Three frames therefore give 57 and 64 bytes.
        EXPECT_EQ(file.size(), form == Form::Speed ? 32u + 7u + 3u * 6u : 32u + 8u + 3u * 8u);
        ASSERT_EQ(Info(file, form), 1);
        EXPECT_TRUE(m_desc.uw_Flags & TEX_Cuw_DF_BlankPixels);
        // The reused parameter words carry the animation: the frame count, then the address of the
        // frame array, then the value 7 passed to the writer.
        ASSERT_EQ(m_desc.st_Params.aul_Reused[0], 3u);
        auto* frames = reinterpret_cast<TEX_tdst_AnimFrame_*>(m_desc.st_Params.aul_Reused[1]);
        EXPECT_EQ(frames[2].ul_Key, 0x43u);
        EXPECT_EQ(frames[2].w_Duration, 30);
        // The writer was given only a key and a duration for each frame; the -1 is filled in by
        // the reader.
        EXPECT_EQ(frames[2].w_Texture, -1);
        EXPECT_EQ(m_desc.st_Params.aul_Reused[2], 7u);
        // The array is the test's to free, and its address must be used before the next Info
        // clears the descriptor.
        _MEM_Free(frames);
    }

    ASSERT_EQ(Info(TexWriter::ProceduralFile(1, 32, 16, 1, Form::Speed), Form::Speed), 1);
    EXPECT_EQ(m_desc.uw_Width, 32);
    EXPECT_EQ(m_desc.uc_BPP, 32);
    EXPECT_TRUE(m_desc.st_Params.uw_Flags & TEX_Cuw_TF_DeviceStore);
    auto* water = reinterpret_cast<TEXPRO_tdst_Water_*>(m_desc.st_Params.aul_Reused[1]);
    ASSERT_NE(water, nullptr);
    // The top byte follows the size of a sine: zero at entry 0 and, a quarter turn later at entry
    // 32, one, which is stored as 255.
    EXPECT_EQ(water->aul_Colours[0], 0u);
    EXPECT_EQ(water->aul_Colours[32] >> 24, 255u);  // |sin(pi / 2)|
    // The type's own release function takes the owning record and not the data, so a temporary
    // owner is built around it.
    TEX_tdst_Procedural_ owner{};
    owner.p_Data = water;
    TEX_gast_ProceduralInterface[1].pfn_Free(&owner);

    // Written as 0 x 0, the texture is still reported as 128 x 128.
    ASSERT_EQ(Info(TexWriter::ProceduralFile(0, 0, 0, 0, Form::Normal, true), Form::Normal), 1);
    EXPECT_EQ(m_desc.uw_Width, 128);
    EXPECT_EQ(m_desc.uw_Height, 128);
}

TEST_F(TexFileTest, PaletteFilesBySize) {
    const std::vector<std::array<uint8_t, 4>> colours = {{10, 20, 30, 40}, {50, 60, 70, 80}};
    struct Case {
        uint32_t size;
        uint16_t flags;
        // The first colour is 10, 20, 30 with alpha 40. The sizes with three bytes a colour, 48 =
        // 16 * 3 and 768 = 256 * 3, have no room for the alpha, so 0xFF stands in for it.
        std::array<uint8_t, 4> first;         // bytes in memory
        std::array<uint8_t, 4> firstSwapped;
    };
    const Case cases[] = {
        {48, 0x01, {0xFF, 10, 20, 30}, {0xFF, 30, 20, 10}},
        {64, 0x03, {30, 20, 10, 40}, {40, 30, 20, 10}},
        {256, 0x03, {30, 20, 10, 40}, {40, 30, 20, 10}},
        {768, 0x00, {0xFF, 10, 20, 30}, {0xFF, 30, 20, 10}},
        {1024, 0x02, {30, 20, 10, 40}, {40, 30, 20, 10}},
        {2176, 0x02, {30, 20, 10, 40}, {40, 30, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes file = TexWriter::PaletteFile(colours, c.size);
        for (const int swap : {0, 1}) {
            TEX_tdst_Palette_ palette{};
            ASSERT_EQ(TEX_File_LoadPaletteBuffer(&palette, reinterpret_cast<const char*>(file.data()), c.size, swap), 1);
            // Compared as a whole, so a stray flag fails as well as a missing one.
            EXPECT_EQ(palette.uw_Flags, c.flags | TEX_Cuw_PF_Loaded | TEX_Cuw_PF_OwnColours);
            const std::array<uint8_t, 4> expected = swap ? c.firstSwapped : c.first;
            EXPECT_EQ(0, std::memcmp(palette.puc_Colours, expected.data(), 4));
            // The loader allocates new colours on every pass, and the palette here is only a local
            // record, so they are freed by hand.
            _MEM_Free(palette.puc_Colours);
        }
    }
    // The file's length alone selects the palette's form; 100 bytes match none, which is reported
    // by the flag and leaves no colours allocated.
    TEX_tdst_Palette_ odd{};
    const Bytes file(100, 0);
    EXPECT_EQ(TEX_File_LoadPaletteBuffer(&odd, reinterpret_cast<const char*>(file.data()), 100, 0), 0);
    EXPECT_TRUE(odd.uw_Flags & TEX_Cuw_PF_UnknownSize);
    EXPECT_EQ(odd.puc_Colours, nullptr);
}

TEST_F(TexFileTest, RunLengthDecoderStaysInsideBothBuffers) {
    // In a packet byte the top bit marks a run and the low seven bits hold the count less one:
    // 0x82 is a run of 2 + 1 = 3 pixels, and 0x01 below is two raw ones.
    const uint8_t run[] = {0x82, 1, 2, 3};         // three copies of one 3-byte pixel
    const uint8_t raw[] = {0x01, 1, 2, 3, 4, 5, 6};  // two pixels as they are
    uint8_t out[12] = {};
    ASSERT_TRUE(TEX_b_File_TgaUncompress(run, sizeof run, out, 9, 3));
    // Three pixels of 3 bytes fill 9 bytes of output; offsets 6 to 8 are the last copy.
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(out[8], 3);
    // Six bytes hold two pixels, and the run has three.
    EXPECT_FALSE(TEX_b_File_TgaUncompress(run, sizeof run, out, 6, 3));     // the run overruns the output
    // The packet byte and two of the pixel's three bytes.
    EXPECT_FALSE(TEX_b_File_TgaUncompress(run, 3, out, 9, 3));              // its pixel is cut
    EXPECT_FALSE(TEX_b_File_TgaUncompress(raw, sizeof raw - 1, out, 6, 3)); // raw pixels cut
    // Twelve bytes ask for four pixels, but the packet supplies two; a partly filled output is a
    // failure.
    EXPECT_FALSE(TEX_b_File_TgaUncompress(raw, sizeof raw, out, 12, 3));    // the input ends first
}

TEST_F(TexFileTest, IndicesBecomeColoursHighNibbleFirst) {
    const uint8_t colours[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // The high nibble 2 selects the colour starting with 9 for the first pixel, and the low nibble
    // 1 the one starting with 5 for the second.
    const uint8_t indices4[] = {0x21};
    uint8_t out[8] = {};
    uint8_t* dst = out;
    const uint8_t* src = indices4;
    TEX_Convert_4To32(&dst, &src, &colours[0][0], 2);
    // The converter advances the caller's pointers past what it used: two pixels of 4 bytes
    // written, one byte of indices read.
    EXPECT_EQ(dst, out + 8);
    EXPECT_EQ(src, indices4 + 1);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[4], 5);
    const uint8_t indices8[] = {1};
    dst = out;
    src = indices8;
    TEX_Convert_8To32SwapRB(&dst, &src, &colours[0][0], 1);
    // Entry 1 is {5, 6, 7, 8}; the first and third bytes change places and the fourth stays.
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{7, 6, 5, 8}));
    dst = out;
    src = indices8;
    TEX_Convert_8To32(&dst, &src, nullptr, 1);  // no table: nothing
    // An unmoved pointer shows that nothing was written.
    EXPECT_EQ(dst, out);

    TEX_tdst_File_Desc_ desc{};
    desc.uw_Width = desc.uw_Height = 16;
    desc.uc_BPP = 32;
    // 16 * 16 pixels of 4 bytes.
    EXPECT_EQ(TEX_l_MemoryNeeded(&desc), 1024u);
    desc.st_Params.uw_Flags = TEX_Cuw_TF_Mipmaps;
    // Four halvings of the smaller side add 256, 64, 16 and 4; a level of 4
    // bytes is not halved further.
    EXPECT_EQ(TEX_l_MemoryNeeded(&desc), 1024u + 256u + 64u + 16u + 4u);
}

}  // namespace
