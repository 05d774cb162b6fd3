// The disc's file table: the host folder's tree listed once at mount, each
// file and folder numbered in sorted order, found by its lower-case path.
// Opening and the path checks live here too. Any thread; one lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dvd/dvd_local.h"
#include "platform/os/os_file.h"

namespace {

// Mounting walks a host folder once into a numbered entry vector and a map from lower-case path to
// number; later lookups use those two and never list the host again. A path becomes a key, the key
// a number, the number a host path, and opening puts a descriptor for that path into the caller's
// DVDFileInfo. The state is one static table behind one mutex. Entry numbers are indexes into the
// current mount's vector, so a new mount may number the same file differently.
struct Entry {
    std::string hostPath;
    bool isFolder;
};

struct Fst {
    std::mutex lock;
    bool mounted = false;
    // The index is the entry number; 0 is the root, and a folder's contents follow it directly.
    std::vector<Entry> entries;
    std::unordered_map<std::string, int32_t> byKey;
    uint32_t names = 0;  // every name met while listing, kept or left out
    uint32_t links = 0;  // links and other names that are neither file nor folder
};

// Such names said one by one before the rest are only counted.
constexpr uint32_t kLinksNamed = 8;

// A function-local static is built on first use, even if that comes from another file's static
// initialiser.
Fst& Table() {
    static Fst fst;
    return fst;
}

// Folds A-Z alone and ignores the locale; bytes of accented or multi-byte names pass unchanged.
// Table keys and looked-up paths must fold the same way or lookups miss.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerKey(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// Lists one folder: sorted names, files and folders numbered depth first.
// False, with the listing stopped, once the tree's names pass the bound.
bool ListFolder(Fst& fst, const std::string& hostFolder, const std::string& key, int depth) {
    DIR* dir = opendir(hostFolder.c_str());
    // A folder that cannot be opened counts as empty and does not stop the listing.
    if (dir == nullptr) return true;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The count runs across the whole recursion and includes names dropped further down. With
        // a bound of 16384, that many names pass and the next one stops the listing.
        if (++fst.names > DVD_HOST_MAX_NAMES) {
            closedir(dir);
            return false;
        }
        names.emplace_back(e->d_name);
    }
    // Closed before the recursion below, so one directory handle is open at a time however deep
    // the tree is.
    closedir(dir);
    // readdir promises no order; sorting by bytes makes the numbers depend on the names alone.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string hostPath = hostFolder + "/" + name;
        struct stat st {};
        // lstat sees a link as a link instead of following it. A name that vanished since readdir
        // is skipped.
        if (lstat(hostPath.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // The count goes on after the eighth, so DVDHostSetRoot can report the rest: 10 links
            // give 8 lines and then "2 more".
            if (++fst.links <= kLinksNamed) {
                OSReport("DVD: %s is a link; the disc holds no links\n", OSHostQuoted(hostPath).c_str());
            }
            continue;
        }
        const bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) {
            // A pipe or a device in place of a file (a song, a video) would
            // otherwise be missing from the disc without a word.
            if (++fst.links <= kLinksNamed) {
                OSReport("DVD: %s is not a regular file (a pipe, socket or device); the disc holds only files and "
                         "folders, so it is left out\n",
                         OSHostQuoted(hostPath).c_str());
            }
            continue;
        }
        // DVDFileInfo keeps the length in 32 bits, so 4294967295 bytes is the largest file that
        // fits.
        if (!isFolder && static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
            OSReport("DVD: %s is 4 GiB or more; the disc cannot hold it\n", OSHostQuoted(hostPath).c_str());
            continue;
        }
        const std::string childKey = LowerKey(key.empty() ? name : key + "/" + name);
        // Capitals sort first, so of "A.bin" and "a.bin" the first is kept. A folder left out here
        // takes its whole subtree with it.
        if (fst.byKey.count(childKey) != 0) {
            OSReport("DVD: %s differs from another name only in case; left out\n", OSHostQuoted(hostPath).c_str());
            continue;
        }
        // The size before the push is the new entry's index, so this must come before push_back.
        fst.byKey.emplace(childKey, static_cast<int32_t>(fst.entries.size()));
        fst.entries.push_back({hostPath, isFolder});
        // A depth limit keeps a pathological tree from exhausting the stack.
        if (isFolder && depth < 64 && !ListFolder(fst, hostPath, childKey, depth + 1)) return false;
    }
    return true;
}

}  // namespace

// Splits at slashes and joins what is left: "/Sound//./Bin/" gives "sound/bin", while "" and "/"
// give the empty key, which is the root. After a refusal the key may hold the components read so
// far, so use it only on Ok.
DvdPathResult dvd_NormalisePath(const char* path, std::string& key) {
    key.clear();
    if (path == nullptr) return DvdPathResult::Refused;
    const size_t length = std::strlen(path);
    if (length > DVD_PATH_MAX) return DvdPathResult::Refused;
    size_t i = 0;
    while (i < length) {
        while (i < length && path[i] == '/') ++i;
        const size_t start = i;
        while (i < length && path[i] != '/') {
            if (path[i] == ':' || path[i] == '\\') return DvdPathResult::Refused;
            ++i;
        }
        const size_t n = i - start;
        if (n == 0 || (n == 1 && path[start] == '.')) continue;
        // Only a component of exactly two dots is refused; "..." is an ordinary name.
        if (n == 2 && path[start] == '.' && path[start + 1] == '.') return DvdPathResult::Refused;
        if (!key.empty()) key += '/';
        for (size_t k = start; k < i; ++k) key += LowerAscii(path[k]);
    }
    return DvdPathResult::Ok;
}

