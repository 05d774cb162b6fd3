// The library's named errors and the per-thread error callback. Library calls
// report failure by their result and store a code through the callback; any
// thread may call it. The library's start points the file devices and the
// thread registry at this callback slot.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vorn {

class Error {
public:
    // read = true fetches the calling thread's error into error; false stores it.
    using ThreadErrorCallback = void (*)(bool read, uint32_t& error);

    static constexpr uint32_t kCodeCount = 28;     // 0 "Ok" to 27 "Unknown"
    static constexpr uint32_t kLastError = 28;     // GetErrorMsg: the caller's last error
    static constexpr uint32_t kUnknown = 27;

    static Error* pRef;
    static const char* const ErrorList[kCodeCount];
    // Swapped by the game's threads while the device threads report through it.
    static std::atomic<ThreadErrorCallback> ms_threadErrorCallback;

    void Constructor() {}
    void Destructor() {}

    // The code's name; kLastError names the calling thread's last error, and
    // codes beyond the list read "Unknown".
    static const char* GetErrorMsg(uint32_t code);
    // Stores / reads the calling thread's error through the callback.
    static void SetLastError(uint32_t code);
    static uint32_t GetLastError();

    // Keeps one process-wide value (until the thread registry takes over).
    static void DefaultErrorCallback(bool read, uint32_t& error);
};

}  // namespace Vorn
