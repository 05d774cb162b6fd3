// The thread registry: library threads adopt their own thread-local record
// as they start and give it up as they end (under the registry lock); each
// thread's last error lives in its own slot, read and written without it.
// One template serves each edition of the library over its own TLS: an
// instantiation has its own registry pointer, TLS and records.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/thread/sync.h"
#include "foundation/thread/system_time.h"

namespace Vorn {

// TlsT: the edition's TLS (pRef, kNoSlot, Allocate, Free, GetLocalStorage,
// AssignLocalStorage, RemoveLocalStorage); RecordT: its record (kSlotCount
// values); ThreadT: its thread class, only pointed to.
template <class TlsT, class RecordT, class ThreadT>
class BasicThreadRegistry {
public:
    // The per-thread error callback: read fetches the error, write stores it.
    using ErrorCallback = void (*)(bool read, uint32_t& error);

    static inline BasicThreadRegistry* pRef = nullptr;

    BasicThreadRegistry() = default;
    BasicThreadRegistry(const BasicThreadRegistry&) = delete;
    BasicThreadRegistry& operator=(const BasicThreadRegistry&) = delete;

    // Takes the thread slot, then the error slot. When `callbackSlot` is
    // given, ErrorAcces is installed there and the previous callback kept.
    void Constructor(std::atomic<ErrorCallback>* callbackSlot = nullptr, ErrorCallback defaultCallback = nullptr) {
        m_threadSlot = TlsT::pRef->Allocate();
        m_errorSlot = TlsT::pRef->Allocate();
        m_callbackSlot = callbackSlot;
        m_defaultCallback = defaultCallback;
        if (m_callbackSlot != nullptr) {
            m_previousCallback = m_callbackSlot->exchange(&BasicThreadRegistry::ErrorAcces, std::memory_order_acq_rel);
        }
    }
    // Puts the previous callback back (or the default one when there was
    // none) and frees both slots.
    void Destructor() {
        if (m_callbackSlot != nullptr) {
            m_callbackSlot->store(m_previousCallback != nullptr ? m_previousCallback : m_defaultCallback,
                                  std::memory_order_release);
        }
        m_callbackSlot = nullptr;
        m_previousCallback = nullptr;
        TlsT::pRef->Free(m_errorSlot);
        TlsT::pRef->Free(m_threadSlot);
        m_errorSlot = TlsT::kNoSlot;
        m_threadSlot = TlsT::kNoSlot;
    }

    void AddThread(ThreadT* thread, RecordT* record) {
        AutoLock<BlockingLock> guard(m_lock);
        TlsT::pRef->AssignLocalStorage(record);
        if (m_threadSlot < RecordT::kSlotCount) record->values[m_threadSlot] = reinterpret_cast<uintptr_t>(thread);
    }
    void RemoveThread(ThreadId threadId) {
        AutoLock<BlockingLock> guard(m_lock);
        TlsT::pRef->RemoveLocalStorage(threadId);
    }

    // Each thread keeps its own last error; a thread that could get no
    // thread-local record reads 0 and its writes are dropped.
    static void ErrorAcces(bool read, uint32_t& error) {
        BasicThreadRegistry* registry = pRef;
        RecordT* record = nullptr;
        if (registry != nullptr && TlsT::pRef != nullptr && registry->m_errorSlot < RecordT::kSlotCount) {
            record = TlsT::pRef->GetLocalStorage();
        }
        if (record == nullptr) {
            if (read) error = 0;
            return;
        }
        if (read) {
            error = static_cast<uint32_t>(record->values[registry->m_errorSlot]);
        } else {
            record->values[registry->m_errorSlot] = error;
        }
    }
    // The library thread running the caller, or null.
    static ThreadT* GetCurrentThread() {
        BasicThreadRegistry* registry = pRef;
        if (registry == nullptr || TlsT::pRef == nullptr || registry->m_threadSlot >= RecordT::kSlotCount) {
            return nullptr;
        }
        RecordT* record = TlsT::pRef->GetLocalStorage();
        return record != nullptr ? reinterpret_cast<ThreadT*>(record->values[registry->m_threadSlot]) : nullptr;
    }

    uint32_t GetThreadSlot() const { return m_threadSlot; }
    uint32_t GetErrorSlot() const { return m_errorSlot; }

private:
    uint32_t m_errorSlot = TlsT::kNoSlot;
    uint32_t m_threadSlot = TlsT::kNoSlot;
    BlockingLock m_lock;
    std::atomic<ErrorCallback>* m_callbackSlot = nullptr;
    ErrorCallback m_previousCallback = nullptr;
    ErrorCallback m_defaultCallback = nullptr;
};

}  // namespace Vorn
