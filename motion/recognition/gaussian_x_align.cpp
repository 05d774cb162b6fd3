// The per-sample alignment of the gaussian-X classification, one
// implementation per score kind: every input sample advances each enabled
// training array's alignment column by one step, under a work budget of
// arrays per call. This is the hot path: no allocation; per call one sweep
// of costs over the classifier's flat copies of the arrays it reaches, then
// the columns four arrays at a time, one array per vector lane.
#include <cassert>
#include <cmath>
#include <cstring>

#include "motion/recognition/gaussian_x.h"

namespace zv {

namespace {

// Arrays advanced side by side, one per lane: a column is a serial chain of
// minimum, add and select per cell, so a lone column runs at the speed of
// that chain, while the lanes run four independent chains in the same
// instructions. The arithmetic per cell is the scalar one, lane by lane, so
// the results do not depend on which arrays share a vector.
constexpr uint32_t kLanes = alignmentColumnBlock::vectorCells;

floatLanes loadLanes(const float* p) {
    floatLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storeLanes(float* p, floatLanes v) { std::memcpy(p, &v, sizeof v); }

floatLanes splat(float x) { return floatLanes{x, x, x, x}; }
intLanes splat(int32_t x) { return intLanes{x, x, x, x}; }

// One input sample's cost against the flat samples from..to, written to
// costs, a whole vector of samples at a time: the planes and costs have room
// past their ends, and the costs past to belong to arrays that this call
// does not read or computes again later. Every cost is computed apart from
// the others; cells pruned later simply leave theirs unread.
template <class S>
void costRun(const typename S::sampleCost& cost, const float* planes, uint32_t total, uint32_t from,
             uint32_t to, float* __restrict costs) {
    const float* __restrict x = planes;
    const float* __restrict y = x + total;
    const float* __restrict z = y + total;
    const float* __restrict r0 = z + total;
    const float* __restrict r1 = r0 + total;
    const float* __restrict r2 = r1 + total;
    for (uint32_t k = from; k < to; k += kLanes) {
        storeLanes(costs + k, cost(loadLanes(x + k), loadLanes(y + k), loadLanes(z + k), loadLanes(r0 + k),
                                   loadLanes(r1 + k), loadLanes(r2 + k)));
    }
}

// Four rows of four become four columns of four: four cells of each of four
// arrays become one vector per cell, and back.
inline void transpose(floatLanes r[4]) {
    const floatLanes t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const floatLanes t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const floatLanes t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const floatLanes t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// Cells c .. c+3 of the four lanes: one vector per cell.
inline void gather(const float* const* lanes, uint32_t c, floatLanes cells[4]) {
    for (uint32_t l = 0; l < kLanes; ++l) cells[l] = loadLanes(lanes[l] + c);
    transpose(cells);
}

inline void scatter(float* const* lanes, uint32_t c, floatLanes cells[4]) {
    transpose(cells);
    for (uint32_t l = 0; l < kLanes; ++l) storeLanes(lanes[l] + c, cells[l]);
}

// The arrays sharing a vector. Idle lanes read their old cells from the
// column block's sink, which takes their writes, and their costs from its
// zeros; their results are never used.
struct laneGroup {
    uint32_t count = 0;
    uint32_t longest = 0;
    uint32_t array[kLanes];
    float* column[kLanes];
    const float* cost[kLanes];
    int32_t length[kLanes];
};

// The first input sample: each column is the running sum of its costs;
// the cells past a column's end stay padding.
void firstColumns(const laneGroup& g) {
    const floatLanes padding = splat(alignmentColumnBlock::padding);
    intLanes length;
    std::memcpy(&length, g.length, sizeof length);
    floatLanes sum = splat(0.0f);
    intLanes at = splat(0);
    for (uint32_t c = 0; c < g.longest; c += kLanes) {
        floatLanes cells[4];
        gather(g.cost, c, cells);
        for (uint32_t t = 0; t < 4; ++t) {
            sum += cells[t];
            cells[t] = at < length ? sum : padding;
            at += 1;
        }
        scatter(g.column, c, cells);
    }
}

// The running values of the lanes along their columns.
struct laneRun {
    floatLanes oldPrevious, left, cheapest;
    intLanes cheapestAt;
};

// A later input sample, four cells: each cell takes the cheapest of its
// three predecessors (same array sample, previous array sample before and
// after this input sample) plus its cost; cells whose predecessors all lie
// above the lane's limit are pruned, the first cell never. The cheapest
// cell of each lane is the first with the smallest value. A cell past a
// column's end starts from its old padding, a not-a-number, so it stays
// padding, is never pruned and never compares smaller: no lane needs a
// mask. at holds the cell's index.
template <bool FirstCells>
inline void nextCells(laneRun& run, floatLanes cells[4], const floatLanes costs[4], intLanes& at,
                      floatLanes limit) {
    const floatLanes pruned = splat(FLT_MAX);
    for (uint32_t t = 0; t < 4; ++t) {
        if (FirstCells && t == 0) {
            run.oldPrevious = cells[0];
            run.left = cells[0] + costs[0];
            cells[0] = run.left;
            run.cheapest = run.left;
            run.cheapestAt = splat(0);
            at += 1;
            continue;
        }
        const floatLanes oldHere = cells[t];
        floatLanes p = oldHere;
        p = run.oldPrevious < p ? run.oldPrevious : p;
        p = run.left < p ? run.left : p;
        run.oldPrevious = oldHere;
        const floatLanes sum = p + costs[t];
        run.left = p > limit ? pruned : sum;
        cells[t] = run.left;
        run.cheapestAt = run.left < run.cheapest ? at : run.cheapestAt;
        run.cheapest = run.left < run.cheapest ? run.left : run.cheapest;
        at += 1;
    }
}

// Returns each lane's cheapest cell and its index. thresholds: per array,
// null without pruning.
void nextColumns(const laneGroup& g, const float* thresholds, float best[kLanes], int32_t bestAt[kLanes]) {
    // Without pruning no cell exceeds the limit. The thresholds are read
    // lane by lane from the state: a vector read of values just written one
    // by one would wait for them to reach memory.
    floatLanes limit = splat(INFINITY);
    if (thresholds) {
        const floatLanes threshold = {thresholds[g.array[0]], thresholds[g.array[1]], thresholds[g.array[2]],
                                      thresholds[g.array[3]]};
        limit = threshold > 0.0f ? threshold : limit;
    }
    // The first four cells start the run; every array in a group has one.
    laneRun run;
    intLanes at = splat(0);
    floatLanes cells[4], costs[4];
    gather(g.column, 0, cells);
    gather(g.cost, 0, costs);
    nextCells<true>(run, cells, costs, at, limit);
    scatter(g.column, 0, cells);
    for (uint32_t c = kLanes; c < g.longest; c += kLanes) {
        gather(g.column, c, cells);
        gather(g.cost, c, costs);
        nextCells<false>(run, cells, costs, at, limit);
        scatter(g.column, c, cells);
    }
    std::memcpy(best, &run.cheapest, sizeof run.cheapest);
    std::memcpy(bestAt, &run.cheapestAt, sizeof run.cheapestAt);
}

// Advances the group's columns by one input sample, records each array's
// cheapest cell and rejects the arrays past their threshold; empties the
// group.
void advance(laneGroup& g, gaussianXMotionClassificationState& state, bool noThreshold) {
    if (g.count == 0) return;
    for (uint32_t l = g.count; l < kLanes; ++l) {
        g.column[l] = state.alignmentColumns.sink();
        g.cost[l] = state.alignmentColumns.zeros();
        g.array[l] = g.array[0];  // for a limit only
        g.length[l] = 0;
    }
    if (state.elementCount == 0) {
        firstColumns(g);
        for (uint32_t l = 0; l < g.count; ++l) state.bestCell[g.array[l]] = 0;
    } else {
        float best[kLanes];
        int32_t bestAt[kLanes];
        const float* thresholds = state.rejectionThresholds.data();
        nextColumns(g, noThreshold ? nullptr : thresholds, best, bestAt);
        for (uint32_t l = 0; l < g.count; ++l) {
            const uint32_t i = g.array[l];
            state.bestCell[i] = bestAt[l];
            if (!noThreshold && best[l] > thresholds[i]) {
                g.column[l][g.length[l] - 1] = FLT_MAX;
                state.arrayDisabled[i] = 1;
            }
        }
    }
    g.count = 0;
    g.longest = 0;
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
    int* disabled = state.arrayDisabled.data();
    // The copies were brought up to date at reset, with the columns.
    const flatArrays& flatCopies = flat;
    assert(flatCopies.start.size() == static_cast<size_t>(nArrays) + 1 &&
           "the training arrays changed while a state was in use");
    const uint32_t* start = flatCopies.start.data();
    const uint32_t total = start[nArrays];
    assert(state.sampleCosts.size() == total + state.alignmentColumns.stride() &&
           "the training arrays changed while a state was in use");
    float* costs = state.sampleCosts.data();

    // The enabled arrays this call reaches, listed without a branch per
    // array; the budget counts enabled arrays only.
    uint32_t* reached = state.reachedArrays.data();
    uint32_t count = 0;
    int end = index;
    if (unlimited) {
        for (; end < nArrays; ++end) {
            reached[count] = static_cast<uint32_t>(end);
            count += disabled[end] ? 0u : 1u;
        }
    } else {
        for (; end < nArrays && static_cast<int>(count) < remaining; ++end) {
            reached[count] = static_cast<uint32_t>(end);
            count += disabled[end] ? 0u : 1u;
        }
    }
    index = end;
    remaining -= static_cast<int>(count);

    if (count > 0) {
        // The score function observes the sample once (once per sample
        // index, so a pass split over calls observes it once).
        score.updateMotionLeftColumnZ(e, state.elementCount);
        const typename S::sampleCost cost = score.costFor(e);
        // Costs from the first reached array to the last in one sweep: the
        // costs of disabled arrays in between are made and never read, which
        // takes less time than breaking the sweep at each of them.
        const float* planes = flatCopies.planes.data();
        costRun<S>(cost, planes, total, start[reached[0]], start[reached[count - 1] + 1], costs);
    }

    // Columns of the reached arrays, a group of lanes at a time; the order
    // of the arrays does not matter, as no column reads another.
    assert(state.alignmentColumns.stride() % kLanes == 0);
    laneGroup group;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = reached[k];
        const uint32_t n = start[i + 1] - start[i];
        assert(n == state.alignmentColumns[i].size() && "the training arrays changed while a state was in use");
        if (n == 0) continue;
        const uint32_t lane = group.count++;
        group.array[lane] = i;
        group.column[lane] = state.alignmentColumns.slot(i);
        group.cost[lane] = costs + start[i];
        group.length[lane] = static_cast<int32_t>(n);
        if (n > group.longest) group.longest = n;
        if (group.count == kLanes) advance(group, state, noThreshold);
    }
    advance(group, state, noThreshold);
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
