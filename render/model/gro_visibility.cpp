// Fills the world's visibility service table from the display device and the
// render model, its texture projectors included. The effects, interface and
// video layers lie above the render model: the program's start-up installs
// their entries (engine/app), and a test that starts none of them finds
// their draw steps doing nothing.
#include "render/model/gro_visibility.h"

#include "engine/world/visibility/vis_services.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/gdi_aftereffects.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/pro.h"
#include "render/model/soft.h"

namespace {

// These small functions give each table entry a plain function to point at, so the world's code
// can drive the display without knowing the layout of its class. Those that take a display use it
// unchecked: the caller passes a valid one.
GDInterface* Current() { return GDInterface::pst_Instance; }
void SetCurrent(GDInterface* display) { GDInterface::SetCurrent(display); }

void Camera(GDInterface* display, VIS_tdst_Camera_* out) { CAM_ToVisibilityCamera(display->st_Camera, out); }

uint32_t Flags(GDInterface* display) { return display->ul_DisplayFlags; }
// Touches only the bits named in flags: with the word at 5, switching 1 off leaves 4, and
// switching 2 on then gives 6.
void SetFlags(GDInterface* display, uint32_t flags, int on) {
    if (on != 0) {
        display->ul_DisplayFlags |= flags;
    } else {
        display->ul_DisplayFlags &= ~flags;
    }
}
// Works on the flags of the object being drawn, a different word from the display flags above.
void ClearObjectFlags(GDInterface* display, uint32_t mask) { display->ul_CurrentObjectFlags &= ~mask; }
void Clear(GDInterface* display, uint32_t flags, uint32_t colour) { display->Clear(flags, colour); }
void Request(GDInterface* display, uint32_t request, uint32_t value) { (void)display->Request(request, value); }
void SetProjection(GDInterface* display) { display->SetProjectionMatrix(&display->st_Camera); }
void EnableLighting(GDInterface* display, int on) { display->EnableLighting(on); }
void SetCameraMatrix(GDInterface* display, const MATH_tdst_Matrix_* m) { CAM_SetCameraMatrix(&display->st_Camera, m); }
// Only stores the three values. No factor, matrix or plane is worked out again here, so those keep
// what they held until their own calls run.
void SetFocalAndViewport(GDInterface* display, float focal, int32_t a, int32_t b) {
    display->st_Camera.f_FieldOfVision = focal;
    display->st_Camera.l_ViewportOffsetX = a;
    display->st_Camera.l_ViewportOffsetY = b;
}
void Resize(GDInterface* display, float w, float h) { CAM_ResizeViewport(&display->st_Camera, w, h); }
void Inverse(GDInterface* display) { CAM_Inverse(&display->st_Camera); }
void Plans(GDInterface* display) { CAM_Engine_ComputePlans(&display->st_Camera); }
// The stack restarts from the camera's inverse matrix as it stands, so a change of camera has to
// reach that matrix before this call.
void StackReset(GDInterface* display) {
    SOFT_MatrixStack_Reset(&display->st_MatrixStack, &display->st_Camera.st_InverseMatrix);
}
// There is a single saved camera: a second save before the restore overwrites the first, so save
// and restore pairs cannot be nested.
void SaveCamera(GDInterface* display) { display->st_SavedCamera = display->st_Camera; }
void RestoreCamera(GDInterface* display) { display->st_Camera = display->st_SavedCamera; }
void LightsReset(GDInterface* display) { LIGHT_List_Reset(&display->st_LightList); }
void LightsAdd(GDInterface* display, OBJ_tdst_GameObject_* light) {
    LIGHT_List_AddLight(&display->st_LightList, light);
}
// Without a draw list manager there is nothing queued to flush, and the call does nothing.
void FlushTransparent() {
    if (DrawListManager::s_Instance != nullptr) (void)DrawListManager::s_Instance->FlushTransparent();
}

}  // namespace

