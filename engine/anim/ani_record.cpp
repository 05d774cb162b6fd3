// The object's animation record and its animations: creation, allocation,
// duplication, stop, re-initialisation and release, the reference object
// of a bone, the module's start (its entries of the game object's calls)
// and the animation drivers. Called by the world's object code; main
// thread (release also from the loader thread).
#include <cstring>

#include "engine/anim/ag_graph.h"
#include "engine/anim/ani_local.h"
#include "engine/base/mem.h"
#include "engine/world/object/act.h"
#include "engine/world/object/mdf.h"
#include "render/model/light.h"

namespace {

// The modifier kind a character's re-initialisation resets on each bone.
constexpr int32_t kSpecialModifier = 58;

// Runs no constructor, so T has to be valid as plain zero bytes. A failed allocation comes back as
// null for the caller to test.
template <typename T>
T* AllocZero(const char* tag) {
    void* p = _MEM_p_Alloc(sizeof(T), tag);
    if (p != nullptr) std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Frees an animation's slots (their lists only when asked), its pose and itself.
void FreeAnim(ANI_tdst_Anim_*& anim, int deleteTracks) {
    // An animation that fails this test is left as it is, and so is the caller's pointer.
    // Otherwise the pointer is taken by reference and ends up null, so a second call cannot free
    // the same block.
    if (!ANI_b_AnimValid(anim)) return;
    AMIX_FreeSlots(&anim->st_Mixer, deleteTracks);
    ANI_FreeDifferentialBlendPose(static_cast<ANI_cl_Pose*>(anim->po_DiffPose));
    _MEM_Free(anim);
    anim = nullptr;
}

// The initial kit is brought back before pst_ActionKit is read, so whichever kit that step leaves
// in the record is the one released.
void FreeKit(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* rec, int fromLoader) {
    ACT_UseInitialActionKit(object);
    ACT_FreeActionKit(&rec->pst_ActionKit, fromLoader);
}

// The record's own skeleton takes its place again; the temporary one
// loses the count the record held on it.
void RestoreSavedSkeleton(ANI_st_GameObjectAnim* rec) {
    // Model, group and info are each put aside on their own, so each is tested on its own. The
    // temporary one is released before its pointer is overwritten, and the saved pointer is then
    // cleared so that ANI_Free does not release the same skeleton through both fields.
    if (rec->pst_SavedSkeletonModel != nullptr) {
        ANI_DestroySkeleton(&rec->pst_SkeletonModel, 0);
        rec->pst_SkeletonModel = rec->pst_SavedSkeletonModel;
        rec->pst_SavedSkeletonModel = nullptr;
    }
    if (rec->pst_SavedSkeletonGroup != nullptr) {
        ANI_DestroySkeleton(&rec->pst_SkeletonGroup, 0);
        rec->pst_SkeletonGroup = rec->pst_SavedSkeletonGroup;
        // pst_Skeleton is a shortcut to the group's object table and has to follow the group;
        // otherwise it would still point at the table of the group just released.
        rec->pst_Skeleton = rec->pst_SkeletonGroup->pst_AllObjects;
        rec->pst_SavedSkeletonGroup = nullptr;
    }
    if (rec->pst_SavedSkeletonInfo != nullptr) {
        ANI_FreeSkeletonInfo(&rec->pst_SkeletonInfo);
        rec->pst_SkeletonInfo = rec->pst_SavedSkeletonInfo;
        rec->pst_SavedSkeletonInfo = nullptr;
    }
}

// Each bone back in the owner's space from its hierarchy, the first one
// hung on the owner, and its modifiers started again.
void ReinitBones(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* rec) {
    TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) return;
    OBJ_tdst_AddMatrix_* giz = object->pst_Base->pst_AddMatrix;
    auto* gizmos = giz != nullptr ? static_cast<MATH_tdst_Matrix_*>(giz->dst_Gizmo) : nullptr;
    const uint32_t count = giz != nullptr ? giz->l_Number : 0;
    uint32_t limit = skeleton->ul_NbElems;
    // With a valid lead animation the loop stops at the gizmo count's low byte: 60 bones and 52
    // gizmos give 52. Without one it visits the whole table, and the test on i below keeps matrix
    // writes inside the gizmo array.
    if (ANI_b_AnimValid(rec->pst_LeadAnim) && (count & 0xFF) < limit) limit = count & 0xFF;
    for (uint32_t i = 0; i < limit; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[i].p_Pointer);
        if (TAB_b_IsAHole(bone) || bone->pst_Base == nullptr) continue;
        OBJ_tdst_Hierarchy_* hie = bone->pst_Base->pst_Hierarchy;
        if (i == 0 && hie != nullptr) {
            hie->pst_Father = object;
            // The initial father is replaced only where one was recorded; a null one stays null.
            if (hie->pst_FatherInit != nullptr) hie->pst_FatherInit = object;
        }
        if (hie != nullptr) OBJ_Fast_ComputeGlobalWhenHie(bone);
        if (gizmos != nullptr && i < count) ANI_ComputeBoneMatrix(bone, object, &gizmos[i], 1);
        if (bone->pst_Extended != nullptr && bone->pst_Extended->pst_Modifiers != nullptr) {
            // The reset comes before the apply, so the special modifiers are applied from their
            // restarted state.
            ANI_ReinitSpecialModifiers(bone);
            MDF_ApplyAllGao(bone, 0x09000000u);
            MDF_UnApplyAllGao(bone);
        }
    }
}

}  // namespace

