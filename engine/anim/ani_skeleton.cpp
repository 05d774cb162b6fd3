// Skeletons (a group of bone objects shared as a model and copied per
// character), shapes (which visual and AI canal each bone has), the canal
// look-ups, the skeleton's level-of-detail limit, and the bone group that
// skinned meshes read (the owner's gizmo matrices). Main thread.

#include <cstring>
#include <unordered_map>

#include "engine/anim/ani_local.h"
#include "engine/base/mem.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_bv.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

namespace {

OBJ_tdst_GameObject_* BoneAt(TAB_tdst_PFtable_* table, uint32_t i) {
    if (table == nullptr || table->p_Table == nullptr || i >= table->ul_NbElems) return nullptr;
    auto* bone = static_cast<OBJ_tdst_GameObject_*>(table->p_Table[i].p_Pointer);
    return TAB_b_IsAHole(bone) ? nullptr : bone;
}

// A bone's alternative visuals: the objects of the group in its extended
// part, when it has the group identity.
TAB_tdst_PFtable_* BoneVisuals(OBJ_tdst_GameObject_* bone) {
    if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Group) == 0 || bone->pst_Extended == nullptr ||
        bone->pst_Extended->pst_Group == nullptr)
        return nullptr;
    TAB_tdst_PFtable_* table = bone->pst_Extended->pst_Group->pst_AllObjects;
    return table != nullptr && table->p_Table != nullptr ? table : nullptr;
}

constexpr uint32_t kGizmosOnBones = OBJ_C_IdentityFlag_AdditionalMatrix | OBJ_C_IdentityFlag_AddMatArePointer;

// A bone's gizmos (a skin's bones) become the owner's bone matrices.
void RepointGizmosToOwner(OBJ_tdst_GameObject_* bone, OBJ_tdst_GameObject_* owner) {
    OBJ_tdst_AddMatrix_* giz = bone->pst_Base != nullptr ? bone->pst_Base->pst_AddMatrix : nullptr;
    OBJ_tdst_AddMatrix_* own = owner->pst_Base != nullptr ? owner->pst_Base->pst_AddMatrix : nullptr;
    if ((bone->ul_IdentityFlags & kGizmosOnBones) != kGizmosOnBones || giz == nullptr || giz->dst_Gizmo == nullptr)
        return;
    auto* entries = static_cast<OBJ_tdst_GizmoPtr_*>(giz->dst_Gizmo);
    for (uint32_t g = 0; g < giz->l_Number; ++g) {
        OBJ_tdst_GizmoPtr_& e = entries[g];
        e.pst_GO = owner;
        const bool inOwner = own != nullptr && own->dst_Gizmo != nullptr && e.l_MatrixId < own->l_Number &&
                             (owner->ul_IdentityFlags & kGizmosOnBones) == OBJ_C_IdentityFlag_AdditionalMatrix;
        e.pst_Matrix = inOwner ? static_cast<MATH_tdst_Matrix_*>(own->dst_Gizmo) + e.l_MatrixId : nullptr;
    }
}

// The bone takes the source's gizmos (a skin's bone references, re-pointed
// to the owner's bone matrices), or loses its own when the source has none.
void CopyGizmos(OBJ_tdst_GameObject_* bone, const OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* owner) {
    const OBJ_tdst_AddMatrix_* from = source->pst_Base != nullptr ? source->pst_Base->pst_AddMatrix : nullptr;
    const bool has = (source->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) && from != nullptr &&
                     from->l_Number != 0 && from->dst_Gizmo != nullptr;
    if (!has) {
        if (bone->ul_IdentityFlags & kGizmosOnBones)
            OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags & ~kGizmosOnBones, bone->ul_IdentityFlags);
        return;
    }
    const bool onBones = (source->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) != 0;
    OBJ_GameObject_AllocateGizmo(bone, from->l_Number, true);
    OBJ_tdst_AddMatrix_* to = bone->pst_Base != nullptr ? bone->pst_Base->pst_AddMatrix : nullptr;
    if (to == nullptr || to->dst_Gizmo == nullptr) return;
    auto* entries = static_cast<OBJ_tdst_GizmoPtr_*>(to->dst_Gizmo);
    for (uint32_t g = 0; g < to->l_Number; ++g) {
        // A source holding plain matrices gives its gizmo g as bone matrix g.
        entries[g] = onBones ? static_cast<const OBJ_tdst_GizmoPtr_*>(from->dst_Gizmo)[g]
                             : OBJ_tdst_GizmoPtr_{nullptr, nullptr, g};
    }
    RepointGizmosToOwner(bone, owner);
}

