// Fixed-size cells from blocks of pages with an intrusive free list. The
// general allocator keeps its segment records in one; reached under the
// global allocation lock. Cells go back to the page source only when the
// allocator is destroyed. A free cell is poisoned (mem_poison.h), its link
// included: the list opens a cell before it reads or writes the link.
#include <cassert>
#include <cstring>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_poison.h"

namespace Vorn {

namespace {

constexpr uint32_t kBlockPages = 8;

uint32_t RoundUp(uint32_t v, uint32_t align) { return (v + align - 1) / align * align; }

void* NextOf(void* cell) {
    void* next;
    std::memcpy(&next, cell, sizeof next);
    return next;
}

void SetNext(void* cell, void* next) { std::memcpy(cell, &next, sizeof next); }

}  // namespace

MemAllocFixedBase::MemAllocFixedBase(uint32_t cellSize, uint32_t alignment,
                                     MemPageInterface& source)
    : m_source(source) {
    if (alignment == 0) alignment = 1;
    assert((alignment & (alignment - 1)) == 0 && "a cell alignment is a power of two");
    m_alignment = alignment;
    const uint32_t atLeast = cellSize < sizeof(void*) ? static_cast<uint32_t>(sizeof(void*))
                                                      : cellSize;
    m_cellSize = RoundUp(atLeast, alignment);
    uint32_t page = source.GetPageSize();
    if (page == 0) page = MemPageMarker::kPageSize;
    m_blockSize = m_cellSize > page ? (m_cellSize / page * kBlockPages + kBlockPages) * page
                                    : kBlockPages * page;
    MemPageMarker::RegisterAllocator(*this);
}

MemAllocFixedBase::~MemAllocFixedBase() {
    m_current = nullptr;
    m_bytesLeft = 0;
    m_freeList = nullptr;
    if (MemHook::pRef != nullptr) MemHook::Instance().GetTopHook()->AllocatorDestruction(*this);
    if (MemPageMarker::pRef != nullptr) {
        MemPageMarker::FreeAllPages(*this, m_source);
        MemPageMarker::UnregisterAllocator(*this);
    }
}

void* MemAllocFixedBase::Alloc(uint32_t) {
    if (m_freeList != nullptr) {
        void* cell = m_freeList;
        MemUnpoison(cell, m_cellSize);
        m_freeList = NextOf(cell);
        return cell;
    }
    if (m_bytesLeft < m_cellSize) {
        void* block = MemPageMarker::Alloc(nullptr, m_blockSize,
                                           MEM_PAGE_COMMIT | MEM_PAGE_TOP_DOWN, *this, m_source);
        if (block == nullptr) {
            // Memory is short: from now on take the smallest block that
            // still holds a cell.
            uint32_t page = m_source.GetPageSize();
            if (page == 0) page = MemPageMarker::kPageSize;
            m_blockSize = RoundUp(m_cellSize, page);
            block = MemPageMarker::Alloc(nullptr, m_blockSize,
                                         MEM_PAGE_COMMIT | MEM_PAGE_TOP_DOWN, *this, m_source);
            if (block == nullptr) return nullptr;
        }
        m_current = static_cast<uint8_t*>(block);
        m_bytesLeft = m_blockSize;
    }
    void* cell = m_current;
    m_current += m_cellSize;
    m_bytesLeft -= m_cellSize;
    MemUnpoison(cell, m_cellSize);
    return cell;
}

void MemAllocFixedBase::Free(void* p) {
    if (p == nullptr) return;
    if (p == m_freeList || MemPageMarker::GetAllocatorFromData(p) != this) {
        OSFatal("%s: %p is not a cell in use", GetName(), p);
        return;
    }
    SetNext(p, m_freeList);
    m_freeList = p;
    MemPoison(p, m_cellSize);
}

void* MemAllocFixedBase::InternalAlloc(uint32_t size) { return Alloc(size); }

void* MemAllocFixedBase::InternalAllocAligned(uint32_t size, uint32_t alignment) {
    if (alignment > m_alignment) return nullptr;
    return Alloc(size);
}

void* MemAllocFixedBase::InternalRealloc(void* p, uint32_t size) {
    if (p == nullptr) return Alloc(size);
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    // A cell never moves and never grows: a larger size fails, p stays.
    return size <= m_cellSize ? p : nullptr;
}

void* MemAllocFixedBase::InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) {
    if (p == nullptr) return alignment <= m_alignment ? Alloc(size) : nullptr;
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    return size <= m_cellSize ? p : nullptr;
}

void MemAllocFixedBase::InternalFree(void* p) { Free(p); }

uint32_t MemAllocFixedBase::GetAllocatedSize(void*, uint32_t* overhead) const {
    if (overhead != nullptr) *overhead = 0;
    return m_cellSize;
}

const char* MemAllocFixedBase::GetName() const { return "Vorn Fixed-Size Allocator"; }
const char* MemAllocFixedBase::GetVersion() const { return "1.00"; }

}  // namespace Vorn
