// The page marker over the running memory system: marks of one- and
// two-page allocations, frees measured from the marks, allocations across a
// 16 MB region boundary, the owner lookup, queries and the allocator limit.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "foundation/memory/mem_pages.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemPageMarker;

constexpr uint32_t kPage = 4096;

using memtest::PageOwner;

class PageMarkerTest : public memtest::MemSystemTest {
protected:
    // The owner gets its marker index on construction, so the optional delays that until the base
    // set-up has run. Tear-down destroys it before the base class takes its turn.
    void SetUp() override {
        MemSystemTest::SetUp();
        ownerStore.emplace();
    }
    void TearDown() override {
        ownerStore.reset();
        MemSystemTest::TearDown();
    }
    Vorn::MemPageInterface& Mem2() { return Vorn::MemSecondaryPageAlloc::Instance(); }
    // Allocates for the fixture's owner from MEM2. A null address leaves the place to the page
    // source.
    uint8_t* Alloc(void* at, uint32_t size, uint8_t flags = 2) {
        return static_cast<uint8_t*>(MemPageMarker::Alloc(at, size, flags, Owner(), Mem2()));
    }
    PageOwner& Owner() { return *ownerStore; }
    std::optional<PageOwner> ownerStore;
};

TEST_F(PageMarkerTest, MarksCarryTheOwnerAndTheLastPageBit) {
    const uint8_t index = Owner().GetPageMarkerIndex();
    // The index has to fit in the low seven bits, because 0x80 flags the last page of an
    // allocation. With index 5 a single page is marked 0x85, and two pages are marked 0x05 and
    // 0x85.
    ASSERT_LT(index, 127);
    uint8_t* one = Alloc(nullptr, kPage);
    uint8_t* two = Alloc(nullptr, 2 * kPage);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(MemPageMarker::GetMark(one), index | 0x80);
    EXPECT_EQ(MemPageMarker::GetMark(two), index);
    EXPECT_EQ(MemPageMarker::GetMark(two + kPage), index | 0x80);
    EXPECT_EQ(Owner().GetPageBytes(), 3 * kPage);
    // The last byte of a page still belongs to it, and offset 5000 lies in the second page of the
    // pair, so the lookup works from any address inside.
    for (uint8_t* p : {one, one + kPage - 1, two + 5000}) {
        EXPECT_EQ(MemPageMarker::GetAllocatorFromData(p), &Owner());
        EXPECT_TRUE(MemPageMarker::ValidatePointer(p));
    }
    void* start = nullptr;
    void* end = nullptr;
    // Asked from the middle of the second page, the bounds still reach back to the first one. The
    // end is exclusive.
    ASSERT_TRUE(MemPageMarker::GetPageAllocationBounds(two + kPage + 10, &start, &end));
    EXPECT_EQ(start, two);
    EXPECT_EQ(end, two + 2 * kPage);

    // Size 0: the length comes from the marks.
    MemPageMarker::Free(two, 0, 2, Owner(), Mem2());
    EXPECT_EQ(MemPageMarker::GetMark(two + kPage), MemPageMarker::kNoOwner);
    EXPECT_EQ(MemPageMarker::GetAllocatorFromData(two), nullptr);
    EXPECT_EQ(Owner().GetPageBytes(), kPage);
    Vorn::PageQueryInfo info{};
    // Asks the page source itself, to show that the pages went back and not merely that their
    // marks were cleared.
    ASSERT_TRUE(Mem2().PageQuery(two + kPage, info));
    EXPECT_EQ(info.status, Vorn::MEM_PAGE_STATUS_FREE);
    // Takes no address: the remaining single page is found through its owner.
    MemPageMarker::FreeAllPages(Owner(), Mem2());
    EXPECT_EQ(Owner().GetPageBytes(), 0u);
    EXPECT_EQ(MemPageMarker::GetMark(one), MemPageMarker::kNoOwner);
}

