// Calibration of the valid scores from held-out alignments. An array judges
// only moves of other folds (other people when the recordings name them),
// never the still stretch cut from its own move, so every figure here is
// what a move of someone unseen would meet.
//
// An array accepts a move when its valid score is above the move's score
// and above what the array needs to survive the rejection during the
// alignment (trainer_local.h: acceptAt). Each array gets a scale: the
// median acceptAt of the held-out moves of its own class, drawn halfway
// (geometrically) to its class's median scale, then times its room before
// the moves that are not its class (a low quantile of their acceptAt) over
// its class's median room. Its valid score
// is a factor times that scale, one factor per class. Per class, the factor
// is placed where the class accepts the most of its own held-out moves
// minus the other moves (other classes', class "none", still stretches) it
// accepts, in the middle (geometrically) of the gap between the last own
// move it needs and the next other move above it (under the plain score
// over one person's folds, other classes' restyled copies left out, only
// the first copy sets' arrays placing it (kCopySetsPlaced), and at most
// some way beyond what most of its own moves need: kOwnRoom). Then,
// while the classes together accept more than the target share of the
// "none" moves, or of the still stretches, the step that costs the fewest
// own moves per negative removed is taken: one class steps below its
// highest accepted negative of that kind (under the plain score over one
// person's folds, no step that costs more than kMostOwnPerNegative). The
// shared factor (the valid score before the class scales) is the target
// quantile of the negatives' lowest ratios.
//
// Then the coverage step moves single arrays off their class factor's valid
// score. A move is decided by the accepting array of lowest score, so what
// an array's valid score buys is the held-out moves it is the one to
// decide, and what it costs is the other moves it decides or lets in. From
// the class factors' valid scores, the raise or cut of one array that gains
// the most is taken, again and again, until none gains enough (see
// placeByCoverage); no raise lets a kind of negative pass more often than
// the target allows.
//
// Each array also gets a cap: it must reject every negative (unrelated move
// or still stretch), judged by every array, those of the person who made
// the negative too. A negative belongs to no one's moves, and the arrays of
// its own person, holding the remote the same way, are the likeliest to
// take it: a fast shake that the reduction flattens into a few tilted,
// nearly still samples looks most like a weak move of the same hand. On the
// folds, a negative meets caps made from the other folds' negatives only,
// so the shares reported stay held out.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

struct ratioEntry {
    float ratio;      // acceptAt / the array's scale: accepted below the class factor
    float bestScore;  // the lowest score among entries up to this one
};

// Whether item j was made from the training move that array i was made
// from (a still stretch or a restyle of it, against the array or a
// restyled copy of it).
bool madeFrom(const calibrationInput& in, size_t i, size_t j) {
    const int origin = in.arrayOrigin.empty() ? static_cast<int>(i) : in.arrayOrigin[i];
    return in.itemSource[j] >= 0 && in.itemSource[j] == origin;
}

// Whether array i judges item j: only arrays of other folds (someone
// unseen) judge a move, and never an array made from the same move.
bool judges(const calibrationInput& in, size_t i, size_t j) {
    return in.arrayFold[i] != in.itemFold[j] && !madeFrom(in, i, j);
}

// Per array: the acceptAt it must stay below to reject the negatives; all
// of them for the classes' moves and the final classifier, those of the
// other folds for a held-out negative.
struct negativeCaps {
    int folds = 0;
    std::vector<float> all;     // per array
    std::vector<float> byFold;  // arrays x folds: without that fold's negatives

    void build(const calibrationInput& in) {
        const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
        folds = 0;
        for (int f : in.itemFold) folds = std::max(folds, f + 1);
        all.assign(arrays, FLT_MAX);
        byFold.assign(arrays * static_cast<size_t>(folds), FLT_MAX);
        for (size_t i = 0; i < arrays; ++i) {
            for (size_t j = 0; j < items; ++j) {
                if (in.itemKind[j] == ownMove || in.itemKind[j] == restyledUnrelated || madeFrom(in, i, j)) {
                    continue;
                }
                const float at = in.acceptAt[i * items + j];
                all[i] = std::min(all[i], at);
                for (int f = 0; f < folds; ++f) {
                    if (f == in.itemFold[j]) continue;
                    float& cap = byFold[i * static_cast<size_t>(folds) + static_cast<size_t>(f)];
                    cap = std::min(cap, at);
                }
            }
        }
    }

