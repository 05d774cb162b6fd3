// The gaussian-X classification of recorded moves (pruning, rejection and
// the work budget as the sample driver runs them) against a plain
// time-warping alignment of the same reduced samples against the same
// training arrays with the same cost, which prunes and rejects nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "motion/base/kq_heap.h"
#include "motion/recognition/accuracy.h"
#include "motion/recognition/gaussian_x.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"

namespace {

struct workload {
    zv::gaussianXWithTablesMotionClassifier* classifier = nullptr;
    std::vector<std::vector<zvAccState>> moves;  // reduced, as classification sees them
    size_t samples = 0;
};

void* hostAllocate(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void* block) { std::free(block); }

// Four classes of eight training moves each, and forty moves to classify.
const workload& Workload() {
    static const workload w = [] {
        workload built;
        if (!Kiviq::kqBuildDefaultHeap(hostAllocate, hostFree)) std::abort();
        // Four of the synthetic classes, eight training moves each from two
        // people, and forty moves of two other people to classify.
        trainer::generatorOptions o;
        o.people = 2;
        o.movesPerClass = 4;
        o.seed = 11;
        std::vector<trainer::recordedMove> training;
        for (trainer::recordedMove& m : trainer::generateRecordings(o)) {
            if (m.className != "thrust_x" && m.className != "thrust_y" && m.className != "circle_cw" &&
                m.className != "up_down") {
                continue;
            }
            training.push_back(std::move(m));
        }
        if (trainer::trainClassifier(training, {}, &built.classifier, nullptr) != trainer::trainResult::ok) {
            std::abort();
        }
        o.firstPerson = 2;
        o.movesPerClass = 3;
        o.seed = 12;
        for (const trainer::recordedMove& m : trainer::generateRecordings(o)) {
            if (built.moves.size() == 40) break;
            built.moves.push_back(trainer::reduceForClassification(m.samples));
            built.samples += built.moves.back().size();
        }
        return built;
    }();
    return w;
}

// Every array, every cell, every sample: the alignment with nothing skipped.
float FullAlignment(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<zvAccState>& move,
                    std::vector<std::vector<float>>& columns) {
    zv::fancyGaussianScore score;
    float best = 0.0f;
    columns.resize(c.arrays.size());
    for (uint32_t k = 0; k < move.size(); ++k) {
        score.updateMotionLeftColumnZ(move[k], k);
        for (size_t i = 0; i < c.arrays.size(); ++i) {
            const zv::motionData& a = c.arrays[i]->gproc;
            const float* table = c.arrayPointTables[i]->data;
            std::vector<float>& col = columns[i];
            col.resize(a.size());
            float previousOld = col[0];
            col[0] = (k == 0 ? 0.0f : previousOld) + score.cost(a[0], table, move[k]);
            for (size_t j = 1; j < a.size(); ++j) {
                const float here = col[j];
                float p = k == 0 ? col[j - 1] : std::fmin(std::fmin(here, previousOld), col[j - 1]);
                previousOld = here;
                col[j] = p + score.cost(a[j], table + 3 * j, move[k]);
            }
        }
    }
    for (const std::vector<float>& col : columns) best += col.back();
    return best;
}

short LibraryClassify(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<zvAccState>& move) {
    zv::motionClassificationState* state = c.allocateState();
    const int limit = c.getProcessingLimit();
    for (const zvAccState& s : move) {
        const zv::motionElement e(s);
        int progress = 0;
        for (;;) {
            int budget = limit;
            if (c.processElement(state, e, progress, budget, false)) break;
        }
    }
    const short found = c.classify(*state);
    Kiviq::kqDelete(state->takeAccuracyCalculator());
    c.freeState(state);
    return found;
}

void BM_FullAlignment(benchmark::State& state) {
    const workload& w = Workload();
    std::vector<std::vector<float>> columns;
    for (auto _ : state) {
        for (const std::vector<zvAccState>& move : w.moves)
            benchmark::DoNotOptimize(FullAlignment(*w.classifier, move, columns));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.samples));
}

// Reports "vs_full": the plain alignment's time over this one's, both timed
// here on the same moves for the same number of passes.
void BM_GaussianXClassify(benchmark::State& state) {
    const workload& w = Workload();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const std::vector<zvAccState>& move : w.moves)
            benchmark::DoNotOptimize(LibraryClassify(*w.classifier, move));
        ours += Clock::now() - start;
    }
    std::vector<std::vector<float>> columns;
    const auto start = Clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
        for (const std::vector<zvAccState>& move : w.moves)
            benchmark::DoNotOptimize(FullAlignment(*w.classifier, move, columns));
    }
    const Clock::duration full = Clock::now() - start;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.samples));
    state.counters["vs_full"] = ours.count() > 0 ? static_cast<double>(full.count()) / ours.count() : 0.0;
}

BENCHMARK(BM_FullAlignment);
BENCHMARK(BM_GaussianXClassify);

}  // namespace