TEST_F(PageMarkerTest, AllocationAcrossARegionBoundaryUsesTwoTables) {
    auto& reserve = Vorn::MemSecondaryPageAlloc::Instance().GetReserve();
    const uintptr_t first = reserve.GetFirstPage();
    // Finds the first 16 MB multiple that has at least one page of the reserve before it. If the
    // first page were at 0x5000, then 0x6000 + 0xFFFFFF = 0x1005FFF, which rounds down to
    // 0x1000000.
    const uintptr_t boundary = (first + kPage + (1u << 24) - 1) & ~uintptr_t{(1u << 24) - 1};
    ASSERT_LT(boundary + kPage, first + uintptr_t{reserve.GetPageCount()} * kPage);
    const uint32_t tablesBefore = MemPageMarker::GetRegionTableCount();
    // One page lies on either side of the boundary. Each side needs its own region table, so the
    // count rises by two.
    uint8_t* p = Alloc(reinterpret_cast<void*>(boundary - kPage), 2 * kPage, 3);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p), boundary - kPage);
    EXPECT_EQ(MemPageMarker::GetRegionTableCount(), tablesBefore + 2);
    EXPECT_EQ(MemPageMarker::GetMark(p), Owner().GetPageMarkerIndex());
    EXPECT_EQ(MemPageMarker::GetMark(p + kPage), Owner().GetPageMarkerIndex() | 0x80);
    void* start = nullptr;
    ASSERT_TRUE(MemPageMarker::GetPageAllocationBounds(p + kPage, &start, nullptr));
    EXPECT_EQ(start, p);
    // The total counts the tables as well, one page each, on top of the two data pages.
    EXPECT_EQ(MemPageMarker::GetTotalSystemMemoryAllocated(),
              MemPageMarker::GetRegionTableCount() * kPage + 2 * kPage);
    MemPageMarker::FreeAllPages(Owner(), Mem2());
    EXPECT_EQ(MemPageMarker::GetMark(p + kPage), MemPageMarker::kNoOwner);
    EXPECT_EQ(Owner().GetPageBytes(), 0u);
}

TEST_F(PageMarkerTest, QueryFillsTheAllocationStartAndRemainingLength) {
    uint8_t* p = Alloc(nullptr, 3 * kPage);
    ASSERT_NE(p, nullptr);
    Vorn::PageQueryInfo info{};
    // The address is rounded down to its page, the second of three, so the length left up to the
    // end of the allocation is two pages.
    ASSERT_TRUE(MemPageMarker::PageQuery(p + kPage + 7, info, Mem2()));
    EXPECT_EQ(info.pageAddress, reinterpret_cast<uintptr_t>(p + kPage));
    EXPECT_EQ(info.allocationStart, reinterpret_cast<uintptr_t>(p));
    EXPECT_EQ(info.length, 2 * kPage);
    EXPECT_EQ(info.status, Vorn::MEM_PAGE_STATUS_COMMITTED);
}

TEST_F(PageMarkerTest, FreeOfPagesTheAllocatorDoesNotOwnIsRefused) {
    memtest::FatalRecorder fatal;
    PageOwner other;
    uint8_t* p = Alloc(nullptr, 2 * kPage);
    MemPageMarker::Free(p, 2 * kPage, 2, other, Mem2());
    EXPECT_EQ(fatal.Fired(), 1);
    // The allocation has two pages and the request names three. The free is refused as a whole, so
    // both pages keep their owner and the byte count stays.
    MemPageMarker::Free(p, 3 * kPage, 2, Owner(), Mem2());
    EXPECT_EQ(fatal.Fired(), 2);
    EXPECT_EQ(MemPageMarker::GetAllocatorFromData(p + kPage), &Owner());
    EXPECT_EQ(Owner().GetPageBytes(), 2 * kPage);
}

TEST_F(PageMarkerTest, OnlyOneHundredAndTwentySevenAllocatorsRegister) {
    std::vector<std::unique_ptr<PageOwner>> owners;
    uint32_t registered = 0;
    // The running system may have registered allocators of its own, so those are counted before
    // the test adds more.
    for (uint32_t i = 0; i < 127; ++i) {
        if (MemPageMarker::GetAllocatorAt(static_cast<uint8_t>(i)) != nullptr) ++registered;
    }
    while (owners.size() < 200) {
        owners.push_back(std::make_unique<PageOwner>());
        if (owners.back()->GetPageMarkerIndex() == Vorn::MEM_NO_MARKER_INDEX) break;
    }
    // The last owner created is the one that got no index, hence the minus one. With 3 registered
    // beforehand, 124 more succeed and the next fails: 3 + 125 - 1 = 127.
    EXPECT_EQ(registered + owners.size() - 1, 127u);
    PageOwner& unregistered = *owners.back();
    EXPECT_FALSE(MemPageMarker::RegisterAllocator(unregistered));
    // Pages that could carry no owner would be lost to every free.
    EXPECT_EQ(MemPageMarker::Alloc(nullptr, kPage, 2, unregistered, Mem2()), nullptr);
    // Destroying the owners gives their indexes back, so a new one can register again.
    owners.clear();
    PageOwner again;
    EXPECT_NE(again.GetPageMarkerIndex(), Vorn::MEM_NO_MARKER_INDEX);
}

}  // namespace
