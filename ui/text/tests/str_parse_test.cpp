// Control codes, letter counts, parsing and layout, the operations that set
// and insert text, and the letter attributes: sizes, fonts, rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/world/object/obj.h"
#include "render/model/tex_list.h"
#include "ui/text/tests/str_test_support.h"

namespace {

class TextParse : public strtest::TextTest {
protected:
    // Each call makes a new object, so nothing of an earlier string carries over, and m_object
    // refers to the latest one. The flags go in before the string, so they already hold when it is
    // parsed.
    STR_tdst_Struct_* Set(const char* value, uint16_t flags = 0) {
        m_object = TextObject(64);
        STR_tdst_Struct_* text = STR_pst_Get(m_object);
        STR_SetFlag(text, 0, flags);
        STR_SetString(m_object, 0, value);
        return text;
    }
    // The index counts from the string's first letter and is not checked against its length.
    const STR_tdst_Letter_& At(STR_tdst_Struct_* text, int32_t i) {
        return text->dst_Letter[text->dst_String[0].uw_First + i];
    }
    OBJ_tdst_GameObject_* m_object = nullptr;
};

TEST_F(TextParse, ControlCodesDecodeTheirValuesAndLengths) {
    const struct {
        const char* text;
        uint32_t code;
        uint32_t value;
        float floatValue;
        int32_t length;
    } cases[] = {
        {"\\n", STR_Format_NewLine, 0, -1, 2},
        {"\\m12\\", STR_Format_Mark, 12, -1, 5},
        {"\\c00FF00ff\\", STR_Format_Color, 0x00FF00FF, -1, 11},
        {"\\x1.2.5\\", STR_Format_X, 0, 1.7f, 8},
        {"\\w.5x9\\", STR_Format_W, 0, 0.5f, 7},
        {"\\h\\", STR_Format_H, 0, 0.0f, 3},
        {"\\p3\\", STR_Format_NextFont, 3, -1, 4},
        {"\\P12a\\", STR_Format_Font, 12, -1, 6},
        {"\\a65\\", STR_Format_Ascii, 65, -1, 5},
        {"\\-", STR_Format_Hanging, 0, -1, 2},
        {"\\d3", STR_Format_Global, 3, -1, 3},
        {"\\u3", STR_Format_Unicode, '3', -1, 3},
        {"\\q", STR_Format_None, 0, -1, 1},
        {"\\c12", STR_Format_Color, 0x12, -1, 4},  // unclosed: ends with the text, never past it
        {"\\d", STR_Format_Global, 0xFF, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // This call has to come first, since the checks below read what it left in
        // STR_sgst_Format.
        EXPECT_EQ(STR_l_ReadFormat(c.text), c.length);
        EXPECT_EQ(STR_sgst_Format.ul_Code, c.code);
        if (c.floatValue >= 0) EXPECT_NEAR(STR_sgst_Format.f_Value(), c.floatValue, 1e-6f);
        else EXPECT_EQ(STR_sgst_Format.ul_Value, c.value);
    }
    // Text that does not start with a backslash is no code and has length 0.
    EXPECT_EQ(STR_l_ReadFormat("n"), 0);
}

TEST_F(TextParse, LetterCountsFollowTheCodes) {
    std::strcpy(STR_sgaac_Global[2], "xyz");
    // A line break after a letter adds none, so AB\nC counts 3, but a leading break has no letter
    // to end and counts as one itself, so two of them and an A also give 3. \d2 stands for the
    // three letters of xyz, which makes 4 with the exclamation mark.
    const struct {
        const char* text;
        int32_t count;
    } cases[] = {{"AB\nC", 3}, {"AB\\nC", 3}, {"\n\nA", 3}, {"\\n\\nA", 3}, {"A\r\nB", 2},
                 {"\\a66\\\\u1ab", 3}, {"\\d2!", 4}, {"\\d9", 0}, {"\\c00\\\\q", 1}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(STR_l_GetStringLength(c.text), c.count);
    }
}

TEST_F(TextParse, ABNewLineCLaysOutThreeLettersOnTwoLines) {
    for (const char* value : {"AB\\nC", "AB\nC"}) {
        SCOPED_TRACE(value);
        STR_tdst_Struct_* text = Set(value);
        const auto letters = Letters(text, 0);
        ASSERT_EQ(letters.size(), 3u);
        const int w = 32, h = 24;  // 0.05 of 640 x 480
        EXPECT_EQ(letters[0].x, 0);
        EXPECT_EQ(letters[1].x, w);
        EXPECT_EQ(letters[0].w, w);
        EXPECT_EQ(letters[0].h, h);
        // The break is kept as a flag on B, the last letter of its line, and has no letter of its
        // own.
        EXPECT_TRUE(At(text, 1).ul_Flags & STR_Cul_LF_EndOfLine);
        EXPECT_EQ(letters[2].c, 'C');
        EXPECT_EQ(letters[2].x, 0);
        // Lines are set apart by the letter height plus 2 pixels, here 26.
        EXPECT_EQ(letters[2].y, h + 2);
        EXPECT_EQ(text->dst_String[0].uw_PageLength, 3);
    }
}

TEST_F(TextParse, CodesGiveColoursFontsPositionsAndHangingLetters) {
    STR_tdst_Struct_* text = Set("\\n\\nA");
    EXPECT_EQ(Letters(text, 0)[0].c, ' ');
    EXPECT_TRUE(At(text, 0).ul_Flags & STR_Cul_LF_EndOfLine);
    EXPECT_TRUE(At(text, 1).ul_Flags & STR_Cul_LF_EndOfLine);

    text = Set("\\c00FF00FF\\AB");
    EXPECT_EQ(At(text, 0).ul_Color, 0x00FF00FFu);
    EXPECT_EQ(At(text, 1).ul_Color, 0x00FF00FFu);

    text = Set("\\P1\\AB\\p0\\CD");
    const uint32_t fonts[] = {1, 1, 0, 1};
    // The font number is kept in bits 8 to 15 of the letter's flags.
    for (int i = 0; i < 4; ++i) EXPECT_EQ((At(text, i).ul_Flags >> 8) & 0xFF, fonts[i]) << i;

    text = Set("\\x0.5\\AB");
    // 0.5 of 640 pixels is 320. B follows one letter width further on and counts as absolute too.
    EXPECT_EQ(At(text, 0).x, 320);
    EXPECT_EQ(At(text, 1).x, 320 + 32);
    EXPECT_TRUE(At(text, 0).ul_Flags & STR_Cul_LF_Absolute);
    EXPECT_TRUE(At(text, 1).ul_Flags & STR_Cul_LF_Absolute);

    text = Set("\\x66\\A");
    EXPECT_EQ(At(text, 0).x, 32767) << "66 widths is past the letters' 16 bits: kept at the edge";

    text = Set("\\-*ABC");
    // A hanging letter takes no room in the line: A still starts at 0, and the star's right edge
    // is at -4.
    EXPECT_EQ(At(text, 0).x + At(text, 0).w, At(text, 1).x - 4) << "the star ends 4 pixels left of A";
    EXPECT_EQ(At(text, 1).x, 0);

    text = Set("\\q");
    ASSERT_EQ(Letters(text, 0).size(), 1u);
    EXPECT_EQ(Letters(text, 0)[0].c, 'q');

    text = Set("a\\m3\\b");
    EXPECT_EQ((At(text, 1).ul_Flags & STR_Cul_LF_MarkMask) >> STR_Cul_LF_MarkShift, 3u);
}

TEST_F(TextParse, InsertedLettersTakeSizeAndColourFromWhereTheyGo) {
    m_object = TextObject(64);
    STR_tdst_Struct_* text = STR_pst_Get(m_object);
    STR_InsertString(m_object, 0, 0, "AB");
    EXPECT_EQ(At(text, 0).w, 32);
    EXPECT_EQ(At(text, 0).h, 24);
    EXPECT_EQ(At(text, 0).ul_Color, 0xFFFFFFFFu);
    STR_SetColor(text, 0, 0, -1, 0x11223344u);
    STR_InsertString(m_object, 0, -1, "C");
    // Nothing stands at the end position to copy a size from, so the appended letter has width 0,
    // yet it takes the colour set for the string.
    EXPECT_EQ(At(text, 2).w, 0);
    EXPECT_EQ(At(text, 2).ul_Color, 0x11223344u);
    // Only B is recoloured, so the letters inserted before it show which neighbour the colour
    // comes from.
    STR_SetColor(text, 0, 1, 1, 0x55667788u);
    STR_InsertString(m_object, 0, 1, "xy");
    std::string all;
    for (const auto& l : Letters(text, 0)) all += l.c;
    EXPECT_EQ(all, "AxyBC");
    EXPECT_EQ(At(text, 1).ul_Color, 0x55667788u) << "inside: the colour of the letter at the position";

    // The number of decimals is held between 0 and 9: -3 gives none, so 2.25 is written as 2, and
    // 40 gives nine.
    const struct {
        float value;
        int32_t decimals;
        const char* want;
    } numbers[] = {{1.5f, 2, "1.50"}, {2.25f, -3, "2"}, {0.5f, 40, "0.500000000"}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.want);
        STR_SetString(m_object, 1, "");
        STR_InsertFloat(m_object, 1, 0, n.value, n.decimals);
        std::string got;
        for (const auto& l : Letters(text, 1)) got += l.c;
        EXPECT_EQ(got, n.want);
    }
    STR_SetString(m_object, 1, "");
    STR_InsertInt(m_object, 1, 0, -42);
    EXPECT_EQ(Letters(text, 1).size(), 3u);
}

TEST_F(TextParse, SizesFontsAndRectangles) {
    STR_tdst_Struct_* text = Set("AB\\nCD");
    // 0.1 of 640 is 64 pixels, and 0.2 of 480 is 96.
    const MATH_tdst_Vector_ size{0.1f, 0.2f, 0};
    STR_SetSize(m_object, 0, 0, -1, &size);
    for (const auto& l : Letters(text, 0)) {
        EXPECT_EQ(l.w, 64);
        EXPECT_EQ(l.h, 96);
    }
    MATH_tdst_Vector_ min, max;
    STR_GetRectShort(text, 0, 0, -1, &min, &max);
    EXPECT_EQ(min.x, 0);
    EXPECT_EQ(min.y, 0);
    EXPECT_EQ(max.x, 128);
    EXPECT_EQ(max.y, 96 + 2 + 96);
    STR_GetRectShort(text, 0, 4, 1, &min, &max);
    EXPECT_EQ(max.x, 0) << "an empty range gives zeros";
    // The outputs start at -1, so a call that left them alone would be noticed.
    int16_t x0 = -1, x1 = -1;
    STR_GetMinMaxOfLine(text, 0, 0, -1, &x0, &x1, 2);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 128);

