// The lightning (kind 2): a jagged bolt between two world points made of a
// fractal pattern re-jittered every frame, turned to face the camera, that
// grows in, holds and shrinks away on its timeline. Main thread, inside the
// effects pass.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

// One point of the bolt's pattern: around the axis, away from it, along it.
struct GFX_tdst_LightningPoint_ {
    float f_Angle;   // radians
    float f_Radius;
    float f_T;       // 0 at the start, 1 at the end
};

struct GFX_tdst_Lightning_ {
    MATH_tdst_Vector_ st_Start;  // 2200
    MATH_tdst_Vector_ st_End;    // 2201
    MATH_tdst_Vector_ st_Up;     // 2202, the second axis of the displacement
    float f_Width;               // 2000, half-width of the ribbon
    float f_Amplitude;           // 2001
    float f_Elapsed;             // 2002, seconds
    float f_GrowTime;            // 2003
    float f_ShrinkStart;         // 2004
    float f_EndTime;             // 2005
    uint32_t ul_PointCount;      // 2100, kept at a power of two less one
    uint32_t ul_Flags;           // 2101
    uint32_t ul_PatternSize;
    uint32_t ul_Color;           // 2102
    GFX_tdst_LightningPoint_* dst_Pattern;  // owned
};

// One texture stretched along the whole bolt instead of one per segment.
constexpr uint32_t GFX_Cul_Lightning_Stretched = 0x02;

void* GFX_Lightning_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Lightning_Render(GFX_tdst_List_* node);
void GFX_Lightning_Destroy(GFX_tdst_List_* node);
// The count the pattern takes: the nearer of the two powers of two less one
// around it, a tie going to the larger.
uint32_t GFX_ul_Lightning_RoundCount(uint32_t count);
// Makes the pattern hold the point count (rounded, and written back);
// false only when memory ran out, with the pattern as it was.
bool GFX_AllocPattern(GFX_tdst_Lightning_* r);
void GFX_Lightning_SampleFractal(GFX_tdst_Lightning_* r);
