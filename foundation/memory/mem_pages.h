// Page sources and the page marker. All memory the foundation's allocators
// manage comes in 4 KB pages from two page sources (MEM1 and MEM2); the page
// marker hands pages out on an allocator's behalf and records, for every page
// below 4 GiB, which allocator owns it. Called under the global allocation
// lock, except the owner lookups (GetAllocatorFromData, ValidatePointer),
// which any thread may call without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/memory/memory.h"
#include "foundation/rbtree/sac_rbtree_base.h"

namespace Vorn {

// Page flags.
constexpr uint8_t MEM_PAGE_RESERVE = 1;   // in FreePage: decommit only
constexpr uint8_t MEM_PAGE_COMMIT = 2;
constexpr uint8_t MEM_PAGE_TOP_DOWN = 4;

// Page status values.
constexpr uint32_t MEM_PAGE_STATUS_FREE = 0;
constexpr uint32_t MEM_PAGE_STATUS_RESERVED = 1;
constexpr uint32_t MEM_PAGE_STATUS_COMMITTED = 3;

constexpr uint32_t MEM_PAGE_LENGTH_UNKNOWN = 0xFFFFFFFFu;

struct PageQueryInfo {
    uintptr_t pageAddress;      // the page queried, rounded down to its page
    uintptr_t allocationStart;  // first page of the marked allocation holding it
    uint32_t length;            // bytes; MEM_PAGE_LENGTH_UNKNOWN while not known
    uint32_t status;            // MEM_PAGE_STATUS_*
};

class MemPageInterface {
public:
    MemPageInterface() = default;
    MemPageInterface(const MemPageInterface&) = delete;
    MemPageInterface& operator=(const MemPageInterface&) = delete;
    virtual ~MemPageInterface();

    // Address of the first page, or null. Without an address the pages are
    // reserved (flag 1 is added).
    virtual void* AllocPage(void* address, uint32_t size, uint8_t flags) = 0;
    virtual void FreePage(void* address, uint32_t size, uint8_t flags) = 0;
    virtual bool PageQuery(void* address, PageQueryInfo& info) = 0;
    virtual bool IsFlagSupported(uint8_t flag) = 0;
    virtual uint32_t GetRegionSize() const = 0;
    virtual uint32_t GetPageSize() const = 0;
};

// ---------------------------------------------------------------------------
// The page reserve: one contiguous region (below 4 GiB) in pages of a fixed
// size, a 2-bit status per page in an array at the region's start, and two
// ordered indexes of the free runs (by address, by size) whose nodes live in
// the first page of each free run.
// ---------------------------------------------------------------------------

// A free run's index node, inside the run's first page; the tree links are
// the red-black core's.
struct MemPageRunNode : SacRBTreeBase::TreeNodeBase {
    uintptr_t key = 0;
    uintptr_t value = 0;
};

// An intrusive red-black tree of run nodes on the shared red-black core (it
// allocates nothing: the nodes live in the free pages); equal keys keep
// insertion order.
class MemPageRunTree : private SacRBTreeBase {
public:
    MemPageRunTree() { Init(); }
    MemPageRunTree(const MemPageRunTree&) = delete;
    MemPageRunTree& operator=(const MemPageRunTree&) = delete;

    // Forgets every node (the nodes themselves are left as they are).
    void Clear() { Init(); }
    bool Empty() const { return Count() == 0; }
    void Insert(MemPageRunNode* node);
    void Erase(MemPageRunNode* node);
    // First node whose key is not below key; null when none.
    MemPageRunNode* LowerBound(uintptr_t key) const;
    // Last node whose key is not above key; null when none.
    MemPageRunNode* FloorNode(uintptr_t key) const;
    MemPageRunNode* Find(uintptr_t key) const;
    MemPageRunNode* First() const { return Empty() ? nullptr : Run(Leftmost()); }
    MemPageRunNode* Last() const { return Empty() ? nullptr : Run(Rightmost()); }
    MemPageRunNode* Next(MemPageRunNode* node) const;
    MemPageRunNode* Prev(MemPageRunNode* node) const;
    uint32_t Size() const { return Count(); }
    // Checks the red-black rules and the key order; for tests.
    bool Validate() const;

private:
    static MemPageRunNode* Run(TreeNodeBase* node) { return static_cast<MemPageRunNode*>(node); }
};

class MemPageReserve final : public MemPageInterface {
public:
    MemPageReserve() = default;

