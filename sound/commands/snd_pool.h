// Fixed-size record pools of the command transport: a lock-free ring of
// ring-size records first, locked segments of `count` records beyond it.
// Pools hand out raw storage: the caller constructs in place after Allocate
// and destroys before Free. Allocate and Free may be called from any thread;
// the ring takes no lock, the segment side holds the pool's mutex M (which is
// taken before the sound memory's lock).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>

#include "foundation/container/object_pool.h"
#include "foundation/memory/mem_poison.h"
#include "sound/base/snd_memory.h"
#include "sound/base/sndvorn.h"

namespace Vusk::Private {

// The lock-free ring. A slot is claimed by compare-and-swap of its state
// word (acquire, so the claimer sees the last user's writes) and given back
// by a release store. The in-use counter is a reservation: an Allocate that
// finds no slot gives its reservation back before it falls back, so that
// fallbacks never shrink the ring. A free record is poisoned for
// AddressSanitizer (mem_poison.h) while its slot is free; records that share
// an 8-byte granule with a neighbour are left alone, as two threads would
// then write the same shadow byte.
template <class T>
class NonBlockingPool {
public:
    static constexpr uint32_t kSlotFree = 0xB0BAB0BAu;
    static constexpr uint32_t kSlotTaken = 0xDEADBEEFu;

    explicit NonBlockingPool(uint32_t count) : m_RingSize(RoundUpToPowerOfTwo(count)), m_Mask(m_RingSize - 1) {}
    NonBlockingPool(const NonBlockingPool&) = delete;
    NonBlockingPool& operator=(const NonBlockingPool&) = delete;
    virtual ~NonBlockingPool() { DestroyRing(); }

    // Allocates both arrays and marks every slot free; false without memory
    // (the ring then stays absent and is never probed).
    bool CreateRing() {
        if (m_Records != nullptr) return true;
        auto* records = static_cast<unsigned char*>(VuskExt::Memory::Alloc(
            m_RingSize * static_cast<uint32_t>(sizeof(T)), kRecordAlignment, VuskExt::Memory::MEMORY_DEFAULT,
            VuskExt::Memory::ALLOCATOR_DEFAULT));
        auto* states = static_cast<std::atomic<uint32_t>*>(VuskExt::Memory::Alloc(
            m_RingSize * static_cast<uint32_t>(sizeof(std::atomic<uint32_t>)), 4, VuskExt::Memory::MEMORY_DEFAULT,
            VuskExt::Memory::ALLOCATOR_DEFAULT));
        if (records == nullptr || states == nullptr) {
            FreeArrays(records, states);
            return false;
        }
        for (uint32_t i = 0; i < m_RingSize; ++i) new (&states[i]) std::atomic<uint32_t>(kSlotFree);
        if constexpr (kPoisonRecords) Vorn::MemPoison(records, uint64_t{m_RingSize} * sizeof(T));
        m_States = states;
        m_Records = records;
        return true;
    }
    void DestroyRing() {
        if (m_Records != nullptr) Vorn::MemUnpoison(m_Records, uint64_t{m_RingSize} * sizeof(T));
        FreeArrays(m_Records, m_States);
        m_Records = nullptr;
        m_States = nullptr;
    }

