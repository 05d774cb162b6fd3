// The two sample-cost functions and the fancy score's direction code.
#include "motion/recognition/score_function.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ScoreFunctions, DirectionCodeTable) {
    struct Case {
        const char* why;
        zvAccState e, p1, p2;
        uint32_t k;
        float x, y, z;
    };
    const Case cases[] = {
        {"index 0 has no past", {5, -5, 5}, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0},
        {"index 1 has no past either", {5, -5, 5}, {0, 0, 0}, {0, 0, 0}, 1, 0, 0, 0},
        {"rising, falling and flat axes", {1.0f, -1.0f, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, 2, 0.5f, -0.5f, 0},
        {"exactly the dead band is flat", {0.12f, -0.12f, 0.13f}, {0, 0, 0}, {0, 0, 0}, 7, 0, 0, 0.5f},
        {"the mean of the two earlier samples counts", {1.0f, 0, 0}, {2.0f, 0, 0}, {0.0f, 0, 0}, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        float code[3] = {9, 9, 9};
        zv::fancyGaussianScore::directionCode(c.e, c.p1, c.p2, c.k, code);
        EXPECT_EQ(code[0], c.x);
        EXPECT_EQ(code[1], c.y);
        EXPECT_EQ(code[2], c.z);
    }
}

TEST(ScoreFunctions, FancyMemoryTakesEachIndexOnce) {
    zv::fancyGaussianScore f;
    EXPECT_EQ(f.getLastIndex(), 999u);
    f.updateMotionLeftColumnZ({0, 0, 0}, 0);
    f.updateMotionLeftColumnZ({0, 0, 0}, 1);
    f.updateMotionLeftColumnZ({1, 0, 0}, 2);
    EXPECT_EQ(f.getDirectionCode()[0], 0.5f);
    // The same index again (another array of the same input sample) changes
    // neither the code nor the memory.
    f.updateMotionLeftColumnZ({-9, -9, -9}, 2);
    EXPECT_EQ(f.getDirectionCode()[0], 0.5f);
    EXPECT_EQ(f.getDirectionCode()[1], 0.0f);
    // The memory holds (1,0,0) and (0,0,0): mean 0.5, so 0.5 is flat.
    f.updateMotionLeftColumnZ({0.5f, 0, 0}, 3);
    EXPECT_EQ(f.getDirectionCode()[0], 0.0f);
    f.reset();
    EXPECT_EQ(f.getLastIndex(), 999u);
    EXPECT_EQ(f.getDirectionCode()[0], 0.0f);
}

TEST(ScoreFunctions, Costs) {
    zv::scoreByValue plain;
    EXPECT_FLOAT_EQ(plain.cost({1, 2, 3}, nullptr, {4, 6, 3}), 5.0f);

    zv::fancyGaussianScore fancy;  // stored code (0, 0, 0)
    const float flat[3] = {0, 0, 0};
    EXPECT_EQ(fancy.cost({1, 2, 3}, flat, {1, 2, 3}), 0.0f) << "identical samples and codes";
    EXPECT_FLOAT_EQ(fancy.cost({1, 0, 0}, flat, {0, 0, 0}), 1.85f) << "city block weighted 1.85";
    // Table row (0.5, -0.5, 0) against code (0,0,0): alpha 0.5, beta -0.5,
    // gamma 0: weights 2.35, 2.35, 1.85 plus |a-b| + |a-g| + |b-g| = 2.
    const float row[3] = {0.5f, -0.5f, 0};
    EXPECT_FLOAT_EQ(fancy.cost({1, 1, 1}, row, {0, 0, 0}), 2.35f + 2.35f + 1.85f + 2.0f);
}

}  // namespace