// The old table is dropped before the new folder is looked at, so a failed mount leaves no disc. A
// null folder unmounts and succeeds. The reason goes to why if given, otherwise to the report.
bool DVDHostSetRoot(const char* hostFolder, const char** why) {
    const auto refuse = [hostFolder, why](const char* reason) {
        if (why != nullptr) *why = reason;
        else OSReport("DVD: %s cannot be the disc: %s\n", OSHostQuoted(hostFolder).c_str(), reason);
        return false;
    };
    Fst& fst = Table();
    // Held for the whole listing and not recursive: nothing called from here may use the lookups
    // below.
    std::lock_guard<std::mutex> guard(fst.lock);
    fst.entries.clear();
    fst.byKey.clear();
    fst.mounted = false;
    if (hostFolder == nullptr) return true;
    struct stat st {};
    // stat follows links, so the root itself may be a link although names inside it may not.
    if (stat(hostFolder, &st) != 0 || !S_ISDIR(st.st_mode)) return refuse("it is not a folder");
    std::string root(hostFolder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The root must go in first: its number is fixed at 0.
    fst.byKey.emplace(std::string(), 0);
    fst.entries.push_back({root, true});
    fst.names = 0;
    fst.links = 0;
    const bool listed = ListFolder(fst, root, std::string(), 0);
    if (fst.links > kLinksNamed) {
        OSReport("DVD: %u more links or names that are not regular files left out\n", fst.links - kLinksNamed);
    }
    if (!listed) {
        fst.entries.clear();
        fst.byKey.clear();
        static_assert(DVD_HOST_MAX_NAMES == 16384, "the refusal quotes the bound");
        return refuse("its tree holds more than 16384 files and folders; a disc holds fewer");
    }
    fst.mounted = true;
    return true;
}

// Copies the path out under the lock, so the caller's string outlives a remount. On false the
// outputs are untouched.
bool dvd_GetEntry(int32_t entrynum, std::string& hostPath, bool& isFolder) {
    Fst& fst = Table();
    std::lock_guard<std::mutex> guard(fst.lock);
    if (!fst.mounted || entrynum < 0 || static_cast<size_t>(entrynum) >= fst.entries.size()) {
        return false;
    }
    hostPath = fst.entries[static_cast<size_t>(entrynum)].hostPath;
    isFolder = fst.entries[static_cast<size_t>(entrynum)].isFolder;
    return true;
}

bool dvd_HasDisc() {
    Fst& fst = Table();
    std::lock_guard<std::mutex> guard(fst.lock);
    return fst.mounted;
}

void dvd_ForgetDisc() { DVDHostSetRoot(nullptr); }

// A refused path is reported, while a path that is merely absent gives -1 silently.
int32_t DVDConvertPathToEntrynum(const char* path) {
    std::string key;
    if (dvd_NormalisePath(path, key) != DvdPathResult::Ok) {
        OSReport("DVD: refused path \"%s\"\n", path ? path : "(null)");
        return -1;
    }
    Fst& fst = Table();
    std::lock_guard<std::mutex> guard(fst.lock);
    if (!fst.mounted) return -1;
    const auto it = fst.byKey.find(key);
    return it == fst.byKey.end() ? -1 : it->second;
}

BOOL DVDFastOpen(int32_t entrynum, DVDFileInfo* fileInfo) {
    if (fileInfo == nullptr) return 0;
    // Must come before the memset below, which would wipe a record the drive is still using.
    if (dvd_IsBlockInFlight(&fileInfo->cb)) {
        OSReport("DVD: open refused, the record still has a read in flight\n");
        return 0;
    }
    std::string hostPath;
    bool isFolder = false;
    if (!dvd_GetEntry(entrynum, hostPath, isFolder) || isFolder) return 0;
    // O_NOFOLLOW makes the open fail if the file was replaced by a link after the mount.
    const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    struct stat st {};
    // Checked again on the open descriptor, since the host file may have changed since the
    // listing; the length is taken from here too.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        close(fd);
        return 0;
    }
    // The failures have all returned by now, so a failed open leaves the record as it was. This
    // also clears cb.userData, so callers set it after opening.
    std::memset(static_cast<void*>(fileInfo), 0, sizeof *fileInfo);
    fileInfo->cb.state = DVD_STATE_END;
    fileInfo->startAddr = 0;
    fileInfo->length = static_cast<uint32_t>(st.st_size);
    fileInfo->entrynum = entrynum;
    fileInfo->hostFd = fd;
    fileInfo->isOpen = true;
    return 1;
}

BOOL DVDOpen(const char* path, DVDFileInfo* fileInfo) {
    const int32_t entrynum = DVDConvertPathToEntrynum(path);
    if (entrynum < 0) return 0;
    return DVDFastOpen(entrynum, fileInfo);
}

BOOL DVDClose(DVDFileInfo* fileInfo) {
    if (fileInfo == nullptr || !fileInfo->isOpen) return 0;
    // The descriptor stays open for the drive; the caller can close once the read has ended.
    if (dvd_IsBlockInFlight(&fileInfo->cb)) {
        OSReport("DVD: close refused, a read of the file is in flight\n");
        return 0;
    }
    close(fileInfo->hostFd);
    fileInfo->hostFd = -1;
    fileInfo->isOpen = false;
    return 1;
}
