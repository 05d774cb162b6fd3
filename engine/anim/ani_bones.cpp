// The bones pass: blends mixed into the bones, then each bone's matrix in
// its owner's space (the owner's gizmo matrices, which skinned meshes read)
// and in world space. A skeleton lists fathers before their children, and
// a character hanging on another's bone waits for that skeleton. Called by
// the per-world engine pass after collision. Main thread.
#include "engine/anim/ani_local.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"
#include "render/model/pro.h"

namespace {

// Marks a bone whose world matrix is the source: its local matrix is derived from it, and the
// world matrix is not written back.
constexpr uint32_t kBoneLocalFromGlobal = 0x80000000u;
constexpr uint32_t kStatusRecompute = 0x8;
constexpr int32_t kModifierReflection = 6;
constexpr uint16_t kRuntimeInSector = 0x0800;  // held by a visibility sector
constexpr uint8_t kOutsideSectors = 0x80;      // file byte C

// Gives a null pointer and a count of zero together, also when the additional matrices are stored
// as pointers and cannot be read as an array.
MATH_tdst_Matrix_* Gizmos(OBJ_tdst_GameObject_* obj, uint32_t* count) {
    OBJ_tdst_AddMatrix_* giz = obj->pst_Base != nullptr ? obj->pst_Base->pst_AddMatrix : nullptr;
    const bool matrices = (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) == 0;
    *count = giz != nullptr && matrices ? giz->l_Number : 0;
    return giz != nullptr && matrices ? static_cast<MATH_tdst_Matrix_*>(giz->dst_Gizmo) : nullptr;
}

OBJ_tdst_GameObject_* FatherOf(OBJ_tdst_GameObject_* obj) {
    if ((obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || obj->pst_Base == nullptr ||
        obj->pst_Base->pst_Hierarchy == nullptr)
        return nullptr;
    return obj->pst_Base->pst_Hierarchy->pst_Father;
}

// Accepts null so that the result of FatherOf can be passed straight in.
bool IsBone(const OBJ_tdst_GameObject_* obj) { return obj != nullptr && (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone); }

// The index of `bone` in the owner's skeleton, or -1. Fathers come before
// their children: the search starts just before `hint` and goes back.
int32_t SkeletonIndex(ANI_st_GameObjectAnim* rec, const OBJ_tdst_GameObject_* bone, uint32_t hint) {
    TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) return -1;
    const uint32_t n = skeleton->ul_NbElems;
    // A hint beyond the table, such as 0xFFFFFFFF for "unknown", becomes a search of the whole
    // table from its end. A hint of 10 looks at 9 down to 0 first, then from 10 upwards.
    if (hint > n) hint = n;
    for (uint32_t i = hint; i-- > 0;)
        if (skeleton->p_Table[i].p_Pointer == bone) return static_cast<int32_t>(i);
    for (uint32_t i = hint; i < n; ++i)
        if (skeleton->p_Table[i].p_Pointer == bone) return static_cast<int32_t>(i);
    return -1;
}

// Modifiers are applied and then unapplied around the bone. Both calls of a pair must leave out
// the same type: 3 when the matrices were recomputed, 58 when they were not.
void RunBoneModifiers(OBJ_tdst_GameObject_* bone, bool full) {
    if (bone->pst_Extended == nullptr || bone->pst_Extended->pst_Modifiers == nullptr) return;
    if (full) {
        MDF_ApplyAllGaoExceptModType(bone, 0x09000000u, 3);
        MDF_UnApplyAllGaoExceptModType(bone, 3);
    } else {
        MDF_ApplyAllGaoExceptModType(bone, 0x09000000u, 58);
        MDF_UnApplyAllGaoExceptModType(bone, 58);
    }
}


// The bone's matrix in the owner's space; `hint` is the bone's own index
// in the skeleton when known (its father is searched from there).
void ComputeBoneMatrix(OBJ_tdst_GameObject_* bone, OBJ_tdst_GameObject_* owner, MATH_tdst_Matrix_* out, int update,
                       uint32_t hint) {
    const bool fromGlobal = (bone->ul_StatusAndControlFlags & kBoneLocalFromGlobal) != 0;
    OBJ_tdst_GameObject_* father = FatherOf(bone);
    // The local matrix may be out of date for such a bone, so it is refreshed before any branch
    // below uses it.
    if (fromGlobal && father != nullptr) OBJ_ComputeLocalWhenHie(bone);
    // A bone hanging directly on the owner already has its local matrix in the owner's space, so a
    // copy will do.
    if (father != nullptr && father == owner) {
        *out = bone->pst_Base->pst_Hierarchy->st_LocalMatrix;
    } else {
        ANI_st_GameObjectAnim* rec = ANI_pst_Record(owner);
        const int32_t k = father != nullptr && rec != nullptr ? SkeletonIndex(rec, father, hint) : -1;
        uint32_t count = 0;
        MATH_tdst_Matrix_* gizmos = Gizmos(owner, &count);
        if (father != nullptr) {
            MATH_tdst_Matrix_* local = &bone->pst_Base->pst_Hierarchy->st_LocalMatrix;
            // Clears scale in the bone's stored local matrix itself, not in a copy, before it is
            // multiplied by the father's gizmo.
            if (local->lType & MATH_Ci_Scale) MATH_ClearScale(local);
        }
        // Relies on the father's gizmo being up to date, which holds when the bones are taken in
        // skeleton order.
        if (k >= 0 && gizmos != nullptr && static_cast<uint32_t>(k) < count) {
            MATH_MulMatrixMatrixForScaledAnim(out, &bone->pst_Base->pst_Hierarchy->st_LocalMatrix, &gizmos[k]);
        } else {
            // Used when the father has no gizmo to build on: the owner-space matrix comes back
            // from the bone's world matrix, which must therefore be current already.
            MATH_tdst_Matrix_ inverse;
            MATH_InvertMatrix(&inverse, owner->pst_GlobalMatrix);
            MATH_MulMatrixMatrix(out, bone->pst_GlobalMatrix, &inverse);
        }
    }
    // A bone driven by its world matrix is left out, otherwise the result would overwrite its own
    // source.
    if (update && !fromGlobal) MATH_MulMatrixMatrix(bone->pst_GlobalMatrix, out, owner->pst_GlobalMatrix);
}

}  // namespace

