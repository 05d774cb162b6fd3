// The trainer's alignments: training arrays recorded as the library records,
// the classification road's reduction, the score of many inputs against many
// arrays (the library's element cost and normalised score, no thresholds),
// one move classified under the work budget, and the classifier's file.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "motion/base/zv_serial.h"
#include "motion/recognition/accuracy.h"
#include "motion/recognition/reducer.h"
#include "tools/trainer/trainer.h"
#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

// The library's normalised score of a final cell c for an array of n and an
// input of m reduced samples.
float normalised(float c, size_t n, size_t m) {
    // Two empty sides match perfectly and score 0; one empty side scores FLT_MAX. The check also
    // keeps the ratio below from dividing by zero.
    if (n == 0 || m == 0) return n == m ? 0.0f : FLT_MAX;
    const float fn = static_cast<float>(n), fm = static_cast<float>(m);
    // The ratio of the shorter length to the longer, so unequal lengths cost the same whichever
    // side is longer. With n = 30, m = 40 and c = 10 the score is 10 / 50 + 0.25 * 0.25 = 0.2625.
    const float r = m <= n ? fm / fn : fn / fm;
    return c / std::sqrt(fn * fn + fm * fm) + (1.0f - r) * (1.0f - r);
}

// Every input against every array with the score kind S. The input's cost
// functions are made once per input (the fancy kind's holds the sample's
// direction code); each array column is one time-warping pass.
template <class S>
void scoreAll(const std::vector<const zv::motion*>& arrays,
              const std::vector<const Kiviq::matrixDynamic<float>*>& tables,
              const std::vector<std::vector<zvAccState>>& inputs, alignmentScores& out) {
    constexpr float kRejection = zv::gaussianXMotionClassificationState::rejectionFactor;
    const size_t items = inputs.size();
    std::vector<typename S::sampleCost> costs;
    std::vector<float> column;
    for (size_t j = 0; j < items; ++j) {
        const std::vector<zvAccState>& input = inputs[j];
        costs.clear();
        // A fresh score object for each input, fed in sample order from index 0, so nothing
        // carries over from the input before.
        S score;
        for (size_t k = 0; k < input.size(); ++k) {
            score.updateMotionLeftColumnZ(input[k], static_cast<uint32_t>(k));
            costs.push_back(score.costFor(input[k]));
        }
        const size_t m = input.size();
        for (size_t i = 0; i < arrays.size(); ++i) {
            const zv::motionData& a = arrays[i]->gproc;
            const float* table = tables[i]->data;
            const size_t n = a.size();
            if (n == 0 || m == 0) {
                // No alignment can run here: the score is 0 when both are empty, else FLT_MAX, and
                // nothing has to be survived on the way.
                out.score[i * items + j] = normalised(0.0f, n, m);
                out.needed[i * items + j] = 0.0f;
                continue;
            }
            column.assign(n, 0.0f);
            float worstBest = 0.0f;
            for (size_t k = 0; k < m; ++k) {
                const typename S::sampleCost& cost = costs[k];
                // One column is updated in place, so the old value of the cell below must be saved
                // before it is overwritten; it is the diagonal step for the next cell.
                float oldPrevious = column[0];
                column[0] += cost(a[0], table);
                for (size_t c = 1; c < n; ++c) {
                    const float oldHere = column[c];
                    float p = column[c - 1];
                    // For the first input sample the column still holds only its zero fill. Taking
                    // those zeros as predecessors would let a path start anywhere in the array for
                    // free, so only the step along the array is open. Example with n = 2: costs 1
                    // and 2 give the column 1, 3; costs 4 and 1 then give 5 and min(5, 1, 3) + 1 =
                    // 2.
                    if (k != 0) {
                        if (oldPrevious < p) p = oldPrevious;
                        if (oldHere < p) p = oldHere;
                    }
                    oldPrevious = oldHere;
                    column[c] = p + cost(a[c], table + 3 * c);
                }
                // The cheapest cell of a column is the best that any path has reached by that
                // sample; the largest of these is the hardest moment to survive. The first sample
                // is not counted, so an input of one sample needs 0.
                if (k > 0) worstBest = std::max(worstBest, *std::min_element(column.begin(), column.end()));
            }
            out.score[i * items + j] = normalised(column[n - 1], n, m);
            // Solves needed * kRejection * n = worstBest for the valid score, so that the
            // alignment need not be run again for each valid score tried.
            out.needed[i * items + j] = worstBest / (kRejection * static_cast<float>(n));
        }
    }
}

}  // namespace

