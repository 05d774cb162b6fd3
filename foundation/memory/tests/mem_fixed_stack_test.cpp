// The fixed-size cell allocator and the stack allocator over MEM2 pages.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemAllocFixed;
using Vorn::MemAllocStack;

using FixedAllocatorTest = memtest::MemSystemTest;
using StackAllocatorTest = memtest::MemSystemTest;

Vorn::MemPageInterface& Mem2() { return Vorn::MemSecondaryPageAlloc::Instance(); }

TEST_F(FixedAllocatorTest, BlockAndCellSizes) {
    struct Case {
        const char* why;
        uint32_t cell;
        uint32_t alignment;
        uint32_t cellSize;
        uint32_t blockSize;
    };
    // The block size follows (cell / 4096 * 8 + 8) pages in integer division. A 24-byte cell gives
    // 0 * 8 + 8 = 8 pages, or 32768 bytes; a 5000-byte cell gives 1 * 8 + 8 = 16 pages. Rounding
    // 20 up to a multiple of 16 gives 32.
    const Case cases[] = {
        {"24-byte cells take 8-page blocks", 24, 4, 24, 32768},
        {"sizes round up to the alignment", 20, 16, 32, 32768},
        {"a cell holds at least the free-list link", 2, 1, 8, 32768},
        {"cells above a page take (cell/page*8+8) pages", 5000, 8, 5000, 16 * 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MemAllocFixed fixed(c.cell, c.alignment, Mem2());
        EXPECT_EQ(fixed.GetCellSize(), c.cellSize);
        EXPECT_EQ(fixed.GetBlockSize(), c.blockSize);
        EXPECT_EQ(fixed.GetPageBytes(), 0u) << "no pages before the first cell";
        // A request of 0 bytes still yields a cell. It is also the call that fetches the first
        // block, so the page bytes jump from 0 to one whole block.
        void* first = fixed.Alloc(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % c.alignment, 0u);
        EXPECT_EQ(fixed.GetPageBytes(), c.blockSize);
    }
}

TEST_F(FixedAllocatorTest, CellsAreDistinctAndAFreedCellComesBackFirst) {
    MemAllocFixed fixed(24, 4, Mem2());
    std::set<uintptr_t> seen;
    // 32768 / 24 leaves room for 1365 cells, so two blocks hold 2730 and 3000 cells need a third.
    void* cells[3000];
    for (void*& cell : cells) {
        cell = fixed.Alloc(24);
        ASSERT_NE(cell, nullptr);
        // The fill covers the full 24 bytes, so cells that overlapped each other or a free-list
        // link would be damaged before the next allocation.
        std::memset(cell, 0x5A, 24);
        EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(cell)).second);
        EXPECT_EQ(Vorn::MemPageMarker::GetAllocatorFromData(cell), &fixed);
    }
    EXPECT_EQ(fixed.GetPageBytes(), 3 * 32768u);  // 1365 cells per block
    // The free list is last in, first out: 17 goes back first and 1000 second, so 1000 is handed
    // out before 17.
    fixed.Free(cells[17]);
    fixed.Free(cells[1000]);
    EXPECT_EQ(fixed.Alloc(24), cells[1000]);
    EXPECT_EQ(fixed.Alloc(24), cells[17]);
}

TEST_F(FixedAllocatorTest, ReallocationKeepsTheCellOrFails) {
    memtest::FatalRecorder fatal;
    MemAllocFixed fixed(24, 8, Mem2());
    void* cell = fixed.InternalAlloc(24);
    // Shrinking stays in place because a cell has one fixed size; 24 is the largest request it can
    // serve.
    EXPECT_EQ(fixed.InternalRealloc(cell, 10), cell);
    EXPECT_EQ(fixed.InternalRealloc(cell, 25), nullptr) << "a cell cannot grow";
    // Eight bytes would fit, but 16 exceeds the alignment of 8 the allocator was built with.
    EXPECT_EQ(fixed.InternalAllocAligned(8, 16), nullptr);
    EXPECT_NE(fixed.InternalAllocAligned(8, 8), nullptr);
    EXPECT_EQ(fixed.InternalReallocAligned(nullptr, 8, 16), nullptr);
    // Reallocating to 0 frees the cell and returns null. That puts the cell at the head of the
    // free list, which the repeated free below depends on.
    EXPECT_EQ(fixed.InternalRealloc(cell, 0), nullptr);
    EXPECT_EQ(fatal.Fired(), 0);
    fixed.Free(cell);  // freed a second time: caught while it heads the list
    EXPECT_EQ(fatal.Fired(), 1);
    int onStack = 0;
    fixed.Free(&onStack);
    EXPECT_EQ(fatal.Fired(), 2);
}