    // Whether array i's cap lets item j through.
    bool admits(const calibrationInput& in, size_t i, size_t j) const {
        if (all.empty()) return true;  // no caps in force
        const float at = in.acceptAt[i * in.itemClass.size() + j];
        if (in.itemKind[j] == ownMove) return at < all[i];
        return at < byFold[i * static_cast<size_t>(folds) + static_cast<size_t>(in.itemFold[j])];
    }
};

// Per item and class: the judging kept arrays of the class whose caps let
// the item through, in ascending ratio, with the running minimum of their
// scores.
struct acceptanceIndex {
    int classes = 0;
    std::vector<size_t> begin;  // items x classes + 1
    std::vector<ratioEntry> entries;

    void build(const calibrationInput& in, const std::vector<char>& kept, const std::vector<float>& scale,
               const negativeCaps& caps) {
        const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
        classes = in.classes;
        begin.assign(items * static_cast<size_t>(classes) + 1, 0);
        entries.clear();
        std::vector<std::pair<float, float>> row;
        for (size_t j = 0; j < items; ++j) {
            for (int c = 0; c < classes; ++c) {
                begin[j * static_cast<size_t>(classes) + static_cast<size_t>(c)] = entries.size();
                row.clear();
                for (size_t i = 0; i < arrays; ++i) {
                    if (!kept[i] || in.arrayClass[i] != c || !judges(in, i, j) || !caps.admits(in, i, j)) continue;
                    row.emplace_back(in.acceptAt[i * items + j] / scale[i], in.scores[i * items + j]);
                }
                std::sort(row.begin(), row.end());
                float best = FLT_MAX;
                for (const auto& [ratio, score] : row) {
                    best = std::min(best, score);
                    entries.push_back({ratio, best});
                }
            }
        }
        begin.back() = entries.size();
    }

    // The lowest held-out ratio of item j against class c (FLT_MAX: none).
    float lowestRatio(size_t j, int c) const {
        const size_t at = j * static_cast<size_t>(classes) + static_cast<size_t>(c);
        return begin[at] != begin[at + 1] ? entries[begin[at]].ratio : FLT_MAX;
    }

    // The lowest score of item j among arrays of class c that accept it at
    // factor f; FLT_MAX when none does.
    float bestAccepted(size_t j, int c, float f) const {
        const size_t at = j * static_cast<size_t>(classes) + static_cast<size_t>(c);
        const ratioEntry* first = entries.data() + begin[at];
        const ratioEntry* last = entries.data() + begin[at + 1];
        const ratioEntry* end =
            std::lower_bound(first, last, f, [](const ratioEntry& e, float v) { return e.ratio < v; });
        return end == first ? FLT_MAX : (end - 1)->bestScore;
    }

    // The class that item j would be given at the class factors; -1 none.
    int decide(size_t j, const std::vector<float>& factor) const {
        float best = FLT_MAX;
        int found = -1;
        for (int c = 0; c < classes; ++c) {
            const float s = bestAccepted(j, c, factor[static_cast<size_t>(c)]);
            if (s < best) {
                best = s;
                found = c;
            }
        }
        return found;
    }
};

// How much of an array's own scale it keeps against its class's median
// scale, on a log scale: 1 keeps its own, 0 gives every array of a class
// the class's median. Half measured best on new people (the quality
// program's spread over five groups): more recognised at no more unrelated
// moves accepted than either end.
constexpr float kScaleShrink = 0.5f;

float median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// The room each array has before the moves that are not its class: the
// kNearNegativeShare quantile of the acceptAt of the held-out moves of
// other classes, unrelated moves and still stretches that it judges (of
// other folds, pseudo-people's included). The negatives are many (every
// other class's moves) where the unrelated moves are few, so the quantile
// is steady where a minimum is not.
constexpr float kNearNegativeShare = 0.05f;

