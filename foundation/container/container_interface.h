// Where the library's containers get their memory: the default container
// interface allocates raw blocks through the memory hook chain with the
// default allocator and frees them through the page marker. Tag markers name
// a container's allocations for tracking hooks. Any thread.
#pragma once

#include <cstdint>

#include "foundation/memory/memory.h"

namespace Vorn {

// Tag markers: types that name the allocations of a container (no hook of
// this program reads the names).
struct TagMarker {
    static const char* Name() { return nullptr; }
};
struct CVectorTAG {
    static const char* Name() { return "CVector"; }
};
struct CListTAG {
    static const char* Name() { return "CList"; }
};
struct CMapTAG {
    static const char* Name() { return "CMap"; }
};
struct CStringTAG {
    static const char* Name() { return "CString"; }
};

class VornDefaultContainerInterface {
public:
    // Null when the memory cannot be had.
    static void* Allocate(uint32_t size, uint32_t alignment) {
        return Private::MemHelperAlloc(MEM_KIND_ALLOC_RAW, size, alignment, DefaultAllocator(), nullptr, nullptr,
                                       nullptr, 0, nullptr);
    }
    static void Free(void* p) { MemHelperFree(MEM_KIND_FREE_RAW, p, 0, nullptr); }
};

}  // namespace Vorn
