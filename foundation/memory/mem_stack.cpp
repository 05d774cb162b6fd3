// A bump allocator over one block of pages with markers: the owner takes a
// marker, allocates, and rolls back to the marker (typically once a frame).
// Used by the one thread that owns it. Bytes above the top are poisoned
// once a marker has rolled back over them (mem_poison.h).
#include <cstring>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_poison.h"

namespace Vorn {

namespace {

// Serves blocks by moving m_top up through one page block obtained from the page marker, and takes
// them back only when FreeMarker moves m_top down. Every allocation and reallocation ends in
// AllocAligned, which alone raises m_highWater after construction. No block sizes are recorded,
// which shapes how reallocation copies and what the size query can answer.
uint64_t RoundUp(uint64_t v, uint64_t align) { return (v + align - 1) / align * align; }

}  // namespace

// A granularity of 0 becomes 1 because RoundUp divides by it.
MemAllocStack::MemAllocStack(uint32_t blockSize, uint32_t granularity, MemPageInterface& source)
    : m_source(source), m_granularity(granularity == 0 ? 1 : granularity) {
    uint32_t page = source.GetPageSize();
    // A source whose reserve was never set up reports page size 0, which RoundUp could not divide
    // by.
    if (page == 0) page = MemPageMarker::kPageSize;
    m_blockSize = static_cast<uint32_t>(RoundUp(blockSize, page));
    // Registration comes before Alloc, which marks the pages with this allocator as their owner.
    MemPageMarker::RegisterAllocator(*this);
    void* block = m_blockSize != 0
                      ? MemPageMarker::Alloc(nullptr, m_blockSize,
                                             MEM_PAGE_COMMIT | MEM_PAGE_TOP_DOWN, *this, source)
                      : nullptr;
    if (block != nullptr) {
        m_start = m_top = m_highWater = static_cast<uint8_t*>(block);
        m_end = m_start + m_blockSize;
        MemPageMarker::AddInfo(*this);
    }
}

MemAllocStack::~MemAllocStack() {
    if (MemHook::pRef != nullptr) MemHook::Instance().GetTopHook()->AllocatorDestruction(*this);
    // The marker is gone if the memory system was shut down first; the pages are then left alone.
    // Otherwise they are freed before the owner is unregistered, with size 0 so that the length
    // comes from the marks.
    if (MemPageMarker::pRef != nullptr) {
        if (m_start != nullptr) MemPageMarker::Free(m_start, 0, MEM_PAGE_COMMIT, *this, m_source);
        MemPageMarker::UnregisterAllocator(*this);
    }
    m_start = m_end = m_top = m_highWater = nullptr;
}

void* MemAllocStack::AllocAligned(uint32_t size, uint32_t alignment) {
    if (m_start == nullptr) return nullptr;
    uint64_t top = reinterpret_cast<uintptr_t>(m_top);
    if (alignment > 1) top = RoundUp(top, alignment);
    // With the top at 0x1004, alignment 16, size 10 and granularity 4, the block starts at 0x1010
    // and the new top is 0x101C. The sums are 64-bit, so a huge size cannot wrap round and pass
    // the check below.
    const uint64_t newTop = top + RoundUp(size, m_granularity);
    if (newTop > reinterpret_cast<uintptr_t>(m_end)) return nullptr;
    // From the old top, so that the alignment padding a reallocation
    // copies with the block is addressable too.
    MemUnpoison(m_top, static_cast<size_t>(newTop - reinterpret_cast<uintptr_t>(m_top)));
    m_top = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(newTop));
    if (m_top > m_highWater) m_highWater = m_top;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(top));
}

void* MemAllocStack::InternalAlloc(uint32_t size) { return AllocAligned(size, 0); }

void* MemAllocStack::InternalAllocAligned(uint32_t size, uint32_t alignment) {
    return AllocAligned(size, alignment);
}

void* MemAllocStack::InternalRealloc(void* p, uint32_t size) {
    return InternalReallocAligned(p, size, 0);
}

void* MemAllocStack::InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) {
    auto* old = static_cast<uint8_t*>(p);
    if (old != nullptr && (old < m_start || old >= m_top)) {
        OSFatal("%s: %p is not a block of this stack", GetName(), p);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(AllocAligned(size, alignment));
    if (old != nullptr && block != nullptr) {
        // The old size is unknown, so the copy is bounded by the distance to the new block, which
        // also prevents overlap. If a 16-byte block is followed by another of 32, up to 48 bytes
        // are copied, the neighbour's included. The old block stays in place until a rollback.
        const auto room = static_cast<uint32_t>(block - old);
        std::memcpy(block, old, size < room ? size : room);
    }
    return block;
}

// Single blocks cannot be returned; their space comes back through FreeMarker.
void MemAllocStack::InternalFree(void*) {}

uint32_t MemAllocStack::GetMaxAllocationSize() const {
    return m_blockSize - static_cast<uint32_t>(m_top - m_start);
}

uint32_t MemAllocStack::GetAllocatedSize(void*, uint32_t* overhead) const {
    if (overhead != nullptr) *overhead = 0;
    return 0;
}

const char* MemAllocStack::GetName() const { return "Vorn Stack Allocator"; }

void MemAllocStack::FreeMarker(void* marker) {
    auto* to = static_cast<uint8_t*>(marker);
    // m_end itself is accepted, since it is the top of a completely full stack.
    if (to < m_start || to > m_end) {
        OSFatal("%s: %p is not a marker of this stack", GetName(), marker);
        return;
    }
    // Needs the old top, so it runs before m_top moves.
    if (to < m_top) MemPoison(to, static_cast<size_t>(m_top - to));
    m_top = to;
}

// Counts alignment padding and granularity rounding as well as the requested bytes.
uint32_t MemAllocStack::GetCurrentAllocatedMemory() const {
    return static_cast<uint32_t>(m_top - m_start);
}

uint32_t MemAllocStack::GetHighWaterMark() const {
    return static_cast<uint32_t>(m_highWater - m_start);
}

}  // namespace Vorn
