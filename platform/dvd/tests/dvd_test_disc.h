// A disc for one test: a fresh folder under /tmp holding "disc/" (the disc
// root) and whatever the test writes beside it, removed when the test ends.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dvd/dvd.h"

namespace dvdtest {

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class TempDisc {
public:
    TempDisc() {
        char name[] = "/tmp/dvd_test_XXXXXX";
        base_ = mkdtemp(name) ? name : "";
        std::filesystem::create_directories(Root());
    }
    ~TempDisc() {
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    TempDisc(const TempDisc&) = delete;
    TempDisc& operator=(const TempDisc&) = delete;

    std::string Base() const { return base_; }
    std::string Root() const { return base_ + "/disc"; }

    // Writes a file under the base folder (disc files: "disc/...").
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = base_ + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    bool Mount() const { return DVDHostSetRoot(Root().c_str()); }

private:
    std::string base_;
};

// A destination the drive accepts (32-byte aligned), freed with the object.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t n)
        : size_(n), data_(static_cast<uint8_t*>(aligned_alloc(32, (n + 31) / 32 * 32 + 32))) {}
    ~AlignedBuffer() { free(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    uint8_t* data_;
};

}  // namespace dvdtest
