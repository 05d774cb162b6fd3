// The page marker: hands out page runs on an allocator's behalf and keeps one
// byte per 4 KB page below 4 GiB naming the owner, so that a free finds its
// allocator in two table reads. Marks are written under the global
// allocation lock and read without it (owner lookups), hence the atomics; a
// region table, once created, stays until shutdown. Pages go back to their
// source addressable, whatever their allocator left poisoned in them.
#include <cstring>

#include "foundation/memory/mem_pages.h"
#include "foundation/memory/mem_poison.h"

namespace Vorn {

// Ties each page run an allocator obtains to that allocator, and answers owner, bounds and usage
// questions from the marks. An allocator first takes a slot with RegisterAllocator; Alloc then
// gets pages from a source and writes the slot index into their marks, with a flag on the last
// page so that runs lying side by side stay distinct. Free and FreeAllPages clear the marks before
// the pages go back. The slot has to be kept until FreeAllPages is done, because the index is the
// only way to recognise the allocator's pages.
MemPageMarker* MemPageMarker::pRef = nullptr;

namespace {

// The low seven bits of a mark hold the slot index, which leaves the top bit for kLastPageBit.
// Three pages of slot 5 read 5, 5, 5 | kLastPageBit.
constexpr uint8_t kIndexMask = 0x7F;

uint8_t LoadMark(const uint8_t* table, uint32_t index) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(table[index]))
        .load(std::memory_order_relaxed);
}

}  // namespace

void MemPageMarker::Constructor() {
    for (auto& region : m_regions) region.store(nullptr, std::memory_order_relaxed);
    for (auto& allocator : m_allocators) allocator = nullptr;
    m_regionTableCount = 0;
    m_defaultOwner = kNoOwner;
}

void MemPageMarker::Destructor() {
    for (auto& region : m_regions) {
        // The tables came from the default page source and return to it, so that source must still
        // be working when this runs.
        uint8_t* table = region.exchange(nullptr, std::memory_order_acq_rel);
        if (table != nullptr) DefaultPageAllocator().FreePage(table, kPageSize, MEM_PAGE_COMMIT);
    }
    m_regionTableCount = 0;
}

uint8_t* MemPageMarker::TableFor(uintptr_t address) const {
    // A region is 16 MiB, or 4096 pages with one byte each, so its table fills exactly one page.
    // Address 0x12345678 uses region 0x12 and entry 0x345. Anything at or above 4 GiB has no table
    // and reads as unowned.
    if ((address >> 32) != 0) return nullptr;
    // Acquire pairs with the release store in Alloc: a reader without the lock that sees the table
    // pointer also sees the table filled with kNoOwner.
    return m_regions[address >> 24].load(std::memory_order_acquire);
}

uint8_t MemPageMarker::ReadMark(uintptr_t address) const {
    const uint8_t* table = TableFor(address);
    if (table == nullptr) return kNoOwner;
    return LoadMark(table, static_cast<uint32_t>((address >> kPageShift) & 0xFFF));
}

void MemPageMarker::WriteMark(uintptr_t address, uint8_t mark) {
    // The table must exist already. Alloc creates the tables before it writes, and Free writes
    // only where it has just read an owner.
    uint8_t* table = TableFor(address);
    std::atomic_ref<uint8_t>(table[(address >> kPageShift) & 0xFFF])
        .store(mark, std::memory_order_relaxed);
}

uint32_t MemPageMarker::MeasureAllocation(uintptr_t address) const {
    uint32_t length = 0;
    for (;;) {
        // Works from a page in the middle of a run as well and then gives the bytes left to its
        // end, which GetPageAllocationBounds relies on.
        const uint8_t mark = ReadMark(address + length);
        if (mark == kNoOwner) return length;
        length += kPageSize;
        if (mark & kLastPageBit) return length;
    }
}

