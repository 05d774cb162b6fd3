// The ripple (kind 20): flat squares emitted at an interval from the
// owner's position across its Y axis, growing, drifting along their normal
// and changing colour over their life. Needs an owner. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_OneRipple_ {
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Normal;
    MATH_tdst_Vector_ st_Axis;  // in the ripple's plane
    float f_LifeLeft;
};

struct GFX_tdst_Ripple_ {
    float f_Life;          // 20000, seconds
    float f_Growth;        // 20001, side length per second
    float f_Interval;      // 20002: 0 emits one ripple, below 0 none
    float f_Drift;         // 20003, speed along the normal
    uint32_t ul_Max;       // 20100 (own)
    uint32_t ul_Color;     // 20101, at birth
    uint32_t ul_EndColor;  // 20102, at death
    uint32_t ul_Live;      // at the front of the array, never above ul_Max
    uint32_t ul_Flags;
    GFX_tdst_OneRipple_* dst_Ripples;  // owned
    float f_Accumulator;
};

constexpr uint32_t GFX_Cul_Ripple_Stopped = 0x01;

void* GFX_Ripple_Create(OBJ_tdst_GameObject_* owner);
void GFX_Ripple_Destroy(GFX_tdst_List_* node);
// 20100: -1 stops the emission; a new positive size keeps the ripples that
// fit; 0 or another negative value frees them all.
void GFX_Ripple_Seti(void* record, int index, int descriptor, int value);
void GFX_Ripple_Generate(GFX_tdst_Ripple_* r, const OBJ_tdst_GameObject_* owner, float step);
int GFX_i_Ripple_Render(GFX_tdst_List_* node);
