// The script math functions: bits, integer and float arithmetic with their
// edge values, the epsilon tests, vectors and packed colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "script/ai_runtime.h"
#include "script/library/ai_math.h"

namespace {

// Feeds the script math functions plain values and compares the results, with no world or fixture.
// Most tests walk a table of cases and name the current one with SCOPED_TRACE, so a failure tells
// which edge value broke. ExpectNear allows 1e-6 for each component, while the rotation test
// allows 1e-5. The epsilon test changes the global AI_gf_Epsilon and puts the default back, so the
// tests do not depend on their order.
void ExpectNear(const MATH_tdst_Vector_& v, float x, float y, float z, const char* why = "") {
    SCOPED_TRACE(why);
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(LibraryMath, BitsUseTheLowSixBitsOfTheIndex) {
    struct Case {
        int value, bit, set, reset, test;
        const char* why;
    };
    // The index is cut to its low six bits first: 64 becomes 0, and -62 becomes 2. What remains
    // from 32 to 63 lies outside the word, so set and reset return the value unchanged and the
    // test finds 0.
    const Case cases[] = {
        {0, 31, static_cast<int>(0x80000000u), 0, 0, "the top bit"},
        {0, 32, 0, 0, 0, "32 to 63 name no bit"},
        {-1, 63, -1, -1, 0, "nothing set, reset or found"},
        {0, 64, 1, 0, 0, "64 wraps to bit 0"},
        {5, 2, 5, 1, 1, "bit 2 already set"},
        {5, -62, 5, 1, 1, "-62 is 2 in six bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AI_EvalFunc_MATHBitSet_C(c.value, c.bit), c.set);
        EXPECT_EQ(AI_EvalFunc_MATHBitReset_C(c.value, c.bit), c.reset);
        EXPECT_EQ(AI_EvalFunc_MATHBitTest_C(c.value, c.bit), c.test);
    }
}

TEST(LibraryMath, IntegerArithmetic) {
    EXPECT_EQ(AI_EvalFunc_MATH_IntMax_C(-3, 2), 2);
    EXPECT_EQ(AI_EvalFunc_MATH_IntMin_C(-3, 2), -3);
    struct Case {
        int a, b, modulo;
    };
    // The remainder takes the sign of the first operand. A zero divisor gives 0, and so does
    // INT32_MIN with -1, where the plain C++ operator would overflow.
    const Case cases[] = {{-7, 3, -1}, {7, -3, 1}, {7, 0, 0}, {INT32_MIN, -1, 0}, {9, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " mod " << c.b);
        EXPECT_EQ(AI_EvalFunc_MTHModuloInt_C(c.a, c.b), c.modulo);
    }
}

TEST(LibraryMath, FloatArithmetic) {
    EXPECT_FLOAT_EQ(AI_EvalFunc_MTHModuloFloat_C(-7.5f, 2.0f), -1.5f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_MTHModuloFloat_C(7.5f, 2.0f), 1.5f);
    struct Round {
        float x, step, result;
    };
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. With a step, 0.26 / 0.1 is about
    // 2.6, rounds to 3 and gives 0.3. The value 3e9 does not fit a 32-bit integer, so rounding
    // through one would spoil it.
    const Round rounds[] = {{2.5f, 1.0f, 3.0f}, {-2.5f, 1.0f, -3.0f}, {0.26f, 0.1f, 0.3f}, {-0.24f, 0.5f, 0.0f},
                            {3e9f, 1.0f, 3e9f}};
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.x);
        EXPECT_NEAR(AI_EvalFunc_MATHFloatRound_C(r.x, r.step), r.result, 1e-6f);
    }
    EXPECT_EQ(AI_EvalFunc_MTHFloatSign_C(-0.5f), -1.0f);
    EXPECT_EQ(AI_EvalFunc_MTHFloatSign_C(2.0f), 1.0f);
    EXPECT_EQ(AI_EvalFunc_MTHFloatSign_C(0.0f), 0.0f);
    // NaN is neither above nor below zero, so it falls to 0.
    EXPECT_EQ(AI_EvalFunc_MTHFloatSign_C(std::nanf("")), 0.0f);
    EXPECT_EQ(AI_EvalFunc_MATHFloatFloor_C(-1.5f), -2.0f);
    EXPECT_EQ(AI_EvalFunc_MATHFloatCeil_C(-1.5f), -1.0f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_MATHSinus_C(std::numbers::pi_v<float> / 2), 1.0f);
    // A float cannot hold half of pi exactly, so the cosine is a tiny non-zero number and needs a
    // tolerance.
    EXPECT_NEAR(AI_EvalFunc_MATHCosinus_C(std::numbers::pi_v<float> / 2), 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_MATH_ACos_C(-1.0f), std::numbers::pi_v<float>);
    EXPECT_EQ(AI_EvalFunc_MATH_Pow_C(-8.0f, 1.0f / 3.0f), 0.0f) << "a NaN result becomes 0";
    EXPECT_FLOAT_EQ(AI_EvalFunc_MATH_Pow_C(2.0f, 10.0f), 1024.0f);
}

TEST(LibraryMath, EpsilonTests) {
    EXPECT_EQ(AI_EvalFunc_MATHFloatNullEps_C(0.00005f), 1);
    EXPECT_EQ(AI_EvalFunc_MATHFloatNullEps_C(0.0001f), 0) << "strictly below";
    AI_EvalFunc_MATHEpsilonSet_C(0.5f);
    EXPECT_EQ(AI_EvalFunc_MATHFloatNullEps_C(0.4f), 1);
    MATH_tdst_Vector_ small = {0.5f, -0.5f, 0.1f};
    // The vector tests include the limit while the scalar ones exclude it: 0.5 passes here with an
    // epsilon of 0.5, and below a difference of 0.25 is equal for vectors but not for floats.
    EXPECT_EQ(AI_EvalFunc_MTHVecNullEpsilon_C(&small), 1) << "at most epsilon";
    small.z = 0.51f;
    EXPECT_EQ(AI_EvalFunc_MTHVecNullEpsilon_C(&small), 0);
    AI_gf_Epsilon = AI_Cf_DefaultEpsilon;
    EXPECT_EQ(AI_EvalFunc_MTH_FloatEqualWithEpsilon_C(1.0f, 1.25f, 0.25f), 0);
    EXPECT_EQ(AI_EvalFunc_MTH_FloatEqualWithEpsilon_C(1.0f, 1.2f, 0.25f), 1);
    MATH_tdst_Vector_ a = {1, 2, 3}, b = {1.25f, 2, 3};
    EXPECT_EQ(AI_EvalFunc_MTHVecEqualWithEpsilon_C(&a, &b, 0.25f), 1);
    EXPECT_EQ(AI_EvalFunc_MTHVecEqualWithEpsilon_C(&a, &b, 0.2f), 0);
}

TEST(LibraryMath, RandomNumbersStayInTheirRange) {
    // Equal bounds give that bound. Otherwise the integer upper bound is excluded, so -3 to 3
    // yields -3 to 2, while the float one may be reached.
    EXPECT_EQ(AI_EvalFunc_MATHLocalRandInt_C(4, 4), 4);
    EXPECT_EQ(AI_EvalFunc_MATHLocalRandFloat_C(2.5f, 2.5f), 2.5f);
    for (int i = 0; i < 200; ++i) {
        const int n = AI_EvalFunc_MATHLocalRandInt_C(-3, 3);
        EXPECT_GE(n, -3);
        EXPECT_LT(n, 3);
        const float f = AI_EvalFunc_MATHLocalRandFloat_C(1.0f, 2.0f);
        EXPECT_GE(f, 1.0f);
        EXPECT_LE(f, 2.0f);
    }
}

TEST(LibraryMath, Vectors) {
    MATH_tdst_Vector_ out = {9, 9, 9};
    AI_EvalFunc_CastVector_C(1, 2, 3, &out);
    ExpectNear(out, 1, 2, 3);

    MATH_tdst_Vector_ zero = {0, 0, 0};
    // Marker values: a null vector has no direction, so the output must keep what it held.
    out = {7, 8, 9};
    AI_EvalFunc_MATHVecNormalize_C(&zero, &out);
    ExpectNear(out, 7, 8, 9);
    MATH_tdst_Vector_ v = {0, 3, 4};
    AI_EvalFunc_MATHVecNormalize_C(&v, &out);
    ExpectNear(out, 0, 0.6f, 0.8f);

    // The length goes from 5 to 10, so each component doubles; the null vector below stays null.
    AI_EvalFunc_MATHVecSetNormVector_C(&v, 10.0f);
    ExpectNear(v, 0, 6, 8);
    AI_EvalFunc_MATHVecSetNormVector_C(&zero, 10.0f);
    ExpectNear(zero, 0, 0, 0);

    MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0};
    // The result has to be complete before it is stored. Writing x.x = 0 first would make z = 0 *
    // 1 - 0 * 0 = 0 instead of 1.
    AI_EvalFunc_MATHVecCrossProduct_C(&x, &y, &x);
    ExpectNear(x, 0, 0, 1, "out may be an input");

