// The test tree's classifier builder and its helpers.
#include "motion/recognition/tests/support/classifier_builder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "motion/base/zv_serial.h"
#include "motion/recognition/accuracy.h"
#include "motion/recognition/reducer.h"
#include "motion/recognition/segmenter.h"

namespace recogtest {

namespace {

// Valid scores. Chosen on the synthetic sets of bench/motion_quality at
// noise 0.02 to 0.2 g: wider margins accept unrelated moves, narrower ones
// reject moves of the classes.
constexpr float kOwnMedianScale = 1.35f;  // of the array's median own-class score
// Scores are costs, so smaller means closer. With the nearest other-class move at 2.0 the limit is
// at most 1.8, which keeps that move outside.
constexpr float kOtherClassShare = 0.9f;  // of its nearest other-class score
// A stricter share than the one above: a still score of 2.0 caps the limit at 1.2.
constexpr float kStillShare = 0.6f;       // of its score against a still remote

// Keeps the raw samples and their reduced form side by side, with the map from reduced to raw
// filled by reduceRawSamples. The caller takes over the returned motion.
zv::embeddedMotion* recordMove(const std::vector<zvAccState>& raw, short classID) {
    auto* m = Kiviq::kqNew<zv::embeddedMotion>("", classID);
    for (const zvAccState& s : raw) m->graw.push_back(zv::motionElement(s));
    zv::reduceRawSamples(m->graw, m->gproc, m->proc2RawMap);
    // For an empty move size() - 1 would wrap around to a huge index, so its bounds are left
    // unset.
    if (!m->graw.empty()) {
        m->setRawMotionStart(0);
        m->setRawMotionEnd(static_cast<unsigned>(m->graw.size() - 1));
    }
    return m;
}

// Row j holds the three-axis direction code of reduced sample j, computed from that sample and the
// two before it. The caller takes over the table.
Kiviq::matrixDynamic<float>* directionTable(const zv::motion& m) {
    auto* table = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
    const int n = static_cast<int>(m.gproc.size());
    table->setRowColCount(n, 3);
    for (int j = 0; j < n; ++j) {
        // Stands in for the missing predecessors of rows 0 and 1. Its value has no effect, since
        // directionCode gives zeros for those two indices.
        const zvAccState none{};
        const zvAccState& p1 = j >= 1 ? m.gproc[static_cast<size_t>(j - 1)] : none;
        const zvAccState& p2 = j >= 2 ? m.gproc[static_cast<size_t>(j - 2)] : none;
        // The code is written through a pointer to the first cell, so the three columns of a row
        // must lie next to each other.
        zv::fancyGaussianScore::directionCode(m.gproc[static_cast<size_t>(j)], p1, p2,
                                              static_cast<uint32_t>(j), &table->at(j, 0));
    }
    return table;
}

// Gets the cost of one array for one reduced input by running a throwaway classifier that holds
// just that array, so the scores measured here come from the same code that classifies later.
template <class S>
float scoreAgainst(const zv::motion& array, const std::vector<zvAccState>& input) {
    zv::gaussianXMotionClassifierImpl<S> single;
    single.getLabelNames()->names.push_back(Kiviq::string("only"));
    // A copy goes into the temporary classifier, and the original stays with the classifier that
    // holds it. Its class becomes 0 to match the single label.
    auto* copy = Kiviq::kqNew<zv::motion>(zvUndeterminedClass);
    copy->gproc = array.gproc;
    copy->classID = 0;
    single.arrays.push_back(copy);
    // The valid scores and the direction table run parallel to arrays, so each list needs an entry
    // at index 0.
    single.arrayValidScores.push_back(1.0f);
    single.scaledArrayValidScores.push_back(1.0f);
    single.arrayPointTables.push_back(directionTable(*copy));
    zv::motionClassificationState* state = single.allocateState();
    for (const zvAccState& s : input) single.processElement(state, zv::motionElement(s), true);
    // The score lives in the state, so it is read before the state is freed.
    const float score =
        static_cast<zv::gaussianXMotionClassificationState*>(state)->getCurrentNormalizedGaussianScore(0);
    single.freeState(state);
    return score;
}

}  // namespace

// Yields what a classifier would be fed for this move. 300 equal samples give five elements: four
// during writing and a fifth when the flush emits the remaining 53 samples. Four equal samples
// give none, as the flush drops runs of 8 or fewer.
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

float alignmentScore(const zv::motion& array, const std::vector<zvAccState>& reducedInput) {
    return scoreAgainst<zv::fancyGaussianScore>(array, reducedInput);
}

// Records the moves, scores every array against every other move and against still remotes, and
// derives from these costs how far each array may reach. The caller owns the result.
zv::gaussianXWithTablesMotionClassifier* buildClassifier(const std::vector<trainingClass>& classes,
                                                        const builderOptions& options) {
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    if (options.fancyScore) {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>>();
    } else {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>>();
    }
    c->setControllerType(options.controllerType);
    c->allowRejectionByValidScores = options.allowRejection;
    c->setCalcMotionAccuracy(options.calcAccuracy);

    std::vector<std::vector<zvAccState>> reduced;
    for (size_t k = 0; k < classes.size(); ++k) {
        c->getLabelNames()->names.push_back(Kiviq::string(classes[k].name.c_str()));
        for (const std::vector<zvAccState>& raw : classes[k].moves) {
            // The class id is the position in classes, the same as that of the label added above.
            // arrays and reduced grow together, so one index names the same move in both.
            c->arrays.push_back(recordMove(raw, static_cast<short>(k)));
            reduced.push_back(reduceForClassification(raw));
        }
    }
    const size_t n = c->arrays.size();
    c->nonUserArrayCount = static_cast<int>(n);
    c->userArrays.resize(classes.size());

    // Every training move against every array, as the score kind sees it.
    std::vector<std::vector<float>> d(n, std::vector<float>(n, 0.0f));
    // d[i][j] is the cost of move j against array i. The two roles differ, so d[j][i] is computed
    // separately and not mirrored.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            // The diagonal stays 0 and must be skipped by later loops too, or each move would
            // count as a perfect match for its own class.
            if (i == j) continue;
            d[i][j] = options.fancyScore ? scoreAgainst<zv::fancyGaussianScore>(*c->arrays[i], reduced[j])
                                         : scoreAgainst<zv::scoreByValue>(*c->arrays[i], reduced[j]);
        }
    }

    // A remote held still in each move's resting pose: no array may accept it.
    std::vector<float> stillScore(n, FLT_MAX);
    {
        std::vector<std::vector<zvAccState>> stills;
        for (const trainingClass& k : classes) {
            for (const std::vector<zvAccState>& raw : k.moves) {
                if (raw.empty()) continue;
                // Repeats the first raw sample for the whole length of the move, then reduces it
                // like any other input.
                stills.push_back(reduceForClassification(std::vector<zvAccState>(raw.size(), raw.front())));
            }
        }
        for (size_t i = 0; i < n; ++i) {
            for (const std::vector<zvAccState>& still : stills) {
                const float s = options.fancyScore ? scoreAgainst<zv::fancyGaussianScore>(*c->arrays[i], still)
                                                   : scoreAgainst<zv::scoreByValue>(*c->arrays[i], still);
                // Keeps the closest still pose. FLT_MAX remains if there was none, and then sets
                // no limit below.
                stillScore[i] = std::min(stillScore[i], s);
            }
        }
    }

    std::vector<float> diameterSum(classes.size(), 0.0f);
    std::vector<int> diameterCount(classes.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        const short own = c->arrays[i]->classID;
        std::vector<float> ownScores;
        float bestOther = FLT_MAX;
        for (size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            if (c->arrays[j]->classID == own) {
                ownScores.push_back(d[i][j]);
                diameterSum[static_cast<size_t>(own)] += d[i][j];
                ++diameterCount[static_cast<size_t>(own)];
            } else {
                bestOther = std::min(bestOther, d[i][j]);
            }
        }
        // The class's other arrays share the work: a move of the class needs
        // one array of its class that accepts it, so each array only covers
        // its nearer half of the class, and no array reaches another class's
        // training moves or a still remote.
        float valid = 0.0f;
        if (!ownScores.empty()) {
            std::sort(ownScores.begin(), ownScores.end());
            // Takes the upper middle for an even count: own costs 0.2, 0.3, 0.4 and 0.9 give 0.4,
            // so valid becomes 0.54.
            valid = kOwnMedianScale * ownScores[ownScores.size() / 2];
        }
        // The caps can only lower the limit. From 0.54, a nearest other-class cost of 0.5 brings
        // it to 0.45, and a still cost of 0.6 then brings it to 0.36.
        if (bestOther != FLT_MAX) valid = std::min(valid, kOtherClassShare * bestOther);
        if (stillScore[i] != FLT_MAX) valid = std::min(valid, kStillShare * stillScore[i]);
        // A class with a single move has no own costs, so valid is still 0 here. It gets half the
        // distance to the nearest other class, or 1.0 when there is no other class.
        if (valid <= 0.0f) valid = bestOther != FLT_MAX ? 0.5f * bestOther : 1.0f;
        c->arrayValidScores.push_back(valid);
        // The slack of the class changes the scaled limit alone; the unscaled one stays as
        // derived.
        c->scaledArrayValidScores.push_back(valid * classes[static_cast<size_t>(own)].slack);
        c->arrayPointTables.push_back(directionTable(*c->arrays[i]));
    }

    for (size_t k = 0; k < classes.size(); ++k) {
        // Three moves contribute six costs, as both directions of each pair count. A class with
        // one move has none and gets no entry, which also avoids dividing by zero.
        if (diameterCount[k] > 0) c->meanClusterDiameter[static_cast<short>(k)] = diameterSum[k] / diameterCount[k];
        Kiviq::consolePersistList<zv::groupSummary> summaries;
        summaries.resize(1);
        summaries[0].numMembers = static_cast<int>(classes[k].moves.size());
        c->classSummaries.push_back(summaries);
    }

    if (options.withSegmenter) {
        auto* seg = Kiviq::kqNew<zv::segmenter>();
        seg->declareClassifier(c);
        auto* sampleNum = Kiviq::kqNew<zv::zvLeafFeature>();
        sampleNum->setVal(0.0f);
        seg->declareFeature(sampleNum, "sample num");
        auto* inProgress = Kiviq::kqNew<zv::zvLeafFeature>();
        seg->declareFeature(inProgress, "motion in progress");
        // Comes after both leaves are declared, because a rewind point saves one value for each
        // feature known at that time.
        seg->setRewindPoint();
        c->setBaseSegmenter(seg);
    }
    return c;
}

