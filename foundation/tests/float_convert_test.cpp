// The checked float-to-integer conversion: NaN gives 0, values past either
// end give that end, values in range truncate toward zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/float_convert.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FloatConvert, NotANumberAndBothEndsOfEveryWidth) {
    // The expected values are int64_t because that type holds both INT32_MIN and UINT32_MAX
    // unchanged, so one row serves the four widths.
    struct Row {
        float v;
        int64_t i8, u8, i32, u32;
    };
    // Each row gives one float and its result per width. 128.0f is past int8_t's end and gives 127
    // there, but fits the other three as 128. -1.5f truncates to -1 when signed and gives 0 when
    // unsigned. INT32_MAX has no float of its own: the neighbours are 2147483520 and 2147483648,
    // and the upper one must be cut to INT32_MAX yet pass whole as uint32_t.
    const Row rows[] = {
        {kNaN, 0, 0, 0, 0},
        {-kNaN, 0, 0, 0, 0},
        {kInf, 127, 255, INT32_MAX, UINT32_MAX},
        {-kInf, -128, 0, INT32_MIN, 0},
        {0.0f, 0, 0, 0, 0},
        {-0.75f, 0, 0, 0, 0},
        {126.9f, 126, 126, 126, 126},
        {127.0f, 127, 127, 127, 127},
        {127.5f, 127, 127, 127, 127},
        {128.0f, 127, 128, 128, 128},
        {-128.0f, -128, 0, -128, 0},
        {-128.5f, -128, 0, -128, 0},
        {255.9f, 127, 255, 255, 255},
        {256.0f, 127, 255, 256, 256},
        {-1.5f, -1, 0, -1, 0},
        // The largest float below 2^31, 2^31 itself and the low end.
        {2147483520.0f, 127, 255, 2147483520, 2147483520},
        {2147483648.0f, 127, 255, INT32_MAX, 2147483648},
        {-2147483648.0f, -128, 0, INT32_MIN, 0},
        {-3e9f, -128, 0, INT32_MIN, 0},
        {4294967040.0f, 127, 255, INT32_MAX, 4294967040},
        {4294967296.0f, 127, 255, INT32_MAX, UINT32_MAX},
        {1e30f, 127, 255, INT32_MAX, UINT32_MAX},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(Vorn::SaturatingCast<int8_t>(r.v), r.i8);
        EXPECT_EQ(Vorn::SaturatingCast<uint8_t>(r.v), r.u8);
        EXPECT_EQ(Vorn::SaturatingCast<int32_t>(r.v), r.i32);
        EXPECT_EQ(Vorn::SaturatingCast<uint32_t>(r.v), r.u32);
    }
}

// 9.3e18 lies just past 2^63 (about 9.22e18), while -4.0e18 is in range and exact in a double.
// 2147483647.9, which a float cannot hold, truncates to INT32_MAX itself.
TEST(FloatConvert, DoublesReachTheSixtyFourBitEnds) {
    EXPECT_EQ(Vorn::SaturatingCast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(Vorn::SaturatingCast<int64_t>(-9.3e18), INT64_MIN);
    EXPECT_EQ(Vorn::SaturatingCast<int64_t>(-4.0e18), int64_t{-4000000000000000000});
    EXPECT_EQ(Vorn::SaturatingCast<int32_t>(2147483647.9), INT32_MAX);
    EXPECT_EQ(Vorn::SaturatingCast<int32_t>(-2147483648.9), INT32_MIN);
    EXPECT_EQ(Vorn::SaturatingCast<int32_t>(std::nan("")), 0);
}

}  // namespace