// Builds a record at rest but does not attach it to an object; that is left to the caller. The
// fields set here are those whose resting value is not the zero left by the allocation, such as
// 255 for the current item.
ANI_st_GameObjectAnim* ANI_pst_CreateGameObjectAnim() {
    auto* rec = AllocZero<ANI_st_GameObjectAnim>("ANI::Record");
    if (rec == nullptr) return nullptr;
    rec->st_PendingTransition.uw_Action = ACT_C_NoAction;
    rec->uw_CurrentAction = ACT_C_NoAction;
    rec->uw_TransitionDest = ACT_C_NoAction;
    rec->uc_CurrentItem = 255;
    rec->uc_VisuFlags = ANI_C_VisuFresh;
    return rec;
}

// An object with the Animix identity flag gets AMIX_C_AnimixSlots slots; another object, or null,
// gets one. The result is either complete or null: when the slots cannot be allocated, the
// animation is freed again.
ANI_tdst_Anim_* ANI_AllocAnim(OBJ_tdst_GameObject_* object) {
    auto* anim = AllocZero<ANI_tdst_Anim_>("ANI::Anim");
    if (anim == nullptr) return nullptr;
    const bool eight = object != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Animix) != 0;
    const uint32_t n = eight ? AMIX_C_AnimixSlots : 1;
    anim->st_Mixer.pst_Slots = static_cast<AMIX_tdst_Slot_*>(_MEM_p_Alloc(n * sizeof(AMIX_tdst_Slot_), "ANI::Slots"));
    if (anim->st_Mixer.pst_Slots == nullptr) {
        _MEM_Free(anim);
        return nullptr;
    }
    std::memset(anim->st_Mixer.pst_Slots, 0, n * sizeof(AMIX_tdst_Slot_));
    // The flag on slot 0 is the only mark left here of how long the slot array is.
    if (eight) anim->st_Mixer.pst_Slots[0].ul_Flags |= AMIX_C_SlotEightSlots;
    // The zero fill would leave a matrix that collapses everything to the origin, so the identity
    // is set explicitly.
    MATH_SetIdentityMatrix(&anim->st_RefMatrix);
    return anim;
}

// Deletes the track lists along with the slots, unlike ANI_Stop, which keeps them. Only the local
// parameter is cleared, so the caller must drop its own pointer.
void ANI_DestroyAnimation(ANI_tdst_Anim_* anim) { FreeAnim(anim, 1); }