// Builds the array in the order the reduction needs: all raw samples first, then the reduced
// samples and their map back to the raw ones. The result is on the kit heap and passes to the
// caller.
zv::embeddedMotion* recordMove(const std::vector<zvAccState>& raw, short classID, const std::string& name) {
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    auto* m = Kiviq::kqNew<zv::embeddedMotion>(text.data(), classID);
    for (const zvAccState& s : raw) m->graw.push_back(zv::motionElement(s));
    zv::reduceRawSamples(m->graw, m->gproc, m->proc2RawMap);
    // The end mark is the index of the last sample, so 100 samples give 0 to 99. Without the check
    // an empty move would wrap size() - 1 round to a huge index.
    if (!m->graw.empty()) {
        m->setRawMotionStart(0);
        m->setRawMotionEnd(static_cast<unsigned>(m->graw.size() - 1));
    }
    return m;
}

// Makes one row of three floats per reduced sample, the layout that scoreAll steps through with
// table + 3 * c. The table must be made again if gproc changes. It is on the kit heap and passes
// to the caller.
Kiviq::matrixDynamic<float>* directionTable(const zv::motion& m) {
    auto* table = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
    const int n = static_cast<int>(m.gproc.size());
    table->setRowColCount(n, 3);
    for (int j = 0; j < n; ++j) {
        // The first two samples lack one or both predecessors; a zero sample stands in for them.
        const zvAccState none{};
        const zvAccState& p1 = j >= 1 ? m.gproc[static_cast<size_t>(j - 1)] : none;
        const zvAccState& p2 = j >= 2 ? m.gproc[static_cast<size_t>(j - 2)] : none;
        zv::fancyGaussianScore::directionCode(m.gproc[static_cast<size_t>(j)], p1, p2,
                                              static_cast<uint32_t>(j), &table->at(j, 0));
    }
    return table;
}

// Arrays and tables run in parallel: tables[i] must hold the rows of arrays[i]. Results lie array
// by array, so with 5 inputs array 2 against input 4 is at 2 * 5 + 4 = 14.
alignmentScores scoreMatrix(const std::vector<const zv::motion*>& arrays,
                            const std::vector<const Kiviq::matrixDynamic<float>*>& tables,
                            const std::vector<std::vector<zvAccState>>& inputs, bool fancyScore) {
    alignmentScores out;
    out.score.assign(arrays.size() * inputs.size(), FLT_MAX);
    out.needed.assign(arrays.size() * inputs.size(), FLT_MAX);
    if (fancyScore) {
        scoreAll<zv::fancyGaussianScore>(arrays, tables, inputs, out);
    } else {
        scoreAll<zv::scoreByValue>(arrays, tables, inputs, out);
    }
    return out;
}

// Makes the same reducer calls in the same order as classifyMove. Keep the two in step, or scores
// worked out from these samples will no longer describe what the classifier decides.
std::vector<zvAccState> reduceForClassification(const std::vector<zvAccState>& raw) {
    zv::errorEngine reducer;
    std::vector<zvAccState> out;
    for (const zvAccState& s : raw) {
        if (reducer.write(s, false)) {
            reducer.takeOutput();
            out.push_back(reducer.output());
        }
    }
    if (reducer.write(zvAccState{}, true)) out.push_back(reducer.output());
    return out;
}

float alignmentScore(const zv::gaussianXWithTablesMotionClassifier& classifier, size_t array,
                     const std::vector<zvAccState>& reducedInput) {
    if (array >= classifier.arrays.size() || array >= classifier.arrayPointTables.size()) return FLT_MAX;
    // The score kind is read from the classifier's dynamic type; whatever is not the fancy kind is
    // scored by value.
    const bool fancy =
        dynamic_cast<const zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>*>(&classifier) != nullptr;
    return scoreMatrix({classifier.arrays[array]}, {classifier.arrayPointTables[array]},
                       {reducedInput}, fancy).score[0];
}

