#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/text/hash.h"

namespace {

using Vorn::Hash::CRC;
using Vorn::Hash::Dobbs;
using Vorn::Hash::Fast;

// The byte pattern the expected values below were computed from, with an
// independent script: byte i = (i * 73 + 0xA5) mod 256 (covers 0x80-0xFF).
std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 73 + 0xA5) & 0xFF);
    return bytes;
}

uint32_t ZlibCrc(const unsigned char* data, size_t n) {
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(n)));
}

TEST(HashCRC, KnownValuesAndTables) {
    EXPECT_EQ(CRC("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC(""), 0u);
    EXPECT_EQ(CRC(nullptr), 0u);
    EXPECT_EQ(Vorn::Private::CRC_CCITT_FAST[0][1], 0x77073096u);
    EXPECT_EQ(Vorn::Private::CRC_CCITT_FAST[1][1], 0x191B3141u);
}

TEST(HashCRC, AgreesWithZlibAtEveryAlignmentAndLength) {
    // Short texts go byte and word by word; from 256 bytes on the text is
    // split in four lanes whose CRCs are joined, with any remainder.
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 100; ++n) lengths.push_back(n);
    for (size_t n = 250; n < 270; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 4097u, 65536u, 1000003u}) lengths.push_back(n);
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(1, 255);
    std::vector<unsigned char> storage(1000003 + 16);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const size_t offset = i % 8;
        const size_t length = lengths[i];
        SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
        unsigned char* text = storage.data() + offset;
        for (size_t k = 0; k < length; ++k) text[k] = static_cast<unsigned char>(byte(rng));
        text[length] = 0;
        ASSERT_EQ(CRC(reinterpret_cast<const char*>(text)), ZlibCrc(text, length));
    }
}

TEST(HashCRC, HighBytesHashLikeAnyOther) {
    for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t length = 1; length <= 9; ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            std::vector<unsigned char> storage(16, 0);
            std::memset(storage.data() + offset, 0xFF - static_cast<int>(length), length);
            EXPECT_EQ(CRC(reinterpret_cast<const char*>(storage.data() + offset)),
                      ZlibCrc(storage.data() + offset, length));
        }
    }
}

TEST(HashDobbs, MatchesReferenceValues) {
    const struct {
        size_t length;
        uint32_t expected;
    } rows[] = {
        {0, 0xBD49D10Du},   // the mix of (0x9E3779B9, 0x9E3779B9, 0)
        {1, 0x1CC9D56Fu},   // one tail byte
        {11, 0xB9BD1465u},  // the longest tail, bytes 8-10 into c
        {12, 0xB8692C34u},  // one block, empty tail
        {13, 0x27E6955Du},  // one block and one byte
        {24, 0xED25EB4Cu},  // two blocks
        {35, 0x2B8CF109u},  // two blocks and the longest tail
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::vector<unsigned char> bytes = Pattern(row.length);
        EXPECT_EQ(Dobbs(bytes.data(), static_cast<uint32_t>(row.length)), row.expected);
    }
    const char* text = "Four score and seven years ago";
    EXPECT_EQ(Dobbs(reinterpret_cast<const unsigned char*>(text), 30), 0x50F2424Bu);
}

TEST(HashFast, MatchesReferenceValuesWithBigEndianHalves) {
    const struct {
        size_t length;
        uint32_t expected;
    } rows[] = {
        {0, 0u},             // empty
        {1, 0xAC5FED38u},    // tail of 1
        {2, 0xE0036B6Fu},    // tail of 2
        {3, 0x56F29C06u},    // tail of 3, a high third byte
        {4, 0x6575B96Eu},    // one block
        {5, 0x24AB2191u},    // one block and a tail
        {36, 0x359C4DE9u},   // the eight-block step and one more
        {37, 0x42397A6Cu},   // eight blocks, one, and a tail
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::vector<unsigned char> bytes = Pattern(row.length);
        EXPECT_EQ(Fast(bytes.data(), static_cast<uint32_t>(row.length)), row.expected);
    }
    const char* name = "gcdvd:/QZ_bin_wii.bf";
    EXPECT_EQ(Fast(reinterpret_cast<const unsigned char*>(name), 20), 0x827DFCD9u);
    EXPECT_EQ(Fast(nullptr, 0), 0u);
}

}  // namespace