// A visual's display flag: its vertex colours hold baked lighting.
constexpr uint32_t kPreLit = 0x40;

bool HasVertexColours(const GRO_tdst_Visu_* visual) {
    return GRO_VisuVertexBuffer(visual).HasStream(GEO_VertexBuffer::Stream_Colors);
}

bool WithShape(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim** rec) {
    *rec = ANI_pst_Record(obj);
    return *rec != nullptr && (*rec)->pst_Skeleton != nullptr && (*rec)->pst_CurrentShape != nullptr;
}

}  // namespace

void ANI_InitSkeleton(OBJ_tdst_Group_* skeleton, OBJ_tdst_GameObject_* owner) {
    TAB_tdst_PFtable_* table = skeleton != nullptr ? skeleton->pst_AllObjects : nullptr;
    for (uint32_t i = 0; table != nullptr && i < table->ul_NbElems; ++i) {
        OBJ_tdst_GameObject_* bone = BoneAt(table, i);
        if (bone == nullptr) continue;
        uint32_t identity = bone->ul_IdentityFlags | OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_Bone;
        if (identity != bone->ul_IdentityFlags) OBJ_ChangeIdentityFlags(bone, identity, bone->ul_IdentityFlags);
        OBJ_tdst_Hierarchy_* hie = bone->pst_Base != nullptr ? bone->pst_Base->pst_Hierarchy : nullptr;
        if (hie != nullptr && hie->pst_Father == nullptr) {
            hie->pst_FatherInit = owner;
            hie->pst_Father = owner;
            if (MATH_tdst_Matrix_* initial = OBJ_pst_GetInitialAbsoluteMatrix(bone)) {
                hie->st_LocalMatrix = *initial;
            } else {
                MATH_SetIdentityMatrix(&hie->st_LocalMatrix);
            }
        }
        // Bones are drawn by their owner, never by the world.
        WOR_MakeObjectInvisible(bone, owner->pst_World != nullptr ? owner->pst_World : WOR_gpst_CurrentWorld);
        RepointGizmosToOwner(bone, owner);
    }
}

void UpdateModifiersGroup(OBJ_tdst_GameObject_* owner, OBJ_tdst_Group_* skeleton) {
    auto regroup = [skeleton](OBJ_tdst_GameObject_* o) {
        if (o == nullptr || o->pst_Extended == nullptr) return;
        for (MDF_Modifier* m = o->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
            m->pst_Group = skeleton;
            m->Reinit();
        }
    };
    regroup(owner);
    TAB_tdst_PFtable_* table = skeleton != nullptr ? skeleton->pst_AllObjects : nullptr;
    for (uint32_t i = 0; table != nullptr && i < table->ul_NbElems; ++i) regroup(BoneAt(table, i));
}

void ANI_DestroySkeleton(OBJ_tdst_Group_** group, int fromLoader) {
    if (group == nullptr || *group == nullptr) return;
    OBJ_tdst_Group_* g = *group;
    *group = nullptr;
    if (g->l_NbUsers > 1) {
        --g->l_NbUsers;
        return;
    }
    TAB_tdst_PFtable_* table = g->pst_AllObjects;
    for (uint32_t i = 0; table != nullptr && i < table->ul_NbElems; ++i) {
        OBJ_tdst_GameObject_* bone = BoneAt(table, i);
        if (bone == nullptr) continue;
        if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0) break;
        // Out of the world that holds it, so that no table keeps it once freed.
        WOR_World_DetachObject(bone->pst_World != nullptr ? bone->pst_World : WOR_gpst_CurrentWorld, bone);
        ANI_FreeSkinBones(bone);
        OBJ_GameObject_Remove(bone, fromLoader);
    }
    OBJ_FreeGroup(g);
}

