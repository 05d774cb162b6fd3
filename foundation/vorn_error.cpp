// The error names and the default error callback.
#include "foundation/vorn_error.h"

#include <atomic>

namespace Vorn {

namespace {

// One value for the whole process; atomic so that threads reporting before
// the registry takes over do not race.
std::atomic<uint32_t> g_defaultError{0};

}  // namespace

Error* Error::pRef = nullptr;

const char* const Error::ErrorList[kCodeCount] = {
    "Ok",           "BadParameter",   "OutOfRange",       "Overflow",      "Unsupported",
    "NotFound",     "DeviceNotFound", "FileNotFound",     "PathNotFound",  "Conflict",
    "LowLevelError", "Corrupted",     "Processing",       "AlreadyExist",  "AccessDenied",
    "DeviceFull",   "DeviceNotReady", "NotInitialized",   "WrongVersion",  "OutOfMemory",
    "TimeOut",      "InputError",     "OutputError",      "OutOfMBufs",    "OutOfRequests",
    "OperationAborted", "SharingViolation", "Unknown",
};

std::atomic<Error::ThreadErrorCallback> Error::ms_threadErrorCallback{&Error::DefaultErrorCallback};

void Error::DefaultErrorCallback(bool read, uint32_t& error) {
    if (read) {
        error = g_defaultError.load(std::memory_order_relaxed);
    } else {
        g_defaultError.store(error, std::memory_order_relaxed);
    }
}

void Error::SetLastError(uint32_t code) {
    ThreadErrorCallback callback = ms_threadErrorCallback.load(std::memory_order_acquire);
    (callback != nullptr ? callback : &DefaultErrorCallback)(false, code);
}

uint32_t Error::GetLastError() {
    uint32_t code = 0;
    ThreadErrorCallback callback = ms_threadErrorCallback.load(std::memory_order_acquire);
    (callback != nullptr ? callback : &DefaultErrorCallback)(true, code);
    return code;
}

const char* Error::GetErrorMsg(uint32_t code) {
    if (code == kLastError) code = GetLastError();
    return code < kCodeCount ? ErrorList[code] : ErrorList[kUnknown];
}

}  // namespace Vorn
