// Fonts: descriptor files from the font writer in both byte orders and with
// each fault; registration through the texture reader; lookups by material
// (multi-materials, bound textures, records made on demand); alternative
// keys.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "tools/font/font_writer.h"
#include "ui/text/tests/str_test_support.h"

namespace {

using FontWriter::Bytes;

// The tests either parse descriptor bytes into the fixture's own record, or register fonts and
// look them up in the global table STR_sgpst_Font, counted by STR_sgl_NumberOfFont. The byte order
// is global state too: 1 for little-endian files, 0 for big-endian ones, and the test that
// switches it ends by setting it back to 1. Letters sit in a record at their code minus 32, so 'A'
// (65) is entry 33.
class TextFont : public strtest::TextTest {
protected:
    // The record is zeroed before each parse, so what a test finds in it afterwards came from this
    // file alone, also when the result is 0.
    int32_t Parse(const Bytes& file) {
        std::memset(&m_font, 0, sizeof(m_font));
        return STR_b_ParseFontDescriptor(&m_font, reinterpret_cast<const char*>(file.data()),
                                         static_cast<uint32_t>(file.size()));
    }
    STR_tdst_FontDesc_ m_font{};
};

TEST_F(TextFont, DescriptorFixtureLoadsItsGlyphsAndSpacings) {
    FontWriter::Descriptor d;
    d.glyphs = {{65, 0.1f, 0.2f, 0.3f, 0.4f}, {97, 0.5f, 0.25f, 0.625f, 0.75f}};
    // Each record holds a code, a left and a right spacing, in no order of codes. 'A' turns 0.02
    // into -0.01 and 'a' turns -0.1 into -0.05, so the sign of the input is dropped for these two,
    // while 'B' keeps its 0.1 unchanged.
    d.spacings = {{65, 0.01f, 0.02f}, {97, 0.0f, -0.1f}, {66, 0.03f, 0.1f}};
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // Both files must give the same values. Exact comparison works because halving a float
        // changes only its exponent: 0.02f / 2 is exactly 0.01f.
        LOA_SetIsSwapperActive(big ? 0 : 1);
        ASSERT_EQ(Parse(FontWriter::WriteDescriptor(d, big)), 1);
        const STR_tdst_FontLetterDesc_& a = m_font.ast_Letter['A' - 32];
        EXPECT_EQ(a.f_UL, 0.1f);
        EXPECT_EQ(a.f_VLow, 0.2f);
        EXPECT_EQ(a.f_UR, 0.3f);
        EXPECT_EQ(a.f_VUp, 0.4f);
        EXPECT_EQ(a.f_LeftSpacing, 0.01f);
        EXPECT_EQ(a.f_RightSpacing, -0.01f);  // 'A' and 'a': -|right| / 2
        EXPECT_EQ(m_font.ast_Letter['a' - 32].f_RightSpacing, -0.05f);
        EXPECT_EQ(m_font.ast_Letter['B' - 32].f_RightSpacing, 0.1f);
    }
    LOA_SetIsSwapperActive(1);
}

