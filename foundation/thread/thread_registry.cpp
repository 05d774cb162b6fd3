// The thread registry: library threads adopt their own thread-local record
// as they start and give it up as they end (under the registry lock); each
// thread's last error lives in its own slot, read and written without it.
#include "foundation/thread/thread.h"

namespace Vorn {

// While this is null, ErrorAcces reads 0 and drops writes, and GetCurrentThread returns null.
ThreadRegistry* ThreadRegistry::pRef = nullptr;

void ThreadRegistry::Constructor(std::atomic<ErrorCallback>* callbackSlot, ErrorCallback defaultCallback) {
    // Tls::pRef must be set by now. When no slot is free, Allocate returns kNoSlot (0xFFFFFFFF),
    // which fails the later "< kSlotCount" checks.
    m_threadSlot = Tls::pRef->Allocate();
    m_errorSlot = Tls::pRef->Allocate();
    m_callbackSlot = callbackSlot;
    m_defaultCallback = defaultCallback;
    if (m_callbackSlot != nullptr) {
        // One exchange both installs ErrorAcces and fetches the old callback, so one stored
        // concurrently is not lost.
        m_previousCallback = m_callbackSlot->exchange(&ThreadRegistry::ErrorAcces, std::memory_order_acq_rel);
    }
}

void ThreadRegistry::Destructor() {
    if (m_callbackSlot != nullptr) {
        m_callbackSlot->store(m_previousCallback != nullptr ? m_previousCallback : m_defaultCallback,
                              std::memory_order_release);
    }
    m_callbackSlot = nullptr;
    m_previousCallback = nullptr;
    Tls::pRef->Free(m_errorSlot);
    Tls::pRef->Free(m_threadSlot);
    m_errorSlot = Tls::kNoSlot;
    m_threadSlot = Tls::kNoSlot;
}

void ThreadRegistry::AddThread(Thread* thread, LocalStorage* record) {
    AutoLock<BlockingLock> guard(m_lock);
    // Must run on the thread being added, since this sets the caller's OS-specific pointer. It may
    // also copy an earlier record's values over this one, so the thread slot is written
    // afterwards.
    Tls::pRef->AssignLocalStorage(record);
    if (m_threadSlot < LocalStorage::kSlotCount) {
        record->values[m_threadSlot] = reinterpret_cast<uintptr_t>(thread);
    }
}

void ThreadRegistry::RemoveThread(ThreadId threadId) {
    // Lock order is the registry lock, then the TLS lock, as in AddThread.
    AutoLock<BlockingLock> guard(m_lock);
    Tls::pRef->RemoveLocalStorage(threadId);
}

void ThreadRegistry::ErrorAcces(bool read, uint32_t& error) {
    ThreadRegistry* registry = pRef;
    LocalStorage* record = nullptr;
    if (registry != nullptr && Tls::pRef != nullptr && registry->m_errorSlot < LocalStorage::kSlotCount) {
        record = Tls::pRef->GetLocalStorage();
    }
    if (record == nullptr) {
        if (read) error = 0;
        return;
    }
    if (read) {
        // Only 32-bit errors are stored here, so narrowing the pointer-sized value loses nothing.
        error = static_cast<uint32_t>(record->values[registry->m_errorSlot]);
    } else {
        record->values[registry->m_errorSlot] = error;
    }
}

Thread* ThreadRegistry::GetCurrentThread() {
    ThreadRegistry* registry = pRef;
    if (registry == nullptr || Tls::pRef == nullptr || registry->m_threadSlot >= LocalStorage::kSlotCount) {
        return nullptr;
    }
    // A host thread may get a pooled record here; its values start zeroed, so the result is still
    // null.
    LocalStorage* record = Tls::pRef->GetLocalStorage();
    return record != nullptr ? reinterpret_cast<Thread*>(record->values[registry->m_threadSlot]) : nullptr;
}

}  // namespace Vorn
