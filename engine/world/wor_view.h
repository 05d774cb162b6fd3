// A world's view: the camera matrix a display draws the world from, the
// object it follows and the display that draws it. Views live in an array
// of slots in the world record (WOR_tdst_World_::pst_View).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
class GDInterface;

// View flags.
constexpr uint8_t WOR_Cuc_View_Active = 0x01;    // only active views are drawn
constexpr uint8_t WOR_Cuc_View_Reinited = 0x02;  // set by the world's reinitialisation

struct WOR_tdst_View_ {
    MATH_tdst_Matrix_ st_ViewPoint;      // the view's camera matrix
    MATH_tdst_Matrix_ st_OldViewPoint;   // before the last WOR_View_SetViewPoint
    OBJ_tdst_GameObject_* pst_Father;    // followed by WOR_View_FollowFather
    uint8_t uc_Flags;                    // WOR_Cuc_View_*
    GDInterface* pst_DisplayDatas;       // the display that draws this view
    float f_FieldOfVision;               // focal, 0.9 at creation
    int32_t l_ViewportWordA;             // copied into the camera by WOR_SetCam
    int32_t l_ViewportWordB;
    float f_ViewportWidthFactor;         // 1.0 at creation
    float f_ViewportHeightFactor;
    void (*pfn_ViewCallback)(WOR_tdst_View_* view);  // null marks a free slot
};
