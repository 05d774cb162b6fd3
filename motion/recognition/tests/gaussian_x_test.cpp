// The gaussian-X classification on hand-made classifiers: the alignment, the
// normalised and incremental scores, the final decision, the class
// confidences and the per-class queries, with the worked numbers.
#include "motion/recognition/gaussian_x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <type_traits>
#include <vector>

#include "motion/recognition/accuracy.h"
#include "motion/recognition/segmenter.h"
#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

using state = zv::gaussianXMotionClassificationState;

struct handArray {
    std::vector<zvAccState> samples;
    short cls;
    float v;  // scaled valid score
};

// A classifier of the given kind holding exactly these arrays (tables of
// zero codes for the fancy kind).
template <class S>
zv::gaussianXMotionClassifierImpl<S>* makeClassifier(int classCount, const std::vector<handArray>& arrays) {
    auto* c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<S>>();
    for (int k = 0; k < classCount; ++k) c->getLabelNames()->names.push_back(Kiviq::string("class"));
    for (const handArray& a : arrays) {
        auto* m = Kiviq::kqNew<zv::motion>(a.cls);
        for (const zvAccState& s : a.samples) m->gproc.push_back(zv::motionElement(s));
        c->arrays.push_back(m);
        c->arrayValidScores.push_back(a.v);
        c->scaledArrayValidScores.push_back(a.v);
        auto* table = Kiviq::kqNew<Kiviq::matrixDynamic<float>>();
        table->setRowColCount(static_cast<int>(a.samples.size()), 3);
        for (int i = 0; i < table->rows * 3; ++i) table->data[i] = 0.0f;
        c->arrayPointTables.push_back(table);
    }
    return c;
}

using plainClassifier = zv::gaussianXMotionClassifierImpl<zv::scoreByValue>;

class GaussianX : public recogtest::kitTest {
protected:
    void TearDown() override {
        if (state_) classifier_->freeState(state_);
        Kiviq::kqDelete(classifier_);
        recogtest::kitTest::TearDown();
    }
    state& start(zv::gaussianXMotionClassifier* c) {
        classifier_ = c;
        state_ = c->allocateState();
        return *static_cast<state*>(state_);
    }
    bool feed(const zvAccState& s, bool noThreshold = false) {
        return classifier_->processElement(state_, zv::motionElement(s), noThreshold);
    }

    zv::gaussianXMotionClassifier* classifier_ = nullptr;
    zv::motionClassificationState* state_ = nullptr;
};

TEST_F(GaussianX, WorkedAlignment) {
    state& s = start(makeClassifier<zv::scoreByValue>(1, {{{{0, 0, 0}, {1, 0, 0}}, 0, 1.0f}}));
    ASSERT_TRUE(feed({0, 0, 0}, true));
    EXPECT_EQ(s.alignmentColumns[0][0], 0.0f);
    EXPECT_EQ(s.alignmentColumns[0][1], 1.0f);
    EXPECT_EQ(s.bestCell[0], 0);
    ASSERT_TRUE(feed({1, 0, 0}, true));
    EXPECT_EQ(s.alignmentColumns[0][0], 1.0f);
    EXPECT_EQ(s.alignmentColumns[0][1], 0.0f);
    EXPECT_EQ(s.bestCell[0], 1);
    EXPECT_EQ(s.getCurrentNormalizedGaussianScore(0), 0.0f);
    EXPECT_EQ(s.elementCount, 2u);
}

