// The page reserve on its own, over a private mapping below 4 GiB: layout,
// best-fit and top-down reservations, merges, queries, collation and a
// randomised run checked against a model after every step.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <vector>

#include "foundation/memory/mem_pages.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemPageReserve;
using Vorn::PageQueryInfo;

constexpr uint32_t kPage = 4096;

// Owns an anonymous mapping for its lifetime. MAP_32BIT keeps it at a low address, which the
// reserve needs because it refuses memory from 4 GiB upwards.
class Region {
public:
    explicit Region(uint32_t bytes) : m_bytes(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. It is turned into null here so
        // that callers and the destructor have one value to test.
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Region() {
        if (m_base != nullptr) munmap(m_base, m_bytes);
    }
    uint8_t* Base() const { return m_base; }

private:
    uint8_t* m_base;
    uint32_t m_bytes;
};

class PageReserveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(region.Base(), nullptr);
        ASSERT_TRUE(reserve.InitPages(region.Base(), 64 * kPage, kPage));
        // The region starts on a page boundary, so there is no gap for the status array and it
        // costs the first of the 64 pages.
        ASSERT_EQ(reserve.GetPageCount(), 63u);
    }
    // Indexes count from the first usable page, not from the start of the region, so this works
    // only once the reserve has been initialised.
    uint8_t* Page(uint32_t i) const {
        return reinterpret_cast<uint8_t*>(reserve.GetFirstPage()) + i * kPage;
    }
    uint32_t IndexOf(void* p) const {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) - reserve.GetFirstPage()) / kPage);
    }
    // Takes every page, then gives back the listed runs {first, count} in order.
    void Layout(std::initializer_list<std::pair<uint32_t, uint32_t>> freeRuns) {
        // Needs an untouched reserve: a request for all 63 pages can only succeed while nothing is
        // taken.
        ASSERT_EQ(reserve.AllocPage(nullptr, 63 * kPage, 3), Page(0));
        // The order of the list matters, because runs of equal length are later served in the
        // order they were freed.
        for (auto [first, count] : freeRuns) reserve.FreePage(Page(first), count * kPage, 2);
        ASSERT_TRUE(reserve.Validate());
    }

    // Declared before the reserve so that the mapping is released after the reserve has been
    // destroyed.
    Region region{64 * kPage};
    MemPageReserve reserve;
};

