// The feature graph: leaves, lazy nodes evaluated at most once per epoch,
// the halts on misuse, and features read from a serial form.
#include "motion/recognition/feature.h"

#include <gtest/gtest.h>

#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/round_trip.h"

namespace {

// A node with running state: adds its input once per evaluation.
class runningSum : public zv::zvNodeFeature {
public:
    // The input is stored as a bare pointer, so the leaf must outlive the node's evaluations.
    explicit runningSum(zv::zvFeature* in) : input(in) {}
    float computeNode() override {
        // Counts evaluations apart from the sum, so a cached answer can be told from a recomputed
        // one. reset leaves this count alone.
        ++computed;
        sum += input->getVal();
        return sum;
    }
    void reset() override {
        // The base reset clears the evaluation stamp; without it, getVal in the same epoch would
        // still return the cached value.
        zv::zvNodeFeature::reset();
        sum = 0.0f;
    }
    zv::zvFeature* input;
    float sum = 0.0f;
    int computed = 0;
};

class Features : public recogtest::kitTest {};

TEST_F(Features, LeavesHoldWhatTheirOwnerSets) {
    zv::zvLeafFeature leaf;
    EXPECT_EQ(leaf.getVal(), 3.4028235e38f);
    EXPECT_TRUE(leaf.isLeaf());
    leaf.setVal(2.0f);
    EXPECT_EQ(leaf.getVal(), 2.0f);
    leaf.setResetVal(0.5f);
    leaf.reset();
    EXPECT_EQ(leaf.getVal(), 0.5f);
}

TEST_F(Features, NodesComputeOncePerEpoch) {
    zv::zvLeafFeature leaf;
    leaf.setVal(1.0f);
    runningSum node(&leaf);
    EXPECT_FALSE(node.isLeaf());

    // The epoch counter is static and shared by all features, so the test sets it explicitly
    // before asking.
    zv::zvFeature::counter = 0;
    EXPECT_EQ(node.getVal(), 1.0f);
    EXPECT_EQ(node.getVal(), 1.0f) << "asked twice, summed once";
    EXPECT_EQ(node.computed, 1);

    zv::zvFeature::counter = 1;  // an epoch in which nobody asks: the sum skips it
    zv::zvFeature::counter = 2;
    leaf.setVal(3.0f);
    // 1 from epoch 0 plus 3 now; epoch 1 added nothing because evaluation happens on request.
    EXPECT_EQ(node.getVal(), 4.0f);
    EXPECT_EQ(node.computed, 2);

    zv::zvFeature::counter = 2;
    node.reset();
    EXPECT_EQ(node.getEvalStamp(), -2);
    EXPECT_EQ(node.getVal(), 3.0f) << "a reset node recomputes in the same epoch";
    EXPECT_EQ(node.computed, 3);

    zv::zvFeature::counter = 5;
    // The reset sum was 3 and the leaf still holds 3, giving 6.
    EXPECT_EQ(node.getVal(), 6.0f);
    zv::zvFeature::counter = 6;
    // The node is not asked in epoch 6, so 100 never enters its sum and its stamp stays at 5.
    leaf.setVal(100.0f);
    zv::zvFeature::counter = 5;
    EXPECT_EQ(node.getVal(), 6.0f) << "back in the epoch it was computed in: the cached value";
    EXPECT_EQ(node.computed, 4);
}

TEST_F(Features, MisuseHaltsTheKit) {
    fatalExpected = true;
    zv::zvNodeFeature plain;
    plain.setVal(1.0f);
    ASSERT_EQ(recogtest::fatals.size(), 1u);
    EXPECT_NE(recogtest::printed.find("Can only set the value of a leaf feature"), std::string::npos);
    EXPECT_EQ(plain.getVal(), 3.4028235e38f) << "the halt's return leaves the value alone";
    // The second halt comes from the getVal call just above, so these two checks must keep their
    // order.
    EXPECT_EQ(recogtest::fatals.size(), 2u) << "a plain node has no formula";
    EXPECT_NE(recogtest::printed.find("Abstract class"), std::string::npos);
    EXPECT_NE(recogtest::printed.find("Machine halt."), std::string::npos);
}

TEST_F(Features, ReadFeaturesAnswerTheirStoredValue) {
    zv::zvLeafFeature leaf;
    // Set to something other than the default, so that its loss in the form becomes visible.
    leaf.setResetVal(0.0f);
    leaf.setVal(1.5f);
    std::vector<char> bytes = recogtest::writeBaseForm(&leaf);
    ASSERT_FALSE(bytes.empty());
    auto* back = dynamic_cast<zv::zvLeafFeature*>(recogtest::readForm(bytes));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getVal(), 1.5f);
    EXPECT_EQ(back->getResetVal(), 3.4028235e38f) << "the reset value is not persisted";
    back->reset();
    EXPECT_EQ(back->getVal(), 3.4028235e38f);
    Kiviq::kqDelete(back);
}

}  // namespace
