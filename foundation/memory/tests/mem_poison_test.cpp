// What AddressSanitizer is told about our allocators' blocks: every byte a
// caller may use is addressable while the block is out and poisoned once it
// is back, so that a read through a stale pointer is reported. Skipped in
// builds without AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_poison.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemIsPoisoned;

Vorn::MemPageInterface& PoisonTestPages() { return Vorn::MemSecondaryPageAlloc::Instance(); }

// How many of [p, p + size) would be reported.
uint32_t BytesPoisoned(const void* p, uint32_t size) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < size; ++i) n += MemIsPoisoned(static_cast<const uint8_t*>(p) + i) ? 1 : 0;
    return n;
}

class MemPoisonTest : public memtest::MemSystemTest {
protected:
    void SetUp() override {
        MemSystemTest::SetUp();
        if (!Vorn::kMemPoisoning) GTEST_SKIP() << "built without AddressSanitizer";
    }
};

TEST_F(MemPoisonTest, GeneralAllocatorBlocksArePoisonedWholeWhileFree) {
    Vorn::MemAllocDl283 dl(PoisonTestPages());
    // Small-bin sizes, a tree-bin size (the free chunk holds tree links in
    // its first bytes), and one on each side of a 16-byte class.
    for (const uint32_t size : {1u, 24u, 28u, 29u, 200u, 1000u, 5000u}) {
        SCOPED_TRACE(size);
        auto* keep = static_cast<uint8_t*>(dl.Alloc(64));  // no merging into the top
        auto* p = static_cast<uint8_t*>(dl.Alloc(size));
        auto* after = static_cast<uint8_t*>(dl.Alloc(64));
        ASSERT_TRUE(keep != nullptr && p != nullptr && after != nullptr);
        EXPECT_EQ(BytesPoisoned(p, size), 0u);
        std::memset(p, 0x5A, size);
        dl.Free(p);
        EXPECT_EQ(BytesPoisoned(p, size), size) << "the links of the free chunk are inside";
        EXPECT_EQ(BytesPoisoned(after, 64), 0u) << "the neighbour stays addressable";
        EXPECT_EQ(BytesPoisoned(keep, 64), 0u);
        auto* again = static_cast<uint8_t*>(dl.Alloc(size));
        ASSERT_EQ(again, p) << "the same chunk comes back";
        EXPECT_EQ(BytesPoisoned(again, size), 0u);
        dl.Free(again);
        dl.Free(after);
        dl.Free(keep);
    }
    EXPECT_TRUE(dl.Walk().consistent);
}

