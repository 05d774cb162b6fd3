// The recognition kit's heap: one thin layer over the host's two memory
// callbacks, the typed create/destroy helpers every kit object goes through,
// and the kit's standard containers on that heap. No locks: the kit's callers
// serialise every call into it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace Kiviq {

// The host's callbacks. The allocate callback returns a block of at least the
// asked size (or null, which the kit reports as a failure); the free callback
// takes back such a block and is never given null.
using kqAllocateCallback = void* (*)(unsigned long size);
using kqFreeCallback = void (*)(void* block);

// Called once per element: build a default object at the address, or run the
// object's destructor there without freeing it.
using heapConstructorCallback = void (*)(void* object);
using heapDestructorCallback = void (*)(void* object);

// The size in bytes of the single object asked for.
struct chunkHead {
    uint32_t size;
};

// An array request: element size in bytes, then element count.
struct arrayChunkHead {
    uint32_t elementSize;
    uint32_t count;
};

// Base of the kit's heaps. The chunk head sits in front of every block so a
// block is freed without its size and an array is destroyed element by
// element.
class heapmm {
public:
    // alignment must be a power of two (a broken one is a programming error).
    explicit heapmm(unsigned alignment);
    virtual ~heapmm();

    // Raw memory for one object (not constructed), or null.
    virtual void* allocate(const chunkHead& head);
    // The first element of head.count elements, each built by make (left as
    // they are when make is null), or null.
    virtual void* allocateArray(const arrayChunkHead& head, heapConstructorCallback make);
    // destroy may be null (nothing is destroyed); a null object does nothing.
    virtual void deallocate(void* object, heapDestructorCallback destroy);
    // destroy is required; runs it from the last element down to the first.
    virtual void deallocateArray(void* first, heapDestructorCallback destroy);
    virtual void show(FILE* stream) const = 0;

    int getHeapNumber() const { return heapNumber; }
    unsigned getSingleChunkOffset() const { return singleChunkOffset; }
    unsigned getArrayChunkOffset() const { return arrayChunkOffset; }
    unsigned getAlignment() const { return alignment; }

protected:
    void writeChunkHead(void* raw, const chunkHead& head) const;
    void writeArrayChunkHead(void* raw, const arrayChunkHead& head) const;
    static void allocateElements(void* first, const arrayChunkHead& head,
                                 heapConstructorCallback make);

    int heapNumber;
    unsigned singleChunkOffset = 0;
    unsigned arrayChunkOffset = 0;
    unsigned singleHeadPosition = 0;
    unsigned arrayHeadPosition = 0;
    unsigned alignment;

private:
    static int heapCount;
};

// The kit's heap over the host's callbacks. Block layout as the host sees it
// (32-bit words in the host's order):
//
//   single object  | size u32 | pad to 16 | object ...
//   array          | element size u32 | count u32 | pad to 16 | elements ...
//
// The head is 16 bytes on this 64-bit host (4 and 8 on the console) so that
// objects keep the host block's alignment; the words it holds are unchanged.
class genericmm : public heapmm {
public:
    genericmm(unsigned alignment, kqAllocateCallback allocateCallback,
              kqFreeCallback freeCallback);

    void* allocate(const chunkHead& head) override;
    void* allocateArray(const arrayChunkHead& head, heapConstructorCallback make) override;
    void deallocate(void* object, heapDestructorCallback destroy) override;
    void deallocateArray(void* first, heapDestructorCallback destroy) override;
    void show(FILE* stream) const override;

private:
    void calcChunkOffsets();

    kqAllocateCallback hostAllocate;
    kqFreeCallback hostFree;
};

// The heap in use; null while the kit is closed.
extern heapmm* __defaultHeap;

// Builds the kit's one heap in static storage over the host's callbacks and
// makes it the default heap. False (and nothing changes) when a heap is
// already set.
[[nodiscard]] bool kqBuildDefaultHeap(kqAllocateCallback allocateCallback,
                                      kqFreeCallback freeCallback);
// Forgets the default heap (the storage stays; a later build reuses it).
void kqForgetDefaultHeap();

// Out of kit memory in a place that cannot return null (container growth):
// reports through the fatal hook and does not return.
[[noreturn]] void kqOutOfMemory(unsigned long bytes);

template <class T>
struct heapConstructor {
    static void make(void* object) { ::new (object) T; }
};

template <class T>
struct heapDestructor {
    static void destroy(void* object) { static_cast<T*>(object)->~T(); }
};

// The address the heap handed out for the object p points into: for a
// polymorphic class seen through a base, the start of the whole object.
template <class T>
void* kqObjectStart(T* p) {
    if constexpr (std::is_polymorphic_v<T>) {
        return dynamic_cast<void*>(p);
    } else {
        return static_cast<void*>(const_cast<std::remove_const_t<T>*>(p));
    }
}

// Creates a T on the kit heap; null when the heap has no memory.
template <class T, class... Args>
T* kqNew(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the kit heap aligns to 16 bytes");
    assert(__defaultHeap && "the kit is closed: build the default heap first");
    void* memory = __defaultHeap->allocate(chunkHead{static_cast<uint32_t>(sizeof(T))});
    return memory ? ::new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

// Destroys an object made by kqNew (or read from a serial form) through its
// destructor, virtual when it has one; null does nothing.
template <class T>
void kqDelete(T* p) {
    if (!p) return;
    void* start = kqObjectStart(p);
    p->~T();
    __defaultHeap->deallocate(start, nullptr);
}

// count default-built elements on the kit heap; null when out of memory.
template <class T>
T* kqNewArray(uint32_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the kit heap aligns to 16 bytes");
    assert(__defaultHeap && "the kit is closed: build the default heap first");
    // Default-building a trivial element does nothing: skip the walk.
    heapConstructorCallback make =
        std::is_trivially_default_constructible_v<T> ? nullptr : heapConstructor<T>::make;
    return static_cast<T*>(__defaultHeap->allocateArray(
        arrayChunkHead{static_cast<uint32_t>(sizeof(T)), count}, make));
}

template <class T>
void kqDeleteArray(T* first) {
    __defaultHeap->deallocateArray(first, heapDestructor<T>::destroy);
}

// The allocator of every standard container of the kit: single chunks of the
// default heap, released without a destructor callback (the container
// destroys its own elements).
template <class T>
class stlAllocator {
public:
    using value_type = T;

    stlAllocator() noexcept = default;
    template <class U>
    stlAllocator(const stlAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        assert(__defaultHeap && "the kit is closed: kit containers need the default heap");
        unsigned long bytes = static_cast<unsigned long>(n) * sizeof(T);
        if (n > UINT32_MAX / sizeof(T)) kqOutOfMemory(bytes);
        void* memory = __defaultHeap->allocate(chunkHead{static_cast<uint32_t>(bytes)});
        if (!memory) kqOutOfMemory(bytes);
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t) noexcept { __defaultHeap->deallocate(p, nullptr); }

    template <class U>
    bool operator==(const stlAllocator<U>&) const noexcept {
        return true;
    }
};

// The kit's growable array, ordered map and string, all on the kit heap.
template <class T>
using consoleList = std::vector<T, stlAllocator<T>>;

template <class K, class V, class Cmp = std::less<K>>
using consoleMap = std::map<K, V, Cmp, stlAllocator<std::pair<const K, V>>>;

using string = std::basic_string<char, std::char_traits<char>, stlAllocator<char>>;

}  // namespace Kiviq
