// The two textures the GX frame benchmarks draw with, in their tiled
// layouts: a 128 x 128 RGB565 pattern (4 x 4 tiles) and a 64 x 64
// intensity wave (8 x 4 tiles); and the state their flat quads share.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gx/gx.h"

namespace bench {

// Vertex colours passed straight through one stage, with no culling or
// blending: positions and colours sent directly.
inline void PassColourState() {
    GXSetCullMode(GX_CULL_NONE);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
}

inline std::vector<uint8_t> PatternRGB565() {
    std::vector<uint8_t> t(GXGetTexBufferSize(128, 128, GX_TF_RGB565, GX_FALSE, 0), 0);
    for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            const uint16_t v = static_cast<uint16_t>((x / 4) << 11 | ((x ^ y) & 63) << 5 | (y / 4));
            const size_t at = ((y / 4) * 32 + x / 4) * 32 + ((y % 4) * 4 + x % 4) * 2;
            t[at] = static_cast<uint8_t>(v >> 8);
            t[at + 1] = static_cast<uint8_t>(v);
        }
    }
    return t;
}

inline std::vector<uint8_t> WaveI8() {
    std::vector<uint8_t> t(GXGetTexBufferSize(64, 64, GX_TF_I8, GX_FALSE, 0), 0);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            t[((y / 4) * 8 + x / 8) * 32 + (y % 4) * 8 + x % 8] =
                static_cast<uint8_t>(128 + 127 * std::sin(static_cast<float>(x) * 0.3f + static_cast<float>(y) * 0.2f));
    return t;
}

}  // namespace bench
