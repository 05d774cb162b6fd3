// Small disc files through a window. The caller's thread waits for each
// window read by polling the command block, as the program did.
#include "engine/base/smallfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/base/mem.h"
#include "platform/os/os.h"

namespace {

constexpr int32_t kReadPriority = 2;
// A read that cannot even be queued this many times in a row is a failure,
// not something to retry for ever.
constexpr int32_t kStartAttempts = 8;

void ForgetWindow(GC_file* file) {
    file->ul_WindowStart = GC_Cul_NoWindow;
    file->ul_WindowEnd = 0;
}

// Loads the window holding the file's position; false when the disc failed.
bool LoadWindow(GC_file* file) {
    const uint32_t start = file->ul_Position & ~31u;
    uint32_t chunk = std::min(file->ul_Length - start, GC_Cul_WindowSize);
    chunk = (chunk + 31u) & ~31u;
    ForgetWindow(file);

    int32_t attempts = 0;
    while (!DVDReadAsyncPrio(&file->st_FileInfo, file->p_Window, static_cast<int32_t>(chunk),
                             static_cast<int32_t>(start), nullptr, kReadPriority)) {
        OSReport("\nFailed to read a file buffer");
        if (++attempts == kStartAttempts) return false;
        OSYieldThread();
    }
    for (;;) {
        const int32_t state = DVDGetCommandBlockStatus(&file->st_FileInfo.cb);
        if (state == DVD_STATE_END) break;
        if (state == DVD_STATE_FATAL_ERROR || state == DVD_STATE_CANCELED) {
            OSReport("\nFailed to read a file buffer");
            return false;
        }
        OSYieldThread();
    }
    file->ul_WindowStart = start;
    file->ul_WindowEnd = start + chunk;
    return true;
}

}  // namespace

GC_file* GC_fOpen(const char* path, const char* /*mode*/) {
    const int32_t entry = DVDConvertPathToEntrynum(path);
    if (entry < 0) {
        OSHostDetail("%s : File not found\n", path);
        return nullptr;
    }
    auto* file = static_cast<GC_file*>(_MEM_p_Alloc(sizeof(GC_file), "GC_fOpen"));
    if (file == nullptr) {
        OSReport("Could not allocate memory to open the file\n");
        return nullptr;
    }
    std::memset(file, 0, sizeof *file);
    if (!DVDFastOpen(entry, &file->st_FileInfo)) {
        OSReport("Could not open the file\n");
        _MEM_Free(file);
        return nullptr;
    }
    file->p_Window = static_cast<uint8_t*>(
        _MEM_p_AllocAlign(GC_Cul_WindowSize, DVD_BUFFER_ALIGN, "GC_fOpen"));
    if (file->p_Window == nullptr) {
        OSReport("Could not allocate memory for the file read buffer\n");
        DVDClose(&file->st_FileInfo);
        _MEM_Free(file);
        return nullptr;
    }
    file->ul_Length = DVDGetLength(&file->st_FileInfo);
    ForgetWindow(file);
    file->ul_Position = 0;
    return file;
}

int32_t GC_fRead(GC_file* file, void* destination, uint32_t count) {
    if (count == 0) {
        OSReport("Requested 0 bytes to read. Returning immediatly.\n");
        return 0;
    }
    if (file->ul_Position >= file->ul_Length) {
        OSReport("EOF already reached. Cannot read more.\n");
        return 0;
    }
    count = std::min<uint32_t>(count, INT32_MAX);
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = 0;
    while (file->ul_Position < file->ul_Length && copied < count) {
        if (file->ul_Position < file->ul_WindowStart || file->ul_Position >= file->ul_WindowEnd) {
            if (!LoadWindow(file)) return GC_Cl_ReadError;
        }
        // The window may run past the end of the file (reads are whole
        // 32-byte blocks): only the file's own bytes are handed out.
        const uint32_t n = std::min({count - copied, file->ul_WindowEnd - file->ul_Position,
                                     file->ul_Length - file->ul_Position});
        std::memcpy(out + copied, file->p_Window + (file->ul_Position - file->ul_WindowStart), n);
        copied += n;
        file->ul_Position += n;
    }
    return static_cast<int32_t>(copied);
}

bool GC_fClose(GC_file* file) {
    if (file == nullptr) return false;
    if (!DVDClose(&file->st_FileInfo)) {
        OSReport("Close failed!!\n");
        return false;
    }
    _MEM_Free(file->p_Window);
    _MEM_Free(file);
    return true;
}

uint32_t GC_fTouch(const char* path) {
    GC_file* file = GC_fOpen(path, "rb");
    if (file == nullptr) return 0;
    const uint32_t length = file->ul_Length;
    GC_fClose(file);
    return length;
}
