// The loader's readers on a hand-written little-endian fixture of every
// stored form, the absent-field flag, strings and the in-place swaps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/loa/loa_read.h"

namespace {

// Sets the loader's switches for one test and puts them back after.
class LoaReadTest : public ::testing::Test {
protected:
    // The switches are process-wide globals, so they are saved before anything is changed. Each
    // test of this fixture then starts with the swapper on and direct data, which means
    // little-endian fields and none absent.
    void SetUp() override {
        m_saved[0] = LOA_gb_SwapperActive;
        m_saved[1] = LOA_gb_SpeedMode;
        m_saved[2] = BIG_gi_ReadMode;
        LOA_SetIsSwapperActive(1);
        Binary(false);
    }
    // The googletest framework runs this even after a failed assertion, so switches changed in a
    // test body do not leak into the next test.
    void TearDown() override {
        LOA_gb_SwapperActive = m_saved[0];
        LOA_gb_SpeedMode = m_saved[1];
        BIG_gi_ReadMode = m_saved[2];
    }
    // LOA_IsBinaryData needs speed mode and the binary read mode together. Speed mode is held at 1
    // here so that the read mode alone decides.
    static void Binary(bool on) {
        LOA_gb_SpeedMode = 1;
        BIG_gi_ReadMode = on ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    }

private:
    // In order: swapper, speed mode, read mode. SetUp and TearDown must agree on these positions.
    int32_t m_saved[3] = {};
};

constexpr auto kField = LOA_eBinFlags_Field;
// In binary data a read with this flag yields zero and leaves the cursor where it is.
constexpr auto kAbsent = LOA_eBinFlags_NotInBinary;

// One record of every stored form, little-endian, written out by hand.
const uint8_t kFixture[] = {
    // matrix: I (1,0,0) Sx 2 | J (0,1,0) Sy 2 | K (0,0,1) Sz 2
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,
    //         T (3.5, -4, 0.25), w 1, type 0x0A
    0x00, 0x00, 0x60, 0x40, 0x00, 0x00, 0x80, 0xC0, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F,
    0x0A, 0x00, 0x00, 0x00,
    // compressed quaternion: 32767, -32768, 1
    0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00,
    // ultra-compressed quaternion: -2, 0x80, 0x7F
    0xFE, 0xFF, 0x80, 0x7F,
    // compressed quaternion (10 bits): 0xC0100401
    0x01, 0x04, 0x10, 0xC0,
    // compressed vector: 0x1234, -1, 0
    0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00,
    // ultra-compressed vector: 256, 0xFF, 0x01
    0x00, 0x01, 0xFF, 0x01,
    // script node: 0xDEADBEEF, -300, 7, 250
    0xEF, 0xBE, 0xAD, 0xDE, 0xD4, 0xFE, 0x07, 0xFA,
    // script local stack frame: 10, 20, 30, 0xFFFFFFFF
    0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    // vector (-1, 0.5, 1024) and quaternion (0, 0, 0, 1)
    0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x44,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,
    // bin-file record header: size 0x100, word 0x12345678, key 0xABCDEF01
    0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB,
};

// A script local: 1, 0x01020304, a 50-byte name filled to the end (its
// last byte must become the terminator), then the 16-bit pad.
std::vector<char> LocalRecord(bool withPad) {
    std::vector<char> bytes = {0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
    // Runs a to z and then a to x, with no zero byte, so a terminator found in the name can only
    // come from the reader.
    for (int i = 0; i < 50; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    // The pad is not zero and differs from the 0x5A marker, so a reader that stops before the pad
    // or inside it is caught. The record takes 8 + 50 + 2 = 60 bytes with the pad, 58 without.
    if (withPad) bytes.insert(bytes.end(), {char(0xAB), char(0xCD)});
    bytes.push_back(0x5A);  // the next record's first byte
    return bytes;
}

}  // namespace

// One cursor passes through all the records, so the calls must follow the order of the fixture. A
// reader that takes a wrong number of bytes also spoils the records after it.
TEST_F(LoaReadTest, LittleEndianFixtureOfEveryStoredForm) {
    std::vector<char> data(std::begin(kFixture), std::end(kFixture));
    char* cursor = data.data();

    MATH_tdst_Matrix_ m;
    _LOA_ReadMatrix(&cursor, &m, kField);
    // 16 floats of 4 bytes and the 4-byte type: 64 + 4 = 68.
    EXPECT_EQ(cursor - data.data(), 68);
    const float expected[16] = {1, 0, 0, 2, 0, 1, 0, 2, 0, 0, 1, 2, 3.5f, -4, 0.25f, 1};
    float got[16];
    // Copies the first 64 bytes of the matrix, which hold its 16 floats without gaps, so one loop
    // can compare them in stored order. The type that follows is checked by itself.
    std::memcpy(got, &m, sizeof got);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], expected[i]) << "float " << i;
    // The stored 0x0A is 0x08 + 0x02, scale and translation.
    EXPECT_EQ(m.lType, MATH_Ci_Scale | MATH_Ci_Translation);

