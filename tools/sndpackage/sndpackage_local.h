// The big-endian words the writer's images are made of; shared by the
// writer's files only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/sndpackage/sndpackage_writer.h"

namespace SndPackageWriter {

inline void PutBe(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
inline void AppendBe(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    PutBe(b, b.size() - 4, v);
}

}  // namespace SndPackageWriter
