// The text object: its file record in both byte orders, reference-counted
// release, strings resized inside the shared letter pool, and the range
// rules of positions and numbers (page, end, marks).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "render/model/geo.h"
#include "ui/text/tests/str_test_support.h"

namespace {

// The strings of a text object are ranges, uw_First and uw_Number, in one letter array of fixed
// capacity, and they follow each other in index order. Changing the length of one therefore moves
// or cuts those after it, which is why the tests fill strings from 0 upwards and then check the
// later ranges. Positions and numbers given by callers may be negative selectors and are resolved
// against a string before use.
class TextObjectTest : public strtest::TextTest {};

STR_tdst_Struct_* TextOf(OBJ_tdst_GameObject_* object) { return STR_pst_Get(object); }

TEST_F(TextObjectTest, FileRecordIsTheLetterCapacityInTheLoadersByteOrder) {
    // 300 is 0x012C. With the swapper at 1 the bytes 2C 01 00 00 are read lowest first, 0x2C +
    // 0x100 = 300; with 0 the same number is stored highest first.
    const struct {
        int32_t swapper;
        uint8_t bytes[4];
        uint32_t letters;
    } cases[] = {{1, {0x2C, 0x01, 0, 0}, 300}, {0, {0, 0, 0x01, 0x2C}, 300}, {1, {0, 0, 0, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        LOA_SetIsSwapperActive(c.swapper);
        char file[4];
        std::memcpy(file, c.bytes, 4);
        char* cursor = file;
        GRO_tdst_Struct_* read = STR_p_CreateFromBuffer(nullptr, &cursor, nullptr, 0);
        ASSERT_NE(read, nullptr);
        auto* text = reinterpret_cast<STR_tdst_Struct_*>(read);
        // The loader moves the caller's cursor past the four bytes it read, so that reading can go
        // on behind the record.
        EXPECT_EQ(cursor, file + 4);
        EXPECT_EQ(GRO_ul_Struct_GetType(read), GRO_Cul_Text);
        EXPECT_EQ(text->ul_NbMaxLetters, c.letters);
        // A capacity of 0 is a valid record but leaves the letter array null.
        EXPECT_EQ(text->dst_Letter == nullptr, c.letters == 0);
        EXPECT_EQ(text->uw_Width, 640);
        EXPECT_EQ(text->uw_Height, 480);
        EXPECT_EQ(text->w_CurFont, -1);
        STR_Free(read);
    }
    LOA_SetIsSwapperActive(1);
}

TEST_F(TextObjectTest, WithoutLettersSettingAStringDoesNothing) {
    OBJ_tdst_GameObject_* object = TextObject(0);
    STR_SetString(object, 0, "ABC");
    EXPECT_EQ(STR_pst_GetString(TextOf(object), 0), nullptr);
    // STR_pst_GetString gives null here, so the count is read from dst_String itself, which is
    // there even without letters.
    EXPECT_EQ(TextOf(object)->dst_String[0].uw_Number, 0);
}

TEST_F(TextObjectTest, FreeCountsReferencesAndIgnoresOtherTypes) {
    STR_tdst_Struct_* text = STR_pst_Create(8);
    // With two references the first STR_Free only counts down, so the object can still be read on
    // the next line.
    text->st_Id.ul_NbReferences = 2;
    STR_Free(&text->st_Id);
    EXPECT_EQ(text->st_Id.ul_NbReferences, 1u);
    // This structure lives on the stack. The type has to be checked before the count is touched,
    // since releasing its last reference would free memory that was never allocated.
    GRO_tdst_Struct_ other{};
    GRO_Struct_Init(&other, GRO_Cul_Geometric);
    other.ul_NbReferences = 1;
    STR_Free(&other);
    EXPECT_EQ(other.ul_NbReferences, 1u);
    STR_Free(&text->st_Id);  // the last reference: the sanitizer sees the blocks go
}

TEST_F(TextObjectTest, GrowingAStringMovesTheLaterStringsAndKeepsTheirText) {
    OBJ_tdst_GameObject_* object = TextObject(32);
    STR_tdst_Struct_* text = TextOf(object);
    STR_SetString(object, 0, "AB");
    STR_SetString(object, 1, "CDE");
    STR_SetString(object, 2, "F");
    // The strings start at 0, 2 and 5. Growing the first from 2 to 5 letters shifts the rest by 3,
    // to 5 and 8. The new place of string 1, letters 5 to 7, covers the old place of string 2, so
    // a move in the wrong order would overwrite the F.
    STR_ChangeStringLength(text, 0, 5);
    EXPECT_EQ(text->dst_String[1].uw_First, 5);
    EXPECT_EQ(text->dst_String[2].uw_First, 8);
    std::string second;
    for (const auto& l : Letters(text, 1)) second += l.c;
    EXPECT_EQ(second, "CDE");
    EXPECT_EQ(Letters(text, 2)[0].c, 'F');
    // The vacated letters are zeroed.
    EXPECT_EQ(text->dst_Letter[3].ul_Flags, 0u);
    EXPECT_EQ(text->dst_String[0].uw_PageLength, 5);
}

TEST_F(TextObjectTest, GrowingInAFullPoolCutsTheLastStrings) {
    OBJ_tdst_GameObject_* object = TextObject(10);
    STR_tdst_Struct_* text = TextOf(object);
    STR_SetString(object, 0, "AB");
    STR_SetString(object, 1, "CDE");
    STR_SetString(object, 2, "FGHI");
    // Nine of the ten letters are in use. With six for string 0, string 1 takes 6 to 8 and string
    // 2 keeps only letter 9 of its four.
    STR_ChangeStringLength(text, 0, 6);
    EXPECT_EQ(text->dst_String[0].uw_Number, 6);
    EXPECT_EQ(text->dst_String[1].uw_First, 6);
    EXPECT_EQ(text->dst_String[1].uw_Number, 3);
    EXPECT_EQ(text->dst_String[2].uw_First, 9);
    EXPECT_EQ(text->dst_String[2].uw_Number, 1);
    // The empty strings behind start at 10, one past the last letter: valid as an empty range, but
    // not as an index to read.
    for (uint32_t s = 3; s < STR_Cul_NbStrings; ++s) {
        EXPECT_EQ(text->dst_String[s].uw_First, 10) << s;
        EXPECT_EQ(text->dst_String[s].uw_Number, 0) << s;
    }
    // A string that cannot grow past the pool is cut at the capacity.
    STR_ChangeStringLength(text, 2, 50);
    EXPECT_EQ(text->dst_String[2].uw_Number, 1);
}

TEST_F(TextObjectTest, RangesResolvePagesEndsAndMarks) {
    OBJ_tdst_GameObject_* object = TextObject(64);
    STR_tdst_Struct_* text = TextOf(object);
    STR_SetString(object, 0, "abcde");
    // A mark is carried by the letter after its code, so b (index 1) has mark 1 and d (index 3)
    // mark 2. A selector is -10 minus the mark: -11 as position means the letter after b, 2, and
    // -12 as number counts up to d, 3 - 2 = 1.
    STR_SetString(object, 1, "a\\m1\\bc\\m2\\de");
    STR_tdst_String_* plain = STR_pst_GetString(text, 0);
    plain->uw_PageStart = 1;
    plain->uw_PageLength = 3;
    const struct {
        int32_t string, position, number, wantPosition, wantNumber;
        const char* why;
    } cases[] = {
        {0, -2, -2, 1, 3, "-2 and -2 select the page"},
        {0, 5, 1, 5, 0, "a position at the end is an empty range"},
        {0, 2, 100, 2, 3, "a number past the end is the rest"},
        {0, 7, 0, 5, 0, "a position past the end becomes the end"},
        {0, -1, 2, 5, 0, "a negative position becomes the end"},
        {1, -11, -12, 2, 1, "between the letters marked 1 and 2: only c"},
        {1, -13, 2, 5, 0, "an unknown mark as position: the end"},
        {1, 0, -13, 0, 5, "an unknown mark as number: the rest"},
        {1, 4, -11, 4, 1, "a mark before the position: the rest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        STR_tdst_String_* s = STR_pst_GetString(text, c.string);
        // The position is resolved first, because the number is worked out from the resolved
        // position: 100 from position 2 of five letters becomes 3.
        const int32_t position = STR_l_GetValidIndex(text, s, c.position);
        EXPECT_EQ(position, c.wantPosition);
        EXPECT_EQ(STR_l_GetValidNumber(text, s, position, c.number), c.wantNumber);
    }
}

}  // namespace
