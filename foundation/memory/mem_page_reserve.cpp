// The page reserve behind both page sources: one region in pages, a 2-bit
// status per page (0 free, 1 reserved, 3 committed) in an array at the
// region's start, and the free runs indexed by address and by size with
// their nodes inside each run's first page (the by-address node at half a
// page, the by-size node 64 bytes after it). Called under the global
// allocation lock only.
#include <cstring>
#include <new>

#include "foundation/memory/mem_pages.h"

namespace Vorn {

namespace {

// Manages one address range as pages that move between free, reserved and committed. The status
// array is the record that lasts; the two indexes of free runs are derived from it and can be
// rebuilt by CollateFreePages. AllocPage takes pages out of the indexes through TakeRange or
// ReserveBestFit, and FreePage merges them back with their free neighbours. The index nodes live
// in the free pages themselves, so free memory must stay writable, and a node's fields have to be
// read before its run is removed and rewritten.
constexpr uint32_t kNodeGap = 64;
constexpr uint64_t kAddressLimit = uint64_t{1} << 32;

// The mask works for powers of two only; InitPages checks the page size before it calls this.
uintptr_t RoundUp(uintptr_t v, uintptr_t align) { return (v + align - 1) & ~(align - 1); }

// Repeats a 2-bit status for the 16 pages of a word: 1 gives 0x55555555 and 3 gives 0xFFFFFFFF.
uint32_t StatusPattern(uint32_t status) {
    uint32_t pattern = 0;
    for (uint32_t i = 0; i < 16; ++i) pattern |= status << (2 * i);
    return pattern;
}

}  // namespace

bool MemPageReserve::InitPages(void* start, uint32_t length, uint32_t pageSize) {
    // Half of a 256-byte page is 128 bytes, which gives each of the two nodes 64 bytes. A smaller
    // page would push the second node out of the page.
    if (pageSize < 256 || (pageSize & (pageSize - 1)) != 0) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    const uintptr_t arrayStart = RoundUp(begin, 4);
    if (begin == 0 || arrayStart - begin >= length) return false;
    length -= static_cast<uint32_t>(arrayStart - begin);
    // Only addresses below 4 GiB can carry a mark in MemPageMarker.
    if (arrayStart + length > kAddressLimit) return false;

    uint32_t count = length / pageSize;
    // Whole 32-bit words, so that the last word never reaches past the array.
    const uint32_t arrayBytes = count == 0 ? 4 : (count + 15) / 16 * 4;
    uintptr_t firstPage = RoundUp(arrayStart, pageSize);
    const uint32_t gap = static_cast<uint32_t>(firstPage - arrayStart);
    // Aligning the first page costs gap bytes. If the spare bytes behind the last whole page do
    // not cover that, one page is lost: 0x10000 bytes from 0x1100 with 4 KB pages start at 0x2000,
    // gap 0xF00, and 15 of 16 pages remain.
    if (length % pageSize < gap) {
        if (count == 0) return false;
        --count;
    }
    // The status array uses the gap when it fits and otherwise takes whole pages from the front.
    // With an aligned start the gap is zero, so even a 4-byte array costs one page.
    if (arrayBytes > gap) {
        const uint32_t pages = (arrayBytes - gap + pageSize - 1) / pageSize;
        if (pages >= count) return false;
        count -= pages;
        firstPage += static_cast<uintptr_t>(pages) * pageSize;
    }

    m_status = reinterpret_cast<uint32_t*>(arrayStart);
    std::memset(m_status, 0, arrayBytes);
    m_firstPage = firstPage;
    m_pageCount = count;
    m_pageSize = pageSize;
    m_pageShift = 0;
    while ((1u << m_pageShift) < pageSize) ++m_pageShift;
    m_byAddress.Clear();
    m_bySize.Clear();
    m_indexesStale = false;
    // Comes last because AddFreeRun computes addresses from m_firstPage and the page size, and
    // writes its nodes into the first page.
    AddFreeRun(0, count);
    return true;
}

void MemPageReserve::ReleasePages() {
    m_byAddress.Clear();
    m_bySize.Clear();
    // The status array is left intact. The flag tells AllocPage that a failed search may only mean
    // missing runs, and that a rebuild is worth a try.
    m_indexesStale = true;
}

uint32_t MemPageReserve::GetPageStatus(uint32_t page) const {
    // Sixteen pages share a word: page 21 is in word 1 at bit 10.
    return (m_status[page >> 4] >> (2 * (page & 15))) & 3u;
}

void MemPageReserve::SetPageStatusRange(uint32_t first, uint32_t count, uint32_t status) {
    uint32_t page = first;
    const uint32_t end = first + count;
    // Single pages up to a word boundary, then whole words, then the rest. For 20 pages from page
    // 14 that is pages 14 and 15, one word for 16 to 31, then 32 and 33.
    while (page < end && (page & 15) != 0) {
        const uint32_t shift = 2 * (page & 15);
        uint32_t& word = m_status[page >> 4];
        word = (word & ~(3u << shift)) | (status << shift);
        ++page;
    }
    const uint32_t pattern = StatusPattern(status);
    while (page + 16 <= end) {
        m_status[page >> 4] = pattern;
        page += 16;
    }
    while (page < end) {
        const uint32_t shift = 2 * (page & 15);
        uint32_t& word = m_status[page >> 4];
        word = (word & ~(3u << shift)) | (status << shift);
        ++page;
    }
}

bool MemPageReserve::RangeHasStatus(uint32_t first, uint32_t count, uint32_t status) const {
    for (uint32_t page = first; page < first + count; ++page) {
        const bool isFree = GetPageStatus(page) == MEM_PAGE_STATUS_FREE;
        // Tells only free from not free. Asked for reserved pages it accepts committed ones too,
        // so committing a page twice succeeds and FreePage takes pages in either state.
        if (status == MEM_PAGE_STATUS_FREE ? !isFree : isFree) return false;
    }
    return true;
}

MemPageRunNode* MemPageReserve::SizeNodeOf(MemPageRunNode* byAddress) const {
    return reinterpret_cast<MemPageRunNode*>(reinterpret_cast<uint8_t*>(byAddress) + kNodeGap);
}

void MemPageReserve::AddFreeRun(uint32_t first, uint32_t count) {
    const uintptr_t address = AddressOf(first);
    // Overwrites part of the run's first page, so whatever a freed page held there is gone. Both
    // nodes sit at fixed offsets, which lets either one be found from the run's address or from
    // the other.
    auto* a = new (reinterpret_cast<void*>(address + m_pageSize / 2)) MemPageRunNode;
    auto* s = new (SizeNodeOf(a)) MemPageRunNode;
    a->key = address;
    a->value = count;
    s->key = count;
    s->value = address;
    m_byAddress.Insert(a);
    m_bySize.Insert(s);
}

void MemPageReserve::RemoveFreeRun(MemPageRunNode* a) {
    m_bySize.Erase(SizeNodeOf(a));
    m_byAddress.Erase(a);
}

// Cuts a range out of the free runs that cover it and adds back what sticks out on either side.
// Taking pages 13 to 15 from a run of 10 to 19 leaves runs 10 to 12 and 16 to 19. A false result
// means the index does not cover the range, which can happen while it is stale; AllocPage then
// searches elsewhere.
bool MemPageReserve::TakeRange(uint32_t first, uint32_t count) {
    const uint32_t end = first + count;
    uint32_t page = first;
    while (page < end) {
        MemPageRunNode* run = m_byAddress.FloorNode(AddressOf(page));
        if (run == nullptr) return false;
        const uint32_t runFirst = PageOf(run->key);
        const uint32_t runEnd = runFirst + static_cast<uint32_t>(run->value);
        if (runEnd <= page) return false;
        RemoveFreeRun(run);
        if (runFirst < page) AddFreeRun(runFirst, page - runFirst);
        if (runEnd > end) AddFreeRun(end, runEnd - end);
        page = runEnd < end ? runEnd : end;
    }
    SetPageStatusRange(first, count, MEM_PAGE_STATUS_RESERVED);
    return true;
}

uintptr_t MemPageReserve::ReserveBestFit(uint32_t count, bool topDown) {
    // No run is large enough: known from the size index alone, without the
    // top-down walk over every run.
    MemPageRunNode* fit = m_bySize.LowerBound(count);
    if (fit == nullptr) return 0;
    // Bottom-up takes the smallest run that fits and uses its lowest pages. For 5 pages, with runs
    // of 3 and 8 free, the run of 8 is chosen and its last 3 pages become a new run.
    if (!topDown) {
        const uintptr_t address = fit->value;
        const uint32_t runFirst = PageOf(address);
        const auto runCount = static_cast<uint32_t>(fit->key);
        RemoveFreeRun(reinterpret_cast<MemPageRunNode*>(address + m_pageSize / 2));
        if (runCount > count) AddFreeRun(runFirst + count, runCount - count);
        SetPageStatusRange(runFirst, count, MEM_PAGE_STATUS_RESERVED);
        return address;
    }
    // Top-down: the highest run larger than the request gives its highest
    // pages; a run of exactly the request's size is only remembered, and the
    // lowest of those serves when no larger run exists.
    MemPageRunNode* exact = nullptr;
    for (MemPageRunNode* a = m_byAddress.Last(); a != nullptr; a = m_byAddress.Prev(a)) {
        const auto runCount = static_cast<uint32_t>(a->value);
        if (runCount > count) {
            MemPageRunNode* s = SizeNodeOf(a);
            // The run shrinks from its top end, so its first page, the nodes in it and the
            // by-address key stay put. Only the size key changes, and a node has to leave the
            // index before its key does. Taking 4 pages from a run of 20 to 29 returns page 26 and
            // leaves 20 to 25.
            m_bySize.Erase(s);
            a->value = runCount - count;
            s->key = runCount - count;
            m_bySize.Insert(s);
            const uint32_t first = PageOf(a->key) + runCount - count;
            SetPageStatusRange(first, count, MEM_PAGE_STATUS_RESERVED);
            return AddressOf(first);
        }
        if (runCount == count) exact = a;
    }
    if (exact == nullptr) return 0;
    const uintptr_t address = exact->key;
    RemoveFreeRun(exact);
    SetPageStatusRange(PageOf(address), count, MEM_PAGE_STATUS_RESERVED);
    return address;
}

void MemPageReserve::CollateFreePages() {
    // Both indexes are emptied before any node is written, because new nodes may land on top of
    // old ones.
    m_byAddress.Clear();
    m_bySize.Clear();
    m_indexesStale = false;
    uint32_t page = 0;
    while (page < m_pageCount) {
        if (GetPageStatus(page) != MEM_PAGE_STATUS_FREE) {
            ++page;
            continue;
        }
        const uint32_t first = page;
        while (page < m_pageCount && GetPageStatus(page) == MEM_PAGE_STATUS_FREE) ++page;
        AddFreeRun(first, page - first);
    }
}

void* MemPageReserve::AllocPage(void* address, uint32_t size, uint8_t flags) {
    if (size == 0 || m_pageCount == 0) return nullptr;
    // Computed in 64 bits, since rounding up a size close to 4 GiB would wrap in 32.
    const uint64_t pages = (uint64_t{size} + m_pageSize - 1) >> m_pageShift;
    if (pages > m_pageCount) return nullptr;
    const auto count = static_cast<uint32_t>(pages);
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    const bool inRegion = wanted >= m_firstPage &&
                          wanted < m_firstPage + (uint64_t{m_pageCount} << m_pageShift);
    // A null address cannot name an earlier reservation, so it always asks for new pages.
    if (address == nullptr) flags |= MEM_PAGE_RESERVE;

    uintptr_t result = 0;
    if (flags & MEM_PAGE_RESERVE) {
        // With MEM_PAGE_RESERVE the address is a wish. If the pages there are not all free, the
        // search goes on anywhere in the reserve, so the caller has to use the returned address.
        if (inRegion) {
            const uint32_t first = PageOf(wanted);
            if (uint64_t{first} + count <= m_pageCount &&
                RangeHasStatus(first, count, MEM_PAGE_STATUS_FREE) && TakeRange(first, count)) {
                result = AddressOf(first);
            }
        }
        if (result == 0) {
            const bool topDown = (flags & MEM_PAGE_TOP_DOWN) != 0;
            result = ReserveBestFit(count, topDown);
            // The rebuild scans every page status, so it is done only after a search has failed on
            // stale indexes; CollateFreePages clears the flag.
            if (result == 0 && m_indexesStale) {
                CollateFreePages();
                result = ReserveBestFit(count, topDown);
            }
        }
        if (result == 0) return nullptr;
    } else {
        // Committing pages reserved earlier; free pages cannot be committed
        // without being taken out of the free runs.
        if (!inRegion) return nullptr;
        const uint32_t first = PageOf(wanted);
        if (uint64_t{first} + count > m_pageCount ||
            !RangeHasStatus(first, count, MEM_PAGE_STATUS_RESERVED)) {
            return nullptr;
        }
        result = AddressOf(first);
    }
    if (flags & MEM_PAGE_COMMIT) SetPageStatusRange(PageOf(result), count, MEM_PAGE_STATUS_COMMITTED);
    return reinterpret_cast<void*>(result);
}

void MemPageReserve::FreePage(void* address, uint32_t size, uint8_t flags) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    if (size == 0 || at < m_firstPage ||
        at >= m_firstPage + (uint64_t{m_pageCount} << m_pageShift)) {
        OSFatal("MemPageReserve::FreePage: %p (%u bytes) is not in this reserve", address, size);
        return;
    }
    const uint32_t first = PageOf(at);
    const uint64_t pages = (uint64_t{size} + m_pageSize - 1) >> m_pageShift;
    if (first + pages > m_pageCount) {
        OSFatal("MemPageReserve::FreePage: %u bytes at %p run past the reserve", size, address);
        return;
    }
    const auto count = static_cast<uint32_t>(pages);
    if (!RangeHasStatus(first, count, MEM_PAGE_STATUS_RESERVED)) {
        OSFatal("MemPageReserve::FreePage: pages at %p are already free", address);
        return;
    }
    // Decommit only: the pages go back to reserved and stay out of the free runs, ready to be
    // committed again at the same address.
    if (flags & MEM_PAGE_RESERVE) {
        SetPageStatusRange(first, count, MEM_PAGE_STATUS_RESERVED);
        return;
    }
    SetPageStatusRange(first, count, MEM_PAGE_STATUS_FREE);
    uint32_t runFirst = first;
    uint32_t runCount = count;
    // Merging on both sides keeps two free runs from touching, which Validate checks. Freeing
    // pages 5 to 7 between runs 2 to 4 and 8 to 9 gives one run at page 2 of 3 + 3 + 2 = 8 pages.
    if (MemPageRunNode* before = m_byAddress.FloorNode(AddressOf(first))) {
        const uint32_t beforeFirst = PageOf(before->key);
        if (beforeFirst + before->value == first) {
            runFirst = beforeFirst;
            runCount += static_cast<uint32_t>(before->value);
            RemoveFreeRun(before);
        }
    }
    if (first + count < m_pageCount) {
        if (MemPageRunNode* after = m_byAddress.Find(AddressOf(first + count))) {
            runCount += static_cast<uint32_t>(after->value);
            RemoveFreeRun(after);
        }
    }
    AddFreeRun(runFirst, runCount);
}