TEST_F(GaussianX, NormalisedScores) {
    struct Case {
        const char* why;
        uint32_t n, m;
        float finalCell;
        float expected;
    };
    const Case cases[] = {
        {"worked: n 4, m 3, final cell 5", 4, 3, 5.0f, 1.0625f},
        {"input longer than the array is penalised too", 3, 4, 5.0f, 1.0625f},
        {"equal lengths add nothing", 3, 3, 3.0f, 3.0f / std::sqrt(18.0f)},
        {"a pruned final cell", 3, 2, FLT_MAX, FLT_MAX},
        {"no input yet", 3, 0, 1.0f, FLT_MAX},
    };
    state& s = start(makeClassifier<zv::scoreByValue>(1, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s.alignmentColumns.assign(1, Kiviq::consoleList<float>(c.n, 0.0f));
        s.alignmentColumns[0][c.n - 1] = c.finalCell;
        s.elementCount = c.m;
        const float got = s.getCurrentNormalizedGaussianScore(0);
        if (c.expected == FLT_MAX) {
            EXPECT_EQ(got, FLT_MAX);
        } else {
            EXPECT_NEAR(got, c.expected, 1e-6f * c.expected);
        }
    }
    s.alignmentColumns.assign(1, Kiviq::consoleList<float>());
    s.elementCount = 0;
    EXPECT_EQ(s.getCurrentNormalizedGaussianScore(0), 0.0f) << "no array samples and no input";
}

TEST_F(GaussianX, IncrementalScores) {
    struct Case {
        const char* why;
        std::vector<float> column;
        uint32_t m;
        int bestCell;
        float expected;
    };
    const float r = 1.414214f;
    const Case cases[] = {
        {"diagonal cell", {1, 2, 3, 4}, 2, 1, 2.0f / (r * 2)},
        {"cheapest cell just after the diagonal", {1, 2, 0.5f, 4}, 2, 2, (0.65f * 2 + 0.35f * 0.5f) / (r * 2)},
        {"cheapest cell just before the diagonal", {0.5f, 2, 3, 4}, 2, 0, (0.65f * 2 + 0.35f * 0.5f) / (r * 2)},
        {"cheapest cell far away: the diagonal alone", {1, 2, 3, 0.5f}, 1, 3, 1.0f / r},
        {"pruned diagonal", {1, FLT_MAX, 3, 4}, 2, 0, FLT_MAX},
        {"longer input: normalised with penalty", {1, 2, 3, 5}, 3 * 2, 0,
         5.0f / std::sqrt(16.0f + 36.0f) + (1.0f / 3.0f) * (1.0f / 3.0f)},
    };
    state& s = start(makeClassifier<zv::scoreByValue>(1, {}));
    s.bestCell.assign(1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s.alignmentColumns.assign(1, Kiviq::consoleList<float>(c.column.begin(), c.column.end()));
        s.elementCount = c.m;
        s.bestCell[0] = c.bestCell;
        const float got = s.getIncrementalGaussianScores(0, -1);
        if (c.expected == FLT_MAX) {
            EXPECT_EQ(got, FLT_MAX);
        } else {
            EXPECT_NEAR(got, c.expected, 1e-6f * c.expected);
        }
    }
}

TEST_F(GaussianX, WorkedConfidences) {
    // Two classes; one array, of class 0, n = 4, valid score 1. At m = n = 4
    // the diagonal cell d gives the incremental score d / (1.414214 * 4).
    state& s = start(makeClassifier<zv::scoreByValue>(2, {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 1.0f}}));
    EXPECT_NEAR(classifier_->getClassScore(s, zvUndeterminedClass), 1.0f / 3.0f, 1e-7f);
    s.elementCount = 4;
    s.alignmentColumns[0][3] = 0.5f * 1.414214f * 4.0f;
    s.bestCell[0] = 3;
    classifier_->calcClassConfidences(s, -1);
    EXPECT_NEAR(s.classConfidences[0], 0.82831f, 1e-5f);
    EXPECT_NEAR(s.classConfidences[1], 0.083333f, 1e-6f);
    EXPECT_NEAR(s.classConfidences[2], 0.088353f, 1e-6f);
    EXPECT_EQ(s.bestGuess, 0);
    EXPECT_EQ(s.bestArrayOfClass[0], 0);
    EXPECT_EQ(s.bestArrayOfClass[1], -1);
    ASSERT_EQ(s.validArraysOfClass[0].size(), 1u);
    EXPECT_NEAR(s.validArraysOfClass[0][0].score, 0.5f / 0.9375f, 1e-6f);
}

TEST_F(GaussianX, UndeterminedScoreAfterResetIsUniform) {
    for (int classes : {1, 2, 4}) {
        SCOPED_TRACE(classes);
        auto* c = makeClassifier<zv::scoreByValue>(classes, {{{{0, 0, 0}}, 0, 1.0f}});
        zv::motionClassificationState* st = c->allocateState();
        EXPECT_NEAR(c->getClassScore(*st, zvUndeterminedClass), 1.0f / (1 + classes), 1e-7f);
        EXPECT_EQ(c->getBestGuessSoFarClassification(*st, -1), zvUndeterminedClass);
        c->freeState(st);
        Kiviq::kqDelete(c);
    }
}

