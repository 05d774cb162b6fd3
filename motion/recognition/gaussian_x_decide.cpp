// The gaussian-X decisions: the final class of a move, the class confidences
// and best guess during it, and the per-class queries that the segmenter
// reads after every sample.
#include <cassert>
#include <cmath>

#include "motion/recognition/accuracy.h"
#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

constexpr float kNearZero = 1e-5f;
constexpr float kSmallestScore = 0.001f;     // an exact match still counts as a distance
// Above any ratio that matters: fed through the mapping in calcClassConfidences, 5 gives z = 4 and
// an undetermined confidence of about 0.98.
constexpr float kStartRatio = 5.0f;          // minRatio before any valid array
// The ratio is below 1 for a valid array, so the divisor stays above 0.75 and g exceeds s by less
// than a third. With s = 0.8 and v = 1, g = 0.8 / 0.84, about 0.95.
constexpr float kValidShrink = 0.25f;        // g = s / (1 - 0.25 ratio^2)
constexpr float kKeepGuessWeight = 0.9f;     // no valid array: the best guess fades slowly
constexpr float kOtherGuessWeight = 0.25f;   // and the others fast
constexpr float kNewWeight = 0.75f;          // smoothing of new against previous confidences
constexpr float kPreviousWeight = 0.25f;
constexpr float kTimeNewWeight = 0.85f;      // class progress estimate smoothing
constexpr float kTimePreviousWeight = 0.15f;

bool nearlyEqual(float a, float b, float e) {
    // Infinity minus infinity is NaN, which would fail the comparison below, so two positive
    // infinities are matched first.
    if (std::isinf(a) && std::isinf(b) && a > 0 && b > 0) return true;
    return std::fabs(a - b) <= e;
}

// The cast is unchecked once asserts are compiled out, so the caller must pass a state made by
// this same classifier.
gaussianXMotionClassificationState& asState(motionClassificationState& s,
                                            [[maybe_unused]] const gaussianXMotionClassifier* c) {
    assert(s.classifier == c && "a state works only with the classifier that made it");
    return static_cast<gaussianXMotionClassificationState&>(s);
}

size_t classSlot([[maybe_unused]] const gaussianXMotionClassificationState& state, short c) {
    assert(c >= 0 && static_cast<size_t>(c) < state.classTimes.size() && "class id past the labels");
    return static_cast<size_t>(c);
}

}  // namespace

short gaussianXMotionClassifier::classify(motionClassificationState& state) const {
    return classifyByScoring(state);
}

// One pass keeps two minima: the lowest score of all enabled arrays, and the lowest among those
// below their own valid score. They can differ: with scores 0.3 and 0.4 against limits 0.2 and
// 0.5, the first array is nearest but the second one decides the class.
short gaussianXMotionClassifier::classifyByScoring(motionClassificationState& base) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    gaussianXMotionAccuracyCalculator* calculator = nullptr;
    if (getCalcMotionAccuracy()) {
        calculator = Kiviq::kqNew<gaussianXMotionAccuracyCalculator>();
        state.setAccuracyCalculator(calculator);
    }

    const uint32_t count = static_cast<uint32_t>(arrays.size());
    if (calculator) calculator->reserve(count);
    // Arrays of one class usually follow each other: the class's diameter is
    // looked up again only when the class changes.
    short diameterClass = zvUndeterminedClass;
    float diameter = 0.0f;
    bool diameterKnown = false;
    float best = FLT_MAX;
    float bestValid = FLT_MAX;
    int bestIndex = -1;
    int bestValidIndex = -1;
    for (uint32_t i = 0; i < count; ++i) {
        // A disabled array takes no part in either minimum and is not reported to the accuracy
        // calculator.
        if (state.arrayDisabled[i]) continue;
        const float s = state.getCurrentNormalizedGaussianScore(i);
        const float v = scaledArrayValidScores[i];
        // The strict comparison means a score of FLT_MAX is not taken, so bestIndex stays -1 when
        // no array could be scored.
        if (s < best) {
            best = s;
            bestIndex = static_cast<int>(i);
        }
        if (s < bestValid && s < v) {
            bestValid = s;
            bestValidIndex = static_cast<int>(i);
        }
        if (calculator) {
            const short c = arrays[i]->classID;
            if (!diameterKnown || c != diameterClass) {
                auto found = meanClusterDiameter.find(c);
                diameter = found == meanClusterDiameter.end() ? 0.0f : found->second;
                diameterClass = c;
                diameterKnown = true;
            }
            calculator->add({c, diameter, v, s});
        }
    }

    // These fields sit on the classifier, not the state, and describe the latest call. Without a
    // valid array they hold -1 and FLT_MAX.
    lastBestValidArray = bestValidIndex;
    lastBestValidScore = bestValid;
    lastElementCount = state.elementCount;

    if (bestValidIndex != -1) return arrays[static_cast<size_t>(bestValidIndex)]->classID;
    // With rejection off, the nearest array names the class even though it missed its valid score.
    if (!allowRejectionByValidScores && bestIndex != -1) return arrays[static_cast<size_t>(bestIndex)]->classID;
    return zvUndeterminedClass;
}

