// The console memory over a host folder. A write-open file is a copy made
// beside the real one ("<name>.aside"); the close renames it over the real
// file after syncing it, so the real file is always either the old or the
// new whole content. The copy is locked by its writer for its whole life, so
// a second program writing the same file is told busy instead of sharing it.
// Every path below the root is walked a folder at a time without following
// links, so nothing outside the root is read, written or deleted through one.
// The scratch folder "<root>/tmp" is emptied at start only when the program
// made it. Fault injection and the root live under one lock; open files
// belong to their caller's thread.
#include "platform/nand/nand.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kHomeDir = "/title/00010000/515a4744/data";
constexpr uint32_t kNoCut = UINT32_MAX;
constexpr uint32_t kPlenty = 1u << 20;
constexpr int kCallCount = 9;

struct Fault {
    int32_t result = 0;
    int32_t times = 0;
};

struct NandState {
    std::mutex lock;
    std::string root;
    Fault faults[kCallCount];
    uint32_t pendingCut = kNoCut;
    uint32_t pendingShortRead = kNoCut;
    uint32_t freeBlocks = kPlenty;
    uint32_t freeInodes = kPlenty;
};

NandState& State() {
    static NandState state;
    return state;
}

// A pending injected result for the call, consumed; 0 when none.
int32_t TakeFault(NANDHostCall call) {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Fault& f = s.faults[static_cast<int>(call)];
    if (f.times <= 0) return 0;
    --f.times;
    return f.result;
}

// Why the calling thread's last call was refused, for the caller's message.
thread_local std::string t_refusal;

// What a name is, not what it may point to, in a message's words.
const char* WhatItIs(int folder, const char* name) {
    struct stat st {};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return "gone";
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a file";
}

// Makes the root folder itself, never its parents: a mistyped path must not
// become a new, empty console memory beside the player's own.
bool MakeRoot(const std::string& path, const char** why) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *why = "it is not a folder";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "the folder it would be made in does not exist (only the last folder of the path is made)";
        return false;
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "the folder cannot be made";
        return false;
    }
    return true;
}

// Console path to host path; false for a path the console would refuse.
// `full`, when given, gets the console path from the root ("/title/...").
bool ToHost(const char* nandPath, std::string* host, std::string* full = nullptr) {
    if (nandPath == nullptr) return false;
    size_t length = strnlen(nandPath, NAND_MAX_PATH);
    if (length == 0 || length >= NAND_MAX_PATH) return false;
    std::string path = nandPath[0] == '/' ? std::string(nandPath)
                                          : std::string(kHomeDir) + "/" + nandPath;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() && end != path.size()) return false;
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.root.empty()) return false;
    *host = s.root + path;
    if (full != nullptr) *full = path;
    return true;
}

// Opens the folder `folder` (a console path from the root, "" for the root)
// a component at a time, never through a link; -1 with errno otherwise
// (ELOOP or ENOTDIR for a link on the way). `make` makes missing folders.
// `refusal`, when given, gets what stopped the way, unless it was a missing
// folder: the folder that may not be opened, or what stands on the way.
int OpenFolderBeneath(const std::string& root, const std::string& folder, bool make,
                      std::string* refusal = nullptr) {
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && refusal != nullptr && errno != ENOENT) {
        *refusal = errno == EACCES || errno == EPERM ? "no permission to open the console memory's folder"
                                                     : "the console memory's folder cannot be opened";
    }
    size_t start = 0;
    while (dir >= 0 && start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        const std::string sofar = folder.substr(folder[0] == '/' ? 1 : 0, end - (folder[0] == '/' ? 1 : 0));
        start = end + 1;
        if (part.empty()) continue;
        if (make && mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            close(dir);
            errno = saved;
            return -1;
        }
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        if (next < 0 && refusal != nullptr && saved != ENOENT) {
            // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string
            // for an overlapping copy.
            const char* what = WhatItIs(dir, part.c_str());
            const bool denied = saved == EACCES || saved == EPERM;
            const bool folderThere = std::strcmp(what, "a folder") == 0;
            refusal->assign(denied ? "no permission to open the folder '" : folderThere ? "the folder '" : "'");
            refusal->append(sofar);
            if (denied) {
                refusal->append("' on the way");
            } else if (folderThere) {
                refusal->append("' on the way cannot be opened");
            } else {
                refusal->append("' on the way is ");
                refusal->append(what);
                refusal->append(", not a folder");
            }
        }
        close(dir);
        errno = saved;
        dir = next;
    }
    return dir;
}