// Copies the whole record, then settles each pointer in one of three ways: shared with its user
// count raised, cleared, or rebuilt for the destination. A pointer field added to the record needs
// the same decision here, or both records will release the same memory. The result is returned
// without being attached to dst.
ANI_st_GameObjectAnim* ANI_pst_DuplicateGameObjectAnim(WOR_tdst_World_* world, OBJ_tdst_GameObject_* dst,
                                                       OBJ_tdst_GameObject_* src) {
    ANI_st_GameObjectAnim* s = ANI_pst_Record(src);
    if (s == nullptr || dst == nullptr) return nullptr;
    if (s->pst_ActionKit != nullptr) ACT_ActionRestoreInit(nullptr, s->pst_ActionKit, 0);
    auto* d = AllocZero<ANI_st_GameObjectAnim>("ANI::Record");
    if (d == nullptr) return nullptr;
    *d = *s;
    // The copy holds the graph as one more user; the initial graph a
    // swap put aside stays the source's.
    if (d->p_AnimGraph != nullptr) ++static_cast<AG_AnimGraph*>(d->p_AnimGraph)->l_RefCount;
    d->p_InitialAnimGraph = nullptr;
    // The destination keeps its own mask; its old record is freed by the caller.
    ANI_st_GameObjectAnim* old = dst->pst_Base != nullptr ? dst->pst_Base->pst_GameObjectAnim : nullptr;
    d->pst_Animask = old != nullptr ? old->pst_Animask : nullptr;
    // The mask moves rather than being shared: clearing it in the old record keeps the mask alive
    // when the caller frees that record.
    if (old != nullptr) old->pst_Animask = nullptr;
    // Nothing that owns memory is shared: the stored visuals and the mixer
    // data stay the source's.
    d->dpst_CanalVisu = nullptr;
    d->ul_NbCanalVisu = 0;
    d->pst_AGIDriver = nullptr;
    d->p_VisuData1 = nullptr;
    d->h_Handle1 = nullptr;
    d->h_Handle2 = nullptr;
    // A skeleton the source put aside is the source's own: the copy takes
    // the one in force as its own, and has nothing to go back to.
    d->pst_SavedSkeletonModel = nullptr;
    d->pst_SavedSkeletonGroup = nullptr;
    d->pst_SavedSkeletonInfo = nullptr;
    d->pst_Animix = nullptr;
    d->pst_BlendAnim = nullptr;
    d->pst_LeadAnim = nullptr;
    d->pst_LightMix = nullptr;
    d->pst_LightSelection = nullptr;
    d->pst_FogZoneHandle = nullptr;
    // The blend animation is not copied, so its state bit must go too; otherwise ANI_Stop and
    // others would look for an animation the copy does not have.
    d->uc_State &= static_cast<uint8_t>(~(ANI_C_StateBlending | ANI_C_StateMaskInUse));
    d->uw_CurrentAction = ACT_C_NoAction;
    d->uc_CurrentItem = 255;
    d->uc_Canal = 255;
    d->uc_AnimFlags |= 0x01;
    if (d->pst_ActionKit != nullptr) ++d->pst_ActionKit->uw_NbUsers;
    if (d->uc_State != 0 && ANI_b_AnimValid(s->pst_LeadAnim)) {
        // The lead animation is built anew so that each record can free its own slots. Its
        // differential-blend pose stays null, because a pool entry shared by two animations would
        // be given back by whichever is freed first. If the allocation fails, the copy goes on
        // without a lead animation.
        ANI_tdst_Anim_* lead = ANI_AllocAnim(dst);
        if (lead != nullptr) {
            AMIX_DuplicateSlots(&lead->st_Mixer, &s->pst_LeadAnim->st_Mixer);
            lead->uw_Flags = s->pst_LeadAnim->uw_Flags;
            lead->st_RefMatrix = s->pst_LeadAnim->st_RefMatrix;
        }
        d->pst_LeadAnim = lead;
    }
    // The copied pointers still lead to the source's bones. They are cleared first, so the copy
    // has no skeleton unless a group of its own is created from the model below.
    d->pst_SkeletonGroup = nullptr;
    d->pst_Skeleton = nullptr;
    if (s->pst_SkeletonModel != nullptr) {
        OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
        if (group != nullptr) {
            GRP_DuplicateGroupObjects(world, s->pst_SkeletonModel, group);
            // The new group gets one user for this record, which the ANI_DestroySkeleton call in
            // ANI_Free gives back.
            ++group->l_NbUsers;
            d->pst_SkeletonGroup = group;
            d->pst_Skeleton = group->pst_AllObjects;
        }
        // The model itself is shared, so it gains a user even when no group could be created: the
        // copied pointer is there in either case.
        ++s->pst_SkeletonModel->l_NbUsers;
        if (group != nullptr) {
            ANI_InitSkeleton(group, dst);
            UpdateModifiersGroup(dst, group);
        }
    }
    if (d->pst_CurrentShape != nullptr && d->pst_DefaultShape != nullptr) ++d->pst_DefaultShape->uw_RefCount;
    // The skeleton info is shared by count as well, one for each record that points to it.
    if (d->pst_SkeletonInfo != nullptr)
        ++reinterpret_cast<ANI_tdst_SkeletonInfoRecord_*>(d->pst_SkeletonInfo)->ul_RefCount;
    return d;
}