bool MemPageReserve::PageQuery(void* address, PageQueryInfo& info) {
    if (address == nullptr) {
        info.pageAddress = 0;
        info.length = MEM_PAGE_LENGTH_UNKNOWN;
        info.status = MEM_PAGE_STATUS_FREE;
        return true;
    }
    const auto at = reinterpret_cast<uintptr_t>(address);
    if (at < m_firstPage || at >= m_firstPage + (uint64_t{m_pageCount} << m_pageShift)) {
        return false;
    }
    const uint32_t page = PageOf(at);
    info.pageAddress = AddressOf(page);
    info.status = GetPageStatus(page);
    if (info.status != MEM_PAGE_STATUS_FREE) {
        // The status array does not record where one allocation ends and the next begins.
        // MemPageMarker::PageQuery replaces the unknown length from its marks.
        info.length = MEM_PAGE_LENGTH_UNKNOWN;
    } else if (MemPageRunNode* run = m_byAddress.Find(info.pageAddress)) {
        info.length = static_cast<uint32_t>(run->value) << m_pageShift;
    } else {
        // The address index finds a run only by its first page, so a query further in counts
        // forward. At page 13 of a run of 10 to 19 that gives 7 pages.
        uint32_t n = 1;
        while (page + n < m_pageCount && GetPageStatus(page + n) == MEM_PAGE_STATUS_FREE) ++n;
        info.length = n << m_pageShift;
    }
    return true;
}

