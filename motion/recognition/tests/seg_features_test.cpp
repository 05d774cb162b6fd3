// The segmentation node kinds: each decision rule on hand-set leaves.
#include "motion/recognition/seg_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

// The tests set leaf values by hand, move on to a new evaluation epoch and then ask a node for its
// value. A node computes once per epoch, so leaves changed without a new epoch may go unnoticed.
// The epoch is a static counter shared by all features: most tests advance it by one through
// nextSample, and the quiescence test sets it directly. Nodes that latch a decision need a reset,
// or a new object, before the next scenario.
class SegFeatures : public recogtest::kitTest {
protected:
    // Each sample is a new evaluation epoch.
    void nextSample() { ++zv::zvFeature::counter; }
};

// A leaf that counts how often it was asked.
class countedLeaf : public zv::zvLeafFeature {
public:
    float getVal() override {
        ++asked;
        return zvLeafFeature::getVal();
    }
    int asked = 0;
};

// One alphaBeta node with its inputs. The leaves are declared before node, so they are already
// constructed when its initializer takes their addresses. The integral and the still count begin
// at zero, which leaves the three constructor arguments to decide the outcome.
struct abInputs {
    zv::zvLeafFeature progress, undetermined, score, still;
    countedLeaf integral;
    zv::alphaBeta node{0.2f, 4.0f, &progress, &undetermined, &score, &integral, &still};
    abInputs(float p, float u, float s) {
        progress.setVal(p);
        undetermined.setVal(u);
        score.setVal(s);
        still.setVal(0.0f);
        integral.setVal(0.0f);
        node.setCountThreshold(10.0f);
        node.reset();
    }
};

