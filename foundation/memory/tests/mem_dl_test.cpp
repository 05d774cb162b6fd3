// The general allocator over MEM2 pages: chunk sizes, direct chunks, trim,
// segment release, reallocation in place and by copy, alignment, bad input,
// and a randomised run whose every block is checked for its contents.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemAllocDl283;

constexpr uint32_t K = 1024;

// Fixture that gives each test a fresh allocator over the MEM2 page source. The tests call its
// methods directly rather than through the MemHelper entry functions, so the sizes and addresses
// they check are the allocator's own.
class DlAllocatorTest : public memtest::MemSystemTest {
protected:
    // The base fixture comes first because the allocator is built on the page source singleton,
    // which has to exist by then.
    void SetUp() override {
        MemSystemTest::SetUp();
        dl = std::make_unique<MemAllocDl283>(Vorn::MemSecondaryPageAlloc::Instance());
    }
    // Reverse order of SetUp: the allocator is destroyed while what the base fixture set up is
    // still in place.
    void TearDown() override {
        dl.reset();
        MemSystemTest::TearDown();
    }
    uint8_t* Alloc(uint32_t size) { return static_cast<uint8_t*>(dl->Alloc(size)); }
    bool Consistent() const { return dl->Walk().consistent; }

    std::unique_ptr<MemAllocDl283> dl;
};

// Writes a byte pattern that depends on both seed and position: seed 3 gives 3, 10, 17 and so on,
// wrapping at 256. As 7 is odd, the pattern repeats after 256 bytes, so data moved by a smaller
// distance no longer matches.
void Fill(uint8_t* p, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}

// Checks the pattern Fill wrote with the same seed. A size smaller than the filled one is fine and
// checks just the leading bytes, which is how the reallocation tests look at the surviving part of
// a block.
bool Holds(const uint8_t* p, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) {
        if (p[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    }
    return true;
}

TEST_F(DlAllocatorTest, RequestsTakeChunksOfTheirSizeClass) {
    struct Case {
        const char* why;
        uint32_t request;
        uint32_t chunk;
    };
    // A chunk is the request plus 4 bytes of overhead, rounded up to a multiple of 16 and never
    // below 32. So 28 + 4 = 32 fits exactly, 29 + 4 = 33 goes to 48, and 4096 + 4 = 4100 goes to
    // 4112.
    const Case cases[] = {
        {"zero bytes: the smallest chunk", 0, 32},
        {"12 bytes", 12, 32},
        {"28 bytes still fit the smallest chunk", 28, 32},
        {"29 bytes need the next class", 29, 48},
        {"100 bytes", 100, 112},
        {"236 bytes: the largest small request", 236, 240},
        {"237 bytes: the first tree-bin request", 237, 256},
        {"4 KB", 4096, 4112},
    };
    std::vector<uint8_t*> blocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint8_t* p = Alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        uint32_t overhead = 0;
        EXPECT_EQ(dl->GetAllocatedSize(p, &overhead), c.chunk);
        EXPECT_EQ(overhead, 4u);
        EXPECT_EQ(MemAllocDl283::ChunkSizeFor(c.request), c.chunk);
        // Every usable byte may be written without touching a neighbour.
        std::memset(p, 0xEE, c.chunk - overhead);
        blocks.push_back(p);
    }
    EXPECT_TRUE(Consistent());
    // The blocks stay live until here, so each memset above had earlier blocks beside it to
    // damage; the walk before this loop would show a broken chunk header.
    for (uint8_t* p : blocks) dl->Free(p);
    EXPECT_EQ(dl->Walk().inUseChunks, 0u);
    EXPECT_TRUE(Consistent());
}

