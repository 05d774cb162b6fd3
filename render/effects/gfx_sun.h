// The sun (kind 18): a fan of randomly generated rays around a light, whose
// brightness per eighth of the circle follows the part of the sun the depth
// buffer does not hide. Main thread, inside the effects pass.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

constexpr uint32_t GFX_Cul_Sun_Absolute = 0x04;
constexpr uint32_t GFX_Cul_Sun_DepthTest = 0x08;
constexpr uint32_t GFX_Cul_Sun_Behind = 0x01000000;
constexpr uint32_t GFX_Cul_SunMaxRays = 128;
constexpr int GFX_Ci_SunSectors = 8;

struct GFX_tdst_SunRay_ {
    float f_Cos, f_Sin, f_Length, f_Width;
    float f_Fraction;       // across its sector, toward the next one
    uint8_t uc_Sector, uc_NextSector;
};

struct GFX_tdst_Sun_ {
    MATH_tdst_Vector_ st_Pos;  // absolute (flag 0x04) or a point giving the direction
    float f_JitterA;           // 18000
    float f_LengthAMin, f_LengthAMax, f_WidthAMin, f_WidthAMax;  // 18001 to 18004
    float f_JitterB;           // 18005
    float f_LengthBMin, f_LengthBMax, f_WidthBMin, f_WidthBMax;  // 18006 to 18009
    float f_BaseFactor;        // 18010
    float f_SampleRadius;      // 18011
    float f_FadeTime;          // 18012
    float f_Distance;          // 18013
    uint32_t ul_RayCount;      // 18101
    uint32_t ul_Color;         // 18102
    uint32_t ul_Flags;         // 18103
    uint8_t uc_Hidden;         // 18104
    GFX_tdst_SunRay_ ast_Rays[GFX_Cul_SunMaxRays];
    float af_Brightness[GFX_Ci_SunSectors];
    uint32_t ul_History;       // bits 0-7 sectors hidden, bit 8 the centre; the last frame's 16 bits up
    MATH_tdst_Vector_ st_PrevPos;
};

void* GFX_Sun_Create(OBJ_tdst_GameObject_* owner);
// 18100 lays the rays out again (the value is not read).
void GFX_Sun_Seti(void* record, int index, int descriptor, int value);
void GFX_Sun_ComputeRay(GFX_tdst_Sun_* sun);
int GFX_Sun_Render(GFX_tdst_List_* node);
