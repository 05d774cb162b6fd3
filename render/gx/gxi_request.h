// Device requests (the display interface's catch-all Request slot) and the
// vertex space, the per-frame ring the drawing code takes GX arrays from.
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "platform/gx/gx.h"

constexpr uint32_t GXI_Cul_Request_Fog = 1;
constexpr uint32_t GXI_Cul_Request_ReloadTexture = 12;
constexpr uint32_t GXI_Cul_Request_Line = 15;
constexpr uint32_t GXI_Cul_Request_BeforeSprites = 18;
constexpr uint32_t GXI_Cul_Request_Sprite = 19;
constexpr uint32_t GXI_Cul_Request_AfterSprites = 20;
constexpr uint32_t GXI_Cul_Request_ReloadPalette = 22;
constexpr uint32_t GXI_Cul_Request_ReadScreen = 24;
constexpr uint32_t GXI_Cul_Request_ReadPixel = 27;
constexpr uint32_t GXI_Cul_Request_ReloadTexture2 = 37;
constexpr uint32_t GXI_Cul_Request_FixedProjection = 67;

constexpr int32_t GXI_Cl_MaxSprites = 500;
constexpr uint32_t GXI_Cul_VertexSpaceBytes = 0x4E000;
// Depth reported by request 27 where nothing was drawn.
constexpr float GXI_Cf_NothingDrawnDepth = 3.4028220e38f;

struct GXI_tdst_FogRequest_ {
    uint8_t uc_Type;   // 0 linear, 1 exponential, other exponential squared
    uint8_t uc_Flags;  // bit 0: enable
    float f_Start;
    float f_End;
    uint32_t ul_Color;  // low byte red, then green, blue, alpha
    float f_RangeDivisor;
};

struct GXI_tdst_SpriteRequest_ {
    MATH_tdst_Vector_ ast_Corners[4];
    uint32_t ul_Color;
};

struct GXI_tdst_LineRequest_ {
    MATH_tdst_Vector_* pst_A;
    MATH_tdst_Vector_* pst_B;
    uint32_t ul_Color;
};

struct GDI_tdst_Request_ReloadTextureParams_ {
    void* p_Data;
    uint32_t ul_Texture;
};

struct GDI_tdst_Request_RWPixels_ {
    int8_t c_Write;  // nonzero: nothing is read
    int32_t x, y, w, h;
    uint8_t* p_Buffer;
};

// The fog parameters the fog set-up reads.
struct GXI_tdst_Fog_ {
    GXColor st_Color;
    float f_Start;
    float f_End;
    float f_RangeDivisor;
    uint32_t ul_Type;  // GX perspective fog type: 2, 4 or 5
    int32_t l_Enabled;
    int32_t l_BlackFog;
};
extern GXI_tdst_Fog_ GXI_gst_Fog;

// One palette slot of the texture layer's TLUT table (gxi_texture.h).
struct GXI_tdst_PaletteSlot_ {
    void* p_Colors;  // the palette's colours it was made from; null: none
    uint32_t ul_Entries;  // 16 or 256
    GXTlutObj st_Tlut;
    void* p_TlutData;  // MEM2, 32-byte aligned, 16-bit entries
    uint32_t ul_Name;  // the TLUT name
    uint32_t ul_Format;  // GX_TL_RGB565 or GX_TL_RGB5A3
};
extern GXI_tdst_PaletteSlot_* GXI_gpst_Palettes;
extern uint32_t GXI_ul_TlutTableSize;

// Results of request 27, read by the flare and sun effects.
extern float GFXF_f_depth;
extern uint32_t GFXF_ul_Color;

extern int16_t g_iCurNbTempSprite;

// Returns 0 for every request.
uintptr_t GXI_l_Request(uint32_t id, uintptr_t parameter);
void GXI_ReadPixel(const MATH_tdst_Vector_* point);
void GXI_ReadScreen(const GDI_tdst_Request_RWPixels_* request);

// A 32-byte-aligned block of the ring; null when the ring cannot be had.
// The tag only names the use.
void* GXI_GetVertexSpace(uint32_t size, const char* tag, bool inMEM2);
void GXI_SwitchVertexSpace();
// Frees the ring (tests start the device twice in one process).
void GXI_FreeVertexSpace();
uint32_t GXI_ul_VertexSpaceOffset();

// first beyond count draws nothing.
void GXI_DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour,
                        uint32_t first, uint32_t n, float width);

// New pixels re-tiled into a texture record's image (32-bit into RGBA8,
// 8-bit indices into C8), which its texture object then points at.
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_* params);
void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_* params);
