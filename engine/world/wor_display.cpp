// The world's draw pass and the camera set-up from a view. Main thread, once
// a frame from the display step of the main loop.
#include "engine/world/wor_display.h"

#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"

using VisibilityManagement::VisibilityManager;

// Loads the view's matrix, focal and viewport into the current display, which it asks the services
// for, so the caller must have made the right display current first, as WOR_Render does. A null
// view or no current display leaves the camera as it was, and a step whose service is null is
// skipped.
void WOR_SetCam(WOR_tdst_View_* view) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    GDInterface* display = s.GDI_GetCurrent != nullptr ? s.GDI_GetCurrent() : nullptr;
    if (display == nullptr || view == nullptr) return;
    if (s.CAM_SetCameraMatrix != nullptr) s.CAM_SetCameraMatrix(display, &view->st_ViewPoint);
    if (s.CAM_SetFocalAndViewport != nullptr) {
        s.CAM_SetFocalAndViewport(display, view->f_Focale, view->l_ViewportA, view->l_ViewportB);
    }
    if (s.CAM_ResizeViewport != nullptr) {
        s.CAM_ResizeViewport(display, view->f_ViewportWidthFactor, view->f_ViewportHeightFactor);
    }
    if (s.GDI_SetProjectionMatrix != nullptr) s.GDI_SetProjectionMatrix(display);
    if (s.CAM_Inverse != nullptr) s.CAM_Inverse(display);
    if (s.SOFT_MatrixStack_Reset != nullptr) s.SOFT_MatrixStack_Reset(display);
}

// Without the flag service the flags count as 0, so clears are allowed.
static bool ClearsAllowed(GDInterface* display) {
    const uint32_t flags = VIS_g_Services.GDI_ul_GetDisplayFlags ? VIS_g_Services.GDI_ul_GetDisplayFlags(display) : 0;
    return (flags & VIS_Cul_DF_NoClears) == 0;
}

// The no-clears flag holds back the clears made here; the depth-only clear in DrawView3D calls the
// display directly and does not heed it.
static void ClearColourAndDepth(GDInterface* display, WOR_tdst_World_* world) {
    if (ClearsAllowed(display) && VIS_g_Services.GDI_Clear != nullptr) {
        VIS_g_Services.GDI_Clear(display, VIS_Cul_Clear_ColourAndDepth, world->ul_BackgroundColor);
    }
}

static void FlushTransparent() {
    if (VIS_g_Services.DrawListManager_FlushTransparent != nullptr) VIS_g_Services.DrawListManager_FlushTransparent();
}

// The list index must be 0 to 2, the size of apst_GFX, and is not checked. The renderer gets the
// address of the world's slot rather than the list itself.
static void RenderEffects(WOR_tdst_World_* world, int32_t list) {
    if (VIS_g_Services.GFX_Render != nullptr && world->apst_GFX[list] != nullptr) {
        VIS_g_Services.GFX_Render(&world->apst_GFX[list], list);
    }
}

// Steps b to l for one view: the 3-D part.
static void DrawView3D(WOR_tdst_World_* world, GDInterface* display, WOR_tdst_View_* view, uint32_t drawn) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    // The camera must be in the display before the culling variables are computed, because they
    // come from the camera got back from the display.
    WOR_SetCam(view);
    if (s.CAM_Engine_ComputePlans != nullptr) s.CAM_Engine_ComputePlans(display);
    VIS_tdst_Camera_ camera{};
    VisibilityManagement::GetDisplayCamera(display, &camera);
    VisibilityManagement::VIS_UpdateCullingVars(&camera);
    // Later views clear depth alone: the colours already drawn stay, and old depths cannot hide
    // the new view. With two matching views, drawn is 0 and then 1, so just the second clears.
    if (drawn != 0 && s.GDI_Clear != nullptr) s.GDI_Clear(display, VIS_Cul_Clear_DepthOnly, 0);
    if (s.LIGHT_List_Reset != nullptr) s.LIGHT_List_Reset(display);
    WOR_Display_FogZonesAndLights(world, display);
    WOR_Display_MainActorOcclusion(world, display);

    if (s.GRA_GrassField_BeforeDraw != nullptr) s.GRA_GrassField_BeforeDraw();
    if (s.GDI_SetVisibilityPassByte != nullptr) s.GDI_SetVisibilityPassByte(display, 1);
    VisibilityManager::sm_Instance.UpdateVisibility(display, world);
    VisibilityManager::sm_Instance.Render(display, world);

    RenderEffects(world, VIS_Cl_GFX_WorldBefore);
    FlushTransparent();
    RenderEffects(world, VIS_Cl_GFX_WorldAfter);
    if (s.GAO_ModifierKROV_DRAW_ALL != nullptr) s.GAO_ModifierKROV_DRAW_ALL();
    // Lighting stays off for the rest of this function; nothing below turns it back on.
    if (s.GDI_EnableLighting != nullptr) s.GDI_EnableLighting(display, 0);
    if (s.GAO_ModifierBeamGen_DrawAllBeams != nullptr) s.GAO_ModifierBeamGen_DrawAllBeams();
    if (s.MDF_Lazy_UnapplyAll != nullptr) s.MDF_Lazy_UnapplyAll();

    ClearColourAndDepth(display, world);
    if (s.GX_GXRestoreHwStates != nullptr) s.GX_GXRestoreHwStates();
    // A missing BIKHasRendered counts as no video drawn, so the foreground is still rendered.
    const bool videoDrawn = s.BIKHasRendered != nullptr && s.BIKHasRendered();
    if (!videoDrawn && s.BIKRenderForeground != nullptr) s.BIKRenderForeground();

    // Set again so that RenderAfter starts from the view's camera, whatever the passes above left
    // in the display.
    WOR_SetCam(view);
    ClearColourAndDepth(display, world);
    VisibilityManager::sm_Instance.RenderAfter(display, world);
    FlushTransparent();
    ClearColourAndDepth(display, world);
}

