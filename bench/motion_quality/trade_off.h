// The quality program's trade-off of recognised against unrelated moves
// accepted: what a classifier would decide under other valid scores, worked
// out from each evaluation move's match against each array without
// classifying again. Pure data, no library state; single-threaded.
// Every factor here is chosen on the evaluation moves themselves: a
// diagnostic of how well the arrays separate, never a trainer setting.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/trainer/trainer.h"

namespace quality {

// One classifier's arrays and an evaluation set's matches against them.
// arraysKey tells classifiers apart (the quality program hashes the written
// classifier), so that factors chosen per array are applied only to the
// arrays they were chosen on.
struct tradeOffSet {
    uint64_t arraysKey = 0;
    std::vector<float> validScores;  // the scaled valid score of each array
    std::vector<short> arrayClass;
    std::vector<std::vector<trainer::arrayMatch>> matches;  // per evaluation move, per array
    std::vector<int> truth;                                  // per evaluation move; -1: unrelated
};

// The number of classes the sets' arrays name (the highest class id plus one).
int classCount(const std::vector<tradeOffSet>& sets);

struct tradeOffPoint {
    double factor = 0, recognised = -1, unrelated = 0;
};

// Every scaled valid score times one factor, pooled over several evaluation
// sets (each with its own classifier's arrays) so that groups of people
// count move by move. An array accepts a move when acceptAt < factor x its
// scaled valid score; the move takes the class of the accepting array with
// the lowest score (the lowest array on equal scores), as the library
// decides.
tradeOffPoint tradeOffAt(const std::vector<tradeOffSet>& sets, double factor);

// The most recognised with at most `bound` of the unrelated moves accepted,
// over factors from 1/4 to 4 (24 steps an octave) and, since the unrelated
// share only grows with the factor, just below each factor at which one
// more unrelated move passes. recognised stays -1 when no factor tried
// keeps within the bound.
tradeOffPoint bestTradeOff(const std::vector<tradeOffSet>& sets, double bound);

// One factor per class instead: the scaled valid scores of a class's arrays
// times the class's factor (factors[class id]; an array of a class beyond
// the factors never accepts).
struct classFactorPoint {
    std::vector<float> factors;
    double recognised = -1, unrelated = 0;
};
classFactorPoint tradeOffAtClassFactors(const std::vector<tradeOffSet>& sets, const std::vector<float>& factors);

// The per-class factors that recognise the most with at most `bound` of the
// unrelated moves accepted (on equal recognition, the fewest accepted), by
// coordinate ascent: from the best common factor (and from each of
// `otherStarts`, when they keep within the bound), each class in turn takes
// the factor that is best with the other classes' held, exactly over every
// factor (not a grid), until a whole sweep changes nothing (at most
// kClassFactorSweeps sweeps); the best of the starts. Within the range of
// factors that gives the same decisions, a new factor sits in the
// geometric middle. A local optimum: what per-class factors can at least
// reach, a lower bound of the true ceiling. Factors cover class ids 0 to
// the highest array class.
constexpr int kClassFactorSweeps = 32;
classFactorPoint bestClassFactors(const std::vector<tradeOffSet>& sets, double bound,
                                  const std::vector<std::vector<float>>& otherStarts = {});

// One factor per array instead: each array's scaled valid score times its
// own factor (factors[array index]). The factors belong to one classifier's
// arrays, so every set must carry the same arrays (sameArrays); recognised
// stays -1 when they do not, or when the factors do not cover the arrays.
struct arrayFactorPoint {
    std::vector<float> factors;
    double recognised = -1, unrelated = 0;
    int moved = 0;  // bestArrayFactors: the arrays whose factor the ascent changed from its start
};
// Whether the sets carry one classifier's arrays: the same key, valid scores
// and classes, and every move matched against all of them. False for none.
bool sameArrays(const std::vector<tradeOffSet>& sets);
arrayFactorPoint tradeOffAtArrayFactors(const std::vector<tradeOffSet>& sets, const std::vector<float>& factors);

// Every array at its class's factor; empty when the sets carry different
// arrays or a class beyond the factors.
std::vector<float> arrayFactorsOfClasses(const std::vector<tradeOffSet>& sets, const std::vector<float>& classFactors);

// The per-array factors that recognise the most with at most `bound` of the
// unrelated moves accepted (on equal recognition, the fewest accepted), by
// coordinate ascent from each of `starts` that keeps within the bound (the
// caller's: the best per-class factors, spread over their arrays), the
// best of the starts. Each array in turn takes its best factor with the
// others held, exactly: a move changes hands only where the array starts
// accepting it, when its offer beats every other array's. Sweeps over all
// arrays until one changes nothing, at most kArrayFactorSweeps. A local
// optimum, a lower bound of what placing each array's valid score could
// give; recognised stays -1 when no start keeps within the bound or the
// sets carry different arrays.
constexpr int kArrayFactorSweeps = 32;
arrayFactorPoint bestArrayFactors(const std::vector<tradeOffSet>& sets, double bound,
                                  const std::vector<std::vector<float>>& starts);

}  // namespace quality