void ANI_AttachSkeletonModelToWorld(OBJ_tdst_Group_* model, WOR_tdst_World_* world) {
    TAB_tdst_PFtable_* table = model != nullptr ? model->pst_AllObjects : nullptr;
    if (world == nullptr) return;
    for (uint32_t i = 0; table != nullptr && i < table->ul_NbElems; ++i) {
        OBJ_tdst_GameObject_* bone = BoneAt(table, i);
        if (bone == nullptr || TAB_pst_PFtable_GetElemWithPointer(&world->st_AllWorldObjects, bone) != nullptr)
            continue;
        // Attached before it is marked a bone: the world drops the visual of
        // a bone without a material, and skins have none until materials
        // exist.
        WOR_World_JustAfterLoadObject(world, bone, 1, 1);
        bone->ul_IdentityFlags |= OBJ_C_IdentityFlag_Bone;
        // The model's bones are only copied from: never drawn.
        WOR_MakeObjectInvisible(bone, world);
    }
}

void ANI_ApplyShape(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec;
    if (!WithShape(obj, &rec)) return;
    rec->uc_StoredVisuFlags &= static_cast<uint8_t>(~ANI_C_StoredVisuPending);
    for (uint32_t i = 0; i < rec->pst_Skeleton->ul_NbElems && i < ANI_C_MaxBones; ++i)
        ANI_ChangeBoneShape(obj, static_cast<unsigned char>(i), rec->pst_CurrentShape->auc_Visu[i], 0);
}

void ANI_ChangeShape(OBJ_tdst_GameObject_* obj, ANI_tdst_Shape_* shape) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr) return;
    if (shape == nullptr) shape = rec->pst_DefaultShape;
    if (shape == nullptr || shape == rec->pst_CurrentShape) return;
    rec->pst_CurrentShape = shape;
    ANI_ApplyShape(obj);
}