    MATH_tdst_CompressedQuaternion_ cq;
    _LOA_ReadCompressedQuaternion(&cursor, &cq, kField);
    EXPECT_EQ(cq.x, 32767);
    // Bytes 00 80 form 0x8000, the lowest 16-bit value, which shows that the sign is kept.
    EXPECT_EQ(cq.y, -32768);
    EXPECT_EQ(cq.z, 1);

    MATH_tdst_UltraCompressedQuaternion_ uq;
    _LOA_ReadUltraCompressedQuaternion(&cursor, &uq, kField);
    EXPECT_EQ(uq.s, -2);
    // 0x80 must stay 128; a signed 8-bit field would give -128 and fail here.
    EXPECT_EQ(uq.a, 0x80);
    EXPECT_EQ(uq.b, 0x7F);

    MATH_tdst_CompressedQuaternion10_ q10;
    _LOA_ReadCompressedQuaternion10(&cursor, &q10, kField);
    // The word is only put in byte order: 01 04 10 C0 becomes 0xC0100401 and stays packed.
    EXPECT_EQ(q10.ul_Packed, 0xC0100401u);

    MATH_tdst_CompressedVector_ cv;
    _LOA_ReadCompressedVector(&cursor, &cv, kField);
    EXPECT_EQ(cv.x, 0x1234);
    EXPECT_EQ(cv.y, -1);
    EXPECT_EQ(cv.z, 0);

    MATH_tdst_UltraCompressedVector_ uv;
    _LOA_ReadUltraCompressedVector(&cursor, &uv, kField);
    EXPECT_EQ(uv.s, 256);
    EXPECT_EQ(uv.a, 0xFF);
    EXPECT_EQ(uv.b, 0x01);

    AI_tdst_Node_ node;
    _LOA_ReadAINode(&cursor, &node, kField);
    EXPECT_EQ(node.ul_Value, 0xDEADBEEFu);
    // D4 FE forms 0xFED4, which is 65236, or 65236 - 65536 = -300 as a signed value.
    EXPECT_EQ(node.w_Value, -300);
    EXPECT_EQ(node.c_Byte0, 7);
    EXPECT_EQ(node.c_Byte1, 250);

    AI_tdst_LocalStackFrame_ frame;
    _LOA_ReadAILocalStackFrame(&cursor, &frame, kField);
    EXPECT_EQ(frame.aul_Words[0], 10u);
    EXPECT_EQ(frame.aul_Words[1], 20u);
    EXPECT_EQ(frame.aul_Words[2], 30u);
    EXPECT_EQ(frame.aul_Words[3], 0xFFFFFFFFu);

    MATH_tdst_Vector_ v;
    MATH_tdst_Quaternion_ q;
    _LOA_ReadVector(&cursor, &v, kField);
    _LOA_ReadQuaternion(&cursor, &q, kField);
    // The fixture's floats have exact binary forms, so they are compared with no tolerance.
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(v.y, 0.5f);
    EXPECT_EQ(v.z, 1024.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x + q.y + q.z, 0.0f);

    LOA_tdstBinFileHeader_ header;
    _LOA_ReadBinFileHeader(&cursor, &header, kField);
    EXPECT_EQ(header.ul_Size, 0x100u);
    EXPECT_EQ(header.ul_Word, 0x12345678u);
    EXPECT_EQ(header.ul_Key, 0xABCDEF01u);
    // The records add up to the whole fixture, 156 bytes, so nothing is left over or read twice.
    EXPECT_EQ(cursor, data.data() + data.size());

    // The same bytes skipped without destinations land in the same place.
    cursor = data.data();
    _LOA_ReadMatrix(&cursor, nullptr, kField);
    _LOA_ReadCompressedQuaternion(&cursor, nullptr, kField);
    _LOA_ReadUltraCompressedQuaternion(&cursor, nullptr, kField);
    _LOA_ReadCompressedQuaternion10(&cursor, nullptr, kField);
    _LOA_ReadCompressedVector(&cursor, nullptr, kField);
    _LOA_ReadUltraCompressedVector(&cursor, nullptr, kField);
    _LOA_ReadAINode(&cursor, nullptr, kField);
    _LOA_ReadAILocalStackFrame(&cursor, nullptr, kField);
    _LOA_ReadVector(&cursor, nullptr, kField);
    _LOA_ReadQuaternion(&cursor, nullptr, kField);
    _LOA_ReadBinFileHeader(&cursor, nullptr, kField);
    EXPECT_EQ(cursor, data.data() + data.size());
}

