// The per-sample alignment of the gaussian-X classification, one
// implementation per score kind: every input sample advances each enabled
// training array's alignment column by one step, under a work budget of
// arrays per call. This is the hot path: no allocation; per call one sweep
// of costs over the classifier's flat copies of the arrays it reaches, then
// one pass per column.
#include <cassert>
#include <cmath>

#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

// Rejection threshold factor: an array whose cheapest cell exceeds this many
// times its valid score per array sample is dropped.
constexpr float kRejectionFactor = 1.65f;

// One input sample's cost against the flat samples from..to, written to
// costs. Every cost is computed apart from the others, so the loop runs
// several samples per instruction; cells pruned later simply leave theirs
// unread.
template <class S>
void costRun(const typename S::sampleCost& cost, const float* planes, uint32_t total, uint32_t from,
             uint32_t to, float* __restrict costs) {
    const float* __restrict x = planes;
    const float* __restrict y = x + total;
    const float* __restrict z = y + total;
    const float* __restrict r0 = z + total;
    const float* __restrict r1 = r0 + total;
    const float* __restrict r2 = r1 + total;
    for (uint32_t k = from; k < to; ++k) costs[k] = cost(x[k], y[k], z[k], r0[k], r1[k], r2[k]);
}

// The first input sample: the whole column is the running sum of costs.
void firstColumn(const float* costs, uint32_t n, float* column, int& bestCell) {
    float sum = 0.0f;
    for (uint32_t j = 0; j < n; ++j) {
        sum += costs[j];
        column[j] = sum;
    }
    bestCell = 0;
}

// A later input sample: each cell takes the cheapest of its three
// predecessors (same array sample, previous array sample before and after
// this input sample) plus its cost; cells whose predecessors all lie above
// the threshold are pruned. The cell just written and the cheapest cell stay
// in registers, and the cheapest cell is kept by selects rather than a
// branch, which columns this short keep mispredicting. Returns the cheapest
// cell's value.
float nextColumn(const float* costs, uint32_t n, float threshold, float* column, int& bestCell) {
    float oldPrevious = column[0];
    float left = oldPrevious + costs[0];
    column[0] = left;
    float best = left;
    uint32_t bestAt = 0;
    // Without pruning no cell exceeds the limit.
    const float limit = threshold > 0.0f ? threshold : INFINITY;
    for (uint32_t j = 1; j < n; ++j) {
        const float oldHere = column[j];
        float p = oldHere;
        p = oldPrevious < p ? oldPrevious : p;
        p = left < p ? left : p;
        oldPrevious = oldHere;
        const float sum = p + costs[j];
        left = p > limit ? FLT_MAX : sum;
        column[j] = left;
        const bool better = left < best;
        bestAt = better ? j : bestAt;
        best = better ? left : best;
    }
    bestCell = static_cast<int>(bestAt);
    return best;
}

}  // namespace

template <class S>
void gaussianXMotionClassifierImpl<S>::persist(Kiviq::archive& ar) {
    gaussianXWithTablesMotionClassifier::persist(ar);
}

template <class S>
motionClassificationState* gaussianXMotionClassifierImpl<S>::newState() const {
    S* scoreFunction = Kiviq::kqNew<S>();
    if (!scoreFunction) return nullptr;
    auto* state = Kiviq::kqNew<gaussianXMotionClassificationState>(this, scoreFunction);
    if (!state) Kiviq::kqDelete(scoreFunction);
    return state;
}