// For callers that do not know the bone's index: the hint is past any table, so the father is
// searched from the skeleton's end.
void ANI_ComputeBoneMatrix(OBJ_tdst_GameObject_* bone, OBJ_tdst_GameObject_* owner, MATH_tdst_Matrix_* out, int update) {
    ComputeBoneMatrix(bone, owner, out, update, 0xFFFFFFFFu);
}

// Mixes the lead, the blend and then the two mask animations into the bones. The store and the
// mixed counter are shared by all these steps, so their order matters.
void ANI_RenderBlend(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr || rec->pst_Skeleton == nullptr) return;
    MATH_tdst_Matrix_ store[ANI_C_MaxBones];
    int mixed = 0;
    ANI_cl_Animask* mask = ANI_pst_MaskInUse(rec);
    uint32_t full[2];
    // The global points at a local array from here until it is reset after the loop. A return
    // added in between would leave it pointing into a dead stack frame.
    if (mask != nullptr && ANI_b_Animask_FullBones(mask, full)) EVE_gpul_CurrentAnimaskMask = full;
    // Without a plain blend, a partly faded mask animation mixes only its
    // own bones.
    uint32_t partly[2];
    const uint32_t* only =
        mask != nullptr && !ANI_b_Blend(rec) && ANI_b_Animask_PartlyFadedBones(mask, partly) ? partly : nullptr;
    ANI_tdst_Anim_* anims[2] = {rec->pst_LeadAnim, rec->pst_BlendAnim};
    const float step = ANI_f_GetDT();
    for (int i = 0; i < 2; ++i) {
        ANI_tdst_Anim_* anim = anims[i];
        // Bit 0 of the state stands for the lead and bit 1 for the blend. Real-freeze animations
        // are left to ANI_PerformRealFreezeBlend.
        if ((rec->uc_State & (1u << i)) == 0 || !ANI_b_AnimValid(anim) || (anim->uc_TransitionFlags & ANI_C_BlendRealFreeze))
            continue;
        // The lead's pose is taken from the bones as they stand; the blend has to be played first,
        // and doing so any earlier would disturb that pose.
        if (i != 0) {
            AMIX_tdst_PlayParams_ params = {obj, rec, anim, step, 1};
            AMIX_b_Play(params);
        }
        // A blend coefficient of 0.25 gives a weight of 0.75, the same share the blend's position
        // gets in ANI_b_BlendMagicBox.
        AMIX_CopyAndBlendMatrices(obj, rec->pst_Skeleton, store, 1.0f - anim->f_BlendCoeff, mixed, only);
    }
    EVE_gpul_CurrentAnimaskMask = nullptr;
    if (mask == nullptr) return;
    for (uint8_t k = 0; k < 2; ++k) {
        ANI_Animask_SetCurrentMaskIndex(mask, k);
        // Raised just for this call, so that one mask animation plays at a time and can be mixed
        // with its own weight and bones.
        mask->uc_OnlyCurrent = 1;
        ANI_Animask_Play(mask, obj, rec);
        mask->uc_OnlyCurrent = 0;
        const ANI_tdst_MaskAnim_& m = mask->ast_Anims[k];
        // At 0 or 1 there is nothing to mix. A coefficient of 0.3 is mixed in at 0.3, on the bones
        // in this animation's mask.
        if (m.f_MaskCoeff > 0.0f && m.f_MaskCoeff < 1.0f)
            AMIX_CopyAndBlendMatrices(obj, rec->pst_Skeleton, store, m.f_MaskCoeff, mixed, m.aul_BoneMask);
    }
}