// A console path resolved to its folder, opened beneath the root without
// links, and its last name.
struct Beneath {
    int folder = -1;
    std::string leaf;
    std::string host;
    Beneath() = default;
    Beneath(const Beneath&) = delete;
    Beneath& operator=(const Beneath&) = delete;
    ~Beneath() {
        if (folder >= 0) close(folder);
    }
};

// NAND_RESULT_OK with `at` filled; INVALID for a refused path, NOEXISTS for
// a missing folder, ACCESS for a link or a file on the way.
int32_t Resolve(const char* nandPath, Beneath* at) {
    std::string full;
    if (!ToHost(nandPath, &at->host, &full)) return NAND_RESULT_INVALID;
    std::string root;
    {
        NandState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        root = s.root;
    }
    const size_t slash = full.rfind('/');
    at->leaf = full.substr(slash + 1);
    if (at->leaf.empty()) return NAND_RESULT_INVALID;
    at->folder = OpenFolderBeneath(root, full.substr(0, slash), false, &t_refusal);
    if (at->folder >= 0) return NAND_RESULT_OK;
    return errno == ENOENT ? NAND_RESULT_NOEXISTS : NAND_RESULT_ACCESS;
}

// What the name is, not what it may point to.
enum class Kind { Missing, File, Folder, Other };

Kind KindOf(int folder, const std::string& leaf) {
    struct stat st {};
    if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// OK for a file that may be deleted or moved; NOEXISTS or ACCESS (a
// folder, a link) otherwise.
int32_t ExistingFile(const Beneath& at) {
    switch (KindOf(at.folder, at.leaf)) {
        case Kind::Missing: return NAND_RESULT_NOEXISTS;
        case Kind::File: return NAND_RESULT_OK;
        case Kind::Folder:
        case Kind::Other: break;
    }
    return NAND_RESULT_ACCESS;
}

// Opens the aside copy of `leaf` in `folder`, locked for this writer and
// emptied; -1 with NAND_RESULT_BUSY in *result while another writer holds it.
int OpenAside(int folder, const std::string& aside, int32_t* result) {
    *result = NAND_RESULT_UNKNOWN;
    // A writer that held the name may rename it into place between our open
    // and our lock: the name is opened again until the locked file is the
    // one the name holds.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(folder, aside.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            if (errno == EWOULDBLOCK) *result = NAND_RESULT_BUSY;
            return -1;
        }
        struct stat mine {};
        struct stat named {};
        if (fstat(fd, &mine) == 0 && fstatat(folder, aside.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
            if (ftruncate(fd, 0) != 0) {
                close(fd);
                return -1;
            }
            *result = NAND_RESULT_OK;
            return fd;
        }
        close(fd);
    }
    return -1;
}

bool CopyFile(int from, int to) {
    char buffer[16384];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (write(to, buffer, static_cast<size_t>(got)) != got) return false;
    }
}

void CopyPath(char* dst, const std::string& src) {
    snprintf(dst, 256, "%s", src.c_str());
}

// The scratch folder "<root>/tmp" is the program's own: it made it and left
// this mark in it. A folder without the mark (a user's, or the system's
// /tmp under a root of "/") is never emptied.
constexpr const char* kScratchMark = ".nand-scratch";

