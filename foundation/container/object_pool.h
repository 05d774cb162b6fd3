// Segmented pools of fixed-size elements. A segment is one allocation from
// the container interface: a header, then its elements, each preceded by its
// index in the segment so that a free finds its segment without a search.
// Segments with free elements stay at the front of the list, full ones at
// the back; one empty segment is kept in reserve. The pool's lock guards
// allocation and free. A free element's storage, its link included, is
// poisoned for AddressSanitizer (mem_poison.h); its index word is not.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "foundation/container/container_interface.h"
#include "foundation/memory/mem_poison.h"
#include "foundation/thread/sync.h"

namespace Vorn {

template <class T, class Interface = VornDefaultContainerInterface, class Lock = BlockingLock>
class BasicObjectPool {
    struct Segment {
        Segment* prev;
        Segment* next;
        void* freeHead;  // free elements, chained through their storage
        uint32_t freeCount;
    };

    // The word in front of each element: its index in the segment, with the
    // top bit set while the element is free (a second free is caught).
    static constexpr uint32_t kFreeBit = 0x80000000u;
    static constexpr uint32_t kAlign = alignof(T) > 8 ? static_cast<uint32_t>(alignof(T)) : 8u;
    // Bytes from an element slot's start to the element (the index word sits
    // just in front of the element).
    static constexpr uint32_t kSlotHeader = kAlign;

public:
    // The maximum that sets no limit on the element count.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

    BasicObjectPool() = default;
    BasicObjectPool(const BasicObjectPool&) = delete;
    BasicObjectPool& operator=(const BasicObjectPool&) = delete;
    ~BasicObjectPool() { Destroy(); }

    // perSegment elements per segment, at most `maximum` elements in all
    // (kNoLimit: none, and nothing preallocated), ceil(segments *
    // preallocated) segments allocated now, `extra` bytes
    // after each element. False when the preallocation could not be had
    // (the segments that could stay).
    bool Create(uint32_t perSegment, uint32_t maximum, float preallocated, uint32_t extra = 0) {
        assert(m_segments == 0 && m_spare == nullptr && "Create on a pool in use");
        if (perSegment == 0) perSegment = 1;
        if (maximum == 0) maximum = perSegment;
        uint64_t body = uint64_t{sizeof(T) > sizeof(void*) ? sizeof(T) : sizeof(void*)} + extra;
        m_stride = static_cast<uint32_t>(RoundUp(kSlotHeader + body, kAlign));
        m_gap = static_cast<uint32_t>(RoundUp(sizeof(Segment), kAlign) - sizeof(Segment));
        if (maximum == kNoLimit) {
            // No limit: segments come one at a time as elements are taken.
            m_maxSegments = 0xFFFFFFFFu;
            m_perSegment = perSegment;
            m_spareThreshold = static_cast<uint32_t>(static_cast<uint64_t>(perSegment) * 6 / 10);
            return true;
        }
        m_maxSegments = static_cast<uint32_t>((uint64_t{maximum} + perSegment - 1) / perSegment);
        if (m_maxSegments < 2) {
            m_maxSegments = 1;
            perSegment = maximum;
        }
        m_perSegment = perSegment;
        m_spareThreshold = static_cast<uint32_t>(static_cast<uint64_t>(perSegment) * 6 / 10);
        const double wanted = static_cast<double>(m_maxSegments) * static_cast<double>(preallocated);
        uint32_t count = static_cast<uint32_t>(wanted);
        if (static_cast<double>(count) < wanted) ++count;
        if (count > m_maxSegments) count = m_maxSegments;
        for (uint32_t i = 0; i < count; ++i) {
            if (!AllocateSegment()) return false;
        }
        return true;
    }

    // out = a free element's storage (not constructed), or null when the
    // pool is at its maximum or no memory can be had.
    void AllocateInternal(T*& out) {
        AutoLock<Lock> guard(m_lock);
        out = nullptr;
        if (m_freeCount == 0) {
            if (m_segments >= m_maxSegments) return;
            if (m_spare != nullptr) {
                Segment* spare = m_spare;
                m_spare = nullptr;
                LinkFront(spare);
                ++m_segments;
                m_freeCount += spare->freeCount;
            } else if (!AllocateSegment()) {
                return;
            }
        }
        Segment* segment = m_head;
        void* element = segment->freeHead;
        MemUnpoison(element, BodySize());
        segment->freeHead = *static_cast<void**>(element);
        --segment->freeCount;
        --m_freeCount;
        IndexWord(element) &= ~kFreeBit;
        if (segment->freeCount == 0) {
            Unlink(segment);
            LinkBack(segment);
        }
        out = static_cast<T*>(element);
    }

    // Runs the element's destructor, then frees it.
    void Free(T* element) { Free(element, true); }

