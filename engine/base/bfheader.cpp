// Sizes the header list of a bigfile file. The end tag reads the same in
// either byte order.
#include "engine/base/bfheader.h"

#include <cstring>

uint32_t HEAderBFFile::GetHeaderSize(const void* header, uint32_t available) {
    const auto* bytes = static_cast<const uint8_t*>(header);
    for (uint32_t offset = 0; available >= 8 && offset <= available - 8; offset += 8) {
        uint32_t tag;
        std::memcpy(&tag, bytes + offset, sizeof tag);
        if (tag == 0xFFFFFFFFu) return offset + 8;
    }
    return 0;
}
