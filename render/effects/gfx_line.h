// The line (kind 1): a flat ribbon of a given width between two world
// points, turned to face the camera. Main thread, inside the effects pass.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_Line_ {
    MATH_tdst_Vector_ st_Start;  // 1200
    MATH_tdst_Vector_ st_End;    // 1201
    MATH_tdst_Vector_ st_Up;     // 1202, the half-width's direction when the axis points at the camera
    float f_Width;            // 1000
    uint32_t ul_Color;        // 1100
    float f_Reserved;         // 1001, stored, not read
};

void* GFX_Line_Create(OBJ_tdst_GameObject_* owner);
int GFX_Line_Render(GFX_tdst_List_* node);
// The half-width vector that turns a ribbon from start to end toward the
// camera at c.
MATH_tdst_Vector_ GFX_st_FacingHalfWidth(const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& end,
                                         const MATH_tdst_Vector_& up, const MATH_tdst_Vector_& camera, float width);