// Each scale times the array's room over its class's median room: within a
// class, an array whose nearest negatives lie far takes a looser valid
// score and one they crowd a tighter one. The class's own factor (placed
// later) still sets where the class as a whole stands.
void applyNegativeRoom(const calibrationInput& in, std::vector<float>& scale) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    std::vector<float> room(arrays, 0.0f), near, logs;
    for (size_t i = 0; i < arrays; ++i) {
        near.clear();
        for (size_t j = 0; j < items; ++j) {
            if (in.itemClass[j] == in.arrayClass[i] || !judges(in, i, j)) continue;
            const float at = in.acceptAt[i * items + j];
            if (at < FLT_MAX) near.push_back(at);
        }
        if (near.empty()) continue;
        const size_t k =
            std::min(near.size() - 1, static_cast<size_t>(kNearNegativeShare * static_cast<float>(near.size())));
        std::nth_element(near.begin(), near.begin() + static_cast<long>(k), near.end());
        room[i] = near[k];
    }
    for (int c = 0; c < in.classes; ++c) {
        logs.clear();
        for (size_t i = 0; i < arrays; ++i) {
            if (in.arrayClass[i] == c && room[i] > 0.0f) logs.push_back(std::log(room[i]));
        }
        if (logs.empty()) continue;
        const float middle = median(logs);
        for (size_t i = 0; i < arrays; ++i) {
            if (in.arrayClass[i] == c && room[i] > 0.0f) scale[i] *= std::exp(std::log(room[i]) - middle);
        }
    }
}

// The typical held-out acceptAt of array i against moves of its own class;
// without held-out moves of the class, against the class's other moves;
// without those, against every other move; then drawn halfway to the
// class's median (kScaleShrink) and moved by the array's room before its
// nearest negatives (applyNegativeRoom). Never 0.
std::vector<float> arrayScales(const calibrationInput& in) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    std::vector<float> scale(arrays, 0.0f), heldOut, sameClass, any;
    float smallest = FLT_MAX;
    for (size_t i = 0; i < arrays; ++i) {
        heldOut.clear();
        sameClass.clear();
        any.clear();
        for (size_t j = 0; j < items; ++j) {
            if (j == i || madeFrom(in, i, j)) continue;
            const float s = in.acceptAt[i * items + j];
            if (in.itemClass[j] == in.arrayClass[i]) {
                (in.itemFold[j] != in.arrayFold[i] ? heldOut : sameClass).push_back(s);
            }
            any.push_back(s);
        }
        float m = !heldOut.empty() ? median(heldOut) : !sameClass.empty() ? median(sameClass) : median(any);
        if (!(m < FLT_MAX)) m = 0.0f;
        scale[i] = m;
        if (m > 0.0f) smallest = std::min(smallest, m);
    }
    if (smallest == FLT_MAX) smallest = 1.0f;
    for (float& s : scale) {
        if (s <= 0.0f) s = smallest;
    }
    // One array's median rests on a few dozen held-out moves, and how far
    // apart its own class's moves lie from it is not how far a new person's
    // lie: an array that happened to meet its class's moves loosely would
    // otherwise take a loose valid score, and such arrays are the ones that
    // take unrelated moves. Each scale is drawn halfway (geometrically) to
    // its class's median scale.
    std::vector<float> logs;
    for (int c = 0; c < in.classes; ++c) {
        logs.clear();
        for (size_t i = 0; i < arrays; ++i) {
            if (in.arrayClass[i] == c) logs.push_back(std::log(scale[i]));
        }
        if (logs.empty()) continue;
        const float middle = median(logs);
        for (size_t i = 0; i < arrays; ++i) {
            if (in.arrayClass[i] == c) {
                scale[i] = std::exp(middle + kScaleShrink * (std::log(scale[i]) - middle));
            }
        }
    }
    applyNegativeRoom(in, scale);
    return scale;
}

int countKind(const calibrationInput& in, int kind) {
    return static_cast<int>(std::count(in.itemKind.begin(), in.itemKind.end(), kind));
}

// The negatives of a kind that the target allows, as a count.
int allowedOf(const calibrationInput& in, int kind) {
    return static_cast<int>(std::floor(in.unrelatedTarget * static_cast<float>(countKind(in, kind))));
}

// The shared factor: the target quantile of the lowest ratios of the "none"
// moves (of the still stretches when there is none, of the classes' moves
// against other classes when there is neither).
float sharedFactorFor(const calibrationInput& in, const acceptanceIndex& index) {
    const int kind = countKind(in, unrelatedMove) > 0 ? unrelatedMove
                     : countKind(in, stillStretch) > 0 ? stillStretch
                                                      : ownMove;
    std::vector<float> lowest;
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        if (in.itemKind[j] != kind) continue;
        float r = FLT_MAX;
        for (int c = 0; c < in.classes; ++c) {
            if (c != in.itemClass[j]) r = std::min(r, index.lowestRatio(j, c));
        }
        lowest.push_back(r);
    }
    if (lowest.empty()) return 1.0f;
    std::sort(lowest.begin(), lowest.end());
    const size_t allowed = static_cast<size_t>(std::floor(in.unrelatedTarget * static_cast<float>(lowest.size())));
    float f = lowest[std::min(allowed, lowest.size() - 1)];
    if (!(f > 0.0f) || !(f < FLT_MAX)) f = 1.0f;
    return f;
}

