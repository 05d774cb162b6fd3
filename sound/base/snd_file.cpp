// Sound file access: the path fix-up and the blocking reads. No state beyond
// the process-wide prefix; files are opened, read whole and closed by the
// caller in one go.
#include "sound/base/snd_file.h"

#include <cstring>

#include "foundation/container/vorn_string.h"
#include "foundation/io/device.h"
#include "foundation/vorn_error.h"
#include "sound/base/snd_error.h"
#include "sound/base/sndvorn.h"

// Completes sound paths with a device prefix and passes open, read, size and close requests to the
// foundation's device manager. VornPathFixUp runs before every open and existence test, so both
// look at the same completed path. Handles are foundation file pointers with a separate invalid
// value, which AsFile turns back into null for the calls that take a handle. Without a device
// manager, opening and testing fail quietly and closing does nothing.
char gDevicePrefix[SND_C_PathBytes] = {};

namespace {

// A null handle stays null too, so callers need just one test for both kinds of unusable handle.
Vorn::File* AsFile(SndFileHandle file) {
    return file == SND_C_InvalidFileHandle ? nullptr : static_cast<Vorn::File*>(file);
}

}  // namespace

void SetVuskPluginDevicePrefix(const char* prefix) {
    if (prefix == nullptr) prefix = "";
    // strncpy writes no terminator when the prefix fills the whole count, hence the explicit one
    // below.
    std::strncpy(gDevicePrefix, prefix, SND_C_PathBytes - 1);
    gDevicePrefix[SND_C_PathBytes - 1] = '\0';
}

void VornPathFixUp(const char* path, char* out) {
    if (path == nullptr) path = "";
    // path[1] is read only after path[0] matched, so an empty path is never read past its
    // terminator.
    const bool network = path[0] == '\\' && path[1] == '\\';
    if (network || std::strchr(path, ':') != nullptr || gDevicePrefix[0] == '\0') {
        Vorn::StrFormat::snprintf(out, SND_C_PathBytes, "%s", path);
        return;
    }
    // With the prefix "host:", "/snd/a.bin" becomes "host:snd/a.bin"; any other prefix keeps the
    // leading slash.
    if (std::strcmp(gDevicePrefix, "host:") == 0 && path[0] == '/') ++path;
    Vorn::StrFormat::snprintf(out, SND_C_PathBytes, "%s%s", gDevicePrefix, path);
}

SndFileHandle SND_fn_hOpenFileReadSnd(const char* path) {
    char completed[SND_C_PathBytes];
    VornPathFixUp(path, completed);
    if (Vorn::DeviceManager::pRef == nullptr) return SND_C_InvalidFileHandle;
    Vorn::File* file = Vorn::DeviceManager::pRef->Open(completed, SND_C_FileReadMode);
    // The invalid handle is not null, so a failed open has to be translated here.
    return file != nullptr ? static_cast<SndFileHandle>(file) : SND_C_InvalidFileHandle;
}

uint32_t SND_fn_ulReadFileSnd(SndFileHandle handle, uint32_t count, void* destination, int32_t* status) {
    if (status != nullptr) *status = 0;
    Vorn::File* file = AsFile(handle);
    uint32_t read = 0;
    // A successful read returns the count the device reported, which callers should compare with
    // the count they asked for.
    if (file != nullptr && file->Read(destination, count, &read)) return read;

    if (status != nullptr) *status = -1;
    const uint32_t code = Vorn::Error::GetLastError();
    Vorn::VornBasicString<char> text;
    // If the text cannot be formatted, a fixed message without the reason is reported instead.
    // Both pass a null identifier, so the message itself is the key for silencing, and different
    // reasons are silenced separately.
    if (text.Format("in SND_fn_ulReadFileSnd(): Vorn::File::Read() failed: %s", Vorn::Error::GetErrorMsg(code))) {
        VuskExt::Error::SND_fn_vDisplayError(text.c_str(), nullptr);
    } else {
        VuskExt::Error::SND_fn_vDisplayError("in SND_fn_ulReadFileSnd(): Vorn::File::Read() failed", nullptr);
    }
    return 0;
}

void SND_fn_vCloseFileSnd(SndFileHandle handle) {
    Vorn::File* file = AsFile(handle);
    if (file != nullptr && Vorn::DeviceManager::pRef != nullptr) Vorn::DeviceManager::pRef->Close(file);
}

bool SND_fn_bTestFileExistSnd(const char* path) {
    char completed[SND_C_PathBytes];
    VornPathFixUp(path, completed);
    if (Vorn::DeviceManager::pRef == nullptr) return false;
    int32_t modes = SND_C_FileReadMode;
    return Vorn::DeviceManager::pRef->GetSupportedFileMode(completed, modes);
}

// Measures by seeking to the end and asking for the position, then seeks back. A result of 0 can
// mean an empty file, an unusable handle or a failed step.
uint32_t SND_fn_ulGetFileSize(SndFileHandle handle) {
    Vorn::File* file = AsFile(handle);
    if (file == nullptr) return 0;
    uint64_t position = 0;
    uint64_t size = 0;
    if (!file->GetPos(position)) return 0;
    if (file->Seek(Vorn::File::END)) file->GetPos(size);
    // A file left at its end would make the caller's next read fail quietly.
    if (!file->Seek(position)) return 0;
    return static_cast<uint32_t>(size);
}

char SND_fn_cGetDirectorySeparator() { return '/'; }

// A name from data must stay under the data roots that the prefix names:
// the fix-up passes names with a drive or a network prefix unchanged.
bool SND_fn_bStaysInsideDataRoots(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (path[0] == '\\' && path[1] == '\\') return false;
    if (std::strchr(path, ':') != nullptr) return false;
    const char* part = path;
    // The terminator counts as a separator, so the last part is checked before the function
    // returns true.
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            // Only a part that is exactly ".." is refused: "a/../b" fails at its second slash,
            // while "a..b" and "..." pass.
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}
