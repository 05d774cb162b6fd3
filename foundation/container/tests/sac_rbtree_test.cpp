/*
 * Checks the red-black tree behind the unique and the multi map, mainly by running the same
 * operations on it and on std::map and comparing the two. After the random steps the tree's own
 * structure and order checks run before its elements are walked. Other tests pin down the edges:
 * an empty tree, sorted input, equal keys and failed allocations. Nodes come from the counting
 * interface, so a leaked node fails the test on the way out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "foundation/container/sac_rbtree.h"
#include "foundation/container/tests/container_test_support.h"

namespace {

using containertest::ContainerTest;
using containertest::CountingInterface;
using Vorn::SacRBTreeBase;

using IntMap = Vorn::SacMap<int, int, std::less<int>, CountingInterface>;
using IntMultiMap = Vorn::SacMultiMap<int, int, std::less<int>, CountingInterface>;

class SacRBTreeTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        CountingInterface::Reset();
    }
    void TearDown() override {
        // The trees are locals of the tests and are gone by now, so a node still counted as live
        // was lost by an erase or by the destructor.
        EXPECT_EQ(CountingInterface::Live(), 0) << "every node given back";
        ContainerTest::TearDown();
    }
};

// Counts nodes on the longest path down, so an empty tree has height 0 and a lone root 1.
int Height(const SacRBTreeBase::TreeNodeBase* node) {
    return node == nullptr ? 0 : 1 + std::max(Height(node->left), Height(node->right));
}

template <class Tree>
void ExpectSameAs(Tree& tree, const std::map<int, int>& reference) {
    // A null result means that no fault was found. This comes first because the walk below follows
    // the same links.
    ASSERT_EQ(tree.CheckStructure(), nullptr);
    ASSERT_TRUE(tree.CheckOrder(true));
    // Equal sizes are required before the walk, which otherwise could step past the end of the
    // reference.
    ASSERT_EQ(tree.Size(), reference.size());
    auto expected = reference.begin();
    for (auto& element : tree) {
        ASSERT_EQ(element.first, expected->first);
        ASSERT_EQ(element.second, expected->second);
        ++expected;
    }
}

TEST_F(SacRBTreeTest, RandomInsertsAndErasesMatchStdMap) {
    // The fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(1234);
    // Only 401 keys for 12000 steps, so inserts of present keys and erases of absent ones both
    // come up often.
    std::uniform_int_distribution<int> key(0, 400);
    std::uniform_int_distribution<int> action(0, 9);
    IntMap tree;
    std::map<int, int> reference;
    for (int step = 0; step < 12000; ++step) {
        SCOPED_TRACE(step);
        const int k = key(rng);
        // Actions 0 to 5 of 0 to 9 insert, six steps in ten, so the tree tends to fill while
        // erases keep reshaping it.
        if (action(rng) < 6) {
            const auto result = tree.Insert(k, step);
            const auto expected = reference.insert({k, step});
            ASSERT_EQ(result.second, expected.second);
            ASSERT_EQ(result.first->first, k);
            // For a key already present both maps keep the old value, so this compares with the
            // stored step, not the current one.
            ASSERT_EQ(result.first->second, expected.first->second);
        } else {
            const auto next = tree.Erase(k);
            const bool present = reference.erase(k) == 1;
            // Taken after the erase, the upper bound is the successor of the removed key. For an
            // absent key the tree returns end even when larger keys exist.
            const auto after = reference.upper_bound(k);
            // The position after the erased elements; end when there were none.
            if (!present || after == reference.end()) {
                ASSERT_TRUE(next == tree.end());
            } else {
                ASSERT_EQ(next->first, after->first);
            }
        }
        // A fatal assertion in the helper only leaves the helper, so this wrapper is what stops
        // the test at the first bad step.
        ASSERT_NO_FATAL_FAILURE(ExpectSameAs(tree, reference));
        const auto found = tree.Find(k);
        ASSERT_EQ(found != tree.end(), reference.count(k) == 1);
    }
    // Walk back from the end with the predecessor step.
    auto it = tree.end();
    for (auto expected = reference.rbegin(); expected != reference.rend(); ++expected) {
        --it;
        ASSERT_EQ(it->first, expected->first);
    }
    EXPECT_TRUE(it == tree.begin());
}

TEST_F(SacRBTreeTest, EmptyTree) {
    IntMap tree;
    EXPECT_TRUE(tree.begin() == tree.end());
    EXPECT_TRUE(tree.Find(3) == tree.end());
    EXPECT_TRUE(tree.Erase(3) == tree.end());
    EXPECT_EQ(tree.CheckStructure(), nullptr);
    auto end = tree.end();
    --end;
    EXPECT_TRUE(end == tree.end()) << "stepping back from the end of an empty tree stays there";
}

TEST_F(SacRBTreeTest, AscendingAndDescendingInsertsStayBalanced) {
    const struct {
        const char* why;
        int first, step;
    } rows[] = {{"ascending", 0, 1}, {"descending", 4095, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        IntMap tree;
        int smallest = row.first, largest = row.first;
        for (int i = 0; i < 4096; ++i) {
            const int k = row.first + i * row.step;
            ASSERT_TRUE(tree.Insert(k, i).second);
            smallest = std::min(smallest, k);
            largest = std::max(largest, k);
            // The end nodes are checked after every insert, because each new key becomes the new
            // minimum or maximum in one of the two rows.
            ASSERT_EQ(tree.Leftmost(), tree.begin().GetNode());
            ASSERT_EQ(tree.begin()->first, smallest);
            auto last = tree.end();
            --last;
            ASSERT_EQ(last->first, largest);
            ASSERT_EQ(last.GetNode(), tree.Rightmost());
        }
        EXPECT_EQ(tree.CheckStructure(), nullptr);
        // A red-black tree of n nodes is at most 2 * log2(n + 1) high, here about 24 for 4096
        // nodes. Without rebalancing, sorted input would give a chain of 4096.
        EXPECT_LE(Height(tree.Root()), 2 * std::log2(4096.0 + 1));
    }
}

TEST_F(SacRBTreeTest, InsertingAnExistingKeyReturnsItsNode) {
    IntMap tree;
    const auto first = tree.Insert(5, 50);
    ASSERT_TRUE(first.second);
    const auto again = tree.Insert(5, 99);
    EXPECT_FALSE(again.second);
    EXPECT_TRUE(again.first == first.first);
    // The second insert leaves the stored 50 alone; it neither overwrites the value nor adds a
    // node.
    EXPECT_EQ(again.first->second, 50);
    EXPECT_EQ(tree.Size(), 1u);
}

TEST_F(SacRBTreeTest, MultiMapEraseRemovesEveryEqualKey) {
    IntMultiMap tree;
    const int keys[] = {3, 7, 7, 1, 7, 9, 7, 3};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(tree.Insert(keys[i], i) != tree.end());
    // False allows equal neighbours, which the unique maps above rule out by passing true.
    EXPECT_TRUE(tree.CheckOrder(false));
    EXPECT_EQ(tree.Size(), 8u);
    // Four of the eight elements have key 7. One call removes them all and returns the first
    // element beyond them, leaving four.
    const auto next = tree.Erase(7);
    EXPECT_EQ(next->first, 9);
    EXPECT_EQ(tree.Size(), 4u);
    EXPECT_TRUE(tree.Find(7) == tree.end());
    EXPECT_EQ(tree.CheckStructure(), nullptr);
    std::vector<int> left;
    for (auto& element : tree) left.push_back(element.first);
    EXPECT_EQ(left, (std::vector<int>{1, 3, 3, 9}));
}

TEST_F(SacRBTreeTest, NoMemoryLeavesTheTreeUnchanged) {
    IntMap tree;
    ASSERT_TRUE(tree.Insert(1, 1).second);
    ASSERT_TRUE(tree.Insert(2, 2).second);
    CountingInterface::failAfter = 0;
    const auto failed = tree.Insert(3, 3);
    EXPECT_FALSE(failed.second);
    // End together with false tells a failed allocation from a duplicate, which returns false with
    // the existing node. The multi map accepts duplicates, so there end alone signals failure.
    EXPECT_TRUE(failed.first == tree.end());
    EXPECT_EQ(tree.Size(), 2u);
    EXPECT_EQ(tree.CheckStructure(), nullptr);
    IntMultiMap multi;
    EXPECT_TRUE(multi.Insert(1, 1) == multi.end());
    EXPECT_EQ(multi.Size(), 0u);
    CountingInterface::failAfter = -1;
    EXPECT_TRUE(tree.Insert(3, 3).second);
}

}  // namespace