// Ends both animations and returns the record to rest, while the record, its kit, skeleton and
// shape stay in place. ANI_Reinit builds on this.
void ANI_Stop(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(object);
    if (rec == nullptr) return;
    // The blend is cleaned up while its animation and state bit still exist, since the loop below
    // frees the one and the end of the function clears the other.
    if ((rec->uc_State & ANI_C_StateBlending) && ANI_b_AnimValid(rec->pst_BlendAnim))
        ANI_CleanupRealFreezeBlend(object, rec);
    rec->st_PendingTransition.uw_Action = ACT_C_NoAction;
    rec->uw_CurrentAction = ACT_C_NoAction;
    rec->uw_TransitionDest = ACT_C_NoAction;
    rec->uc_CurrentItem = 0;
    rec->uc_Repeat = 0;
    rec->c_Restart = 0;
    rec->uw_StartFrame = 0;
    rec->uc_Frozen = 0;
    // The index doubles as the bit number in uc_State: bit 0 stands for the lead animation and bit
    // 1 for the blend, so the order of this array matters. Holding the addresses of the fields
    // lets FreeAnim clear them in the record.
    ANI_tdst_Anim_** anims[2] = {&rec->pst_LeadAnim, &rec->pst_BlendAnim};
    for (int i = 0; i < 2; ++i) {
        ANI_tdst_Anim_*& anim = *anims[i];
        if ((rec->uc_State & (1u << i)) == 0 || !ANI_b_AnimValid(anim)) continue;
        const uint32_t n = AMIX_ul_NumberOfSlots(&anim->st_Mixer);
        // The track data of each slot is reset while the slots still exist; FreeAnim releases them
        // just after.
        for (uint32_t s = 0; s < n; ++s) {
            AMIX_SlotData data(anim->st_Mixer.pst_Slots[s]);
            EVE_ReinitData(&data);
        }
        AMIX_ResetAllCoeffs(&anim->st_Mixer);
        // The 0 keeps the track lists, so an action kit that refers to them can go on using them.
        FreeAnim(anim, 0);
    }
    // Cleared last, because the tests above read it to find what is running.
    rec->uc_State = 0;
}

// Stops everything first, then restores the kit, the shape, the skeleton and the bones, in that
// order. An object without a record is left alone.
void ANI_Reinit(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(object);
    if (rec == nullptr) return;
    ANI_Stop(object);
    if (rec->pst_ActionKit != nullptr) ACT_ActionRestoreInit(object, rec->pst_ActionKit, 0);
    rec->uc_Canal = 255;
    rec->uc_AnimFlags |= 0x01;
    if (rec->pst_DefaultShape != nullptr) {
        rec->pst_CurrentShape = rec->pst_DefaultShape;
        ANI_ApplyShape(object);
    }
    // The saved skeleton must be back before ReinitBones runs, since that walks rec->pst_Skeleton
    // and would otherwise reset the temporary bones.
    RestoreSavedSkeleton(rec);
    ReinitBones(object, rec);
    if (rec->uc_VisuFlags & ANI_C_VisuResetData) {
        // Fresh is also the flag a newly created record starts with.
        rec->uc_VisuFlags |= ANI_C_VisuFresh;
        rec->p_VisuData1 = nullptr;
    }
}

