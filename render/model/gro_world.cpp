// Fills the two tables that join the world and the render model. Only the
// render model's entries of OBJ_g_Services are touched: the other subsystems
// fill and empty their own.
#include "render/model/gro_world.h"

#include <cstring>

#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/wor.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_modules.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/light.h"

namespace {

constexpr uint8_t kOutsideSectorisation = 0x80;
constexpr uint32_t kDynamicsStickingProbe = 0x40000000;

uint32_t StatusFlags(const OBJ_tdst_GameObject_* object) { return object->ul_StatusAndControlFlags; }

const MATH_tdst_Matrix_* GlobalMatrix(const OBJ_tdst_GameObject_* object) { return object->pst_GlobalMatrix; }

void BVCenter(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* centre) {
    // Reads the object only; the world's call predates const.
    OBJ_BV_ComputeCenter(const_cast<OBJ_tdst_GameObject_*>(object), centre);
}

uint32_t BackgroundColor(const WOR_tdst_World_* world) { return world->ul_BackgroundColor; }
uint32_t IdentityFlags(const OBJ_tdst_GameObject_* object) { return object->ul_IdentityFlags; }
uint8_t DetailValue(const OBJ_tdst_GameObject_* object) { return object->uc_LOD; }
GRO_tdst_Struct_* LightOf(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights) != 0 && object->pst_Extended != nullptr
               ? object->pst_Extended->pst_Light
               : nullptr;
}

const float* BV(const OBJ_tdst_GameObject_* object) { return object->pst_BV; }

// The sector element under an object owns the partition as a LIGHT_Partition.
LIGHT_Partition* PartitionOf(OBJ_tdst_GameObject_* object) {
    return static_cast<LIGHT_Partition*>(MDF_SectoElement_pv_LightPartitionOf(object));
}

ANI_st_GameObjectAnim* AnimRecord(OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && object->pst_Base != nullptr
               ? object->pst_Base->pst_GameObjectAnim
               : nullptr;
}

OBJ_tdst_GameObject_* Father(OBJ_tdst_GameObject_* object) { return OBJ_pst_GetFather(object); }

// The light object of the sector at the object's sector index, for an
// object a sector holds; a father outside sectorisation lends none.
OBJ_tdst_GameObject_* SectorLight(OBJ_tdst_GameObject_* object, bool asFather) {
    if ((object->uw_RuntimeFlags & OBJ_C_Runtime_InSector) == 0) return nullptr;
    if (asFather && (object->uc_FileByteC & kOutsideSectorisation) != 0) return nullptr;
    return VisibilityManagement::VisibilityManager::sm_Instance.GetSectorLightObject(object->l_SectorIndex);
}

DYN_tdst_Dyna_* DynamicsOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) != 0 && object->pst_Base != nullptr
               ? object->pst_Base->pst_Dyna
               : nullptr;
}

// The occlusion ray follows the dynamics' probe when they ask for it (their
// flags word comes first); a hierarchy child without dynamics takes its
// father's.
bool OcclusionRay(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* direction) {
    DYN_tdst_Dyna_* dynamics = DynamicsOf(object);
    if (dynamics == nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0)
        dynamics = DynamicsOf(OBJ_pst_GetFather(object));
    if (dynamics == nullptr || OBJ_g_Services.DYN_GetStickingProbeDirection == nullptr) return false;
    uint32_t flags;
    std::memcpy(&flags, dynamics, sizeof flags);
    if ((flags & kDynamicsStickingProbe) == 0) return false;
    *direction = MATH_tdst_Vector_{0.0f, 0.0f, -1.0f};
    OBJ_g_Services.DYN_GetStickingProbeDirection(dynamics, direction);
    return true;
}

// The world's loading roads load a merged world's textures into the current
// device.
void LoadWorldTextures(WOR_tdst_World_* world) {
    if (GDInterface* device = GDInterface::GetCurrent()) device->LoadWorldTextures(world);
}

