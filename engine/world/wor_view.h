// A world's views: an array of slots that grows one slot at a time; view 0
// always exists. Each frame the world's engine call runs the update function
// of every view that has a display. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
class GDInterface;

struct WOR_tdst_View_;
using WOR_tdpfnv_ViewUpdate = void (*)(WOR_tdst_View_* view);

constexpr uint8_t WOR_C_ViewFlag_Active = 0x01;  // only active views are drawn
constexpr uint8_t WOR_C_ViewFlag_Reinit = 0x02;  // set by the world's reinitialisation
constexpr float WOR_C_DefaultFocale = 0.9f;

struct WOR_tdst_View_ {
    MATH_tdst_Matrix_ st_ViewPoint;      // the view's camera matrix
    MATH_tdst_Matrix_ st_OldViewPoint;   // before the last WOR_View_SetViewPoint
    OBJ_tdst_GameObject_* pst_Father;    // followed by WOR_View_FollowFather
    uint8_t uc_Flags;
    GDInterface* pst_DisplayDatas;       // the display device drawing the view
    float f_Focale;
    int32_t l_ViewportA;                 // copied into the camera by WOR_SetCam
    int32_t l_ViewportB;
    float f_ViewportWidthFactor;
    float f_ViewportHeightFactor;
    WOR_tdpfnv_ViewUpdate pfn_Update;    // null marks a free slot
};

// The display device new views draw with (set by the display's start).
extern GDInterface* WOR_gpst_DefaultDisplay;

// Index of a new view: the first slot whose update function is null, else a
// new last slot. Initialised with the identity matrix, focal of view 0.
uint32_t WOR_View_Create(WOR_tdst_World_* world);
void WOR_View_Init(WOR_tdst_View_* view, const MATH_tdst_Matrix_* matrix, OBJ_tdst_GameObject_* father);
void WOR_View_Close(WOR_tdst_View_* view);
void WOR_View_SetFocale(WOR_tdst_View_* view, float focale);
// The vector and the fourth argument are not used.
void WOR_View_SetViewPoint(WOR_tdst_View_* view, const MATH_tdst_Matrix_* matrix, const MATH_tdst_Vector_* vector,
                           int unused, int translationOnly);
void WOR_View_FollowFather(WOR_tdst_View_* view);