    // Takes the region [start, start + length); false when it lies above
    // 4 GiB or holds no page.
    bool InitPages(void* start, uint32_t length, uint32_t pageSize);
    // Empties both free indexes; the region is not given back.
    void ReleasePages();

    void* AllocPage(void* address, uint32_t size, uint8_t flags) override;
    void FreePage(void* address, uint32_t size, uint8_t flags) override;
    bool PageQuery(void* address, PageQueryInfo& info) override;
    bool IsFlagSupported(uint8_t flag) override { return flag == MEM_PAGE_TOP_DOWN; }
    uint32_t GetRegionSize() const override { return m_pageSize; }
    uint32_t GetPageSize() const override { return m_pageSize; }

    uintptr_t GetFirstPage() const { return m_firstPage; }
    uint32_t GetPageCount() const { return m_pageCount; }
    uint32_t GetPageStatus(uint32_t page) const;
    uint32_t GetFreeRunCount() const { return m_byAddress.Size(); }
    uint32_t GetFreePageCount() const;
    // Checks that both indexes agree with each other and with the status
    // array, and that no two free runs touch; for tests.
    bool Validate() const;

private:
    uint32_t PageOf(uintptr_t address) const {
        return static_cast<uint32_t>((address - m_firstPage) >> m_pageShift);
    }
    uintptr_t AddressOf(uint32_t page) const {
        return m_firstPage + (static_cast<uintptr_t>(page) << m_pageShift);
    }
    void SetPageStatusRange(uint32_t first, uint32_t count, uint32_t status);
    bool RangeHasStatus(uint32_t first, uint32_t count, uint32_t status) const;
    void AddFreeRun(uint32_t first, uint32_t count);
    void RemoveFreeRun(MemPageRunNode* byAddress);
    MemPageRunNode* SizeNodeOf(MemPageRunNode* byAddress) const;
    bool TakeRange(uint32_t first, uint32_t count);
    uintptr_t ReserveBestFit(uint32_t count, bool topDown);
    void CollateFreePages();

    uintptr_t m_firstPage = 0;
    uint32_t m_pageCount = 0;
    uint32_t m_pageSize = 0;
    uint32_t m_pageShift = 0;
    uint32_t* m_status = nullptr;
    MemPageRunTree m_byAddress;  // run address -> page count
    MemPageRunTree m_bySize;     // page count -> run address
    // Every operation keeps both indexes exactly as the status array says,
    // except ReleasePages, which empties them: only then can a rebuild from
    // the array find a run a failed search missed.
    bool m_indexesStale = false;
};

// ---------------------------------------------------------------------------
// The OS heaps of MEM1 and the two page sources.
// ---------------------------------------------------------------------------

class MemHeap {
public:
    // Sets up the MEM1 OS heaps once: the C library's heap (when configured)
    // and the default heap over the rest of the arena.
    static void InitDefaultHeap();
    // -1 for size 0 or when no heap can be made.
    static OSHeapHandle CreateHeap(uint32_t size, void* address);
    // The C library's heap: the host's C library keeps its own allocator, so
    // nothing is routed here, but the heap is laid out as on the console.
    static void* SysAlloc(uint32_t size);
    static void SysFree(void* p);
    static uint32_t GetDefaultHeapSize();
    static OSHeapHandle GetDefaultHeap();
    // Forgets the heaps so that a later start lays them out again.
    static void Reset();
};

class MemSysPage final : public MemPageInterface {
public:
    static MemSysPage* pRef;
    static MemSysPage& Instance() { return *pRef; }

