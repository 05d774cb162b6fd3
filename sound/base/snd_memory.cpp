// The sound memory layer: allocator choice and the hook-chain calls. The
// count and the borrowed MEM2 allocator are plain statics: Init and Uninit
// run before any other sound thread exists and after all have stopped.
#include "sound/base/snd_memory.h"

#include <atomic>
#include <cstring>

#include "foundation/thread/system_time.h"
#include "foundation/vorn_engine.h"
#include "sound/base/snd_error.h"

// Routes sound allocations to a foundation allocator chosen by memory type. Alloc and Realloc
// start the layer themselves if needed, count the request, pick the allocator and call the
// foundation; Free picks the allocator again but does not start the layer. Init and Uninit nest
// through a counter, and only its steps from 0 to 1 and back to 0 start and stop the foundation.
// Blocks must therefore be freed before the last Uninit.
VuskEngineHooks SND_g_EngineHooks = {nullptr};

namespace VuskExt {

uint32_t Memory::g_ulSndMemNbInitCalled = 0;
// Null while the layer is stopped, and also while it runs if no hook supplied an allocator.
Vorn::MemInterface* Memory::gSecondaryMemoryAllocator = nullptr;

namespace {

const char* const kNotInitialised = "Malloc module has not been initialized";

// Relaxed order is enough because no other data is published through this number.
std::atomic<uint64_t> g_ulAllocations{0};
thread_local uint64_t t_ulAllocations = 0;

// Runs before the allocator is chosen, so requests that are refused or fail for lack of room count
// too.
void CountAllocation() {
    g_ulAllocations.fetch_add(1, std::memory_order_relaxed);
    ++t_ulAllocations;
}

}  // namespace

bool Memory::Init() {
    // The hook is asked only on this first call. A hook installed later has no effect until the
    // count has gone back to 0 and Init runs again.
    if (g_ulSndMemNbInitCalled == 0) {
        Vorn::StartEngine();
        gSecondaryMemoryAllocator =
            SND_g_EngineHooks.GetMEM2Allocator != nullptr ? SND_g_EngineHooks.GetMEM2Allocator() : nullptr;
    }
    ++g_ulSndMemNbInitCalled;
    return true;
}

void Memory::Uninit() {
    // A surplus call stops here; otherwise the unsigned counter would wrap round and the layer
    // would seem to be running.
    if (g_ulSndMemNbInitCalled == 0) return;
    if (--g_ulSndMemNbInitCalled == 0) {
        gSecondaryMemoryAllocator = nullptr;
        Vorn::ShutDownEngine();
    }
}

// A start made here counts like an explicit Init: the counter goes to 1 and needs its own Uninit
// to return to 0.
bool Memory::InitIfNotDone() {
    if (g_ulSndMemNbInitCalled != 0) return true;
    if (!Init()) {
        Error::SND_fn_vDisplayError(kNotInitialised, nullptr);
        return false;
    }
    return true;
}

// For MEM2 the allocator type is not looked at, and a missing allocator gives null without a
// report. The last report is reached only by a value outside the enum.
Vorn::MemInterface* Memory::GetAllocator(eMemoryType memoryType, eAllocatorType allocatorType) {
    switch (memoryType) {
    case MEMORY_MEM2:
    case MEMORY_MEM2_OTHER:
        return gSecondaryMemoryAllocator;
    case MEMORY_DEFAULT:
        if (allocatorType == ALLOCATOR_DEFAULT) return &Vorn::DefaultAllocator();
        Error::SND_fn_vDisplayError("Unsupported memory type or allocator for the current platform!", nullptr);
        return nullptr;
    }
    Error::SND_fn_vDisplayError("Unsupported memory type for the current platform!", nullptr);
    return nullptr;
}

uint64_t Memory::AllocationCount() { return g_ulAllocations.load(std::memory_order_relaxed); }
uint64_t Memory::ThreadAllocationCount() { return t_ulAllocations; }

void* Memory::Alloc(uint32_t size, uint32_t alignment, eMemoryType memoryType, eAllocatorType allocatorType,
                    eAllocationInfo, const char*, const void*, const char*, uint32_t) {
    if (!InitIfNotDone()) return nullptr;
    CountAllocation();
    Vorn::MemInterface* allocator = GetAllocator(memoryType, allocatorType);
    if (allocator == nullptr) return nullptr;
    if (alignment == 0) {
        return Vorn::Private::MemHelperAlloc(Vorn::MEM_KIND_ALLOC_RAW, size, 1, *allocator, nullptr, nullptr,
                                             nullptr, 0, nullptr);
    }
    // This path calls the top hook directly, so it takes the allocation lock itself and holds it
    // until the hook returns.
    Vorn::MemAutoLock lock;
    return Vorn::MemHook::Instance().GetTopHook()->AllocAligned(Vorn::MEM_KIND_ALLOC_RAW, size, alignment,
                                                                *allocator, nullptr, nullptr, nullptr, 0,
                                                                nullptr);
}

// Nothing here remembers where a block came from, so the caller must pass the memory type that p
// was allocated with.
void* Memory::Realloc(void* p, uint32_t size, uint32_t alignment, eMemoryType memoryType,
                      eAllocatorType allocatorType, const char*, uint32_t) {
    if (!InitIfNotDone()) return nullptr;
    CountAllocation();
    Vorn::MemInterface* allocator = GetAllocator(memoryType, allocatorType);
    if (allocator == nullptr) return nullptr;
    if (alignment != 0) return Vorn::MemHelperReallocAligned(p, size, alignment, *allocator, 0, nullptr);
    return Vorn::MemHelperRealloc(p, size, *allocator, 0, nullptr);
}

void Memory::Free(void* p, uint32_t, eMemoryType memoryType, eAllocatorType allocatorType, const char*,
                  uint32_t) {
    if (g_ulSndMemNbInitCalled == 0) {
        Error::SND_fn_vDisplayError(kNotInitialised, nullptr);
        return;
    }
    // The allocator is chosen again from the types passed, so they must match those given to
    // Alloc. If none is found, the block stays allocated.
    Vorn::MemInterface* allocator = GetAllocator(memoryType, allocatorType);
    if (allocator == nullptr) return;
    Vorn::MemHelperFastFree(Vorn::MEM_KIND_FREE_RAW, p, *allocator, 0, nullptr);
}

void Memory::MemCopy(void* destination, const void* source, uint32_t bytes) {
    Vorn::System::memcpy_ps(destination, source, bytes);
}

// Use this one when the two ranges may overlap: std::memmove copes with that whichever range comes
// first.
void Memory::MemMove(void* destination, const void* source, uint32_t bytes) {
    std::memmove(destination, source, bytes);
}

void Memory::MemSet(void* destination, uint8_t value, uint32_t bytes) { std::memset(destination, value, bytes); }

}  // namespace VuskExt

namespace SndVorn {

void* VuskAllocAlign(uint32_t size, uint32_t alignment) {
    return VuskExt::Memory::Alloc(size, alignment, VuskExt::Memory::MEMORY_DEFAULT,
                                  VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// Passes the same memory and allocator type as VuskAllocAlign, so the two form a pair.
void VuskFree(void* p) {
    VuskExt::Memory::Free(p, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

}  // namespace SndVorn
