// The script view and render functions (ai_view.h) over the current
// world's views and the current display device's camera. Main thread.
#include "script/library/ai_view.h"

#include "engine/anim/eve.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "script/ai_runtime.h"

namespace {

constexpr uint8_t kWidescreen = 1;

// The game logic names views by plain integers; one the world does not have
// must not index past its array.
WOR_tdst_View_* ViewOf(WOR_tdst_World_* world, int view, const char* function) {
    if (world == nullptr || world->pst_View == nullptr) return nullptr;
    if (view >= 0 && static_cast<uint32_t>(view) < world->ul_NbViews) return &world->pst_View[view];
    OSReport("%s: the world has no view %d\n", function, view);
    return nullptr;
}

// The world of a call is the acting object's, which is the current world;
// asking for the acting object ends a one-call ultra designation.
WOR_tdst_World_* CallWorld() {
    (void)AI_Mpst_GetCurrentObject();
    return WOR_gpst_CurrentWorld;
}

// While the world's effects draw, the device camera stands in identity and
// the saved camera holds the view.
CAM_tdst_Camera_* ActiveCamera(GDInterface* device) {
    return (device->ul_CurrentObjectFlags & GDI_Cul_OF_EffectLists) != 0 ? &device->st_SavedCamera
                                                                        : &device->st_Camera;
}

// Steps 2 to 4 of a focal change; the transition makes the device current
// before loading the projection.
void ApplyFocale(WOR_tdst_View_* view, float focale, bool currentFirst) {
    if (view->f_Focale == focale) return;
    WOR_View_SetFocale(view, focale);
    if (view->pfn_Update != nullptr) view->pfn_Update(view);
    if (GDInterface* device = GDInterface::GetCurrent()) device->FitCameraToFocale(focale, currentFirst);
}

}  // namespace

OBJ_tdst_GameObject_* AI_EvalFunc_VIEWAssignObject_C(OBJ_tdst_GameObject_* object, int view) {
    WOR_tdst_World_* world = object != nullptr ? object->pst_World : nullptr;
    WOR_tdst_View_* v = ViewOf(world, view, "VIEWAssignObject");
    if (v == nullptr) return nullptr;
    OBJ_tdst_GameObject_* previous = v->pst_Father;
    v->pst_Father = object;
    return previous;
}

OBJ_tdst_GameObject_* AI_EvalFunc_VIEWGetObject_C(int view) {
    WOR_tdst_View_* v = ViewOf(CallWorld(), view, "VIEWGetObject");
    return v != nullptr ? v->pst_Father : nullptr;
}

float AI_EvalFunc_VIEWFocaleGet_C(int view) {
    WOR_tdst_View_* v = ViewOf(CallWorld(), view, "VIEWFocaleGet");
    return v != nullptr ? v->f_Focale : 0.0f;
}

void AI_EvalFunc_VIEWFocaleSetGeneral_C(int view, float focale, int, int) {
    WOR_tdst_View_* v = ViewOf(CallWorld(), view, "VIEWFocaleSet");
    if (v == nullptr) return;
    ApplyFocale(v, focale == 0.0f ? AI_C_DefaultFocale : focale, false);
}

void AI_EvalFunc_VIEWFocaleSet_C(int view, float focale) { AI_EvalFunc_VIEWFocaleSetGeneral_C(view, focale, 1, 0); }
void AI_EvalFunc_VIEWFocaleSetNoKey_C(int view, float focale) {
    AI_EvalFunc_VIEWFocaleSetGeneral_C(view, focale, 0, 0);
}
void AI_EvalFunc_VIEWFocaleSetKey_C(int view, float focale) { AI_EvalFunc_VIEWFocaleSetGeneral_C(view, focale, 1, 1); }

void AI_EvalFunc_VIEWFocaleTransitionSet_C(int view, float start, float end) {
    WOR_tdst_View_* v = ViewOf(CallWorld(), view, "VIEWFocaleTransitionSet");
    if (v == nullptr) return;
    const EVE_tdst_Event_* key = EVE_gpst_CurrentEvent;
    const EVE_tdst_Params_* params = EVE_gpst_CurrentParam;
    float focale = end;
    if (key != nullptr && params != nullptr && key->uw_NumFrames != 0) {
        const float ratio = params->f_Time / (static_cast<float>(key->uw_NumFrames) / 60.0f);
        focale = start + (end - start) * ratio;
    }
    ApplyFocale(v, focale, true);
}

void AI_EvalFunc_VIEW3dWorldTo2d_C(int, MATH_tdst_Vector_* world, MATH_tdst_Vector_* screen) {
    GDInterface* device = GDInterface::GetCurrent();
    if (WOR_gpst_CurrentWorld == nullptr || device == nullptr || world == nullptr || screen == nullptr) return;
    CAM_tdst_Camera_* camera = ActiveCamera(device);
    camera->pst_ObjectToCameraMatrix = &camera->st_InverseMatrix;
    CAM_3Dto2D(camera, screen, world);
}

void AI_EvalFunc_VIEW2dTo3dOnObject_C(int view, MATH_tdst_Vector_* screen, OBJ_tdst_GameObject_* object,
                                      MATH_tdst_Vector_* out) {
    AI_InternalEvalFunc_VIEW2dTo3d_C(view, screen, out, object);
}

void AI_InternalEvalFunc_VIEW2dTo3d_C(int, MATH_tdst_Vector_* screen, MATH_tdst_Vector_* out,
                                      OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    if (WOR_gpst_CurrentWorld == nullptr || device == nullptr || screen == nullptr || out == nullptr) return;
    CAM_tdst_Camera_* camera = ActiveCamera(device);
    const MATH_tdst_Vector_ pixels = {camera->f_CenterX + (screen->x - 0.5f) * camera->f_Width,
                                      camera->f_CenterY - (screen->y - 0.5f) * camera->f_Height, screen->z};
    MATH_tdst_Vector_ p;
    CAM_2Dto3DCamera(camera, &p, &pixels);
    if (object == nullptr || object->pst_GlobalMatrix == nullptr) {
        MATH_TransformVertex(out, &camera->st_Matrix, &p);
        return;
    }
    // The object's axes as a camera's: x negated, y and z swapped and negated.
    MATH_tdst_Matrix_ m = *object->pst_GlobalMatrix;
    const MATH_tdst_Matrix_& g = *object->pst_GlobalMatrix;
    m.Ix = -g.Ix;
    m.Iy = -g.Iy;
    m.Iz = -g.Iz;
    m.Jx = -g.Kx;
    m.Jy = -g.Ky;
    m.Jz = -g.Kz;
    m.Kx = -g.Jx;
    m.Ky = -g.Jy;
    m.Kz = -g.Jz;
    m.lType |= MATH_Ci_Rotation;  // the swapped rows are never the identity
    MATH_TransformVertex(out, &m, &p);
}

void AI_EvalFunc_RENDER_EnableRender_C(int on) { WOR_gb_EnableRendering = on; }

int AI_EvalFunc_RENDER_ViewportIsWidescreen_C() { return SCGetAspectRatio() == kWidescreen ? 1 : 0; }
