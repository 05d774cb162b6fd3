// A small byte encoder of the serial form, written apart from the library's
// writer, so that fixtures for reading tests do not come from the code under
// test (a field order wrong in both directions still shows). Host-side only:
// std::vector storage, no kit heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kqtest {

class byteEncoder {
public:
    byteEncoder& u8(uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    byteEncoder& i16(int16_t value) { return little(static_cast<uint16_t>(value), 2); }
    byteEncoder& i32(int32_t value) { return little(static_cast<uint32_t>(value), 4); }
    byteEncoder& u32(uint32_t value) { return little(value, 4); }
    byteEncoder& f32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return little(bits, 4);
    }
    // A string: 16-bit length, then the bytes.
    byteEncoder& str(std::string_view text) {
        i16(static_cast<int16_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    byteEncoder& raw(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A new-object record; the name only at the stream type's first use.
    byteEncoder& newObject(int32_t streamTypeIndex, const char* name = nullptr) {
        u8(1).i32(streamTypeIndex);
        if (name) str(name);
        return *this;
    }
    // A reference record (id -1: null).
    byteEncoder& reference(int32_t typeIndex, int32_t id) { return u8(0).i32(typeIndex).i32(id); }
    byteEncoder& nullPointer(int32_t typeIndex = 0) { return reference(typeIndex, -1); }
    byteEncoder& append(const byteEncoder& other) {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }

    std::vector<char> bytes;

private:
    byteEncoder& little(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
};

// The checksum, computed here in 64-bit and cut to 32 bits at the end.
inline int32_t referenceChecksum(const char* data, size_t n) {
    if (n == 0) return 2;
    int64_t sum = 2;
    for (size_t i = 0; i < n; ++i) {
        int64_t here = static_cast<signed char>(data[i]);
        int64_t after = static_cast<signed char>(data[i + 1 == n ? 0 : i + 1]);
        sum += static_cast<int64_t>(i + 1) * here + static_cast<int64_t>(i + 2) * after;
    }
    uint32_t cut = static_cast<uint32_t>(sum);
    if (cut < 2) cut += 2;
    return static_cast<int32_t>(cut);
}

// A whole serial form: size and checksum words, then body (everything from
// the version record on), zero-padded to a multiple of alignment.
inline std::vector<char> frameSerialForm(const std::vector<char>& body, size_t alignment = 512) {
    size_t size = 8 + body.size();
    if (alignment) size = (size + alignment - 1) / alignment * alignment;
    std::vector<char> form(size, 0);
    std::memcpy(form.data() + 8, body.data(), body.size());
    int32_t checksum = referenceChecksum(form.data() + 8, size - 8);
    byteEncoder head;
    head.i32(static_cast<int32_t>(size)).i32(checksum);
    std::memcpy(form.data(), head.bytes.data(), 8);
    return form;
}

// The version record of a form written by the recognition library's serial
// buffer, with a readable header holding the given texts.
inline byteEncoder zvVersionRecord(uint32_t revision, std::string_view copyright = "c\n",
                                   std::string_view versionLine = "v") {
    byteEncoder e;
    e.u32(revision).newObject(0, "readableHeader").str(copyright).str("").str(versionLine);
    return e;
}

// The version record of the base serial buffer: no metadata.
inline byteEncoder kqVersionRecord(uint32_t revision) {
    byteEncoder e;
    e.u32(revision).nullPointer(14);
    return e;
}

inline std::vector<char> bytesOf(const char* data, size_t n) {
    return std::vector<char>(data, data + n);
}

}  // namespace kqtest
