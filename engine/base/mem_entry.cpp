// The engine's allocation entry points: each takes the global allocation
// lock and enters the top of the foundation's hook chain with the default
// allocator (or the MEM2 allocator for the *2 entries). Frees find their
// allocator through the page marker before the lock. Any thread.
#include <cstring>

#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_pages.h"

namespace {

// Null while the memory system is not running.
Vorn::MemInterface* RunningDefault() { return Vorn::MemDefaultAllocator::pRef; }

void* AllocFrom(Vorn::MemInterface& allocator, uint32_t size) {
    Vorn::MemAutoLock lock;
    return Vorn::MemHook::Instance().GetTopHook()->Alloc(Vorn::MEM_KIND_ALLOC_RAW, size, allocator,
                                                         nullptr, nullptr, nullptr, 0, nullptr);
}

void* AllocAlignedFrom(Vorn::MemInterface& allocator, uint32_t size, uint16_t alignment) {
    Vorn::MemAutoLock lock;
    return Vorn::MemHook::Instance().GetTopHook()->AllocAligned(
        Vorn::MEM_KIND_ALLOC_RAW, size, alignment, allocator, nullptr, nullptr, nullptr, 0,
        nullptr);
}

}  // namespace

void* _MEM_p_Alloc(uint32_t size, const char*) {
    Vorn::MemInterface* allocator = RunningDefault();
    return allocator != nullptr ? AllocFrom(*allocator, size) : nullptr;
}

void* _MEM_p_AllocAlign(uint32_t size, uint16_t alignment, const char*) {
    Vorn::MemInterface* allocator = RunningDefault();
    return allocator != nullptr ? AllocAlignedFrom(*allocator, size, alignment) : nullptr;
}

void* _MEM_p_Alloc2(uint32_t size, const char* tag) {
    Vorn::MemInterface* allocator = RunningDefault() != nullptr ? GetMEM2Allocator() : nullptr;
    void* p = allocator != nullptr ? AllocFrom(*allocator, size) : nullptr;
    if (p == nullptr) {
        OSReport("_MEM_p_Alloc2(%d, %s) failed, VORN_ALLOC returned NULL\n",
                 static_cast<int>(size), tag != nullptr ? tag : "");
    }
    return p;
}

void* _MEM_p_AllocAlign2(uint32_t size, uint16_t alignment, const char*) {
    Vorn::MemInterface* allocator = RunningDefault() != nullptr ? GetMEM2Allocator() : nullptr;
    return allocator != nullptr ? AllocAlignedFrom(*allocator, size, alignment) : nullptr;
}

// The block's own allocator goes down the chain (the default allocator for
// every MEM1 block); a pointer that no allocator owns is refused instead of
// being read as some allocator's chunk.
void* _MEM_p_Realloc(void* p, uint32_t size) {
    Vorn::MemInterface* allocator = RunningDefault();
    if (allocator == nullptr) return nullptr;
    if (p != nullptr) {
        Vorn::MemInterface* owner = Vorn::MemPageMarker::GetAllocatorFromData(p);
        if (owner == nullptr) {
            OSFatal("_MEM_p_Realloc: %p belongs to no allocator", p);
            return nullptr;
        }
        allocator = owner;
    }
    Vorn::MemAutoLock lock;
    return Vorn::MemHook::Instance().GetTopHook()->Realloc(p, size, *allocator, 0, nullptr);
}

void _MEM_Free(void* p) {
    if (p == nullptr) return;
    Vorn::MemInterface* owner = Vorn::MemPageMarker::GetAllocatorFromData(p);
    if (owner == nullptr) {
        OSFatal("_MEM_Free: %p belongs to no allocator", p);
        return;
    }
    Vorn::MemAutoLock lock;
    Vorn::MemHook::Instance().GetTopHook()->Free(Vorn::MEM_KIND_FREE_RAW, p, *owner, 0, nullptr);
}

void TMLInit() {}
void TMLStart() {}
void TMLStop() {}
void TMLReport() {}