// Under the plain Euclidean score, over folds that are not people (one
// person's repetitions, the pseudo-people), the folds' unrelated moves are
// restyles of the few recorded ones, and the held-out moves are restyles of
// one person's: where they crowd a class is not where new people's moves
// do. Besides the unrelated moves restyled in the copies' styles
// (trainer.cpp), three rules (README, "One person: the plain kind and its
// calibration"; measured over five training draws with the restyles
// centred):
// - A class's factor reaches at most kOwnRoom times what kOwnShareNeeded of
//   its held-out own moves need: beyond that it gains only the outermost
//   few (pseudo-people of extreme styles), and the circles, far from every
//   other class, would otherwise stretch to where new people's unrelated
//   moves lie.
// - Where a class's factor is placed, other classes' restyled copies do not
//   count: a copy is judged by the other folds' copies in its own style,
//   the same restyle of the same person's other moves, and lies nearer to
//   them than a new person's move of the copy's class comes.
// - No step of the target's costs more than kMostOwnPerNegative own moves
//   per unrelated move it removes: a restyle of one of the few recorded
//   unrelated moves that lies among a class's own moves says little about
//   where new people's lie, and cutting the class below it loses its moves
//   (the folds' share of those unrelated moves may then stay above the
//   target).
// The direction-weighted score keeps its own placement: it meets new
// people's unrelated moves as its folds show them more nearly.
constexpr float kOwnShareNeeded = 0.85f;
constexpr float kOwnRoom = 1.4f;
constexpr double kMostOwnPerNegative = 8.0;

bool onePersonEuclidean(const calibrationInput& in) { return in.euclideanScore && !in.foldsByPerson; }

// Over one person's folds the class factors are placed against the recorded
// moves' arrays and the first kCopySetsPlaced copy sets only, the count the
// rules above were chosen with; the target and the coverage step then judge
// with every array, as the classifier will. Each further copy set fills the
// styles between the others, and the pseudo-people, drawn like the copies,
// meet ever nearer twins of their moves: the held-out own moves come closer
// to the arrays than a new person's do, and placed against every set the
// factors sank with each one (README, "One person").
constexpr int kCopySetsPlaced = 6;

// The arrays the class factors are placed against: the kept ones, over one
// person's folds without the copy sets beyond kCopySetsPlaced.
std::vector<char> placingArrays(const calibrationInput& in, const std::vector<char>& kept) {
    std::vector<char> placing(kept);
    if (!onePersonEuclidean(in) || in.arrayCopySet.empty()) return placing;
    for (size_t i = 0; i < placing.size(); ++i) placing[i] = placing[i] && in.arrayCopySet[i] < kCopySetsPlaced;
    return placing;
}

// Whether item j is a restyled copy's own move: judged by the other folds'
// copies of the same style, its near twins, so it shows how a copy meets
// another copy, not how it meets a new person.
bool isCopy(const calibrationInput& in, size_t j) {
    return j < in.arrayClass.size() && in.itemSource[j] >= 0;
}

// Class c's factor with the widest margin between its own moves and the
// others (see the file comment).
float placedFactor(const calibrationInput& in, const acceptanceIndex& index, int c, float fallback) {
    struct point {
        float ratio;
        int own;  // +1 own move, -1 another
    };
    std::vector<point> points;
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        if (in.itemClass[j] != c && isCopy(in, j) && onePersonEuclidean(in)) continue;
        const float r = index.lowestRatio(j, c);
        if (r < FLT_MAX) points.push_back({r, in.itemClass[j] == c ? 1 : -1});
    }
    std::sort(points.begin(), points.end(), [](const point& a, const point& b) { return a.ratio < b.ratio; });
    // At least the nearest own move is accepted: a class that accepts
    // nothing could never be recognised; the target step still caps what
    // that costs.
    long score = 0, bestScore = std::numeric_limits<long>::min();
    size_t best = points.size();
    for (size_t k = 0; k < points.size(); ++k) {
        score += points[k].own;
        const bool lastOfTie = k + 1 == points.size() || points[k + 1].ratio > points[k].ratio;
        if (points[k].own > 0 && score > bestScore && lastOfTie) {
            bestScore = score;
            best = k;
        }
    }
    if (best == points.size()) return fallback;  // the class has no held-out move
    const float lastOwn = points[best].ratio;
    for (size_t k = best + 1; k < points.size(); ++k) {
        if (points[k].own < 0) return std::sqrt(lastOwn * points[k].ratio);
    }
    return std::max(std::nextafter(lastOwn, FLT_MAX), fallback);
}

