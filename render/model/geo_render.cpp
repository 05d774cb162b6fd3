// The mesh render path: GEO_Render, the Render of GRO type 1, decides
// whether the object waits for the transparent list, prepares skinning,
// lighting mode and fog, and draws the elements through
// GEO_ProcessObjectElements; an object drawn in a fog zone takes that zone's
// record of the frame's fog tables. The owner's geometry modifiers run
// around the draw; an overlay material the visual effects put on the device
// is drawn over every element in a second pass. A lit object takes the
// ambient that reaches it
// and its own three lights from the world's list, or, under an animated
// object that carries a light selection, that object's fading light mix,
// shared by everything drawn with it.
// Main thread, between the device's BeforeDisplay and AfterDisplay.
#include "engine/base/mem.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"

GEO_VertexBuffer* gpoMorphingVerticesBuffer = nullptr;

namespace {

constexpr uint32_t kDrawMeshes = 0x8;
constexpr uint32_t kDrawVertexLighting = 0x20;
constexpr uint32_t kDrawOverlay = 0x20;  // the same bit as vertex lighting
constexpr uint32_t kDrawVertexColoursFromVisual = 0x40;
constexpr uint32_t kDrawAmbientPerObject = 0x100;
constexpr uint32_t kVisuLit = 0x20;
constexpr uint32_t kVisuPreLit = 0x40;
constexpr uint32_t kVisuNeverDeferred = 0x10000000;
constexpr uint32_t kVisuAlwaysDeferred = 0x20000000;
constexpr uint32_t kMaskTransparent = 0x40;
constexpr uint32_t kMaskTransparentAlt = 0x80;
constexpr uint32_t kMaskAlphaTested = 0x400;
constexpr uint32_t kMaskLit = 0x1;
constexpr uint32_t kStatusForcedTransparent = 0x10;
constexpr uint8_t kRenderTypeGlow = 8;
constexpr uint8_t kRenderTypeKeepOpaque = 0x2 | 0x4;
constexpr uint8_t kRenderTypeCleared = 0x8;
constexpr uint32_t kObjectFlagEntry = 0x1000;

// The fog record of request 1 for objects outside any fog zone; its enable
// byte (the second) is cleared before every use.
LIGHT_tdst_FogRecord_ s_disabledFog{};

bool ModifierList(const OBJ_tdst_GameObject_* object) {
    return GRO_g_ObjectAccess.pfn_HasModifiers != nullptr && GRO_g_ObjectAccess.pfn_HasModifiers(object);
}

// Render-time modifiers: the extended identity bit and a modifier list.
bool HasModifiers(const OBJ_tdst_GameObject_* object) {
    return GRO_g_ObjectAccess.pfn_GetIdentityFlags != nullptr &&
           (GRO_g_ObjectAccess.pfn_GetIdentityFlags(object) & OBJ_C_IdentityFlag_ExtendedObject) != 0 &&
           ModifierList(object);
}

uint32_t StatusOf(const OBJ_tdst_GameObject_* object) {
    return GRO_g_ObjectAccess.pfn_GetStatusFlags != nullptr ? GRO_g_ObjectAccess.pfn_GetStatusFlags(object) : 0;
}

// The sub-material of an element is transparent when the material type's
// User_0 says so for its index.
bool ElementTransparent(GRO_tdst_Struct_* material, const GEO_tdst_ElementIndexedTriangles_& element) {
    if (material == nullptr || material->i->User_0 == nullptr) return false;
    const uint32_t mask = material->i->User_0(material, static_cast<uint32_t>(static_cast<int32_t>(element.l_MaterialId)));
    return (mask & (kMaskTransparent | kMaskTransparentAlt)) != 0;
}

void SelectElement(GDInterface* device, GEO_tdst_ElementIndexedTriangles_& element) {
    if (element.uc_NbStitchBuckets != 0 && element.pst_StitchBuckets != nullptr) {
        device->pst_StitchBuckets = element.pst_StitchBuckets;
        device->uc_StitchBucketCount = element.uc_NbStitchBuckets;
        device->po_CurrentIndexBuffer = nullptr;
    } else {
        device->pst_StitchBuckets = nullptr;
        device->uc_StitchBucketCount = 0;
        device->po_CurrentIndexBuffer = &element.o_IndexBuffer;
    }
}

// The object's own light list: the three lights of the world's list that
// reach it most.
OBJ_tdst_GameObject_* s_objectLights[LIGHT_Cul_MaxLights];
LIGHT_tdst_List_ s_objectList{LIGHT_Cul_MaxLights, 0, s_objectLights};

ANI_st_GameObjectAnim* AnimRecordOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetAnimRecord != nullptr
               ? GRO_g_ObjectAccess.pfn_GetAnimRecord(object)
               : nullptr;
}

