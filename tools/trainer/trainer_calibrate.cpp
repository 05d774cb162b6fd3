// Calibration of the valid scores from held-out alignments. An array judges
// only moves of other folds (other people when the recordings name them),
// so every figure here is what a move of someone unseen would meet.
//
// Each array gets a scale: the median score of the held-out moves of its
// own class. Its valid score is a factor times that scale; a move is
// accepted by a class at factor f when one of the class's held-out arrays
// scores it below f times its scale. Per class, the factor is placed where
// the class accepts the most of its own held-out moves minus the other
// moves (other classes', class "none", still stretches) it accepts, in the
// middle (geometrically) of the gap between the last own move it needs and
// the first other move above it. Then, while the classes together accept
// more than the target share of the negatives (class "none" and still
// stretches), the class that loses the fewest own moves by it steps below
// its highest accepted negative. The shared factor (the valid score before
// the class scales) is the target quantile of the negatives' ratios.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

struct ratioEntry {
    float ratio;    // score / the array's scale: accepted when below the class factor
    float bestScore;  // the lowest score among entries up to this one
};

// Per item and class: the held-out kept arrays of the class, in ascending
// ratio, with the running minimum of their scores.
struct acceptanceIndex {
    int classes = 0;
    std::vector<size_t> begin;  // items x (classes + 1)
    std::vector<ratioEntry> entries;

    void build(const calibrationInput& in, const std::vector<char>& kept, const std::vector<float>& scale) {
        const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
        classes = in.classes;
        begin.assign(items * static_cast<size_t>(classes + 1), 0);
        entries.clear();
        std::vector<std::pair<float, float>> row;
        for (size_t j = 0; j < items; ++j) {
            for (int c = 0; c < classes; ++c) {
                begin[j * static_cast<size_t>(classes + 1) + static_cast<size_t>(c)] = entries.size();
                row.clear();
                for (size_t i = 0; i < arrays; ++i) {
                    if (!kept[i] || in.arrayClass[i] != c || in.arrayFold[i] == in.itemFold[j]) continue;
                    const float s = in.scores[i * items + j];
                    row.emplace_back(s / scale[i], s);
                }
                std::sort(row.begin(), row.end());
                float best = FLT_MAX;
                for (const auto& [ratio, score] : row) {
                    best = std::min(best, score);
                    entries.push_back({ratio, best});
                }
            }
            begin[j * static_cast<size_t>(classes + 1) + static_cast<size_t>(classes)] = entries.size();
        }
    }