TEST_F(GaussianX, NoValidArrayFadesTheOldGuess) {
    // Both arrays miss their valid score: every class keeps a share of its
    // previous confidence, the old best guess more of it.
    state& s = start(makeClassifier<zv::scoreByValue>(
        2, {{{{5, 5, 5}, {5, 5, 5}}, 0, 0.1f}, {{{5, 5, 5}, {5, 5, 5}}, 1, 0.1f}}));
    s.classConfidences = {0.5f, 0.3f, 0.2f};
    s.bestGuess = 0;
    s.elementCount = 2;
    s.alignmentColumns[0][1] = 8.0f;
    s.alignmentColumns[1][1] = 8.0f;
    s.bestCell = {1, 1};
    classifier_->calcClassConfidences(s, -1);
    const float a = 0.9f * 0.5f, b = 0.25f * 0.3f, u = 0.2f, sum = a + b + u;
    EXPECT_NEAR(s.classConfidences[0], a / sum, 1e-6f);
    EXPECT_NEAR(s.classConfidences[1], b / sum, 1e-6f);
    EXPECT_NEAR(s.classConfidences[2], u / sum, 1e-6f);
    EXPECT_EQ(s.bestGuess, 0);
    // The provisional best arrays are remembered but do not count.
    EXPECT_EQ(s.bestArrayOfClass[0], 0);
    EXPECT_EQ(s.bestArrayOfClass[1], 1);
    EXPECT_TRUE(s.validArraysOfClass[0].empty());
}

TEST_F(GaussianX, EmptyClassifier) {
    state& s = start(makeClassifier<zv::scoreByValue>(2, {}));
    EXPECT_TRUE(feed({1, 2, 3}));
    EXPECT_EQ(s.elementCount, 1u);
    EXPECT_EQ(classifier_->classify(s), zvUndeterminedClass);
    classifier_->calcClassConfidences(s, -1);
    EXPECT_EQ(s.classConfidences[0], 0.0f);
    EXPECT_EQ(s.classConfidences[1], 0.0f);
    EXPECT_EQ(s.classConfidences[2], 1.0f);
}

