#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/os/os.h"

TEST(OSArena, ArenasAreBelow4GiBAndDisjoint) {
    OSInit();
    OSResetArenas();
    const auto lo1 = reinterpret_cast<uintptr_t>(OSGetArenaLo());
    const auto hi1 = reinterpret_cast<uintptr_t>(OSGetArenaHi());
    const auto lo2 = reinterpret_cast<uintptr_t>(OSGetMEM2ArenaLo());
    const auto hi2 = reinterpret_cast<uintptr_t>(OSGetMEM2ArenaHi());
    EXPECT_LT(hi1, uintptr_t(1) << 32);
    EXPECT_LT(hi2, uintptr_t(1) << 32);
    EXPECT_EQ(hi1 - lo1, 24u << 20);
    EXPECT_EQ(hi2 - lo2, 64u << 20);
    EXPECT_TRUE(hi1 <= lo2 || hi2 <= lo1);
    EXPECT_TRUE(OSIsMEM2Address(reinterpret_cast<void*>(lo2)));
    EXPECT_FALSE(OSIsMEM2Address(reinterpret_cast<void*>(hi2)));
    EXPECT_TRUE(OSIsMEM1Address(reinterpret_cast<void*>(hi1 - 1)));
    EXPECT_FALSE(OSIsMEM1Address(reinterpret_cast<void*>(lo2)));
}

TEST(OSArena, AllocFromMEM2ArenaLoAlignsAndMovesTheLowEnd) {
    OSResetArenas();
    auto* before = static_cast<uint8_t*>(OSGetMEM2ArenaLo());
    void* a = OSAllocFromMEM2ArenaLo(100, 32);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(OSGetMEM2ArenaLo()), static_cast<uint8_t*>(a) + 128);
    EXPECT_GE(static_cast<uint8_t*>(a), before);
    EXPECT_EQ(OSAllocFromMEM2ArenaLo(128u << 20, 32), nullptr) << "larger than the arena";
    OSResetArenas();
}

TEST(OSHeap, AllocFreeSplitAndMerge) {
    OSResetArenas();
    void* lo = OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 2);
    OSSetArenaLo(lo);
    auto* start = static_cast<uint8_t*>(OSGetArenaLo());
    OSHeapHandle heap = OSCreateHeap(start, start + 64 * 1024);
    ASSERT_GE(heap, 0);
    const uint32_t whole = OSCheckHeapLargestFree(heap);
    EXPECT_EQ(whole, 64u * 1024 - 32);

    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) {
        void* p = OSAllocFromHeap(heap, 1000 + i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        blocks.push_back(p);
    }
    EXPECT_EQ(OSAllocFromHeap(heap, 64 * 1024), nullptr) << "bigger than the heap";
    // Free in an interleaved order: every neighbour must merge back.
    for (size_t i = 0; i < blocks.size(); i += 2) OSFreeToHeap(heap, blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2) OSFreeToHeap(heap, blocks[i]);
    EXPECT_EQ(OSCheckHeapLargestFree(heap), whole);

    OSFreeToHeap(heap, start + 8);  // not a block: reported, ignored
    EXPECT_EQ(OSCheckHeapLargestFree(heap), whole);
    OSDestroyHeap(heap);
    OSResetArenas();
}