// The scratch folder opened without following a link, when it carries the
// mark; -1 otherwise.
int OpenScratch(const std::string& root) {
    const int dir = open((root + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    if (fstatat(dir, kScratchMark, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        close(dir);
        return -1;
    }
    return dir;
}

bool FolderIsEmpty(const std::string& path) {
    DIR* listing = opendir(path.c_str());
    if (listing == nullptr) return false;
    bool empty = true;
    while (dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) empty = false;
    }
    closedir(listing);
    return empty;
}

// Makes the scratch folder or takes over an empty one (as older runs left
// it); refuses a link, a file, or a folder holding files the program did
// not make.
bool ClaimScratch(const std::string& root, const char** why) {
    const std::string tmp = root + "/tmp";
    struct stat st {};
    if (lstat(tmp.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(tmp.c_str(), 0755) != 0) {
            *why = "its scratch folder 'tmp' cannot be made";
            return false;
        }
    } else if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        *why = "its 'tmp' is a link or not a folder; the scratch folder must be the program's own";
        return false;
    } else if (const int dir = OpenScratch(root); dir >= 0) {
        close(dir);
        return true;
    } else if (!FolderIsEmpty(tmp)) {
        *why = "its 'tmp' holds files the program did not make, which it would delete";
        return false;
    }
    const int mark = open((tmp + "/" + kScratchMark).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (mark < 0) {
        *why = "its scratch folder 'tmp' cannot be marked as the program's";
        return false;
    }
    close(mark);
    return true;
}

}  // namespace

int32_t NANDInit() {
    NandState& s = State();
    std::string root;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        root = s.root;
    }
    if (root.empty()) return NAND_RESULT_FATAL_ERROR;
    // The console empties its temporary folder at start; so does the host,
    // so that a file left there by an interrupted run does not block a new
    // one. Only a scratch folder the program made is emptied, never through
    // a link, and only of files and links (never what they point to).
    const int dir = OpenScratch(root);
    if (dir < 0) return NAND_RESULT_OK;
    DIR* listing = fdopendir(dir);
    if (listing == nullptr) {
        close(dir);
        return NAND_RESULT_OK;
    }
    while (dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (strcmp(entry->d_name, kScratchMark) == 0) continue;
        struct stat st {};
        if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlinkat(dir, entry->d_name, 0);
    }
    closedir(listing);
    return NAND_RESULT_OK;
}

