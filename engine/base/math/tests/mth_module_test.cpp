// The math module: lookup tables against their resolution, the noise tables
// against the standard generator, the cubic solver and the projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/base/math/mth_module.h"
#include "engine/base/math/tests/mth_test_util.h"
#include "platform/os/crt.h"

using mth_test::V;
using mth_test::VectorNear;

namespace {

class MathModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MATH_InitModule(); }
};

}  // namespace

TEST_F(MathModule, TableAnchors) {
    EXPECT_EQ(MATH_gf_TableSin[0], 0.0f);
    EXPECT_FLOAT_EQ(MATH_gf_TableSin[256], 1.0f);
    EXPECT_FLOAT_EQ(MATH_gf_TableSin[768], -1.0f);
    EXPECT_FLOAT_EQ(MATH_gf_1024by2Pi, 162.97466f);

    // 4.0 reads entry 1024 (sqrt 1), 2.0 entry 0 (sqrt 2).
    EXPECT_EQ((std::bit_cast<uint32_t>(4.0f) >> 13) & 0x7FF, 1024u);
    EXPECT_EQ(fOptSqrt(4.0f), 2.0f);
    EXPECT_EQ((std::bit_cast<uint32_t>(2.0f) >> 13) & 0x7FF, 0u);
    EXPECT_FLOAT_EQ(fOptSqrt(2.0f), std::sqrt(2.0f));
    // 0x800000 in entry 0 carries into the exponent.
    EXPECT_EQ(MATH_gl_TableInverse[0], 0x800000u);
    EXPECT_EQ(fOptInv(1.0f), 1.0f);
    EXPECT_EQ(fOptInv(8.0f), 0.125f);
    EXPECT_EQ(MATH_gl_TableInverseRacine[1024], 0x800000u);
    EXPECT_TRUE(MATH_gl_TableInverseRacine[5] & 0x800000u);

    // Half a step below 0 rounds to index -1, the top of the table.
    EXPECT_EQ(MATH_ul_SinIndex(-0.0031f), 1023u);
    EXPECT_EQ(fOptSin(-0.0031f), MATH_gf_TableSin[1023]);
    EXPECT_EQ(MATH_ul_SinIndex(0.0030f), 0u);
    EXPECT_FLOAT_EQ(fOptCos(0.0f), 1.0f);
    EXPECT_EQ(MATH_ul_SinIndex(NAN), 0u);
}

TEST_F(MathModule, LookupsStayWithinTheirTableResolution) {
    // Square root: the mantissa is cut to 10 bits, so the result is low by
    // less than 2^-11 relative. Reciprocal: high by less than 2^-10. Sine:
    // the nearest of 1024 steps, off by at most half a step of angle.
    for (float x = 1e-3f; x < 1e4f; x *= 1.0137f) {
        SCOPED_TRACE(x);
        const float root = std::sqrt(x);
        EXPECT_LE(std::fabs(fOptSqrt(x) - root), root * 4.9e-4f);
        EXPECT_LE(fOptSqrt(x), root * (1.0f + 1e-7f));
        const float inverse = 1.0f / x;
        EXPECT_LE(std::fabs(fOptInv(x) - inverse), inverse * 9.8e-4f);
        EXPECT_GE(fOptInv(x), inverse * (1.0f - 1e-7f));
    }
    for (float a = -20.0f; a < 20.0f; a += 0.00731f) {
        SCOPED_TRACE(a);
        EXPECT_NEAR(fOptSin(a), std::sin(a), 3.1e-3f);
        EXPECT_NEAR(fOptCos(a), std::cos(a), 3.1e-3f);
    }
}

TEST_F(MathModule, NoiseTablesComeFromTheStandardSequenceSeededWithOne) {
    const CPerlinNoise& n = g_PerlinNoiseMaker;
    // The C standard's generator from seed 1 draws 16838, 5758, 10113,
    // 17515, 31051, 5627, 23010: per entry g1, then g2 twice, then g3 thrice.
    EXPECT_EQ(n.g1[0], (16838 % 512 - 256) / 256.0f);
    const float g2x = (5758 % 512 - 256) / 256.0f, g2y = (10113 % 512 - 256) / 256.0f;
    const float g2len = std::sqrt(g2x * g2x + g2y * g2y);
    EXPECT_FLOAT_EQ(n.g2[0][0], g2x / g2len);
    EXPECT_FLOAT_EQ(n.g2[0][1], g2y / g2len);
    const float g3[3] = {(17515 % 512 - 256) / 256.0f, (31051 % 512 - 256) / 256.0f,
                         (5627 % 512 - 256) / 256.0f};
    const float g3len = std::sqrt(g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2]);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(n.g3[0][k], g3[k] / g3len);
    EXPECT_EQ(n.g1[1], (23010 % 512 - 256) / 256.0f);

    std::set<int32_t> seen(n.p, n.p + 256);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 255);
    int moved = 0;
    for (int i = 0; i < 256; ++i) moved += n.p[i] != i;
    EXPECT_GT(moved, 200) << "the permutation is shuffled";
    for (int i = 0; i < 258; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n.p[256 + i], n.p[i]);
        EXPECT_EQ(n.g1[256 + i], n.g1[i]);
        EXPECT_EQ(n.g2[256 + i][1], n.g2[i][1]);
        EXPECT_EQ(n.g3[256 + i][2], n.g3[i][2]);
        const float l2 = n.g2[i][0] * n.g2[i][0] + n.g2[i][1] * n.g2[i][1];
        const float l3 = n.g3[i][0] * n.g3[i][0] + n.g3[i][1] * n.g3[i][1] + n.g3[i][2] * n.g3[i][2];
        EXPECT_NEAR(l2, 1.0f, 1e-5f);
        EXPECT_NEAR(l3, 1.0f, 1e-5f);
        EXPECT_GE(n.g1[i], -1.0f);
        EXPECT_LT(n.g1[i], 1.0f);
    }
}