void ANI_ReinitSpecialModifiers(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) == 0 ||
        object->pst_Extended == nullptr)
        return;
    // The next pointer is read after Reinit returns, so a modifier must not unlink or delete
    // itself there.
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next)
        if (m->i_Type == kSpecialModifier) m->Reinit();
}

// Releases all that the record holds and then the record. Several steps take the object instead of
// the record, so the object's pointer to it stays set until they are done.
void ANI_Free(OBJ_tdst_GameObject_* object, int fromLoader) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(object);
    if (rec == nullptr) return;
    LOA_g_HandleManager.ReleaseHandle(rec->h_Handle1);
    LOA_g_HandleManager.ReleaseHandle(rec->h_Handle2);
    rec->h_Handle1 = rec->h_Handle2 = nullptr;
    // The graph step first: going back to the initial graph also goes back
    // to the initial kit, which is freed next.
    AG_ReleaseObjectAnimGraph(object);
    ANI_FreeStoredVisuArray(rec);
    // Remembered now, because the kit is released on the next line while the answer is needed
    // after it. A record that had a kit keeps the track lists when its animations are freed; one
    // without a kit deletes them.
    const bool kit = rec->pst_ActionKit != nullptr;
    FreeKit(object, rec, fromLoader);
    FreeAnim(rec->pst_LeadAnim, kit ? 0 : 1);
    FreeAnim(rec->pst_BlendAnim, kit ? 0 : 1);
    ANI_FreeAGIDriver(rec);
    _MEM_Free(rec->pst_Animix);
    rec->pst_Animix = nullptr;
    ANI_Animask_Destroy(rec->pst_Animask);
    rec->pst_Animask = nullptr;
    ANI_FreeSkinBones(object);
    // A temporary skeleton holds counts like the record's own, which waits
    // aside: both go.
    ANI_DestroySkeleton(&rec->pst_SkeletonGroup, fromLoader);
    ANI_DestroySkeleton(&rec->pst_SavedSkeletonGroup, fromLoader);
    ANI_DestroySkeleton(&rec->pst_SkeletonModel, fromLoader);
    ANI_DestroySkeleton(&rec->pst_SavedSkeletonModel, fromLoader);
    // This pointed into the group's table and held no count of its own, so it is just dropped.
    rec->pst_Skeleton = nullptr;
    ANI_FreeShape(&rec->pst_DefaultShape);
    rec->pst_CurrentShape = nullptr;
    ANI_FreeSkeletonInfo(&rec->pst_SkeletonInfo);
    ANI_FreeSkeletonInfo(&rec->pst_SavedSkeletonInfo);
    LIGHT_FreeAnimLighting(rec);
    _MEM_Free(rec);
    object->pst_Base->pst_GameObjectAnim = nullptr;
}

// Climbs from a bone through its fathers to the first object that is not a bone: for a hand under
// an arm under a character, the character. An object that is not a bone is its own reference.
OBJ_tdst_GameObject_* ANI_pst_GetReference(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return nullptr;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0) return object;
    OBJ_tdst_GameObject_* at = object;
    // A chain is never longer than the objects there are; the bound keeps a
    // looped chain from hanging.
    for (int steps = 0; steps < 4096; ++steps) {
        // A chain that ends before a non-bone is reached gives the starting bone, not the last one
        // visited, so the result is null only for a null argument.
        if (at->pst_Base == nullptr || at->pst_Base->pst_Hierarchy == nullptr ||
            at->pst_Base->pst_Hierarchy->pst_Father == nullptr)
            return object;
        at = at->pst_Base->pst_Hierarchy->pst_Father;
        if ((at->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0) return at;
    }
    return object;
}

