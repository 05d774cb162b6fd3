/*
 * Checks the two memory arenas, the heap built inside the first one, and the heap's
 * AddressSanitizer poisoning. Each test resets the arenas first, because allocating from an arena
 * or setting its low end moves a bound that the tests share. The heap tests first let OSInitAlloc
 * take its part of the arena, move the low end past it, and only then create a heap there. They
 * judge the heap from outside, by returned addresses, largest free size and poisoned bytes. The
 * poisoning test is built only under AddressSanitizer.
 */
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
    // Either order of the two ranges will do, as long as they do not overlap.
    EXPECT_TRUE(hi1 <= lo2 || hi2 <= lo1);
    EXPECT_TRUE(OSIsMEM2Address(reinterpret_cast<void*>(lo2)));
    // The high end is exclusive: hi2 is already outside, while hi1 - 1 below is the last byte
    // inside.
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
    // The size is rounded up to the alignment as well: 100 bytes at 32 take 128, so the low end
    // stays aligned.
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
    // One 32-byte header comes off the single free block: 65536 - 32 = 65504.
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
    // These blocks lie between ones already freed, so a free has to merge on both sides. A missed
    // merge would leave the largest free block smaller than at the start.
    for (size_t i = 1; i < blocks.size(); i += 2) OSFreeToHeap(heap, blocks[i]);
    EXPECT_EQ(OSCheckHeapLargestFree(heap), whole);

    OSFreeToHeap(heap, start + 8);  // not a block: reported, ignored
    EXPECT_EQ(OSCheckHeapLargestFree(heap), whole);
    OSDestroyHeap(heap);
    OSResetArenas();
}

#if defined(__SANITIZE_ADDRESS__)
#define OS_TEST_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_TEST_POISONING 1
#endif
#endif

#ifdef OS_TEST_POISONING
#include <sanitizer/asan_interface.h>

namespace {

// Counts byte by byte, so a partly poisoned range shows up as a number between 0 and size.
uint32_t PoisonedBytes(const void* p, uint32_t size) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < size; ++i) {
        n += __asan_address_is_poisoned(static_cast<const uint8_t*>(p) + i) ? 1 : 0;
    }
    return n;
}

}  // namespace

// A free heap block's payload is poisoned for AddressSanitizer, a block
// handed out is not, also where it was carved from merged free blocks
// whose headers were poisoned with them; the heap's memory goes back
// addressable.
TEST(OSHeap, FreePayloadsArePoisonedAndHandedOutOnesAreNot) {
    OSResetArenas();
    void* lo = OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 2);
    OSSetArenaLo(lo);
    auto* start = static_cast<uint8_t*>(OSGetArenaLo());
    OSHeapHandle heap = OSCreateHeap(start, start + 16 * 1024);
    ASSERT_GE(heap, 0);
    // Starts 32 bytes in, past the free block's own header.
    EXPECT_EQ(PoisonedBytes(start + 32, 1024), 1024u) << "the whole heap is free";
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(static_cast<uint8_t*>(OSAllocFromHeap(heap, 200)));
    for (uint8_t* p : blocks) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(PoisonedBytes(p, 200), 0u);
    }
    OSFreeToHeap(heap, blocks[1]);
    OSFreeToHeap(heap, blocks[2]);
    EXPECT_EQ(PoisonedBytes(blocks[1], 200), 200u);
    // Once the two blocks merge, the second one's header is payload of the first, so 32 + 200 =
    // 232 bytes must be poisoned.
    EXPECT_EQ(PoisonedBytes(blocks[2] - 32, 232), 232u) << "the merged header with its payload";
    EXPECT_EQ(PoisonedBytes(blocks[0], 200) + PoisonedBytes(blocks[3], 200), 0u);
    // 400 bytes need the merged space of both freed blocks, so the result must start at blocks[1]
    // and span the old header, which has to be addressable again.
    auto* both = static_cast<uint8_t*>(OSAllocFromHeap(heap, 400));
    ASSERT_EQ(both, blocks[1]);
    EXPECT_EQ(PoisonedBytes(both, 400), 0u);
    OSDestroyHeap(heap);
    // Covers headers and payloads alike; poison left behind would trip whatever uses this arena
    // memory next.
    EXPECT_EQ(PoisonedBytes(start, 16 * 1024), 0u);
    OSResetArenas();
}
#endif
