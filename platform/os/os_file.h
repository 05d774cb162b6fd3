// Host files named by the user (settings, recordings, the run's outputs):
// opened without blocking and kept only when they are regular files. Any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class OSHostFileResult {
    Ok,
    CannotOpen,  // missing, unreadable
    NotAFile,    // a folder, a device, a pipe or a socket
    TooLarge,    // a regular file over the caller's cap
};

// Opens `path` for reading without ever blocking (a pipe with no writer
// opens at once and is refused), and keeps the descriptor only for a regular
// file of at most `maxBytes` (0: any size). The descriptor goes to `*fd`
// (the caller closes it); on refusal `*fd` is -1.
[[nodiscard]] OSHostFileResult OSHostOpenRegularFile(const char* path, uint64_t maxBytes, int* fd);

// Opens `path` to be written from its start, made when it is not there.
// Only a regular file that is the output's own is taken: not a link at the
// name (it would send the bytes elsewhere), not a pipe, device or folder
// (opened without waiting for a reader, then refused), not a file with
// another name (a hard link: its other name's bytes would change), not a
// file kept from outputs. The file is emptied only after those checks, so
// that a refused one keeps every byte. The descriptor (blocking again) goes
// to `*fd` and the file is kept from later outputs as `what`; on refusal
// `*fd` is -1 and `*why` says why in a few words.
[[nodiscard]] bool OSHostOpenOutputFile(const char* path, const char* what, int* fd, std::string* why);
// Before closing an output's descriptor: its file may be written again.
void OSHostReleaseOutputFile(int fd);
// True when `path` still names the file open as `fd` (device and inode; a
// link at the name is followed). An output whose name was given to another
// file, or that was moved or removed, during the run is not where the user
// will look for it.
[[nodiscard]] bool OSHostNamesOutputFile(const char* path, int fd);
// What a line says of such a name, after it: why it no longer names the file.
constexpr const char* OS_HOST_NAME_LOST =
    "another file was put at that name, or the file was moved or removed, during the run";
// A file no output may be opened over, by device and inode (the run's
// inputs); `what` is the reason said, as "it is ...".
void OSHostKeepFromOutputs(uint64_t device, uint64_t inode, const std::string& what);
// Forgets every kept file (a new run, tests).
void OSHostForgetKeptFiles();
// What kind of thing a mode names, for a message: "a FIFO", "a folder", ...
const char* OSHostKindOf(uint32_t mode);

// A path or an argument as a message quotes it: in double quotes, and past
// OS_HOST_QUOTED_CHARS characters only its start and its length, so that a
// report line (1,023 characters) always keeps the reason that follows.
constexpr size_t OS_HOST_QUOTED_CHARS = 120;
std::string OSHostQuoted(std::string_view text);