void OBJ_ClearControlFlag(OBJ_tdst_GameObject_* object, uint32_t flag) {
    if (object != nullptr) object->ul_StatusAndControlFlags &= ~flag;
}

// ---------------------------------------------------------------------------
// Animation drivers
// ---------------------------------------------------------------------------

AGI_DriverMgr* AGI_DriverMgr::s_DriverMgr = nullptr;

// The driver owns its value array but not its logic driver, which ANI_FreeAGIDriver deletes
// separately.
AGI_Driver::~AGI_Driver() { delete[] puw_Values; }

void AGI_Driver::ResetAGIDriver() {
    uw_A = 0;
    uw_B = 0xFFFF;
    uw_C = 0;
    uw_E = 0;
    ul_D = 0;
    // The array is kept and only zeroed. ul_Count counts values, not bytes: six values clear 12
    // bytes.
    if (puw_Values != nullptr) std::memset(puw_Values, 0, ul_Count * sizeof(uint16_t));
    ul_Reset = 1;
}

// Links both ways: the driver keeps the pointer and the logic driver is told which driver it
// serves. Null just drops the link, and a previous logic driver is not deleted, so the caller has
// to deal with it first.
void AGI_Driver::SetLogicDriver(AGI_LogicDriver* logic) {
    m_logic = logic;
    if (logic != nullptr) logic->Attach(ul_Value, this);
}

void AGI_PadLogicDriverMgr::Evaluate() {}

void AGI_DriverMgr::Evaluate() {
    // Without a manager there is nothing to evaluate, so this can be called before one is set.
    if (s_DriverMgr != nullptr) s_DriverMgr->EvaluatePrivate();
}

void AGI_DriverMgr::EvaluatePrivate() {
    // The table may have empty places, which are skipped.
    for (AGI_Driver* driver : apst_Drivers)
        if (driver != nullptr) driver->Evaluate();
}

AGI_Driver* ANI_p_GetAGIDriver(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(object);
    return rec != nullptr ? rec->pst_AGIDriver : nullptr;
}

void ANI_FreeAGIDriver(ANI_st_GameObjectAnim* rec) {
    AGI_Driver* driver = rec->pst_AGIDriver;
    if (driver == nullptr) return;
    // The record lets go first, so ANI_p_GetAGIDriver no longer returns a driver that is being
    // torn down. The logic driver is deleted next and the link to it cleared, so the driver's
    // destructor runs without a stale pointer.
    rec->pst_AGIDriver = nullptr;
    delete driver->GetLogicDriver();
    driver->SetLogicDriver(nullptr);
    delete driver;
}

// ---------------------------------------------------------------------------
// The module's entries of the game object's calls
// ---------------------------------------------------------------------------

namespace {

// The functions from here to the end of the namespace adapt the module's own functions to the
// signatures of the service table: they wrap a slot in AMIX_SlotData, narrow a mode to unsigned
// char or pass on a pointer's address.
void SetTrackListsEntry(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object, EVE_tdst_ListTracks_* const lists[8],
                        int keepCoeffs, int keepAll, int onlyIfChanged) {
    AMIX_SetTrackLists(mixer, object, lists, keepCoeffs, keepAll, onlyIfChanged);
}
void GetTracksTimeEntry(AMIX_tdst_Slot_* slot, int track, float* time, float* total) {
    AMIX_SlotData data(*slot);
    EVE_GetTracksTime(&data, track, time, total);
}
void SetTracksTimeEntry(AMIX_tdst_Slot_* slot, float time) {
    AMIX_SlotData data(*slot);
    EVE_SetTracksTime(&data, time);
}
void UpdateFlashEntry(OBJ_tdst_GameObject_* object, int mode) { ANI_UpdateFlash(object, static_cast<unsigned char>(mode)); }
void UpdateFlashAfterMoveEntry(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* move, int mode) {
    ANI_UpdateFlashAfterMagicBoxTranslation(object, move, static_cast<unsigned char>(mode));
}
// ANI_FreeShape gets the address of the parameter, so the caller's own pointer does not change.
void ReleaseShapeEntry(ANI_tdst_Shape_* shape) { ANI_FreeShape(&shape); }
void RecomputeEntry(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object, ANI_tdst_Anim_* anim, MATH_tdst_Matrix_* m) {
    AMIX_RecomputeRefMatrix(mixer, object, anim, m);
}
void ApplyHierarchyEntry(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* father) {
    ANI_ApplyHierarchyOnFlash(object, father);
}

}  // namespace


