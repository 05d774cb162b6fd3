// The adapter that lets standard containers allocate from foundation memory
// (the default allocator, through the hook chain). The tag type only tells
// container kinds apart. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/container/container_interface.h"
#include "platform/os/os.h"

namespace Vorn {

template <class T, class Tag = CVectorTAG>
class MemStdAllocator {
public:
    using value_type = T;

    template <class U>
    struct rebind {
        using other = MemStdAllocator<U, Tag>;
    };

    MemStdAllocator() noexcept = default;
    template <class U>
    MemStdAllocator(const MemStdAllocator<U, Tag>&) noexcept {}

    // 0 elements: null, without touching the chain. A standard container
    // cannot take a null block, so running out of memory is fatal here: the
    // fatal hook is told, and if it returns the container sees bad_alloc.
    T* allocate(size_t n) {
        if (n == 0) return nullptr;
        const uint64_t bytes = uint64_t{n} * sizeof(T);
        void* p = nullptr;
        if (n <= 0xFFFFFFFFu / sizeof(T)) {
            p = Private::MemHelperAlloc(MEM_KIND_ALLOC_RAW, static_cast<uint32_t>(bytes),
                                        static_cast<uint32_t>(alignof(T)), DefaultAllocator(), nullptr, nullptr,
                                        nullptr, 0, nullptr);
        }
        if (p == nullptr) {
            OSFatal("MemStdAllocator: no memory for %llu bytes\n", static_cast<unsigned long long>(bytes));
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t) noexcept {
        if (p != nullptr) MemHelperFastFree(MEM_KIND_FREE_RAW, p, DefaultAllocator(), 0, nullptr);
    }

    template <class U>
    bool operator==(const MemStdAllocator<U, Tag>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const MemStdAllocator<U, Tag>&) const noexcept {
        return false;
    }
};

}  // namespace Vorn