// Turns the arrays' scores into K class confidences plus one for undetermined, in slot K. During
// the array loop classConfidences holds distances, where lower is better; they become confidences
// afterwards by taking reciprocals.
void gaussianXMotionClassifier::calcClassConfidences(gaussianXMotionClassificationState& state,
                                                     int x) const {
    const size_t K = state.classTimes.size();
    // Saved before bestGuess is cleared, because the fade without a valid array favours the
    // previous guess.
    const short previousGuess = state.bestGuess;
    for (size_t k = 0; k <= K; ++k) {
        state.previousConfidences[k] = state.classConfidences[k];
        state.classConfidences[k] = FLT_MAX;
        state.bestArrayOfClass[k] = -1;
        if (k < K) state.validArraysOfClass[k].clear();
    }
    state.bestGuess = zvUndeterminedClass;

    bool noLive = true;
    bool noValid = true;
    float minRatio = kStartRatio;
    const uint32_t m = state.elementCount;
    for (uint32_t i = 0; i < static_cast<uint32_t>(arrays.size()); ++i) {
        if (state.arrayDisabled[i]) continue;
        noLive = false;
        const size_t c = static_cast<size_t>(arrays[i]->classID);
        assert(c < K && "a training array of a class past the labels");
        float s = state.getIncrementalGaussianScores(i, x);
        // Keeps the later reciprocal finite: an exact match contributes 1 / 0.001 = 1000.
        if (nearlyEqual(s, 0.0f, kNearZero)) s = kSmallestScore;
        // A provisional best: the class's best array that did not beat its
        // valid score, marked -2 - i.
        if (s < state.classConfidences[c] && state.bestArrayOfClass[c] < 0) {
            // The offset of 2 keeps -1 free for "no array": array 0 is stored as -2 and array 3 as
            // -5. If this same array proves valid below, the mark is overwritten.
            state.classConfidences[c] = s;
            state.bestArrayOfClass[c] = -2 - static_cast<int>(i);
        }
        const float v = scaledArrayValidScores[i];
        if (!(s < v)) continue;

        noValid = false;
        float ratio = s / v;
        const float g = s / (1.0f - kValidShrink * ratio * ratio);
        // The first valid array displaces a provisional one even when its g is larger; after that
        // the smallest g wins.
        if (g < state.classConfidences[c] || state.bestArrayOfClass[c] < 0) {
            state.classConfidences[c] = g;
            state.bestArrayOfClass[c] = static_cast<int>(i);
        }
        state.validArraysOfClass[c].push_back({static_cast<int>(i), g});
        // Early in a move a good ratio proves less, so it is raised for minRatio alone; the stored
        // g is unaffected. With 10 samples against an array of 40, t = 0.25 and a ratio of 0.5
        // counts as 1.
        const float t = static_cast<float>(m) / static_cast<float>(state.alignmentColumns[i].size());
        if (t < 1.0f) ratio = ratio / std::sqrt(t);
        if (ratio < minRatio) minRatio = ratio;
    }

    // With no enabled array, undetermined takes the full confidence at once, without smoothing
    // against the previous values.
    if (noLive) {
        for (size_t k = 0; k < K; ++k) state.classConfidences[k] = 0.0f;
        state.classConfidences[K] = 1.0f;
        state.confidencesStale = false;
        return;
    }

    // Decodes the provisional marks, so -5 becomes array 3 again. The index is kept for the score
    // and time queries, while FLT_MAX makes the class count as zero among the valid ones.
    for (size_t k = 0; k < K; ++k) {
        if (state.bestArrayOfClass[k] < -1) {
            state.classConfidences[k] = FLT_MAX;
            state.bestArrayOfClass[k] = -2 - state.bestArrayOfClass[k];
        }
    }

    if (noValid) {
        float sum = 0.0f;
        for (size_t k = 0; k < K; ++k) {
            // Undetermined is not faded, so its share grows after the division by the sum. From
            // 0.6 for the guess, 0.2 for another class and 0.2 for undetermined come 0.54, 0.05
            // and 0.2, then about 0.68, 0.06 and 0.25.
            const float w = static_cast<short>(k) == previousGuess ? kKeepGuessWeight : kOtherGuessWeight;
            state.classConfidences[k] = w * state.previousConfidences[k];
            sum += state.classConfidences[k];
        }
        state.classConfidences[K] = state.previousConfidences[K];
        sum += state.classConfidences[K];
        if (sum > 0.0f) {
            for (size_t k = 0; k <= K; ++k) state.classConfidences[k] /= sum;
        }
    } else {
        // Maps the best ratio to the undetermined confidence through a logistic curve centred on
        // 1: a ratio of 1 gives 0.5, and 0.5 gives z = -5 and about 0.007. Below 1 the slope is
        // five times steeper.
        const float z = minRatio > 1.0f ? minRatio - 1.0f : 5.0f * (1.0f - 1.0f / minRatio);
        const float u = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(z))));
        float sum = 0.0f;
        for (size_t k = 0; k < K; ++k) {
            float& confidence = state.classConfidences[k];
            confidence = confidence == FLT_MAX ? 0.0f : 1.0f / confidence;
            sum += confidence;
        }
        // At least one class has a finite distance here, so the sum is above zero. Distances 0.5
        // and 1 give reciprocals 2 and 1; with u = 0.1 the classes get 0.6 and 0.3.
        const float scale = (1.0f - u) / sum;
        for (size_t k = 0; k < K; ++k) state.classConfidences[k] *= scale;
        state.classConfidences[K] = u;
        // The two weights add up to 1, so the total is preserved when both sets sum to 1.
        for (size_t k = 0; k <= K; ++k) {
            state.classConfidences[k] =
                kNewWeight * state.classConfidences[k] + kPreviousWeight * state.previousConfidences[k];
        }
    }

    // Undetermined does not compete here: a class can be the guess while slot K is larger. Equal
    // confidences go to the lower class id.
    float largest = 0.0f;
    short guess = zvUndeterminedClass;
    for (size_t k = 0; k < K; ++k) {
        if (state.classConfidences[k] > largest) {
            largest = state.classConfidences[k];
            guess = static_cast<short>(k);
        }
    }
    state.bestGuess = nearlyEqual(largest, 0.0f, kNearZero) ? zvUndeterminedClass : guess;
    state.confidencesStale = false;
}

