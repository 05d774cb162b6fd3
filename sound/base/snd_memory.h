// The sound engine's one door to memory: it picks a foundation allocator by
// memory type and hands every request to the foundation's hook chain under
// the global allocation lock, so sound blocks are seen and switched by the
// same hooks as the rest of the program. Any thread may allocate; Init and
// Uninit run on the thread that starts and stops the sound engine.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/memory/memory.h"

// What the sound engine needs of the engine above it, filled by the engine
// at start-up (tests fill it themselves). The sound engine borrows the MEM2
// allocator and never destroys it.
struct VuskEngineHooks {
    Vorn::MemInterface* (*GetMEM2Allocator)();
};
extern VuskEngineHooks SND_g_EngineHooks;

namespace VuskExt {

class Memory {
public:
    enum eMemoryType : int32_t {
        MEMORY_DEFAULT = 0,  // the foundation's default allocator (MEM1)
        MEMORY_MEM2 = 1,     // 1 and 2 are both the engine's MEM2 allocator
        MEMORY_MEM2_OTHER = 2,
    };
    enum eAllocatorType : int32_t {
        ALLOCATOR_DEFAULT = 0,  // the only one valid with MEMORY_DEFAULT
    };
    enum eAllocationInfo : int32_t {
        ALLOCATION_INFO_NONE = 0,  // accepted and ignored
    };

    // Starts the foundation library on the first call; always 1.
    static bool Init();
    static void Uninit();
    static bool InitIfNotDone();
    static Vorn::MemInterface* GetAllocator(eMemoryType memoryType, eAllocatorType allocatorType);

    // Alignment 0 is the allocator's own; every other alignment (also 4 and
    // 8) goes to the hook's AllocAligned. Null on failure, with a report only
    // when the memory type or allocator is refused. Tag, context, file and
    // line are accepted and not passed on.
    static void* Alloc(uint32_t size, uint32_t alignment, eMemoryType memoryType,
                       eAllocatorType allocatorType, eAllocationInfo info = ALLOCATION_INFO_NONE,
                       const char* tag = nullptr, const void* context = nullptr,
                       const char* file = nullptr, uint32_t line = 0);
    static void* Realloc(void* p, uint32_t size, uint32_t alignment, eMemoryType memoryType,
                         eAllocatorType allocatorType, const char* file = nullptr, uint32_t line = 0);
    // Before Init: reported, nothing freed.
    static void Free(void* p, uint32_t alignment, eMemoryType memoryType, eAllocatorType allocatorType,
                     const char* file = nullptr, uint32_t line = 0);
    static void MemCopy(void* destination, const void* source, uint32_t bytes);
    static void MemMove(void* destination, const void* source, uint32_t bytes);
    static void MemSet(void* destination, uint8_t value, uint32_t bytes);

    // An object of type T made in the sound memory (type 0, the allocator's
    // alignment); null when there is no room.
    template <class T, class... Args>
    static T* New(Args&&... args) {
        void* storage = Alloc(sizeof(T), 0, MEMORY_DEFAULT, ALLOCATOR_DEFAULT);
        return storage != nullptr ? new (storage) T(std::forward<Args>(args)...) : nullptr;
    }
    // Destroys an object made by New (through its most derived type when it
    // is polymorphic) and frees it; null does nothing.
    template <class T>
    static void Delete(T* object) {
        if (object == nullptr) return;
        void* block = object;
        if constexpr (std::is_polymorphic_v<T>) block = dynamic_cast<void*>(object);
        object->~T();
        Free(block, 0, MEMORY_DEFAULT, ALLOCATOR_DEFAULT);
    }

    // Blocks asked for (Alloc and Realloc) since the start: by every thread,
    // and by the calling thread. The mixing pass counts its own, to show
    // what it allocates while the command side may wait for it.
    static uint64_t AllocationCount();
    static uint64_t ThreadAllocationCount();

    static uint32_t g_ulSndMemNbInitCalled;
    static Vorn::MemInterface* gSecondaryMemoryAllocator;
};

}  // namespace VuskExt

namespace SndVorn {

// The foundation edition's two allocation functions (thread stacks, vectors).
void* VuskAllocAlign(uint32_t size, uint32_t alignment);
void VuskFree(void* p);

// The allocator interface every sound container is built with: all nodes and
// arrays live in the sound memory (type 0). Allocate/Free serve the
// foundation's container templates; the typed members serve sound code.
class VuskVornContainerInterface {
public:
    // An element that holds pointers needs their alignment: a raw block
    // may start at any byte.
    static void* Allocate(uint32_t size, uint32_t alignment) {
        return VuskExt::Memory::Alloc(size, alignment > 1 ? alignment : 0, VuskExt::Memory::MEMORY_DEFAULT,
                                      VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    static void Free(void* p) {
        if (p != nullptr) {
            VuskExt::Memory::Free(p, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
    }

    template <class T>
    static T* Alloc(uint32_t count, const void* /*context*/ = nullptr, const char* /*tag*/ = nullptr) {
        const uint64_t bytes = uint64_t{count} * sizeof(T);
        if (bytes > 0xFFFFFFFFu) return nullptr;
        return static_cast<T*>(Allocate(static_cast<uint32_t>(bytes), 0));
    }
    template <class T>
    static T* NewArray(uint32_t count) {
        return Alloc<T>(count);
    }
    template <class T>
    static void Free(T* p) {
        Free(static_cast<void*>(p));
    }
    template <class T>
    static void DeleteArray(T* p) {
        Free(static_cast<void*>(p));
    }
    template <class T>
    static T* Construct(T* place, const T& value) {
        return new (place) T(value);
    }
    template <class T>
    static void Destroy(T* place) {
        place->~T();
    }
};

}  // namespace SndVorn