    MATH_tdst_Vector_ a = {0, 0, 0}, b = {10, 20, 30};
    AI_EvalFunc_MATHVecBlend_C(&a, &b, 0.25f, &out);
    ExpectNear(out, 2.5f, 5, 7.5f);
    // The factor is held between 0 and 1, so 3 gives the second vector and -1 the first.
    AI_EvalFunc_MATHVecBlend_C(&a, &b, 3.0f, &out);
    ExpectNear(out, 10, 20, 30);
    AI_EvalFunc_MATHVecBlend_C(&a, &b, -1.0f, &out);
    ExpectNear(out, 0, 0, 0);
}

TEST(LibraryMath, RotationAboutAnAxis) {
    struct Case {
        MATH_tdst_Vector_ v, axis;
        float angle;
        MATH_tdst_Vector_ expected;
        const char* why;
    };
    const float half = std::numbers::pi_v<float> / 2;
    // The axis is brought to unit length, so a z of 2 turns exactly as a z of 1 would. Half a turn
    // of (1, 0, 5) about z flips x and leaves the 5.
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 2}, half, {0, 1, 0}, "a quarter turn about a long z"},
        {{1, 2, 3}, {0, 0, 0}, half, {1, 2, 3}, "a null axis changes nothing"},
        {{1, 0, 5}, {0, 0, 1}, std::numbers::pi_v<float>, {-1, 0, 5}, "the part along the axis stays"},
        {{0, 0, 3}, {0, 0, -1}, 1.0f, {0, 0, 3}, "along the axis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ v = c.v, axis = c.axis, out{};
        AI_EvalFunc_MATHVecRotate_C(&v, &axis, c.angle, &out);
        EXPECT_NEAR(out.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(out.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(out.z, c.expected.z, 1e-5f);
    }
}

TEST(LibraryMath, PackedColours) {
    // Each channel is cut to eight bits, so 0x1FF does not spill into green. Red is the lowest
    // byte and the last argument the highest.
    EXPECT_EQ(AI_EvalFunc_COLORSetRGBA_C(0x1FF, 0, 0, 0), 0xFF);
    const int c = AI_EvalFunc_COLORSetRGBA_C(0x12, 0x34, 0x56, 0x78);
    EXPECT_EQ(static_cast<uint32_t>(c), 0x78563412u);
    EXPECT_EQ(AI_EvalFunc_COLORGetRed_C(c), 0x12);
    EXPECT_EQ(AI_EvalFunc_COLORGetGreen_C(c), 0x34);
    EXPECT_EQ(AI_EvalFunc_COLORGetBlue_C(c), 0x56);
    // The packed value is negative here, so a getter must mask after shifting or the sign bits
    // would come along.
    EXPECT_EQ(AI_EvalFunc_COLORGetBlue_C(AI_EvalFunc_COLORSetRGBA_C(-1, -1, -1, -1)), 0xFF);
}

}  // namespace
