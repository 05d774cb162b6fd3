// The classifier base: the state pool, class-id validation, groups and the
// base's neutral recognition operations.
#include "motion/recognition/classifier.h"

#include <gtest/gtest.h>

#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/segmenter.h"
#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

// Small classifiers are built by hand and asked about the parts that do not depend on scoring.
// Processing states are borrowed from a pool and given back, class ids are checked against the
// labels, and a group deletes its members. The plain base is exercised as well, to fix the answers
// it gives when nothing is overridden. Errors reported as fatal are recorded by the fixture, so a
// test that provokes one has to announce it first.
class ClassifierBase : public recogtest::kitTest {};

// There are two labels but just one array, a single-sample motion of class 1, so the number of
// classes comes from the labels. The caller owns the result.
zv::gaussianXMotionClassifierImpl<zv::scoreByValue>* twoClassClassifier() {
    auto* c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>>();
    c->getLabelNames()->names.push_back(Kiviq::string("a"));
    c->getLabelNames()->names.push_back(Kiviq::string("b"));
    auto* m = Kiviq::kqNew<zv::motion>(static_cast<short>(1));
    m->gproc.push_back(zv::motionElement(zvAccState{0, 0, 1}));
    c->arrays.push_back(m);
    c->arrayValidScores.push_back(1.0f);
    c->scaledArrayValidScores.push_back(1.0f);
    return c;
}

TEST_F(ClassifierBase, StatePoolRecyclesStates) {
    auto* c = twoClassClassifier();
    zv::motionClassificationState* s0 = c->allocateState();
    zv::motionClassificationState* s1 = c->allocateState();
    EXPECT_EQ(s0->stateID, 0);
    EXPECT_EQ(s1->stateID, 1);
    // Processing one element makes the state dirty, so the later count of 0 proves a reset and not
    // merely an unused state.
    c->processElement(s0, zv::motionElement(zvAccState{0, 0, 1}), true);
    EXPECT_EQ(static_cast<zv::gaussianXMotionClassificationState*>(s0)->elementCount, 1u);
    c->freeState(s0);
    zv::motionClassificationState* again = c->allocateState();
    EXPECT_EQ(again, s0) << "the freed state comes back";
    EXPECT_EQ(static_cast<zv::gaussianXMotionClassificationState*>(again)->elementCount, 0u) << "reset";
    // Three requests made two states, because the second request after the release was met from
    // the pool.
    EXPECT_EQ(c->getStateCount(), 2);
    c->freeState(again);
    c->freeState(s1);
    EXPECT_EQ(c->getFreeStateCount(), 2);
    Kiviq::kqDelete(c);
}

TEST_F(ClassifierBase, ClassIdValidation) {
    auto* c = twoClassClassifier();
    EXPECT_TRUE(c->validateClassID(0));
    EXPECT_TRUE(c->validateClassID(1));
    // An id equal to the class count is refused quietly. A negative id is refused too, but is also
    // reported as fatal.
    EXPECT_FALSE(c->validateClassID(2));
    EXPECT_TRUE(recogtest::fatals.empty());
    fatalExpected = true;
    EXPECT_FALSE(c->validateClassID(-1));
    EXPECT_EQ(recogtest::fatals.size(), 1u) << "a negative id is a programming error";
    EXPECT_NE(recogtest::printed.find("Class ID is not valid. (Must be a positive value)"), std::string::npos);
    Kiviq::kqDelete(c);
}

TEST_F(ClassifierBase, IntermediateResultsFollowTheSegmenter) {
    zv::motionClassifier base;
    EXPECT_FALSE(base.getDoIntermediate());
    base.setBaseSegmenter(Kiviq::kqNew<zv::segmenter>());
    EXPECT_TRUE(base.getDoIntermediate());
    EXPECT_FALSE(base.getCalcMotionAccuracy());
    base.setCalcMotionAccuracy(true);
    EXPECT_TRUE(base.getCalcMotionAccuracy());
    EXPECT_EQ(base.getControllerType(), -1);
    ASSERT_NE(base.getMetadata(), nullptr);
    EXPECT_EQ(base.getClassCount(), 0);
}

TEST_F(ClassifierBase, BaseRecognitionIsNeutral) {
    zv::motionClassifier base;
    EXPECT_EQ(base.allocateState(), nullptr) << "the base makes no states";
    EXPECT_EQ(base.getProcessingLimit(), -1);
    EXPECT_EQ(base.newState(), nullptr);
    // Even with a null state the base reports the element as finished, so a loop that repeats
    // until processing is done would end.
    EXPECT_TRUE(base.processElement(nullptr, zv::motionElement(), false));
}

TEST_F(ClassifierBase, GroupsOwnTheirMembers) {
    auto* group = Kiviq::kqNew<zv::motionClassifierGroup>();
    group->classifiers.push_back(twoClassClassifier());
    // The empty slot sits between two members, so the setting must pass over it to reach the last
    // one, and so must the deletion.
    group->classifiers.push_back(nullptr);
    group->classifiers.push_back(twoClassClassifier());
    group->setIsTunable(false);
    EXPECT_FALSE(group->getIsTunable());
    EXPECT_FALSE(group->classifiers[2]->getIsTunable());
    group->setIsTunable(true);
    EXPECT_TRUE(group->classifiers[0]->getIsTunable());
    const long outstanding = recogtest::host.outstanding;
    Kiviq::kqDelete(group);  // an empty slot among the members
    // The count of outstanding allocations must fall, which shows that deleting the group released
    // memory. The test does not ask for an exact number.
    EXPECT_LT(recogtest::host.outstanding, outstanding);

    zv::gaussianXMotionClassifierPair pair;
    EXPECT_TRUE(pair.getIsTunable());
    EXPECT_EQ(pair.classifiers.size(), 2u);
    EXPECT_EQ(pair.first(), nullptr);
}

}  // namespace
