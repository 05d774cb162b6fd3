// The move tree: stored and restored unchanged, nodes copied to any depth,
// and its type registered so that a form may hold one.
#include "motion/recognition/move_tree.h"

#include <gtest/gtest.h>

#include "motion/base/zv_serial.h"
#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/round_trip.h"

namespace {

// Each test builds a tree or node, sends it through one operation and inspects the result. The
// serialization tests write the object into a form, then either compare that form with one
// assembled by hand or read it back and check members one by one. An object read back belongs to
// the test, which deletes it at the end. The copy test changes the copy and then looks at the
// source.
class MoveTree : public recogtest::kitTest {};

TEST_F(MoveTree, NewTreeWritesFiveEmptyValues) {
    zv::zvAnimTree tree;
    recogtest::formWriter w(zv::kSourceRevision);
    w.newObject("zvAnimTree");
    w.embed("consolePersistList<consolePersistList<consolePersistList<persistPair<int32:float>>>>");
    w.out.i32(0);
    w.embed("consolePersistList<float>");
    // The first empty list is followed by a bare float, so a new tree starts that value at 1.0 and
    // not at zero. Moving it before the count or after the next list would change the form.
    w.out.i32(0).f32(1.0f);
    w.embed("consolePersistList<string>");
    w.out.i32(0);
    w.embed("consolePersistList<consolePersistList<float>>");
    w.out.i32(0);
    EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(&tree), w.form()), "");
}

TEST_F(MoveTree, FilledTreeRoundTrips) {
    zv::zvAnimTree tree;
    tree.tree.resize(1);
    // tree[0][0] stays empty beside the filled tree[0][1], so a reader that skipped empty lists
    // would miss the size of 2 checked below.
    tree.tree[0].resize(2);
    tree.tree[0][1].push_back(Kiviq::persistPair<int, float>(7, 0.25f));
    tree.timeLine = {0.0f, 0.5f};
    tree.classificationAccuracy = 0.75f;
    tree.classNames.push_back(Kiviq::string("hop"));
    tree.confThresholds.resize(1);
    tree.confThresholds[0].push_back(0.9f);
    auto* back = dynamic_cast<zv::zvAnimTree*>(recogtest::readForm(recogtest::writeForm(&tree, "tree")));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->tree.size(), 1u);
    ASSERT_EQ(back->tree[0].size(), 2u);
    ASSERT_EQ(back->tree[0][1].size(), 1u);
    EXPECT_EQ(back->tree[0][1][0].first, 7);
    EXPECT_EQ(back->tree[0][1][0].second, 0.25f);
    EXPECT_EQ(back->timeLine.size(), 2u);
    EXPECT_EQ(back->classificationAccuracy, 0.75f);
    EXPECT_EQ(back->classNames[0], Kiviq::string("hop"));
    EXPECT_EQ(back->confThresholds[0][0], 0.9f);
    Kiviq::kqDelete(back);
}

TEST_F(MoveTree, NodesKeepOnlyTheirPersistedMembers) {
    using nodeList = Kiviq::consolePersistList<zv::zvAnimGraphNode>;
    nodeList::getR2();  // a form may hold the list behind a general pointer
    nodeList written;
    zv::zvAnimGraphNode node;
    EXPECT_EQ(node.myIndex, -1);
    EXPECT_FALSE(node.isFirstTimeLeaf);
    node.labelSet.labels.push_back(3);
    node.nodeList.resize(1);
    node.nodeFlag = true;
    node.contained.push_back(4);
    node.parents.push_back(0);
    node.myIndex = 2;
    node.isFirstTimeLeaf = true;
    written.push_back(node);

    auto* read = dynamic_cast<nodeList*>(recogtest::readForm(recogtest::writeBaseForm(&written)));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->size(), 1u);
    const zv::zvAnimGraphNode& back = (*read)[0];
    // These three were given other values before writing, so finding defaults here shows that the
    // form left them out.
    EXPECT_TRUE(back.labelSet.labels.empty());
    EXPECT_TRUE(back.nodeList.empty());
    EXPECT_FALSE(back.nodeFlag);
    EXPECT_EQ(back.contained[0], 4);
    EXPECT_EQ(back.parents[0], 0);
    EXPECT_EQ(back.myIndex, 2);
    EXPECT_TRUE(back.isFirstTimeLeaf);
    Kiviq::kqDelete(read);
}

TEST_F(MoveTree, NodeCopiesAreDeep) {
    zv::zvAnimGraphNode outer;
    outer.nodeList.resize(1);
    outer.nodeList[0].nodeList.resize(1);
    outer.nodeList[0].nodeList[0].myIndex = 5;
    outer.nodeList[0].labelSet.labels.push_back(1);
    zv::zvAnimGraphNode copy(outer);
    // The change is made two levels down. A copy that shared a list at either depth would turn the
    // 5 in outer into 6.
    copy.nodeList[0].nodeList[0].myIndex = 6;
    copy.nodeList[0].labelSet.labels[0] = 2;
    EXPECT_EQ(outer.nodeList[0].nodeList[0].myIndex, 5);
    EXPECT_EQ(outer.nodeList[0].labelSet.labels[0], 1);

    // Going through a reference makes this a self-assignment. An operator that cleared its target
    // before copying would lose the single label.
    zv::classLabelSet& same = outer.nodeList[0].labelSet;
    outer.nodeList[0].labelSet = same;
    EXPECT_EQ(outer.nodeList[0].labelSet.labels.size(), 1u);
}

TEST_F(MoveTree, RegisteredAtEveryOpen) {
    zv::usingAnimTreePersistables();
    EXPECT_NE(Kiviq::typeManager::findTypeTraits("zvAnimTree"), nullptr);
}

}  // namespace