short gaussianXMotionClassifier::getBestGuessSoFarClassification(motionClassificationState& base,
                                                                 int x) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    // Confidences are computed on the first query that finds them stale, then shared by the other
    // queries. Recomputing for the same sample would apply the smoothing twice.
    if (state.confidencesStale) calcClassConfidences(state, x);
    return state.bestGuess;
}

float gaussianXMotionClassifier::getClassScore(motionClassificationState& base, short c) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    if (state.confidencesStale) calcClassConfidences(state, -1);
    // Must come before classSlot, which accepts label ids alone.
    if (c == zvUndeterminedClass) return state.classConfidences.back();
    return state.classConfidences[classSlot(state, c)];
}

const Kiviq::consoleList<float>* gaussianXMotionClassifier::getClassScores(
    motionClassificationState& base) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    if (state.confidencesStale) calcClassConfidences(state, -1);
    // Points into the state, so the values change with its next recomputation or reset. The last
    // entry is undetermined.
    return &state.classConfidences;
}

float gaussianXMotionClassifier::getClassScoreFull(motionClassificationState& base, short c) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    if (state.confidencesStale) calcClassConfidences(state, -1);
    // This may be an array that missed its valid score, so a class without valid arrays can still
    // be measured.
    const int i = state.bestArrayOfClass[classSlot(state, c)];
    if (i < 0) return 0.0f;
    const auto column = state.alignmentColumns[static_cast<size_t>(i)];
    if (column.empty()) return 0.0f;
    const float full = 1.0f - column.back() / scaledArrayValidScores[static_cast<size_t>(i)];
    return full > 0.0f ? full : 0.0f;
}