    uint32_t GetRingSize() const { return m_RingSize; }
    bool HasRing() const { return m_Records != nullptr; }
    uint32_t GetRingInUse() const { return m_InUse.load(std::memory_order_acquire); }
    uint32_t CountFreeRingSlots() const {
        if (m_States == nullptr) return 0;
        uint32_t n = 0;
        for (uint32_t i = 0; i < m_RingSize; ++i) n += m_States[i].load(std::memory_order_acquire) == kSlotFree;
        return n;
    }
    bool IsRingRecord(const void* record) const {
        const auto* p = static_cast<const unsigned char*>(record);
        return m_Records != nullptr && p >= m_Records && p < m_Records + uint64_t{m_RingSize} * sizeof(T);
    }

protected:
    // Null when the ring is absent, full, or every probe found a taken slot.
    T* TryAllocateFromRing() {
        if (m_Records == nullptr) return nullptr;
        if (m_InUse.fetch_add(1, std::memory_order_acq_rel) + 1 <= m_RingSize) {
            for (uint32_t probes = 0; probes < m_RingSize; ++probes) {
                const uint32_t slot = (m_Probe.fetch_add(1, std::memory_order_relaxed) + 1) & m_Mask;
                uint32_t expected = kSlotFree;
                if (m_States[slot].compare_exchange_strong(expected, kSlotTaken, std::memory_order_acquire,
                                                           std::memory_order_relaxed)) {
                    auto* record = reinterpret_cast<T*>(m_Records + uint64_t{slot} * sizeof(T));
                    if constexpr (kPoisonRecords) Vorn::MemUnpoison(record, sizeof(T));
                    return record;
                }
            }
        }
        m_InUse.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
    void FreeToRing(T* record) {
        const auto offset = static_cast<uint64_t>(reinterpret_cast<unsigned char*>(record) - m_Records);
        assert(offset % sizeof(T) == 0 && "a pointer inside a ring record is not a record");
        if constexpr (kPoisonRecords) Vorn::MemPoison(record, sizeof(T));
        m_States[offset / sizeof(T)].store(kSlotFree, std::memory_order_release);
        m_InUse.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    static constexpr uint32_t kRecordAlignment = alignof(T) > 8 ? static_cast<uint32_t>(alignof(T)) : 0u;
    static constexpr bool kPoisonRecords = sizeof(T) % 8 == 0;

    static uint32_t RoundUpToPowerOfTwo(uint32_t n) {
        uint32_t size = 1;
        while (size < n && size < 0x80000000u) size <<= 1;
        return size;
    }
    static void FreeArrays(unsigned char* records, std::atomic<uint32_t>* states) {
        if (records != nullptr) {
            VuskExt::Memory::Free(records, kRecordAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                                  VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
        if (states != nullptr) {
            VuskExt::Memory::Free(states, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
    }

    const uint32_t m_RingSize;
    const uint32_t m_Mask;
    // -1 so that the first probe lands on slot 0; only ever incremented.
    std::atomic<uint32_t> m_Probe{0xFFFFFFFFu};
    std::atomic<uint32_t> m_InUse{0};
    unsigned char* m_Records = nullptr;
    std::atomic<uint32_t>* m_States = nullptr;
};

// A ring in front of the foundation's segmented pool. I is the interface
// base (the static pools' Initialize and Shutdown), M the segment side's
// mutex. Built with the limit 0xFFFFFFFF (unlimited) nothing is allocated
// until the ring runs out.
template <class T, class I, class M>
class BasePool : public I,
                 public Vorn::BasicObjectPool<T, SndVorn::VuskVornContainerInterface, M>,
                 public NonBlockingPool<T> {
    using Segments = Vorn::BasicObjectPool<T, SndVorn::VuskVornContainerInterface, M>;

public:
    static constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

    // `name` is a label only. count >= 1 records per segment; the ring has
    // count rounded up to a power of two slots, allocated by CreateRing.
    BasePool(const char* /*name*/, uint32_t count, uint32_t limit, float growth)
        : NonBlockingPool<T>(count != 0 ? count : 1) {
        assert(count != 0 && "a pool needs at least one record per segment");
        SetUpSegments(count != 0 ? count : 1, limit, growth);
    }

    // A record from the ring, else from the segment side; null when neither
    // can serve.
    T* Allocate() {
        if (T* record = this->TryAllocateFromRing()) return record;
        if (this->m_perSegment == 0) return nullptr;
        T* record = nullptr;
        this->AllocateInternal(record);
        return record;
    }
    // Back to the side it came from; runs no destructor.
    void Free(T* record) {
        if (record == nullptr) return;
        if (this->IsRingRecord(record)) {
            this->FreeToRing(record);
        } else {
            Segments::Free(record, false);
        }
    }
    // The same for storage seen through another type: a command already
    // destroyed, which is no longer a T for a checked downcast.
    void FreeStorage(void* storage) { Free(static_cast<T*>(storage)); }
    // Releases every segment and the spare; the ring stays.
    void Destroy() { Segments::Destroy(); }

    uint32_t GetReleaseThreshold() const { return this->m_spareThreshold; }

private:
    // The geometry: the limit rounded up to a multiple of count (in 64 bits,
    // saturating at 0xFFFFFFFF, which means unlimited), at least one segment,
    // count records per segment (none when the rounded limit is 0), the
    // spare released past floor(0.6 x N) free records. A finite limit makes
    // ceil(segments x growth) segments now.
    void SetUpSegments(uint32_t count, uint32_t limit, float growth) {
        (void)Segments::Create(count, Segments::kNoLimit, 0.0f);
        uint64_t rounded = (uint64_t{limit} + count - 1) / count * count;
        if (rounded > kUnlimited) rounded = kUnlimited;
        const uint64_t segments = rounded / count;
        this->m_maxSegments = segments != 0 ? static_cast<uint32_t>(segments) : 1u;
        this->m_perSegment = rounded != 0 ? count : 0;
        this->m_spareThreshold = static_cast<uint32_t>(0.6 * static_cast<double>(this->m_perSegment));
        if (rounded == kUnlimited) return;
        const float wanted = static_cast<float>(this->m_maxSegments) * growth;
        auto made = static_cast<uint32_t>(wanted);
        if (static_cast<float>(made) < wanted) ++made;
        for (uint32_t i = 0; i < made; ++i) (void)this->AllocateSegment();
    }
};

// Nothing beyond the pool itself: the interface base of a pool with a lock
// of its own.
class PlainPoolInterface {};

}  // namespace Vusk::Private

namespace Vusk {

// A pool with a lock of its own and its ring made at once.
template <class T>
class VuskPool : public Private::BasePool<T, Private::PlainPoolInterface, SndVorn::BlockingLock> {
public:
    VuskPool(const char* name, uint32_t count, uint32_t limit, float growth)
        : Private::BasePool<T, Private::PlainPoolInterface, SndVorn::BlockingLock>(name, count, limit, growth) {
        (void)this->CreateRing();
    }
};

}  // namespace Vusk