TEST_F(DlAllocatorTest, LargeRequestsBecomeDirectChunksReturnedAtOnce) {
    // This small block makes the allocator take its first segment, so base already includes it and
    // later growth of the footprint comes from the direct run alone. It also gives an address to
    // compare direct chunks with.
    uint8_t* small = Alloc(64);
    const uint32_t base = dl->GetFootprint();
    ASSERT_EQ(dl->GetDirectThreshold(), 256 * K);
    struct Case {
        const char* why;
        uint32_t request;
        bool direct;
        uint32_t run;
    };
    // A direct run has to hold the request plus 8 bytes of overhead and comes in steps of 64 KB.
    // 256 KB therefore doesn't fit a 256 KB run and takes 320 KB, and 1024 KB takes 1088 KB. The
    // last case has no run to check, as its footprint depends on how the segments grow.
    const Case cases[] = {
        {"at the threshold: a run of its own", 256 * K, true, 320 * K},
        {"one megabyte", 1024 * K, true, 1088 * K},
        {"below the threshold: from the segments", 256 * K - 64, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint8_t* p = Alloc(c.request);
        ASSERT_NE(p, nullptr);
        Fill(p, c.request, 3);
        uint32_t overhead = 0;
        dl->GetAllocatedSize(p, &overhead);
        EXPECT_EQ(overhead, c.direct ? 8u : 4u);
        if (c.direct) {
            EXPECT_EQ(dl->GetFootprint(), base + c.run);
            EXPECT_GT(p, small) << "direct chunks are taken top-down";
        }
        EXPECT_TRUE(Holds(p, c.request, 3));
        dl->Free(p);
        if (c.direct) {
            EXPECT_EQ(dl->GetFootprint(), base);
        }
        EXPECT_TRUE(Consistent());
    }
    dl->Free(small);
}

TEST_F(DlAllocatorTest, FreeingPastTheTrimThresholdGivesPagesBack) {
    std::vector<uint8_t*> blocks;
    // Each block takes a 1008-byte chunk (1000 + 4, rounded up to 16), so 3000 of them need
    // 3,024,000 bytes, about 2953 KB. That is where the 2900 KB lower bound below comes from.
    for (int i = 0; i < 3000; ++i) blocks.push_back(Alloc(1000));
    const uint32_t peak = dl->GetFootprint();
    EXPECT_GT(peak, 2900 * K);
    EXPECT_EQ(dl->Walk().segments, 1u) << "MEM2 runs extend one segment";
    for (uint8_t* p : blocks) dl->Free(p);
    EXPECT_LT(dl->GetFootprint(), 256 * K);
    EXPECT_LT(dl->GetTopSize(), 2 * 64 * K);
    EXPECT_TRUE(Consistent());
    // The trimmed segment grows again on demand.
    EXPECT_NE(Alloc(200 * 1000), nullptr);
    EXPECT_TRUE(Consistent());
}

// Segment 1 (128 KB) holds block a; a page owner takes the pages right
// after it, so block b starts a second segment and segment 1 is no longer
// the head.
class DlSegmentTest : public DlAllocatorTest {
protected:
    void SetUp() override {
        DlAllocatorTest::SetUp();
        // 100 KB is under the direct threshold, so the block comes from a segment. That segment is
        // 128 KB, which leaves about 28 KB behind a, too little for b.
        a = Alloc(100 * K);
        blocker = std::make_unique<memtest::PageOwner>();
        ASSERT_NE(Vorn::MemPageMarker::Alloc(nullptr, 4096, 2, *blocker,
                                             Vorn::MemSecondaryPageAlloc::Instance()),
                  nullptr);
        b = Alloc(100 * K);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(dl->Walk().segments, 2u);
        footprint = dl->GetFootprint();
    }
    void TearDown() override {
        // The blocker's pages go back before its owner object is destroyed and before the base
        // TearDown, while the page source can still be used.
        Vorn::MemPageMarker::FreeAllPages(*blocker, Vorn::MemSecondaryPageAlloc::Instance());
        blocker.reset();
        DlAllocatorTest::TearDown();
    }
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint32_t footprint = 0;
    std::unique_ptr<memtest::PageOwner> blocker;
};

TEST_F(DlSegmentTest, FreeingTheLastChunkOfANonHeadSegmentReleasesIt) {
    dl->Free(a);
    EXPECT_EQ(dl->GetFootprint(), footprint - 128 * K);
    EXPECT_EQ(dl->Walk().segments, 1u);
    EXPECT_TRUE(Consistent());
    dl->Free(b);
}

TEST_F(DlSegmentTest, WithPageReleaseOffSegmentsWaitForGarbageCollect) {
    // With release off, the free of a leaves its empty segment in place: the footprint and the
    // segment count must not move until GarbageCollect is called.
    dl->SetPageReleaseEnabled(false);
    dl->Free(a);
    EXPECT_EQ(dl->GetFootprint(), footprint);
    EXPECT_EQ(dl->Walk().segments, 2u);
    dl->GarbageCollect();
    EXPECT_EQ(dl->GetFootprint(), footprint - 128 * K);
    EXPECT_TRUE(Consistent());
    dl->Free(b);
}

TEST_F(DlAllocatorTest, ReallocationInPlaceAndByCopy) {
    // Growing into the top stays in place.
    uint8_t* p = Alloc(100);
    Fill(p, 100, 1);
    // No other block has been allocated, so the chunk borders the top and can grow from 112 to
    // 5008 bytes without moving.
    EXPECT_EQ(dl->Realloc(p, 5000), p);
    EXPECT_TRUE(Holds(p, 100, 1));
    // Shrinking stays in place and frees the surplus.
    const uint32_t used = dl->Walk().inUseBytes;
    EXPECT_EQ(dl->Realloc(p, 200), p);
    EXPECT_LT(dl->Walk().inUseBytes, used);
    EXPECT_TRUE(Holds(p, 100, 1));
    // A neighbour in use forces a copy; the old block is freed.
    uint8_t* fence = Alloc(64);
    auto* q = static_cast<uint8_t*>(dl->Realloc(p, 3000));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_TRUE(Holds(q, 100, 1));
    // The old address no longer names a live block, and the allocator reports size 0 for it.
    EXPECT_EQ(dl->GetAllocatedSize(p, nullptr), 0u);
    // Direct chunks never change size in place.
    auto* big = static_cast<uint8_t*>(dl->Realloc(nullptr, 300 * K));
    ASSERT_NE(big, nullptr);
    Fill(big, 300 * K, 9);
    auto* bigger = static_cast<uint8_t*>(dl->Realloc(big, 400 * K));
    ASSERT_NE(bigger, nullptr);
    EXPECT_NE(bigger, big);
    EXPECT_TRUE(Holds(bigger, 300 * K, 9));
    // Size 0 frees.
    EXPECT_EQ(dl->Realloc(bigger, 0), nullptr);
    EXPECT_EQ(dl->Realloc(q, 0), nullptr);
    dl->Free(fence);
    EXPECT_EQ(dl->Walk().inUseChunks, 0u);
    EXPECT_TRUE(Consistent());
}

TEST_F(DlAllocatorTest, AlignedRequestsAndReallocations) {
    struct Case {
        uint32_t alignment;
        uint32_t expected;  // the alignment actually guaranteed
        uint32_t size;
    };
    // The guarantee can exceed the request: 8 becomes 16, which every block has anyway, and 48 is
    // rounded up to the next power of two, 64.
    const Case cases[] = {
        {8, 16, 10},     {16, 16, 100},   {32, 32, 1},        {48, 64, 100},
        {64, 64, 5000},  {256, 256, 24},  {4096, 4096, 4096}, {65536, 65536, 300 * K},
    };
    std::vector<uint8_t*> blocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << ", size " << c.size);
        auto* p = static_cast<uint8_t*>(dl->AllocAligned(c.size, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected, 0u);
        uint32_t overhead = 0;
        EXPECT_GE(dl->GetAllocatedSize(p, &overhead) - overhead, c.size);
        Fill(p, c.size, 5);
        // Doubling the size makes the block outgrow its request, and the alignment has to hold
        // again at the new address if it moves. Just the first c.size bytes are compared, as the
        // rest was never filled.
        auto* q = static_cast<uint8_t*>(dl->ReallocAligned(p, c.size * 2, c.alignment));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % c.expected, 0u);
        EXPECT_TRUE(Holds(q, c.size, 5));
        blocks.push_back(q);
        EXPECT_TRUE(Consistent());
    }
    for (uint8_t* p : blocks) dl->Free(p);
    EXPECT_EQ(dl->Walk().inUseChunks, 0u);
    EXPECT_TRUE(Consistent());
}

