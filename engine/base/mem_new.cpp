// The program's global operator new and delete over the engine's entry
// points. Linked only into program executables (library engine_base_newdelete).
// While the default allocator does not exist (before the memory system
// starts, after it stops), the host's C++ runtime may still allocate: those
// blocks come from the host's heap and are told apart by address (never
// inside the MEM1/MEM2 arenas). Any thread.
#include <cstdlib>
#include <new>

#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"

namespace {

bool Running() { return Vorn::MemDefaultAllocator::pRef != nullptr; }

void* NewBlock(std::size_t size, std::size_t alignment, bool nothrow) {
    if (!Running()) {
        const std::size_t bytes = size != 0 ? size : 1;
        void* p = alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                      ? std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment)
                      : std::malloc(bytes);
        if (p == nullptr && !nothrow) throw std::bad_alloc();
        return p;
    }
    void* p = nullptr;
    if (size <= 0xFFFFFFFFu && alignment <= 0xFFFFu) {
        p = alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                ? _MEM_p_AllocAlign(static_cast<uint32_t>(size), static_cast<uint16_t>(alignment),
                                    nullptr)
                : _MEM_p_Alloc(static_cast<uint32_t>(size), nullptr);
    }
    if (p == nullptr && !nothrow) {
        // The compiler assumes a throwing new never returns null.
        OSFatal("operator new: out of memory (%zu bytes)", size);
        throw std::bad_alloc();
    }
    return p;
}

void DeleteBlock(void* p) {
    if (p == nullptr) return;
    if (OSIsMEM1Address(p) || OSIsMEM2Address(p)) {
        // After shutdown the arenas' blocks are gone with their allocators.
        if (Running()) _MEM_Free(p);
        return;
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size, 0, false); }
void* operator new[](std::size_t size) { return NewBlock(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NewBlock(size, 0, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NewBlock(size, 0, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return NewBlock(size, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return NewBlock(size, static_cast<std::size_t>(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(alignment), true);
}

void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