uint32_t LightFlags(GRO_tdst_Struct_* light) {
    return light != nullptr && GRO_ul_Struct_GetType(light) == GRO_Cul_Light
               ? reinterpret_cast<LIGHT_tdst_Light_*>(light)->ul_Flags
               : 0;
}
float LightRange(GRO_tdst_Struct_* light) {
    return light != nullptr && GRO_ul_Struct_GetType(light) == GRO_Cul_Light ? reinterpret_cast<LIGHT_tdst_Light_*>(light)->f_Far
                                                                             : 0.0f;
}

// The copy's own light: a new one with the source's fields, in place of the
// reference it held.
void DuplicateLight(OBJ_tdst_GameObject_* target, const OBJ_tdst_GameObject_* source, int) {
    if (target == nullptr || target->pst_Extended == nullptr) return;
    GRO_tdst_Struct_* fresh = nullptr;
    LIGHT_Duplicate(target, const_cast<OBJ_tdst_GameObject_*>(source), &fresh);
    if (fresh == nullptr) return;
    GRO_Release(target->pst_Extended->pst_Light);
    target->pst_Extended->pst_Light = fresh;
}

// The modifier passes make the object they apply to the device's current
// one, so that a modifier that turns or scales "the drawn object" acts on
// its owner, not on the object drawn before it.
void SetCurrentObject(OBJ_tdst_GameObject_* object) {
    if (GDInterface* device = GDInterface::GetCurrent()) device->pst_CurrentGameObject = object;
}

void ClearObjectFlag0x400() {
    if (GDInterface* device = GDInterface::GetCurrent()) device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_ClearedPerObject;
}

// The geometry modifiers read the points of the mesh they deform through
// the device. Only a mesh has points: any other graphic object leaves none
// current, rather than a word of its own taken for points.
void SetCurrentPoints(GRO_tdst_Struct_* geometry) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    device->pst_CurrentPoints =
        geometry != nullptr && GRO_ul_Struct_GetType(geometry) == GRO_Cul_Geometric
            ? static_cast<MATH_tdst_Vector_*>(reinterpret_cast<GEO_tdst_Object_*>(geometry)->dst_Point)
            : nullptr;
}

}  // namespace