    // The lowest score of item j among arrays of class c that accept it at
    // factor f; FLT_MAX when none does.
    float bestAccepted(size_t j, int c, float f) const {
        const size_t at = j * static_cast<size_t>(classes + 1) + static_cast<size_t>(c);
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

struct outcome {
    int recognised = 0, wrong = 0, negativesAccepted = 0;
    std::vector<int> classRecognised, classRejected, classCount;
};

outcome evaluate(const calibrationInput& in, const acceptanceIndex& index, const std::vector<float>& factor) {
    outcome o;
    o.classRecognised.assign(static_cast<size_t>(in.classes), 0);
    o.classRejected.assign(static_cast<size_t>(in.classes), 0);
    o.classCount.assign(static_cast<size_t>(in.classes), 0);
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        const int truth = in.itemClass[j];
        const int found = index.decide(j, factor);
        if (truth < 0) {
            if (found >= 0) ++o.negativesAccepted;
            continue;
        }
        ++o.classCount[static_cast<size_t>(truth)];
        if (found == truth) {
            ++o.recognised;
            ++o.classRecognised[static_cast<size_t>(truth)];
        } else if (found < 0) {
            ++o.classRejected[static_cast<size_t>(truth)];
        } else {
            ++o.wrong;
        }
    }
    return o;
}

float median(std::vector<float>& v) {
    if (v.empty()) return 0.0f;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// The typical held-out score of array i against moves of its own class;
// without held-out moves of the class, against the class's other moves;
// without those, against every other move. Never 0.
std::vector<float> arrayScales(const calibrationInput& in) {
    const size_t arrays = in.arrayClass.size(), items = in.itemClass.size();
    std::vector<float> scale(arrays, 0.0f), heldOut, sameClass, any;
    float smallest = FLT_MAX;
    for (size_t i = 0; i < arrays; ++i) {
        heldOut.clear();
        sameClass.clear();
        any.clear();
        for (size_t j = 0; j < items; ++j) {
            if (j == i) continue;
            const float s = in.scores[i * items + j];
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
    return scale;
}

// The largest shared factor that accepts at most the target share of the
// negatives (of the classes' moves given a wrong class when there is no
// negative): the target quantile of their lowest held-out ratios.
float sharedFactorFor(const calibrationInput& in, const acceptanceIndex& index) {
    std::vector<float> lowest;
    const bool haveNegatives =
        std::any_of(in.itemClass.begin(), in.itemClass.end(), [](int c) { return c < 0; });
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        const int truth = in.itemClass[j];
        if (haveNegatives != (truth < 0)) continue;
        float r = FLT_MAX;
        for (int c = 0; c < in.classes; ++c) {
            if (c == truth) continue;
            const size_t at = j * static_cast<size_t>(index.classes + 1) + static_cast<size_t>(c);
            if (index.begin[at] != index.begin[at + 1]) r = std::min(r, index.entries[index.begin[at]].ratio);
        }
        lowest.push_back(r);
    }
    if (lowest.empty()) return 1.0f;
    std::sort(lowest.begin(), lowest.end());
    const size_t allowed = static_cast<size_t>(std::floor(in.unrelatedTarget * static_cast<float>(lowest.size())));
    float f = allowed < lowest.size() ? lowest[allowed] : lowest.back() * 2.0f;
    if (!(f < FLT_MAX)) f = allowed > 0 ? lowest[allowed - 1] * 2.0f : 1.0f;
    if (!(f > 0.0f) || !(f < FLT_MAX)) f = 1.0f;
    return f;
}

// The negatives the target allows, as a count.
int allowedNegatives(const calibrationInput& in) {
    const long negatives = std::count_if(in.itemClass.begin(), in.itemClass.end(), [](int c) { return c < 0; });
    return static_cast<int>(std::floor(in.unrelatedTarget * static_cast<float>(negatives)));
}

// The lowest held-out ratio of item j against class c (FLT_MAX: no array).
float lowestRatio(const acceptanceIndex& index, size_t j, int c) {
    const size_t at = j * static_cast<size_t>(index.classes + 1) + static_cast<size_t>(c);
    return index.begin[at] != index.begin[at + 1] ? index.entries[index.begin[at]].ratio : FLT_MAX;
}

// Class c's factor with the widest margin between its own moves and the
// others (see the file comment).
float marginFactor(const calibrationInput& in, const acceptanceIndex& index, int c, float fallback) {
    struct point {
        float ratio;
        int own;  // +1 own move, -1 another
    };
    std::vector<point> points;
    for (size_t j = 0; j < in.itemClass.size(); ++j) {
        const float r = lowestRatio(index, j, c);
        if (r < FLT_MAX) points.push_back({r, in.itemClass[j] == c ? 1 : -1});
    }
    std::sort(points.begin(), points.end(), [](const point& a, const point& b) { return a.ratio < b.ratio; });
    // At least the nearest own move is accepted: a class that accepts
    // nothing could never be recognised; the target step below still caps
    // what it costs.
    long score = 0, bestScore = std::numeric_limits<long>::min();
    size_t best = points.size();  // accept points[0..best]
    for (size_t k = 0; k < points.size(); ++k) {
        score += points[k].own;
        if (points[k].own > 0 && score > bestScore && (k + 1 == points.size() || points[k + 1].ratio > points[k].ratio)) {
            bestScore = score;
            best = k;
        }
    }
    if (best == points.size()) return fallback;  // the class has no held-out move
    const float lastOwn = points[best].ratio;
    for (size_t k = best + 1; k < points.size(); ++k) {
        if (points[k].own < 0) return std::sqrt(lastOwn * points[k].ratio);
    }
    return std::max(lastOwn * 1.001f, fallback);
}

// Greedy choice of arraysPerClass arrays per class: each next array is the
// one that accepts the most moves of its class not yet accepted by one
// chosen before (ties: the smaller scale).
std::vector<char> chooseArrays(const calibrationInput& in, const std::vector<float>& scale, float factor) {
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
                    if (in.itemClass[j] == c && !covered[j] && in.scores[i * items + j] < factor * scale[i]) ++gain;
                }
                if (gain > bestGain || (gain == bestGain && scale[i] < scale[best])) {
                    bestGain = gain;
                    best = i;
                }
            }
            if (best == arrays) break;
            kept[best] = 1;
            for (size_t j = 0; j < items; ++j) {
                if (in.scores[best * items + j] < factor * scale[best]) covered[j] = 1;
            }
        }
    }
    return kept;
}

}  // namespace

