// The library's error codes as the file devices report them, and the one
// place they go: the per-thread error callback (read = true fetches the
// calling thread's error, false stores it). Any thread.
//
// The callback lives in a slot owned by the library's start; until one is
// given, a process-wide default slot keeps a single value.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vorn {

enum class [[nodiscard]] IoError : uint32_t {
    Ok = 0,
    BadParameter = 1,
    OutOfRange = 2,
    Overflow = 3,
    Unsupported = 4,
    NotFound = 5,
    DeviceNotFound = 6,
    FileNotFound = 7,
    PathNotFound = 8,
    Conflict = 9,
    LowLevelError = 10,
    Corrupted = 11,
    Processing = 12,
    AlreadyExist = 13,
    AccessDenied = 14,
    DeviceFull = 15,
    DeviceNotReady = 16,
    NotInitialized = 17,
    WrongVersion = 18,
    OutOfMemory = 19,
    TimeOut = 20,
    InputError = 21,
    OutputError = 22,
    OutOfMBufs = 23,
    OutOfRequests = 24,
    OperationAborted = 25,
    SharingViolation = 26,
    Unknown = 27,
};

using ThreadErrorCallback = void (*)(bool read, uint32_t& error);
// Atomic: the game's threads swap the callback while device threads report.
using ThreadErrorCallbackSlot = std::atomic<ThreadErrorCallback>;

// A default callback's body: the error lives in one word for the whole
// process until a registry installs per-thread errors.
inline void AccessErrorWord(std::atomic<uint32_t>& word, bool read, uint32_t& error) {
    if (read) {
        error = word.load(std::memory_order_relaxed);
    } else {
        word.store(error, std::memory_order_relaxed);
    }
}
// Reads or writes the calling thread's error through the slot's callback,
// or through `fallback` while the slot holds none.
inline void CallErrorSlot(const ThreadErrorCallbackSlot& slot, ThreadErrorCallback fallback, bool read,
                          uint32_t& error) {
    const ThreadErrorCallback callback = slot.load(std::memory_order_acquire);
    (callback != nullptr ? callback : fallback)(read, error);
}

// Points the reports at the library's callback slot (null: the default slot).
void IoSetErrorCallbackSlot(ThreadErrorCallbackSlot* slot);
// Stores the code for the calling thread; codes above 27 are stored as 27.
void IoReportError(uint32_t code);
inline void IoReportError(IoError code) { IoReportError(static_cast<uint32_t>(code)); }
// The calling thread's last reported code.
uint32_t IoGetLastError();

// Once the program is ending, a read that failed is not tried again: on the
// console a failed disc read is retried until the disc is back, as the
// machine switches off around it; on a PC the threads must come back from
// their reads to close what they opened. Any thread.
void IoEndRetries(bool ended);
bool IoRetriesEnded();

}  // namespace Vorn