uint32_t MemPageReserve::GetFreePageCount() const {
    uint32_t total = 0;
    // Counts indexed runs and not the status array, so after ReleasePages free pages are missing
    // from the total until the indexes are rebuilt.
    for (MemPageRunNode* a = m_byAddress.First(); a != nullptr; a = m_byAddress.Next(a)) {
        total += static_cast<uint32_t>(a->value);
    }
    return total;
}

bool MemPageReserve::Validate() const {
    if (!m_byAddress.Validate() || !m_bySize.Validate()) return false;
    if (m_byAddress.Size() != m_bySize.Size()) return false;
    uint32_t freePages = 0;
    uint64_t previousEnd = 0;
    bool first = true;
    for (MemPageRunNode* a = m_byAddress.First(); a != nullptr; a = m_byAddress.Next(a)) {
        const MemPageRunNode* s = SizeNodeOf(a);
        if (s->key != a->value || s->value != a->key) return false;
        if (a->key != reinterpret_cast<uintptr_t>(a) - m_pageSize / 2) return false;
        const uint32_t runFirst = PageOf(a->key);
        const auto count = static_cast<uint32_t>(a->value);
        if (count == 0 || uint64_t{runFirst} + count > m_pageCount) return false;
        // Strictly greater than the previous end, since touching runs should have been merged. The
        // first run is exempt because it may start at page 0.
        if (!first && runFirst <= previousEnd) return false;
        if (!RangeHasStatus(runFirst, count, MEM_PAGE_STATUS_FREE)) return false;
        previousEnd = uint64_t{runFirst} + count;
        first = false;
        freePages += count;
    }
    uint32_t statusFree = 0;
    for (uint32_t page = 0; page < m_pageCount; ++page) {
        if (GetPageStatus(page) == MEM_PAGE_STATUS_FREE) ++statusFree;
    }
    // The runs checked above hold only free pages; equal totals show that no free page is missing
    // from them. This fails after ReleasePages as long as free pages are not indexed.
    return statusFree == freePages;
}

}  // namespace Vorn
