// Shared by the grid module's .cpp files only.
#pragma once

#include <cstdint>

#include "engine/world/grid.h"

// Kept just before the compressed data that GRID_ul_CallbackCompressedGrid
// returns: its size and the grids that use it.
struct GRID_tdst_CompressedHeader_ {
    uint32_t ul_Size;
    int32_t l_Users;
};
static_assert(sizeof(GRID_tdst_CompressedHeader_) == 8);

inline GRID_tdst_CompressedHeader_* GRID_CompressedHeader(uint8_t* data) {
    return reinterpret_cast<GRID_tdst_CompressedHeader_*>(data - sizeof(GRID_tdst_CompressedHeader_));
}

inline uint32_t GRID_ul_Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t GRID_ul_Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void GRID_PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
