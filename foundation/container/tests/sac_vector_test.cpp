/*
 * Checks the growable array for element order, capacity growth and object lifetime. Elements count
 * their live instances and mark themselves when moved from, while the counting interface tracks
 * storage blocks, so a lost element, a stale slot or a leaked block shows up in a comparison or at
 * the end of a test. Expected contents are kept in a std::vector or worked out from the index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/container/sac_vector.h"
#include "foundation/container/tests/container_test_support.h"

namespace {

using containertest::ContainerTest;
using containertest::CountingInterface;

// Counts live objects so that a missed or doubled destruction shows.
struct Tracked {
    static inline int live = 0;
    explicit Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    Tracked(Tracked&& other) noexcept : value(other.value) {
        // The mark of -1 makes a read from a moved-from element visible in the value checks.
        other.value = -1;
        ++live;
    }
    ~Tracked() { --live; }
    // Without assignment the vector can shift elements only by constructing at the new place and
    // destroying the old one.
    Tracked& operator=(const Tracked&) = delete;
    int value;
};

using Vector = Vorn::SacVector<Tracked, CountingInterface>;

class SacVectorTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        CountingInterface::Reset();
        Tracked::live = 0;
    }
    void TearDown() override {
        EXPECT_EQ(Tracked::live, 0);
        EXPECT_EQ(CountingInterface::Live(), 0);
        ContainerTest::TearDown();
    }
};

std::vector<int> Values(Vector& v) {
    std::vector<int> out;
    for (const Tracked& t : v) out.push_back(t.value);
    return out;
}

TEST_F(SacVectorTest, GrowthByHalfOrExactly) {
    // From a full capacity of 10, an insertion asks for 10 + 10 / 2 = 15, while Reserve(11) takes
    // exactly 11.
    const struct {
        const char* why;
        bool exact;
        uint32_t expected;
    } rows[] = {{"an insertion grows by half", false, 15}, {"an exact request", true, 11}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Vector v;
        ASSERT_TRUE(v.Reserve(10));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.PushBack(Tracked(i)));
        EXPECT_EQ(v.Capacity(), 10u);
        if (row.exact) {
            ASSERT_TRUE(v.Reserve(11));
        } else {
            ASSERT_TRUE(v.Insert(4, Tracked(100)));
        }
        EXPECT_EQ(v.Capacity(), row.expected);
        EXPECT_EQ(v[3].value, 3);
        // The insertion at 4 moves the old elements 4 to 9 up by one, so slot 9 now holds 8.
        EXPECT_EQ(v[9].value, row.exact ? 9 : 8);
    }
}

TEST_F(SacVectorTest, InsertKeepsOrderAcrossReallocations) {
    Vector v;
    std::vector<int> reference;
    // Capacity goes 1, 2, 3, 4, 6, 6, 9, 9, 9 over these insertions, so both paths of Grow run:
    // moving to new storage, and shifting within the old one, as with the value 4 and the final
    // -1.
    const struct {
        uint32_t at;
        int value;
    } inserts[] = {{0, 1}, {1, 3}, {1, 2}, {0, 0}, {4, 5}, {4, 4}, {2, 9}, {7, 8}, {0, -1}};
    for (const auto& insert : inserts) {
        SCOPED_TRACE(insert.value);
        ASSERT_TRUE(v.Insert(insert.at, Tracked(insert.value)));
        reference.insert(reference.begin() + insert.at, insert.value);
        ASSERT_EQ(Values(v), reference);
    }
    v.Erase(3);
    reference.erase(reference.begin() + 3);
    EXPECT_EQ(Values(v), reference);
    v.PopBack();
    reference.pop_back();
    EXPECT_EQ(Values(v), reference);
}

TEST_F(SacVectorTest, InsertingAnOwnElementSurvivesTheMove) {
    Vector v;
    ASSERT_TRUE(v.PushBack(Tracked(7)));
    // The argument refers to an element that the insertion itself moves. Emplace copies it before
    // growing; a copy taken afterwards could read the -1 mark or freed storage.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.Insert(0, v[v.Size() - 1]));
    for (const Tracked& t : v) EXPECT_EQ(t.value, 7);
}

TEST_F(SacVectorTest, NoMemoryLeavesTheVectorUnchanged) {
    Vector v;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(v.PushBack(Tracked(i)));
    // The loop below fills up to the capacity, so the next insertion must allocate and cannot
    // succeed by shifting in place.
    const uint32_t capacity = v.Capacity();
    while (v.Size() < v.Capacity()) ASSERT_TRUE(v.PushBack(Tracked(static_cast<int>(v.Size()))));
    CountingInterface::failAfter = 0;
    EXPECT_FALSE(v.Insert(1, Tracked(42)));
    EXPECT_EQ(v.Size(), capacity);
    std::vector<int> expected;
    for (uint32_t i = 0; i < capacity; ++i) expected.push_back(static_cast<int>(i));
    EXPECT_EQ(Values(v), expected);
    CountingInterface::failAfter = -1;
    EXPECT_TRUE(v.Insert(1, Tracked(42)));
}

}  // namespace
