// The GX render globals the device layer shares: projections, the current
// position matrix, the screen size and the layer-alpha switch. The material
// set-up and primitive drawing add their own fields here. GPU thread only.
#pragma once

#include <cstdint>

#include "platform/gx/gx.h"

struct GXI_tdst_RenderGlobals_ {
    int32_t l_LayerAlphaSwitch = 0;  // the TEV stage takes the layer alpha
    uint8_t uc_LayerAlpha = 0xFF;
    int32_t l_AlphaHalving = 0;
    Mtx44 st_UnitOrtho{};    // top 0, bottom 1, left 0, right 1, near 0, far 1
    Mtx44 st_Projection{};   // the projection last loaded
    GXProjectionType e_ProjectionType = GX_ORTHOGRAPHIC;
    Mtx st_Identity{};
    Mtx st_CurrentPosMtx{};  // position matrix 0 as last loaded
    float f_ScreenWidth = 640.0f;
    float f_ScreenHeight = 448.0f;
    int32_t l_FogEnabled = 0;
    int32_t l_SecondTexture = 0;  // the texture applied last has an alpha part
};
extern GXI_tdst_RenderGlobals_ gs_st_Globals;

// A colour word as GX takes it: byte by byte in the console's memory order
// (most significant byte first) as red, green, blue and alpha. The engine's
// words hold red in the low byte; the TEV swap table 2 turns them back.
constexpr GXColor GXI_ColorFromWord(uint32_t word) {
    return GXColor{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                   static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

// The inverse transpose of the 3x3 part (a normal matrix), translation 0.
void GXI_InverseTranspose(const Mtx in, Mtx out);
// Loads a projection into GX and records it as the current one.
void GXI_LoadProjection(const Mtx44 matrix, GXProjectionType type);
// The GX device's multiply-by-two flag (0 without a GX device).
int32_t GXI_l_DeviceMul2X();