TEST_F(SegFeatures, AlphaBetaDecidesOneClass) {
    struct row {
        const char* why;
        float progress, undetermined, score, still;
        bool completed, aborted;
    } rows[] = {
        {"progress past alpha, undetermined low", 0.25f, 0.5f, 0.5f, 0.0f, true, false},
        {"undetermined 0.8 blocks completion", 0.25f, 0.8f, 0.5f, 0.0f, false, false},
        {"progress below alpha", 0.15f, 0.1f, 0.5f, 0.0f, false, false},
        {"a collapsed score gives up at once", 0.25f, 0.1f, 0.005f, 0.0f, true, true},
        {"a NaN score gives up", 0.1f, 0.1f, std::nanf(""), 0.0f, false, true},
        {"still past the count threshold", 0.1f, 0.1f, 0.5f, 11.0f, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // Built anew for each row, because a node that has decided keeps its answer until it is
        // reset.
        abInputs in(r.progress, r.undetermined, r.score);
        in.still.setVal(r.still);
        nextSample();
        // The value says only that the node is done, for either reason. The collapsed score shows
        // that both reasons can hold at once, while the NaN row aborts without completing, its
        // progress of 0.1 being below 0.2.
        EXPECT_EQ(in.node.getVal(), r.completed || r.aborted ? 1.0f : 0.0f);
        EXPECT_EQ(in.node.motionCompleted(), r.completed);
        EXPECT_EQ(in.node.motionAborted(), r.aborted);
    }
}

TEST_F(SegFeatures, AlphaBetaIntegralReachesBetaAtTheNinthDecisionAndLatches) {
    zv::zvLeafFeature progress, undetermined, score, still;
    progress.setVal(0.0f);
    undetermined.setVal(0.1f);
    score.setVal(0.5f);
    still.setVal(0.0f);
    zv::invScoreIntegral integral(&score);
    integral.reset();
    zv::alphaBeta node(0.2f, 4.0f, &progress, &undetermined, &score, &integral, &still);
    node.setCountThreshold(10.0f);
    node.reset();
    for (int decision = 1; decision <= 9; ++decision) {
        nextSample();
        // Each decision from the second on adds 1 - 0.5 = 0.5 to the integral. After the ninth
        // that makes 8 * 0.5 = 4.0, which equals beta, so reaching the limit is enough.
        EXPECT_EQ(node.getVal(), decision == 9 ? 1.0f : 0.0f) << decision;
    }
    EXPECT_TRUE(node.motionAborted());
    EXPECT_FLOAT_EQ(integral.sum, 4.0f) << "the first decision did not ask the integral";
    score.setVal(1.0f);
    nextSample();
    EXPECT_EQ(node.getVal(), 1.0f) << "latched";
    EXPECT_FLOAT_EQ(integral.sum, 4.0f) << "a latched node asks nothing";
    // The integral is not reset and still holds 4.0. The node answers 0 all the same, since its
    // first decision after a reset doesn't ask the integral.
    node.reset();
    nextSample();
    EXPECT_EQ(node.getVal(), 0.0f);
}

TEST_F(SegFeatures, StopPredictorChoosesThenFires) {
    // Only a has progress beyond alpha, and it has the best score too, so it is the class to be
    // chosen.
    abInputs a(0.25f, 0.1f, 0.5f), b(0.1f, 0.1f, 0.3f), c(0.1f, 0.1f, 0.2f);
    zv::zvLeafFeature sn, relConf;
    Kiviq::consolePersistList<zv::zvFeature*> scores{&a.score, &b.score, &c.score};
    zv::maxIndex<zv::zvFeature> best(scores);
    // The nodes stand in the same order as the scores, because the index of the best score is used
    // to pick the node.
    Kiviq::consolePersistList<zv::alphaBeta*> nodes{&a.node, &b.node, &c.node};
    zv::alphaBetaStopPredictor stop(&sn, &best, &nodes, &relConf);

    relConf.setVal(0.89f);
    nextSample();
    EXPECT_EQ(stop.getVal(), 0.0f);
    EXPECT_EQ(stop.getChosenClass(), -1) << "confidence 0.89 chooses nothing";
    relConf.setVal(0.9f);
    nextSample();
    EXPECT_EQ(stop.getVal(), 0.0f) << "the choosing sample does not fire";
    EXPECT_EQ(stop.getChosenClass(), 0);
    // Scores of zero make b and c give up. Class 0 is chosen by now, so this must not end the
    // motion.
    b.score.setVal(0.0f);
    c.score.setVal(0.0f);
    a.progress.setVal(0.98f);
    nextSample();
    EXPECT_EQ(stop.getVal(), 0.0f) << "progress 0.98 is not past the end";
    a.progress.setVal(0.99f);
    nextSample();
    EXPECT_EQ(stop.getVal(), 1.0f);
    EXPECT_FALSE(stop.motionAborted()) << "others giving up does not matter once chosen";

    stop.reset();
    // With no confidence nothing can be chosen, which leaves the giving up of all three nodes as
    // the way to fire.
    relConf.setVal(0.0f);
    for (abInputs* in : {&a, &b, &c}) {
        in->score.setVal(0.001f);
        in->node.reset();
    }
    nextSample();
    EXPECT_EQ(stop.getVal(), 1.0f);
    EXPECT_TRUE(stop.motionAborted()) << "all three gave up at the same sample";
}

TEST_F(SegFeatures, SmallNodes) {
    zv::zvLeafFeature l0, l1, l2, undetermined;
    // Takes up to three values, one per leaf, and returns the index of the greatest from a fresh
    // node in a new epoch. A tie goes to the earlier index, and a NaN in first place keeps index 0
    // because no comparison with it is true.
    auto maxOf = [&](std::initializer_list<float> values) {
        zv::zvLeafFeature* leaves[] = {&l0, &l1, &l2};
        Kiviq::consoleList<zv::zvFeature*> list;
        size_t i = 0;
        for (float v : values) {
            leaves[i]->setVal(v);
            list.push_back(leaves[i++]);
        }
        zv::maxIndex<zv::zvFeature> node(list);
        nextSample();
        return node.getVal();
    };
    EXPECT_EQ(maxOf({0.2f, 0.5f, 0.5f}), 1.0f);
    EXPECT_EQ(maxOf({0.3f}), 0.0f);
    EXPECT_EQ(maxOf({std::nanf(""), 0.5f}), 0.0f);

    zv::invScoreIntegral integral(&l0);
    integral.reset();
    l0.setVal(0.25f);
    nextSample();
    integral.getVal();
    EXPECT_FLOAT_EQ(integral.getVal(), 0.75f) << "twice in one epoch adds once";

    Kiviq::consolePersistList<zv::zvFeature*> scores{&l0, &l1};
    zv::maxIndex<zv::zvFeature> best(scores);
    zv::relativeConfidence rel(&best, &scores, &undetermined);
    l0.setVal(0.6f);
    l1.setVal(0.1f);
    undetermined.setVal(0.2f);
    nextSample();
    // The expected value equals 0.6 / (0.6 + 0.2), the best score against itself plus
    // undetermined. Counting the other score of 0.1 as well would give about 0.67.
    EXPECT_FLOAT_EQ(rel.getVal(), 0.75f);
    l0.setVal(0.0f);
    l1.setVal(0.0f);
    nextSample();
    // When all scores are zero the confidence is 0, even with undetermined still at 0.2.
    EXPECT_EQ(rel.getVal(), 0.0f);

    zv::forceMagnitude force;
    force.x = &l0;
    force.y = &l1;
    force.z = &l2;
    l0.setVal(0.0f);
    l1.setVal(0.0f);
    l2.setVal(1.0f);
    nextSample();
    EXPECT_EQ(force.getVal(), 0.0f);
    l1.setVal(3.0f);
    l2.setVal(4.0f);
    nextSample();
    // The vector (0, 3, 4) has length 5 and the result is 4: one unit is taken off, which is also
    // why (0, 0, 1) gave 0.
    EXPECT_EQ(force.getVal(), 4.0f);

    zv::greaterThan greater;
    greater.x = &l0;
    greater.y = &l1;
    l0.setVal(2.0f);
    l1.setVal(1.0f);
    nextSample();
    EXPECT_EQ(greater.getVal(), 1.0f);
    l0.setVal(std::nanf(""));
    nextSample();
    EXPECT_EQ(greater.getVal(), 0.0f);
}

TEST_F(SegFeatures, QuiescenceWindow) {
    zv::zvLeafFeature sn, var;
    zv::quiescence q;
    q.sampleNum = &sn;
    q.var = &var;
    q.window = 3;
    q.threshold = 1.0f;
    auto at = [&](int sample, float v) {
        sn.setVal(static_cast<float>(sample));
        var.setVal(v);
        // The epoch follows the sample number, so each call with a new number is computed afresh.
        zv::zvFeature::counter = sample;
        return q.getVal();
    };
    EXPECT_EQ(at(0, 0.0f), 0.0f);
    EXPECT_EQ(at(1, 0.0f), 0.0f);
    EXPECT_EQ(at(2, 0.0f), 1.0f) << "third evaluation, never active";
    // These samples are evaluated for their effect on the node, so that the activity at 10 follows
    // an unbroken quiet stretch.
    for (int s = 3; s < 10; ++s) at(s, 0.0f);
    EXPECT_EQ(at(10, 5.0f), 0.0f);
    EXPECT_EQ(at(11, 0.0f), 0.0f);
    EXPECT_EQ(at(12, 0.0f), 0.0f);
    // Sample 10 was above the threshold of 1.0, and 13 is the third sample after it, which fills
    // the window of 3 again.
    EXPECT_EQ(at(13, 0.0f), 1.0f);
}

}  // namespace