TEST_F(DlAllocatorTest, BadRequestsFailCleanly) {
    memtest::FatalRecorder fatal;
    uint8_t* p = Alloc(100);
    Fill(p, 100, 4);
    struct Case {
        const char* why;
        uint32_t size;
    };
    // Requests that can't be met are ordinary failures: each call returns null, the fatal hook
    // stays silent and the live block p keeps its contents.
    const Case oversized[] = {
        {"the largest request", MemAllocDl283::kMaxRequest},
        {"all ones", 0xFFFFFFFFu},
        {"more than the page source holds", 100u << 20},
    };
    for (const Case& c : oversized) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dl->Alloc(c.size), nullptr);
        EXPECT_EQ(dl->AllocAligned(c.size, 64), nullptr);
        EXPECT_EQ(dl->Realloc(p, c.size), nullptr);
        EXPECT_TRUE(Holds(p, 100, 4)) << "a failed reallocation leaves the block";
    }
    EXPECT_EQ(fatal.Fired(), 0);
    EXPECT_TRUE(Consistent());

    struct Misuse {
        const char* why;
        void (*act)(MemAllocDl283&, uint8_t*);
    };
    // Misuse, unlike an oversized request, must reach the fatal hook exactly once per call and
    // leave the heap consistent. The lambdas capture nothing, so they convert to the plain
    // function pointer in Misuse.
    const Misuse misuses[] = {
        {"free of a pointer inside a block", [](MemAllocDl283& a, uint8_t* q) { a.Free(q + 4); }},
        {"second free", [](MemAllocDl283& a, uint8_t* q) { a.Free(q); }},
        {"reallocation after free", [](MemAllocDl283& a, uint8_t* q) { a.Realloc(q, 10); }},
    };
    // p is freed before the loop, so all three cases act on a stale address. Nothing is allocated
    // between them, so the address can't be handed out again and turn a bad call into a valid one.
    dl->Free(p);
    for (const Misuse& m : misuses) {
        SCOPED_TRACE(m.why);
        const int before = fatal.Fired();
        m.act(*dl, p);
        EXPECT_EQ(fatal.Fired(), before + 1);
        EXPECT_TRUE(Consistent());
    }
    // A double free after the chunk merged with its free neighbour.
    uint8_t* x = Alloc(100);
    uint8_t* y = Alloc(100);
    uint8_t* z = Alloc(100);
    dl->Free(x);
    dl->Free(y);
    const int before = fatal.Fired();
    // After the merge, y lies inside a larger free chunk instead of at the start of one, so the
    // second free has to be caught from a stale position.
    dl->Free(y);
    EXPECT_EQ(fatal.Fired(), before + 1);
    EXPECT_TRUE(Consistent());
    dl->Free(z);
    EXPECT_EQ(dl->GetAllocatedSize(nullptr, nullptr), 0u);
}

