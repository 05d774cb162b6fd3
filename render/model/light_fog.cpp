// Fog zones: the frame's fog tables that the world's draw pass fills, the
// record a drawn object's zone selects, the distance from the camera to a
// zone, and the light code's entries of the draw pass's service table.
// Main thread, inside the frame's render pass.
#include <cmath>

#include "engine/base/keyref/loa.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/light.h"

// Holds the frame's fog state in four globals, which the draw pass reaches through the pointers
// GetTables hands out. Through the other entries the pass can read a zone's settings, boxes and
// links, and write back to the light its table index and whether the camera is inside.
// LIGHT_pst_FogRecordOf goes the other way, from a zone object through the index kept on its light
// to the record in the table. The entries in the anonymous namespace can only be called from
// outside once LIGHT_ConnectFogServices has filled the service table.
LIGHT_tdst_FogRecord_ LIGHT_gst_BlendedFogTable[LIGHT_Cul_MaxFogs];
OBJ_tdst_GameObject_* LIGHT_gst_FogObjects[LIGHT_Cul_MaxFogs];
uint32_t LIGHT_gul_NbFogs = 0;
int32_t LIGHT_gul_CameraFog = -1;

namespace {

// The type is checked before the cast, so null and any other kind of resource both come back as
// null, and the entries below treat both as having no light.
LIGHT_tdst_Light_* AsLight(GRO_tdst_Struct_* resource) {
    return resource != nullptr && GRO_ul_Struct_GetType(resource) == GRO_Cul_Light
               ? reinterpret_cast<LIGHT_tdst_Light_*>(resource)
               : nullptr;
}
const LIGHT_tdst_FogLists_* ListsOf(GRO_tdst_Struct_* resource) {
    const LIGHT_tdst_Light_* light = AsLight(resource);
    return light != nullptr ? light->pst_FogLists : nullptr;
}

bool GetTables(VIS_tdst_FogTables_* out) {
    *out = {LIGHT_gst_BlendedFogTable, LIGHT_gst_FogObjects, LIGHT_Cul_MaxFogs, &LIGHT_gul_NbFogs, &LIGHT_gul_CameraFog};
    return true;
}

// A fog zone keeps its density where other lights keep their first angle.
void GetZone(GRO_tdst_Struct_* resource, VIS_tdst_FogZone_* out) {
    // A resource that is not a light still gives the caller an empty, value-initialised zone, so
    // the output is written on both paths.
    const LIGHT_tdst_Light_* light = AsLight(resource);
    *out = light != nullptr ? VIS_tdst_FogZone_{light->f_Near, light->f_Far, light->ul_Color, light->f_LittleAlpha}
                            : VIS_tdst_FogZone_{};
}

uint32_t BoxCount(GRO_tdst_Struct_* resource) {
    const LIGHT_tdst_FogLists_* lists = ListsOf(resource);
    return lists != nullptr ? lists->ul_NbBoxes : 0;
}
// Leaves all three outputs untouched when there are no lists or the index is past the end, so the
// caller has to keep within BoxCount: with 2 boxes only 0 and 1 write anything.
void GetBox(GRO_tdst_Struct_* resource, uint32_t index, MATH_tdst_Matrix_* matrix, MATH_tdst_Vector_* minimum,
            MATH_tdst_Vector_* maximum) {
    const LIGHT_tdst_FogLists_* lists = ListsOf(resource);
    if (lists == nullptr || index >= lists->ul_NbBoxes) return;
    *matrix = lists->ast_Boxes[index].st_Matrix;
    *minimum = lists->ast_Boxes[index].st_Min;
    *maximum = lists->ast_Boxes[index].st_Max;
}

uint32_t ConnectionCount(GRO_tdst_Struct_* resource) {
    const LIGHT_tdst_FogLists_* lists = ListsOf(resource);
    return lists != nullptr ? lists->ul_NbLinks : 0;
}
// The file form gives a linked object no offset: 0.
void GetConnection(GRO_tdst_Struct_* resource, uint32_t index, const LOA_tdst_Handle_** handle,
                   MATH_tdst_Vector_* position, float* offset) {
    const LIGHT_tdst_FogLists_* lists = ListsOf(resource);
    if (lists == nullptr || index >= lists->ul_NbLinks) return;
    *handle = lists->ast_Links[index].pst_Handle;
    *position = lists->ast_Links[index].st_Vector;
    *offset = 0.0f;
}

void SetFogIndex(GRO_tdst_Struct_* resource, uint8_t index) {
    if (LIGHT_tdst_Light_* light = AsLight(resource)) light->uc_FogIndex = index;
}
void SetCameraInside(GRO_tdst_Struct_* resource, int inside) {
    LIGHT_tdst_Light_* light = AsLight(resource);
    if (light == nullptr) return;
    // Changes the one bit and keeps the other flags. The cast narrows the int that the bit
    // operations produce back to a byte.
    light->uc_FogFlags = static_cast<uint8_t>(inside != 0 ? light->uc_FogFlags | LIGHT_Cuc_FogCameraInside
                                                          : light->uc_FogFlags & ~LIGHT_Cuc_FogCameraInside);
}

OBJ_tdst_GameObject_* FromHandle(const LOA_tdst_Handle_* handle) {
    return LOA_g_HandleManager.GetGameObjectPtrFromHandle(handle, nullptr);
}

}  // namespace

