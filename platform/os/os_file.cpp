// Opening of host files the user names. A plain open of a named pipe waits
// for a writer and a device can feed bytes for ever, so the type and size
// are checked on a descriptor opened without blocking, before any read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/os_file.h"

OSHostFileResult OSHostOpenRegularFile(const char* path, uint64_t maxBytes, int* fd) {
    *fd = -1;
    if (path == nullptr) return OSHostFileResult::CannotOpen;
    const int opened = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return OSHostFileResult::CannotOpen;
    struct stat st {};
    if (fstat(opened, &st) != 0) {
        close(opened);
        return OSHostFileResult::CannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        close(opened);
        return OSHostFileResult::NotAFile;
    }
    if (maxBytes != 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(opened);
        return OSHostFileResult::TooLarge;
    }
    const int flags = fcntl(opened, F_GETFL);
    if (flags >= 0) fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    *fd = opened;
    return OSHostFileResult::Ok;
}

std::string OSHostQuoted(std::string_view text) {
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
    std::string quoted;
    quoted += '"';
    if (text.size() <= OS_HOST_QUOTED_CHARS) {
        quoted.append(text);
        quoted += '"';
        return quoted;
    }
    quoted.append(text.substr(0, OS_HOST_QUOTED_CHARS));
    quoted += "...\" (";
    quoted += std::to_string(text.size());
    quoted += " characters)";
    return quoted;
}
