// Seed files of the fuzz targets: a target writes its seeds at start into
// the folder its environment variable names (the replay test and a
// libFuzzer run both read them from there). Header only, standard library
// only, so that a target of any layer can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

namespace fuzzseeds {

// The folder the environment variable names; null when no seeds are wanted.
inline const char* Folder(const char* variable) { return std::getenv(variable); }

// Writes <folder>/<name>: the prefix bytes (a mode byte the target reads
// first, say), then size bytes of data. False, said on stderr, when the file
// cannot be written.
inline bool Write(const std::string& folder, const std::string& name, const void* data, size_t size,
                  std::initializer_list<uint8_t> prefix = {}) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (const uint8_t byte : prefix) out.put(static_cast<char>(byte));
    if (size != 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "fuzz seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The same for a byte container (data() and size()).
template <class Bytes>
bool Write(const std::string& folder, const std::string& name, const Bytes& bytes,
           std::initializer_list<uint8_t> prefix = {}) {
    return Write(folder, name, bytes.data(), bytes.size(), prefix);
}

}  // namespace fuzzseeds