// The fog zone an animation record's ambient brought: the object behind its
// handle.
OBJ_tdst_GameObject_* RecordFogZone(const ANI_st_GameObjectAnim* record) {
    return record->pst_FogZoneHandle != nullptr
               ? LOA_g_HandleManager.GetGameObjectPtrFromHandle(record->pst_FogZoneHandle, nullptr)
               : nullptr;
}

// Whose light selection an object's draw follows: the object itself when
// it is animated, else its father when that one is.
OBJ_tdst_GameObject_* LightParentOf(OBJ_tdst_GameObject_* object) {
    if (AnimRecordOf(object) != nullptr) return object;
    OBJ_tdst_GameObject_* father =
        GRO_g_ObjectAccess.pfn_GetFather != nullptr ? GRO_g_ObjectAccess.pfn_GetFather(object) : nullptr;
    return AnimRecordOf(father) != nullptr ? father : nullptr;
}

bool CarriesSelection(const ANI_st_GameObjectAnim* record) {
    return record != nullptr && (record->uc_LightSelection & LIGHT_Cuc_SelectionOn) != 0;
}

// Dynamic lighting of a lit material: the ambient, the lights (the shared
// selection's mix or the object's own three) sent to the device, and the
// fog zone they bring.
void LightObject(GDInterface* device, OBJ_tdst_GameObject_* object, GRO_tdst_Visu_* visu,
                 OBJ_tdst_GameObject_** fogZone) {
    OBJ_tdst_GameObject_* parent = device->pst_SharedLightingObject;
    const ANI_st_GameObjectAnim* sharedRecord = AnimRecordOf(parent);
    bool madeShared = false;
    bool ownList = false;
    uint32_t ambient = 0;
    if (CarriesSelection(sharedRecord) && sharedRecord->pst_LightSelection != nullptr) {
        ambient = sharedRecord->pst_LightSelection->ul_AmbientColor;
        if (OBJ_tdst_GameObject_* zone = RecordFogZone(sharedRecord)) *fogZone = zone;
    } else {
        OBJ_tdst_GameObject_* source = nullptr;
        if ((device->ul_CurrentDrawMask & kDrawAmbientPerObject) != 0) {
            ambient = LIGHT_GetAmbientForGAO(object, &visu->st_LightingInfo, visu->pst_Ambient, visu->ul_DrawMask, &source);
        } else {
            ambient = device->ul_DefaultAmbientColor | 0xFF000000u;
        }
        device->SetAmbientColor(ambient);
        if (parent == nullptr) parent = LightParentOf(object);
        ANI_st_GameObjectAnim* record = AnimRecordOf(parent);
        const GRO_tdst_Visu_* sourceVisu =
            source != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(source) : nullptr;
        if (sourceVisu != nullptr) {
            *fogZone = sourceVisu->pst_FogZone;
            // The light parent follows the ambient's fog zone through its handle.
            if (*fogZone != nullptr && record != nullptr && RecordFogZone(record) != *fogZone) {
                if (record->pst_FogZoneHandle != nullptr) LOA_g_HandleManager.ReleaseHandle(record->pst_FogZoneHandle);
                record->pst_FogZoneHandle = LOA_g_HandleManager.GetHandleForPtr(*fogZone, 1);
            }
        }
        if (record != nullptr) {
            if (OBJ_tdst_GameObject_* zone = RecordFogZone(record)) *fogZone = zone;
            if (device->pst_SharedLightingObject == nullptr && CarriesSelection(record)) {
                if (record->ul_LightSelectionFrame != device->ul_FrameCounter || record->pst_LightMix == nullptr)
                    LIGHT_SelectLightsForAnimObject(parent, fogZone);
                if (record->pst_LightSelection != nullptr) {
                    device->pst_SharedLightingObject = parent;
                    madeShared = true;
                    ambient = record->pst_LightSelection->ul_AmbientColor;
                }
            }
        }
        ownList = !madeShared;
    }
    // A shared selection without a mix falls back on the object's own lights.
    const ANI_st_GameObjectAnim* mixRecord = AnimRecordOf(device->pst_SharedLightingObject);
    if (!ownList && (mixRecord == nullptr || mixRecord->pst_LightMix == nullptr)) ownList = true;
    if (ownList) LIGHT_GetLightListForGameObject(&device->st_LightList, object, &s_objectList);
    device->ul_ObjectAmbientColor = ambient;
    LIGHT_SendObjectToLight(ownList ? &s_objectList : nullptr, object,
                            ownList || mixRecord == nullptr ? nullptr : mixRecord->pst_LightMix);
    if (madeShared) device->pst_SharedLightingObject = nullptr;
}

}  // namespace