// The placed factor, within its own moves' room under the plain score over
// one person's folds (kOwnRoom, kOwnShareNeeded).
float marginFactor(const calibrationInput& in, const acceptanceIndex& index, int c, float fallback) {
    const float placed = placedFactor(in, index, c, fallback);
    if (!onePersonEuclidean(in)) return placed;
    std::vector<float> own;
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        if (in.itemClass[j] != c) continue;
        const float r = index.lowestRatio(j, c);
        if (r < FLT_MAX) own.push_back(r);
    }
    if (own.empty()) return placed;
    const size_t k = std::min(own.size() - 1, static_cast<size_t>(kOwnShareNeeded * static_cast<float>(own.size())));
    std::nth_element(own.begin(), own.begin() + static_cast<long>(k), own.end());
    return std::min(placed, kOwnRoom * own[k]);
}

// Greedy choice of arraysPerClass arrays per class: each next array is the
// one that accepts the most moves of its class not yet accepted by one
// chosen before (ties: the smaller scale).
std::vector<char> chooseArrays(const calibrationInput& in, const std::vector<float>& scale, float factor,
                               const negativeCaps& caps) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    std::vector<char> kept(arrays, 0);
    for (int c = 0; c < in.classes; ++c) {
        std::vector<char> covered(items, 0);
        for (int round = 0; round < in.arraysPerClass; ++round) {
            long bestGain = -1;
            size_t best = arrays;
            for (size_t i = 0; i < arrays; ++i) {
                if (kept[i] || in.arrayClass[i] != c) continue;
                long gain = 0;
                for (size_t j = 0; j < items; ++j) {
                    const float at = in.acceptAt[i * items + j];
                    if (in.itemClass[j] == c && !covered[j] && at < factor * scale[i] && caps.admits(in, i, j)) ++gain;
                }
                if (gain > bestGain || (gain == bestGain && scale[i] < scale[best])) {
                    bestGain = gain;
                    best = i;
                }
            }
            if (best == arrays) break;
            kept[best] = 1;
            for (size_t j = 0; j < items; ++j) {
                const float at = in.acceptAt[best * items + j];
                if (at < factor * scale[best] && caps.admits(in, best, j)) covered[j] = 1;
            }
        }
    }
    return kept;
}

// Steps classes below their highest accepted negatives until each kind of
// negative is within the target: each step is the one that costs the fewest
// own moves per negative it removes (see the file comment).
void holdTarget(const calibrationInput& in, const acceptanceIndex& index, std::vector<float>& factor) {
    for (int kind : {unrelatedMove, restyledUnrelated, stillStretch}) {
        const int allowed = allowedOf(in, kind);
        const bool bounded = kind != stillStretch && onePersonEuclidean(in);
        auto acceptedCount = [&](const std::vector<float>& f) {
            int n = 0;
            for (size_t j = 0; j < in.itemClass.size(); ++j) n += in.itemKind[j] == kind && index.decide(j, f) >= 0;
            return n;
        };
        for (int now = acceptedCount(factor); now > allowed;) {
            int bestClass = -1, bestAfter = now;
            float bestFactor = 0.0f;
            double bestCost = 0.0;
            for (int c = 0; c < in.classes; ++c) {
                const float current = factor[static_cast<size_t>(c)];
                float highest = -1.0f;
                for (size_t j = 0; j < in.itemClass.size(); ++j) {
                    if (in.itemKind[j] != kind) continue;
                    const float q = index.lowestRatio(j, c);
                    if (q < current) highest = std::max(highest, q);
                }
                if (highest < 0.0f) continue;
                long loss = 0;
                for (size_t j = 0; j < in.itemClass.size(); ++j) {
                    const float q = in.itemClass[j] == c ? index.lowestRatio(j, c) : FLT_MAX;
                    if (q >= highest && q < current) ++loss;
                }
                std::vector<float> trial = factor;
                trial[static_cast<size_t>(c)] = highest;
                const int after = acceptedCount(trial);
                const double perNegative = static_cast<double>(loss) / static_cast<double>(std::max(1, now - after));
                if (bounded && perNegative > kMostOwnPerNegative) continue;
                const double cost = perNegative + (after == now ? 1e9 : 0.0);
                if (bestClass < 0 || cost < bestCost) {
                    bestClass = c;
                    bestCost = cost;
                    bestFactor = highest;
                    bestAfter = after;
                }
            }
            if (bestClass < 0) break;
            factor[static_cast<size_t>(bestClass)] = bestFactor;
            now = bestAfter;
        }
    }
}