bool MemPageMarker::RegisterAllocator(MemInterface& allocator) {
    // Registering twice keeps the first slot. When all slots are taken the result is false and the
    // index stays unset, after which Alloc refuses to hand this allocator new pages.
    if (allocator.m_pageMarkerIndex != MEM_NO_MARKER_INDEX) return true;
    MemPageMarker& self = *pRef;
    for (uint32_t i = 0; i < kMaxAllocators; ++i) {
        if (self.m_allocators[i] == nullptr) {
            self.m_allocators[i] = &allocator;
            allocator.m_pageMarkerIndex = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

void MemPageMarker::UnregisterAllocator(MemInterface& allocator) {
    const uint8_t index = allocator.m_pageMarkerIndex;
    if (index == MEM_NO_MARKER_INDEX || pRef == nullptr) return;
    MemPageMarker& self = *pRef;
    if (index < kMaxAllocators && self.m_allocators[index] == &allocator) {
        self.m_allocators[index] = nullptr;
    }
    // The slot may go to another allocator next, so a default owner that still named it would
    // credit unmarked addresses to the newcomer.
    if (self.m_defaultOwner == index) self.m_defaultOwner = kNoOwner;
    allocator.m_pageMarkerIndex = MEM_NO_MARKER_INDEX;
}

bool MemPageMarker::AddInfo(MemInterface&) { return true; }

MemInterface* MemPageMarker::GetAllocatorFromData(const void* p) {
    const MemPageMarker* self = pRef;
    if (self == nullptr) return nullptr;
    const uint8_t mark = self->ReadMark(reinterpret_cast<uintptr_t>(p));
    // An unmarked address falls back to the default owner. With none set, the index fails the
    // range check below and the result is null.
    const uint8_t index = mark == kNoOwner ? self->m_defaultOwner : (mark & kIndexMask);
    return index < kMaxAllocators ? self->m_allocators[index] : nullptr;
}

bool MemPageMarker::ValidatePointer(const void* p) {
    const MemPageMarker* self = pRef;
    if (self == nullptr) return false;
    return self->ReadMark(reinterpret_cast<uintptr_t>(p)) != kNoOwner ||
           self->m_defaultOwner != kNoOwner;
}

uint8_t MemPageMarker::GetMark(const void* p) {
    return pRef != nullptr ? pRef->ReadMark(reinterpret_cast<uintptr_t>(p)) : kNoOwner;
}

MemInterface* MemPageMarker::GetAllocatorAt(uint8_t index) {
    return pRef != nullptr && index < kMaxAllocators ? pRef->m_allocators[index] : nullptr;
}

void* MemPageMarker::Alloc(void* address, uint32_t size, uint8_t flags, MemInterface& allocator,
                           MemPageInterface& source) {
    MemPageMarker& self = *pRef;
    // Without an address there is no earlier reservation to commit, so the pages have to be
    // reserved as well.
    if (address == nullptr) flags |= MEM_PAGE_RESERVE;
    void* result = source.AllocPage(address, size, flags);
    if (result == nullptr) return nullptr;
    // Committing part of an earlier reservation ends here: those pages were marked and counted in
    // m_pageBytes when they were reserved, and doing it again would count them twice.
    if ((flags & MEM_PAGE_RESERVE) == 0) return result;

    const auto start = reinterpret_cast<uintptr_t>(result);
    const uint32_t pages = size / kPageSize;
    if (pages == 0 || allocator.m_pageMarkerIndex >= kMaxAllocators ||
        ((start + uint64_t{size} - 1) >> 32) != 0) {
        // An allocator without a slot, or pages that cannot be marked, would
        // leave memory that no free can trace back: refuse it.
        source.FreePage(result, size, MEM_PAGE_COMMIT);
        return nullptr;
    }
    // Create the missing region tables first so that a failure leaves no
    // partial marks behind.
    for (uintptr_t region = start >> 24; region <= (start + size - 1) >> 24; ++region) {
        if (self.m_regions[region].load(std::memory_order_relaxed) != nullptr) continue;
        auto* table = static_cast<uint8_t*>(
            DefaultPageAllocator().AllocPage(nullptr, kPageSize, MEM_PAGE_RESERVE | MEM_PAGE_COMMIT));
        if (table == nullptr) {
            source.FreePage(result, size, MEM_PAGE_COMMIT);
            return nullptr;
        }
        std::memset(table, kNoOwner, kPageSize);
        // Published only after the fill, since owner lookups may read the table at once without
        // the lock.
        self.m_regions[region].store(table, std::memory_order_release);
        ++self.m_regionTableCount;
    }
    const uint8_t index = allocator.m_pageMarkerIndex;
    for (uint32_t i = 0; i < pages; ++i) {
        const uint8_t mark = i + 1 == pages ? static_cast<uint8_t>(index | kLastPageBit) : index;
        self.WriteMark(start + uintptr_t{i} * kPageSize, mark);
    }
    allocator.m_pageBytes += size;
    return result;
}

void MemPageMarker::Free(void* address, uint32_t size, uint8_t flags, MemInterface& allocator,
                         MemPageInterface& source) {
    // With MEM_PAGE_RESERVE the pages are only decommitted. The allocator still holds the
    // addresses, so the marks and m_pageBytes stay as they are.
    if (flags & MEM_PAGE_RESERVE) {
        MemUnpoison(address, size);
        source.FreePage(address, size, flags);
        return;
    }
    MemPageMarker& self = *pRef;
    const auto start = reinterpret_cast<uintptr_t>(address);
    const uint8_t index = allocator.m_pageMarkerIndex;
    // Measure first, so that a bad request changes no mark.
    uint32_t length = 0;
    // A size of zero means up to the page with the last-page bit. A given size is rounded up to
    // whole pages and may cover only the front of a run: freeing 4096 bytes of a three-page run
    // leaves two marked pages, the last still flagged.
    for (;;) {
        if (size != 0 && length >= size) break;
        const uint8_t mark = self.ReadMark(start + length);
        if (mark == kNoOwner || (mark & kIndexMask) != index) break;
        length += kPageSize;
        if (size == 0 && (mark & kLastPageBit)) break;
    }
    if (length == 0 || (size != 0 && length < size)) {
        OSFatal("MemPageMarker::Free: %u bytes at %p are not pages of allocator %u", size, address,
                index);
        return;
    }
    for (uint32_t offset = 0; offset < length; offset += kPageSize) {
        self.WriteMark(start + offset, kNoOwner);
    }
    // The source may write into the pages as soon as it has them back; MemPageReserve puts its
    // free-run nodes there. Poison left by the allocator has to be lifted first.
    MemUnpoison(address, length);
    source.FreePage(address, length, flags);
    // Capped at the current count so that the unsigned total cannot wrap below zero.
    allocator.m_pageBytes -= length < allocator.m_pageBytes ? length : allocator.m_pageBytes;
}

void MemPageMarker::FreeAllPages(MemInterface& allocator, MemPageInterface& source) {
    MemPageMarker& self = *pRef;
    const uint8_t index = allocator.m_pageMarkerIndex;
    if (index < kMaxAllocators) {
        for (uint32_t region = 0; region < kRegionCount; ++region) {
            uint8_t* table = self.m_regions[region].load(std::memory_order_relaxed);
            if (table == nullptr) continue;
            uint32_t page = 0;
            while (page < 4096) {
                // Visits every mark in every existing table, so the cost follows the number of
                // regions in use and not the number of pages this allocator owns.
                const uint8_t mark = LoadMark(table, page);
                if (mark == kNoOwner || (mark & kIndexMask) != index) {
                    ++page;
                    continue;
                }
                const uintptr_t address = (uintptr_t{region} << 24) + (uintptr_t{page} << kPageShift);
                const uint32_t length = self.MeasureAllocation(address);
                Free(reinterpret_cast<void*>(address), length, MEM_PAGE_COMMIT, allocator, source);
                // An allocation may run into the next region; the outer loop
                // then finds that region's remaining pages unmarked.
                page += length / kPageSize;
            }
        }
    }
    allocator.m_pageBytes = 0;
}

bool MemPageMarker::PageQuery(void* address, PageQueryInfo& info, MemPageInterface& source) {
    info = PageQueryInfo{};
    if (!source.PageQuery(address, info)) return false;
    // A source that does not know where an allocation starts leaves zero, and the marks fill the
    // gap. For three pages at 0x10000 and a query at 0x11ABC the start becomes 0x10000, and an
    // unknown length becomes 0x13000 - 0x11000 = 0x2000.
    if (address != nullptr && info.allocationStart == 0) {
        void* start = nullptr;
        void* end = nullptr;
        if (GetPageAllocationBounds(address, &start, &end)) {
            info.allocationStart = reinterpret_cast<uintptr_t>(start);
            if (info.length == MEM_PAGE_LENGTH_UNKNOWN) {
                info.length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(end) -
                                                    info.pageAddress);
            }
        }
    }
    return true;
}

bool MemPageMarker::GetPageAllocationBounds(const void* p, void** start, void** end) {
    const MemPageMarker* self = pRef;
    if (self == nullptr) return false;
    const uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kPageSize - 1};
    const uint8_t mark = self->ReadMark(page);
    if (mark == kNoOwner) return false;
    const uint8_t index = mark & kIndexMask;
    // Back to the first page: stop at an unowned page, another owner, or the
    // last page of the allocation before this one.
    uintptr_t first = page;
    // The bound keeps first - kPageSize from wrapping below address zero.
    while (first >= kPageSize) {
        const uint8_t before = self->ReadMark(first - kPageSize);
        if (before == kNoOwner || (before & kIndexMask) != index || (before & kLastPageBit)) break;
        first -= kPageSize;
    }
    if (start != nullptr) *start = reinterpret_cast<void*>(first);
    if (end != nullptr) *end = reinterpret_cast<void*>(page + self->MeasureAllocation(page));
    return true;
}

uint32_t MemPageMarker::GetTotalSystemMemoryAllocated() {
    const MemPageMarker* self = pRef;
    if (self == nullptr) return 0;
    // Adds the marker's own tables, one page each, to the bytes held by the registered allocators.
    uint32_t total = self->m_regionTableCount * kPageSize;
    for (const MemInterface* allocator : self->m_allocators) {
        if (allocator != nullptr) total += allocator->GetPageBytes();
    }
    return total;
}

uint32_t MemPageMarker::GetRegionTableCount() {
    return pRef != nullptr ? pRef->m_regionTableCount : 0;
}

}  // namespace Vorn
