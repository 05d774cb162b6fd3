// The kit heap over the host's callbacks: chunk heads, arrays, and the one
// default heap built in static storage when the kit opens.
#include "motion/base/kq_heap.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "motion/base/kq_message.h"
#include "platform/os/os.h"

namespace Kiviq {

// Serves the kit's memory by putting a small head in front of each block taken from the host's
// allocate callback and stepping back over it on release. kqBuildDefaultHeap makes the genericmm
// in static storage and sets __defaultHeap, the pointer through which kqNew, kqNewArray and
// stlAllocator ask for memory. The heapmm constructor settles the alignment first, then genericmm
// derives from it the offsets that allocation and release share. Blocks must be returned before
// kqForgetDefaultHeap, because releasing also goes through that pointer.
heapmm* __defaultHeap = nullptr;
int heapmm::heapCount = 0;

namespace {

constexpr unsigned kHostAlignment = alignof(std::max_align_t);

// Gives the next multiple of to, which must not be zero: roundUp(4, 16) is 19 / 16 * 16 = 16.
unsigned roundUp(unsigned value, unsigned to) { return (value + to - 1) / to * to; }

alignas(genericmm) unsigned char g_defaultHeapStorage[sizeof(genericmm)];

}  // namespace

heapmm::heapmm(unsigned alignmentValue) : heapNumber(heapCount++), alignment(alignmentValue) {
    // A power of two has one bit set, so 16 & 15 is 0 while 24 & 23 is 16. Zero would pass that
    // test, hence its own check.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        float q = std::log(static_cast<float>(alignment)) / std::log(2.0f);
        float integerPart = std::trunc(q);
        kqPrintF("Expected byte aligment to be a power of 2\n");
        kqPrintF("result = %f\tinteger part = %f\tfractional part = %f\n", static_cast<double>(q),
                 static_cast<double>(integerPart), static_cast<double>(q - integerPart));
        // Stays on in release: the alignment comes from the host's call. When
        // the fatal hook returns, the heap goes on with the next power of two.
        OSFatal("heapmm: the byte alignment must be a power of two (%u)", alignment);
        // For 24 this doubles 1 up to 32, and for 0 it stays at 1. The 0x80000000 bound keeps the
        // shift from wrapping next to 0 and looping forever.
        unsigned next = 1;
        while (next < alignment && next < 0x80000000u) next <<= 1;
        alignment = next;
    }
}

heapmm::~heapmm() = default;

void* heapmm::allocate(const chunkHead&) { return nullptr; }

void* heapmm::allocateArray(const arrayChunkHead&, heapConstructorCallback) { return nullptr; }

void heapmm::deallocate(void*, heapDestructorCallback) {}

void heapmm::deallocateArray(void*, heapDestructorCallback) {}

void heapmm::writeChunkHead(void* raw, const chunkHead& head) const {
    std::memcpy(static_cast<char*>(raw) + singleHeadPosition, &head.size, 4);
}

void heapmm::writeArrayChunkHead(void* raw, const arrayChunkHead& head) const {
    char* at = static_cast<char*>(raw) + arrayHeadPosition;
    std::memcpy(at, &head.elementSize, 4);
    std::memcpy(at + 4, &head.count, 4);
}

void heapmm::allocateElements(void* first, const arrayChunkHead& head,
                              heapConstructorCallback make) {
    if (!make) return;
    char* element = static_cast<char*>(first);
    for (uint32_t i = 0; i < head.count; ++i, element += head.elementSize) make(element);
}

genericmm::genericmm(unsigned alignmentValue, kqAllocateCallback allocateCallback,
                     kqFreeCallback freeCallback)
    : heapmm(alignmentValue), hostAllocate(allocateCallback), hostFree(freeCallback) {
    assert(hostAllocate && hostFree && "genericmm needs both host callbacks");
    calcChunkOffsets();
}

void genericmm::calcChunkOffsets() {
    // With a host alignment of 16, an alignment of 8 gives both heads 16 bytes and an alignment of
    // 32 gives both 32.
    unsigned align = alignment > kHostAlignment ? alignment : kHostAlignment;
    singleChunkOffset = roundUp(4, align);
    arrayChunkOffset = roundUp(8, align);
    singleHeadPosition = 0;
    arrayHeadPosition = 0;
}

void* genericmm::allocate(const chunkHead& head) {
    // With a 16-byte offset, a 24-byte object takes 40 bytes from the host and the caller gets raw
    // + 16.
    void* raw = hostAllocate(static_cast<unsigned long>(head.size) + singleChunkOffset);
    if (!raw) return nullptr;
    writeChunkHead(raw, head);
    return static_cast<char*>(raw) + singleChunkOffset;
}

void* genericmm::allocateArray(const arrayChunkHead& head, heapConstructorCallback make) {
    unsigned long bytes = static_cast<unsigned long>(head.elementSize) * head.count;
    void* raw = hostAllocate(bytes + arrayChunkOffset);
    if (!raw) return nullptr;
    writeArrayChunkHead(raw, head);
    void* first = static_cast<char*>(raw) + arrayChunkOffset;
    allocateElements(first, head, make);
    return first;
}

void genericmm::deallocate(void* object, heapDestructorCallback destroy) {
    if (!object) return;
    if (destroy) destroy(object);
    // The host's block is found by subtraction alone, so object must be the exact address allocate
    // returned; kqDelete uses kqObjectStart to get it.
    hostFree(static_cast<char*>(object) - singleChunkOffset);
}

void genericmm::deallocateArray(void* first, heapDestructorCallback destroy) {
    if (!first) return;
    assert(destroy && "deallocateArray needs the elements' destructor callback");
    char* raw = static_cast<char*>(first) - arrayChunkOffset;
    arrayChunkHead head;
    std::memcpy(&head.elementSize, raw + arrayHeadPosition, 4);
    std::memcpy(&head.count, raw + arrayHeadPosition + 4, 4);
    // Three 8-byte elements are destroyed at offsets 16, 8 and 0. Stopping at i > 0 and using i -
    // 1 keeps the unsigned counter from wrapping, and an empty array skips the loop.
    for (uint32_t i = head.count; i > 0; --i) {
        destroy(static_cast<char*>(first) + static_cast<unsigned long>(i - 1) * head.elementSize);
    }
    hostFree(raw);
}

void genericmm::show(FILE*) const {}

bool kqBuildDefaultHeap(kqAllocateCallback allocateCallback, kqFreeCallback freeCallback) {
    if (__defaultHeap) return false;
    if (!allocateCallback || !freeCallback) {
        kqFatalAt("heapmm", __LINE__, "the kit's heap needs both host memory callbacks");
        return false;
    }
    __defaultHeap = ::new (g_defaultHeapStorage)
        genericmm(kHostAlignment, allocateCallback, freeCallback);
    return true;
}

void kqForgetDefaultHeap() { __defaultHeap = nullptr; }

void kqOutOfMemory(unsigned long bytes) {
    kqFatalAt("heapmm", __LINE__, "Out of kit memory (%lu bytes asked).", bytes);
    // kqFatalAt comes back when the fatal hook returns, so abort keeps the noreturn promise that
    // stlAllocator::allocate relies on.
    std::abort();
}

}  // namespace Kiviq
