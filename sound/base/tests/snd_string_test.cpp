// The sound string, the bounded C-string functions, the list, the interval
// and the wave-marker occurrence.
#include <cstring>
#include <string>

#include "sound/base/snd_string.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

using SoundStringTest = sndtest::SoundBaseTest;

// Checks the small value types of the sound base and the functions on plain C strings. The string,
// list and marker tests run on the fixture, which starts the sound memory first; the C-string and
// interval tests work on caller buffers and plain values and go without it. In the string tests,
// capacity counts the closing zero, and a request for more characters than the text holds is
// refused rather than shortened.
TEST_F(SoundStringTest, AppendGrowsToTheExactNeed) {
    sndCString s;
    EXPECT_STREQ(static_cast<const char*>(s), "");
    s.Append("abc", 3);
    EXPECT_STREQ(static_cast<const char*>(s), "abc");
    EXPECT_EQ(s.GetCapacity(), 4u);
    s += 'd';
    EXPECT_STREQ(static_cast<const char*>(s), "abcd");
    EXPECT_EQ(s.GetCapacity(), 5u);
    s.Append("xy", 5);  // holds fewer than 5 characters: nothing
    EXPECT_STREQ(static_cast<const char*>(s), "abcd");
    s += sndCString("ef");
    EXPECT_STREQ(static_cast<const char*>(s), "abcdef");
    EXPECT_EQ(s.GetLength(), 6u);
}