// Returns null for an object without a light and for a light of another type, so a caller has to
// be ready for no record.
const LIGHT_tdst_FogRecord_* LIGHT_pst_FogRecordOf(OBJ_tdst_GameObject_* zone) {
    const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(zone);
    if (light == nullptr || (light->ul_Flags & LIGHT_Cul_TypeMask) != LIGHT_Cul_Fog) return nullptr;
    // A zone switched off this frame keeps index 0, which is another zone's
    // record (or last frame's): only a zone listed at its index has fog.
    const uint32_t index = light->uc_FogIndex;
    // The count limits the search to zones listed this frame, and the table size guards the arrays
    // because the count is written through a pointer from outside. If slot 0 holds another object,
    // a zone whose index is 0 gets null.
    if (index >= LIGHT_gul_NbFogs || index >= LIGHT_Cul_MaxFogs || LIGHT_gst_FogObjects[index] != zone) return nullptr;
    return &LIGHT_gst_BlendedFogTable[index];
}

// Casts a ray from the camera to the centre of the zone's box and measures the hit as a depth. The
// result 0 also stands for a missing hook or input, a camera exactly at the centre and a ray that
// misses.
float LIGHT_GetDistanceToFogZone(GDInterface* display, OBJ_tdst_GameObject_* zone) {
    if (display == nullptr || zone == nullptr || GDI_g_Hooks.pfn_INT_FullRayAABBox == nullptr ||
        GRO_g_ObjectAccess.pfn_GetBV == nullptr || GRO_g_ObjectAccess.pfn_GetGlobalMatrix == nullptr)
        return 0.0f;
    const float* bv = GRO_g_ObjectAccess.pfn_GetBV(zone);
    const MATH_tdst_Matrix_* matrix = GRO_g_ObjectAccess.pfn_GetGlobalMatrix(zone);
    if (bv == nullptr || matrix == nullptr) return 0.0f;
    // The bounding volume holds the minimum, then the maximum, as offsets from the object's
    // origin. Only the translation is added, so the box stays parallel to the world axes however
    // the object is turned.
    const MATH_tdst_Vector_ minimum{matrix->T.x + bv[0], matrix->T.y + bv[1], matrix->T.z + bv[2]};
    const MATH_tdst_Vector_ maximum{matrix->T.x + bv[3], matrix->T.y + bv[4], matrix->T.z + bv[5]};
    const MATH_tdst_Matrix_& camera = display->st_Camera.st_Matrix;
    const MATH_tdst_Vector_ eye = camera.T;
    MATH_tdst_Vector_ toward{0.5f * (minimum.x + maximum.x) - eye.x, 0.5f * (minimum.y + maximum.y) - eye.y,
                             0.5f * (minimum.z + maximum.z) - eye.z};
    const float length = MATH_f_NormVector(&toward);
    // A camera at the box centre gives no direction, and the division below would be by zero.
    if (length <= 0.0f) return 0.0f;
    MATH_ScaleVector(&toward, &toward, 1.0f / length);
    MATH_tdst_Vector_ hit{};
    float along = 0.0f;
    if (!GDI_g_Hooks.pfn_INT_FullRayAABBox(&eye, &toward, &minimum, &maximum, &hit, &along, length)) return 0.0f;
    MATH_tdst_Vector_ axis, offset;
    MATH_GetRowK(&axis, &camera);
    MATH_SubVector(&offset, &hit, &eye);
    // The projection on the camera's K row gives depth, not ray length: a hit offset of (10, 0, 0)
    // with a K row of (0.6, 0.8, 0) gives 6.
    return MATH_f_DotProduct(&offset, &axis);
}

void LIGHT_ConnectFogServices(VIS_tdst_Services_* s) {
    s->LIGHT_GetFogTables = &GetTables;
    s->LIGHT_GetFogZone = &GetZone;
    s->LIGHT_ul_GetBoxCount = &BoxCount;
    s->LIGHT_GetBox = &GetBox;
    s->LIGHT_ul_GetConnectionCount = &ConnectionCount;
    s->LIGHT_GetConnection = &GetConnection;
    s->LIGHT_SetFogIndex = &SetFogIndex;
    s->LIGHT_SetCameraInside = &SetCameraInside;
    s->LIGHT_GetDistanceToFogZone = &LIGHT_GetDistanceToFogZone;
    s->LOA_GetGameObjectPtrFromHandle = &FromHandle;
}