// Writes only the entries named below, plus what the fog call installs, and leaves the others as
// they were.
void GRO_ConnectToVisibility() {
    VIS_tdst_Services_& s = VIS_g_Services;
    s.GDI_GetCurrent = &Current;
    s.GDI_SetCurrent = &SetCurrent;
    s.GDI_GetCamera = &Camera;
    s.GDI_ul_GetDisplayFlags = &Flags;
    s.GDI_SetDisplayFlags = &SetFlags;
    s.GDI_ClearSecondFlags = &ClearObjectFlags;
    s.GDI_Clear = &Clear;
    s.GDI_Request = &Request;
    s.GDI_SetProjectionMatrix = &SetProjection;
    s.GDI_EnableLighting = &EnableLighting;
    s.CAM_SetCameraMatrix = &SetCameraMatrix;
    s.CAM_SetFocalAndViewport = &SetFocalAndViewport;
    s.CAM_ResizeViewport = &Resize;
    s.CAM_Inverse = &Inverse;
    s.CAM_Engine_ComputePlans = &Plans;
    s.SOFT_MatrixStack_Reset = &StackReset;
    s.GDI_SaveCamera = &SaveCamera;
    s.GDI_RestoreCamera = &RestoreCamera;
    s.GRO_Render = &GRO_Render;
    s.PRO_AddGAOToDynamicObjectsList = &PRO_AddGAOToDynamicObjectsList;
    s.PRO_AddTextureProjector = &PRO_AddTextureProjector;
    s.PRO_ClearTextureProjectorDynamicObjectsList = &PRO_ClearTextureProjectorDynamicObjectsList;
    s.PRO_RenderTextureProjectionAllVisibleProjectors = &PRO_RenderTextureProjectionAllVisibleProjectors;
    s.PRO_ComputeUVProjectionMatrix = &PRO_ComputeUVProjectionMatrix;
    s.PRO_TextureProjector_IsGOCulled = &PRO_TextureProjector_IsGOCulled;
    s.PRO_RenderTextureProjectionOnGAO = &PRO_RenderTextureProjectionOnGAO;
    s.LIGHT_List_Reset = &LightsReset;
    s.LIGHT_List_AddLight = &LightsAdd;
    // The type is checked before the cast because only a light has this flags word. Null or
    // another kind of resource reads as no flags.
    s.LIGHT_ul_GetFlags = [](GRO_tdst_Struct_* light) -> uint32_t {
        return light != nullptr && GRO_ul_Struct_GetType(light) == GRO_Cul_Light
                   ? reinterpret_cast<LIGHT_tdst_Light_*>(light)->ul_Flags
                   : 0;
    };
    s.LIGHT_ul_Interpol2Colors = &LIGHT_ul_Interpol2Colors;
    LIGHT_ConnectFogServices(&s);
    // The world holds the partition as an untyped pointer; the cast restores the type it was
    // created with, which delete needs.
    s.LIGHT_Partition_Delete = [](void* partition) { delete static_cast<LIGHT_Partition*>(partition); };
    // Both corners are dereferenced, so neither may be null. The result belongs to the caller and
    // goes back through LIGHT_Partition_Delete.
    s.LIGHT_Partition_Build = [](OBJ_tdst_GameObject_* const* objects, uint32_t count, const MATH_tdst_Vector_* min,
                                 const MATH_tdst_Vector_* max) -> void* {
        return LIGHT_pst_Partition_Build(objects, count, *min, *max);
    };
    s.DrawListManager_FlushTransparent = &FlushTransparent;
    s.GDI_f_GetLODScale = [](GDInterface* display) { return display->f_LODScale; };
    // Pixels per unit of size at distance 1: the level of detail is an
    // object's size on screen.
    s.GDI_f_GetProjectionFactor = [](GDInterface* display) { return display->st_Camera.f_FactorX; };
    s.GDI_SetVisibilityPassByte = [](GDInterface* display, uint8_t value) { display->uc_VisibilityPass = value; };
    s.GDI_SetProjectionWord = [](GDInterface* display, uint32_t value) { display->ul_ProjectionWord = value; };
    s.GDI_AfterEffects_Before2D = &GDI_AfterEffects::Before2D;
    s.GDI_AfterEffects_After2D = &GDI_AfterEffects::After2D;
}

// Resets the whole table, entries installed by other layers included, so those have to be
// installed again after a new connect.
void GRO_DisconnectFromVisibility() { VIS_g_Services = VIS_tdst_Services_{}; }

// The viewport's stored width and height are the doubled half sizes, the two
// orthographic factors the iso size and zoom, the side planes up, down,
// left, right (two opposite pairs).
void CAM_ToVisibilityCamera(const CAM_tdst_Camera_& c, VIS_tdst_Camera_* out) {
    // Only the perspective bit is carried over, translated to the world's own constant; the
    // camera's other flags do not pass.
    out->ul_Flags = (c.ul_Flags & CAM_Cul_Flags_Perspective) != 0 ? VIS_Cul_Camera_Perspective : 0;
    out->f_NearPlane = c.f_NearPlane;
    out->f_FarPlane = c.f_FarPlane;
    out->f_ScreenScaleX = c.f_FactorX;
    out->f_ScreenScaleY = c.f_FactorY;
    out->f_DoubledWidth = c.f_Width;
    out->f_DoubledHeight = c.f_Height;
    out->f_OrthoFactorA = c.f_IsoSize;
    out->f_OrthoFactorB = c.f_IsoZoom;
    // The order is fixed: opposite planes sit next to each other, at 0 and 1 and at 2 and 3.
    out->ast_SidePlanes[0] = c.st_NormPlaneUp;
    out->ast_SidePlanes[1] = c.st_NormPlaneDown;
    out->ast_SidePlanes[2] = c.st_NormPlaneLeft;
    out->ast_SidePlanes[3] = c.st_NormPlaneRight;
    // Both matrices are copied as stored. The inverse is not derived here, so it matches only if
    // the camera's was up to date.
    out->st_Matrix = c.st_Matrix;
    out->st_InverseMatrix = c.st_InverseMatrix;
}