void ANI_ChangeBoneShape(OBJ_tdst_GameObject_* obj, unsigned char pos, unsigned char visu, int byCanal) {
    if (visu == 255) return;
    ANI_st_GameObjectAnim* rec;
    if (!WithShape(obj, &rec)) return;
    OBJ_tdst_GameObject_* bone;
    if (byCanal) {
        bone = ANI_pst_GetObjectByAICanal(obj, pos);
        if (bone == nullptr) return;
        const unsigned char e = ANI_uc_GetEngineCanalByAICanal(obj, pos);
        if (e < ANI_C_MaxBones) {
            rec->pst_CurrentShape->auc_Visu[e] = visu;
            if (rec->pst_DefaultShape != nullptr) rec->pst_DefaultShape->auc_Visu[e] = visu;
        }
    } else {
        if (pos >= rec->pst_Skeleton->ul_NbElems) return;
        bone = BoneAt(rec->pst_Skeleton, pos);
        if (bone == nullptr) return;
        if (pos < ANI_C_MaxBones) rec->pst_CurrentShape->auc_Visu[pos] = visu;
    }
    const unsigned char entry = byCanal ? ANI_uc_GetEngineCanalByAICanal(obj, pos) : pos;
    TAB_tdst_PFtable_* alternatives = BoneVisuals(bone);
    GRO_tdst_Visu_* own = (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) ? bone->pst_Base->pst_Visu : nullptr;
    if (visu == 254) {
        OBJ_ClearControlFlag(bone, OBJ_C_ControlFlag_ForceInvisible | OBJ_C_ControlFlag_InitInvisible);
        if (alternatives == nullptr || own == nullptr || entry >= ANI_C_MaxBones) return;
        // The visual shown is recorded as its number in the bone's group; the
        // group's last entry is never compared.
        for (uint32_t i = 0; i + 1 < alternatives->ul_NbElems; ++i) {
            auto* o = static_cast<OBJ_tdst_GameObject_*>(alternatives->p_Table[i].p_Pointer);
            if (TAB_b_IsAHole(o) || o == nullptr || o->pst_Base == nullptr ||
                (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || o->pst_Base->pst_Visu == nullptr)
                continue;
            const GRO_tdst_Struct_* word = o->pst_Base->pst_Visu->pst_Object;
            if (word == nullptr || word != own->pst_Object) continue;
            rec->pst_CurrentShape->auc_Visu[entry] = static_cast<unsigned char>(i);
            if (byCanal && rec->pst_DefaultShape != nullptr) rec->pst_DefaultShape->auc_Visu[entry] = static_cast<unsigned char>(i);
            return;
        }
        return;
    }
    if (visu == 253) {
        bone->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInvisible | OBJ_C_ControlFlag_InitInvisible;
        return;
    }
    // Visual number visu of the bone's group of alternative visuals.
    if (alternatives == nullptr) return;
    OBJ_tdst_GameObject_* source = visu < alternatives->ul_NbElems
                                       ? static_cast<OBJ_tdst_GameObject_*>(alternatives->p_Table[visu].p_Pointer)
                                       : nullptr;
    if (TAB_b_IsAHole(source)) source = nullptr;
    GRO_tdst_Visu_* shown =
        source != nullptr && source->pst_Base != nullptr && (source->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu)
            ? source->pst_Base->pst_Visu
            : nullptr;
    // The bone's own words and state block outlive the change unless the
    // new visual brings its own. A bone whose material was its private copy
    // gets a private copy of the new one: a per-object material change on
    // it must not reach every object sharing the new visual's material.
    void* savedData[2] = {nullptr, nullptr};
    uint8_t savedState[sizeof own->ac_State] = {};
    int32_t privateMaterial = 0;
    if (own != nullptr) {
        savedData[0] = own->p_Data1;
        savedData[1] = own->p_Data2;
        std::memcpy(savedState, own->ac_State, sizeof savedState);
        privateMaterial = MAT_IsMaterialDuplicated(own->pst_Material);
        if (own->pst_Object != nullptr && OBJ_g_Services.GRO_Release != nullptr) OBJ_g_Services.GRO_Release(own->pst_Object);
        if (own->pst_Material != nullptr && OBJ_g_Services.MAT_Release != nullptr)
            OBJ_g_Services.MAT_Release(own->pst_Material);
        if (own->w_TextureIndex != -1 && OBJ_g_Services.TEX_List_DestroyTexture != nullptr)
            OBJ_g_Services.TEX_List_DestroyTexture(own->w_TextureIndex);
        own->pst_Object = nullptr;
        own->pst_Material = nullptr;
        own->w_TextureIndex = -1;
    }
    if (shown == nullptr) {
        if (own != nullptr) GRO_FreeVisuContent(own, 1);
        return;
    }
    // A pre-lit bone keeps its own vertex colours when the new visual
    // brings none.
    const int32_t withVertexBuffer =
        own != nullptr && !HasVertexColours(shown) && HasVertexColours(own) && (own->ul_DrawMask & kPreLit) != 0 ? 0 : 1;
    if (own != nullptr) GRO_FreeVisuContent(own, withVertexBuffer);
    CopyGizmos(bone, source, obj);
    if (own == nullptr) {
        OBJ_ChangeIdentityFlags(bone, bone->ul_IdentityFlags | OBJ_C_IdentityFlag_Visu, bone->ul_IdentityFlags);
        own = (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) ? bone->pst_Base->pst_Visu : nullptr;
        if (own == nullptr) return;
    }
    GRO_CopyVisu(shown, own, withVertexBuffer, privateMaterial);
    if (own->p_Data1 == nullptr) own->p_Data1 = savedData[0];
    if (own->p_Data2 == nullptr) own->p_Data2 = savedData[1];
    static constexpr uint8_t kEmptyState[sizeof own->ac_State] = {};
    if (std::memcmp(own->ac_State, kEmptyState, sizeof kEmptyState) == 0)
        std::memcpy(own->ac_State, savedState, sizeof savedState);
    OBJ_DuplicateBV(source, bone);
    // Modifiers made for a bone find their character as the device's
    // current animated object.
    GDInterface* device = GDInterface::GetCurrent();
    OBJ_tdst_GameObject_* drawn = device != nullptr ? device->pst_CurrentAnimatedObject : nullptr;
    if (device != nullptr) device->pst_CurrentAnimatedObject = obj;
    MDF_Modifier_DuplicateListForChangeShape(bone, source->pst_Extended != nullptr ? source->pst_Extended->pst_Modifiers
                                                                                  : nullptr);
    if (device != nullptr) device->pst_CurrentAnimatedObject = drawn;
    bone->ul_StatusAndControlFlags &= ~(OBJ_C_ControlFlag_ForceInvisible | OBJ_C_ControlFlag_InitInvisible);
}

OBJ_tdst_GameObject_* ANI_pst_GetObjectByAICanal(OBJ_tdst_GameObject_* obj, unsigned char canal) {
    ANI_st_GameObjectAnim* rec;
    if (!WithShape(obj, &rec)) return nullptr;
    for (uint32_t i = 0; i < rec->pst_Skeleton->ul_NbElems && i < ANI_C_MaxBones; ++i) {
        OBJ_tdst_GameObject_* bone = BoneAt(rec->pst_Skeleton, i);
        if (bone == nullptr) continue;
        if (canal == 255) {
            if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) &&
                (bone->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible) == 0)
                return bone;
        } else if (rec->pst_CurrentShape->auc_AICanal[i] == canal) {
            return bone;
        }
    }
    return nullptr;
}