TEST_F(DlAllocatorTest, RandomWorkKeepsEveryBlockIntact) {
    struct Block {
        uint8_t* p;
        uint32_t size;
        uint8_t seed;
    };
    std::vector<Block> live;
    // The fixed seed makes each run repeat the same sequence, so a step number in a failure
    // message can be reached again.
    memtest::Lcg rng(2024);
    const uint32_t sizes[] = {1, 8, 24, 100, 236, 300, 1000, 4000, 20000, 70000, 300000};
    for (int step = 0; step < 10000; ++step) {
        const uint32_t choice = rng.Below(100);
        // Below 400 live blocks, 45 in 100 steps allocate, 15 reallocate and 40 free. At 400 the
        // allocating share falls through to reallocation, which caps the list; an empty list
        // always allocates, so the pick below has something to choose from.
        if (live.empty() || (choice < 45 && live.size() < 400)) {
            uint32_t size = sizes[rng.Below(11)];
            // Picks a size from 1 up to the table entry. The 300000 entry can pass the 262144-byte
            // threshold, so direct chunks are mixed with segment chunks.
            size = 1 + rng.Below(size);
            const auto seed = static_cast<uint8_t>(rng.Next());
            auto* p = static_cast<uint8_t*>(rng.Below(8) == 0 ? dl->AllocAligned(size, 64)
                                                              : dl->Alloc(size));
            ASSERT_NE(p, nullptr);
            Fill(p, size, seed);
            live.push_back({p, size, seed});
        } else {
            const uint32_t pick = rng.Below(static_cast<uint32_t>(live.size()));
            Block& b = live[pick];
            ASSERT_TRUE(Holds(b.p, b.size, b.seed)) << "step " << step;
            if (choice < 60) {
                // A 100-byte block gets a new size from 1 to 264, so it may shrink or grow. From
                // 200000 bytes up a block can't grow, which bounds the memory in use. The size is
                // never 0, which would free the block and return null.
                const uint32_t size = 1 + rng.Below(b.size < 200000 ? b.size * 2 + 64 : b.size);
                auto* q = static_cast<uint8_t*>(dl->Realloc(b.p, size));
                ASSERT_NE(q, nullptr);
                ASSERT_TRUE(Holds(q, size < b.size ? size : b.size, b.seed));
                // The seed changes with each reallocation, so every byte of the new pattern
                // differs from the old one at the same place and stale contents can't pass the
                // next check.
                b = {q, size, static_cast<uint8_t>(b.seed + 1)};
                Fill(q, size, b.seed);
            } else {
                dl->Free(b.p);
                // The last entry fills the gap, as the order of the list doesn't matter. The
                // reference b must not be used after this, since it now names another block or a
                // removed one.
                live[pick] = live.back();
                live.pop_back();
            }
        }
        if (step % 1000 == 0) {
            ASSERT_TRUE(Consistent()) << "step " << step;
        }
    }
    for (const Block& b : live) {
        ASSERT_TRUE(Holds(b.p, b.size, b.seed));
        dl->Free(b.p);
    }
    const Vorn::MemDlStats stats = dl->Walk();
    EXPECT_TRUE(stats.consistent);
    EXPECT_EQ(stats.inUseChunks, 0u);
    // Earlier frees may already have given pages back, so the trim is required not to raise the
    // footprint, rather than to lower it.
    const uint32_t footprint = dl->GetFootprint();
    dl->TrimUnusedPages();
    EXPECT_LE(dl->GetFootprint(), footprint);
    EXPECT_TRUE(Consistent());
}

}  // namespace