float gaussianXMotionClassifier::getClassScoreMin(motionClassificationState& base, short c) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    if (state.confidencesStale) calcClassConfidences(state, -1);
    const int i = state.bestArrayOfClass[classSlot(state, c)];
    if (i < 0) return 0.0f;
    const auto column = state.alignmentColumns[static_cast<size_t>(i)];
    // A best cell of -1 gives p = 0, which leaves s at FLT_MAX and the result at 0.
    const uint32_t p = static_cast<uint32_t>(state.bestCell[static_cast<size_t>(i)] + 1);
    const uint32_t m = state.elementCount;
    float s = FLT_MAX;
    if (p != 0 && m != 0 && p <= column.size() && column[p - 1] != FLT_MAX) {
        const float fp = static_cast<float>(p);
        const float fm = static_cast<float>(m);
        // Normalises by the matched prefix instead of the whole array, with a penalty when the
        // input is longer than that prefix. For p = 30, m = 40 and a cost of 5: 5 / 50 + 0.25
        // squared = 0.1625.
        s = column[p - 1] / std::sqrt(fp * fp + fm * fm);
        if (m > p) s += (1.0f - fp / fm) * (1.0f - fp / fm);
    }
    const float least = 1.0f - s / scaledArrayValidScores[static_cast<size_t>(i)];
    return least > 0.0f ? least : 0.0f;
}

// Estimates how far the move has progressed through class c, from 0 to 1, and stamps the result
// with the sample count it belongs to.
float gaussianXMotionClassifier::getClassTime(motionClassificationState& base, short c) const {
    gaussianXMotionClassificationState& state = asState(base, this);
    const size_t slot = classSlot(state, c);
    const uint32_t m = state.elementCount;
    if (m <= 1) {
        state.classTimes[slot] = 0.0f;
        state.classTimeStamps[slot] = static_cast<int>(m);
        return 0.0f;
    }
    if (state.confidencesStale) calcClassConfidences(state, -1);
    // Besides saving work, this stops repeated queries from smoothing again: from 0 towards 0.5
    // the first step gives 0.425, and a second would give about 0.489.
    if (state.classTimeStamps[slot] == static_cast<int>(m)) return state.classTimes[slot];

    const Kiviq::consoleList<gaussianXMotionClassificationState::validArray>& valid =
        state.validArraysOfClass[slot];
    if (valid.empty()) {
        const int i = state.bestArrayOfClass[slot];
        if (i < 0) return state.classTimes[slot];
        const uint32_t n = static_cast<uint32_t>(state.alignmentColumns[static_cast<size_t>(i)].size());
        const float t = m < n ? static_cast<float>(m) / static_cast<float>(n) : 1.0f;
        // Without a valid array the estimate only moves forward. The valid branch below sets it
        // afresh, so there it may drop.
        if (state.classTimes[slot] < t) {
            state.classTimes[slot] = kTimeNewWeight * t + kTimePreviousWeight * state.classTimes[slot];
        }
        state.classTimeStamps[slot] = static_cast<int>(m);
        return state.classTimes[slot];
    }

    const size_t k = valid.size();
    float g = 0.0f;
    for (size_t j = 0; j < k; ++j) {
        const uint32_t n = static_cast<uint32_t>(state.alignmentColumns[static_cast<size_t>(valid[j].array)].size());
        // Counts steps between samples, not samples: 11 of 21 gives 10 / 20 = 0.5. An array no
        // longer than the input counts as finished.
        state.timeProgress[j] =
            m < n ? static_cast<float>(m - 1) / static_cast<float>(n - 1) : 1.0f;
        g += valid[j].score;
    }
    // A lone array would have a share of 1 and thus a weight of 0, making weightSum zero.
    const bool even = k == 1 || nearlyEqual(g, 0.0f, kNearZero);
    float weightSum = 0.0f;
    for (size_t j = 0; j < k; ++j) {
        const float share = even ? 0.0f : valid[j].score / g;
        // Lower scores weigh more: scores 1 and 3 have shares 0.25 and 0.75, weights 0.5625 and
        // 0.0625, and so count 0.9 and 0.1.
        state.timeWeights[j] = even ? 1.0f : (1.0f - share) * (1.0f - share);
        weightSum += state.timeWeights[j];
    }
    float time = 0.0f;
    for (size_t j = 0; j < k; ++j) time += state.timeWeights[j] / weightSum * state.timeProgress[j];
    state.classTimes[slot] = time < 1.0f ? time : 1.0f;
    state.classTimeStamps[slot] = static_cast<int>(m);
    return state.classTimes[slot];
}

}  // namespace zv
