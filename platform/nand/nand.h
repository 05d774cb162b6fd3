// The console's internal flash memory (NAND) over a host folder. Keeps the
// console library's calls and result codes; files are whole host files under
// the root folder. A file opened for writing is written aside and replaces
// the real one only at a close after every write completed, so a write cut
// at any byte leaves the previous file whole. Tests inject faults (corrupt,
// no space, too many files, short reads and writes). Calls are synchronous;
// any thread may call, one thread per open file.
#pragma once

#include <cstdint>

// Results (negative) and the OK value.
constexpr int32_t NAND_RESULT_OK = 0;
constexpr int32_t NAND_RESULT_ACCESS = -1;
constexpr int32_t NAND_RESULT_ALLOC_FAILED = -2;
constexpr int32_t NAND_RESULT_BUSY = -3;
constexpr int32_t NAND_RESULT_CORRUPT = -4;
constexpr int32_t NAND_RESULT_ECC_CRIT = -5;
constexpr int32_t NAND_RESULT_EXISTS = -6;
constexpr int32_t NAND_RESULT_INVALID = -8;
constexpr int32_t NAND_RESULT_MAXBLOCKS = -9;
constexpr int32_t NAND_RESULT_MAXFD = -10;
constexpr int32_t NAND_RESULT_MAXFILES = -11;
constexpr int32_t NAND_RESULT_NOEXISTS = -12;
constexpr int32_t NAND_RESULT_UNKNOWN = -64;
constexpr int32_t NAND_RESULT_FATAL_ERROR = -128;

// Access modes of NANDOpen.
constexpr uint8_t NAND_ACCESS_READ = 1;
constexpr uint8_t NAND_ACCESS_WRITE = 2;
constexpr uint8_t NAND_ACCESS_RW = 3;

// Permission bits of NANDCreate.
constexpr uint8_t NAND_PERM_OTHER_READ = 0x01;
constexpr uint8_t NAND_PERM_OTHER_WRITE = 0x02;
constexpr uint8_t NAND_PERM_GROUP_READ = 0x04;
constexpr uint8_t NAND_PERM_GROUP_WRITE = 0x08;
constexpr uint8_t NAND_PERM_OWNER_READ = 0x10;
constexpr uint8_t NAND_PERM_OWNER_WRITE = 0x20;

// Answer bits of NANDCheck: what the console lacks for the asked blocks and
// file entries.
constexpr uint32_t NAND_CHECK_HOME_INSSPACE = 0x01;
constexpr uint32_t NAND_CHECK_HOME_INSINODE = 0x02;
constexpr uint32_t NAND_CHECK_SYS_INSSPACE = 0x04;
constexpr uint32_t NAND_CHECK_SYS_INSINODE = 0x08;

// One block of the console memory, the unit NANDCheck counts in.
constexpr uint32_t NAND_FSBLOCK_SIZE = 16384;
constexpr uint32_t NAND_MAX_PATH = 64;

// An open file. The caller owns the record; only this layer touches it.
struct NANDFileInfo {
    int32_t fd;          // host descriptor of the file read or of the aside copy
    uint32_t position;
    uint32_t length;
    uint8_t access;
    bool writeFailed;    // a write was cut: the close keeps the old file
    uint32_t cutAt;      // injected: bytes this handle may still write (UINT32_MAX: no cut)
    int32_t folderFd;    // host descriptor of the folder a written file is renamed in
    char path[256];      // host path of the real file
    char asidePath[256]; // host path of the copy being written
};

// The save banner: a 160-byte header, the banner image and up to eight icons.
constexpr uint32_t NAND_BANNER_TEXTURE_SIZE = 192 * 64 * 2;
constexpr uint32_t NAND_BANNER_ICON_SIZE = 48 * 48 * 2;
constexpr uint32_t NAND_BANNER_ICON_MAX = 8;
constexpr uint32_t NAND_BANNER_SIGNATURE = 0x5749424E;  // "WIBN"
constexpr uint32_t NAND_BANNER_FLAG_NOTCOPY = 0x10;
constexpr uint32_t NAND_BANNER_COMMENT_CHARS = 32;

struct NANDBanner {
    uint32_t signature;  // big-endian on the console memory
    uint32_t flag;
    uint16_t iconSpeed;
    uint8_t reserved[22];
    uint16_t comment[2][NAND_BANNER_COMMENT_CHARS];  // title and subtitle, UTF-16 big-endian
    uint8_t bannerTexture[NAND_BANNER_TEXTURE_SIZE];
    uint8_t iconTexture[NAND_BANNER_ICON_MAX][NAND_BANNER_ICON_SIZE];
};
static_assert(sizeof(NANDBanner) == 160 + NAND_BANNER_TEXTURE_SIZE +
                                         NAND_BANNER_ICON_MAX * NAND_BANNER_ICON_SIZE);
