// The console memory over a host folder. A write-open file is a copy made
// beside the real one ("<name>.aside"); the close renames it over the real
// file after syncing it, so the real file is always either the old or the
// new whole content. The scratch folder "<root>/tmp" is emptied at start only
// when the program made it. Fault injection and the root live under one
// lock; open files belong to their caller's thread.
#include "platform/nand/nand.h"

#include <dirent.h>
#include <fcntl.h>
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

bool MakeFolders(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial.push_back(path[i]);
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Console path to host path; false for a path the console would refuse.
bool ToHost(const char* nandPath, std::string* host) {
    if (nandPath == nullptr) return false;
    size_t length = strnlen(nandPath, NAND_MAX_PATH);
    if (length == 0 || length >= NAND_MAX_PATH) return false;
    std::string full = nandPath[0] == '/' ? std::string(nandPath)
                                          : std::string(kHomeDir) + "/" + nandPath;
    size_t start = 1;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(start, end - start);
        if (part.empty() && end != full.size()) return false;
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.root.empty()) return false;
    *host = s.root + full;
    return true;
}

bool Exists(const std::string& host, bool* isFile = nullptr) {
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) return false;
    if (isFile != nullptr) *isFile = S_ISREG(st.st_mode);
    return true;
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
    if (int32_t fault = TakeFault(NANDHostCall::Open)) return fault;
    std::string host;
    if (!ToHost(path, &host)) return NAND_RESULT_INVALID;
    bool isFile = false;
    if (!Exists(host, &isFile)) return NAND_RESULT_NOEXISTS;
    if (!isFile) return NAND_RESULT_INVALID;
    int real = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (real < 0) return NAND_RESULT_ACCESS;
    struct stat st {};
    if (fstat(real, &st) != 0) {
        close(real);
        return NAND_RESULT_UNKNOWN;
    }
    *info = NANDFileInfo{};
    info->access = access;
    info->length = static_cast<uint32_t>(st.st_size);
    info->cutAt = kNoCut;
    CopyPath(info->path, host);
    if ((access & NAND_ACCESS_WRITE) == 0) {
        info->fd = real;
        return NAND_RESULT_OK;
    }
    std::string aside = host + ".aside";
    int fd = open(aside.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool copied = fd >= 0 && CopyFile(real, fd);
    close(real);
    if (!copied) {
        if (fd >= 0) close(fd);
        unlink(aside.c_str());
        return NAND_RESULT_UNKNOWN;
    }
    info->fd = fd;
    CopyPath(info->asidePath, aside);
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    info->cutAt = s.pendingCut;
    s.pendingCut = kNoCut;
    return NAND_RESULT_OK;
}

int32_t NANDRead(NANDFileInfo* info, void* buffer, uint32_t length) {
    if (info == nullptr || info->fd < 0 || (info->access & NAND_ACCESS_READ) == 0)
        return NAND_RESULT_ACCESS;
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
    if (got < 0) return NAND_RESULT_UNKNOWN;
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
    bool synced = fsync(fd) == 0;
    close(fd);
    if (fault != 0 || info->writeFailed || !synced) {
        unlink(info->asidePath);
        return fault != 0 ? fault : NAND_RESULT_CORRUPT;
    }
    if (rename(info->asidePath, info->path) != 0) {
        unlink(info->asidePath);
        return NAND_RESULT_UNKNOWN;
    }
    return NAND_RESULT_OK;
}

int32_t NANDCreate(const char* path, uint8_t permission, uint8_t attribute) {
    (void)permission;
    (void)attribute;
    if (int32_t fault = TakeFault(NANDHostCall::Create)) return fault;
    std::string host;
    if (!ToHost(path, &host)) return NAND_RESULT_INVALID;
    if (Exists(host)) return NAND_RESULT_EXISTS;
    NandState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.freeInodes == 0) return NAND_RESULT_MAXFILES;
        if (s.freeBlocks == 0) return NAND_RESULT_MAXBLOCKS;
        --s.freeInodes;
    }
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOENT ? NAND_RESULT_NOEXISTS : NAND_RESULT_UNKNOWN;
    close(fd);
    return NAND_RESULT_OK;
}

int32_t NANDDelete(const char* path) {
    if (int32_t fault = TakeFault(NANDHostCall::Delete)) return fault;
    std::string host;
    if (!ToHost(path, &host)) return NAND_RESULT_INVALID;
    if (!Exists(host)) return NAND_RESULT_NOEXISTS;
    if (unlink(host.c_str()) != 0) return NAND_RESULT_ACCESS;
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.freeInodes < kPlenty) ++s.freeInodes;
    return NAND_RESULT_OK;
}

int32_t NANDMove(const char* path, const char* destinationDir) {
    if (int32_t fault = TakeFault(NANDHostCall::Move)) return fault;
    std::string from;
    std::string toDir;
    if (!ToHost(path, &from) || !ToHost(destinationDir, &toDir)) return NAND_RESULT_INVALID;
    bool isFile = false;
    if (!Exists(from, &isFile)) return NAND_RESULT_NOEXISTS;
    if (!Exists(toDir)) return NAND_RESULT_NOEXISTS;
    std::string to = toDir + from.substr(from.rfind('/'));
    if (Exists(to)) return NAND_RESULT_EXISTS;
    if (rename(from.c_str(), to.c_str()) != 0) return NAND_RESULT_UNKNOWN;
    return NAND_RESULT_OK;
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
    if (!MakeFolders(root)) {
        *why = "the folder cannot be made";
        return false;
    }
    // The scratch folder is checked before anything is made inside the root,
    // so that a refused root is left as it was.
    if (!ClaimScratch(root, why)) return false;
    if (!MakeFolders(root + kHomeDir)) {
        *why = "its home folder cannot be made";
        return false;
    }
    NandState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.root = root;
    return true;
}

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
