// The segmenter base: feature ownership, the rewind point, copies and the
// neutral detection operations.
#include "motion/recognition/segmenter.h"

#include <gtest/gtest.h>

#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

// The tests declare features on a plain segmenter and watch what saving, restoring, copying and
// resetting do to them. This node returns how many times it was computed, which makes caching
// visible. Declared features belong to the segmenter, so the tests don't delete them. Saved values
// stand in the order of declaration, and restoring needs a rewind point set beforehand.
class countingNode : public zv::zvNodeFeature {
public:
    float computeNode() override { return static_cast<float>(++computed); }
    int computed = 0;
};

class Segmenters : public recogtest::kitTest {};

TEST_F(Segmenters, RewindPoint) {
    zv::segmenter seg;
    auto* leaf = Kiviq::kqNew<zv::zvLeafFeature>();
    auto* node = Kiviq::kqNew<countingNode>();
    seg.declareFeature(leaf, "leaf");
    seg.declareFeature(node, "node");
    Kiviq::consoleList<zvAccState> replay;

    EXPECT_FALSE(seg.restoreFromRewindPoint(replay)) << "no rewind point yet";
    leaf->setVal(1.0f);
    seg.setRewindPoint();
    leaf->setVal(2.0f);
    seg.setRewindPoint();  // the second point replaces the first; the node is cached
    ASSERT_EQ(seg.getSavedFeatureVals().size(), 2u);
    EXPECT_EQ(seg.getSavedFeatureVals()[0], 2.0f);
    // A second computation would have returned 2, so the node was computed once for both rewind
    // points.
    EXPECT_EQ(seg.getSavedFeatureVals()[1], 1.0f);

    leaf->setVal(9.0f);
    EXPECT_TRUE(seg.restoreFromRewindPoint(replay));
    EXPECT_EQ(leaf->getVal(), 2.0f) << "a leaf gets its saved value back";
    EXPECT_EQ(node->getEvalStamp(), -2) << "a node is reset and recomputes";
    EXPECT_TRUE(replay.empty());

    seg.state = zv::segmenter::moveStartSignal;
    seg.reset();
    EXPECT_EQ(seg.state, zv::segmenter::noSignal);
    EXPECT_FALSE(seg.restoreFromRewindPoint(replay)) << "reset clears the rewind point";
}

TEST_F(Segmenters, CopiesShareNoFeatures) {
    zv::segmenter a;
    a.declareFeature(Kiviq::kqNew<zv::zvLeafFeature>(), "leaf");
    a.setRewindPoint();
    a.state = zv::segmenter::moveStopSignal;
    zv::segmenter b;
    b.declareFeature(Kiviq::kqNew<zv::zvLeafFeature>(), "other");
    b = a;
    EXPECT_EQ(b.state, zv::segmenter::moveStopSignal);
    // The saved value comes over from a although its feature does not, so after a copy the saved
    // values and the features can differ in number.
    EXPECT_EQ(b.getSavedFeatureVals().size(), 1u);
    EXPECT_TRUE(b.getAllFeatures().empty()) << "the target's own features are deleted";
    // Self-assignment through a reference must leave the state as it was.
    zv::segmenter& same = b;
    b = same;
    EXPECT_EQ(b.state, zv::segmenter::moveStopSignal);
    zv::segmenter c(a);
    EXPECT_TRUE(c.getAllFeatures().empty());
    EXPECT_EQ(a.getAllFeatures().size(), 1u);
}

TEST_F(Segmenters, BaseDetectionIsNeutral) {
    zv::segmenter seg;
    const zvAccState s{3, 3, 3};
    EXPECT_EQ(seg.makeCopy(), nullptr);
    EXPECT_FALSE(seg.activeMotion());
    EXPECT_FALSE(seg.motionStarts(&s));
    seg.update(&s, nullptr);
    seg.moveStart();
    seg.moveStop();
    // Neither the sample nor the start and stop calls move the base class out of its initial
    // state.
    EXPECT_EQ(seg.state, zv::segmenter::noSignal);
    EXPECT_EQ(seg.getFinalClassification(), zvUndeterminedClass);
    EXPECT_EQ(seg.getClassCount(), -1);
    seg.getPreamble().push_back(s);
    seg.clearPreamble();
    EXPECT_TRUE(seg.getPreamble().empty());
}

}  // namespace