    // Takes the MEM1 default heap (or the configured reserve size of it).
    void Constructor();
    void Destructor();

    void* AllocPage(void* address, uint32_t size, uint8_t flags) override;
    void FreePage(void* address, uint32_t size, uint8_t flags) override;
    bool PageQuery(void* address, PageQueryInfo& info) override;
    bool IsFlagSupported(uint8_t flag) override;
    uint32_t GetRegionSize() const override;
    uint32_t GetPageSize() const override;
    MemPageReserve& GetReserve() { return m_reserve; }

private:
    MemPageReserve m_reserve;
};

class MemSecondaryPageAlloc final : public MemPageInterface {
public:
    static MemSecondaryPageAlloc* pRef;
    static MemSecondaryPageAlloc& Instance() { return *pRef; }

    // Takes the whole MEM2 arena that is left.
    void Constructor();
    void Destructor();

    void* AllocPage(void* address, uint32_t size, uint8_t flags) override;
    void FreePage(void* address, uint32_t size, uint8_t flags) override;
    bool PageQuery(void* address, PageQueryInfo& info) override;
    bool IsFlagSupported(uint8_t flag) override;
    uint32_t GetRegionSize() const override;
    uint32_t GetPageSize() const override;
    MemPageReserve& GetReserve() { return m_reserve; }

private:
    MemPageReserve m_reserve;
};

// ---------------------------------------------------------------------------
// The page marker: one byte per 4 KB page below 4 GiB, in 256 region tables
// of 4096 bytes created on first need. Byte values: 0-126 the owner's slot,
// bit 7 set on the last page of an allocation, 255 no owner.
// ---------------------------------------------------------------------------

class MemPageMarker {
public:
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kPageShift = 12;
    static constexpr uint32_t kRegionCount = 256;
    static constexpr uint32_t kMaxAllocators = 127;
    static constexpr uint8_t kNoOwner = 255;
    static constexpr uint8_t kLastPageBit = 0x80;

    static MemPageMarker* pRef;

    void Constructor();
    // Returns every region table to the default page allocator.
    void Destructor();

    // All functions below work on the running page marker.
    static bool RegisterAllocator(MemInterface& allocator);
    static void UnregisterAllocator(MemInterface& allocator);
    static bool AddInfo(MemInterface& allocator);
    // Null when no allocator owns p's page (and no default owner is set).
    static MemInterface* GetAllocatorFromData(const void* p);
    static bool ValidatePointer(const void* p);
    // Size is a multiple of 4096.
    static void* Alloc(void* address, uint32_t size, uint8_t flags, MemInterface& allocator,
                       MemPageInterface& source);
    // Size 0: the length is taken from the marks.
    static void Free(void* address, uint32_t size, uint8_t flags, MemInterface& allocator,
                     MemPageInterface& source);
    static void FreeAllPages(MemInterface& allocator, MemPageInterface& source);
    static bool PageQuery(void* address, PageQueryInfo& info, MemPageInterface& source);
    // First page and end of the marked allocation holding p; false (outputs
    // untouched) when p's page has no owner.
    static bool GetPageAllocationBounds(const void* p, void** start, void** end);
    static uint32_t GetTotalSystemMemoryAllocated();
    static uint32_t GetRegionTableCount();
    // The raw mark of p's page (kNoOwner when none); for tests.
    static uint8_t GetMark(const void* p);
    static MemInterface* GetAllocatorAt(uint8_t index);

private:
    uint8_t* TableFor(uintptr_t address) const;
    uint8_t ReadMark(uintptr_t address) const;
    void WriteMark(uintptr_t address, uint8_t mark);
    uint32_t MeasureAllocation(uintptr_t address) const;

    std::atomic<uint8_t*> m_regions[kRegionCount];
    MemInterface* m_allocators[kMaxAllocators];
    uint32_t m_regionTableCount;
    uint8_t m_defaultOwner;
};

}  // namespace Vorn
