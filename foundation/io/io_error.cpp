// Error reports of the file devices through the per-thread error callback.
#include "foundation/io/io_error.h"

#include <atomic>

namespace Vorn {

namespace {

// Passes reports and queries to whichever callback slot is current, looked up anew on each call,
// so a new slot takes effect from the next report on. The retry flag is separate from this path.
std::atomic<uint32_t> g_defaultError{0};
std::atomic<bool> g_retriesEnded{false};

void DefaultCallback(bool read, uint32_t& error) { AccessErrorWord(g_defaultError, read, error); }

ThreadErrorCallbackSlot g_defaultSlot{&DefaultCallback};
std::atomic<ThreadErrorCallbackSlot*> g_slot{&g_defaultSlot};

// The acquire load pairs with the release store in IoSetErrorCallbackSlot, so what was written to
// a slot before it was set is visible here.
void CallCurrentSlot(bool read, uint32_t& error) {
    CallErrorSlot(*g_slot.load(std::memory_order_acquire), &DefaultCallback, read, error);
}

}  // namespace

void IoSetErrorCallbackSlot(ThreadErrorCallbackSlot* slot) {
    g_slot.store(slot != nullptr ? slot : &g_defaultSlot, std::memory_order_release);
}

void IoReportError(uint32_t code) {
    uint32_t clamped = code > static_cast<uint32_t>(IoError::Unknown)
                           ? static_cast<uint32_t>(IoError::Unknown)
                           : code;
    CallCurrentSlot(false, clamped);
}

// Stays 0 if the callback leaves the value untouched.
uint32_t IoGetLastError() {
    uint32_t error = 0;
    CallCurrentSlot(true, error);
    return error;
}

void IoEndRetries(bool ended) { g_retriesEnded.store(ended, std::memory_order_release); }

bool IoRetriesEnded() { return g_retriesEnded.load(std::memory_order_acquire); }

}  // namespace Vorn
