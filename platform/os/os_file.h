// Host files named by the user (settings, recordings): opened without
// blocking and kept only when they are regular files. Any thread.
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

// A path or an argument as a message quotes it: in double quotes, and past
// OS_HOST_QUOTED_CHARS characters only its start and its length, so that a
// report line (1,023 characters) always keeps the reason that follows.
constexpr size_t OS_HOST_QUOTED_CHARS = 120;
std::string OSHostQuoted(std::string_view text);
