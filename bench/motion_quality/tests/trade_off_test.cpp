// The quality program's trade-offs: per-class factors reach what no common
// factor does, keep within the bound, never fall below the common factor,
// and leave no class a better factor with the others held.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bench/motion_quality/trade_off.h"

namespace {

using quality::tradeOffSet;

// One set of arrays (class, scaled valid score) and moves; a move gives per
// array its score and the valid score it needs to be accepted.
struct move {
    int truth;
    std::vector<trainer::arrayMatch> matches;
};

tradeOffSet makeSet(const std::vector<std::pair<short, float>>& arrays, const std::vector<move>& moves) {
    tradeOffSet set;
    for (const auto& [cls, valid] : arrays) {
        set.arrayClass.push_back(cls);
        set.validScores.push_back(valid);
    }
    for (const move& m : moves) {
        set.truth.push_back(m.truth);
        set.matches.push_back(m.matches);
    }
    return set;
}

// Class 0's move needs its array at more than twice its valid score; the
// unrelated move passes class 1's array at 0.8: one common factor either
// loses class 0's move or accepts the unrelated one, two factors do neither.
TEST(TradeOff, PerClassFactorsSeparateWhatOneFactorCannot) {
    const std::vector<tradeOffSet> sets{makeSet({{0, 1.0f}, {1, 1.0f}}, {
                                                                            {0, {{1.0f, 2.0f}, {5.0f, 10.0f}}},
                                                                            {1, {{5.0f, 10.0f}, {1.0f, 0.5f}}},
                                                                            {-1, {{5.0f, 10.0f}, {1.0f, 0.8f}}},
                                                                        })};
    const quality::tradeOffPoint common = quality::bestTradeOff(sets, 0.0);
    EXPECT_DOUBLE_EQ(common.recognised, 0.5);
    EXPECT_DOUBLE_EQ(common.unrelated, 0.0);

    const quality::classFactorPoint perClass = quality::bestClassFactors(sets, 0.0);
    EXPECT_DOUBLE_EQ(perClass.recognised, 1.0);
    EXPECT_DOUBLE_EQ(perClass.unrelated, 0.0);
    ASSERT_EQ(perClass.factors.size(), 2u);
    EXPECT_GT(perClass.factors[0], 2.0f);
    EXPECT_GT(perClass.factors[1], 0.5f);
    EXPECT_LE(perClass.factors[1], 0.8f);

    // A looser bound lets the common factor take both (and the unrelated move).
    EXPECT_DOUBLE_EQ(quality::bestTradeOff(sets, 1.0).recognised, 1.0);
}

// Random sets with coarse scores (equal scores, so the lower array decides)
// and acceptAt on exact products of the valid score (the float edges of the
// acceptance test).
std::vector<tradeOffSet> randomSets(uint32_t seed, int classes) {
    std::mt19937 random(seed);
    const auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    std::vector<tradeOffSet> sets;
    for (int s = 0; s < 2; ++s) {
        std::vector<std::pair<short, float>> arrays;
        for (int i = 0; i < 3 * classes; ++i)
            arrays.emplace_back(static_cast<short>(i % classes), 0.3f + 0.1f * static_cast<float>(uniform(15)));
        std::vector<move> moves;
        for (int k = 0; k < 60; ++k) {
            move m{uniform(classes + 1) - 1, {}};
            for (const auto& [cls, valid] : arrays) {
                const float need = 0.25f * static_cast<float>(1 + uniform(12)) * (cls == m.truth ? 0.7f : 1.0f);
                const float acceptAt = uniform(10) == 0 ? INFINITY : need * valid;
                m.matches.push_back({static_cast<float>(uniform(6)), acceptAt});
            }
            moves.push_back(m);
        }
        sets.push_back(makeSet(arrays, moves));
    }
    return sets;
}

// The better of two outcomes as the ascent ranks them: more recognised, then
// fewer unrelated accepted.
bool better(const quality::classFactorPoint& a, const quality::classFactorPoint& b) {
    return a.recognised > b.recognised + 1e-12 ||
           (std::abs(a.recognised - b.recognised) <= 1e-12 && a.unrelated < b.unrelated - 1e-12);
}

TEST(TradeOff, PerClassFactorsKeepTheBoundAndAreEachBestWithTheOthersHeld) {
    constexpr int kClasses = 3;
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        const std::vector<tradeOffSet> sets = randomSets(seed, kClasses);
        // Every factor at which an array's decision can change, a few floats
        // either side of acceptAt / valid score, and the ends.
        std::vector<std::vector<float>> candidates(kClasses, std::vector<float>{0.0f, 1e30f});
        for (const tradeOffSet& set : sets) {
            for (const auto& matches : set.matches) {
                for (size_t i = 0; i < matches.size(); ++i) {
                    float f = matches[i].acceptAt / set.validScores[i];
                    if (!std::isfinite(f)) continue;
                    for (int step = 0; step < 2; ++step) f = std::nextafter(f, 0.0f);
                    for (int step = 0; step < 5; ++step, f = std::nextafter(f, INFINITY))
                        candidates[static_cast<size_t>(set.arrayClass[i])].push_back(f);
                }
            }
        }
        for (const double bound : {0.0, 0.1, 0.3}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", bound " << bound);
            const quality::tradeOffPoint common = quality::bestTradeOff(sets, bound);
            const quality::classFactorPoint best = quality::bestClassFactors(sets, bound);
            ASSERT_EQ(best.factors.size(), static_cast<size_t>(kClasses));
            const quality::classFactorPoint again = quality::tradeOffAtClassFactors(sets, best.factors);
            EXPECT_DOUBLE_EQ(again.recognised, best.recognised);
            EXPECT_DOUBLE_EQ(again.unrelated, best.unrelated);
            EXPECT_LE(best.unrelated, bound + 1e-9);
            EXPECT_GE(best.recognised, common.recognised);
            for (size_t c = 0; c < kClasses; ++c) {
                std::vector<float> moved = best.factors;
                for (const float f : candidates[c]) {
                    moved[c] = f;
                    const quality::classFactorPoint p = quality::tradeOffAtClassFactors(sets, moved);
                    if (p.unrelated <= bound + 1e-9 && better(p, best))
                        ADD_FAILURE() << "class " << c << " at factor " << f << " recognises " << p.recognised
                                      << " with " << p.unrelated << " unrelated, the ascent's " << best.recognised
                                      << " with " << best.unrelated;
                }
            }
            // Another start can only add: the best of the starts is kept,
            // and a start beyond the bound is passed over.
            const std::vector<std::vector<float>> starts{std::vector<float>(kClasses, 1e30f),
                                                         {0.9f, 1.7f, 2.3f}};
            const quality::classFactorPoint more = quality::bestClassFactors(sets, bound, starts);
            EXPECT_LE(more.unrelated, bound + 1e-9);
            EXPECT_FALSE(better(best, more));
        }
    }
}

}  // namespace
