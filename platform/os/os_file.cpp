// Opening of host files the user names. A plain open of a named pipe waits
// for a writer (or a reader) and a device can feed or swallow bytes for
// ever, so the type and size are checked on a descriptor opened without
// blocking, before any read or write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/os_file.h"

namespace {

struct KeptFile {
    uint64_t device;
    uint64_t inode;
    std::string what;
};

std::mutex g_keptLock;
std::vector<KeptFile> g_kept;

// The reason a kept file is refused for; empty when it is not kept.
std::string KeptAs(uint64_t device, uint64_t inode) {
    std::lock_guard lock(g_keptLock);
    for (const KeptFile& k : g_kept) {
        if (k.device == device && k.inode == inode) return k.what;
    }
    return {};
}

}  // namespace

const char* OSHostKindOf(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a link";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "not a regular file";
    }
}

void OSHostKeepFromOutputs(uint64_t device, uint64_t inode, const std::string& what) {
    std::lock_guard lock(g_keptLock);
    g_kept.push_back({device, inode, what});
}

void OSHostForgetKeptFiles() {
    std::lock_guard lock(g_keptLock);
    g_kept.clear();
}

void OSHostReleaseOutputFile(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return;
    std::lock_guard lock(g_keptLock);
    for (size_t i = g_kept.size(); i-- > 0;) {
        if (g_kept[i].device == uint64_t(st.st_dev) && g_kept[i].inode == uint64_t(st.st_ino)) {
            g_kept.erase(g_kept.begin() + ptrdiff_t(i));
            return;
        }
    }
}

bool OSHostNamesOutputFile(const char* path, int fd) {
    struct stat named {};
    struct stat written {};
    return fd >= 0 && fstat(fd, &written) == 0 && stat(path, &named) == 0 && named.st_dev == written.st_dev &&
           named.st_ino == written.st_ino;
}

bool OSHostOpenOutputFile(const char* path, const char* what, int* fd, std::string* why) {
    *fd = -1;
    struct stat st {};
    // What is not a regular file is not opened at all: opening a device
    // can act on it.
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = std::string("it is ") + OSHostKindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    // No O_TRUNC: a file raced in at the name would be cut before it is
    // seen. O_NONBLOCK: a FIFO raced in fails at once (no reader) instead
    // of waiting for one.
    const int opened = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (opened < 0) {
        const int error = errno;
        *why = error == ELOOP   ? "it is a link, not a regular file"
               : error == ENXIO ? "it is a FIFO, not a regular file"
                                : std::strerror(error);
        return false;
    }
    std::string refused;
    if (fstat(opened, &st) != 0) {
        refused = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        refused = std::string("it is ") + OSHostKindOf(st.st_mode) + ", not a regular file";
    } else if (st.st_nlink > 1) {
        refused = "it has another name (a hard link), whose bytes would change with it";
    } else {
        refused = KeptAs(uint64_t(st.st_dev), uint64_t(st.st_ino));
    }
    if (refused.empty() && ftruncate(opened, 0) != 0) refused = std::strerror(errno);
    if (!refused.empty()) {
        close(opened);
        *why = refused;
        return false;
    }
    const int flags = fcntl(opened, F_GETFL);
    if (flags >= 0) fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    OSHostKeepFromOutputs(uint64_t(st.st_dev), uint64_t(st.st_ino), std::string("it is the file ") + what + " writes");
    *fd = opened;
    return true;
}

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