    void Free(T* element, bool destroy) {
        if (element == nullptr) return;
        AutoLock<Lock> guard(m_lock);
        uint32_t& index = IndexWord(element);
        assert((index & kFreeBit) == 0 && "an element freed twice");
        assert(index < m_perSegment && "an element not from this pool");
        if ((index & kFreeBit) != 0 || index >= m_perSegment) return;
        if (destroy) element->~T();
        Segment* segment = SegmentOf(element, index);
        index |= kFreeBit;
        *reinterpret_cast<void**>(element) = segment->freeHead;
        segment->freeHead = element;
        MemPoison(element, BodySize());
        ++segment->freeCount;
        ++m_freeCount;
        Unlink(segment);
        LinkFront(segment);
        if (m_spare != nullptr && segment->freeCount > m_spareThreshold) {
            FreeSegmentMemory(m_spare);
            m_spare = nullptr;
        }
        if (segment->freeCount == m_perSegment) {
            Unlink(segment);
            --m_segments;
            m_freeCount -= segment->freeCount;
            if (m_spare == nullptr) {
                m_spare = segment;
            } else {
                FreeSegmentMemory(segment);
            }
        }
    }

    // Gives every segment back (elements still in use are not destroyed).
    void Destroy() {
        AutoLock<Lock> guard(m_lock);
        while (m_head != nullptr) {
            Segment* segment = m_head;
            Unlink(segment);
            FreeSegmentMemory(segment);
        }
        if (m_spare != nullptr) FreeSegmentMemory(m_spare);
        m_spare = nullptr;
        m_segments = 0;
        m_freeCount = 0;
    }

    uint32_t GetSegmentCount() const { return m_segments; }
    uint32_t GetFreeCount() const { return m_freeCount; }
    uint32_t GetPerSegment() const { return m_perSegment; }
    uint32_t GetMaxSegments() const { return m_maxSegments; }
    uint32_t GetStride() const { return m_stride; }
    bool HasSpare() const { return m_spare != nullptr; }

protected:
    static uint64_t RoundUp(uint64_t n, uint64_t align) { return (n + align - 1) / align * align; }

    // The bytes of a slot after its index word: the element and its extra.
    uint32_t BodySize() const { return m_stride - kSlotHeader; }

    static uint32_t& IndexWord(void* element) {
        return *reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(static_cast<void*>(element)) - 4);
    }

    unsigned char* FirstSlot(Segment* segment) const {
        return reinterpret_cast<unsigned char*>(segment) + sizeof(Segment) + m_gap;
    }

    Segment* SegmentOf(void* element, uint32_t index) const {
        unsigned char* slot = static_cast<unsigned char*>(element) - kSlotHeader;
        return reinterpret_cast<Segment*>(slot - uint64_t{index} * m_stride - m_gap - sizeof(Segment));
    }

    // One allocation for the header and every element, all chained free and
    // put at the front of the list.
    bool AllocateSegment() {
        const uint64_t bytes = sizeof(Segment) + m_gap + uint64_t{m_perSegment} * m_stride;
        if (bytes > 0xFFFFFFFFu) return false;
        void* memory = m_interface.Allocate(static_cast<uint32_t>(bytes), kAlign);
        if (memory == nullptr) return false;
        Segment* segment = new (memory) Segment{nullptr, nullptr, nullptr, m_perSegment};
        unsigned char* slot = FirstSlot(segment);
        for (uint32_t i = m_perSegment; i-- > 0;) {
            void* element = slot + uint64_t{i} * m_stride + kSlotHeader;
            IndexWord(element) = i | kFreeBit;
            *static_cast<void**>(element) = segment->freeHead;
            segment->freeHead = element;
            MemPoison(element, BodySize());
        }
        LinkFront(segment);
        ++m_segments;
        m_freeCount += m_perSegment;
        return true;
    }

    void FreeSegmentMemory(Segment* segment) {
        segment->~Segment();
        MemUnpoison(segment, sizeof(Segment) + m_gap + uint64_t{m_perSegment} * m_stride);
        m_interface.Free(segment);
    }

    void LinkFront(Segment* segment) {
        segment->prev = nullptr;
        segment->next = m_head;
        if (m_head != nullptr) m_head->prev = segment;
        m_head = segment;
        if (m_tail == nullptr) m_tail = segment;
    }

    void LinkBack(Segment* segment) {
        segment->next = nullptr;
        segment->prev = m_tail;
        if (m_tail != nullptr) m_tail->next = segment;
        m_tail = segment;
        if (m_head == nullptr) m_head = segment;
    }

    void Unlink(Segment* segment) {
        if (segment->prev != nullptr) {
            segment->prev->next = segment->next;
        } else {
            m_head = segment->next;
        }
        if (segment->next != nullptr) {
            segment->next->prev = segment->prev;
        } else {
            m_tail = segment->prev;
        }
        segment->prev = segment->next = nullptr;
    }

    Segment* m_head = nullptr;
    Segment* m_tail = nullptr;
    Segment* m_spare = nullptr;
    Lock m_lock;
    uint32_t m_stride = 0;
    uint32_t m_gap = 0;
    uint32_t m_perSegment = 0;
    uint32_t m_maxSegments = 0;
    uint32_t m_segments = 0;
    uint32_t m_freeCount = 0;
    uint32_t m_spareThreshold = 0;
    Interface m_interface;
};

// A pool that constructs and destroys its elements.
template <class T, class Interface = VornDefaultContainerInterface, class Lock = BlockingLock>
class ObjectPool : public BasicObjectPool<T, Interface, Lock> {
public:
    // Null when the pool is full or no memory can be had.
    template <class... Args>
    T* Allocate(Args&&... args) {
        T* element = nullptr;
        this->AllocateInternal(element);
        return element != nullptr ? new (element) T(std::forward<Args>(args)...) : nullptr;
    }
};

}  // namespace Vorn