void GRO_ConnectToWorld() {
    OBJ_tdst_Services_& services = OBJ_g_Services;
    services._GRO_AllocVisu = &_GRO_AllocVisu;
    services.GRO_FreeVisu = &GRO_FreeVisu;
    services.GRO_FreeVisuContent = &GRO_FreeVisuContent;
    services.GRO_CreateVisuColors = &GRO_CreateVisuColors;
    services.GRO_AttachVisuVertexBuffer = &GRO_AttachVisuVertexBuffer;
    services.GRO_CopyVisuVertexBuffer = &GRO_CopyVisuVertexBuffer;
    services.GRO_l_GetKind = &GRO_l_GetKind;
    services.GRO_pst_Struct_Create = &GRO_pst_Struct_Create;
    services.GRO_Release = &GRO_Release;
    services.GRO_AddRef = &GRO_AddRef;
    services.GRO_Reinit = &GRO_Reinit;
    // A material is a resource of type 4 or 5: its type's operations.
    services.MAT_Release = &GRO_Release;
    services.MAT_Reinit = &GRO_Reinit;
    services.LIGHT_ul_GetFlags = &LightFlags;
    services.LIGHT_f_GetRange = &LightRange;
    services.LIGHT_Duplicate = &DuplicateLight;
    services.LIGHT_ValidateIsLightType = &LIGHT_ValidateIsLightType;
    services.TEX_List_AddRefTexture = &TEX_List_AddRefTexture;
    services.TEX_List_DestroyTexture = &TEX_List_DestroyTexture;
    services.TEX_List_NoteNamedIn = &TEX_List_NoteNamedIn;
    services.GEO_ul_GetVertexCount = &GEO_ul_GetVertexCount;
    services.GetPositionCmpr = &GEO_GetPositionCmpr;
    services.GRO_pst_StaticLODCurrent = &GEO_pst_StaticLODCurrent;
    services.GEO_ul_Load_ObjectCallback = &GEO_ul_Load_ObjectCallback;
    services.TEX_w_List_AddTexture = &TEX_w_List_AddTexture;
    WOR_g_Services.GDInterface_LoadWorldTextures = &LoadWorldTextures;
    WOR_g_Services.WOR_ReclaimUnusedTextures = [](WOR_tdst_World_* world) { GDI_ReclaimUnusedTextures(&world, 1); };
    WOR_g_Services.PurgeUnUsedTextures = &GDI_ReclaimUnusedTextures;

    GRO_g_ObjectAccess.pfn_GetVisu = &OBJ_GetVisu;
    GRO_g_ObjectAccess.pfn_GetStatusFlags = &StatusFlags;
    GRO_g_ObjectAccess.pfn_GetGlobalMatrix = &GlobalMatrix;
    GRO_g_ObjectAccess.pfn_ComputeBVCenter = &BVCenter;
    GRO_g_ObjectAccess.pfn_GetWorldBackgroundColor = &BackgroundColor;
    GRO_g_ObjectAccess.pfn_GetIdentityFlags = &IdentityFlags;
    GRO_g_ObjectAccess.pfn_GetDetailValue = &DetailValue;
    GRO_g_ObjectAccess.pfn_GetLight = &LightOf;
    GRO_g_ObjectAccess.pfn_GetBV = &BV;
    GRO_g_ObjectAccess.pfn_GetAnimRecord = &AnimRecord;
    GRO_g_ObjectAccess.pfn_GetFather = &Father;
    GRO_g_ObjectAccess.pfn_GetSectorLight = &SectorLight;
    GRO_g_ObjectAccess.pfn_GetOcclusionRay = &OcclusionRay;
    GRO_g_ObjectAccess.pfn_HasModifiers = [](const OBJ_tdst_GameObject_* o) {
        return o->pst_Extended != nullptr && o->pst_Extended->pst_Modifiers != nullptr;
    };
    LIGHT_gpfn_PartitionOf = &PartitionOf;
    MDF_g_DisplayHooks = MDF_tdst_DisplayHooks_{&ClearObjectFlag0x400, &SetCurrentObject, &SetCurrentPoints};
}

void GRO_DisconnectFromWorld() {
    OBJ_tdst_Services_& services = OBJ_g_Services;
    services._GRO_AllocVisu = nullptr;
    services.GRO_FreeVisu = nullptr;
    services.GRO_FreeVisuContent = nullptr;
    services.GRO_CreateVisuColors = nullptr;
    services.GRO_AttachVisuVertexBuffer = nullptr;
    services.GRO_CopyVisuVertexBuffer = nullptr;
    services.GRO_l_GetKind = nullptr;
    services.GRO_pst_Struct_Create = nullptr;
    services.GRO_Release = nullptr;
    services.GRO_AddRef = nullptr;
    services.GRO_Reinit = nullptr;
    services.MAT_Release = nullptr;
    services.MAT_Reinit = nullptr;
    services.LIGHT_ul_GetFlags = nullptr;
    services.LIGHT_f_GetRange = nullptr;
    services.LIGHT_Duplicate = nullptr;
    services.LIGHT_ValidateIsLightType = nullptr;
    services.TEX_List_AddRefTexture = nullptr;
    services.TEX_List_DestroyTexture = nullptr;
    services.TEX_List_NoteNamedIn = nullptr;
    services.GEO_ul_GetVertexCount = nullptr;
    services.GetPositionCmpr = nullptr;
    services.GRO_pst_StaticLODCurrent = nullptr;
    services.GEO_ul_Load_ObjectCallback = nullptr;
    services.TEX_w_List_AddTexture = nullptr;
    WOR_g_Services.GDInterface_LoadWorldTextures = nullptr;
    WOR_g_Services.WOR_ReclaimUnusedTextures = nullptr;
    WOR_g_Services.PurgeUnUsedTextures = nullptr;
    GRO_g_ObjectAccess = GRO_tdst_ObjectAccess_{};
    LIGHT_gpfn_PartitionOf = nullptr;
    MDF_g_DisplayHooks = MDF_tdst_DisplayHooks_{};
}
