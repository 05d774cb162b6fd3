// The gaussian-X classification state: sizing for a new classification and
// the normalised scores of one array against the input so far.
#include <cmath>

#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

constexpr float kSqrt2 = 1.414214f;
// Blend of the diagonal cell and a neighbouring cheapest cell.
constexpr float kDiagonalWeight = 0.65f;
constexpr float kNeighbourWeight = 0.35f;

float lengthPenalty(float shorter, float longer) {
    const float r = shorter / longer;
    return (1.0f - r) * (1.0f - r);
}

}  // namespace

gaussianXMotionClassificationState::gaussianXMotionClassificationState(
    const gaussianXMotionClassifier* owner, scoreFunctionBase* function)
    : motionClassificationState(owner), gx(owner), scoreFunction(function) {
    reset();
}

gaussianXMotionClassificationState::~gaussianXMotionClassificationState() {
    Kiviq::kqDelete(scoreFunction);
}

void gaussianXMotionClassificationState::reset() {
    elementCount = 0;
    if (scoreFunction) scoreFunction->reset();

    const size_t nArrays = gx->arrays.size();
    const int classCount = gx->getClassCount();
    const size_t nClasses = classCount > 0 ? static_cast<size_t>(classCount) : 0;

    // The flat copies first: they hold the arrays' lengths side by side.
    const gaussianXMotionClassifier::flatArrays& copies = gx->getFlatArrays();
    const uint32_t* start = copies.start.data();
    arrayDisabled.resize(nArrays);
    rejectionThresholds.resize(nArrays);
    alignmentColumns.reshape(nArrays, [start](size_t i) { return start[i + 1] - start[i]; });
    arrayCountPerClass.assign(nClasses, 0);
    for (size_t i = 0; i < nArrays; ++i) {
        const motion* m = gx->arrays[i];
        arrayDisabled[i] = 0;
        const uint32_t n = start[i + 1] - start[i];
        const float valid = i < gx->scaledArrayValidScores.size() ? gx->scaledArrayValidScores[i] : 0.0f;
        rejectionThresholds[i] = rejectionFactor * valid * static_cast<float>(n);
        const int c = m ? m->classID : zvUndeterminedClass;
        if (c >= 0 && static_cast<size_t>(c) < nClasses) ++arrayCountPerClass[static_cast<size_t>(c)];
    }

    classConfidences.resize(nClasses + 1);
    previousConfidences.resize(nClasses + 1);
    bestArrayOfClass.resize(nClasses + 1);
    validArraysOfClass.resize(nClasses);
    classTimes.resize(nClasses);
    classTimeStamps.resize(nClasses);
    timeProgress.resize(nArrays);
    timeWeights.resize(nArrays);
    bestCell.resize(nArrays);
    for (size_t c = 0; c < nClasses; ++c) {
        validArraysOfClass[c].clear();
        validArraysOfClass[c].reserve(static_cast<size_t>(arrayCountPerClass[c]));
    }

    bestGuess = zvUndeterminedClass;
    const float u = 1.0f / static_cast<float>(1 + nClasses);
    for (size_t c = 0; c <= nClasses; ++c) {
        classConfidences[c] = u;
        previousConfidences[c] = u;
        bestArrayOfClass[c] = -1;
    }
    for (size_t c = 0; c < nClasses; ++c) {
        classTimes[c] = 0.0f;
        classTimeStamps[c] = 0;
    }
    confidencesStale = false;
    sampleCosts.resize(copies.start.back() + alignmentColumns.stride());
    reachedArrays.resize(nArrays + 1);
}

float gaussianXMotionClassificationState::getCurrentNormalizedGaussianScore(uint32_t i) const {
    const uint32_t n = static_cast<uint32_t>(alignmentColumns[i].size());
    const uint32_t m = elementCount;
    if (n == 0 || m == 0) return (n == 0 && m == 0) ? 0.0f : FLT_MAX;
    const float c = alignmentColumns[i][n - 1];
    if (c == FLT_MAX) return FLT_MAX;
    const float fn = static_cast<float>(n);
    const float fm = static_cast<float>(m);
    const float penalty = m <= n ? lengthPenalty(fm, fn) : lengthPenalty(fn, fm);
    return c / std::sqrt(fn * fn + fm * fm) + penalty;
}

// While the input is no longer than the array, the move may still be going
// on: the input is compared with the array's first m samples (the diagonal
// cell), blended with the cheapest cell when that lies right next to it. A
// cheapest cell further away leaves the diagonal alone, so a larger offset
// never lowers the score.
float gaussianXMotionClassificationState::getIncrementalGaussianScores(uint32_t i, int) const {
    const auto column = alignmentColumns[i];
    const uint32_t n = static_cast<uint32_t>(column.size());
    const uint32_t m = elementCount;
    if (n == 0 || m == 0) return FLT_MAX;
    const float fm = static_cast<float>(m);
    if (m <= n) {
        const uint32_t k = m - 1;
        const float d = column[k];
        if (d == FLT_MAX) return FLT_MAX;
        const int p = bestCell[i];
        if (p == static_cast<int>(k) + 1 || (k > 0 && p == static_cast<int>(k) - 1)) {
            const float cheapest = column[static_cast<uint32_t>(p)];
            if (cheapest != FLT_MAX) return (kDiagonalWeight * d + kNeighbourWeight * cheapest) / (kSqrt2 * fm);
        }
        return d / (kSqrt2 * fm);
    }
    const float c = column[n - 1];
    if (c == FLT_MAX) return FLT_MAX;
    const float fn = static_cast<float>(n);
    return c / std::sqrt(fn * fn + fm * fm) + lengthPenalty(fn, fm);
}

}  // namespace zv