void ANI_OneBlendingAndBonesHierarchyCall(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr) return;
    // Set before any work, so that ANI_EnsureFatherBoneGlobalMatrixIsValid does not start the same
    // object again, whether from a dependent object or from the callback below.
    rec->uc_RecordFlags |= ANI_C_RecordBonesDone;
    const bool blend = ANI_b_Blend(rec);
    if (blend) ANI_RenderBlend(obj);
    // Runs after the blend and before the matrices, so a change it makes to a bone's local matrix
    // still reaches this frame's gizmos.
    if (OBJ_g_Services.AI_ExecCallback != nullptr) OBJ_g_Services.AI_ExecCallback(obj, 3, 0);
    rec->ul_BlendState = 0;
    TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) {
        if (GDInterface* device = GDInterface::GetCurrent()) device->pst_CurrentAnimatedObject = nullptr;
        return;
    }
    ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
    const bool hasLead = ANI_b_AnimValid(lead);
    const uint16_t stoppedNow = ANI_C_AnimPaused | ANI_C_AnimStopped;
    // A paused lead leaves the gizmos as they are, unless a plain blend is running or the object
    // asks for a recompute. Paused and stopped together also count as full, so the final pose is
    // worked out.
    const bool full = !hasLead || !(lead->uw_Flags & ANI_C_AnimPaused) || blend ||
                      (obj->ul_StatusAndControlFlags & kStatusRecompute) ||
                      (lead->uw_Flags & stoppedNow) == stoppedNow;
    // Cleared after the test above: the frame of the stop gets a full pass, and the next one,
    // merely paused, just runs the modifiers.
    if (hasLead) lead->uw_Flags &= static_cast<uint16_t>(~ANI_C_AnimStopped);
    uint32_t count = 0;
    MATH_tdst_Matrix_* gizmos = Gizmos(obj, &count);
    uint32_t limit = skeleton->ul_NbElems;
    // With a lead the loop keeps to the gizmos: 40 bones with 38 gizmos give 38 turns, and no
    // gizmos give none. Without a lead the whole skeleton is walked, hence the separate index test
    // in the loop.
    if (hasLead && (count & 0xFF) < limit) limit = count & 0xFF;
    for (uint32_t i = 0; i < limit; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[i].p_Pointer);
        if (TAB_b_IsAHole(bone) || bone->pst_Base == nullptr) continue;
        // Going upwards means a father's gizmo is written before its children read it.
        if (full && gizmos != nullptr && i < count) ComputeBoneMatrix(bone, obj, &gizmos[i], 1, i);
        RunBoneModifiers(bone, full);
    }
}

// Brings the skeleton that obj hangs on up to date, then obj's own world matrix. obj's bones are
// left to the caller, which must run them afterwards.
void ANI_EnsureFatherBoneGlobalMatrixIsValid(OBJ_tdst_GameObject_* obj) {
    OBJ_tdst_GameObject_* at = FatherOf(obj);
    // Up through the bones to the first father that is not one (bounded:
    // a chain never holds more objects than there are).
    for (int steps = 0; steps < 4096 && IsBone(at); ++steps) {
        // Stops with the owner of the skeleton, or with the topmost bone if the chain ends there.
        OBJ_tdst_GameObject_* up = FatherOf(at);
        if (up == nullptr) break;
        at = up;
    }
    if (at != nullptr && at != obj) {
        ANI_st_GameObjectAnim* rec = ANI_pst_Record(at);
        if (rec != nullptr && (rec->uc_RecordFlags & ANI_C_RecordBonesDone) == 0) {
            OBJ_tdst_GameObject_* up = FatherOf(at);
            // The outermost skeleton goes first. If C hangs on a bone of B and B on a bone of A,
            // the call for C recurses for B, which runs A and updates B's world matrix; then B's
            // bones run, and C's come last.
            if (up != nullptr && IsBone(up)) ANI_EnsureFatherBoneGlobalMatrixIsValid(at);
            ANI_OneBlendingAndBonesHierarchyCall(at);
        }
    }
    // Has to follow the father's bones pass, since the world matrix is built on the one the father
    // has just received.
    if (FatherOf(obj) != nullptr) OBJ_ComputeGlobalWhenHie(obj);
}