template <class S>
bool gaussianXMotionClassifierImpl<S>::processElement(motionClassificationState* base,
                                                      const motionElement& e, int& arrayIndex,
                                                      int& budget, bool noThreshold) const {
    assert(base && base->classifier == this && "a state works only with the classifier that made it");
    auto& state = static_cast<gaussianXMotionClassificationState&>(*base);
    const int nArrays = static_cast<int>(arrays.size());
    assert(static_cast<int>(state.alignmentColumns.size()) == nArrays &&
           "the training arrays changed while a state was in use");
    assert(arrayIndex >= 0 && "the progress of a sample starts at 0");

    const bool unlimited = budget <= 0;
    if (state.confidencesStale && !unlimited) {
        // The recomputation uses up this call; the sample goes on next call.
        calcClassConfidences(state, -1);
        budget = 0;
        return false;
    }
    if (!state.scoreFunction) {
        state.scoreFunction = Kiviq::kqNew<S>();
        // Out of kit memory: the sample is dropped rather than retried forever.
        if (!state.scoreFunction) return true;
    }
    S& score = static_cast<S&>(*state.scoreFunction);

    // The progress and budget live in registers during the pass.
    int index = arrayIndex;
    int remaining = budget;
    const float* validScores = scaledArrayValidScores.data();
    int* disabled = state.arrayDisabled.data();
    // The copies were brought up to date at reset, with the columns.
    const flatArrays& flatCopies = flat;
    assert(flatCopies.start.size() == static_cast<size_t>(nArrays) + 1 &&
           "the training arrays changed while a state was in use");
    const uint32_t* start = flatCopies.start.data();
    const uint32_t total = start[nArrays];
    assert(state.sampleCosts.size() == total && "the training arrays changed while a state was in use");
    float* costs = state.sampleCosts.data();

    // The arrays this call reaches: the budget counts enabled arrays only.
    int end = index;
    for (int left = remaining; end < nArrays && (left > 0 || unlimited); ++end) {
        if (!disabled[end]) --left;
    }
    // The score function observes the sample once (once per sample index, so
    // a pass split over calls observes it once), if any array is reached.
    int firstEnabled = index;
    while (firstEnabled < end && disabled[firstEnabled]) ++firstEnabled;
    if (firstEnabled < end) {
        score.updateMotionLeftColumnZ(e, state.elementCount);
        const typename S::sampleCost cost = score.costFor(e);
        // Costs for each run of enabled arrays in one sweep.
        for (int i = firstEnabled; i < end;) {
            int runEnd = i;
            while (runEnd < end && !disabled[runEnd]) ++runEnd;
            costRun<S>(cost, flatCopies.planes.data(), total, start[i], start[runEnd], costs);
            i = runEnd;
            while (i < end && disabled[i]) ++i;
        }
    }

    for (; index < end; ++index) {
        const size_t i = static_cast<size_t>(index);
        if (disabled[i]) continue;
        const uint32_t n = start[i + 1] - start[i];
        assert(n == state.alignmentColumns[i].size() && "the training arrays changed while a state was in use");
        if (n > 0) {
            const float threshold = noThreshold ? 0.0f : kRejectionFactor * validScores[i] * static_cast<float>(n);
            float* column = state.alignmentColumns[i].data();
            int& bestCell = state.bestCell[i];
            const float* arrayCosts = costs + start[i];
            if (state.elementCount == 0) {
                firstColumn(arrayCosts, n, column, bestCell);
            } else {
                const float best = nextColumn(arrayCosts, n, threshold, column, bestCell);
                if (!noThreshold && best > threshold) {
                    column[n - 1] = FLT_MAX;
                    disabled[i] = 1;
                }
            }
        }
        --remaining;
    }
    arrayIndex = index;
    budget = remaining;

    if (arrayIndex >= nArrays) {
        ++state.elementCount;
        if (getDoIntermediate()) state.confidencesStale = true;
        return true;
    }
    return false;
}

template <class S>
bool gaussianXMotionClassifierImpl<S>::processElement(motionClassificationState* state,
                                                      const motionElement& e,
                                                      bool noThreshold) const {
    int arrayIndex = 0;
    int budget = -1;
    return processElement(state, e, arrayIndex, budget, noThreshold);
}

template class gaussianXMotionClassifierImpl<scoreByValue>;
template class gaussianXMotionClassifierImpl<fancyGaussianScore>;

}  // namespace zv
