// GRO_Render: the one entry that draws a game object's visual: per-object
// device state, the object's matrix on the device's stack (its global matrix,
// a camera-facing matrix, or a camera-space placement), the render callback
// and the type's Render. Main thread, on GDInterface::pst_Instance.
#include "engine/base/math/mth_rotation.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"

GRO_tdst_ObjectAccess_ GRO_g_ObjectAccess;
GDI_tdst_Hooks_ GDI_g_Hooks;

void GRO_ComputeLookAtMatrix(MATH_tdst_Matrix_* out, const MATH_tdst_Matrix_* objectMatrix,
                             const MATH_tdst_Matrix_* cameraMatrix) {
    MATH_tdst_Vector_ sight;
    MATH_SubVector(&sight, &objectMatrix->T, &cameraMatrix->T);
    // The camera's sight is its negated J row: negated again, the row itself.
    MATH_tdst_Vector_ up;
    MATH_GetRowJ(&up, cameraMatrix);
    MATH_SetIdentityMatrix(out);
    MATH_MakeRotationMatrix_UsingSight(out, &sight, &up, 1);
    MATH_tdst_Vector_ j, k;
    MATH_GetRowJ(&j, out);
    MATH_GetRowK(&k, out);
    MATH_NegVector(&j, &j);
    MATH_SetRowJ(out, &k);
    MATH_SetRowK(out, &j);
    out->T = objectMatrix->T;
    out->w = 1.0f;
    out->lType |= MATH_Ci_Translation;
    if (objectMatrix->lType & MATH_Ci_Scale) {
        MATH_tdst_Vector_ scale;
        MATH_GetScale(&scale, objectMatrix);
        MATH_SetScale(out, &scale);
    }
}

namespace {

uint32_t StatusOf(const OBJ_tdst_GameObject_* object) {
    return GRO_g_ObjectAccess.pfn_GetStatusFlags != nullptr ? GRO_g_ObjectAccess.pfn_GetStatusFlags(object) : 0;
}

// The matrix GRO_Render pushes; camera space only when allowed.
void ObjectMatrix(MATH_tdst_Matrix_* out, const GDInterface* device, const OBJ_tdst_GameObject_* object,
                  bool allowCameraSpace) {
    const MATH_tdst_Matrix_* global = GRO_g_ObjectAccess.pfn_GetGlobalMatrix(object);
    if (allowCameraSpace && (device->ul_CurrentDrawMask & GRO_Cul_DM_CameraSpace)) {
        MATH_tdst_Matrix_ placed = *global;
        placed.lType |= MATH_Ci_Translation;
        MATH_MulMatrixMatrix(out, &placed, &device->st_Camera.st_Matrix);
    } else if (StatusOf(object) & OBJ_Cul_CF_FacesCamera) {
        GRO_ComputeLookAtMatrix(out, global, &device->st_Camera.st_Matrix);
    } else {
        *out = *global;
    }
}

// Pushes, points the camera at the top and loads the view. Returns whether a
// matrix was pushed, so that only a push is ever popped.
bool PushAndLoad(GDInterface* device, const MATH_tdst_Matrix_* matrix) {
    const bool pushed = SOFT_l_MatrixStack_Push(&device->st_MatrixStack, matrix) != 0;
    device->st_Camera.pst_ObjectToCameraMatrix = device->st_MatrixStack.pst_CurrentMatrix;
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    return pushed;
}

}  // namespace

void GRO_Render(OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::pst_Instance;
    if (object == nullptr || device == nullptr || GRO_g_ObjectAccess.pfn_GetVisu == nullptr ||
        GRO_g_ObjectAccess.pfn_GetGlobalMatrix == nullptr)
        return;
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(object);
    if (visu == nullptr || visu->pst_Object == nullptr) return;
    const GRO_tdst_Interface_* entry = visu->pst_Object->i;
    if (entry->Render == nullptr) return;

    device->ul_CurrentObjectFlags &= GRO_Cul_KeptObjectFlags;
    device->ul_CurrentDrawMask = GRO_ul_CombineDrawMask(device->ul_DrawMask, visu->ul_DrawMask);
    device->pst_CurrentGameObject = object;
    device->pst_CurrentMesh = nullptr;
    if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_Flags = 0;

    GEO_tdst_Object_* mesh = nullptr;
    const bool something = entry->HasSomethingToRender != nullptr && entry->HasSomethingToRender(visu, &mesh) != 0;
    MATH_tdst_Matrix_ matrix;
    if (something) {
        if ((device->ul_DisplayFlags & GDI_Cul_DF_DisplayOff) == 0) {
            if (GDI_g_Hooks.pfn_ExecRenderCallback != nullptr) GDI_g_Hooks.pfn_ExecRenderCallback(object);
            ObjectMatrix(&matrix, device, object, true);
            const bool pushed = PushAndLoad(device, &matrix);
            entry->Render(object);
            if (pushed) SOFT_l_MatrixStack_Pop(&device->st_MatrixStack);
        }
    } else {
        ObjectMatrix(&matrix, device, object, false);
        if (PushAndLoad(device, &matrix)) SOFT_l_MatrixStack_Pop(&device->st_MatrixStack);
    }
    device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_ClearedPerObject;
}

int32_t GRO_PushLookAtMatrix(GDInterface* device, OBJ_tdst_GameObject_* object) {
    if (device == nullptr || object == nullptr || GRO_g_ObjectAccess.pfn_GetGlobalMatrix == nullptr) return 0;
    MATH_tdst_Matrix_ matrix;
    GRO_ComputeLookAtMatrix(&matrix, GRO_g_ObjectAccess.pfn_GetGlobalMatrix(object), &device->st_Camera.st_Matrix);
    return SOFT_l_MatrixStack_Push(&device->st_MatrixStack, &matrix);
}