TEST_F(TextFont, DescriptorFaultsAreRefusedKeepingWhatWasRead) {
    FontWriter::Descriptor one;
    one.version = 0;
    one.glyphs = {{65, 0.1f, 0.2f, 0.3f, 0.4f}};
    Bytes v1 = FontWriter::WriteDescriptor({1, one.glyphs, {}});
    EXPECT_EQ(Parse(FontWriter::WriteDescriptor(one)), 1) << "version 0, one glyph";
    EXPECT_EQ(Parse(v1), 1) << "version 1 without spacing records";

    struct Case {
        Bytes file;
        const char* why;
    };
    Bytes badMagic = v1;
    badMagic[0] = 'X';
    // The cut below erases bytes 20 to 23, which needs a file of at least 24 bytes.
    ASSERT_GE(v1.size(), 24u);
    // One byte is taken off and one put back, so the length stays right and the marker alone is at
    // fault.
    Bytes noEnd = v1;
    noEnd.pop_back();  // the end marker's last byte, zeroed
    noEnd.push_back(0);
    // The bytes go from the middle, so the end marker itself stays whole and the fault lies in the
    // record before it.
    Bytes cut = v1;
    cut.erase(cut.begin() + 20, cut.begin() + 24);  // the record no longer fits before the marker
    // Codes 31 and 256 lie just outside the accepted range; 31 minus 32 would index the letters at
    // -1.
    std::vector<Case> cases = {
        {Bytes(v1.begin(), v1.begin() + 11), "shorter than 12 bytes"},
        {badMagic, "a bad magic"},
        {noEnd, "no end marker"},
        {cut, "a record past the end marker"},
        {FontWriter::WriteDescriptor({0, {{31, 0, 0, 0, 0}}, {}}), "code 31"},
        {FontWriter::WriteDescriptor({0, {{256, 0, 0, 0, 0}}, {}}), "code 256"},
        {FontWriter::WriteDescriptor({1, one.glyphs, {{300, 0, 0}}}), "a spacing code past 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Parse(c.file), 0);
    }
    // Glyphs read before the fault stay.
    EXPECT_EQ(Parse(FontWriter::WriteDescriptor({0, {{65, 0.1f, 0.2f, 0.3f, 0.4f}, {20, 0, 0, 0, 0}}, {}})), 0);
    // A refused file is not rolled back: code 65 was stored before code 20 failed, so a caller
    // that gets 0 may hold a partly filled record.
    EXPECT_EQ(m_font.ast_Letter['A' - 32].f_UR, 0.3f);
}

TEST_F(TextFont, FontTexturesRegisterThroughTheTextureReaderOncePerKey) {
    FontWriter::Font font;
    font.image = {8, 8, Bytes(8 * 8 * 4, 255)};
    const Bytes file = FontWriter::TextureFile(font, 0, TexWriter::Form::Normal);
    for (int pass = 0; pass < 2; ++pass) {
        TEX_tdst_File_Desc_ desc{};
        desc.uw_Flags = TEX_Cuw_DF_Info | TEX_Cuw_DF_Content;
        // Nothing here registers the font explicitly; reading the texture file does it as a side
        // effect.
        ASSERT_EQ(TEX_l_File_ReadBuffer(0x1234, reinterpret_cast<const char*>(file.data()),
                                        static_cast<uint32_t>(file.size()), false, &desc),
                  1);
        TEX_File_FreeDescription(&desc);
        ASSERT_EQ(STR_sgl_NumberOfFont, 1) << "registering the same key again reuses the record";
        EXPECT_EQ(STR_sgpst_Font[0].ul_TextureKey, 0x1234u);
        EXPECT_EQ(STR_sgpst_Font[0].uw_Width, 8);
    }
}

TEST_F(TextFont, MaterialsFindTheirFontsOrGetDefaultOnes) {
    const int16_t plain = TEX_w_List_AddTexture(0x500, false, false);
    const int16_t bound = TEX_w_List_AddTexture(0x501, false, false);
    // No record is registered for key 0x501. The flag and w_Index2 lead the lookup on to the entry
    // of key 0x500, whose record is the one expected for this material.
    TEX_List_GetTexture(bound)->uw_Flags |= TEX_Cuw_Flag_PaletteBound;
    TEX_List_GetTexture(bound)->w_Index2 = plain;
    const int32_t record = AddFont(0x500);
    ASSERT_GE(record, 0);

    strtest::TestMaterials m({-1, plain, bound});  // sub-material 0 has no texture
    auto& singles = m.singles;
    auto& multi = m.multi;

    EXPECT_EQ(STR_pst_GetFontDesc(nullptr, 0), nullptr);
    EXPECT_EQ(STR_l_FontIndexOf(STR_pst_GetFontDesc(&singles[1].st_Id, 0)), record);
    EXPECT_EQ(STR_l_FontIndexOf(STR_pst_GetFontDesc(&singles[2].st_Id, 0)), record) << "a bound texture: the entry it names";
    EXPECT_EQ(STR_l_FontIndexOf(STR_pst_GetFontDesc(&multi.st_Id, 1)), record);
    EXPECT_EQ(STR_l_MaterialFontCount(&multi.st_Id), 3);

    // Font 5 of three sub-materials is sub-material 0, which has no texture:
    // a default record made once for it.
    STR_tdst_FontDesc_* made = STR_pst_GetFontDesc(&multi.st_Id, 5);
    // An index past the last sub-material falls back to sub-material 0 and is not reduced modulo
    // the count: 5 modulo 3 would be 2, whose font is already registered.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->pst_Material, &singles[0].st_Id);
    EXPECT_EQ(made->ast_Letter[10].f_VUp, 1.0f);
    EXPECT_EQ(made->uw_Width, 0);
    const int32_t madeIndex = STR_l_FontIndexOf(made);
    // Asking for sub-material 0 directly finds the record just made, so the total stays at two:
    // the registered font and this default one.
    EXPECT_EQ(STR_l_FontIndexOf(STR_pst_GetFontDesc(&multi.st_Id, 0)), madeIndex);
    EXPECT_EQ(STR_sgl_NumberOfFont, 2);
}

TEST_F(TextFont, AlternativeKeysResolveInOrderAndAFullListIgnoresMore) {
    AddFont(0x700);
    // The first 16 pairs name keys 0x900 to 0x90F, which match no font, and fill the list. Only
    // the 17th names the font's key 0x700, so the font shows whether that pair was taken.
    for (uint32_t i = 0; i < 17; ++i) STR_FontAddAlternativeKey(i == 16 ? 0x700 : 0x900 + i, 0x800 + i);
    STR_FontResolveAlternativeKey();
    EXPECT_EQ(STR_sgpst_Font[0].ul_AltTextureKey, STR_Cul_NoKey) << "the 17th pair was ignored";
    // This pair is accepted where the 17th was not, because resolving has made room in the list.
    STR_FontAddAlternativeKey(0x700, 0x801);
    STR_FontResolveAlternativeKey();
    EXPECT_EQ(STR_sgpst_Font[0].ul_AltTextureKey, 0x801u);
}

}  // namespace