TEST_F(GaussianX, RejectionAndPruning) {
    // Array 0 has valid score 0 (threshold 0); array 1 a far sample but a
    // generous threshold. The first sample rejects nothing.
    state& s = start(makeClassifier<zv::scoreByValue>(
        1, {{{{0, 0, 0}, {0, 0, 0}}, 0, 0.0f}, {{{9, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 1.0f}}));
    ASSERT_TRUE(feed({1, 0, 0}));
    EXPECT_EQ(s.arrayDisabled[0], 0) << "the first sample never rejects";
    EXPECT_EQ(s.bestCell[1], 0);
    // Array 1: threshold 1.65 * 1 * 3 = 4.95; column [8, 9, 10] after the
    // first sample, so cells 1 and 2 (predecessors above 4.95) are pruned.
    ASSERT_TRUE(feed({0, 0, 0}));
    EXPECT_EQ(s.arrayDisabled[0], 1) << "any positive cost rejects a threshold of 0";
    EXPECT_EQ(s.alignmentColumns[0][1], FLT_MAX);
    EXPECT_EQ(s.alignmentColumns[1][1], FLT_MAX);
    EXPECT_EQ(s.alignmentColumns[1][2], FLT_MAX);
    EXPECT_EQ(s.arrayDisabled[1], 1) << "its cheapest cell, 17, is above 4.95";
    EXPECT_EQ(classifier_->classify(s), zvUndeterminedClass);
}

// Cells exactly at an array's threshold: a predecessor equal to it is not
// pruned and a cheapest cell equal to it does not reject; one step above
// it does both.
TEST_F(GaussianX, ThresholdEdges) {
    const std::vector<zvAccState> zeros{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "one step above the threshold" : "at the threshold");
        auto* c = makeClassifier<zv::scoreByValue>(1, {{zeros, 0, 1.0f}});
        zv::motionClassificationState* st = c->allocateState();
        auto& s = *static_cast<state*>(st);
        ASSERT_TRUE(c->processElement(st, zv::motionElement(zvAccState{0, 0, 0}), false));
        const float t = s.rejectionThresholds[0];
        ASSERT_GT(t, 0.0f);
        const float cell = above ? std::nextafter(t, FLT_MAX) : t;
        for (int j = 0; j < 3; ++j) s.alignmentColumns[0][j] = cell;
        // A sample equal to the array's: every cost is 0, so each cell is the
        // cheapest predecessor, cell 0 its own old value.
        ASSERT_TRUE(c->processElement(st, zv::motionElement(zvAccState{0, 0, 0}), false));
        EXPECT_EQ(s.alignmentColumns[0][0], cell);
        if (above) {
            EXPECT_EQ(s.alignmentColumns[0][1], FLT_MAX) << "pruned";
            EXPECT_EQ(s.arrayDisabled[0], 1) << "rejected";
        } else {
            EXPECT_EQ(s.alignmentColumns[0][1], t) << "a predecessor at the threshold is kept";
            EXPECT_EQ(s.alignmentColumns[0][2], t);
            EXPECT_EQ(s.arrayDisabled[0], 0) << "a cheapest cell at the threshold does not reject";
        }
        c->freeState(st);
        Kiviq::kqDelete(c);
    }
}

// An array is valid when its score is below its valid score: a score equal
// to it counts neither in the confidences nor in the final decision.
TEST_F(GaussianX, AScoreEqualToTheValidScoreIsNotValid) {
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "equal" : "one step above the score");
        auto* c = makeClassifier<zv::scoreByValue>(2, {{{{1, 0, 0}, {1, 0, 0}}, 0, 100.0f}});
        zv::motionClassificationState* st = c->allocateState();
        auto& s = *static_cast<state*>(st);
        for (int i = 0; i < 2; ++i) c->processElement(st, zv::motionElement(zvAccState{0, 0, 0}), true);
        const float incremental = s.getIncrementalGaussianScores(0, -1);
        const float final = s.getCurrentNormalizedGaussianScore(0);
        ASSERT_GT(incremental, 0.01f);
        ASSERT_GT(final, 0.01f);
        c->scaledArrayValidScores[0] = equal ? incremental : std::nextafter(incremental, FLT_MAX);
        c->calcClassConfidences(s, -1);
        EXPECT_EQ(s.validArraysOfClass[0].empty(), equal);
        EXPECT_EQ(s.bestArrayOfClass[0], 0);
        c->allowRejectionByValidScores = true;
        c->scaledArrayValidScores[0] = equal ? final : std::nextafter(final, FLT_MAX);
        EXPECT_EQ(c->classify(s), equal ? zvUndeterminedClass : 0);
        c->freeState(st);
        Kiviq::kqDelete(c);
    }
}

// Disabled arrays are skipped without spending the budget: with arrays 1 and
// 2 disabled, a budget of 2 takes arrays 0 and 3, then 4.
TEST_F(GaussianX, DisabledArraysCostNoBudget) {
    std::vector<handArray> arrays(5, handArray{{{0, 0, 0}, {1, 1, 1}}, 0, 10.0f});
    state& s = start(makeClassifier<zv::scoreByValue>(1, arrays));
    s.arrayDisabled[1] = 1;
    s.arrayDisabled[2] = 1;
    const zv::motionElement e(zvAccState{0, 0, 0});
    int progress = 0;
    int budget = 2;
    EXPECT_FALSE(classifier_->processElement(&s, e, progress, budget, true));
    EXPECT_EQ(progress, 4);
    EXPECT_EQ(budget, 0);
    budget = 2;
    EXPECT_TRUE(classifier_->processElement(&s, e, progress, budget, true));
    EXPECT_EQ(budget, 1) << "one enabled array left";
    EXPECT_EQ(s.elementCount, 1u);
}