TEST(PageReserveInitTest, LaysOutStatusArrayAndPages) {
    Region region(64 * kPage);
    ASSERT_NE(region.Base(), nullptr);
    struct Case {
        const char* why;
        uint32_t offset;
        uint32_t length;
        bool ok;
        uint32_t firstPageOffset;
        uint32_t count;
    };
    // The count is what fits between the first page and the end of the range. Offset 100 ends at
    // 65636, and (65636 - 4096) / 4096 gives 15. Offset 4094 is rounded to 4096, the array takes
    // that page, and (69630 - 8192) / 4096 gives 14.
    const Case cases[] = {
        {"aligned start: the array takes the first page", 0, 32 * kPage, true, kPage, 31},
        {"the array fits in the gap before the first boundary", 100, 16 * kPage, true, kPage, 15},
        {"a gap of 96 bytes still holds a 4-byte array", 4000, 16 * kPage, true, kPage, 15},
        {"start rounded to 4 lands on a boundary", 4094, 16 * kPage, true, 2 * kPage, 14},
        {"one page cannot hold the array and a page", 0, kPage, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MemPageReserve reserve;
        EXPECT_EQ(reserve.InitPages(region.Base() + c.offset, c.length, kPage), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(reserve.GetFirstPage(), reinterpret_cast<uintptr_t>(region.Base()) + c.firstPageOffset);
        EXPECT_EQ(reserve.GetPageCount(), c.count);
        // No page may reach beyond the memory handed in, which matters for the cases whose end is
        // not on a page boundary.
        EXPECT_LE(reserve.GetFirstPage() + uintptr_t{c.count} * kPage,
                  reinterpret_cast<uintptr_t>(region.Base()) + c.offset + c.length);
        EXPECT_EQ(reserve.GetFreeRunCount(), 1u);
        EXPECT_TRUE(reserve.Validate());
    }
    MemPageReserve above;
    // The first address that does not fit in 32 bits is refused.
    EXPECT_FALSE(above.InitPages(reinterpret_cast<void*>(uintptr_t{1} << 32), 1 << 20, kPage));
}

TEST_F(PageReserveTest, FreedNeighboursMergeOnEitherSide) {
    struct Case {
        const char* why;
        std::vector<int> order;  // indices of runs A, B, C
    };
    const Case cases[] = {
        {"B joins A on its left", {0, 1, 2}},
        {"B joins C on its right", {2, 1, 0}},
        {"B joins both", {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        void* runs[3];
        // The runs land on pages 0, 3 and 6. Each case ends with a single free run of 63 pages, so
        // the next one starts from the same state without a new reserve.
        for (void*& run : runs) run = reserve.AllocPage(nullptr, 3 * kPage, 3);
        ASSERT_EQ(runs[1], Page(3));
        ASSERT_EQ(runs[2], Page(6));
        for (int i : c.order) {
            reserve.FreePage(runs[i], 3 * kPage, 2);
            EXPECT_TRUE(reserve.Validate());
        }
        EXPECT_EQ(reserve.GetFreeRunCount(), 1u);
        EXPECT_EQ(reserve.GetFreePageCount(), 63u);
    }
}

TEST_F(PageReserveTest, TopDownTakesHighestLargerRunElseLowestExactRun) {
    Layout({{10, 4}, {20, 2}, {30, 3}, {40, 2}});
    // The exact run at 40 lies higher, but the larger run at 30 serves first.
    void* p = reserve.AllocPage(nullptr, 2 * kPage, 1 | 2 | 4);
    // Of the two runs longer than two pages, the one at 30 lies higher. The pages come from its
    // end: 30 + 3 - 2 = 31.
    EXPECT_EQ(p, Page(31));
    EXPECT_TRUE(reserve.Validate());

    // Laid over the same memory, so it overwrites the status array of the fixture's reserve, which
    // must not allocate or free after this. Page() still works because it merely reads the first
    // page address, the same for both.
    MemPageReserve exactOnly;
    ASSERT_TRUE(exactOnly.InitPages(region.Base(), 64 * kPage, kPage));
    ASSERT_NE(exactOnly.AllocPage(nullptr, 63 * kPage, 3), nullptr);
    exactOnly.FreePage(Page(20), 2 * kPage, 2);
    exactOnly.FreePage(Page(40), 2 * kPage, 2);
    // With no longer run to cut from, the exact runs are used from the lowest up, until nothing is
    // left for the last request.
    EXPECT_EQ(exactOnly.AllocPage(nullptr, 2 * kPage, 1 | 2 | 4), Page(20));
    EXPECT_EQ(exactOnly.AllocPage(nullptr, 2 * kPage, 1 | 2 | 4), Page(40));
    EXPECT_EQ(exactOnly.AllocPage(nullptr, kPage, 1 | 2 | 4), nullptr);
}

TEST_F(PageReserveTest, BestFitTakesSmallestFittingRunFromItsStart) {
    Layout({{10, 4}, {20, 2}, {30, 3}, {40, 2}});
    // Exactly three pages, so the run of four at 10 stays whole for the later request.
    EXPECT_EQ(reserve.AllocPage(nullptr, 3 * kPage, 3), Page(30));
    // Two runs of two pages: the one freed first is first in size order.
    EXPECT_EQ(reserve.AllocPage(nullptr, 2 * kPage, 3), Page(20));
    // The runs left have four and two pages. The shorter one is split from its start, which leaves
    // page 41 alone for the request two lines on.
    EXPECT_EQ(reserve.AllocPage(nullptr, kPage, 3), Page(40));
    EXPECT_EQ(reserve.AllocPage(nullptr, 4 * kPage, 3), Page(10));
    EXPECT_EQ(reserve.AllocPage(nullptr, kPage, 3), Page(41));
    EXPECT_EQ(reserve.AllocPage(nullptr, kPage, 3), nullptr);
    EXPECT_TRUE(reserve.Validate());
}

TEST_F(PageReserveTest, ReservingAtAnAddressNeedsAllItsPagesFree) {
    // Flags 1 and 2 reserve and commit; 3 does both in one step.
    EXPECT_EQ(reserve.AllocPage(Page(7), 2 * kPage, 3), Page(7));
    EXPECT_EQ(reserve.GetPageStatus(7), Vorn::MEM_PAGE_STATUS_COMMITTED);
    // Page 8 is taken: the request goes elsewhere (best fit: page 0).
    EXPECT_EQ(reserve.AllocPage(Page(8), 2 * kPage, 3), Page(0));
    EXPECT_EQ(reserve.AllocPage(Page(9), 2 * kPage, 1), Page(9));
    EXPECT_EQ(reserve.GetPageStatus(9), Vorn::MEM_PAGE_STATUS_RESERVED);
    // Commit alone applies to reserved pages only.
    EXPECT_EQ(reserve.AllocPage(Page(9), 2 * kPage, 2), Page(9));
    EXPECT_EQ(reserve.GetPageStatus(10), Vorn::MEM_PAGE_STATUS_COMMITTED);
    // Page 20 is free but was never reserved, so there is nothing to commit and the result is
    // null.
    EXPECT_EQ(reserve.AllocPage(Page(20), kPage, 2), nullptr);
    EXPECT_TRUE(reserve.Validate());
}

TEST_F(PageReserveTest, FailedReservationCollatesTheStatusArray) {
    ASSERT_NE(reserve.AllocPage(nullptr, 10 * kPage, 3), nullptr);
    // Drops the index of free runs while the status array still knows that pages 10 to 62 are
    // free.
    reserve.ReleasePages();
    EXPECT_EQ(reserve.GetFreeRunCount(), 0u);
    // The empty index cannot serve this, so the search rebuilds it from the status array and then
    // succeeds at page 10. Three pages remain, which is why the request for four fails.
    EXPECT_EQ(reserve.AllocPage(nullptr, 50 * kPage, 3), Page(10));
    EXPECT_TRUE(reserve.Validate());
    EXPECT_EQ(reserve.AllocPage(nullptr, 4 * kPage, 3), nullptr);
}

TEST_F(PageReserveTest, FailedSearchOnExactIndexesChangesNothing) {
    // Single free pages between taken ones: no run of two anywhere.
    Layout({{1, 1}, {5, 1}, {9, 1}, {40, 1}});
    // Runs the failing search from both ends. The index already matches the status array, so a
    // rebuild must leave the same four runs.
    for (const uint8_t flags : {uint8_t{1}, uint8_t{1 | Vorn::MEM_PAGE_TOP_DOWN}}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(reserve.AllocPage(nullptr, 2 * kPage, flags), nullptr);
        EXPECT_EQ(reserve.GetFreeRunCount(), 4u);
        EXPECT_TRUE(reserve.Validate());
    }
    // A neighbour given back makes the run the failed searches lacked.
    reserve.FreePage(Page(6), kPage, 2);
    EXPECT_EQ(reserve.AllocPage(nullptr, 2 * kPage, 1 | Vorn::MEM_PAGE_TOP_DOWN), Page(5));
    EXPECT_TRUE(reserve.Validate());
}

TEST_F(PageReserveTest, QueryReportsStatusAndRunLengths) {
    // Pages 0 to 4 become committed, 5 to 9 reserved, and 10 to 62 stay free, a run of 53. Lengths
    // are known for free pages alone and count from the queried page: from 60 there are three
    // left.
    ASSERT_EQ(reserve.AllocPage(nullptr, 5 * kPage, 3), Page(0));
    ASSERT_EQ(reserve.AllocPage(nullptr, 5 * kPage, 1), Page(5));
    struct Case {
        const char* why;
        void* address;
        bool ok;
        uint32_t status;
        uint32_t length;
    };
    const Case cases[] = {
        {"null", nullptr, true, 0, Vorn::MEM_PAGE_LENGTH_UNKNOWN},
        {"committed, mid-page", Page(2) + 123, true, 3, Vorn::MEM_PAGE_LENGTH_UNKNOWN},
        {"reserved", Page(6), true, 1, Vorn::MEM_PAGE_LENGTH_UNKNOWN},
        {"start of the free run", Page(10), true, 0, 53 * kPage},
        {"inside the free run", Page(60), true, 0, 3 * kPage},
        {"outside the region", region.Base(), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageQueryInfo info{};
        ASSERT_EQ(reserve.PageQuery(c.address, info), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.length, c.length);
    }
}

TEST_F(PageReserveTest, FreeingFreePagesOrForeignAddressesIsFatal) {
    memtest::FatalRecorder fatal;
    void* p = reserve.AllocPage(nullptr, 2 * kPage, 3);
    reserve.FreePage(p, 2 * kPage, 2);
    // The same pages are already free, so this second call is the one reported.
    reserve.FreePage(p, 2 * kPage, 2);
    EXPECT_EQ(fatal.Fired(), 1);
    // The start of the region holds the status array and is not one of the reserve's pages.
    reserve.FreePage(region.Base(), kPage, 2);
    EXPECT_EQ(fatal.Fired(), 2);
    EXPECT_TRUE(reserve.Validate());
    // The refused frees changed nothing: 63 pages are free, not more.
    EXPECT_EQ(reserve.GetFreePageCount(), 63u);
}

TEST_F(PageReserveTest, RandomReservationsAgreeWithAModel) {
    struct Run {
        uint32_t first;
        uint32_t count;
    };
    // One entry per page with the values the reserve itself reports, 0 for free and 3 for
    // committed, so the two can be compared directly.
    std::vector<uint32_t> model(63, 0);
    std::vector<Run> runs;
    // The fixed seed makes a failing step come up again at the same number.
    memtest::Lcg rng(12345);
    for (int step = 0; step < 3000; ++step) {
        // About 55 steps in 100 allocate, and an empty list forces an allocation so that there is
        // something to free.
        if (runs.empty() || rng.Below(100) < 55) {
            const uint32_t count = 1 + rng.Below(6);
            uint8_t flags = static_cast<uint8_t>(1 | 2 | (rng.Below(2) ? 4 : 0));
            // One request in four names a page. It may be taken or too near the end, and the
            // reserve may then choose another place, so the model follows the returned address.
            void* at = rng.Below(4) == 0 ? Page(rng.Below(63)) : nullptr;
            void* p = reserve.AllocPage(at, count * kPage, flags);
            if (p != nullptr) {
                const uint32_t first = IndexOf(p);
                for (uint32_t i = first; i < first + count; ++i) {
                    ASSERT_EQ(model[i], 0u) << "page " << i << " handed out twice";
                    model[i] = 3;
                }
                runs.push_back({first, count});
            } else {
                // A refusal is right only if no free stretch is long enough. The scan keeps the
                // longest one, restarting at each taken page: with 0, 0, 3, 0 it ends at 2, so a
                // request for three may fail but one for two may not.
                uint32_t longest = 0;
                for (uint32_t i = 0, n = 0; i < 63; ++i) {
                    n = model[i] == 0 ? n + 1 : 0;
                    longest = n > longest ? n : longest;
                }
                ASSERT_LT(longest, count) << "a fitting free stretch was refused";
            }
        } else {
            const uint32_t pick = rng.Below(static_cast<uint32_t>(runs.size()));
            const Run run = runs[pick];
            runs.erase(runs.begin() + pick);
            // Runs are given back whole, at a random place in the list, so neighbours meet in
            // changing orders.
            reserve.FreePage(Page(run.first), run.count * kPage, 2);
            for (uint32_t i = run.first; i < run.first + run.count; ++i) model[i] = 0;
        }
        // Validate tests the reserve's own consistency; the loop below then compares its status
        // array with the model page by page.
        ASSERT_TRUE(reserve.Validate()) << "step " << step;
        for (uint32_t i = 0; i < 63; ++i) ASSERT_EQ(reserve.GetPageStatus(i), model[i]);
    }
}

}  // namespace