// Steps m to o: the 2-D stage.
static void DrawView2D(WOR_tdst_World_* world, GDInterface* display) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    if (s.GDI_AfterEffects_Before2D != nullptr) s.GDI_AfterEffects_Before2D();
    if (s.CInterfaceManager_Render != nullptr) s.CInterfaceManager_Render(display);
    const uint32_t flags = s.GDI_ul_GetDisplayFlags != nullptr ? s.GDI_ul_GetDisplayFlags(display) : 0;
    // Without a screen-space list, or with the pass disabled, the begin and end requests are
    // skipped too; the hooks before and after the 2-D stage still run.
    if ((flags & VIS_Cul_DF_NoScreenSpacePass) == 0 && world->apst_GFX[VIS_Cl_GFX_ScreenSpace] != nullptr) {
        if (s.GDI_Request != nullptr) s.GDI_Request(display, VIS_Cul_Request_ScreenSpaceBegin, 0);
        ClearColourAndDepth(display, world);
        // From here to the restore the display holds an identity camera. The focal and viewport
        // are not set again, and an early exit in between would leave the wrong camera and the
        // pass flag behind.
        if (s.GDI_SaveCamera != nullptr) s.GDI_SaveCamera(display);
        MATH_tdst_Matrix_ identity;
        MATH_SetIdentityMatrix(&identity);
        if (s.CAM_SetCameraMatrix != nullptr) s.CAM_SetCameraMatrix(display, &identity);
        if (s.GDI_SetProjectionMatrix != nullptr) s.GDI_SetProjectionMatrix(display);
        if (s.CAM_Inverse != nullptr) s.CAM_Inverse(display);
        if (s.SOFT_MatrixStack_Reset != nullptr) s.SOFT_MatrixStack_Reset(display);
        if (s.GDI_SetDisplayFlags != nullptr) s.GDI_SetDisplayFlags(display, VIS_Cul_DF_ScreenSpacePass, 1);
        RenderEffects(world, VIS_Cl_GFX_ScreenSpace);
        if (s.GDI_SetDisplayFlags != nullptr) s.GDI_SetDisplayFlags(display, VIS_Cul_DF_ScreenSpacePass, 0);
        if (s.GDI_RestoreCamera != nullptr) s.GDI_RestoreCamera(display);
        if (s.GDI_Request != nullptr) s.GDI_Request(display, VIS_Cul_Request_ScreenSpaceEnd, 0);
    }
    if (s.GDI_AfterEffects_After2D != nullptr) s.GDI_AfterEffects_After2D();
}

// Draws each active view bound to this display, in table order. The display is made current before
// anything else because WOR_SetCam works on the current one.
void WOR_Render(WOR_tdst_World_* world, GDInterface* display) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    if (display == nullptr || world == nullptr) return;
    if (s.GDI_SetCurrent != nullptr) s.GDI_SetCurrent(display);
    if (s.Ambiance_Modifier_Manager != nullptr) s.Ambiance_Modifier_Manager(world);
    WOR_tdst_View_* first = nullptr;
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < world->ul_NbViews && world->pst_View != nullptr; ++i) {
        WOR_tdst_View_* view = &world->pst_View[i];
        if ((view->uc_Flags & WOR_C_ViewFlag_Active) == 0 || view->pst_DisplayDatas != display) continue;
        if (first == nullptr) {
            // The first match becomes the world's current view; when no view matches,
            // pst_CurrentView keeps its old value.
            first = view;
            world->pst_CurrentView = view;
        }
        // With 3-D drawing disabled the 2-D stage still runs and the view still counts as drawn,
        // but its camera is not set here.
        if (WOR_gb_EnableRendering != 0) DrawView3D(world, display, view, drawn);
        DrawView2D(world, display);
        ++drawn;
    }
    // The display is left with the first matching view's camera, not the last one's. If none
    // matched, view 0 is used even when it is inactive or bound to another display.
    if (first != nullptr) {
        WOR_SetCam(first);
    } else if (world->ul_NbViews != 0 && world->pst_View != nullptr) {
        WOR_SetCam(&world->pst_View[0]);
    }
}