// The coverage step's costs and reach (see placeByCoverage), in own moves:
// a negative of a kind held to the target costs four, an own move given to
// another class one, and every other move (another class's or a negative)
// that enters an array's valid score a tenth, whoever decides it: a move
// decided elsewhere today still marks where a new person's moves crowd the
// array.
constexpr double kNegativeCost = 4.0;
constexpr double kWrongClassCost = 1.0;
constexpr double kCrowdCost = 0.1;
// A step must gain more than this. Over one person's folds (the person's
// own repetitions and the pseudo-people) a gain of one or two moves is as
// likely that person's chance as a place where new people's moves lie:
// measured on new people (the quality program's spread, development seeds 5
// to 7), 1.5 let one person's classifier accept more unrelated moves, 4
// left almost nothing to change. Where the folds are people every held-out
// move is someone else's, and small gains hold for new people too: 0.5
// recognised 95.2% instead of 94.7% there, with 4.7% instead of 4.5% of
// the unrelated moves accepted (0 alike, 1 and 1.5 as 2.5). It stays above
// nothing, so that the step ends however the float sums round.
constexpr double kLeastGain = 2.5;
constexpr double kLeastGainByPerson = 0.5;
// A raise looks this many of the array's own class's moves ahead, a cut
// this many other moves below.
constexpr int kRaiseReach = 16;
constexpr int kCutReach = 8;
// No array's valid score rises above this many times the class factor's:
// an array raised further catches the moves of new people it was meant to
// and their unrelated moves with them.
constexpr float kMostRaise = 1.3f;

// The kinds of negative held to the target, each counted apart: a slot
// per kind, -1 for the other items.
constexpr int kHeldKinds = 3;
int heldSlot(int kind) {
    return kind == unrelatedMove ? 0 : kind == restyledUnrelated ? 1 : kind == stillStretch ? 2 : -1;
}

}  // namespace

