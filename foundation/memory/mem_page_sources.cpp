// The MEM1 OS heaps and the two page sources over them: MEM1 pages come from
// the default OS heap, MEM2 pages from the whole MEM2 arena left at start.
// Both sources forward every page call to their reserve. Start and shutdown
// run on the main thread; page calls run under the global allocation lock.
#include "foundation/memory/mem_pages.h"
#include "foundation/runtime_config.h"

namespace Vorn {

// Lays out the MEM1 OS heaps on first need and turns MEM1 and MEM2 memory into whole pages for two
// reserves. InitDefaultHeap moves the arena's low end past each heap it makes and keeps the
// handles in the globals that the other MemHeap calls and MemSysPage read. Each source's
// Constructor must run before its page calls, because it trims its block to page bounds and hands
// it to m_reserve. At shutdown the reserves are emptied first, then Reset forgets the heaps.
MemSysPage* MemSysPage::pRef = nullptr;
MemSecondaryPageAlloc* MemSecondaryPageAlloc::pRef = nullptr;

MemPageInterface::~MemPageInterface() = default;

namespace {

constexpr uintptr_t kHeapAlign = 32;
constexpr uint32_t kPage = 4096;

bool g_heapsReady = false;
// -1 stands for no heap, so users of either handle test its sign before touching the heap.
OSHeapHandle g_defaultHeap = -1;
OSHeapHandle g_cLibraryHeap = -1;
uint32_t g_defaultHeapSize = 0;

// The mask works only when align is a power of two: Up(0x1001, 32) gives 0x1020 and Down(0x103F,
// 32) gives 0x1020.
uintptr_t Up(uintptr_t v, uintptr_t align) { return (v + align - 1) & ~(align - 1); }
uintptr_t Down(uintptr_t v, uintptr_t align) { return v & ~(align - 1); }

}  // namespace

// ---------------------------------------------------------------------------
// MemHeap
// ---------------------------------------------------------------------------

void MemHeap::InitDefaultHeap() {
    // CreateHeap, SysAlloc and MemSysPage all call this, so whichever comes first does the layout.
    // The flag is set even if a heap could not be made, so nothing is retried until Reset.
    if (g_heapsReady) return;
    // No other thread may run between reading the arena bounds and storing the new low end, or
    // both could claim the same memory.
    OSDisableScheduler();
    const uint32_t cHeapSize = RunTimeConfig::Get().cLibraryHeapSize;
    void* lo = OSGetArenaLo();
    void* hi = OSGetArenaHi();
    // OSInitAlloc places its heap table at the arena's low end and returns the first address after
    // it. That address is stored before any heap is made, otherwise a heap would overlay the
    // table.
    lo = OSInitAlloc(lo, hi, cHeapSize != 0 ? 2 : 1);
    OSSetArenaLo(lo);
    if (cHeapSize != 0) {
        const uintptr_t start = Up(reinterpret_cast<uintptr_t>(lo), kHeapAlign);
        // start is already aligned, so this trims the configured size to a multiple of 32: 1000
        // bytes become 992.
        const uintptr_t end = Down(start + cHeapSize, kHeapAlign);
        if (end <= reinterpret_cast<uintptr_t>(hi)) {
            g_cLibraryHeap = OSCreateHeap(reinterpret_cast<void*>(start),
                                          reinterpret_cast<void*>(end));
            // The arena's low end moves only on success. After a failure, or when the size does
            // not fit, the default heap below takes this space too.
            if (g_cLibraryHeap >= 0) {
                OSSetCurrentHeap(g_cLibraryHeap);
                OSSetArenaLo(reinterpret_cast<void*>(end));
            }
        }
    }
    const uintptr_t start = Up(reinterpret_cast<uintptr_t>(OSGetArenaLo()), kHeapAlign);
    const uintptr_t end = Down(reinterpret_cast<uintptr_t>(hi), kHeapAlign);
    if (end > start) {
        g_defaultHeap = OSCreateHeap(reinterpret_cast<void*>(start), reinterpret_cast<void*>(end));
        if (g_defaultHeap >= 0) {
            g_defaultHeapSize = static_cast<uint32_t>(end - start);
            // The default heap owns the rest of MEM1: nothing else may carve
            // it from the arena.
            OSSetArenaLo(reinterpret_cast<void*>(end));
        }
    }
    g_heapsReady = true;
    OSEnableScheduler();
}

OSHeapHandle MemHeap::CreateHeap(uint32_t size, void* address) {
    if (size == 0) return -1;
    InitDefaultHeap();
    const uintptr_t base = address != nullptr ? reinterpret_cast<uintptr_t>(address)
                                              : reinterpret_cast<uintptr_t>(OSGetArenaLo());
    const uintptr_t start = Up(base, kHeapAlign);
    const uintptr_t end = Down(base + size, kHeapAlign);
    // Aligning inwards can use up a small range. Base 0x80001010 with size 100 leaves 0x80001020
    // to 0x80001060, 64 bytes; an aligned base with size 20 leaves nothing.
    if (end <= start) return -1;
    // Once the default heap exists, less than 32 bytes of arena remain, so a null address ends
    // here.
    if (address == nullptr && end > reinterpret_cast<uintptr_t>(OSGetArenaHi())) return -1;
    const OSHeapHandle heap =
        OSCreateHeap(reinterpret_cast<void*>(start), reinterpret_cast<void*>(end));
    if (heap >= 0) OSSetArenaLo(reinterpret_cast<void*>(end));
    return heap;
}

void* MemHeap::SysAlloc(uint32_t size) {
    InitDefaultHeap();
    return g_cLibraryHeap >= 0 ? OSAllocFromHeap(g_cLibraryHeap, size) : nullptr;
}

void MemHeap::SysFree(void* p) {
    if (g_cLibraryHeap >= 0) OSFreeToHeap(g_cLibraryHeap, p);
}

uint32_t MemHeap::GetDefaultHeapSize() { return g_defaultHeapSize; }
OSHeapHandle MemHeap::GetDefaultHeap() { return g_defaultHeap; }

// Only the handles are forgotten; the OS heaps are not destroyed. MemShutDownPagesAndAllocators
// restores the arena bounds right after, so the next InitDefaultHeap covers the same memory.
void MemHeap::Reset() {
    g_heapsReady = false;
    g_defaultHeap = -1;
    g_cLibraryHeap = -1;
    g_defaultHeapSize = 0;
}

// ---------------------------------------------------------------------------
// MemSysPage (MEM1)
// ---------------------------------------------------------------------------

void MemSysPage::Constructor() {
    MemHeap::InitDefaultHeap();
    if (g_defaultHeap < 0) return;
    const uint32_t reserve = RunTimeConfig::Get().mem1ReserveSize;
    uint32_t size = reserve != 0 ? reserve : g_defaultHeapSize - 32;
    void* block = OSAllocFromHeap(g_defaultHeap, size);
    // The heap may be unable to give the full size in one block, so the request shrinks a page at
    // a time until one fits or a page or less has been refused.
    while (block == nullptr && size > kPage) {
        size -= kPage;
        block = OSAllocFromHeap(g_defaultHeap, size);
    }
    if (block == nullptr) return;
    // The block need not start on a page, so partial pages at both ends are lost: 0x5000 bytes at
    // 0x80010020 give pages 0x80011000 to 0x80015000, four instead of five.
    const uintptr_t start = Up(reinterpret_cast<uintptr_t>(block), kPage);
    const uintptr_t end = Down(reinterpret_cast<uintptr_t>(block) + size, kPage);
    if (end > start) {
        m_reserve.InitPages(reinterpret_cast<void*>(start), static_cast<uint32_t>(end - start),
                            kPage);
    }
}

// The block taken from the default heap is not freed here; it goes away with the heap when the
// arena is restored.
void MemSysPage::Destructor() { m_reserve.ReleasePages(); }

void* MemSysPage::AllocPage(void* address, uint32_t size, uint8_t flags) {
    return m_reserve.AllocPage(address, size, flags);
}
void MemSysPage::FreePage(void* address, uint32_t size, uint8_t flags) {
    m_reserve.FreePage(address, size, flags);
}
bool MemSysPage::PageQuery(void* address, PageQueryInfo& info) {
    return m_reserve.PageQuery(address, info);
}
bool MemSysPage::IsFlagSupported(uint8_t flag) { return m_reserve.IsFlagSupported(flag); }
// The reserve answers with its page size here as well, and that is 0 before InitPages has run.
uint32_t MemSysPage::GetRegionSize() const { return m_reserve.GetRegionSize(); }
uint32_t MemSysPage::GetPageSize() const { return m_reserve.GetPageSize(); }

// ---------------------------------------------------------------------------
// MemSecondaryPageAlloc (MEM2)
// ---------------------------------------------------------------------------

void MemSecondaryPageAlloc::Constructor() {
    // Both bounds are rounded inwards first, so the length requested below is a whole number of
    // pages and still fits after the allocation's own alignment.
    const uintptr_t lo = Up(reinterpret_cast<uintptr_t>(OSGetMEM2ArenaLo()), kPage);
    const uintptr_t hi = Down(reinterpret_cast<uintptr_t>(OSGetMEM2ArenaHi()), kPage);
    if (hi <= lo) return;
    void* block = OSAllocFromMEM2ArenaLo(static_cast<uint32_t>(hi - lo), kPage);
    if (block == nullptr) return;
    m_reserve.InitPages(block, static_cast<uint32_t>(hi - lo), kPage);
}

void MemSecondaryPageAlloc::Destructor() { m_reserve.ReleasePages(); }

void* MemSecondaryPageAlloc::AllocPage(void* address, uint32_t size, uint8_t flags) {
    return m_reserve.AllocPage(address, size, flags);
}
void MemSecondaryPageAlloc::FreePage(void* address, uint32_t size, uint8_t flags) {
    m_reserve.FreePage(address, size, flags);
}
bool MemSecondaryPageAlloc::PageQuery(void* address, PageQueryInfo& info) {
    return m_reserve.PageQuery(address, info);
}
bool MemSecondaryPageAlloc::IsFlagSupported(uint8_t flag) {
    return m_reserve.IsFlagSupported(flag);
}
uint32_t MemSecondaryPageAlloc::GetRegionSize() const { return m_reserve.GetRegionSize(); }
uint32_t MemSecondaryPageAlloc::GetPageSize() const { return m_reserve.GetPageSize(); }

}  // namespace Vorn
