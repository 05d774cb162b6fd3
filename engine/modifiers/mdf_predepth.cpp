// The pre-depth pass modifier (mdf_predepth.h). Apply and Unapply bracket
// the owner's draw; Process runs from the draw-list flush, on the main
// thread, with the device the frame draws on.
#include "engine/modifiers/mdf_predepth.h"

#include <new>

#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"
#include "render/model/soft.h"

// Between Apply and Unapply the modifier publishes itself in g_CurrentPDP, so that code running
// during the owner's draw can pick it up through the GetCurrent hook. The flush later hands that
// pointer to Process, which takes it as an argument and does not read the global. Process sends a
// Visu owner straight to ApplyVisu, and an animated one through ApplyAnims, which walks the
// skeleton and reaches ApplyVisu by way of ApplyBone. Apply clears uc_Processed and Process sets
// it, which gives one pre-pass for each Apply.
MDF_PreDepthPass* g_CurrentPDP = nullptr;

namespace {

constexpr uint32_t kTransparentValid = 0x40;
constexpr uint32_t kGlowValid = 0x80;
constexpr uint32_t kTransparentStatus = 0x10;
constexpr uint32_t kVisuForcesPrePass = 0x20000000;
constexpr uint32_t kVisuRefusesPrePass = 0x10000000;
constexpr uint8_t kDrawOptionsRefused = 0x2 | 0x4;
constexpr uint32_t kFacesCameraStatus = 0x800000;
constexpr uint32_t kBoneHidden = 0x200000;
constexpr uint32_t kLayerNotInPrePass = 0x800;
constexpr uint32_t kObjectFlagCleared = 0x400;

MDF_Modifier* CreatePreDepthPass(OBJ_tdst_GameObject_* owner, void*) {
    return new (std::nothrow) MDF_PreDepthPass(owner);
}

// Whether a layer of the material takes part in the pre-pass.
bool HasPrePassLayer(const MAT_tdst_MultiTexture_* material) {
    // One layer with the bit clear is enough, and the walk stops there. An empty chain gives
    // false.
    for (const MAT_tdst_MTLevel_* l = material->pst_FirstLevel; !MAT_b_LayerEnd(l); l = l->pst_NextLevel)
        if ((l->ul_LayerFlags & kLayerNotInPrePass) == 0) return true;
    return false;
}

}  // namespace

MDF_PreDepthPass::MDF_PreDepthPass(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_PreDepthPass;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    MATH_SetIdentityMatrix(&st_EyeMatrix);
}

MDF_PreDepthPass::~MDF_PreDepthPass() {
    // Only its own entry is cleared, so destroying one modifier does not disturb another that is
    // current.
    if (g_CurrentPDP == this) g_CurrentPDP = nullptr;
}

uint32_t MDF_PreDepthPass::Load(char*, uint32_t) { return 0; }

void MDF_PreDepthPass::Apply(GRO_tdst_Struct_*) {
    g_CurrentPDP = this;
    // Clearing the mark rearms Process; without this the pre-pass would be drawn for the first
    // Apply only.
    uc_Processed = 0;
    GDInterface* device = GDInterface::GetCurrent();
    // The matrix is copied by value because the stack top moves on after this call. Without a
    // device or a current matrix the previous copy stays, which is the identity from the
    // constructor at first.
    if (device != nullptr && device->st_MatrixStack.pst_CurrentMatrix != nullptr)
        st_EyeMatrix = *device->st_MatrixStack.pst_CurrentMatrix;
}

void MDF_PreDepthPass::Unapply(GRO_tdst_Struct_*) { g_CurrentPDP = nullptr; }

MDF_PreDepthPass* GAO_ModifierPreDepthPass_GetCurrent() { return g_CurrentPDP; }

