/*
 * Exercises a pool that carves elements out of fixed-size segments, keeps one emptied segment as a
 * spare and hands further ones back. The pool takes its memory from a counting interface, so a
 * test can see exactly when a segment is obtained or returned and can make the next request fail.
 * Items count themselves, which shows whether the pool runs constructors and destructors. The
 * counters are static and shared by the tests, so the fixture resets them before each one and
 * checks the balance afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "foundation/container/object_pool.h"
#include "foundation/memory/mem_poison.h"
#include "foundation/container/tests/container_test_support.h"

namespace {

using containertest::ContainerTest;
using containertest::CountingInterface;

struct Item {
    // Atomic because the concurrent test builds and destroys items on four threads at once.
    static inline std::atomic<int> live{0};
    explicit Item(int v) : value(v) { ++live; }
    ~Item() { --live; }
    // The doubles give the item an alignment that the pool must respect when it places elements
    // side by side.
    double payload[3] = {};
    int value;
};

using Pool = Vorn::ObjectPool<Item, CountingInterface>;

class ObjectPoolTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        // Static counters keep their values from the test before, and a failAfter left at 0 would
        // make this one fail.
        CountingInterface::Reset();
        Item::live = 0;
    }
    void TearDown() override {
        // Pools are locals of the test bodies, so they are already destroyed here. Some tests
        // never call Destroy, so this also demands that the destructor returns the segments. The
        // check comes before the memory system shuts down.
        EXPECT_EQ(CountingInterface::Live(), 0) << "every segment given back";
        ContainerTest::TearDown();
    }
};

TEST_F(ObjectPoolTest, CreateSizesSegmentsAndPreallocates) {
    // Ten elements at four per segment need three segments. Half of sixteen is eight elements,
    // which is two segments of four. With a maximum of five and eight per segment, a single
    // segment is cut down to five elements.
    const struct {
        const char* why;
        uint32_t perSegment, maximum;
        float preallocated;
        uint32_t maxSegments, effectivePerSegment, segmentsNow;
    } rows[] = {
        {"ceil of maximum over per-segment", 4, 10, 0.0f, 3, 4, 0},
        {"a part preallocated, rounded up", 4, 16, 0.5f, 4, 4, 2},
        {"below two segments one holds all", 8, 5, 1.0f, 1, 5, 1},
        {"everything preallocated", 2, 6, 1.0f, 3, 2, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Pool pool;
        ASSERT_TRUE(pool.Create(row.perSegment, row.maximum, row.preallocated));
        EXPECT_EQ(pool.GetMaxSegments(), row.maxSegments);
        EXPECT_EQ(pool.GetPerSegment(), row.effectivePerSegment);
        EXPECT_EQ(pool.GetSegmentCount(), row.segmentsNow);
        // Nothing has been handed out yet, so every slot of the preallocated segments is free.
        EXPECT_EQ(pool.GetFreeCount(), row.segmentsNow * row.effectivePerSegment);
        EXPECT_EQ(pool.GetStride() % 8, 0u);
    }
}

TEST_F(ObjectPoolTest, AFullPoolRefusesUntilAnElementIsFreed) {
    Pool pool;
    ASSERT_TRUE(pool.Create(4, 8, 0.0f));
    std::vector<Item*> items;
    std::set<Item*> distinct;
    for (int i = 0; i < 8; ++i) {
        Item* item = pool.Allocate(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % alignof(Item), 0u);
        items.push_back(item);
        distinct.insert(item);
    }
    EXPECT_EQ(distinct.size(), 8u);
    // Values are compared only after all eight items exist, so a later item written over an
    // earlier one would show.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(items[i]->value, i) << "elements do not overlap";
    EXPECT_EQ(pool.GetSegmentCount(), 2u);
    // Two segments of four reach the maximum of eight, so the pool refuses although memory is
    // still available.
    EXPECT_EQ(pool.Allocate(99), nullptr);
    pool.Free(items[5]);
    EXPECT_EQ(Item::live, 7);
    Item* again = pool.Allocate(55);
    // The slot just freed is the only free one, so the same address has to come back.
    EXPECT_EQ(again, items[5]);
    items[5] = again;
    for (Item* item : items) pool.Free(item);
    EXPECT_EQ(Item::live, 0);
    pool.Destroy();
}

TEST_F(ObjectPoolTest, AnEmptiedSegmentBecomesTheSpareAndASecondOneIsGivenBack) {
    Pool pool;
    ASSERT_TRUE(pool.Create(4, 12, 0.0f));
    std::vector<Item*> items;
    for (int i = 0; i < 12; ++i) items.push_back(pool.Allocate(i));
    EXPECT_EQ(CountingInterface::allocations, 3);

    // Segments hold items 0-3, 4-7 and 8-11. Emptying the first makes it the
    // spare: no memory goes back yet.
    for (int i = 0; i < 4; ++i) pool.Free(items[i]);
    EXPECT_TRUE(pool.HasSpare());
    // The spare is left out of both counts: three segments less the spare make two, and its four
    // empty slots do not appear as free.
    EXPECT_EQ(pool.GetSegmentCount(), 2u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    EXPECT_EQ(CountingInterface::frees, 0);

    // The spare serves the next allocation without new memory.
    Item* reused = pool.Allocate(100);
    EXPECT_FALSE(pool.HasSpare());
    EXPECT_EQ(CountingInterface::allocations, 3);
    // This was the only element in the segment taken back into use, so freeing it empties the
    // segment and makes it the spare again.
    pool.Free(reused);
    EXPECT_TRUE(pool.HasSpare());

    // Emptying another segment while the spare exists gives memory back.
    for (int i = 4; i < 8; ++i) pool.Free(items[i]);
    EXPECT_EQ(CountingInterface::frees, 1);
    EXPECT_TRUE(pool.HasSpare());
    EXPECT_EQ(pool.GetSegmentCount(), 1u);
    for (int i = 8; i < 12; ++i) pool.Free(items[i]);
    EXPECT_EQ(pool.GetSegmentCount(), 0u);
    // The last segment is also returned because the spare place is still taken. Three were
    // allocated and two freed, so the spare remains for Destroy to give back.
    EXPECT_EQ(CountingInterface::frees, 2);
    pool.Destroy();
}

TEST_F(ObjectPoolTest, NoMemoryGivesNull) {
    Pool pool;
    ASSERT_TRUE(pool.Create(4, 8, 0.0f));
    // Nothing was preallocated, so the first element needs a segment and meets the failure at
    // once. The pool must stay usable and succeed when memory returns.
    CountingInterface::failAfter = 0;
    EXPECT_EQ(pool.Allocate(1), nullptr);
    EXPECT_EQ(pool.GetSegmentCount(), 0u);
    CountingInterface::failAfter = -1;
    Item* item = pool.Allocate(1);
    ASSERT_NE(item, nullptr);
    pool.Free(item);
}

TEST_F(ObjectPoolTest, ConcurrentAllocationAndFree) {
    Vorn::ObjectPool<Item, CountingInterface> pool;
    // Each of the four threads holds at most 64 items at a time, so demand never passes the
    // maximum of 256 and a null result is a real failure.
    ASSERT_TRUE(pool.Create(16, 4 * 64, 0.0f));
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &failed, t] {
            std::vector<Item*> mine;
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < 64; ++i) {
                    Item* item = pool.Allocate(t * 1000 + i);
                    if (item == nullptr) failed = true;
                    else mine.push_back(item);
                }
                for (size_t i = 0; i < mine.size(); ++i) {
                    // Threads use separate ranges, such as 0 to 63 and 1000 to 1063, so an item
                    // handed to two threads at once is likely to show a foreign value.
                    if (mine[i]->value != t * 1000 + static_cast<int>(i)) failed = true;
                }
                for (Item* item : mine) pool.Free(item);
                mine.clear();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(Item::live, 0);
    pool.Destroy();
}

}  // namespace

namespace {

TEST_F(ObjectPoolTest, NoLimitPreallocatesNothingAndGrowsBySegments) {
    Pool pool;
    // A preallocated share of 1.0 means everything when there is a maximum; without one there is
    // no total to take a share of, so it has no effect.
    ASSERT_TRUE(pool.Create(4, Pool::kNoLimit, 1.0f));
    EXPECT_EQ(CountingInterface::allocations, 0) << "no segment before the first element";
    std::vector<Item*> items;
    for (int i = 0; i < 10; ++i) {
        Item* item = pool.Allocate(i);
        ASSERT_NE(item, nullptr);
        items.push_back(item);
    }
    EXPECT_EQ(CountingInterface::allocations, 3) << "ten elements in segments of four";
    for (Item* item : items) pool.Free(item);
    pool.Destroy();
}

// A free element, its free-list link included, is poisoned for
// AddressSanitizer; a handed-out one is addressable, and segments go back
// whole.
TEST_F(ObjectPoolTest, FreeElementsArePoisonedAndHandedOutOnesAreNot) {
    if (!Vorn::kMemPoisoning) GTEST_SKIP() << "built without AddressSanitizer";
    Pool pool;
    ASSERT_TRUE(pool.Create(4, 8, 1.0f));
    // Counts the poisoned bytes of one item: zero means fully addressable, sizeof(Item) means
    // poisoned throughout, and a value between would reveal a partly covered element.
    auto poisoned = [](const Item* item) {
        uint32_t n = 0;
        for (size_t i = 0; i < sizeof(Item); ++i) n += Vorn::MemIsPoisoned(reinterpret_cast<const char*>(item) + i);
        return n;
    };
    Item* a = pool.Allocate(1);
    Item* b = pool.Allocate(2);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(poisoned(a) + poisoned(b), 0u);
    pool.Free(a);
    EXPECT_EQ(poisoned(a), sizeof(Item));
    EXPECT_EQ(poisoned(b), 0u);
    Item* c = pool.Allocate(3);
    ASSERT_EQ(c, a) << "the freed element comes back first";
    EXPECT_EQ(poisoned(c), 0u);
    EXPECT_EQ(c->value, 3);
    pool.Free(c);
    pool.Free(b);
}

}  // namespace
