// The sprite generator: a texture of kind 4 holding the parameters for
// scattering small textured quads over a mesh's surface, and the UV
// rasteriser that walks each triangle of an element on a grid of 32 x 32
// cells per UV unit square and queues one quad per visible cell through the
// device's sprite requests. Generators are loaded with the textures and
// live as long as the program. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GEO_tdst_Object_;
struct GEO_tdst_ElementIndexedTriangles_;
struct MAT_tdst_MTLevel_;
class GDInterface;

// Generator flags.
constexpr uint16_t MAT_Cuw_SPR_Fade = 0x001;
constexpr uint16_t MAT_Cuw_SPR_SizeByDistance = 0x002;
constexpr uint16_t MAT_Cuw_SPR_SizeByAlpha = 0x008;
constexpr uint16_t MAT_Cuw_SPR_PremultiplyAdditive = 0x010;
constexpr uint16_t MAT_Cuw_SPR_KeepTransparent = 0x038;
constexpr uint16_t MAT_Cuw_SPR_AbsoluteSize = 0x040;
constexpr uint16_t MAT_Cuw_SPR_InSurface = 0x100;

// The generator record: 64 bytes in the file, in this order.
struct MAT_tdst_SpriteGen_ {
    uint32_t ul_FormatA;
    uint32_t ul_FormatB;
    uint32_t ul_TextureKey;
    uint16_t uw_Flags;
    int16_t w_TextureIndex;
    float f_Size;
    float f_Height;
    uint32_t ul_Word24;
    float f_Jitter;
    float f_SizeNoise;
    float f_FadeRange;
    float f_StretchLimit;
    uint32_t ul_BumpKey;
    void* p_BumpMap;
    float f_Float52;
    float f_NormalJitter;
    uint32_t ul_Word60;
};
constexpr uint32_t MAT_Cul_SpriteGenFileSize = 64;
// The device requests around the sprites and the one queuing a quad.
constexpr uint32_t MAT_Cul_Request_BeforeSprites = 18;
constexpr uint32_t MAT_Cul_Request_Sprite = 19;
constexpr uint32_t MAT_Cul_Request_AfterSprites = 20;
// Request 19's record: four corners, then one packed colour.
struct MAT_tdst_SpriteQuad_ {
    MATH_tdst_Vector_ ast_Corners[4];
    uint32_t ul_Color;
};
constexpr uint32_t MAT_Cul_SPR_Grid = 32;

// The record of a generator texture's key, loaded once and shared: with
// data (size at least 64 bytes) read from it, without data the defaults.
// A later call for the same key takes one more reference on its sprite
// texture. Null when the data is shorter than a record.
void* MAT_pst_SpriteGen_Load(uint32_t key, const char* data, uint32_t size);
void MAT_SpriteGen_Close();
void* MAT_pst_BumpMap_Add(uint32_t key);
// Draws a generator layer of one element (its texture coordinates prepared).
void MAT_RasterizeUV(GDInterface* device, GEO_tdst_Object_* mesh, MAT_tdst_MTLevel_* layer,
                     GEO_tdst_ElementIndexedTriangles_* element);
// The number of sprites the last run queued.
uint32_t MAT_ul_SPR_LastCount();