void GEO_ProcessObjectElements(GEO_tdst_Object_* mesh, GRO_tdst_Struct_*, uint32_t element) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || mesh == nullptr) return;
    const uint32_t savedMask = device->ul_CurrentDrawMask;
    device->ul_PushedBufferCount = 0;
    device->apo_PushedBuffers[device->ul_PushedBufferCount++] = &mesh->o_VertexBuffer;
    if (device->l_OwnBufferFilled != 0) device->apo_PushedBuffers[device->ul_PushedBufferCount++] = &device->o_OwnVertexBuffer;
    if (gpoMorphingVerticesBuffer != nullptr)
        device->apo_PushedBuffers[device->ul_PushedBufferCount++] = gpoMorphingVerticesBuffer;

    OBJ_tdst_GameObject_* object = device->pst_CurrentGameObject;
    GRO_tdst_Visu_* visu =
        object != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(object) : nullptr;
    GRO_tdst_Struct_* material = visu != nullptr ? visu->pst_Material : nullptr;

    const uint32_t count = mesh->l_NbElements > 0 ? static_cast<uint32_t>(mesh->l_NbElements) : 0;
    const bool one = element < count;
    const uint32_t first = one ? element : 0;
    const uint32_t last = one ? element + 1 : count;
    const auto draw = [&](uint32_t e) {
        SelectElement(device, mesh->dst_Element[e]);
        MAT_DrawIndexedTriangle(mesh, material, &mesh->dst_Element[e]);
        device->ul_CurrentDrawMask = savedMask;
    };
    const bool twoPasses = (device->ul_CurrentObjectFlags & GDI_Cul_OF_Transparent) == 0 && object != nullptr &&
                           (StatusOf(object) & kStatusForcedTransparent) != 0;
    // A projection draw that set its own triangles (a receiver's list of
    // the triangles its projector reaches) draws them once, in place of
    // the mesh's elements.
    const bool singleDraw = device->pst_OverrideMaterial != nullptr && device->po_CurrentIndexBuffer != nullptr;
    if (singleDraw) {
        if (first < last) {
            MAT_DrawIndexedTriangle(mesh, material, &mesh->dst_Element[first]);
            device->ul_CurrentDrawMask = savedMask;
        }
    } else if (twoPasses) {
        for (uint32_t e = first; e < last; ++e)
            if (!ElementTransparent(material, mesh->dst_Element[e])) draw(e);
        for (uint32_t e = 0; e < last; ++e)
            if (ElementTransparent(material, mesh->dst_Element[e])) draw(e);
    } else {
        for (uint32_t e = first; e < last; ++e) draw(e);
    }
    // The overlay covers the whole mesh even when one element was asked
    // for; its transparency, not the object's, picks the blending state.
    if (GRO_tdst_Struct_* overlay = device->pst_OverlayMaterial;
        overlay != nullptr && (device->ul_CurrentDrawMask & kDrawOverlay) != 0) {
        const uint32_t savedFlags = device->ul_CurrentObjectFlags;
        if (MAT_IsMaterialTransparent(overlay, -1, device->ul_CurrentDrawMask, nullptr) != 0)
            device->ul_CurrentObjectFlags |= GDI_Cul_OF_Transparent;
        else
            device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_Transparent;
        for (uint32_t e = 0; e < count; ++e) {
            SelectElement(device, mesh->dst_Element[e]);
            MAT_DrawIndexedTriangle(mesh, overlay, &mesh->dst_Element[e]);
            device->ul_CurrentDrawMask = savedMask;
        }
        device->ul_CurrentObjectFlags = savedFlags;
    }
    device->pst_StitchBuckets = nullptr;
    device->uc_StitchBucketCount = 0;
    device->po_CurrentIndexBuffer = nullptr;
}