TEST_F(StackAllocatorTest, AllocationsMoveTheTopByTheGranularity) {
    MemAllocStack stack(8192, 8, Mem2());
    ASSERT_TRUE(stack.HasBlock());
    EXPECT_EQ(Vorn::MemPageMarker::GetAllocatorFromData(stack.GetMarker()), &stack);
    void* marker = stack.GetMarker();
    auto* a = static_cast<uint8_t*>(stack.InternalAlloc(1));
    EXPECT_EQ(a, marker);
    EXPECT_EQ(stack.GetCurrentAllocatedMemory(), 8u);
    // Aligning to 64 may skip bytes between the two allocations, so the total is measured below
    // from the addresses instead of being a fixed number.
    auto* b = static_cast<uint8_t*>(stack.InternalAllocAligned(3, 64));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    std::memcpy(b, "abc", 3);
    // The result may or may not equal b. The checks hold either way: the three bytes must survive,
    // and the top must sit at the end of c.
    auto* c = static_cast<uint8_t*>(stack.InternalRealloc(b, 16));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::memcmp(c, "abc", 3), 0);
    EXPECT_EQ(stack.GetCurrentAllocatedMemory(), static_cast<uint32_t>(c + 16 - a));
    // Read before the marker is freed, because the current total then drops to 0 while the
    // high-water mark has to stay.
    const uint32_t high = stack.GetHighWaterMark();
    stack.FreeMarker(marker);
    EXPECT_EQ(stack.GetMarker(), marker);
    EXPECT_EQ(stack.GetCurrentAllocatedMemory(), 0u);
    EXPECT_EQ(stack.GetHighWaterMark(), high);
}

TEST_F(StackAllocatorTest, AFailedAllocationLeavesTheTopForSmallerOnes) {
    MemAllocStack stack(4096, 8, Mem2());
    // 4000 is already a multiple of 8, which leaves 96 of the 4096 bytes. The next request of 100
    // rounds up to 104 and fails, 96 fits exactly, and then even 1 byte, rounded to 8, is refused.
    ASSERT_NE(stack.InternalAlloc(4000), nullptr);
    void* top = stack.GetMarker();
    EXPECT_EQ(stack.InternalAlloc(100), nullptr);
    EXPECT_EQ(stack.GetMarker(), top);
    EXPECT_EQ(stack.GetMaxAllocationSize(), 96u);
    EXPECT_NE(stack.InternalAlloc(96), nullptr);
    EXPECT_EQ(stack.InternalAlloc(1), nullptr);
}

TEST_F(StackAllocatorTest, MarkersTravelTheHookChainAndTheBlockGoesBack) {
    // Counted before the stack exists and compared after the inner scope has destroyed it, so a
    // block that was not returned shows as a difference.
    const uint32_t pagesBefore = Vorn::MemSecondaryPageAlloc::Instance().GetReserve().GetFreePageCount();
    {
        MemAllocStack stack(3 * 4096, 8, Mem2());
        void* marker = Vorn::MemHelperGetMarker(stack, 0, nullptr);
        Vorn::Private::MemHelperAlloc(1, 40, 8, stack, nullptr, nullptr, nullptr, 0, nullptr);
        Vorn::Private::MemHelperAlloc(1, 40, 8, stack, nullptr, nullptr, nullptr, 0, nullptr);
        Vorn::Private::MemHelperAlloc(1, 40, 8, stack, nullptr, nullptr, nullptr, 0, nullptr);
        // 40 is a multiple of 8, so three allocations add up to 120 with no padding.
        EXPECT_EQ(stack.GetCurrentAllocatedMemory(), 120u);
        Vorn::MemHelperFreeMarker(marker, stack, 0, nullptr);
        EXPECT_EQ(stack.GetMarker(), marker);
    }
    EXPECT_EQ(Vorn::MemSecondaryPageAlloc::Instance().GetReserve().GetFreePageCount(), pagesBefore);
}

}  // namespace
