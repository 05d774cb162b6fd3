// The per-sample alignment of the gaussian-X classification, one
// implementation per score kind: every input sample advances each enabled
// training array's alignment column by one step, under a work budget of
// arrays per call. This is the hot path: no allocation, one pass per column.
#include <cassert>
#include <cmath>
#include <type_traits>

#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

// Rejection threshold factor: an array whose cheapest cell exceeds this many
// times its valid score per array sample is dropped.
constexpr float kRejectionFactor = 1.65f;

template <class S>
const float* tableRow(const float* table, uint32_t j) {
    if constexpr (std::is_same_v<S, fancyGaussianScore>) {
        return table + static_cast<size_t>(j) * 3;
    } else {
        (void)table;
        (void)j;
        return nullptr;
    }
}

// The first input sample: the whole column is the running sum of costs.
template <class S>
void firstColumn(const typename S::sampleCost& cost, const motionElement* a, uint32_t n, const float* table,
                 float* column, int& bestCell) {
    float sum = 0.0f;
    for (uint32_t j = 0; j < n; ++j) {
        sum += cost(a[j], tableRow<S>(table, j));
        column[j] = sum;
    }
    bestCell = 0;
}

// A later input sample: each cell takes the cheapest of its three
// predecessors (same array sample, previous array sample before and after
// this input sample) plus its cost; cells whose predecessors all lie above
// the threshold are pruned without computing their cost. The cell just
// written and the cheapest cell stay in registers. Returns the cheapest
// cell's value.
template <class S>
float nextColumn(const typename S::sampleCost& cost, const motionElement* a, uint32_t n, const float* table,
                 float threshold, float* column, int& bestCell) {
    float oldPrevious = column[0];
    float left = oldPrevious + cost(a[0], tableRow<S>(table, 0));
    column[0] = left;
    float best = left;
    uint32_t bestAt = 0;
    // Without pruning no cell exceeds the limit.
    const float limit = threshold > 0.0f ? threshold : INFINITY;
    for (uint32_t j = 1; j < n; ++j) {
        const float oldHere = column[j];
        float p = oldHere;
        if (oldPrevious < p) p = oldPrevious;
        if (left < p) p = left;
        oldPrevious = oldHere;
        left = p > limit ? FLT_MAX : p + cost(a[j], tableRow<S>(table, j));
        column[j] = left;
        if (left < best) {
            best = left;
            bestAt = j;
        }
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

    // The progress and budget live in registers during the pass; the score
    // function observes the sample at the first enabled array (once per
    // sample index, so a pass split over calls observes it once).
    int index = arrayIndex;
    int remaining = budget;
    bool observed = false;
    typename S::sampleCost cost{};
    motion* const* arrayList = arrays.data();
    const float* validScores = scaledArrayValidScores.data();
    int* disabled = state.arrayDisabled.data();
    while ((remaining > 0 || unlimited) && index < nArrays) {
        const size_t i = static_cast<size_t>(index);
        if (disabled[i]) {
            ++index;
            continue;
        }
        const motionData& a = arrayList[i]->gproc;
        const uint32_t n = static_cast<uint32_t>(a.size());
        const float* table = nullptr;
        if constexpr (std::is_same_v<S, fancyGaussianScore>) {
            const Kiviq::matrixDynamic<float>* t = arrayPointTables[i];
            assert(t && t->rows == static_cast<int>(n) && t->cols == 3 &&
                   "a fancy-score array needs its n x 3 point table");
            table = t->data;
        }
        if (!observed) {
            score.updateMotionLeftColumnZ(e, state.elementCount);
            cost = score.costFor(e);
            observed = true;
        }
        if (n > 0) {
            const float threshold = noThreshold ? 0.0f : kRejectionFactor * validScores[i] * static_cast<float>(n);
            float* column = state.alignmentColumns[i].data();
            int& bestCell = state.bestCell[i];
            if (state.elementCount == 0) {
                firstColumn<S>(cost, a.data(), n, table, column, bestCell);
            } else {
                const float best = nextColumn<S>(cost, a.data(), n, table, threshold, column, bestCell);
                if (!noThreshold && best > threshold) {
                    column[n - 1] = FLT_MAX;
                    disabled[i] = 1;
                }
            }
        }
        --remaining;
        ++index;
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