TEST_F(MemPoisonTest, GeneralAllocatorReallocationAndAlignment) {
    Vorn::MemAllocDl283 dl(PoisonTestPages());
    auto* a = static_cast<uint8_t*>(dl.Alloc(100));
    auto* wall = dl.Alloc(16);  // a copy, not a growth in place
    std::memset(a, 1, 100);
    auto* moved = static_cast<uint8_t*>(dl.Realloc(a, 400));
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(moved, a);
    EXPECT_EQ(BytesPoisoned(a, 100), 100u) << "the block left behind";
    EXPECT_EQ(BytesPoisoned(moved, 400), 0u);
    // Shrunk in place: the tail given back is poisoned, the rest is not.
    auto* shrunk = static_cast<uint8_t*>(dl.Realloc(moved, 100));
    ASSERT_EQ(shrunk, moved);
    EXPECT_EQ(BytesPoisoned(shrunk, 100), 0u);
    EXPECT_GT(BytesPoisoned(shrunk + 128, 256), 200u);
    // Grown into the top in place: the new bytes are addressable.
    auto* top = static_cast<uint8_t*>(dl.Alloc(48));
    dl.Free(top);
    auto* grown = static_cast<uint8_t*>(dl.Realloc(shrunk, 3000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(BytesPoisoned(grown, 3000), 0u);
    auto* aligned = static_cast<uint8_t*>(dl.AllocAligned(200, 256));
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
    EXPECT_EQ(BytesPoisoned(aligned, 200), 0u);
    dl.Free(aligned);
    EXPECT_EQ(BytesPoisoned(aligned, 200), 200u);
    dl.Free(grown);
    dl.Free(wall);
    EXPECT_TRUE(dl.Walk().consistent);
}

TEST_F(MemPoisonTest, PagesGoBackToTheirSourceAddressable) {
    uint8_t* block;
    {
        Vorn::MemAllocDl283 dl(PoisonTestPages());
        block = static_cast<uint8_t*>(dl.Alloc(300));
        dl.Alloc(32);
        dl.Free(block);
        ASSERT_EQ(BytesPoisoned(block, 300), 300u);
    }
    // The pages are back in the reserve: whoever takes them next must not
    // meet the freed block's poison.
    EXPECT_EQ(BytesPoisoned(block, 300), 0u);
    Vorn::MemAllocDl283 direct(PoisonTestPages());
    auto* big = static_cast<uint8_t*>(direct.Alloc(direct.GetDirectThreshold() + 1));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(BytesPoisoned(big, 4096), 0u);
    direct.Free(big);
    EXPECT_EQ(BytesPoisoned(big, 4096), 0u) << "a direct chunk's run went back whole";
}

TEST_F(MemPoisonTest, FixedCellsArePoisonedWholeWhileFree) {
    Vorn::MemAllocFixed fixed(40, 8, PoisonTestPages());
    auto* a = static_cast<uint8_t*>(fixed.Alloc(40));
    auto* b = static_cast<uint8_t*>(fixed.Alloc(40));
    EXPECT_EQ(BytesPoisoned(a, 40) + BytesPoisoned(b, 40), 0u);
    fixed.Free(a);
    EXPECT_EQ(BytesPoisoned(a, 40), 40u) << "the free-list link included";
    EXPECT_EQ(BytesPoisoned(b, 40), 0u);
    fixed.Free(b);
    EXPECT_EQ(fixed.Alloc(40), b);
    EXPECT_EQ(BytesPoisoned(b, 40), 0u);
    EXPECT_EQ(fixed.Alloc(40), a) << "the list survived its poison";
    EXPECT_EQ(BytesPoisoned(a, 40), 0u);
}

TEST_F(MemPoisonTest, StackBytesAboveARolledBackMarkerArePoisoned) {
    Vorn::MemAllocStack stack(8192, 8, PoisonTestPages());
    void* marker = stack.GetMarker();
    auto* a = static_cast<uint8_t*>(stack.InternalAlloc(24));
    auto* b = static_cast<uint8_t*>(stack.InternalAllocAligned(10, 64));
    EXPECT_EQ(BytesPoisoned(a, 24) + BytesPoisoned(b, 10), 0u);
    stack.FreeMarker(marker);
    EXPECT_EQ(BytesPoisoned(a, 24), 24u);
    EXPECT_EQ(BytesPoisoned(b, 10), 10u);
    // The padding before an aligned block is copied by a reallocation.
    auto* c = static_cast<uint8_t*>(stack.InternalAlloc(8));
    auto* d = static_cast<uint8_t*>(stack.InternalReallocAligned(c, 8, 256));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BytesPoisoned(c, static_cast<uint32_t>(d + 8 - c)), 0u);
}

// The report itself: a read of a freed block of the general allocator stops
// the program with the sanitizer's use-after-poison report.
TEST_F(MemPoisonTest, AReadOfAFreedBlockIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Vorn::MemAllocDl283 dl(PoisonTestPages());
            auto* p = static_cast<volatile uint8_t*>(dl.Alloc(48));
            dl.Alloc(16);
            dl.Free(const_cast<uint8_t*>(p));
            (void)p[0];
        },
        "use-after-poison");
}

}  // namespace