// The one list of service entries and their functions. ANI_InitModule and ANI_CloseModule both
// walk it, so a function added here is installed and removed without further changes. The function
// must fit the entry's type for the assignment to compile; where it does not, an adapter above
// stands in.
template <typename F>
static void ANI_ForEachEntry(OBJ_tdst_Services_& s, F&& f) {
    f(s.ANI_pst_CreateGameObjectAnim, &ANI_pst_CreateGameObjectAnim);
    f(s.ANI_Free, &ANI_Free);
    f(s.ANI_pst_DuplicateGameObjectAnim, &ANI_pst_DuplicateGameObjectAnim);
    f(s.ANI_cl_Animask_Create, &ANI_pst_Animask_Create);
    f(s.ANI_cl_Animask_Destroy, &ANI_Animask_Destroy);
    f(s.ANI_ApplyHierarchyOnFlash, &ApplyHierarchyEntry);
    f(s.ANI_RemoveHierarchyOnFlash, &ANI_RemoveHierarchyOnFlash);
    f(s.ANI_pst_GetReference, &ANI_pst_GetReference);
    f(s.ANI_pst_GetObjectByAICanal, &ANI_pst_GetObjectByAICanal);
    f(s.ANI_AllocAnim, &ANI_AllocAnim);
    f(s.ANI_RenderBlend, &ANI_RenderBlend);
    f(s.ANI_CleanupRealFreezeBlend, &ANI_CleanupRealFreezeBlend);
    f(s.ANI_ChangeShape, &ANI_ChangeShape);
    f(s.ANI_UpdateAnimation, &ANI_UpdateAnimation);
    f(s.ANI_UpdateFlash, &UpdateFlashEntry);
    f(s.ANI_UpdateFlashAfterMagicBoxTranslation, &UpdateFlashAfterMoveEntry);
    f(s.ANI_Stop, &ANI_Stop);
    f(s.SetTrackLists, &SetTrackListsEntry);
    f(s.UpdateFrequencies, &AMIX_UpdateFrequencies);
    f(s.AdjustTimeAccum, &AMIX_AdjustTimeAccum);
    f(s.RecomputeRefMatrix, &RecomputeEntry);
    f(s.EVE_GetTracksTime, &GetTracksTimeEntry);
    f(s.EVE_SetTracksTime, &SetTracksTimeEntry);
    f(s.ANI_ul_ShapeCallback, &ANI_ul_ShapeCallback);
    f(s.ANI_ReleaseShape, &ReleaseShapeEntry);
    f(s.ANI_ResolveRefs, &ANI_ResolveRefs);
}

void ANI_InitSkinAccess();
void ANI_CloseSkinAccess();

// The event module starts first and the graphs last; ANI_CloseModule goes through the same steps
// in reverse.
void ANI_InitModule() {
    EVE_InitModule();
    ANI_ForEachEntry(OBJ_g_Services, [](auto& entry, auto fn) { entry = fn; });
    ANI_InitSkinAccess();
    AG_InitModule();
}

void ANI_CloseModule() {
    AG_CloseModule();
    ANI_CloseSkinAccess();
    ANI_ForEachEntry(OBJ_g_Services, [](auto& entry, auto fn) {
        // An entry is cleared only while it still holds this module's function, so one that has
        // since been given another function keeps it.
        if (entry == fn) entry = nullptr;
    });
    EVE_CloseModule();
}