int32_t NANDOpen(const char* path, NANDFileInfo* info, uint8_t access) {
    if (info == nullptr || (access & NAND_ACCESS_RW) == 0) return NAND_RESULT_INVALID;
    info->fd = -1;
    info->folderFd = -1;
    t_refusal.clear();
    if (int32_t fault = TakeFault(NANDHostCall::Open)) return fault;
    Beneath at;
    if (int32_t resolved = Resolve(path, &at); resolved != NAND_RESULT_OK) return resolved;
    switch (KindOf(at.folder, at.leaf)) {
        case Kind::Missing: return NAND_RESULT_NOEXISTS;
        case Kind::File: break;
        case Kind::Folder: t_refusal = "a folder in its place"; return NAND_RESULT_INVALID;
        case Kind::Other:
            t_refusal = std::string(WhatItIs(at.folder, at.leaf.c_str())) + " in its place";
            return NAND_RESULT_ACCESS;
    }
    // Not blocking: a FIFO put in the file's place after the look above must
    // not hold the program waiting for a writer.
    int real = openat(at.folder, at.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (real < 0) {
        t_refusal = errno == EACCES || errno == EPERM ? "no permission to read it"
                                                      : std::string(WhatItIs(at.folder, at.leaf.c_str())) +
                                                            " in its place that cannot be opened";
        return NAND_RESULT_ACCESS;
    }
    struct stat st {};
    if (fstat(real, &st) != 0) {
        close(real);
        return NAND_RESULT_UNKNOWN;
    }
    if (!S_ISREG(st.st_mode)) {
        close(real);
        t_refusal = std::string(WhatItIs(at.folder, at.leaf.c_str())) + " in its place";
        return NAND_RESULT_ACCESS;
    }
    const int flags = fcntl(real, F_GETFL);
    if (flags >= 0) (void)fcntl(real, F_SETFL, flags & ~O_NONBLOCK);
    *info = NANDFileInfo{};
    info->fd = -1;
    info->folderFd = -1;
    info->access = access;
    info->length = static_cast<uint32_t>(st.st_size);
    info->cutAt = kNoCut;
    CopyPath(info->path, at.host);
    if ((access & NAND_ACCESS_WRITE) == 0) {
        info->fd = real;
        return NAND_RESULT_OK;
    }
    const std::string aside = at.leaf + ".aside";
    int32_t asideResult = NAND_RESULT_OK;
    int fd = OpenAside(at.folder, aside, &asideResult);
    bool copied = fd >= 0 && CopyFile(real, fd);
    close(real);
    if (!copied) {
        if (fd >= 0) {
            unlinkat(at.folder, aside.c_str(), 0);
            close(fd);
        }
        return asideResult == NAND_RESULT_BUSY ? NAND_RESULT_BUSY : NAND_RESULT_UNKNOWN;
    }
    info->fd = fd;
    info->folderFd = at.folder;
    at.folder = -1;
    CopyPath(info->asidePath, at.host + ".aside");
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    info->cutAt = s.pendingCut;
    s.pendingCut = kNoCut;
    return NAND_RESULT_OK;
}

int32_t NANDRead(NANDFileInfo* info, void* buffer, uint32_t length) {
    if (info == nullptr || info->fd < 0 || (info->access & NAND_ACCESS_READ) == 0)
        return NAND_RESULT_ACCESS;
    t_refusal.clear();
    if (int32_t fault = TakeFault(NANDHostCall::Read)) return fault;
    {
        NandState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.pendingShortRead != kNoCut) {
            if (length > s.pendingShortRead) length = s.pendingShortRead;
            s.pendingShortRead = kNoCut;
        }
    }
    if (length > INT32_MAX) length = INT32_MAX;
    ssize_t got = pread(info->fd, buffer, length, info->position);
    if (got < 0) {
        t_refusal = std::string("its read failed: ") + std::strerror(errno);
        return NAND_RESULT_UNKNOWN;
    }
    info->position += static_cast<uint32_t>(got);
    return static_cast<int32_t>(got);
}

int32_t NANDWrite(NANDFileInfo* info, const void* buffer, uint32_t length) {
    if (info == nullptr || info->fd < 0 || (info->access & NAND_ACCESS_WRITE) == 0)
        return NAND_RESULT_ACCESS;
    if (int32_t fault = TakeFault(NANDHostCall::Write)) {
        info->writeFailed = true;
        return fault;
    }
    if (length > INT32_MAX) length = INT32_MAX;
    uint32_t allowed = length;
    if (info->cutAt != kNoCut) {
        if (allowed >= info->cutAt) {
            allowed = info->cutAt;
            info->writeFailed = true;
        }
        info->cutAt -= allowed;
    }
    ssize_t put = pwrite(info->fd, buffer, allowed, info->position);
    if (put < 0) {
        info->writeFailed = true;
        return NAND_RESULT_UNKNOWN;
    }
    info->position += static_cast<uint32_t>(put);
    if (info->position > info->length) info->length = info->position;
    return static_cast<int32_t>(put);
}

int32_t NANDSeek(NANDFileInfo* info, int32_t offset, int32_t whence) {
    if (info == nullptr || info->fd < 0) return NAND_RESULT_ACCESS;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? info->position : info->length;
    int64_t target = base + offset;
    if (target < 0 || target > info->length) return NAND_RESULT_INVALID;
    info->position = static_cast<uint32_t>(target);
    return static_cast<int32_t>(target);
}