TEST_F(MathModule, StartingAgainRestoresTablesAndConstants) {
    const CPerlinNoise before = g_PerlinNoiseMaker;
    MATH_gst_IdentityMatrix.Ix = 5.0f;
    MATH_gst_NulVector.y = 3.0f;
    crt::rand();
    MATH_InitModule();
    EXPECT_EQ(std::memcmp(&before, &g_PerlinNoiseMaker, sizeof before), 0);
    EXPECT_EQ(MATH_gst_IdentityMatrix.Ix, 1.0f);
    EXPECT_EQ(MATH_gst_IdentityMatrix.lType, 0);
    EXPECT_EQ(MATH_gst_NulVector.y, 0.0f);
    EXPECT_TRUE(VectorNear(MATH_gst_IdentityVector, V(1, 1, 1), 0));
}

TEST(MathSolver, CubicRoots) {
    struct Case {
        const char* why;
        float a, b, c;
        int32_t count;
        std::multiset<float> roots;  // rounded to 1e-4
    } cases[] = {
        {"x^3 - x: three roots", 0, -1, 0, 3, {-1, 0, 1}},
        {"x^3 - 8: one real root", 0, 0, -8, 1, {2, 2, 2}},
        {"(x - 1)^3: triple root", -3, 3, -1, 1, {1, 1, 1}},
        {"(x - 1)^2 (x + 2): double root", 0, -3, 2, 2, {-2, 1, 1}},
        {"(x - 1)(x - 2)(x - 3)", -6, 11, -6, 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ roots;
        EXPECT_EQ(MATH_i_SolveCubicEquation(c.a, c.b, c.c, &roots), c.count);
        std::multiset<float> got;
        for (float r : {roots.x, roots.y, roots.z}) got.insert(std::round(r * 1e4f) / 1e4f);
        EXPECT_EQ(got, c.roots);
    }
}

TEST(MathSolver, SegmentProjection) {
    const MATH_tdst_Vector_ a = V(0, 0, 0), b = V(4, 0, 0);
    struct Case {
        const char* why;
        MATH_tdst_Vector_ p, expected;
    } cases[] = {
        {"inside", V(1, 3, -2), V(1, 0, 0)},
        {"beyond b", V(9, 1, 0), V(4, 0, 0)},
        {"before a", V(-2, 1, 0), V(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ dst;
        MATH_PointSegmentProjection(&dst, &c.p, &a, &b);
        EXPECT_TRUE(VectorNear(dst, c.expected, 1e-6f));
    }
    MATH_tdst_Vector_ dst;
    const MATH_tdst_Vector_ p = V(3, 3, 3);
    MATH_PointSegmentProjection(&dst, &p, &b, &b);
    EXPECT_TRUE(VectorNear(dst, b, 0)) << "a degenerate segment gives its end";
}

TEST(MathSolver, ParabolaProjections) {
    MATH_tdst_Vector_ dst;
    const MATH_tdst_Vector_ p = V(1, 0, 5);
    MATH_PointParabolProjection2D(&dst, &p, 0.0f, 2.0f);
    EXPECT_TRUE(VectorNear(dst, V(1, 2, 0), 0)) << "k = 0: the line y = h";

    // y = x^2: the nearest point to (1, 0) minimises (x - 1)^2 + x^4.
    MATH_PointParabolProjection2D(&dst, &p, 1.0f, 0.0f);
    float best = 0, bestDistance = 1e9f;
    for (float x = -2; x < 2; x += 1e-4f) {
        const float d = (x - 1) * (x - 1) + x * x * x * x;
        if (d < bestDistance) bestDistance = d, best = x;
    }
    EXPECT_NEAR(dst.x, best, 2e-4f);
    EXPECT_NEAR(dst.y, dst.x * dst.x, 1e-6f);
    EXPECT_EQ(dst.z, 0.0f);

    // High above the vertex of y = x^2 + 0.1 the cubic has three roots (two
    // nearly symmetric minima and the vertex); the one on p's side wins.
    const MATH_tdst_Vector_ above = V(0.01f, 3, 0);
    MATH_PointParabolProjection2D(&dst, &above, 1.0f, 0.1f);
    EXPECT_NEAR(dst.x, std::sqrt(2.4f), 1e-2f);

    // A right-angled corner rounded through the points at distance 1 along
    // each arm: the arc's middle lies halfway between the apex and the chord.
    const MATH_tdst_Vector_ apex = V(0, 0, 0), a = V(3, 0, 0), b = V(0, 5, 0);
    MATH_tdst_Vector_ point, tangent;
    const MATH_tdst_Vector_ onAxis = V(0.5f, 0.5f, 0);
    MATH_PointParabolProjection3D(&point, &tangent, &onAxis, &a, &b, &apex, 1.0f);
    EXPECT_TRUE(VectorNear(point, V(0.25f, 0.25f, 0), 1e-5f));
    EXPECT_NEAR(MATH_f_DotProduct(&tangent, &onAxis), 0.0f, 1e-5f);

    const MATH_tdst_Vector_ onArm = V(1, 0, 0);
    MATH_PointParabolProjection3D(&point, &tangent, &onArm, &a, &b, &apex, 1.0f);
    EXPECT_TRUE(VectorNear(point, onArm, 1e-4f)) << "the arc passes through the arm point";
    EXPECT_NEAR(tangent.y, 0.0f, 1e-5f) << "the tangent there runs along the arm";
    EXPECT_GT(std::fabs(tangent.x), 0.5f);
}
