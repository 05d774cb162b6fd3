// The glare kinds: the flare (kind 4, one camera-facing square; kind 5, a
// chain of nine) that fades while the depth buffer hides it, and the
// directional flare (21), a streak that stretches when seen along its
// direction. Main thread, inside the effects pass; the deferred depth test
// runs after the frame.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

constexpr uint32_t GFX_Cul_Flare_SizeFollows = 0x01;
constexpr uint32_t GFX_Cul_Flare_ColourFollows = 0x02;
constexpr uint32_t GFX_Cul_Flare_WorldSize = 0x04;
constexpr uint32_t GFX_Cul_Flare_DepthTest = 0x08;
constexpr uint32_t GFX_Cul_Flare_NoJumpTest = 0x10;
constexpr uint32_t GFX_Cul_Flare_FadeOutOnDeath = 0x20;
constexpr uint32_t GFX_Cul_Flare_SampleMask = 0x300;
constexpr uint32_t GFX_Cul_Flare_FourSamples = 0x100;
constexpr uint32_t GFX_Cul_Flare_Hidden = 0x01000000;
constexpr uint32_t GFX_Cul_Flare_Complex = 0x02000000;
constexpr uint32_t GFX_Cul_Flare_Dying = 0x04000000;
constexpr uint32_t GFX_Cul_Flare_DeferredHidden = 0x08000000;
constexpr int GFX_Ci_FlareElements = 9;

// The fields both flares share, in record order.
struct GFX_tdst_Flare_ {
    MATH_tdst_Vector_ st_Pos;      // relative to the owner with node flag 0x100
    MATH_tdst_Vector_ st_Offset;
    float f_Size;                  // 4000
    uint32_t ul_Flags;             // 4100 writes the upper half
    float f_Visibility;
    float f_FadeTime;              // 4001
    float f_SampleRadius;          // 4002
    float f_VisibleFraction;
    MATH_tdst_Vector_ st_PrevPos;
    uint32_t ul_Material;          // 4101
};

struct GFX_tdst_SimpleFlare_ {
    GFX_tdst_Flare_ st_Head;
    uint32_t ul_Color;             // 4102
    uint32_t ul_HiddenColor;       // 4103
};

struct GFX_tdst_ComplexFlare_ {
    GFX_tdst_Flare_ st_Head;
    float af_Place[GFX_Ci_FlareElements];     // 4003 to 4011
    float af_Size[GFX_Ci_FlareElements];      // 4012 to 4020
    uint32_t aul_Material[GFX_Ci_FlareElements];  // 4102 to 4110
    uint32_t aul_Color[GFX_Ci_FlareElements];     // 4111 to 4119
};

struct GFX_tdst_AnotherFlare_ {
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Dir;
    float f_Width;          // 21000
    float f_StretchLimit;   // 21001
    float f_Length;         // 21002
    uint32_t ul_Reserved0;  // 21100
    uint32_t ul_Color;      // 21101
    uint32_t ul_Reserved1;  // 21102
};

void* GFX_Flare_CreateSimple(OBJ_tdst_GameObject_* owner);
void* GFX_Flare_CreateComplex(OBJ_tdst_GameObject_* owner);
int GFX_Flare_Render(GFX_tdst_List_* node);
// 1 when the light is hidden; writes the flare's visible fraction.
int GFX_i_Flare_TestDepth(GFX_tdst_Flare_* flare, const MATH_tdst_Vector_* absolute);
// The deferred test: its result goes to flag 0x08000000.
void GFX_Flare_Test(GFX_tdst_List_* node);
void* GFX_AnotherFlare_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_AnotherFlare_Render(GFX_tdst_List_* node);