int32_t NANDClose(NANDFileInfo* info) {
    if (info == nullptr || info->fd < 0) return NAND_RESULT_ACCESS;
    int32_t fault = TakeFault(NANDHostCall::Close);
    int fd = info->fd;
    info->fd = -1;
    if ((info->access & NAND_ACCESS_WRITE) == 0) {
        close(fd);
        return fault;
    }
    const int folder = info->folderFd;
    info->folderFd = -1;
    const char* asideName = std::strrchr(info->asidePath, '/') + 1;
    const char* realName = std::strrchr(info->path, '/') + 1;
    // The copy is dropped or renamed while its lock is held, so that no
    // other writer can be handed the file that becomes the real one.
    bool synced = fsync(fd) == 0;
    int32_t result = NAND_RESULT_OK;
    if (fault != 0 || info->writeFailed || !synced) {
        unlinkat(folder, asideName, 0);
        result = fault != 0 ? fault : NAND_RESULT_CORRUPT;
    } else if (renameat(folder, asideName, folder, realName) != 0) {
        unlinkat(folder, asideName, 0);
        result = NAND_RESULT_UNKNOWN;
    }
    close(fd);
    close(folder);
    return result;
}

int32_t NANDCreate(const char* path, uint8_t permission, uint8_t attribute) {
    (void)permission;
    (void)attribute;
    if (int32_t fault = TakeFault(NANDHostCall::Create)) return fault;
    Beneath at;
    if (int32_t resolved = Resolve(path, &at); resolved != NAND_RESULT_OK) return resolved;
    if (KindOf(at.folder, at.leaf) != Kind::Missing) return NAND_RESULT_EXISTS;
    NandState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.freeInodes == 0) return NAND_RESULT_MAXFILES;
        if (s.freeBlocks == 0) return NAND_RESULT_MAXBLOCKS;
        --s.freeInodes;
    }
    int fd = openat(at.folder, at.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? NAND_RESULT_EXISTS : NAND_RESULT_UNKNOWN;
    close(fd);
    return NAND_RESULT_OK;
}

int32_t NANDDelete(const char* path) {
    if (int32_t fault = TakeFault(NANDHostCall::Delete)) return fault;
    Beneath at;
    if (int32_t resolved = Resolve(path, &at); resolved != NAND_RESULT_OK) return resolved;
    if (int32_t file = ExistingFile(at); file != NAND_RESULT_OK) return file;
    if (unlinkat(at.folder, at.leaf.c_str(), 0) != 0) return NAND_RESULT_ACCESS;
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.freeInodes < kPlenty) ++s.freeInodes;
    return NAND_RESULT_OK;
}

