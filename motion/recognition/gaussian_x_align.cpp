// The per-sample alignment of the gaussian-X classification, one
// implementation per score kind: every input sample advances each enabled
// training array's alignment column by one step, under a work budget of
// arrays per call. This is the hot path: no allocation, one pass per column.
#include <cassert>
#include <type_traits>

#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

// Rejection threshold factor: an array whose cheapest cell exceeds this many
// times its valid score per array sample is dropped.
constexpr float kRejectionFactor = 1.65f;

template <class S>
const float* tableRow(const Kiviq::matrixDynamic<float>* table, uint32_t j) {
    if constexpr (std::is_same_v<S, fancyGaussianScore>) {
        return table->data + static_cast<size_t>(j) * 3;
    } else {
        (void)table;
        (void)j;
        return nullptr;
    }
}

// The first input sample: the whole column is the running sum of costs.
template <class S>
void firstColumn(const S& score, const motionData& a, const Kiviq::matrixDynamic<float>* table,
                 const zvAccState& e, float* column, int& bestCell) {
    const uint32_t n = static_cast<uint32_t>(a.size());
    float sum = 0.0f;
    for (uint32_t j = 0; j < n; ++j) {
        sum += score.cost(a[j], tableRow<S>(table, j), e);
        column[j] = sum;
    }
    bestCell = 0;
}

// A later input sample: each cell takes the cheapest of its three
// predecessors (same array sample, previous array sample before and after
// this input sample) plus its cost; cells whose predecessors all lie above
// the threshold are pruned without computing their cost. Returns the
// cheapest cell's value.
template <class S>
float nextColumn(const S& score, const motionData& a, const Kiviq::matrixDynamic<float>* table,
                 const zvAccState& e, float threshold, float* column, int& bestCell) {
    const uint32_t n = static_cast<uint32_t>(a.size());
    float oldPrevious = column[0];
    column[0] = oldPrevious + score.cost(a[0], tableRow<S>(table, 0), e);
    float best = column[0];
    bestCell = 0;
    const bool pruning = threshold > 0.0f;
    for (uint32_t j = 1; j < n; ++j) {
        const float oldHere = column[j];
        float p = oldHere;
        if (oldPrevious < p) p = oldPrevious;
        if (column[j - 1] < p) p = column[j - 1];
        oldPrevious = oldHere;
        if (pruning && p > threshold) {
            column[j] = FLT_MAX;
        } else {
            column[j] = p + score.cost(a[j], tableRow<S>(table, j), e);
        }
        if (column[j] < best) {
            best = column[j];
            bestCell = static_cast<int>(j);
        }
    }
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

    while ((budget > 0 || unlimited) && arrayIndex < nArrays) {
        const int i = arrayIndex;
        if (state.arrayDisabled[static_cast<size_t>(i)]) {
            ++arrayIndex;
            continue;
        }
        const motion* m = arrays[static_cast<size_t>(i)];
        const motionData& a = m->gproc;
        const Kiviq::matrixDynamic<float>* table = nullptr;
        if constexpr (std::is_same_v<S, fancyGaussianScore>) {
            table = arrayPointTables[static_cast<size_t>(i)];
            assert(table && table->rows == static_cast<int>(a.size()) && table->cols == 3 &&
                   "a fancy-score array needs its n x 3 point table");
        }
        const float v = scaledArrayValidScores[static_cast<size_t>(i)];
        const float threshold = noThreshold ? 0.0f : kRejectionFactor * v * static_cast<float>(a.size());
        float* column = state.alignmentColumns[static_cast<size_t>(i)].data();
        int& bestCell = state.bestCell[static_cast<size_t>(i)];

        score.updateMotionLeftColumnZ(e, state.elementCount);
        if (!a.empty()) {
            if (state.elementCount == 0) {
                firstColumn(score, a, table, e, column, bestCell);
            } else {
                const float best = nextColumn(score, a, table, e, threshold, column, bestCell);
                if (!noThreshold && best > threshold) {
                    column[a.size() - 1] = FLT_MAX;
                    state.arrayDisabled[static_cast<size_t>(i)] = 1;
                }
            }
        }
        --budget;
        ++arrayIndex;
    }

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