// The least score's length penalty (1 - p/m)^2 applies only when more input
// samples than aligned array samples were seen.
TEST_F(GaussianX, ClassScoreMinPenalisesOnlyALongerInput) {
    struct Case {
        const char* why;
        int bestCell;  // p - 1
        uint32_t m;
        float cell;
        float expected;
    };
    const float v = 2.0f;
    const Case cases[] = {
        {"p 1, m 3: penalty (2/3)^2", 0, 3, 0.5f,
         1.0f - (0.5f / std::sqrt(10.0f) + (2.0f / 3.0f) * (2.0f / 3.0f)) / v},
        {"p 4, m 2: no penalty", 3, 2, 1.0f, 1.0f - (1.0f / std::sqrt(20.0f)) / v},
        {"p 2, m 2: no penalty", 1, 2, 1.0f, 1.0f - (1.0f / std::sqrt(8.0f)) / v},
    };
    const std::vector<zvAccState> a{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    state& s = start(makeClassifier<zv::scoreByValue>(1, {{a, 0, v}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s.confidencesStale = false;
        s.bestArrayOfClass[0] = 0;
        s.bestCell[0] = c.bestCell;
        s.elementCount = c.m;
        for (int j = 0; j < 4; ++j) s.alignmentColumns[0][j] = 9.0f;
        s.alignmentColumns[0][c.bestCell] = c.cell;
        EXPECT_NEAR(classifier_->getClassScoreMin(s, 0), c.expected, 1e-6f);
    }
}

// Several valid arrays of one class: each array's progress weighs
// (1 - g / sum of g)^2, so the best-matching array leads the estimate.
TEST_F(GaussianX, ClassTimeWeighsValidArraysBySquaredShares) {
    const std::vector<zvAccState> five(5, zvAccState{0, 0, 0});
    const std::vector<zvAccState> nine(9, zvAccState{0, 0, 0});
    const std::vector<zvAccState> three(3, zvAccState{0, 0, 0});
    state& s = start(makeClassifier<zv::scoreByValue>(1, {{five, 0, 1.0f}, {nine, 0, 1.0f}, {three, 0, 1.0f}}));
    s.confidencesStale = false;
    s.elementCount = 3;
    s.classTimeStamps[0] = -1;
    s.validArraysOfClass[0].clear();
    s.validArraysOfClass[0].push_back({0, 1.0f});
    s.validArraysOfClass[0].push_back({1, 2.0f});
    s.validArraysOfClass[0].push_back({2, 5.0f});
    // Progress (m-1)/(n-1): 2/4, 2/8, and 1 for an array no longer than m.
    const float w[] = {(7.0f / 8) * (7.0f / 8), (6.0f / 8) * (6.0f / 8), (3.0f / 8) * (3.0f / 8)};
    const float p[] = {0.5f, 0.25f, 1.0f};
    const float expected = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2]) / (w[0] + w[1] + w[2]);
    EXPECT_NEAR(classifier_->getClassTime(s, 0), expected, 1e-6f);
}

TEST_F(GaussianX, BudgetSplitsASampleAcrossCalls) {
    std::vector<handArray> arrays(5, handArray{{{0, 0, 0}, {1, 1, 1}}, 0, 10.0f});
    state& s = start(makeClassifier<zv::scoreByValue>(1, arrays));
    EXPECT_EQ(classifier_->getProcessingLimit(), 2) << "floor(1 + 5 / 4.8)";
    const zv::motionElement e(zvAccState{0, 0, 0});
    int progress = 0;
    int calls = 0;
    for (bool done = false; !done; ++calls) {
        int budget = 2;
        done = classifier_->processElement(&s, e, progress, budget, false);
        EXPECT_GE(budget, 0);
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(progress, 5);
    EXPECT_EQ(s.elementCount, 1u);

    // A budget of 0 is unlimited: the whole sample in one call.
    progress = 0;
    int budget = 0;
    EXPECT_TRUE(classifier_->processElement(&s, e, progress, budget, false));
    EXPECT_EQ(s.elementCount, 2u);
}

TEST_F(GaussianX, IntermediateResultsUseTheNextCall) {
    auto* c = makeClassifier<zv::scoreByValue>(1, {{{{0, 0, 0}}, 0, 1.0f}});
    c->setBaseSegmenter(Kiviq::kqNew<zv::segmenter>());
    ASSERT_TRUE(c->getDoIntermediate());
    state& s = start(c);
    const zv::motionElement e(zvAccState{0, 0, 0});
    int progress = 0, budget = 3;
    ASSERT_TRUE(c->processElement(&s, e, progress, budget, false));
    EXPECT_TRUE(s.confidencesStale);
    // The next sample's first call only recomputes the confidences.
    progress = 0;
    budget = 3;
    EXPECT_FALSE(c->processElement(&s, e, progress, budget, false));
    EXPECT_EQ(budget, 0);
    EXPECT_FALSE(s.confidencesStale);
    EXPECT_EQ(s.elementCount, 1u);
    EXPECT_EQ(s.bestGuess, 0);
    // An unlimited call never recomputes, it applies the sample.
    ASSERT_TRUE(c->processElement(&s, e, progress, budget, false));
    progress = 0;
    budget = -1;
    EXPECT_TRUE(c->processElement(&s, e, progress, budget, false));
    EXPECT_EQ(s.elementCount, 3u);
    EXPECT_TRUE(s.confidencesStale);
}

TEST_F(GaussianX, FinalDecisionTable) {
    struct Case {
        const char* why;
        std::vector<handArray> arrays;
        bool allowRejection;
        short expected;
    };
    const std::vector<zvAccState> zero{{0, 0, 0}, {0, 0, 0}};
    const std::vector<zvAccState> off{{1, 0, 0}, {1, 0, 0}};
    const Case cases[] = {
        {"equal scores: the lower index decides", {{zero, 1, 1.0f}, {zero, 0, 1.0f}}, true, 1},
        {"a valid array beats a better invalid one", {{zero, 0, 0.0f}, {off, 1, 5.0f}}, true, 1},
        {"no valid array, rejection off: best array's class", {{off, 1, 0.1f}, {zero, 0, 0.0f}}, false, 0},
        {"no valid array, rejection on: undetermined", {{off, 1, 0.1f}, {zero, 0, 0.0f}}, true, zvUndeterminedClass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto* classifier = makeClassifier<zv::scoreByValue>(2, c.arrays);
        classifier->allowRejectionByValidScores = c.allowRejection;
        zv::motionClassificationState* st = classifier->allocateState();
        for (int i = 0; i < 2; ++i) classifier->processElement(st, zv::motionElement(zvAccState{0, 0, 0}), true);
        EXPECT_EQ(classifier->classify(*st), c.expected);
        classifier->freeState(st);
        Kiviq::kqDelete(classifier);
    }
}

TEST_F(GaussianX, ClassifyFillsTheAccuracyCalculator) {
    auto* c = makeClassifier<zv::scoreByValue>(
        2, {{{{0, 0, 0}, {0, 0, 0}}, 0, 1.0f}, {{{3, 0, 0}, {3, 0, 0}}, 1, 1.0f}});
    c->meanClusterDiameter[0] = 0.8f;
    c->setCalcMotionAccuracy(true);
    state& s = start(c);
    feed({0.5f, 0, 0}, true);
    feed({0.5f, 0, 0}, true);
    EXPECT_EQ(c->classify(s), 0);
    EXPECT_EQ(c->lastBestValidArray, 0);
    EXPECT_EQ(c->lastElementCount, 2u);
    // Array 0: cells 0.5, 1.0 then 1.0, 1.0: final 1.0 / sqrt(8) = 0.35355.
    EXPECT_NEAR(c->lastBestValidScore, 1.0f / std::sqrt(8.0f), 1e-6f);
    zv::motionAccuracyCalculator* calc = s.takeAccuracyCalculator();
    ASSERT_NE(calc, nullptr);
    auto* gxCalc = dynamic_cast<zv::gaussianXMotionAccuracyCalculator*>(calc);
    ASSERT_NE(gxCalc, nullptr);
    ASSERT_EQ(gxCalc->getRecords().size(), 2u);
    EXPECT_EQ(gxCalc->getRecords()[0].clusterDiameter, 0.8f);
    EXPECT_EQ(gxCalc->getRecords()[1].clusterDiameter, 0.0f) << "a class without a diameter";
    // Width 0.8, margin 1 - 0.35355: contribution 0.80806.
    EXPECT_NEAR(calc->calcMotionAccuracy(0, 1.0f), (1.0f - 1.0f / std::sqrt(8.0f)) / 0.8f, 1e-5f);
    EXPECT_EQ(calc->calcMotionAccuracy(1, 1.0f), 0.0f);
    Kiviq::kqDelete(calc);
}

TEST_F(GaussianX, ClassQueries) {
    // One array of class 0 with 4 samples, valid score 2, fed 2 samples equal
    // to its first two: a perfect partial match.
    const std::vector<zvAccState> a{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    auto* c = makeClassifier<zv::scoreByValue>(2, {{a, 0, 2.0f}});
    c->setBaseSegmenter(Kiviq::kqNew<zv::segmenter>());
    state& s = start(c);
    EXPECT_EQ(c->getClassTime(s, 0), 0.0f) << "m <= 1";
    feed(a[0]);
    feed(a[1]);
    EXPECT_TRUE(s.confidencesStale);
    // After two samples: column [1, 0, 1, 3]; best cell 1.
    EXPECT_EQ(c->getBestGuessSoFarClassification(s, 7), 0);
    EXPECT_FALSE(s.confidencesStale);
    EXPECT_EQ(c->getClassScoreFull(s, 0), 0.0f) << "1 - 3/2 is cut at 0";
    EXPECT_NEAR(c->getClassScoreMin(s, 0), 1.0f, 1e-6f) << "the partial alignment costs nothing";
    EXPECT_EQ(c->getClassScoreFull(s, 1), 0.0f) << "a class without arrays";
    // One valid array: progress (m-1)/(n-1) = 1/3, computed once per m.
    EXPECT_NEAR(c->getClassTime(s, 0), 1.0f / 3.0f, 1e-6f);
    s.classTimes[0] = 0.9f;
    EXPECT_EQ(c->getClassTime(s, 0), 0.9f) << "cached for this sample count";
    const Kiviq::consoleList<float>* all = c->getClassScores(s);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->size(), 3u);
}

// The alignment one array at a time, as written in the plain recurrence:
// the reference for the classifier's side-by-side columns.
template <class S>
struct referenceAlignment {
    std::vector<std::vector<float>> columns;
    std::vector<int> bestCell, disabled;
    uint32_t m = 0;
    int pruned = 0;
    S score;

    explicit referenceAlignment(const zv::gaussianXWithTablesMotionClassifier& c)
        : bestCell(c.arrays.size(), 0), disabled(c.arrays.size(), 0) {
        for (const zv::motion* a : c.arrays) columns.emplace_back(a->gproc.size(), 0.0f);
    }

    void feed(const zv::gaussianXWithTablesMotionClassifier& c, const zvAccState& e, bool noThreshold) {
        score.updateMotionLeftColumnZ(e, m);
        for (size_t i = 0; i < columns.size(); ++i) {
            std::vector<float>& col = columns[i];
            const uint32_t n = static_cast<uint32_t>(col.size());
            if (disabled[i] || n == 0) continue;
            const float t = noThreshold ? 0.0f : 1.65f * c.scaledArrayValidScores[i] * static_cast<float>(n);
            const auto cost = [&](uint32_t j) {
                return score.cost(c.arrays[i]->gproc[j], c.arrayPointTables[i]->data + 3 * j, e);
            };
            if (m == 0) {
                float sum = 0.0f;
                for (uint32_t j = 0; j < n; ++j) col[j] = sum += cost(j);
                bestCell[i] = 0;
                continue;
            }
            std::vector<float> next(n);
            next[0] = col[0] + cost(0);
            float best = next[0];
            bestCell[i] = 0;
            for (uint32_t j = 1; j < n; ++j) {
                float p = col[j];
                if (col[j - 1] < p) p = col[j - 1];
                if (next[j - 1] < p) p = next[j - 1];
                next[j] = (p > t && t > 0.0f) ? FLT_MAX : p + cost(j);
                if (next[j] == FLT_MAX) ++pruned;
                if (next[j] < best) {
                    best = next[j];
                    bestCell[i] = static_cast<int>(j);
                }
            }
            col = next;
            if (!noThreshold && best > t) {
                col[n - 1] = FLT_MAX;
                disabled[i] = 1;
            }
        }
        ++m;
    }
};

template <class S>
void checkAgainstReference(int budget, bool noThreshold) {
    // Arrays of every length from 0 to 10 in mixed order, so that a vector
    // of four holds columns of different lengths; valid scores from loose to
    // 0 prune cells and reject arrays at different samples.
    const uint32_t lengths[] = {9, 1, 4, 0, 5, 8, 3, 10, 2, 7, 6, 4, 9};
    const float validScores[] = {12.0f, 1.5f, 4.0f, 0.0f, 8.0f, 2.5f};
    // The Euclidean costs are smaller.
    const float scale = std::is_same_v<S, zv::scoreByValue> ? 0.4f : 1.0f;
    std::mt19937 rng(5);
    // Values on a coarse grid, so that cells tie and the first cheapest
    // cell must win.
    std::uniform_int_distribution<int> step(-4, 4);
    const auto value = [&](std::mt19937& r) { return 0.5f * static_cast<float>(step(r)); };
    const float codes[] = {-0.5f, 0.0f, 0.5f};
    std::vector<handArray> arrays;
    for (size_t k = 0; k < std::size(lengths); ++k) {
        handArray a{{}, 0, validScores[k % std::size(validScores)] * scale};
        for (uint32_t j = 0; j < lengths[k]; ++j) a.samples.push_back({value(rng), value(rng), value(rng)});
        arrays.push_back(a);
    }
    auto* c = makeClassifier<S>(1, arrays);
    for (auto* table : c->arrayPointTables) {
        for (int i = 0; i < table->rows * 3; ++i) table->data[i] = codes[rng() % 3];
    }
    zv::motionClassificationState* base = c->allocateState();
    auto& s = *static_cast<state*>(base);
    referenceAlignment<S> reference(*c);
    for (int sample = 0; sample < 8; ++sample) {
        SCOPED_TRACE(sample);
        const zvAccState e{value(rng), value(rng), value(rng)};
        int progress = 0;
        for (bool done = false; !done;) {
            int left = budget;
            done = c->processElement(base, zv::motionElement(e), progress, left, noThreshold);
        }
        reference.feed(*c, e, noThreshold);
        for (size_t i = 0; i < reference.columns.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(s.alignmentColumns[i].size(), reference.columns[i].size());
            for (size_t j = 0; j < reference.columns[i].size(); ++j) {
                EXPECT_EQ(s.alignmentColumns[i][j], reference.columns[i][j]) << "cell " << j;
            }
            EXPECT_EQ(s.bestCell[i], reference.bestCell[i]);
            EXPECT_EQ(s.arrayDisabled[i], reference.disabled[i]);
        }
    }
    if (!noThreshold) {
        // The fixture reaches both paths: pruned cells, rejected arrays and
        // arrays that last to the end.
        EXPECT_GT(reference.pruned, 0);
        const auto rejected = std::count(reference.disabled.begin(), reference.disabled.end(), 1);
        EXPECT_GT(rejected, 0);
        EXPECT_LT(rejected, static_cast<long>(std::size(lengths)) - 1);
    }
    c->freeState(base);
    Kiviq::kqDelete(c);
}

TEST_F(GaussianX, SideBySideColumnsMatchTheOneArrayAlignment) {
    // Budgets that split the arrays of a sample into calls of every size,
    // with and without thresholds, for both score kinds.
    struct Case {
        int budget;
        bool noThreshold;
    };
    const Case cases[] = {{-1, false}, {1, false}, {3, false}, {5, false}, {7, false}, {-1, true}, {6, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << k.budget << (k.noThreshold ? ", no threshold" : ""));
        checkAgainstReference<zv::scoreByValue>(k.budget, k.noThreshold);
        checkAgainstReference<zv::fancyGaussianScore>(k.budget, k.noThreshold);
    }
}

TEST_F(GaussianX, ReshapePadsPastEachColumnEnd) {
    // A state is reset for every move; the same shape again leaves the
    // block alone, any other shape pads every cell past a column's end (the
    // alignment reads and writes whole vectors there and relies on it).
    // Cells of columns that were longer before must be padded too.
    struct Case {
        const char* name;
        std::vector<uint32_t> before, after;
    };
    const Case cases[] = {
        {"same shape", {3, 0, 5, 8}, {3, 0, 5, 8}},
        {"one column shorter", {3, 0, 5, 8}, {3, 0, 2, 8}},
        {"one column longer", {3, 0, 5, 8}, {3, 4, 5, 8}},
        {"longest column longer", {3, 0, 5, 8}, {3, 0, 5, 11}},
        {"one column fewer", {3, 0, 5, 8}, {3, 0, 5}},
        {"one column more", {3, 0, 5}, {3, 0, 5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::alignmentColumnBlock block;
        block.reshape(c.before.size(), [&](size_t i) { return c.before[i]; });
        for (size_t i = 0; i < block.size(); ++i) {
            for (size_t j = 0; j < c.before[i]; ++j) block[i][j] = 1.0f;
        }
        block.reshape(c.after.size(), [&](size_t i) { return c.after[i]; });
        ASSERT_EQ(block.size(), c.after.size());
        for (size_t i = 0; i < block.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "column " << i);
            ASSERT_EQ(block[i].size(), c.after[i]);
            ASSERT_GE(block.stride(), c.after[i]);
            for (uint32_t j = c.after[i]; j < block.stride(); ++j) EXPECT_TRUE(std::isnan(block.slot(i)[j])) << j;
        }
    }
}

}  // namespace
