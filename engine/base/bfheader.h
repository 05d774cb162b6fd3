// The header list at the start of some bigfile files: 8-byte entries
// (a 32-bit tag and a 32-bit value) ended by an entry whose tag is
// 0xFFFFFFFF. Pure; any thread.
#pragma once

#include <cstdint>

struct HEAderBFFile {
    // Bytes of the list, its end entry included (8 x (entries before the end
    // + 1)), looking at most at `available` bytes of data; 0 when no end
    // entry lies within them.
    static uint32_t GetHeaderSize(const void* header, uint32_t available);
};