// A step is a raise of one array to just above one of the next own-class
// moves it rejects, or a cut to just below one of the next other moves it
// accepts, in the middle (geometrically) of the gap to the neighbouring
// move. Its gain sums, over the held-out moves whose decision it changes,
// what they are worth after less before: an own move recognised 1, given
// to another class -kWrongClassCost, a negative of a kind held to the
// target accepted -kNegativeCost; less kCrowdCost for every other move that
// enters the array's valid score (more for every one that leaves it). The
// restyled copies' own moves are worth nothing (isCopy). Deterministic:
// ties go to the lower array, then to a raise before a cut, then to the
// smaller step.
std::vector<float> placeByCoverage(const calibrationInput& in, const std::vector<char>& kept,
                                   const std::vector<float>& start) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    constexpr unsigned kNoArray = ~0u;
    struct entry {
        float key;
        unsigned index;
    };
    auto byKey = [](const entry& a, const entry& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); };
    // Per array the items it judges by acceptAt, per item the arrays that
    // judge it by score; both only within the most an array may rise to.
    std::vector<std::vector<entry>> byAccept(arrays), byScore(items);
    std::vector<float> valid(start);
    std::vector<size_t> next(arrays, 0);  // byAccept[i][next[i]]: the first item array i rejects
    for (size_t i = 0; i < arrays; ++i) {
        if (!kept[i]) continue;
        const float most = kMostRaise * start[i];
        for (size_t j = 0; j < items; ++j) {
            const float at = in.acceptAt[i * items + j];
            if (!judges(in, i, j) || !(at < most)) continue;
            byAccept[i].push_back({at, static_cast<unsigned>(j)});
            byScore[j].push_back({in.scores[i * items + j], static_cast<unsigned>(i)});
        }
        std::sort(byAccept[i].begin(), byAccept[i].end(), byKey);
        while (next[i] < byAccept[i].size() && byAccept[i][next[i]].key < valid[i]) ++next[i];
    }
    for (auto& l : byScore) std::sort(l.begin(), l.end(), byKey);

    // The deciding array of each item: the accepting array of lowest score,
    // as the library decides (ties to the first array).
    auto decider = [&](size_t j, unsigned without) {
        for (const entry& e : byScore[j]) {
            if (e.index != without && in.acceptAt[e.index * items + j] < valid[e.index]) return e.index;
        }
        return kNoArray;
    };
    std::vector<unsigned> decides(items, kNoArray);
    int held[kHeldKinds] = {};
    for (size_t j = 0; j < items; ++j) {
        decides[j] = decider(j, kNoArray);
        const int slot = heldSlot(in.itemKind[j]);
        if (slot >= 0 && decides[j] != kNoArray) ++held[slot];
    }
    // No kind of negative may pass more often than the target allows (or
    // than it passes already).
    int allowed[kHeldKinds] = {allowedOf(in, unrelatedMove), allowedOf(in, restyledUnrelated),
                               allowedOf(in, stillStretch)};
    for (int k = 0; k < kHeldKinds; ++k) allowed[k] = std::max(allowed[k], held[k]);

    auto classOf = [&](unsigned a) { return a == kNoArray ? -1 : in.arrayClass[a]; };
    auto takes = [&](size_t i, size_t j) {  // array i would decide item j were it to accept it
        if (decides[j] == kNoArray) return true;
        const float s = in.scores[i * items + j], t = in.scores[decides[j] * items + j];
        return s < t || (s == t && i < decides[j]);
    };
    // What item j is worth decided as class cls.
    auto worth = [&](size_t j, int cls) -> double {
        const int truth = in.itemClass[j];
        if (truth >= 0) {
            if (isCopy(in, j)) return 0.0;
            return (cls == truth ? 1.0 : 0.0) - (cls >= 0 && cls != truth ? kWrongClassCost : 0.0);
        }
        return heldSlot(in.itemKind[j]) >= 0 && cls >= 0 ? -kNegativeCost : 0.0;
    };
    auto crowds = [&](size_t i, size_t j) {
        return in.itemClass[j] != in.arrayClass[i] && (in.itemClass[j] >= 0 || heldSlot(in.itemKind[j]) >= 0);
    };

    for (;;) {
        double bestGain = in.foldsByPerson ? kLeastGainByPerson : kLeastGain;
        size_t bestArray = arrays;
        float bestValid = 0.0f;
        for (size_t i = 0; i < arrays; ++i) {
            if (!kept[i]) continue;
            const std::vector<entry>& list = byAccept[i];
            const int c = in.arrayClass[i];
            // Raises: just above one of the next own moves, in the middle
            // (geometrically) of the gap to the move after it.
            double gain = 0.0;
            int passing[kHeldKinds] = {};
            int own = 0;
            for (size_t p = next[i]; p < list.size() && own < kRaiseReach; ++p) {
                const size_t j = list[p].index;
                if (takes(i, j)) {
                    const int was = classOf(decides[j]);
                    gain += worth(j, c) - worth(j, was);
                    const int slot = heldSlot(in.itemKind[j]);
                    if (slot >= 0 && was < 0) ++passing[slot];
                }
                if (crowds(i, j)) gain -= kCrowdCost;
                if (in.itemClass[j] != c) continue;
                ++own;
                if (p + 1 < list.size() && list[p + 1].key == list[p].key) continue;
                bool within = true;
                for (int k = 0; k < kHeldKinds; ++k)
                    within = within && (passing[k] == 0 || held[k] + passing[k] <= allowed[k]);
                if (!within) break;
                if (gain > bestGain) {
                    bestGain = gain;
                    bestArray = i;
                    bestValid = p + 1 < list.size() ? std::sqrt(list[p].key * list[p + 1].key)
                                                    : std::nextafter(list[p].key, FLT_MAX);
                }
            }
            // Cuts: just below one of the other moves it accepts, in the
            // middle of the gap to the move before it.
            gain = 0.0;
            int others = 0;
            for (size_t p = next[i]; p > 0 && others < kCutReach; --p) {
                const size_t j = list[p - 1].index;
                if (decides[j] == i) gain += worth(j, classOf(decider(j, static_cast<unsigned>(i)))) - worth(j, c);
                if (in.itemClass[j] == c) continue;
                if (crowds(i, j)) gain += kCrowdCost;
                ++others;
                if (p >= 2 && list[p - 2].key == list[p - 1].key) continue;
                if (gain > bestGain) {
                    bestGain = gain;
                    bestArray = i;
                    bestValid = p >= 2 ? std::sqrt(list[p - 2].key * list[p - 1].key) : 0.5f * list[p - 1].key;
                }
            }
        }
        if (bestArray == arrays) break;
        const size_t i = bestArray;
        const std::vector<entry>& list = byAccept[i];
        const bool raise = bestValid > valid[i];
        valid[i] = bestValid;
        if (raise) {
            for (; next[i] < list.size() && list[next[i]].key < bestValid; ++next[i]) {
                const size_t j = list[next[i]].index;
                if (!takes(i, j)) continue;
                const int slot = heldSlot(in.itemKind[j]);
                if (slot >= 0 && decides[j] == kNoArray) ++held[slot];
                decides[j] = static_cast<unsigned>(i);
            }
        } else {
            for (; next[i] > 0 && list[next[i] - 1].key >= bestValid; --next[i]) {
                const size_t j = list[next[i] - 1].index;
                if (decides[j] != i) continue;
                decides[j] = decider(j, kNoArray);
                const int slot = heldSlot(in.itemKind[j]);
                if (slot >= 0 && decides[j] == kNoArray) --held[slot];
            }
        }
    }
    return valid;
}