void GEO_Render(OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || object == nullptr || GRO_g_ObjectAccess.pfn_GetVisu == nullptr) return;
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(object);
    if (visu == nullptr || visu->pst_Object == nullptr) return;
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(visu->pst_Object);
    device->pst_CurrentMesh = mesh;
    device->pst_CurrentGameObject = object;
    device->ul_CurrentObjectFlags &= ~kObjectFlagEntry;
    if ((device->ul_CurrentDrawMask & kDrawMeshes) == 0) {
        if (HasModifiers(object)) {
            MDF_ApplyAll(object, 0);
            MDF_UnApplyAll(object, 0);
        }
        return;
    }

    device->BeforeDrawObject();
    uint32_t mask = MAT_GetValidityMASK(visu->pst_Material, -1, mesh);
    if (mask & kMaskAlphaTested) mask &= ~kMaskTransparent;

    const uint32_t status = StatusOf(object);
    const bool forced = (status & kStatusForcedTransparent) != 0;
    DrawListManager* lists = DrawListManager::s_Instance;
    if ((device->ul_CurrentObjectFlags & GDI_Cul_OF_Projection) == 0 &&
        ((mask & (kMaskTransparent | kMaskTransparentAlt)) != 0 || forced) &&
        (device->ul_CurrentObjectFlags & GDI_Cul_OF_Transparent) == 0 &&
        ((mask & kMaskTransparent) != 0 || forced || (visu->ul_DrawMask & kVisuAlwaysDeferred) != 0) &&
        (visu->ul_DrawMask & kVisuNeverDeferred) == 0 && (visu->uc_DrawByte & kRenderTypeKeepOpaque) == 0 &&
        lists != nullptr) {
        lists->AddTransparent(object);
        return;
    }

    device->l_OwnBufferFilled = 0;
    device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_ClearedPerObject;
    device->pst_CurrentPoints = static_cast<MATH_tdst_Vector_*>(mesh->dst_Point);
    if (!mesh->o_VertexBuffer.HasStream(GEO_VertexBuffer::Stream_Positions) && mesh->l_NbPoints == 0) return;

    const bool flushing = lists != nullptr && (lists->IsFlushingTransparent() || lists->IsFlushingGlow());
    if (!flushing && HasModifiers(object)) MDF_ApplyAll(object, 0);
    if (GEO_SKN_IsSkinned(mesh)) GEO_SKN_Compute4Display(object, mesh);
    if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_PerObject = 0;

    const int32_t mode = GEO_l_VisualLightingMode(visu);
    device->ResetLights();
    device->pst_FirstLight = nullptr;
    device->pst_FirstLightObject = nullptr;
    device->EnableLighting(mode == 3 ? 1 : 0);
    OBJ_tdst_GameObject_* fogZone = visu->pst_FogZone;
    if (mode == 1 || mode == 3) {
        const bool ownColours = GRO_VisuVertexBuffer(visu).HasStream(GEO_VertexBuffer::Stream_Colors);
        if (ownColours && ((visu->ul_DrawMask & kVisuPreLit) != 0 ||
                           (device->ul_CurrentDrawMask & kDrawVertexColoursFromVisual) != 0))
            device->ul_CurrentDrawMask &= ~kDrawVertexLighting;
        if (mode == 3 && (mask & kMaskLit) != 0) LightObject(device, object, visu, &fogZone);
        if (mode == 1) device->SetAmbientColor(device->ul_DefaultAmbientColor | 0xFF000000u);
        LIGHT_ComputeVertexColor(static_cast<uint32_t>(mesh->l_NbPoints), nullptr);
    }
    const LIGHT_tdst_FogRecord_* fog = LIGHT_pst_FogRecordOf(fogZone);
    if (fog == nullptr) {
        s_disabledFog.uc_Flags = 0;
        fog = &s_disabledFog;
    }
    (void)device->Request(GDI_Cul_Request_SetFog, reinterpret_cast<uintptr_t>(fog));

    // A glowing visual is known before its draw clears the byte's 0x8 bit.
    const bool glow = visu->uc_DrawByte == kRenderTypeGlow;
    visu->uc_DrawByte &= static_cast<uint8_t>(~kRenderTypeCleared);
    GEO_ProcessObjectElements(mesh, visu->pst_Material, GEO_Cul_AllElements);
    if (lists != nullptr && !lists->IsFlushingTransparent() && !lists->IsFlushingGlow() && glow)
        lists->AddGlow(object);
    if (ModifierList(object)) MDF_UnApplyAll(object, 0);
    if (GDI_g_Hooks.pfn_ExecAfterRenderCallback != nullptr) GDI_g_Hooks.pfn_ExecAfterRenderCallback(object);
    device->AfterDrawObject();
    device->l_OwnBufferFilled = 0;
    device->ul_ObjectAmbientColor = 0;
}
