// The one decoder of 32-bit words stored as bytes: disc files, archives and
// the loader's fields are little-endian whatever the host is. Pure; any
// thread; the bytes need no alignment.
#pragma once

#include <cstdint>

namespace Vorn {

inline uint32_t ReadLe32(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline uint32_t ReadBe32(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

}  // namespace Vorn