TEST_F(LoaReadTest, ScalarsAndTheAbsentFieldFlag) {
    // The first four bytes all differ, so either byte order gives a distinct word. The last two,
    // FE FF, serve the signed and unsigned reads after the loop.
    char bytes[] = {0x01, 0x02, 0x03, 0x04, char(0xFE), char(0xFF)};
    struct Case {
        const char* why;
        bool binary;
        bool swapper;
        // Kept as a plain number so that a case can combine flags; the call casts it to the enum.
        uint32_t flags;
        uint32_t value;
        int moved;
    } cases[] = {
        {"flags 1, swapper on: little-endian", false, true, 1, 0x04030201u, 4},
        {"swapper off: big-endian", false, false, 1, 0x01020304u, 4},
        {"flags 2 in binary data: absent", true, true, 2, 0, 0},
        {"flags 2 outside binary data: read", false, true, 2, 0x04030201u, 4},
        {"markers 4, 8 and 32 in binary data: read", true, true, 4 | 8 | 32, 0x04030201u, 4},
        {"flags 3 in binary data: absent", true, true, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Binary(c.binary);
        LOA_SetIsSwapperActive(c.swapper);
        char* cursor = bytes;
        EXPECT_EQ(_LOA_ReadULong(&cursor, static_cast<LOA_eBinFlags_>(c.flags)), c.value);
        // Value and movement are checked together: a reader that returned 0 for an absent field
        // but still moved would shift every field after it.
        EXPECT_EQ(cursor - bytes, c.moved);
    }
    // The last case leaves binary mode on, so the state is set again before the direct reads.
    LOA_SetIsSwapperActive(1);
    Binary(false);
    char* cursor = bytes + 4;
    // FE FF forms 0xFFFE, which is -2 as a signed short and 65534 in the unsigned read that
    // follows.
    EXPECT_EQ(_LOA_ReadShort(&cursor, kField), -2);
    cursor = bytes + 4;
    EXPECT_EQ(_LOA_ReadUShort(&cursor, kField), 0xFFFE);
    cursor = bytes + 4;
    EXPECT_EQ(_LOA_ReadChar(&cursor, kField), 0xFE) << "bytes are unsigned";
    EXPECT_EQ(cursor, bytes + 5);
    Binary(true);
    cursor = bytes;
    EXPECT_EQ(_LOA_ReadFloat(&cursor, kAbsent), 0.0f);
    EXPECT_EQ(_LOA_ReadShort(&cursor, kAbsent), 0);
    EXPECT_EQ(_LOA_ReadChar(&cursor, kAbsent), 0);
    // Three absent reads in a row, a float, a short and a byte, have not moved the cursor at all.
    EXPECT_EQ(cursor, bytes);
}

TEST_F(LoaReadTest, StringsAreTerminatedWithinTheirLength) {
    char text[] = "ABCDEFGHIJ";
    char out[16];
    char* cursor = text;
    // The length counts the terminator: 8 bytes, A to H, are consumed, 7 letters are kept and the
    // terminator takes the place of H.
    _LOA_ReadString(&cursor, out, 8, kField);
    EXPECT_STREQ(out, "ABCDEFG");
    EXPECT_EQ(cursor, text + 8);

    Binary(true);
    cursor = text;
    // Filled with a visible letter so that the empty string below must have been written by the
    // reader.
    std::memset(out, 'x', sizeof out);
    _LOA_ReadString(&cursor, out, 8, kAbsent);
    EXPECT_STREQ(out, "") << "an absent string is empty";
    EXPECT_EQ(cursor, text);
    _LOA_ReadString(&cursor, nullptr, 8, kAbsent);
    EXPECT_EQ(cursor, text);
    std::memset(out, 'x', sizeof out);
    // Unlike the string reader, which empties its destination, the raw array reader leaves it
    // untouched when the field is absent.
    _LOA_ReadCharArray(&cursor, out, 4, kAbsent);
    EXPECT_EQ(out[0], 'x') << "nothing is copied for an absent field";
    // A field that is present still takes its 8 bytes when there is no destination, in binary data
    // too.
    _LOA_ReadString(&cursor, nullptr, 8, kField);
    EXPECT_EQ(cursor, text + 8);
    // With length 0 there is nothing to consume, so the cursor stays at 8.
    _LOA_ReadString(&cursor, out, 0, kField);
    EXPECT_EQ(cursor, text + 8);
}

TEST_F(LoaReadTest, ScriptLocalLacksItsPadInBinaryData) {
    struct Case {
        const char* why;
        bool binary;
        bool destination;
        int consumed;
    } cases[] = {
        {"direct data", false, true, 60},
        {"binary data", true, true, 58},
        {"direct data, skipped", false, false, 60},
        {"binary data, skipped", true, false, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Binary(c.binary);
        // The pad is written only for direct data, so in both forms the 0x5A marker comes right
        // after the bytes the reader should take.
        std::vector<char> bytes = LocalRecord(!c.binary);
        char* cursor = bytes.data();
        AI_tdst_Local_ local;
        _LOA_ReadAILocal(&cursor, c.destination ? &local : nullptr, kField);
        EXPECT_EQ(cursor - bytes.data(), c.consumed);
        EXPECT_EQ(*cursor, 0x5A) << "the next record starts here";
        if (c.destination) {
            EXPECT_EQ(local.ul_Word0, 1u);
            EXPECT_EQ(local.ul_Word1, 0x01020304u);
            // This string is built up to the first zero byte, so it matches only if the 50th
            // letter, x, was replaced by the terminator and the 49 before it were kept.
            EXPECT_EQ(std::string(local.asz_Name),
                      std::string(bytes.begin() + 8, bytes.begin() + 8 + 49))
                << "49 characters and the terminator";
        }
    }
}

TEST_F(LoaReadTest, AbsentRecordsReadAsZerosAndDoNotMove) {
    std::vector<char> data(std::begin(kFixture), std::end(kFixture));
    Binary(true);
    char* cursor = data.data();
    MATH_tdst_Matrix_ m;
    // Makes every field nonzero beforehand, so the zeros checked below must come from the reader.
    std::memset(&m, 0x7F, sizeof m);
    _LOA_ReadMatrix(&cursor, &m, kAbsent);
    EXPECT_EQ(cursor, data.data());
    EXPECT_EQ(m.Ix, 0.0f);
    EXPECT_EQ(m.T.z, 0.0f);
    EXPECT_EQ(m.lType, 0);
    _LOA_ReadMatrix(&cursor, nullptr, kAbsent);
    EXPECT_EQ(cursor, data.data());
    // Binary mode alone does not make a field absent: without the flag the full 68 bytes are
    // skipped.
    _LOA_ReadMatrix(&cursor, nullptr, kField);
    EXPECT_EQ(cursor, data.data() + 68);

    // Native data (binary, swapper off) decodes big-endian fields the same way.
    LOA_SetIsSwapperActive(0);
    // Most significant byte first: 3F 80 00 00 is 1, 40 00 00 00 is 2 and C0 80 00 00 is -4.
    char big[] = {0x3F, char(0x80), 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, char(0xC0), char(0x80), 0x00, 0x00};
    cursor = big;
    MATH_tdst_Vector_ v;
    _LOA_ReadVector(&cursor, &v, kField);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, -4.0f);
}

TEST(LoaSwap, FlipEndianClearsTheTailThenSwaps) {
    uint8_t words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The length is in bytes and is rounded up to whole words, so the buffer must have room for
    // that. Here 6 becomes 8: 77 88 is cleared, then 55 66 00 00 turns into 00 00 66 55.
    FlipEndian_32(words, 6);
    const uint8_t expectedWords[8] = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x66, 0x55};
    EXPECT_EQ(std::memcmp(words, expectedWords, 8), 0);

    uint8_t halves[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    // Rounded up from 3 to 4: DD is cleared, then CC 00 becomes 00 CC.
    FlipEndian_16(halves, 3);
    const uint8_t expectedHalves[4] = {0xBB, 0xAA, 0x00, 0xCC};
    EXPECT_EQ(std::memcmp(halves, expectedHalves, 4), 0);

    uint8_t untouched[4] = {1, 2, 3, 4};
    // A zero length, a negative length and a null pointer must each do nothing.
    FlipEndian_32(untouched, 0);
    FlipEndian_16(untouched, -3);
    FlipEndian_32(nullptr, 8);
    EXPECT_EQ(untouched[0], 1);

    uint32_t word;
    const uint8_t raw[4] = {0x01, 0x02, 0x03, 0x04};
    // Copying bytes in and out compares memory order, so the result does not depend on the byte
    // order of the host.
    std::memcpy(&word, raw, 4);
    SwapDWord(&word);
    uint8_t swapped[4];
    std::memcpy(swapped, &word, 4);
    EXPECT_EQ(swapped[0], 0x04);
    EXPECT_EQ(swapped[3], 0x01);
}