constexpr uint32_t NANDBannerSize(uint32_t icons) {
    return 160 + NAND_BANNER_TEXTURE_SIZE + icons * NAND_BANNER_ICON_SIZE;
}

int32_t NANDInit();
// Relative paths are taken from the home directory, absolute ones from the
// memory's root. A path with a "." or ".." part or past 63 characters is
// NAND_RESULT_INVALID.
int32_t NANDOpen(const char* path, NANDFileInfo* info, uint8_t access);
// Bytes read or written, or a negative result.
int32_t NANDRead(NANDFileInfo* info, void* buffer, uint32_t length);
int32_t NANDWrite(NANDFileInfo* info, const void* buffer, uint32_t length);
int32_t NANDSeek(NANDFileInfo* info, int32_t offset, int32_t whence);
// A file opened for writing replaces the real one here when no write was
// cut; after a cut write the aside copy is dropped, the real file stays as
// it was and the result is NAND_RESULT_CORRUPT. While one writer (of any
// program on the same folder) has a file open for writing, another open for
// writing is NAND_RESULT_BUSY. No call passes through a link below the root:
// a link on the way or in the file's place is NAND_RESULT_ACCESS.
int32_t NANDClose(NANDFileInfo* info);
int32_t NANDCreate(const char* path, uint8_t permission, uint8_t attribute);
int32_t NANDDelete(const char* path);
// Moves a file into the directory `destinationDir`, keeping its name.
int32_t NANDMove(const char* path, const char* destinationDir);
int32_t NANDGetLength(NANDFileInfo* info, uint32_t* length);
// The game's home directory (at least 64 bytes).
int32_t NANDGetHomeDir(char* path);
// Whether `fsBlocks` blocks and `inodes` file entries more fit: *answer gets
// NAND_CHECK_ bits, 0 when they fit.
int32_t NANDCheck(uint32_t fsBlocks, uint32_t inodes, uint32_t* answer);
// Fills the banner's header: signature, flag, title and subtitle (UTF-16,
// null-terminated, at most 31 characters each, stored big-endian).
void NANDInitBanner(NANDBanner* banner, uint32_t flag, const uint16_t* title,
                    const uint16_t* comment);

// ---------------------------------------------------------------------------
// Host control
// ---------------------------------------------------------------------------

// The host folder that stands for the console memory (made when missing, but
// only when the folder it goes in exists);
// the home directory is "<root>/title/00010000/515a4744/data". Its scratch
// folder "<root>/tmp", which NANDInit empties, must be the program's own:
// made by it (or found empty), never a link. False, with *why (when given)
// saying why, for a folder that cannot be used; nothing is then made in it.
// *why lasts until the calling thread's next call.
bool NANDHostSetRoot(const char* folder, const char** why = nullptr);
// The host path of a console-memory path (for tests that look at files).
bool NANDHostPath(const char* nandPath, char* hostPath, uint32_t size);
// Why the calling thread's last NANDOpen or NANDRead was refused, in a few
// words for a message ("no permission to read it", "a FIFO in its place",
// "'title/00010000' on the way is a link, not a folder"); empty when it
// worked, when the file is missing, or when the result was injected.
const char* NANDHostWhyRefused();

// Which call a fault applies to.
enum class NANDHostCall : uint8_t {
    Open, Read, Write, Close, Create, Delete, Move, GetLength, Check,
};

// The next `times` calls of `call` return `result` instead of working
// (NAND_RESULT_CORRUPT, NAND_RESULT_MAXBLOCKS, NAND_RESULT_MAXFILES...).
void NANDHostFailNext(NANDHostCall call, int32_t result, int32_t times = 1);
// The next file opened for writing takes only `bytes` bytes: the write that
// crosses the mark writes up to it and returns that count, later writes
// return 0, and the close keeps the previous file. Models power lost while
// a save is written.
void NANDHostCutNextWriteAt(uint32_t bytes);
// The next read transfers only `bytes` bytes (a short read).
void NANDHostShortNextRead(uint32_t bytes);
// Room left for NANDCheck and NANDCreate (default: plenty).
void NANDHostSetFree(uint32_t fsBlocks, uint32_t inodes);
// Drops every injected fault and restores the default room.
void NANDHostClearFaults();