calibrationResult calibrate(const calibrationInput& in) {
    calibrationResult r;
    const size_t arrays = in.arrayClass.size();
    r.arrayScale = arrayScales(in);
    r.kept.assign(arrays, 1);

    acceptanceIndex index;
    index.build(in, r.kept, r.arrayScale);
    r.sharedFactor = sharedFactorFor(in, index);
    if (in.arraysPerClass > 0) {
        r.kept = chooseArrays(in, r.arrayScale, r.sharedFactor);
        index.build(in, r.kept, r.arrayScale);
        r.sharedFactor = sharedFactorFor(in, index);
    }

    for (int c = 0; c < in.classes; ++c) {
        r.classFactor.push_back(marginFactor(in, index, c, r.sharedFactor));
    }

    // Within the target: step classes below their highest accepted negative.
    const int allowed = allowedNegatives(in);
    for (;;) {
        std::vector<size_t> accepted;
        for (size_t j = 0; j < in.itemClass.size(); ++j) {
            if (in.itemClass[j] < 0 && index.decide(j, r.classFactor) >= 0) accepted.push_back(j);
        }
        if (static_cast<int>(accepted.size()) <= allowed) break;
        int bestClass = -1;
        float bestFactor = 0.0f;
        long bestLoss = 0;
        for (int c = 0; c < in.classes; ++c) {
            float highest = -1.0f;
            for (size_t j : accepted) {
                const float q = lowestRatio(index, j, c);
                if (q < r.classFactor[static_cast<size_t>(c)]) highest = std::max(highest, q);
            }
            if (highest < 0.0f) continue;
            long loss = 0;
            for (size_t j = 0; j < in.itemClass.size(); ++j) {
                if (in.itemClass[j] != c) continue;
                const float q = lowestRatio(index, j, c);
                if (q >= highest && q < r.classFactor[static_cast<size_t>(c)]) ++loss;
            }
            if (bestClass < 0 || loss < bestLoss) {
                bestClass = c;
                bestLoss = loss;
                bestFactor = highest;
            }
        }
        if (bestClass < 0) break;
        r.classFactor[static_cast<size_t>(bestClass)] = bestFactor;
    }
    const outcome current = evaluate(in, index, r.classFactor);

    r.recognised.assign(static_cast<size_t>(in.classes), 0.0f);
    r.rejected.assign(static_cast<size_t>(in.classes), 0.0f);
    for (size_t c = 0; c < static_cast<size_t>(in.classes); ++c) {
        if (current.classCount[c] == 0) continue;
        r.recognised[c] = static_cast<float>(current.classRecognised[c]) / static_cast<float>(current.classCount[c]);
        r.rejected[c] = static_cast<float>(current.classRejected[c]) / static_cast<float>(current.classCount[c]);
    }
    const long negatives = std::count_if(in.itemClass.begin(), in.itemClass.end(), [](int c) { return c < 0; });
    r.unrelatedAccepted =
        negatives ? static_cast<float>(current.negativesAccepted) / static_cast<float>(negatives) : 0.0f;
    return r;
}

}  // namespace trainer