calibrationResult calibrate(const calibrationInput& in) {
    calibrationResult r;
    const size_t arrays = in.arrayClass.size();
    r.arrayScale = arrayScales(in);
    r.kept.assign(arrays, 1);
    // The factors are placed without the caps: with them, the folds would
    // see fewer negatives than a new person brings and loosen the classes.
    // The caps then come on top, and the shares reported count them.
    const negativeCaps noCaps;
    negativeCaps caps;
    caps.build(in);
    r.arrayCap = caps.all;

    acceptanceIndex index;
    index.build(in, r.kept, r.arrayScale, noCaps);
    r.sharedFactor = sharedFactorFor(in, index);
    if (in.arraysPerClass > 0) {
        r.kept = chooseArrays(in, r.arrayScale, r.sharedFactor, noCaps);
        index.build(in, r.kept, r.arrayScale, noCaps);
        r.sharedFactor = sharedFactorFor(in, index);
    }
    const std::vector<char> placing = placingArrays(in, r.kept);
    if (placing != r.kept) index.build(in, placing, r.arrayScale, noCaps);
    for (int c = 0; c < in.classes; ++c) r.classFactor.push_back(marginFactor(in, index, c, r.sharedFactor));
    if (placing != r.kept) index.build(in, r.kept, r.arrayScale, noCaps);
    holdTarget(in, index, r.classFactor);
    std::vector<float> byClass(arrays, 0.0f);
    for (size_t i = 0; i < arrays; ++i) {
        byClass[i] = r.classFactor[static_cast<size_t>(in.arrayClass[i])] * r.arrayScale[i];
    }
    r.arrayValid = placeByCoverage(in, r.kept, byClass);
    const std::vector<float> ones(static_cast<size_t>(in.classes), 1.0f);
    index.build(in, r.kept, r.arrayValid, caps);

    r.recognised.assign(static_cast<size_t>(in.classes), 0.0f);
    r.rejected.assign(static_cast<size_t>(in.classes), 0.0f);
    std::vector<int> count(static_cast<size_t>(in.classes), 0);
    int unrelatedAccepted = 0, stillsAccepted = 0, restyledAccepted = 0;
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        const int found = index.decide(j, ones);
        if (in.itemKind[j] == unrelatedMove) unrelatedAccepted += found >= 0;
        if (in.itemKind[j] == stillStretch) stillsAccepted += found >= 0;
        if (in.itemKind[j] == restyledUnrelated) restyledAccepted += found >= 0;
        if (in.itemKind[j] != ownMove) continue;
        const size_t truth = static_cast<size_t>(in.itemClass[j]);
        ++count[truth];
        if (found == in.itemClass[j]) r.recognised[truth] += 1.0f;
        if (found < 0) r.rejected[truth] += 1.0f;
    }
    for (size_t c = 0; c < count.size(); ++c) {
        if (count[c] == 0) continue;
        r.recognised[c] /= static_cast<float>(count[c]);
        r.rejected[c] /= static_cast<float>(count[c]);
    }
    const int unrelated = countKind(in, unrelatedMove), stills = countKind(in, stillStretch);
    r.unrelatedAccepted = unrelated ? static_cast<float>(unrelatedAccepted) / static_cast<float>(unrelated) : 0.0f;
    r.stillsAccepted = stills ? static_cast<float>(stillsAccepted) / static_cast<float>(stills) : 0.0f;
    const int restyled = countKind(in, restyledUnrelated);
    r.restyledAccepted = restyled ? static_cast<float>(restyledAccepted) / static_cast<float>(restyled) : 0.0f;
    return r;
}

}  // namespace trainer