void GAO_ModifierPreDepthPass_Process(MDF_PreDepthPass* modifier) {
    if (modifier == nullptr || modifier->uc_Processed != 0 || modifier->pst_GO == nullptr) return;
    // The mark is set before drawing, so a pass that ApplyVisu turns down is not tried again until
    // the next Apply.
    modifier->uc_Processed = 1;
    OBJ_tdst_GameObject_* owner = modifier->pst_GO;
    // Visu is tested first: an owner with both flags is drawn as a single mesh and its skeleton is
    // not walked.
    if ((owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0) {
        GAO_ModifierPreDepthPass_ApplyVisu(owner);
    } else if ((owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0) {
        GAO_ModifierPreDepthPass_ApplyAnims(owner);
    }
}

// Each test that can refuse the object comes before the first write to the device here, so the
// early returns have nothing to restore.
void GAO_ModifierPreDepthPass_ApplyVisu(OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    GRO_tdst_Visu_* visu = MDF_VisuOf(object);
    if (device == nullptr || visu == nullptr || visu->pst_Object == nullptr) return;
    GEO_tdst_Object_* mesh = GRO_p_GetMainGeo(visu->pst_Object);
    GRO_tdst_Struct_* material = visu->pst_Material;
    if (mesh == nullptr || material == nullptr) return;
    const uint32_t mask = MAT_GetValidityMASK(material, -1, mesh);
    if ((mask & (kTransparentValid | kGlowValid)) == 0) return;
    // Transparent validity is enough alone, glow needs a second reason. A mask of 0x80 passes only
    // with status bit 0x10 or draw mask bit 0x20000000, while 0x40 passes at once.
    if ((mask & kTransparentValid) == 0 && (object->ul_StatusAndControlFlags & kTransparentStatus) == 0 &&
        (visu->ul_DrawMask & kVisuForcesPrePass) == 0)
        return;
    // Refusal is tested last and so wins over the bit that forces the pass.
    if ((visu->ul_DrawMask & kVisuRefusesPrePass) != 0 || (visu->uc_DrawFlags & kDrawOptionsRefused) != 0) return;

    device->pst_CurrentMesh = mesh;
    device->pst_CurrentGameObject = object;
    device->pst_CurrentPoints = static_cast<MATH_tdst_Vector_*>(mesh->dst_Point);
    device->BeforeDrawObject();
    device->SetTextureBlending(0xFFFFFFFFu, MDF_C_PreDepthBlending, 0, 0);
    const uint32_t savedObjectFlags = device->ul_CurrentObjectFlags;
    device->ul_CurrentObjectFlags &= ~kObjectFlagCleared;
    if (mesh->p_SKN_Objectponderation != nullptr) GEO_SKN_Compute4Display(object, mesh);

    // Remembers whether a matrix really went on the stack; popping after a push that returned 0
    // would remove the caller's entry.
    int32_t pushed = 0;
    if ((object->ul_StatusAndControlFlags & kFacesCameraStatus) != 0) {
        pushed = GRO_PushLookAtMatrix(device, object);
    } else {
        pushed = SOFT_l_MatrixStack_Push(&device->st_MatrixStack, object->pst_GlobalMatrix);
    }
    device->st_Camera.pst_ObjectToCameraMatrix = device->st_MatrixStack.pst_CurrentMatrix;
    device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);

    for (int32_t e = 0; e < mesh->l_NbElements && mesh->dst_Element != nullptr; ++e) {
        GEO_tdst_ElementIndexedTriangles_* element = &mesh->dst_Element[e];
        GRO_tdst_Struct_* own = MAT_ul_Type(material) == GRO_Cul_MaterialMulti
                                    ? MAT_pst_SubMaterial(material, element->l_MaterialId)
                                    : material;
        // The cast to MAT_tdst_MultiTexture_ below is valid only for this material type, so
        // elements of other types are left out.
        if (own == nullptr || MAT_ul_Type(own) != GRO_Cul_MaterialMultiTexture) continue;
        device->pst_CurrentMaterial = own;
        if (!HasPrePassLayer(reinterpret_cast<MAT_tdst_MultiTexture_*>(own))) continue;
        device->DrawIndexedTriangles(element, static_cast<MATH_tdst_Vector_*>(mesh->dst_Point), device->pst_DrawUVs,
                                     static_cast<uint32_t>(mesh->l_NbPoints));
        // The flags are rebuilt after each draw, so nothing a draw changed in them reaches the
        // next element. Bit 0x400 stays off until the end: saved flags of 0x401 give 0x001 here.
        device->ul_CurrentObjectFlags = savedObjectFlags & ~kObjectFlagCleared;
    }
    device->AfterDrawObject();
    if (pushed != 0) SOFT_l_MatrixStack_Pop(&device->st_MatrixStack);
    // Only here does the caller get bit 0x400 back, if it was set.
    device->ul_CurrentObjectFlags = savedObjectFlags;
}

void GAO_ModifierPreDepthPass_ApplyBone(OBJ_tdst_GameObject_* bone) {
    if (bone == nullptr || (bone->ul_StatusAndControlFlags & kBoneHidden) != 0) return;
    if (MDF_VisuOf(bone) != nullptr) GAO_ModifierPreDepthPass_ApplyVisu(bone);
}

void GAO_ModifierPreDepthPass_ApplyAnims(OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || object->pst_Base == nullptr || object->pst_Base->pst_GameObjectAnim == nullptr) return;
    TAB_tdst_PFtable_* skeleton = object->pst_Base->pst_GameObjectAnim->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) return;
    device->pst_CurrentAnimatedObject = object;
    // The bones' matrices are the ones the frame's own draw of the object
    // computed: the flush that calls this comes after that draw.
    for (TAB_tdst_PFelem_* e = skeleton->p_Table; e < skeleton->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // The value is written to the bone itself and stays after the walk, also for bones that
        // ApplyBone then drops.
        bone->uc_LOD = 255;
        GAO_ModifierPreDepthPass_ApplyBone(bone);
    }
    device->pst_CurrentAnimatedObject = nullptr;
}

void MDF_PreDepthPass_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_PreDepthPass, remove ? nullptr : &CreatePreDepthPass);
    if (remove) {
        GDI_g_Hooks.pfn_PreDepthPassGetCurrent = nullptr;
        GDI_g_Hooks.pfn_PreDepthPassProcess = nullptr;
        return;
    }
    // The hooks carry void pointers. The cast back in the second one is valid because the first
    // hands out the same MDF_PreDepthPass pointer.
    GDI_g_Hooks.pfn_PreDepthPassGetCurrent = [] { return static_cast<void*>(g_CurrentPDP); };
    GDI_g_Hooks.pfn_PreDepthPassProcess = [](void* m) {
        GAO_ModifierPreDepthPass_Process(static_cast<MDF_PreDepthPass*>(m));
    };
}
