// IMA ADPCM decoding: samples worked out by hand from the nibble rule, the
// state kept between calls, saturation, and pieces of odd length.
#include <gtest/gtest.h>

#include <vector>

#include "sound/base/snd_adpcm.h"

namespace {

TEST(AdpcmTest, HandMadeMonoBlock) {
    // Nibbles 7, 8, 4, 0xC, 0, 0 from state (0, 0):
    //  7: s=7,  d=(7*15)>>3=13  -> 13,  index 8
    //  8: s=16, d=(16*1)>>3=2, minus -> 11, index 7
    //  4: s=14, d=(14*9)>>3=15 -> 26,   index 9
    //  C: s=17, d=(17*9)>>3=19, minus -> 7, index 11
    //  0: s=21, d=(21*1)>>3=2 -> 9,     index 10
    //  0: s=19, d=19>>3=2 -> 11,        index 9
    const uint8_t data[] = {0x78, 0x4C, 0x00};
    _channel_ima_adpcm_state state{};
    int16_t out[6] = {};
    adpcm_mono_decoder(data, out, 6, &state);
    const int16_t expected[6] = {13, 11, 26, 7, 9, 11};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i], expected[i]);
    }
    EXPECT_EQ(state.valprev_l, 11) << "the last sample is kept for the next call";
    EXPECT_EQ(state.index_l, 9);
}

TEST(AdpcmTest, HandMadeStereoBlockKeepsEachChannel) {
    // Byte 0x7F: left nibble 7 from (100, 10): s=19, d=(19*15)>>3=35 -> 135, index 18;
    //            right nibble F from (-5, 0): s=7, d=13, minus -> -18, index 8.
    // Byte 0x10: left 1: s=41 (index 18), d=(41*3)>>3=15 -> 150, index 17;
    //            right 0: s=16, d=2 -> -16, index 7.
    const uint8_t data[] = {0x7F, 0x10};
    _channel_ima_adpcm_state state{100, 10, -5, 0};
    int16_t out[4] = {};
    adpcm_decoder(data, out, 2, ADPCM_CHANNEL_STEREO, &state);
    EXPECT_EQ(out[0], 135);
    EXPECT_EQ(out[1], -18);
    EXPECT_EQ(out[2], 150);
    EXPECT_EQ(out[3], -16);
    EXPECT_EQ(state.valprev_l, 150);
    EXPECT_EQ(state.index_l, 17);
    EXPECT_EQ(state.valprev_r, -16);
    EXPECT_EQ(state.index_r, 7);
}

TEST(AdpcmTest, FirstNibbleRules) {
    struct Case {
        uint8_t byte;
        int16_t sample;
        int8_t index;
        const char* why;
    };
    const Case cases[] = {
        {0x70, 13, 8, "7 adds (7*15)>>3 and raises the index by 8"},
        {0x80, 0, 0, "8 subtracts (7*1)>>3 = 0, index -1 clamped to 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _channel_ima_adpcm_state state{};
        int16_t out = -1;
        adpcm_mono_decoder(&c.byte, &out, 1, &state);
        EXPECT_EQ(out, c.sample);
        EXPECT_EQ(state.valprev_l, c.sample);
        EXPECT_EQ(state.index_l, c.index);
    }
}

TEST(AdpcmTest, LongRunsSaturate) {
    struct Case {
        uint8_t byte;
        int16_t limit;
    };
    for (const Case c : {Case{0x77, 32767}, Case{0xFF, -32768}}) {
        SCOPED_TRACE(c.byte);
        std::vector<uint8_t> data(200, c.byte);
        std::vector<int16_t> out(400);
        _channel_ima_adpcm_state state{};
        adpcm_mono_decoder(data.data(), out.data(), 400, &state);
        EXPECT_EQ(out.back(), c.limit);
        EXPECT_EQ(state.valprev_l, c.limit);
        EXPECT_EQ(state.index_l, 88);
    }
}

TEST(AdpcmTest, PiecesOfEvenLengthMatchOneCallOddOnesDoNot) {
    const uint8_t data[] = {0x71, 0x9A, 0x34, 0xC7, 0x2E, 0x58};
    _channel_ima_adpcm_state one{};
    int16_t whole[8] = {};
    adpcm_mono_decoder(data, whole, 8, &one);

    _channel_ima_adpcm_state two{};
    int16_t halves[8] = {};
    adpcm_mono_decoder(data, halves, 4, &two);
    adpcm_mono_decoder(data + 2, halves + 4, 4, &two);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(halves[i], whole[i]) << i;
    EXPECT_EQ(two.valprev_l, one.valprev_l);
    EXPECT_EQ(two.index_l, one.index_l);

    // 3 then 5: the first call stops after the second byte's high nibble and
    // the second call starts on the third byte.
    _channel_ima_adpcm_state odd{};
    int16_t split[8] = {};
    adpcm_mono_decoder(data, split, 3, &odd);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(split[i], whole[i]) << i;
    adpcm_mono_decoder(data + 2, split + 3, 5, &odd);
    _channel_ima_adpcm_state check{};
    int16_t expected[8] = {};
    adpcm_mono_decoder(data, expected, 3, &check);
    adpcm_mono_decoder(data + 2, expected + 3, 5, &check);
    EXPECT_NE(std::vector<int16_t>(split, split + 8), std::vector<int16_t>(whole, whole + 8));
    EXPECT_EQ(split[3], expected[3]);
}

TEST(AdpcmTest, ZeroCountChangesNothingAndBadIndexStaysInTable) {
    _channel_ima_adpcm_state state{1234, 40, -99, 3};
    adpcm_mono_decoder(nullptr, nullptr, 0, &state);
    adpcm_stereo_decoder(nullptr, nullptr, 0, &state);
    EXPECT_EQ(state.valprev_l, 1234);
    EXPECT_EQ(state.index_l, 40);
    EXPECT_EQ(state.valprev_r, -99);
    EXPECT_EQ(state.index_r, 3);

    // A seed from a damaged header: the index is brought into 0..88 first.
    const uint8_t byte = 0x00;
    _channel_ima_adpcm_state bad{0, 120, 0, -7};
    int16_t out[2] = {};
    adpcm_stereo_decoder(&byte, out, 2, &bad);
    EXPECT_EQ(out[0], 32767 >> 3);
    EXPECT_EQ(out[1], 7 >> 3);
    EXPECT_EQ(bad.index_l, 87);
    EXPECT_EQ(bad.index_r, 0);
}


// The two tables of the IMA ADPCM standard, written out here apart from the
// decoder's own: the other tests and the fuzzer's reference decode with the
// decoder's tables, so a wrong entry would pass them all.
TEST(AdpcmTest, TablesAreTheStandardOnes) {
    const int32_t index[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    const int32_t steps[89] = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
        31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
        544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
        9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(indexTable[i], index[i]) << "index entry " << i;
    for (int i = 0; i < 89; ++i) EXPECT_EQ(stepsizeTable[i], steps[i]) << "step entry " << i;
}

}  // namespace
