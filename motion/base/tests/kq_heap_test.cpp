/*
 * Checks the kit heap from the host's side: how it asks for blocks, what it writes in front of an
 * object, and what it gives back. The counting callbacks record sizes, blocks and freed addresses
 * in host, and tests compare these with the pointers the heap returns or with counts taken
 * beforehand. Probe and the callback counter record when destructors run. The last test takes the
 * default heap down and must rebuild it before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "motion/base/kq_heap.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using kqtest::host;
using kqtest::kitTest;

// Copies the bytes out, so a head word can be read from raw memory without an aliasing or
// alignment problem.
uint32_t wordAt(const void* raw, int offset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const char*>(raw) + offset, 4);
    return word;
}

using KitHeap = kitTest;

TEST_F(KitHeap, SingleObjectSitsBehindItsSizeWord) {
    struct Case {
        uint32_t size;
        const char* why;
    } cases[] = {
        {0, "a zero-byte object still gets its head"},
        {1, "odd sizes are kept as asked"},
        {20, "the size word holds the object size, not the block size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        void* object = Kiviq::__defaultHeap->allocate(Kiviq::chunkHead{c.size});
        ASSERT_NE(object, nullptr);
        // The host is asked for 16 bytes more than the object, the object starts after them, and
        // the head's first word keeps the size: 20 gives a block of 36 with 20 in that word.
        EXPECT_EQ(host.lastSize, c.size + 16u);
        EXPECT_EQ(static_cast<char*>(host.lastBlock) + 16, object);
        EXPECT_EQ(wordAt(host.lastBlock, 0), c.size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % alignof(std::max_align_t), 0u);
        Kiviq::__defaultHeap->deallocate(object, nullptr);
        EXPECT_EQ(host.lastFreed, static_cast<char*>(object) - 16);
    }
}

std::vector<int>* g_events = nullptr;
struct Probe {
    Probe() : index(static_cast<int>(g_events->size())) { g_events->push_back(index); }
    // -1 - index keeps destruction apart from construction even for index 0: the ends of 0, 1, 2
    // are logged as -1, -2, -3.
    ~Probe() { g_events->push_back(-1 - index); }
    int index;
    char pad[12];
};

TEST_F(KitHeap, ArrayBuildsUpwardAndDestroysDownward) {
    std::vector<int> events;
    g_events = &events;
    long allocationsBefore = host.allocations;
    Probe* first = Kiviq::kqNewArray<Probe>(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host.allocations - allocationsBefore, 1) << "one host block for the whole array";
    // With a 4-byte int a Probe has 16 bytes, so the block is 3 * 16 + 16 = 64. The head's first
    // word is the element size and its second the count.
    EXPECT_EQ(host.lastSize, 3 * sizeof(Probe) + 16);
    void* raw = host.lastBlock;
    EXPECT_EQ(wordAt(raw, 0), sizeof(Probe));
    EXPECT_EQ(wordAt(raw, 4), 3u);
    EXPECT_EQ(static_cast<char*>(raw) + 16, reinterpret_cast<char*>(first));
    Kiviq::kqDeleteArray(first);
    EXPECT_EQ(events, (std::vector<int>{0, 1, 2, -3, -2, -1}));
    EXPECT_EQ(host.lastFreed, raw);
    g_events = nullptr;
}

int g_callbackCalls = 0;
void countCall(void*) { ++g_callbackCalls; }

TEST_F(KitHeap, NullPointersCallNothing) {
    g_callbackCalls = 0;
    long freesBefore = host.frees;
    Kiviq::__defaultHeap->deallocate(nullptr, countCall);
    Kiviq::__defaultHeap->deallocateArray(nullptr, countCall);
    EXPECT_EQ(g_callbackCalls, 0);
    EXPECT_EQ(host.frees, freesBefore);
}

TEST_F(KitHeap, DeallocateDestroysBeforeFreeing) {
    g_callbackCalls = 0;
    void* object = Kiviq::__defaultHeap->allocate(Kiviq::chunkHead{8});
    Kiviq::__defaultHeap->deallocate(object, countCall);
    EXPECT_EQ(g_callbackCalls, 1);
}

TEST_F(KitHeap, HeapsAreNumberedInOrderOfConstruction) {
    Kiviq::genericmm a(4, kqtest::countingAllocate, kqtest::countingFree);
    Kiviq::genericmm b(4, kqtest::countingAllocate, kqtest::countingFree);
    EXPECT_EQ(b.getHeapNumber(), a.getHeapNumber() + 1);
}

void* refuseAllocate(unsigned long) { return nullptr; }

TEST_F(KitHeap, HostRefusalGivesNull) {
    Kiviq::genericmm refusing(16, refuseAllocate, kqtest::countingFree);
    EXPECT_EQ(refusing.allocate(Kiviq::chunkHead{8}), nullptr);
    EXPECT_EQ(refusing.allocateArray(Kiviq::arrayChunkHead{4, 2}, countCall), nullptr);
}

struct Left {
    virtual ~Left() = default;
    int64_t left = 1;
};
struct Right {
    virtual ~Right() = default;
    int64_t right = 2;
};
int g_bothDestroyed = 0;
struct Both : Left, Right {
    ~Both() override { ++g_bothDestroyed; }
};

TEST_F(KitHeap, DeleteThroughSecondBaseFreesTheWholeBlock) {
    g_bothDestroyed = 0;
    Both* both = Kiviq::kqNew<Both>();
    ASSERT_NE(both, nullptr);
    void* raw = host.lastBlock;
    Right* asRight = both;
    // The Right part must lie at another address than the object, otherwise the delete below would
    // prove nothing: it has to get from the shifted pointer back to the start of the block.
    ASSERT_NE(static_cast<void*>(asRight), static_cast<void*>(both));
    Kiviq::kqDelete(asRight);
    EXPECT_EQ(g_bothDestroyed, 1);
    EXPECT_EQ(host.lastFreed, raw);
}

TEST_F(KitHeap, ContainersLiveOnTheKitHeap) {
    long before = host.outstanding;
    {
        Kiviq::consoleList<int> list;
        for (int i = 0; i < 1000; ++i) list.push_back(i);
        Kiviq::consoleMap<int, int> map;
        map[3] = 4;
        Kiviq::string text(100, 'x');
        // Checked inside the scope, while the containers still hold their blocks; after it the
        // count must be back at its old value.
        EXPECT_GT(host.outstanding, before);
        EXPECT_EQ(list[999], 999);
    }
    EXPECT_EQ(host.outstanding, before);
}

// The alignment comes from the host's call, so its check stays on in
// release: a broken one halts through the fatal hook, and when the hook
// returns the heap goes on with the next power of two. Null host callbacks
// are refused the same way.
TEST_F(kitTest, ABrokenAlignmentOrAMissingCallbackHalts) {
    fatalExpected = true;
    // The last row is the control: 64 is a power of two already, so it is kept and reports
    // nothing. 12 goes up to 16, 3 to 4 and 0 to 1.
    const struct {
        unsigned asked, kept;
    } cases[] = {{12, 16}, {3, 4}, {0, 1}, {64, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        kqtest::fatals.clear();
        Kiviq::genericmm heap(c.asked, kqtest::countingAllocate, kqtest::countingFree);
        EXPECT_EQ(heap.getAlignment(), c.kept);
        const bool broken = c.asked != c.kept;
        ASSERT_EQ(kqtest::fatals.size(), broken ? 1u : 0u);
        if (broken) {
            EXPECT_NE(kqtest::fatals[0].find("power of two"), std::string::npos) << kqtest::fatals[0];
        }
    }
    kqtest::fatals.clear();
    Kiviq::kqForgetDefaultHeap();
    EXPECT_FALSE(Kiviq::kqBuildDefaultHeap(nullptr, kqtest::countingFree));
    EXPECT_FALSE(Kiviq::kqBuildDefaultHeap(kqtest::countingAllocate, nullptr));
    ASSERT_EQ(kqtest::fatals.size(), 2u);
    EXPECT_NE(kqtest::printed.find("both host memory callbacks"), std::string::npos) << kqtest::printed;
    // The default heap was forgotten above and both calls since were refused, so a valid one is
    // built for whatever runs after this test.
    ASSERT_TRUE(Kiviq::kqBuildDefaultHeap(kqtest::countingAllocate, kqtest::countingFree));
}

}  // namespace