unsigned char ANI_uc_GetEngineCanalByAICanal(OBJ_tdst_GameObject_* obj, unsigned char canal) {
    ANI_st_GameObjectAnim* rec;
    if (!WithShape(obj, &rec)) return 0;
    const uint32_t n = rec->pst_Skeleton->ul_NbElems;
    for (uint32_t i = 0; i < n && i < ANI_C_MaxBones; ++i)
        if (rec->pst_CurrentShape->auc_AICanal[i] == canal) return static_cast<unsigned char>(i);
    return 255;
}

void ANI_SkeletonInfo_ComputeBoneLODs(ANI_tdst_SkeletonInfoRecord_* info) {
    if (info != nullptr && info->uc_LODLimit == 0) info->uc_LODLimit = 250;
}

// ---------------------------------------------------------------------------
// The bone group skinned meshes read: the owner's gizmo matrices, which the
// bones pass fills in object space.
// ---------------------------------------------------------------------------

namespace {

// One bone group per drawn object that has gizmos: its gizmo table as the
// skin's bones, and the stitch matrices kept between frames.
std::unordered_map<OBJ_tdst_GameObject_*, GEO_tdst_BoneGroup_>* s_skinBones = nullptr;

GEO_tdst_BoneGroup_* SkinBones(OBJ_tdst_GameObject_* obj) {
    if (obj == nullptr || obj->pst_Base == nullptr || (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) == 0)
        return nullptr;
    const OBJ_tdst_AddMatrix_* giz = obj->pst_Base->pst_AddMatrix;
    if (giz == nullptr || giz->l_Number == 0 || giz->dst_Gizmo == nullptr || s_skinBones == nullptr) return nullptr;
    GEO_tdst_BoneGroup_& group = (*s_skinBones)[obj];
    group.l_NbBones = static_cast<int32_t>(giz->l_Number);
    group.p_Bones = giz->dst_Gizmo;
    return &group;
}

GEO_tdst_BoneGroup_* (*s_previousBoneGroup)(OBJ_tdst_GameObject_*) = nullptr;
void (*s_previousRender)(OBJ_tdst_GameObject_*) = nullptr;

}  // namespace

void ANI_FreeSkinBones(OBJ_tdst_GameObject_* obj) {
    if (s_skinBones == nullptr) return;
    auto found = s_skinBones->find(obj);
    if (found == s_skinBones->end()) return;
    GEO_BoneGroup_FreeStitches(&found->second);
    s_skinBones->erase(found);
}

void ANI_InitSkinAccess() {
    if (s_skinBones == nullptr) s_skinBones = new std::unordered_map<OBJ_tdst_GameObject_*, GEO_tdst_BoneGroup_>;
    s_previousBoneGroup = GRO_g_ObjectAccess.pfn_GetBoneGroup;
    GRO_g_ObjectAccess.pfn_GetBoneGroup = &SkinBones;
    s_previousRender = VIS_g_Services.ANI_Render;
    VIS_g_Services.ANI_Render = &ANI_Render;
}

void ANI_CloseSkinAccess() {
    if (GRO_g_ObjectAccess.pfn_GetBoneGroup == &SkinBones) GRO_g_ObjectAccess.pfn_GetBoneGroup = s_previousBoneGroup;
    if (VIS_g_Services.ANI_Render == &ANI_Render) VIS_g_Services.ANI_Render = s_previousRender;
    s_previousBoneGroup = nullptr;
    s_previousRender = nullptr;
    if (s_skinBones != nullptr) {
        for (auto& [object, group] : *s_skinBones) GEO_BoneGroup_FreeStitches(&group);
        delete s_skinBones;
        s_skinBones = nullptr;
    }
}