std::vector<arrayMatch> matchArrays(const zv::gaussianXWithTablesMotionClassifier& classifier,
                                    const std::vector<zvAccState>& reducedInput) {
    const size_t n = std::min(classifier.arrays.size(), classifier.arrayPointTables.size());
    std::vector<const zv::motion*> arrays(classifier.arrays.begin(), classifier.arrays.begin() + static_cast<long>(n));
    std::vector<const Kiviq::matrixDynamic<float>*> tables(classifier.arrayPointTables.begin(),
                                                           classifier.arrayPointTables.begin() + static_cast<long>(n));
    const bool fancy =
        dynamic_cast<const zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>*>(&classifier) != nullptr;
    const alignmentScores a = scoreMatrix(arrays, tables, {reducedInput}, fancy);
    std::vector<arrayMatch> out(n);
    // Both hurdles must be cleared, hence the larger. With a score of 0.3 and a need of 0.4, a
    // valid score of 0.35 would pass the final comparison but be rejected during the alignment.
    for (size_t i = 0; i < n; ++i) out[i] = {a.score[i], std::max(a.score[i], a.needed[i])};
    return out;
}

bool arrayAccepts(const zv::gaussianXWithTablesMotionClassifier& classifier, size_t array,
                  const std::vector<zvAccState>& raw) {
    if (array >= classifier.arrays.size() || array >= classifier.scaledArrayValidScores.size()) return false;
    zv::gaussianXWithTablesMotionClassifier* single = nullptr;
    // The one-array classifier must be of the same score kind, since a valid score only has
    // meaning on the scale it was placed on.
    if (dynamic_cast<const zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>*>(&classifier)) {
        single = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>>();
    } else {
        single = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>>();
    }
    single->getLabelNames()->names.push_back(Kiviq::string("only"));
    single->allowRejectionByValidScores = true;
    auto* copy = Kiviq::kqNew<zv::motion>(static_cast<short>(0));
    copy->gproc = classifier.arrays[array]->gproc;
    single->arrays.push_back(copy);
    // The score is entered already scaled in both lists, so the array is held to the same
    // threshold as in the full classifier.
    single->arrayValidScores.push_back(classifier.scaledArrayValidScores[array]);
    single->scaledArrayValidScores.push_back(classifier.scaledArrayValidScores[array]);
    // The table is made anew from the copied samples, so the temporary classifier shares no
    // pointer with the one passed in.
    single->arrayPointTables.push_back(directionTable(*copy));
    // The only array has class 0, so any other answer means that the move was not accepted.
    const bool accepted = classifyMove(*single, raw) == 0;
    Kiviq::kqDelete(single);
    return accepted;
}

std::vector<char> writeClassifier(zv::motionClassifier& classifier) {
    zv::serial writer;
    writer.setSerialName("zvClassifier");
    const int size = writer.serialize(&classifier);
    if (size <= 0) return {};
    // Copies the bytes out while the writer, a local object, still exists.
    return std::vector<char>(writer.getBuffer(), writer.getBuffer() + size);
}

short classifyMove(const zv::motionClassifier& classifier, const std::vector<zvAccState>& raw, float* accuracy) {
    zv::motionClassificationState* state = classifier.allocateState();
    if (!state) return zvUndeterminedClass;
    const int limit = classifier.getProcessingLimit();
    zv::errorEngine reducer;
    auto hand = [&](const zvAccState& s, int budget) {
        const zv::motionElement e(s);
        int progress = 0;
        // The budget is filled up again for each call while progress carries over, so a sample too
        // costly for one call is taken up where it stopped. The next sample is handed over only
        // once this one is reported finished.
        for (;;) {
            int left = budget;
            if (classifier.processElement(state, e, progress, left, false)) break;
        }
    };
    for (const zvAccState& s : raw) {
        if (reducer.write(s, false)) {
            reducer.takeOutput();
            hand(reducer.output(), limit);
        }
    }
    if (reducer.write(zvAccState{}, true)) hand(reducer.output(), 0);
    const short found = classifier.classify(*state);
    // The calculator is taken out after the decision and before the state is freed. It may be
    // missing, hence the check below, and it is deleted here apart from the state.
    zv::motionAccuracyCalculator* calculator = state->takeAccuracyCalculator();
    if (accuracy) *accuracy = calculator && found >= 0 ? calculator->calcMotionAccuracy(found, 1.0f) : 0.0f;
    Kiviq::kqDelete(calculator);
    classifier.freeState(state);
    return found;
}

}  // namespace trainer
