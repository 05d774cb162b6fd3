// Little-endian bytes, as the bigfile's data store numbers: the growing
// buffer a writer fills field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Manifest {

class ByteWriter {
public:
    void U8(uint32_t v) { m_bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v);
        U16(v >> 16);
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    // n bytes of the text, cut or padded with zeros.
    void Text(const std::string& text, size_t n) {
        for (size_t i = 0; i < n; ++i) U8(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
    std::vector<uint8_t>& Data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace Manifest