TEST_F(SoundStringTest, CopyAssignCompare) {
    sndCString s("hello");
    s.CopyString("abc", 5);
    EXPECT_STREQ(static_cast<const char*>(s), "hello") << "the text holds fewer than n characters";
    s.CopyString("abc", 2);
    EXPECT_STREQ(static_cast<const char*>(s), "ab");
    // A count of 0 is a valid request and leaves no buffer, unlike the count of 5 above, which was
    // refused and kept the old text.
    s.CopyString("abc", 0);
    EXPECT_EQ(s.GetCapacity(), 0u);

    sndCString a("Alpha");
    sndCString b(a);
    EXPECT_STREQ(static_cast<const char*>(b), "Alpha");
    b = sndCString();
    EXPECT_EQ(b.GetCapacity(), 0u) << "assigning an empty string empties this one";
    // Self-assignment has to keep the text; releasing the old buffer before reading the source
    // would lose it.
    a = a;
    EXPECT_STREQ(static_cast<const char*>(a), "Alpha");
    a = static_cast<const char*>(nullptr);
    EXPECT_EQ(a.GetLength(), 0u);

    sndCString empty;
    EXPECT_TRUE(empty != "") << "an empty string differs from every text";
    EXPECT_TRUE(sndCString("x") != nullptr);
    EXPECT_FALSE(sndCString("x") != "x");
    EXPECT_TRUE(sndCString("abc") < sndCString("abd"));
    EXPECT_TRUE(empty < sndCString("a"));
    struct Case {
        const char* mine;
        const char* text;
        int sign;
    };
    // A null and an empty text count as equal here, whereas operator!= above treats an empty
    // string as different even from "".
    const Case cases[] = {{nullptr, nullptr, 0}, {nullptr, "", 0}, {nullptr, "a", -1},
                          {"a", nullptr, 1},     {"ABC", "abc", 0}, {"abc", "abd", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mine ? c.mine : "(null)") + " vs " + (c.text ? c.text : "(null)"));
        const int32_t r = sndCString(c.mine).CompareNoCase(c.text);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST_F(SoundStringTest, FormatKeeps512Characters) {
    sndCString s;
    EXPECT_EQ(s.Format(nullptr), SND_C_ResultInvalidArgument);
    EXPECT_EQ(s.GetCapacity(), 0u) << "a null format changes nothing";
    const std::string long600(600, 'z');
    EXPECT_EQ(s.Format("%s", long600.c_str()), SND_C_ResultOk);
    // 600 characters are cut to 512 and the call still reports success, so the result code does
    // not tell a caller about the cut; the capacity adds one for the closing zero.
    EXPECT_EQ(s.GetLength(), 512u);
    EXPECT_EQ(s.GetCapacity(), 513u);
    EXPECT_EQ(s.Format("%d-%s", 42, "pk"), SND_C_ResultOk);
    EXPECT_STREQ(static_cast<const char*>(s), "42-pk");
}

TEST(SoundCStringTest, BoundedCopiesAndParsing) {
    char buffer[8];
    SND_fn_vStrncpy(buffer, "abcdef", 4);
    EXPECT_STREQ(buffer, "abc");
    std::strcpy(buffer, "abc");
    // The count is the size of the whole destination, closing zero included, and not the number of
    // characters to add as in std::strncat: with 5, "abc" has room for one more.
    SND_fn_vStrncat(buffer, "xyz", 5);
    EXPECT_STREQ(buffer, "abcx");
    SND_fn_vStrncat(buffer, "xyz", 5);
    EXPECT_STREQ(buffer, "abcx") << "already full";
    std::strcpy(buffer, "keep");
    SND_fn_vStrncpy(buffer, "zz", 0);
    EXPECT_STREQ(buffer, "keep");

    EXPECT_EQ(SND_fn_lStriCmp("Sound.PK", "sound.pk"), 0);
    // Holds because case is folded first; by raw character codes 'a' (97) would come after 'B'
    // (66).
    EXPECT_LT(SND_fn_lStriCmp("a", "B"), 0);
    struct Case {
        const char* text;
        int32_t value;
    };
    // Parsing stops at the first character that is no digit, and a text without digits gives 0.
    // 4294967296 is 2^32, whose low 32 bits are 0.
    for (const Case c : {Case{"-42x", -42}, Case{"", 0}, Case{"abc", 0}, Case{"123", 123}, Case{"-", 0},
                         Case{"4294967296", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SND_fn_lStringToLong(c.text), c.value);
    }
}

TEST_F(SoundStringTest, ListFindSkipsTheStartPosition) {
    sndCList<int> list;
    __sndPos* first = list.AddTail(7);
    list.AddTail(8);
    list.AddTail(7);
    // The list is now 1, 7, 8, 7, and first still names the earlier 7 although a node went in
    // before it.
    list.AddHead(1);
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(list.Find(7), first);
    __sndPos* second = list.Find(7, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(list.Find(7, second), nullptr);
    EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());
    EXPECT_EQ(list.FindIndex(4), nullptr);
    list.RemoveAt(first);
    EXPECT_EQ(list.RemoveHead(), 1);
    EXPECT_EQ(list.RemoveTail(), 7);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(list.GetHeadPosition()), 8);
    EXPECT_EQ(list.GetHeadPosition(), list.GetTailPosition());
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST(SoundIntervalTest, OpenAndClosedEnds) {
    bool valid = false;
    const CInterval leftOpen(1.0f, 2.0f, INTERVAL_LEFT_OPEN, valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(leftOpen.IsInside(2.0f));
    EXPECT_FALSE(leftOpen.IsInside(1.0f));
    const CInterval closed(1.0f, 2.0f, INTERVAL_CLOSED_TOO, valid);
    EXPECT_TRUE(closed.IsInside(1.0f) && closed.IsInside(2.0f));
    const CInterval open(1.0f, 2.0f, INTERVAL_OPEN, valid);
    EXPECT_FALSE(open.IsInside(1.0f) || open.IsInside(2.0f));
    EXPECT_TRUE(open.IsInside(1.5f));
    const CInterval rightOpen(1.0f, 2.0f, INTERVAL_RIGHT_OPEN, valid);
    EXPECT_TRUE(rightOpen.IsInside(1.0f));
    EXPECT_FALSE(rightOpen.IsInside(2.0f));
    const CInterval reversed(3.0f, 2.0f, INTERVAL_CLOSED, valid);
    EXPECT_FALSE(valid);
}

TEST_F(SoundStringTest, WaveMarkerOccurrenceOwnsItsName) {
    int request = 0, object = 0;
    SND_tdstWaveMarkerOccurence marker(&request, &object, "beat", 1.0f, 2.0f, 3.0f, 77);
    ASSERT_NE(marker.m_pszName, nullptr);
    EXPECT_STREQ(marker.m_pszName, "beat");
    // Two markers that each own their name must not share a buffer, or ending one would leave the
    // other with a dead pointer. The object pointer is copied as it stands.
    SND_tdstWaveMarkerOccurence copy(marker);
    EXPECT_NE(copy.m_pszName, marker.m_pszName) << "the name is duplicated";
    EXPECT_STREQ(copy.m_pszName, "beat");
    EXPECT_EQ(copy.m_ulIdentifier, 77u);
    EXPECT_EQ(copy.m_afTimes[2], 3.0f);
    EXPECT_EQ(copy.m_pObject, &object);
    EXPECT_TRUE(copy.SetName(nullptr));
    EXPECT_EQ(copy.m_pszName, nullptr);
    SND_tdstWaveMarkerOccurence unnamed(nullptr, nullptr, nullptr, 0, 0, 0, 1);
    EXPECT_EQ(unnamed.m_pszName, nullptr);
}

}  // namespace
