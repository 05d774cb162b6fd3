// The engine's entry points and the MEM1/MEM2 switch: filling MEM1 moves
// allocations to MEM2 and frees find their way back; reallocation across
// the banks; the MEM2 entry's report; bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/testing/engine_memory.h"

namespace {

using memtest::EngineMemoryTest;

constexpr uint32_t K = 1024;

TEST_F(EngineMemoryTest, TheSwitchSitsOnTopOfTheChainWhileTheLibraryRuns) {
    EXPECT_TRUE(MEM_IsSwitcherInstalled());
    ASSERT_NE(GetMEM2Allocator(), nullptr);
    // The switch must be above the default hook to see a request first; its lower hook is where
    // the chain continues.
    EXPECT_EQ(Vorn::MemHook::Instance().GetTopHook(), SwitcherHook::Instance());
    EXPECT_EQ(SwitcherHook::Instance()->GetLowerHook(), &Vorn::MemHook::Instance().GetDefaultHook());
    EXPECT_TRUE(OSIsMEM2Address(MEM2_Allocator::instanceBuffer));
    void* p = _MEM_p_Alloc(100, "Test::Mem1");
    EXPECT_TRUE(OSIsMEM1Address(p));
    void* q = _MEM_p_Alloc2(100, "Test::Mem2");
    EXPECT_TRUE(OSIsMEM2Address(q));
    _MEM_Free(p);
    _MEM_Free(q);
    // Both blocks are freed before this point because the shutdown takes the switch out of the
    // chain, leaving the default hook on top.
    Vorn::MemShutDownPagesAndAllocators();
    EXPECT_FALSE(MEM_IsSwitcherInstalled());
    EXPECT_EQ(SwitcherHook::Instance(), nullptr);
    EXPECT_EQ(Vorn::MemHook::Instance().GetTopHook(), &Vorn::MemHook::Instance().GetDefaultHook());
}

TEST_F(EngineMemoryTest, FillingMem1MovesAllocationsToMem2AndFreesFindTheirBank) {
    struct Case {
        const char* why;
        uint32_t size;
    };
    // The sizes lie on either side of 256 K, where the checks below expect different bookkeeping.
    // MEM1 is 2 MB, so it holds at most 102 blocks of 20 K or 6 of 300 K.
    const Case cases[] = {
        {"blocks from the segments", 20 * K},
        {"direct chunks", 300 * K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t mem1Footprint = Mem1().GetFootprint();
        const uint32_t mem2Footprint = Mem2().GetFootprint();
        std::vector<void*> mem1;
        void* moved = nullptr;
        // The limit ends the loop if nothing ever moves to MEM2; 1000 blocks of even the smaller
        // size come to far more than MEM1 holds.
        for (int i = 0; i < 1000 && moved == nullptr; ++i) {
            void* p = _MEM_p_Alloc(c.size, "Test::Fill");
            ASSERT_NE(p, nullptr);
            // Writing every byte lets a block that overlaps another, or the allocator's own
            // records, show up in the consistency checks below.
            std::memset(p, i, c.size);
            if (OSIsMEM2Address(p)) {
                moved = p;
            } else {
                mem1.push_back(p);
            }
        }
        ASSERT_NE(moved, nullptr) << "MEM1 never filled";
        EXPECT_GT(mem1.size(), 2u);
        // Direct chunks live outside the segments that a walk visits.
        EXPECT_EQ(Mem2().Walk().inUseChunks, c.size >= 256 * K ? 0u : 1u);
        EXPECT_GT(Mem2().GetFootprint(), mem2Footprint);
        _MEM_Free(moved);
        EXPECT_EQ(Mem2().Walk().inUseChunks, 0u);
        // Only a direct chunk is expected to give its memory back at once; the smaller size has no
        // such check.
        if (c.size >= 256 * K) {
            EXPECT_EQ(Mem2().GetFootprint(), mem2Footprint);
        }
        for (void* p : mem1) _MEM_Free(p);
        EXPECT_EQ(Mem1().Walk().inUseChunks, 0u);
        EXPECT_TRUE(Mem1().Walk().consistent);
        EXPECT_TRUE(Mem2().Walk().consistent);
        // Freed pages may stay with the allocator until trimmed, and even then up to 128 K of
        // growth is accepted.
        Mem1().TrimUnusedPages();
        EXPECT_LE(Mem1().GetFootprint(), mem1Footprint + 128 * K);
    }
}

TEST_F(EngineMemoryTest, StorageFreedByNamingTheDefaultAllocatorReachesMem2) {
    std::vector<void*> mem1;
    void* p = nullptr;
    // Blocks that still land in MEM1 are kept so that it fills up. The null test covers the first
    // pass, before p holds an address; on exit p is the first MEM2 block.
    while (p == nullptr || !OSIsMEM2Address(p)) {
        if (p != nullptr) mem1.push_back(p);
        p = Vorn::Private::MemHelperAlloc(1, 64 * K, 4, Vorn::DefaultAllocator(), nullptr,
                                          nullptr, nullptr, 0, nullptr);
        ASSERT_NE(p, nullptr);
    }
    // As a container frees: no page-marker lookup, the default allocator named.
    Vorn::MemHelperFastFree(4, p, Vorn::DefaultAllocator(), 0, nullptr);
    // The block was in MEM2 although the default allocator was named, so a count of 0 shows that
    // the free reached the right bank.
    EXPECT_EQ(Mem2().Walk().inUseChunks, 0u);
    EXPECT_TRUE(Mem1().Walk().consistent);
    for (void* q : mem1) _MEM_Free(q);
}

TEST_F(EngineMemoryTest, ReallocationMovesToMem2WhenMem1IsFull) {
    auto* block = static_cast<uint8_t*>(_MEM_p_Alloc(1000, "Test::Realloc"));
    ASSERT_TRUE(OSIsMEM1Address(block));
    // The pattern repeats only every 256 bytes, so a copy shifted by less than that is noticed.
    for (uint32_t i = 0; i < 1000; ++i) block[i] = static_cast<uint8_t>(i * 3);
    std::vector<void*> filler;
    // The block that ends this loop is itself in MEM2 and stays allocated; it is the one chunk
    // counted there near the end.
    for (;;) {
        void* p = _MEM_p_Alloc(32 * K, nullptr);
        ASSERT_NE(p, nullptr);
        filler.push_back(p);
        if (OSIsMEM2Address(p)) break;
    }
    const uint32_t mem1Used = Mem1().Walk().inUseBytes;
    // MEM1 has just turned down 32 K, so it cannot supply 100 K and the contents have to change
    // banks.
    auto* moved = static_cast<uint8_t*>(_MEM_p_Realloc(block, 100 * K));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(OSIsMEM2Address(moved));
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(moved[i], static_cast<uint8_t>(i * 3));
    // mem1Used was taken after the filling, so the drop can only come from the moved block.
    EXPECT_LT(Mem1().Walk().inUseBytes, mem1Used) << "the MEM1 block was freed";
    // A MEM2 block stays with the MEM2 allocator when it shrinks or grows.
    auto* again = static_cast<uint8_t*>(_MEM_p_Realloc(moved, 500));
    EXPECT_TRUE(OSIsMEM2Address(again));
    for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(again[i], static_cast<uint8_t>(i * 3));
    // Reallocating to 0 frees the block and returns null; the chunk count that follows confirms
    // the free.
    EXPECT_EQ(_MEM_p_Realloc(again, 0), nullptr);
    EXPECT_EQ(Mem2().Walk().inUseChunks, 1u) << "the MEM2 filler block";
    for (void* p : filler) _MEM_Free(p);
    EXPECT_EQ(Mem1().Walk().inUseChunks, 0u);
    EXPECT_EQ(Mem2().Walk().inUseChunks, 0u);
}

TEST_F(EngineMemoryTest, AlignedEntriesAndTheMem2Report) {
    memtest::ReportRecorder report;
    void* a = _MEM_p_AllocAlign(100, 64, "Test::Align");
    void* b = _MEM_p_AllocAlign2(100, 4096, "Test::Align2");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0u);
    EXPECT_TRUE(OSIsMEM1Address(a));
    EXPECT_TRUE(OSIsMEM2Address(b));
    // 0x7FFFFF00 is the 2147483392 in the expected report.
    EXPECT_EQ(_MEM_p_Alloc2(0x7FFFFF00u, "INO::NANDBanner"), nullptr);
    EXPECT_EQ(report.Seen(),
              std::vector<std::string>{
                  "_MEM_p_Alloc2(2147483392, INO::NANDBanner) failed, VORN_ALLOC returned NULL\n"});
    // The aligned entry fails without a report, so the count stays at 1.
    EXPECT_EQ(_MEM_p_AllocAlign2(0x7FFFFF00u, 64, "quiet"), nullptr);
    EXPECT_EQ(report.Seen().size(), 1u);
    _MEM_Free(a);
    _MEM_Free(b);
}

TEST_F(EngineMemoryTest, BadInputGetsAnErrorNeverCorruption) {
    // The hook counts fatal errors and lets the test go on. The count runs through the whole test,
    // so each bad call below raises it by one.
    memtest::FatalRecorder fatal;
    _MEM_Free(nullptr);
    EXPECT_EQ(fatal.Fired(), 0);
    // Adding 16 or more to this size wraps in 32 bits; it must be refused, not turned into a tiny
    // block.
    EXPECT_EQ(_MEM_p_Alloc(0xFFFFFFF0u, "huge"), nullptr);
    EXPECT_EQ(_MEM_p_Alloc(0x7FFFFFF0u, "more than both banks"), nullptr);
    EXPECT_EQ(fatal.Fired(), 0);

    int onStack = 0;
    _MEM_Free(&onStack);
    EXPECT_EQ(fatal.Fired(), 1);
    EXPECT_EQ(_MEM_p_Realloc(&onStack, 10), nullptr);
    EXPECT_EQ(fatal.Fired(), 2);

    void* p = _MEM_p_Alloc(100, "twice");
    // This block stays in use across the double free of p; freeing it later and walking the heap
    // shows whether the second free damaged anything.
    void* keep = _MEM_p_Alloc(100, "neighbour");
    _MEM_Free(p);
    _MEM_Free(p);
    EXPECT_EQ(fatal.Fired(), 3);
    void* big = _MEM_p_Alloc(400 * K, "direct");
    _MEM_Free(big);
    _MEM_Free(big);  // its pages went back: no allocator owns it now
    EXPECT_EQ(fatal.Fired(), 4);
    _MEM_Free(keep);
    EXPECT_TRUE(Mem1().Walk().consistent);
    EXPECT_EQ(Mem1().Walk().inUseChunks, 0u);
}

// Uses no fixture, so nothing starts the memory system; the first assertion stops the test if an
// earlier one left it running.
TEST(EngineMemoryStoppedTest, EntriesRefuseWorkWhileMemoryIsStopped) {
    ASSERT_FALSE(Vorn::MemIsRunning());
    EXPECT_EQ(_MEM_p_Alloc(10, nullptr), nullptr);
    EXPECT_EQ(_MEM_p_AllocAlign2(10, 16, nullptr), nullptr);
    memtest::FatalRecorder fatal;
    int onStack = 0;
    _MEM_Free(&onStack);
    EXPECT_EQ(fatal.Fired(), 1);
    // These have no expected result: the test only requires that they return while memory is
    // stopped.
    TMLInit();
    TMLStart();
    TMLStop();
    TMLReport();
}

}  // namespace