int32_t NANDMove(const char* path, const char* destinationDir) {
    if (int32_t fault = TakeFault(NANDHostCall::Move)) return fault;
    Beneath from;
    Beneath to;
    if (int32_t resolved = Resolve(path, &from); resolved != NAND_RESULT_OK) return resolved;
    if (int32_t resolved = Resolve(destinationDir, &to); resolved != NAND_RESULT_OK) return resolved;
    if (int32_t file = ExistingFile(from); file != NAND_RESULT_OK) return file;
    const int destination = openat(to.folder, to.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (destination < 0) return errno == ENOENT ? NAND_RESULT_NOEXISTS : NAND_RESULT_ACCESS;
    int32_t result = NAND_RESULT_OK;
    if (KindOf(destination, from.leaf) != Kind::Missing) {
        result = NAND_RESULT_EXISTS;
    } else if (renameat(from.folder, from.leaf.c_str(), destination, from.leaf.c_str()) != 0) {
        result = NAND_RESULT_UNKNOWN;
    }
    close(destination);
    return result;
}

int32_t NANDGetLength(NANDFileInfo* info, uint32_t* length) {
    if (info == nullptr || info->fd < 0 || length == nullptr) return NAND_RESULT_ACCESS;
    if (int32_t fault = TakeFault(NANDHostCall::GetLength)) return fault;
    *length = info->length;
    return NAND_RESULT_OK;
}

int32_t NANDGetHomeDir(char* path) {
    if (path == nullptr) return NAND_RESULT_INVALID;
    snprintf(path, NAND_MAX_PATH, "%s", kHomeDir);
    return NAND_RESULT_OK;
}

int32_t NANDCheck(uint32_t fsBlocks, uint32_t inodes, uint32_t* answer) {
    if (answer == nullptr) return NAND_RESULT_INVALID;
    if (int32_t fault = TakeFault(NANDHostCall::Check)) return fault;
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    uint32_t bits = 0;
    if (fsBlocks > s.freeBlocks) bits |= NAND_CHECK_HOME_INSSPACE;
    if (inodes > s.freeInodes) bits |= NAND_CHECK_HOME_INSINODE;
    *answer = bits;
    return NAND_RESULT_OK;
}

void NANDInitBanner(NANDBanner* banner, uint32_t flag, const uint16_t* title,
                    const uint16_t* comment) {
    memset(banner, 0, 160);
    auto putBig32 = [](void* at, uint32_t v) {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        memcpy(at, b, 4);
    };
    putBig32(&banner->signature, NAND_BANNER_SIGNATURE);
    putBig32(&banner->flag, flag);
    const uint16_t* texts[2] = {title, comment};
    for (int t = 0; t < 2; ++t) {
        if (texts[t] == nullptr) continue;
        for (uint32_t i = 0; i + 1 < NAND_BANNER_COMMENT_CHARS && texts[t][i] != 0; ++i) {
            uint8_t b[2] = {uint8_t(texts[t][i] >> 8), uint8_t(texts[t][i])};
            memcpy(&banner->comment[t][i], b, 2);
        }
    }
}

bool NANDHostSetRoot(const char* folder, const char** why) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    *why = "";
    if (folder == nullptr || folder[0] == 0) {
        *why = "no folder given";
        return false;
    }
    std::string root(folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!MakeRoot(root, why)) return false;
    // The scratch folder and the way to the home folder are checked before
    // anything is made inside the root, so that a refused root is left as it
    // was.
    static thread_local std::string refusal;
    refusal.clear();
    if (const int home = OpenFolderBeneath(root, kHomeDir, false, &refusal); home >= 0) {
        close(home);
    } else if (errno != ENOENT) {
        refusal.insert(0, "its home folder cannot be reached: ");
        *why = refusal.c_str();
        return false;
    }
    if (!ClaimScratch(root, why)) return false;
    const int home = OpenFolderBeneath(root, kHomeDir, true);
    if (home < 0) {
        *why = "its home folder cannot be made";
        return false;
    }
    close(home);
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.root = root;
    return true;
}

const char* NANDHostWhyRefused() { return t_refusal.c_str(); }

bool NANDHostPath(const char* nandPath, char* hostPath, uint32_t size) {
    std::string host;
    if (!ToHost(nandPath, &host) || host.size() + 1 > size) return false;
    memcpy(hostPath, host.c_str(), host.size() + 1);
    return true;
}

void NANDHostFailNext(NANDHostCall call, int32_t result, int32_t times) {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults[static_cast<int>(call)] = Fault{result, times};
}

void NANDHostCutNextWriteAt(uint32_t bytes) {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pendingCut = bytes;
}

void NANDHostShortNextRead(uint32_t bytes) {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pendingShortRead = bytes;
}

void NANDHostSetFree(uint32_t fsBlocks, uint32_t inodes) {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.freeBlocks = fsBlocks;
    s.freeInodes = inodes;
}

void NANDHostClearFaults() {
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Fault& f : s.faults) f = Fault{};
    s.pendingCut = kNoCut;
    s.pendingShortRead = kNoCut;
    s.freeBlocks = kPlenty;
    s.freeInodes = kPlenty;
}
