// The audio information file as the writer lays it out, and its key list.
#include <gtest/gtest.h>

#include "tools/audioinfo/audioinfo_writer.h"

namespace {

using AudioInfoWriter::Bytes;

TEST(AudioInfoWriter, ACountThenEachKeyLittleEndianInOrder) {
    EXPECT_EQ(AudioInfoWriter::Write({}), (Bytes{0, 0, 0, 0}));
    // The first key has four different bytes, so a swapped order would show; the repeated 5 shows
    // that duplicates are kept.
    EXPECT_EQ(AudioInfoWriter::Write({0x11223344u, 5, 5}),
              (Bytes{3, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(AudioInfoWriter, KeysAreReadOneALineAndABadLineIsNamed) {
    std::vector<uint32_t> keys;
    std::string error;
    // Covers a comment line, a blank line, surrounding spaces, a trailing comment and the largest
    // 32-bit key.
    ASSERT_TRUE(AudioInfoWriter::ReadKeys("# stage\n0x3D000C40\n\n  17  # the menu\n4294967295\n", &keys, &error));
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x3D000C40u, 17, 0xFFFFFFFFu}));
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {{"1\n0x\n", "line 2"}, {"4294967296\n", "line 1"}, {"12ab\n", "line 1"}, {"1\n2\n-3\n", "line 3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value: in the first and last cases good lines come before the bad one, so keys
        // stored too early would replace the 9.
        keys = {9};
        EXPECT_FALSE(AudioInfoWriter::ReadKeys(c.text, &keys, &error));
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
        EXPECT_EQ(keys, (std::vector<uint32_t>{9})) << "untouched on failure";
    }
}

}  // namespace
