// The error names and the default error callback.
#include "foundation/vorn_error.h"

#include <atomic>

#include "foundation/io/io_error.h"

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

void Error::DefaultErrorCallback(bool read, uint32_t& error) { AccessErrorWord(g_defaultError, read, error); }

void Error::SetLastError(uint32_t code) { CallErrorSlot(ms_threadErrorCallback, &DefaultErrorCallback, false, code); }

uint32_t Error::GetLastError() {
    uint32_t code = 0;
    CallErrorSlot(ms_threadErrorCallback, &DefaultErrorCallback, true, code);
    return code;
}

const char* Error::GetErrorMsg(uint32_t code) {
    if (code == kLastError) code = GetLastError();
    return code < kCodeCount ? ErrorList[code] : ErrorList[kUnknown];
}

}  // namespace Vorn