// Returns an empty vector when serialization fails. The bytes are copied out because the writer
// that holds the buffer is local.
std::vector<char> writeClassifier(zv::motionClassifier& classifier) {
    zv::serial writer;
    writer.setSerialName("zvClassifier");
    const int size = writer.serialize(&classifier);
    if (size <= 0) return {};
    return std::vector<char>(writer.getBuffer(), writer.getBuffer() + size);
}

short classifyMove(const zv::motionClassifier& classifier, const std::vector<zvAccState>& raw,
                   float* accuracy) {
    zv::motionClassificationState* state = classifier.allocateState();
    if (!state) return zvUndeterminedClass;
    const int limit = classifier.getProcessingLimit();
    zv::errorEngine reducer;
    // Offers one element until it is fully processed. Each attempt gets the whole budget again,
    // and progress remembers the position in between.
    auto hand = [&](const zvAccState& s, int budget) {
        const zv::motionElement e(s);
        int progress = 0;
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
    // The last run goes in with a budget of 0. That value has to let the element finish, or the
    // loop in hand would not end.
    if (reducer.write(zvAccState{}, true)) hand(reducer.output(), 0);
    const short found = classifier.classify(*state);
    // The calculator now belongs to this function, which deletes it below. It can be null, and
    // then the accuracy is reported as 0, as it is for a negative class.
    zv::motionAccuracyCalculator* calculator = state->takeAccuracyCalculator();
    if (accuracy) *accuracy = calculator && found >= 0 ? calculator->calcMotionAccuracy(found, 1.0f) : 0.0f;
    Kiviq::kqDelete(calculator);
    classifier.freeState(state);
    return found;
}

}  // namespace recogtest