    // The last argument chooses the letters by their present font. -1 takes all, giving 3 3 3 3; 3
    // takes those in font 3, so letter 1 becomes 1; 256 + 3 takes those not in font 3, so letter 1
    // becomes 2; 512 changes nothing.
    STR_ChangePage(text, 0, 0, -1, 3, -1);
    STR_ChangePage(text, 0, 1, 1, 1, 3);
    STR_ChangePage(text, 0, 0, -1, 2, 256 + 3);
    STR_ChangePage(text, 0, 0, -1, 7, 512);
    const uint32_t fonts[] = {3, 2, 3, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ((At(text, i).ul_Flags >> 8) & 0xFF, fonts[i]) << i;
}

TEST_F(TextParse, TexelExactAndProportionalSizesReadTheGlyph) {
    const int32_t record = AddFont(0x42);
    ASSERT_GE(record, 0);
    m_object = TextObject(16);
    GRO_tdst_Visu_* visu = OBJ_GetVisu(m_object);
    visu->w_TextureIndex = TEX_w_List_AddTexture(0x42, false, false);
    STR_tdst_Struct_* text = STR_pst_Get(m_object);
    STR_SetString(m_object, 0, "A");
    // u width 0.1 of 256 texels, at the display's 640 pixels: 25.6.
    STR_sgpst_Font[record].uw_Width = 256;
    // The record lists both u edges first and then both v edges, unlike the writer's glyphs, which
    // alternate them. The cell is 0.1 wide and 0.25 high.
    STR_sgpst_Font[record].ast_Letter['A' - 32] = {0.2f, 0.3f, 0.5f, 0.75f, 0, 0};
    // A height of -1 asks for the glyph's own proportions: 0.1 x 480 = 48, times 0.25 / 0.1, is
    // 120.
    const MATH_tdst_Vector_ proportional{0.1f, -1, 0};
    STR_SetSize(m_object, 0, 0, -1, &proportional);
    EXPECT_EQ(At(text, 0).w, 64);
    EXPECT_NEAR(At(text, 0).h, 120, 1) << "0.1 x (0.25 / 0.1) x 480, truncated";
    // Texel-exact sizes need the current world's display: without one the letter keeps its size.
    const MATH_tdst_Vector_ exact{-1, 0, 0};
    STR_SetSize(m_object, 0, 0, -1, &exact);
    EXPECT_EQ(At(text, 0).w, 64);
    // The index was assigned without taking a reference on the texture, so it is cleared before
    // the object goes.
    visu->w_TextureIndex = -1;
}

}  // namespace
