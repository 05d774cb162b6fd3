// Shared only by foundation/io's own files: allocation through the memory
// hook chain, an intrusive list, and the device thread's wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "foundation/io/asynch_device.h"
#include "foundation/io/io_error.h"
#include "foundation/memory/memory.h"
#include "platform/os/os.h"

namespace Vorn {

// ---- device_interface.cpp ----

inline bool io_Unsupported() {
    IoReportError(IoError::Unsupported);
    return false;
}

// ---- Allocation through the hook chain (kinds of memory.h) ----

inline void* io_AllocRaw(MemInterface& allocator, uint32_t size, uint32_t alignment) {
    return Private::MemHelperAlloc(MEM_KIND_ALLOC_RAW, size, alignment, allocator, nullptr,
                                   nullptr, nullptr, __LINE__, __FILE__);
}

inline void io_FreeRaw(void* p, MemInterface& allocator) {
    if (p != nullptr) MemHelperFastFree(MEM_KIND_FREE_RAW, p, allocator, __LINE__, __FILE__);
}

template <class T, class... Args>
T* io_New(MemInterface& allocator, Args&&... args) {
    void* p = Private::MemHelperAlloc(MEM_KIND_ALLOC_OBJECT, sizeof(T), alignof(T), allocator,
                                      nullptr, nullptr, nullptr, __LINE__, __FILE__);
    return p != nullptr ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void io_Delete(T* p, MemInterface& allocator) {
    MemHelperFastDelete(p, allocator, __LINE__, __FILE__);
}

// Kind-3 arrays: the element count in the first word of a header in front of
// the first element; default-constructed, destroyed by io_DeleteArray.
template <class T>
T* io_NewArray(MemInterface& allocator, uint32_t count) {
    const uint32_t header = MemArrayHeaderSize<T>();
    const uint64_t bytes = uint64_t{count} * sizeof(T) + header;
    if (bytes > 0xFFFFFFFFu) return nullptr;
    void* base = Private::MemHelperAlloc(MEM_KIND_ALLOC_ARRAY, static_cast<uint32_t>(bytes),
                                         alignof(T), allocator, nullptr, nullptr, nullptr,
                                         __LINE__, __FILE__);
    if (base == nullptr) return nullptr;
    *static_cast<uint32_t*>(base) = count;
    T* first = reinterpret_cast<T*>(static_cast<uint8_t*>(base) + header);
    for (uint32_t i = 0; i < count; ++i) new (first + i) T();
    return first;
}

template <class T>
void io_DeleteArray(T* first, MemInterface& allocator) {
    if (first == nullptr) return;
    void* base = reinterpret_cast<uint8_t*>(first) - MemArrayHeaderSize<T>();
    const uint32_t count = *static_cast<uint32_t*>(base);
    for (uint32_t i = count; i > 0; --i) first[i - 1].~T();
    MemHelperFastFree(MEM_KIND_FREE_ARRAY, base, allocator, __LINE__, __FILE__);
}

// ---- Intrusive doubly linked lists: (first, last) and two link members ----

// Before `before`, or at the end when it is null.
template <auto Next, auto Prev, class T>
void io_ListInsertBefore(T*& first, T*& last, T* node, T* before) {
    node->*Next = before;
    node->*Prev = before != nullptr ? before->*Prev : last;
    if (node->*Prev != nullptr) {
        (node->*Prev)->*Next = node;
    } else {
        first = node;
    }
    if (before != nullptr) {
        before->*Prev = node;
    } else {
        last = node;
    }
}

template <auto Next, auto Prev, class T>
void io_ListRemove(T*& first, T*& last, T* node) {
    if (node->*Prev != nullptr) {
        (node->*Prev)->*Next = node->*Next;
    } else {
        first = node->*Next;
    }
    if (node->*Next != nullptr) {
        (node->*Next)->*Prev = node->*Prev;
    } else {
        last = node->*Prev;
    }
    node->*Next = nullptr;
    node->*Prev = nullptr;
}

// Lists linked through members `next` and `prev`.
template <class T>
void io_PushBack(T*& first, T*& last, T* node) {
    io_ListInsertBefore<&T::next, &T::prev>(first, last, node, static_cast<T*>(nullptr));
}

template <class T>
void io_Remove(T*& first, T*& last, T* node) {
    io_ListRemove<&T::next, &T::prev>(first, last, node);
}

template <class T>
T* io_PopFront(T*& first, T*& last) {
    T* node = first;
    if (node != nullptr) io_Remove(first, last, node);
    return node;
}

// ---- io_wake.cpp: the device thread's wake-up ----
//
// Signals from any thread wake the waiter at once (several count as one). A
// poll timer on its own OS thread ends a wait when a whole period of the OS
// clock (real or virtual) passed without a signal; it never sleeps on the
// virtual clock itself, so it neither moves an auto-advancing clock nor
// counts as a sleeper of the manual one.
class IoWakeUp {
public:
    IoWakeUp() = default;
    IoWakeUp(const IoWakeUp&) = delete;
    IoWakeUp& operator=(const IoWakeUp&) = delete;
    ~IoWakeUp();

    // Period in milliseconds; 0: waits end only by a signal.
    bool StartTimer(uint32_t periodMs);
    void StopTimer();
    void Signal();
    // True when signalled, false when a period passed without a signal.
    bool Wait();

private:
    static void* TimerEntry(void* self);
    void TimerLoop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_timerWake;
    std::atomic<bool> m_flag{false};  // signalled, not yet taken
    std::atomic<bool> m_timedOut{false};
    std::atomic<bool> m_sleeping{false};  // the waiter sleeps on m_wake
    bool m_stopTimer = false;
    bool m_timerRunning = false;
    std::atomic<uint64_t> m_signals{0};
    uint32_t m_periodMs = 0;
    OSTime m_firstStart = 0;
    uint64_t m_firstSeen = 0;
    OSThread m_timer{};
};

// ---- The device's private records ----

// One open file name when the device caches open files: found by the hash of
// its formatted name in a balanced tree, or in the overflow list when another
// name already holds that hash.
struct AsynchDevice::FileEntry {
    static constexpr uint32_t kNameBytes = 255;

    FileEntry* left = nullptr;
    FileEntry* right = nullptr;
    FileEntry* overflowNext = nullptr;
    AsynchClusterList clusters;
    uint64_t start = 0;
    uint64_t size = 0;
    void* handle = nullptr;  // the low-level handle
    uint32_t references = 0;
    uint32_t hash = 0;
    char name[kNameBytes] = {};
};

// One creation of clusters: the records, their data block, the count.
struct AsynchDevice::ClusterPair {
    ClusterPair* next = nullptr;
    AsynchCluster* clusters = nullptr;
    void* data = nullptr;
    uint32_t count = 0;
};

}  // namespace Vorn
