// The quality program's trade-offs: per-class and per-array factors reach
// what coarser factors do not, keep within the bound, never fall below
// their start, and leave no class (array) a better factor with the others
// held; per-array factors apply only to the arrays they were chosen on.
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
// sharedArrays: both sets carry the first set's arrays (one classifier
// evaluated twice), as per-array factors need.
std::vector<tradeOffSet> randomSets(uint32_t seed, int classes, bool sharedArrays = false) {
    std::mt19937 random(seed);
    const auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    std::vector<tradeOffSet> sets;
    std::vector<std::pair<short, float>> arrays;
    for (int s = 0; s < 2; ++s) {
        if (s == 0 || !sharedArrays) {
            arrays.clear();
            for (int i = 0; i < 3 * classes; ++i)
                arrays.emplace_back(static_cast<short>(i % classes), 0.3f + 0.1f * static_cast<float>(uniform(15)));
        }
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
template <class point>
bool better(const point& a, const point& b) {
    return a.recognised > b.recognised + 1e-12 ||
           (std::abs(a.recognised - b.recognised) <= 1e-12 && a.unrelated < b.unrelated - 1e-12);
}

// Every factor at which an array's decision can change, a few floats either
// side of acceptAt / valid score, and the ends; gathered per slot (a class,
// or an array), slotOf naming the slot of a set's array.
template <class slotFn>
std::vector<std::vector<float>> candidateFactors(const std::vector<tradeOffSet>& sets, size_t slots, slotFn slotOf) {
    std::vector<std::vector<float>> candidates(slots, std::vector<float>{0.0f, 1e30f});
    for (const tradeOffSet& set : sets) {
        for (const auto& matches : set.matches) {
            for (size_t i = 0; i < matches.size(); ++i) {
                float f = matches[i].acceptAt / set.validScores[i];
                if (!std::isfinite(f)) continue;
                for (int step = 0; step < 2; ++step) f = std::nextafter(f, 0.0f);
                for (int step = 0; step < 5; ++step, f = std::nextafter(f, INFINITY))
                    candidates[slotOf(set, i)].push_back(f);
            }
        }
    }
    return candidates;
}

// No slot's factor moved alone to any candidate does better within the
// bound than the ascent's result, the others held.
template <class point, class evaluateFn>
void expectNoSingleMoveBeats(const point& best, const std::vector<std::vector<float>>& candidates, double bound,
                             const char* slotName, evaluateFn evaluate) {
    for (size_t k = 0; k < candidates.size(); ++k) {
        std::vector<float> moved = best.factors;
        for (const float f : candidates[k]) {
            moved[k] = f;
            const point p = evaluate(moved);
            if (p.unrelated <= bound + 1e-9 && better(p, best))
                ADD_FAILURE() << slotName << " " << k << " at factor " << f << " recognises " << p.recognised
                              << " with " << p.unrelated << " unrelated, the ascent's " << best.recognised << " with "
                              << best.unrelated;
        }
    }
}

TEST(TradeOff, PerClassFactorsKeepTheBoundAndAreEachBestWithTheOthersHeld) {
    constexpr int kClasses = 3;
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        const std::vector<tradeOffSet> sets = randomSets(seed, kClasses);
        const std::vector<std::vector<float>> candidates = candidateFactors(
            sets, kClasses, [](const tradeOffSet& set, size_t i) { return static_cast<size_t>(set.arrayClass[i]); });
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
            expectNoSingleMoveBeats(best, candidates, bound, "class", [&](const std::vector<float>& factors) {
                return quality::tradeOffAtClassFactors(sets, factors);
            });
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

// Hand-made sets whose best per-array factors are known. Arrays: (class,
// valid score); a match: (score, acceptAt).
struct arrayCase {
    const char* name;
    std::vector<std::pair<short, float>> arrays;
    std::vector<move> moves;
    double bound;
    float start;  // every array's factor at the start
    double recognised, unrelated;
    double classRecognised, classUnrelated;  // bestClassFactors' (from the common factor)
    std::vector<std::pair<float, float>> ranges;  // per array, (lo, hi]: where its factor must end; empty: any
};

TEST(TradeOff, PerArrayFactorsOnHandMadeSets) {
    constexpr float kNever = INFINITY;
    // Class 0's m1 needs array 0 above 1.5 (the unrelated u2 passes it above
    // 1.8), its m2 array 1 above 0.5 (u1 passes it above 0.7): one class
    // factor takes m1 only with u1.
    const std::vector<std::pair<short, float>> riseAndFall{{0, 1.0f}, {0, 1.0f}, {1, 1.0f}};
    const std::vector<move> riseAndFallMoves{
        {0, {{1, 1.5f}, {1, kNever}, {1, kNever}}},  {0, {{1, kNever}, {1, 0.5f}, {1, kNever}}},
        {1, {{1, kNever}, {1, kNever}, {1, 0.5f}}},  {-1, {{1, kNever}, {1, 0.7f}, {1, kNever}}},
        {-1, {{1, 1.8f}, {1, kNever}, {1, kNever}}},
    };
    // m1 costs u1 (array 0 accepts both above 1.2), m2 costs u2 (array 1
    // above 1.2); m3 comes at any factor above 0.5; u3 and u4 never pass.
    const std::vector<std::pair<short, float>> twoCosts{{0, 1.0f}, {0, 1.0f}};
    const std::vector<move> twoCostsMoves{
        {0, {{1, 1.2f}, {1, kNever}}},  {0, {{1, kNever}, {1, 1.2f}}},   {0, {{1, 0.5f}, {1, kNever}}},
        {-1, {{1, 1.1f}, {1, kNever}}}, {-1, {{1, kNever}, {1, 1.1f}}}, {-1, {{1, kNever}, {1, kNever}}},
        {-1, {{1, kNever}, {1, kNever}}},
    };
    // Equal scores: the lower array takes the move. Class 1's move ties
    // between both arrays, class 0's needs array 0: with class 0's array
    // first, one of them is lost whatever the factors.
    const std::vector<move> tieMoves{{1, {{1, 0.5f}, {1, 0.5f}}}, {0, {{1, 0.5f}, {1, kNever}}}};
    const std::vector<move> tieMovesSwapped{{1, {{1, 0.5f}, {1, 0.5f}}}, {0, {{1, kNever}, {1, 0.5f}}}};

    const arrayCase cases[] = {
        {"array 0 rises from within the bound", riseAndFall, riseAndFallMoves, 0.0, 0.6f, 1.0, 0.0, 2.0 / 3, 0.0,
         {{1.5f, 1.8f}, {0.5f, 0.7f}, {0.5f, kNever}}},
        {"array 0 rises and array 1 falls", riseAndFall, riseAndFallMoves, 0.5, 1.0f, 1.0, 0.0, 1.0, 0.5,
         {{1.5f, 1.8f}, {0.5f, 0.7f}, {0.5f, kNever}}},
        {"one unrelated move allowed, exactly", twoCosts, twoCostsMoves, 0.25, 0.8f, 2.0 / 3, 0.25, 1.0 / 3, 0.0, {}},
        {"just under one unrelated move", twoCosts, twoCostsMoves, 0.249, 0.8f, 1.0 / 3, 0.0, 1.0 / 3, 0.0,
         {{0.5f, 1.1f}, {0.0f, 1.1f}}},
        {"two unrelated moves allowed", twoCosts, twoCostsMoves, 0.5, 0.8f, 1.0, 0.5, 1.0, 0.5,
         {{1.2f, kNever}, {1.2f, kNever}}},
        {"equal scores go to the lower array", {{0, 1.0f}, {1, 1.0f}}, tieMoves, 0.0, 1.0f, 0.5, 0.0, 0.5, 0.0, {}},
        {"equal scores, class 1's array first", {{1, 1.0f}, {0, 1.0f}}, tieMovesSwapped, 0.0, 1.0f, 1.0, 0.0, 1.0,
         0.0, {}},
    };
    for (const arrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<tradeOffSet> sets{makeSet(c.arrays, c.moves)};
        const quality::classFactorPoint perClass = quality::bestClassFactors(sets, c.bound);
        EXPECT_NEAR(perClass.recognised, c.classRecognised, 1e-12);
        EXPECT_NEAR(perClass.unrelated, c.classUnrelated, 1e-12);

        const std::vector<float> start(c.arrays.size(), c.start);
        const quality::arrayFactorPoint best = quality::bestArrayFactors(sets, c.bound, {start});
        EXPECT_NEAR(best.recognised, c.recognised, 1e-12);
        EXPECT_NEAR(best.unrelated, c.unrelated, 1e-12);
        ASSERT_EQ(best.factors.size(), c.arrays.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_GT(best.factors[i], c.ranges[i].first) << "array " << i;
            EXPECT_LE(best.factors[i], c.ranges[i].second) << "array " << i;
        }
        int moved = 0;
        for (const float f : best.factors) moved += f != c.start;
        EXPECT_EQ(best.moved, moved);
        const quality::arrayFactorPoint again = quality::tradeOffAtArrayFactors(sets, best.factors);
        EXPECT_EQ(again.recognised, best.recognised);
        EXPECT_EQ(again.unrelated, best.unrelated);
    }
}

TEST(TradeOff, PerArrayFactorsApplyOnlyToTheArraysTheyWereChosenOn) {
    const std::vector<move> moves{{0, {{1.0f, 0.5f}, {1.0f, 0.5f}}}, {-1, {{1.0f, 2.0f}, {1.0f, 2.0f}}}};
    const tradeOffSet set = makeSet({{0, 1.0f}, {1, 1.0f}}, moves);
    const std::vector<float> factors{1.0f, 1.0f};
    ASSERT_TRUE(quality::sameArrays({set, set}));
    EXPECT_DOUBLE_EQ(quality::tradeOffAtArrayFactors({set, set}, factors).recognised, 1.0);
    EXPECT_DOUBLE_EQ(quality::bestArrayFactors({set, set}, 0.0, {factors}).recognised, 1.0);

    tradeOffSet otherKey = set;
    otherKey.arraysKey = 1;
    tradeOffSet otherScore = set;
    otherScore.validScores[1] = 1.5f;
    tradeOffSet otherClass = set;
    otherClass.arrayClass[1] = 0;
    tradeOffSet shortRow = set;
    shortRow.matches[1].pop_back();
    for (const tradeOffSet& other : {otherKey, otherScore, otherClass, shortRow}) {
        EXPECT_FALSE(quality::sameArrays({set, other}));
        EXPECT_EQ(quality::tradeOffAtArrayFactors({set, other}, factors).recognised, -1);
        EXPECT_EQ(quality::bestArrayFactors({set, other}, 0.0, {factors}).recognised, -1);
        EXPECT_TRUE(quality::arrayFactorsOfClasses({set, other}, {1.0f, 1.0f}).empty());
    }
    EXPECT_FALSE(quality::sameArrays({}));
    // Factors that do not cover the arrays, a start beyond the bound, class
    // factors that miss a class.
    EXPECT_EQ(quality::tradeOffAtArrayFactors({set}, {1.0f}).recognised, -1);
    EXPECT_EQ(quality::bestArrayFactors({set}, 0.0, {{1.0f}}).recognised, -1);
    EXPECT_EQ(quality::bestArrayFactors({set}, 0.0, {{4.0f, 4.0f}}).recognised, -1);
    EXPECT_TRUE(quality::arrayFactorsOfClasses({set}, {1.0f}).empty());
    EXPECT_EQ(quality::arrayFactorsOfClasses({set}, {0.5f, 2.0f}), (std::vector<float>{0.5f, 2.0f}));
}

TEST(TradeOff, PerArrayFactorsKeepTheBoundAndAreEachBestWithTheOthersHeld) {
    constexpr int kClasses = 3;
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        const std::vector<tradeOffSet> sets = randomSets(seed, kClasses, true);
        ASSERT_TRUE(quality::sameArrays(sets));
        const size_t arrays = sets.front().validScores.size();
        const std::vector<std::vector<float>> candidates =
            candidateFactors(sets, arrays, [](const tradeOffSet&, size_t i) { return i; });
        for (const double bound : {0.0, 0.1, 0.3}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", bound " << bound);
            const quality::classFactorPoint perClass = quality::bestClassFactors(sets, bound);
            const std::vector<float> start = quality::arrayFactorsOfClasses(sets, perClass.factors);
            ASSERT_EQ(start.size(), arrays);
            const quality::arrayFactorPoint best = quality::bestArrayFactors(sets, bound, {start});
            ASSERT_EQ(best.factors.size(), arrays);
            const quality::arrayFactorPoint again = quality::tradeOffAtArrayFactors(sets, best.factors);
            EXPECT_DOUBLE_EQ(again.recognised, best.recognised);
            EXPECT_DOUBLE_EQ(again.unrelated, best.unrelated);
            EXPECT_LE(best.unrelated, bound + 1e-9);
            EXPECT_GE(best.recognised, perClass.recognised);
            // Each array at its class's factor repeats the per-class decision.
            const quality::arrayFactorPoint atStart = quality::tradeOffAtArrayFactors(sets, start);
            EXPECT_DOUBLE_EQ(atStart.recognised, perClass.recognised);
            EXPECT_DOUBLE_EQ(atStart.unrelated, perClass.unrelated);
            expectNoSingleMoveBeats(best, candidates, bound, "array", [&](const std::vector<float>& factors) {
                return quality::tradeOffAtArrayFactors(sets, factors);
            });
        }
    }
}

}  // namespace