void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_Anims;
    auto each = [&](auto&& f) {
        for (TAB_tdst_PFelem_* cell = table->p_Table; cell != nullptr && cell < table->p_NextElem; ++cell) {
            auto* obj = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
            if (TAB_b_IsAHole(obj)) continue;
            if (ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj)) f(obj, rec);
        }
    };
    // The flags are cleared in a walk of their own. Cleared in the walk below, they would wipe the
    // mark of an object already done for a dependent, and its blend would be mixed twice.
    each([](OBJ_tdst_GameObject_*, ANI_st_GameObjectAnim* rec) {
        rec->uc_RecordFlags &= static_cast<uint8_t>(~ANI_C_RecordBonesDone);
    });
    each([](OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec) {
        // Skips the object's own turn, but its bones are still worked out if a visible object
        // hangs on one of them.
        if (obj->ul_StatusAndControlFlags & (0x4u | OBJ_C_ControlFlag_ForceInvisible)) return;
        if (rec->uc_RecordFlags & ANI_C_RecordBonesDone) return;
        if (IsBone(FatherOf(obj))) ANI_EnsureFatherBoneGlobalMatrixIsValid(obj);
        ANI_OneBlendingAndBonesHierarchyCall(obj);
    });
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void ANI_RenderBone(OBJ_tdst_GameObject_* bone) {
    if ((bone->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible) == 0 &&
        (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0)
        GRO_Render(bone);
}

// Draws the bones in skeleton order. The device's current object and reflection state are set for
// the length of the loop and reset at the end, so an early return added between would leave them
// set.
void ANI_Render(OBJ_tdst_GameObject_* obj) {
    GDInterface* device = GDInterface::GetCurrent();
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    TAB_tdst_PFtable_* skeleton = rec != nullptr ? rec->pst_Skeleton : nullptr;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) {
        if (device != nullptr) device->pst_CurrentAnimatedObject = nullptr;
        return;
    }
    if (device != nullptr) {
        device->pst_CurrentAnimatedObject = obj;
        if (MDF_pst_GetByType(obj, kModifierReflection, 0, 0) != nullptr) {
            device->l_Reflection = 1;
            if (GDI_g_Hooks.pfn_SetupReflectionPlane != nullptr) GDI_g_Hooks.pfn_SetupReflectionPlane();
        }
        if (rec->uc_StoredVisuFlags & ANI_C_StoredVisuPending) rec->ul_RenderStamp = device->ul_FrameCounter;
    }
    // Bones are in no visibility sector of their own: they are in their
    // owner's, unless the owner stays outside sectorisation.
    const bool inSector = (obj->uw_RuntimeFlags & kRuntimeInSector) != 0 && (obj->uc_FileByteC & kOutsideSectors) == 0;
    uint32_t count = 0;
    MATH_tdst_Matrix_* gizmos = Gizmos(obj, &count);
    uint32_t limit = skeleton->ul_NbElems;
    // The same limit as in the bones pass, so that with a lead no bone without a gizmo is drawn.
    if (ANI_b_AnimValid(rec->pst_LeadAnim) && (count & 0xFF) < limit) limit = count & 0xFF;
    for (uint32_t i = 0; i < limit; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[i].p_Pointer);
        if (TAB_b_IsAHole(bone) || bone->pst_Base == nullptr) continue;
        if (inSector) {
            bone->uw_RuntimeFlags |= kRuntimeInSector;
            bone->l_SectorIndex = obj->l_SectorIndex;
        }
        if (obj->ul_StatusAndControlFlags & 0x4000000u) bone->ul_StatusAndControlFlags |= 0x4000000u;
        // The visibility pass never sees a bone: it is drawn at full detail.
        bone->uc_LOD = 255;
        const OBJ_tdst_AddMatrix_* own = bone->pst_Base->pst_AddMatrix;
        // More than one additional matrix marks a skin. Its world matrix is swapped for the
        // owner's while it is drawn and then restored. This branch does not ask whether the owner
        // is visible, unlike the one for plain bones.
        if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) && own != nullptr && own->l_Number > 1) {
            // A skin: drawn in the owner's place, its gizmos being the bones.
            const MATH_tdst_Matrix_ saved = *bone->pst_GlobalMatrix;
            *bone->pst_GlobalMatrix = *obj->pst_GlobalMatrix;
            ANI_RenderBone(bone);
            *bone->pst_GlobalMatrix = saved;
            PRO_AddGAOToDynamicObjectsList(bone, obj->pst_GlobalMatrix);
        } else if (obj->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) {
            if ((bone->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible) == 0 && gizmos != nullptr &&
                i < count)
                ComputeBoneMatrix(bone, obj, &gizmos[i], 1, i);
            ANI_RenderBone(bone);
        }
    }
    if (device != nullptr) {
        device->l_Reflection = 0;
        device->pst_CurrentAnimatedObject = nullptr;
    }
}
