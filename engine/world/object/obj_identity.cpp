// The change of identity (parts allocated and freed as the identity flags
// come and go, the object re-filed in the engine object tables),
// reinitialisation and the resolution of script references after a load.
// Main thread; the hierarchy tables under critical section 1.
#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/world/object/act.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"

// Turns a change of an object's identity flags into the creation and release of the parts behind
// them. OBJ_ChangeIdentityFlags first adds the implied flags, then makes the base and extended
// parts and the matrix block, then handles each part in a fixed order, taking back flags it cannot
// honour. The finished word is stored near the end, and only then are the world's tables cleaned
// and the bounding volume recomputed. OBJ_Reinit brings an object and its fathers back to their
// initial state, and OBJ_ResolveAIRef resolves the references of its script, events and animation
// tracks.
uint32_t OBJ_ul_ApplyIdentityImplications(uint32_t identity) {
    // Comes first so that the flag it adds also takes part in the two tests below.
    if (identity & OBJ_C_IdentityFlag_AddMatArePointer) identity |= OBJ_C_IdentityFlag_AdditionalMatrix;
    if (identity & OBJ_C_IdentityImpliesBase) identity |= OBJ_C_IdentityFlag_BaseObject;
    if (identity & OBJ_C_IdentityImpliesExtended) identity |= OBJ_C_IdentityFlag_ExtendedObject;
    return identity;
}

// The object only selects the world here. The removal calls receive a table and a flag, not the
// object, so the caller stores the new identity word before calling.
void OBJ_CleanTablesAfterLoss(OBJ_tdst_GameObject_* object, uint32_t lost) {
    WOR_tdst_World_* world = object->pst_World != nullptr ? object->pst_World : WOR_gpst_CurrentWorld;
    // The AI table stands for the whole set: while it is null, no table is touched.
    if (world == nullptr || world->st_EOT.st_AI.p_Table == nullptr) return;
    EOT_UpdateIdentityFlagsOfTable(&world->st_ActivObjects);
    EOT_tdst_SetOfEOT_* set = &world->st_EOT;
    if (lost & OBJ_C_IdentityFlag_Dyna) {
        EOT_RemoveObjectFromTableIfBadFlag(&set->st_Dyna, OBJ_C_IdentityFlag_Dyna);
    }
    if (lost & OBJ_C_IdentityFlag_AI) {
        EOT_RemoveObjectFromTableIfBadFlag(&set->st_AI, OBJ_C_IdentityFlag_AI);
        EOT_RemoveObjectFromTableIfBadFlag(&set->st_AICallback13, OBJ_C_IdentityFlag_AI);
        EOT_RemoveObjectFromTableIfBadFlag(&set->st_AICallback2, OBJ_C_IdentityFlag_AI);
    }
    if (lost & OBJ_C_IdentityFlag_Events) {
        EOT_RemoveObjectFromTableIfBadFlag(&set->st_Events, OBJ_C_IdentityFlag_Events);
    }
}

// Moves the flash matrix and resizes the block for the initial and flash
// matrices changing from `oldId` to `newId`.
static void ResizeMatrixBlock(OBJ_tdst_GameObject_* object, uint32_t oldId, uint32_t newId) {
    const uint32_t oldCount = OBJ_ul_MatrixCount(oldId);
    const uint32_t newCount = OBJ_ul_MatrixCount(newId);
    // Equal counts are not enough to keep the block. If the initial matrix goes and a flash matrix
    // comes, slot 1 changes from one to the other, so a change of HasInitialPos also asks for a
    // new block.
    if (oldCount == newCount && ((oldId ^ newId) & OBJ_C_IdentityFlag_HasInitialPos) == 0) return;
    MATH_tdst_Matrix_* block = OBJ_pst_AllocMatrixBlock(newCount);
    if (block == nullptr) return;
    MATH_tdst_Matrix_* old = object->pst_GlobalMatrix;
    // Slot 0 is the global matrix, the initial matrix takes slot 1 when present, and the flash
    // matrix follows in the next free slot.
    block[0] = old[0];
    const bool oldInit = (oldId & OBJ_C_IdentityFlag_HasInitialPos) != 0;
    const bool newInit = (newId & OBJ_C_IdentityFlag_HasInitialPos) != 0;
    if (oldInit && newInit) block[1] = old[1];
    if ((oldId & OBJ_C_IdentityFlag_FlashMatrix) && (newId & OBJ_C_IdentityFlag_FlashMatrix)) {
        // Going from initial and flash to flash alone moves old[2] to block[1]; gaining the
        // initial matrix moves old[1] to block[2].
        block[newInit ? 2 : 1] = old[oldInit ? 2 : 1];
    }
    // The global matrix pointer is also the start of the block, so this frees all its matrices.
    // Addresses taken from the old block end here, including those cached by
    // OBJ_Gizmo_UpdateGizmoPtr.
    _MEM_Free(old);
    object->pst_GlobalMatrix = block;
}

// Unfiles the object, folds the initial fathers into its initial matrix and then frees the record.
// The base part must exist, as it is read without a test.
static void FreeHierarchy(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Base_* base = object->pst_Base;
    OBJ_tdst_Hierarchy_* hie = base->pst_Hierarchy;
    if (hie == nullptr) return;
    WOR_tdst_World_* world = object->pst_World != nullptr ? object->pst_World : WOR_gpst_CurrentWorld;
    // Mirrors the filing in OBJ_ChangeIdentityFlags, which enters active objects only.
    if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) && world != nullptr &&
        world->st_EOT.st_Hierarchy.p_Table != nullptr) {
        // Both removals share one section, so no other holder of it sees the object in just one of
        // the tables.
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_Hierarchy, object);
        TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, object);
    }
    // A kept initial matrix becomes absolute through the chain of initial fathers.
    MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(object);
    // The chain follows pst_FatherInit and not the current father, because the initial matrix is
    // relative to the father the object started with.
    OBJ_tdst_GameObject_* father = hie->pst_FatherInit;
    if (init != nullptr && father != nullptr && OBJ_pst_GetInitialAbsoluteMatrix(father) != nullptr) {
        // For C under F under T this gives C init x F init x T init. The climb stops at the first
        // ancestor without an initial matrix or a hierarchy record, and after 256 steps if the
        // fathers form a loop.
        for (int guard = 0; father != nullptr && guard < 256; ++guard) {
            MATH_tdst_Matrix_* fatherInit = OBJ_pst_GetInitialAbsoluteMatrix(father);
            if (fatherInit == nullptr) break;
            MATH_tdst_Matrix_ product;
            // The product goes through a local because init is also an input.
            MATH_MulMatrixMatrix(&product, init, fatherInit);
            *init = product;
            if ((father->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || father->pst_Base == nullptr ||
                father->pst_Base->pst_Hierarchy == nullptr) {
                break;
            }
            father = father->pst_Base->pst_Hierarchy->pst_FatherInit;
        }
    }
    _MEM_Free(hie);
    base->pst_Hierarchy = nullptr;
}

// Switches the mixer between one slot and AMIX_C_AnimixSlots slots. AMIX_C_SlotAnimixSet in slot 0
// records which length the array has, so flag and array have to change together.
static void ChangeAnimix(ANI_st_GameObjectAnim* anim, bool gain) {
    // A reference, so assigning slots below replaces the array in the animation itself.
    AMIX_tdst_Slot_*& slots = anim->pst_Animix;
    if (slots == nullptr) return;
    if (gain) {
        auto* grown = static_cast<AMIX_tdst_Slot_*>(
            OBJ_p_AllocZero(sizeof(AMIX_tdst_Slot_) * AMIX_C_AnimixSlots, "OBJ::Animix"));
        // Without memory the single slot stays and its flag remains clear, which still describes
        // the array correctly.
        if (grown == nullptr) return;
        // The copy takes over the track list pointer of slot 0; freeing the old array releases the
        // slots, not that list.
        grown[0] = slots[0];
        grown[0].ul_Flags |= AMIX_C_SlotAnimixSet;
        _MEM_Free(slots);
        slots = grown;
        return;
    }
    for (int32_t i = 1; i < AMIX_C_AnimixSlots; ++i) {
        // The lists of the extra slots are deleted only when f_First is exactly 0; otherwise the
        // pointers are just dropped.
        if (anim->f_First == 0.0f && slots[i].pst_ListTracks != nullptr &&
            OBJ_g_Services.EVE_DeleteListTracks != nullptr) {
            OBJ_g_Services.EVE_DeleteListTracks(slots[i].pst_ListTracks);
        }
        slots[i].pst_ListTracks = nullptr;
    }
    auto* shrunk = static_cast<AMIX_tdst_Slot_*>(OBJ_p_AllocZero(sizeof(AMIX_tdst_Slot_), "OBJ::Animix"));
    // If the short array cannot be had, the long one stays with its flag set and its extra slots
    // emptied of lists.
    if (shrunk == nullptr) return;
    shrunk[0] = slots[0];
    shrunk[0].ul_Flags &= ~AMIX_C_SlotAnimixSet;
    _MEM_Free(slots);
    slots = shrunk;
}

// Moves the object from oldId to newId, where an oldId of 0xFFFFFFFF means its current word. Parts
// are made or freed by comparing the two words, so an oldId that differs from the real state
// changes which steps run; OBJ_GameObject_AllocateGizmo relies on this.
void OBJ_ChangeIdentityFlags(OBJ_tdst_GameObject_* object, uint32_t newId, uint32_t oldId) {
    if (object == nullptr) return;
    if (oldId == 0xFFFFFFFFu) oldId = object->ul_IdentityFlags;
    newId = OBJ_ul_ApplyIdentityImplications(newId);
    // Both tests capture newId by reference. A flag withdrawn from newId in one step therefore no
    // longer counts as gained in the steps after it.
    auto gained = [&](uint32_t f) { return (newId & f) != 0 && (oldId & f) == 0; };
    auto lost = [&](uint32_t f) { return (newId & f) == 0 && (oldId & f) != 0; };
    // May still be null when the object has no world and none is current, so the table steps test
    // it.
    WOR_tdst_World_* world = object->pst_World != nullptr ? object->pst_World : WOR_gpst_CurrentWorld;

    // 1. Base and extended parts.
    // A part the heap cannot hold is a request that cannot be honoured: the
    // flags that need it are not gained, so the word never names a missing part.
    if ((newId & OBJ_C_IdentityFlag_BaseObject) && object->pst_Base == nullptr) {
        object->pst_Base = OBJ_AllocZero<OBJ_tdst_Base_>("OBJ::Base");
        if (object->pst_Base == nullptr) {
            LOG_Msg(0, 2,
                    "OBJ: no memory for the base part: the change of identity %x to %x gains none "
                    "of its parts\n",
                    oldId, newId);
            // Takes back only flags the old word lacked. If the old word has A and the new one A
            // and B, both needing the base, B goes and A stays.
            newId &= ~(~oldId & (OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityImpliesBase));
        }
    }
    if ((newId & OBJ_C_IdentityFlag_ExtendedObject) && object->pst_Extended == nullptr &&
        !OBJ_GameObject_CreateExtended(object)) {
        LOG_Msg(0, 2,
                "OBJ: no memory for the extended part: the change of identity %x to %x gains none "
                "of its parts\n",
                oldId, newId);
        newId &= ~(~oldId & (OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityImpliesExtended));
    }
    // 2.-3. Matrices.
    if (object->pst_GlobalMatrix == nullptr)
        object->pst_GlobalMatrix = OBJ_pst_AllocMatrixBlock(OBJ_ul_MatrixCount(oldId));
    // A missing block was just allocated in the layout of oldId, because this call copies from the
    // old layout into the new one.
    ResizeMatrixBlock(object, oldId, newId);

    // Read only now, since the steps above may have created either part. Each can still be null
    // after a failed allocation.
    OBJ_tdst_Base_* base = object->pst_Base;
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    // 4.-5. Visual and animation never coexist.
    if (gained(OBJ_C_IdentityFlag_Visu) && (oldId & OBJ_C_IdentityFlag_Anims) && !lost(OBJ_C_IdentityFlag_Anims)) {
        // The part already there wins, and the newcomer's flag is withdrawn. Exchanging them in
        // one call works: with Anims in the old word and only Visu in the new one, Anims counts as
        // lost and Visu is kept.
        newId &= ~OBJ_C_IdentityFlag_Visu;
    }
    if (gained(OBJ_C_IdentityFlag_Anims) && (oldId & OBJ_C_IdentityFlag_Visu) && !lost(OBJ_C_IdentityFlag_Visu)) {
        newId &= ~OBJ_C_IdentityFlag_Anims;
    }
    if (base != nullptr) {
        if (lost(OBJ_C_IdentityFlag_Visu) && base->pst_Visu != nullptr) {
            GRO_tdst_Visu_* visual = base->pst_Visu;
            if (visual->pst_Object != nullptr && OBJ_g_Services.GRO_Release != nullptr)
                OBJ_g_Services.GRO_Release(visual->pst_Object);
            if (visual->pst_Material != nullptr && OBJ_g_Services.MAT_Release != nullptr)
                OBJ_g_Services.MAT_Release(visual->pst_Material);
            // Cleared after their release, so the record no longer names them when it is freed.
            visual->pst_Object = nullptr;
            visual->pst_Material = nullptr;
            OBJ_FreeVisuRecord(base->pst_Visu);
        }
        if (gained(OBJ_C_IdentityFlag_Visu)) base->pst_Visu = OBJ_pst_CreateVisu();
        if (gained(OBJ_C_IdentityFlag_Anims)) base->pst_GameObjectAnim = OBJ_pst_CreateAnim();
        ANI_st_GameObjectAnim* anim = base->pst_GameObjectAnim;
        // The slot array is converted only for an animation that exists before and after the
        // change; one created just above is left as OBJ_pst_CreateAnim made it.
        if (anim != nullptr && (newId & OBJ_C_IdentityFlag_Anims) && (oldId & OBJ_C_IdentityFlag_Anims)) {
            if (gained(OBJ_C_IdentityFlag_Animix)) ChangeAnimix(anim, true);
            if (lost(OBJ_C_IdentityFlag_Animix)) ChangeAnimix(anim, false);
        }
        // The mask is created whenever the new word asks for it and none is there, not just when
        // its flag is gained. An animation that gains Anims while AnimMask was already set thus
        // gets its mask too.
        if (anim != nullptr && (newId & OBJ_C_IdentityFlag_Anims)) {
            if ((newId & OBJ_C_IdentityFlag_AnimMask) && anim->pst_Animask == nullptr &&
                OBJ_g_Services.ANI_cl_Animask_Create != nullptr) {
                anim->pst_Animask = OBJ_g_Services.ANI_cl_Animask_Create();
            }
            if (lost(OBJ_C_IdentityFlag_AnimMask) && anim->pst_Animask != nullptr) {
                if (OBJ_g_Services.ANI_cl_Animask_Destroy != nullptr)
                    OBJ_g_Services.ANI_cl_Animask_Destroy(anim->pst_Animask);
                anim->pst_Animask = nullptr;
                anim->uc_SecondByte &= static_cast<uint8_t>(~0x10);
            }
        }
        if (lost(OBJ_C_IdentityFlag_Anims)) OBJ_FreeAnim(object, 0);
        // 6. Dynamics.
        if (gained(OBJ_C_IdentityFlag_Dyna)) {
            base->pst_Dyna = OBJ_pst_CreateDyna(object);
            // Without a world there is no dynamics counter, so 0 is passed.
            OBJ_ResetProcess(object, world != nullptr ? world->ul_DynCounter : 0, OBJ_C_ProcessedDyn);
        }
        if (lost(OBJ_C_IdentityFlag_Dyna) && base->pst_Dyna != nullptr) {
            if (OBJ_g_Services.DYN_Dyna_Close != nullptr) OBJ_g_Services.DYN_Dyna_Close(base->pst_Dyna);
            base->pst_Dyna = nullptr;
        }
    }
    // 7. Bones.
    if (gained(OBJ_C_IdentityFlag_Bone)) WOR_MakeObjectInvisible(object, world);
    if (lost(OBJ_C_IdentityFlag_Bone)) {
        // The object's word is not replaced until the end of this method. The bone flag is cleared
        // early so that the visibility call, which goes by the flags, no longer finds a bone.
        object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Bone;
        WOR_MakeObjectVisibleIfFlagsAllow(object, world);
    }
    if (base != nullptr) {
        // 8. Hierarchy.
        if (gained(OBJ_C_IdentityFlag_Hierarchy) && base->pst_Hierarchy == nullptr) {
            base->pst_Hierarchy = OBJ_pst_CreateHierarchy();
            // Only an active object in a world with a hierarchy table is filed, and the section is
            // held just for the table change.
            if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) && world != nullptr &&
                world->st_EOT.st_Hierarchy.p_Table != nullptr) {
                CriticalSections::AutoSection section(CriticalSections::ObjectTables);
                TAB_PFtable_AddElemWithDataAndResize(&world->st_EOT.st_Hierarchy, object, newId);
                WOR_NoteFiledIn(object, world);
            }
        }
        // The record goes while the object still carries its old identity word.
        if (lost(OBJ_C_IdentityFlag_Hierarchy)) FreeHierarchy(object);
        // 9. Gizmos.
        if (gained(OBJ_C_IdentityFlag_AdditionalMatrix) && base->pst_AddMatrix == nullptr) {
            // The new record is zeroed and has no entries; OBJ_GameObject_AllocateGizmo supplies
            // the array and its number.
            base->pst_AddMatrix = OBJ_AllocZero<OBJ_tdst_AddMatrix_>("OBJ::Gizmo");
        }
        if (lost(OBJ_C_IdentityFlag_AdditionalMatrix)) OBJ_FreeGizmo(base);
        OBJ_tdst_AddMatrix_* giz = base->pst_AddMatrix;
        // Matrices and pointer entries differ in layout, so a switch of kind cannot keep the old
        // contents. An array of 4 matrices becomes 4 zeroed pointer entries, and 4 pointer entries
        // become 4 identity matrices.
        if (giz != nullptr && giz->l_Number > 0 &&
            (gained(OBJ_C_IdentityFlag_AddMatArePointer) || lost(OBJ_C_IdentityFlag_AddMatArePointer))) {
            const bool onBones = (newId & OBJ_C_IdentityFlag_AddMatArePointer) != 0;
            const uint32_t size =
                giz->l_Number * static_cast<uint32_t>(onBones ? sizeof(OBJ_tdst_GizmoPtr_)
                                                              : sizeof(MATH_tdst_Matrix_));
            void* entries = OBJ_p_AllocZero(size, "OBJ::Gizmo");
            if (entries != nullptr && !onBones) {
                auto* m = static_cast<MATH_tdst_Matrix_*>(entries);
                for (uint32_t i = 0; i < giz->l_Number; ++i) MATH_SetIdentityMatrix(&m[i]);
            }
            _MEM_Free(giz->dst_Gizmo);
            giz->dst_Gizmo = entries;
            // Keeps the number in line with the array, so loops over the entries do not run on
            // null.
            if (entries == nullptr) giz->l_Number = 0;
        }
    }
    if (ext != nullptr) {
        // 10. Design and message blocks.
        if (gained(OBJ_C_IdentityFlag_DesignStruct))
            ext->pst_Design = OBJ_AllocZero<OBJ_tdst_DesignStruct_>("OBJ::Design");
        if (lost(OBJ_C_IdentityFlag_DesignStruct)) {
            _MEM_Free(ext->pst_Design);
            ext->pst_Design = nullptr;
        }
        if (gained(OBJ_C_IdentityFlag_Msg)) ext->pst_Msg = OBJ_AllocZero<OBJ_tdst_MessageBlock_>("OBJ::Msg");
        if (lost(OBJ_C_IdentityFlag_Msg)) {
            // Posted messages are dealt with before the actor's message block is freed.
            if (OBJ_g_Services.AI_RemoveActorFromPostedMessages != nullptr)
                OBJ_g_Services.AI_RemoveActorFromPostedMessages(object);
            _MEM_Free(ext->pst_Msg);
            ext->pst_Msg = nullptr;
        }
        // 11. Collision map and instances.
        if (gained(OBJ_C_IdentityFlag_ColMap)) {
            GRO_tdst_Visu_* visual = (newId & OBJ_C_IdentityFlag_Visu) && base != nullptr ? base->pst_Visu : nullptr;
            // A collision map is made only for a visual whose object is geometry. The visual was
            // settled in the earlier steps, so one gained in this same call is looked at as well,
            // but a fresh one without an object does not qualify.
            const bool geometry =
                visual != nullptr && visual->pst_Object != nullptr &&
                OBJ_g_Services.GRO_l_GetKind != nullptr &&
                OBJ_g_Services.GRO_l_GetKind(visual->pst_Object) == GRO_C_Geometry;
            if (geometry) {
                // An existing record is reused because the detection list and the collision
                // instance are released through the same pointer.
                if (ext->pst_Col == nullptr) ext->pst_Col = OBJ_AllocZero<COL_tdst_Base_>("OBJ::ColBase");
                if (OBJ_g_Services.COL_AllocColMap != nullptr) OBJ_g_Services.COL_AllocColMap(object);
                object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_SnPRegistered;
                OBJ_AddToSnPAndUpdate(object);
            } else {
                // Withdrawn so that the stored word does not claim a map that was not made.
                newId &= ~OBJ_C_IdentityFlag_ColMap;
                object->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_SnPRegistered;
            }
        }
        if (lost(OBJ_C_IdentityFlag_ColMap) && ext->pst_Col != nullptr && OBJ_g_Services.COL_FreeColMap != nullptr) {
            OBJ_g_Services.COL_FreeColMap(ext->pst_Col);
        }
        // These two flags can be kept or lost here but not gained: with ZDM in the old word and
        // both in the new one, only ZDM remains.
        newId &= ~(((newId & ~oldId) & (OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)));
        // Losing one gives up both, since a single call frees the instance. From both flags to ZDM
        // alone, the result is neither.
        if (lost(OBJ_C_IdentityFlag_ZDM) || lost(OBJ_C_IdentityFlag_ZDE)) {
            if (ext->pst_Col != nullptr && OBJ_g_Services.COL_FreeInstance != nullptr)
                OBJ_g_Services.COL_FreeInstance(ext->pst_Col);
            newId &= ~(OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE);
        }
        // 12. Script: the instance itself only comes from loading.
        if (gained(OBJ_C_IdentityFlag_AI)) {
            // Gaining AI prepares detection only. The flag is then taken back, so the word does
            // not announce a script instance that pst_Ai lacks.
            OBJ_AllocDetectionList(object);
            object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Detection;
            newId &= ~OBJ_C_IdentityFlag_AI;
        }
        if (lost(OBJ_C_IdentityFlag_AI)) {
            // ForceDetectionList keeps the list and the detection bit alive after the script has
            // gone.
            if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceDetectionList) == 0) {
                if (ext->pst_Col != nullptr && OBJ_g_Services.COL_FreeDetectionList != nullptr)
                    OBJ_g_Services.COL_FreeDetectionList(ext->pst_Col);
                object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Detection;
            }
            if (ext->pst_Ai != nullptr && OBJ_g_Services.AI_FreeInstance != nullptr)
                OBJ_g_Services.AI_FreeInstance(ext->pst_Ai, 0);
            ext->pst_Ai = nullptr;
        }
        // 13. Group, events, roll-off, waypoints, light.
        newId &= ~((newId & ~oldId) & OBJ_C_IdentityFlag_Group);
        // Like ZDM and ZDE, the group flag can be kept or lost through this call but not gained.
        if (lost(OBJ_C_IdentityFlag_Group)) GRP_ObjDetachGroup(object, 0);
        if (gained(OBJ_C_IdentityFlag_Events)) {
            // Without the event service a plain zeroed record is enough to hold the slot.
            if (OBJ_g_Services.EVE_AllocateMainStruct != nullptr) {
                OBJ_g_Services.EVE_AllocateMainStruct(object);
            } else {
                ext->pst_Events = OBJ_AllocZero<EVE_tdst_Data_>("OBJ::Events");
            }
        }
        if (lost(OBJ_C_IdentityFlag_Events)) OBJ_FreeEvents(object);
        if (gained(OBJ_C_IdentityFlag_SoundRolloff) && OBJ_g_Services.CreateSoundRolloff != nullptr) {
            // The service gets the address of the pointer, so it can fill or clear the slot
            // itself.
            OBJ_g_Services.CreateSoundRolloff(&ext->pst_SoundRolloff);
        }
        if (lost(OBJ_C_IdentityFlag_SoundRolloff) && OBJ_g_Services.FreeSoundRolloff != nullptr) {
            OBJ_g_Services.FreeSoundRolloff(&ext->pst_SoundRolloff);
        }
        if (lost(OBJ_C_IdentityFlag_Links)) {
            if (OBJ_g_Services.WAY_FreeStruct != nullptr) OBJ_g_Services.WAY_FreeStruct(object);
            ext->pst_Links_Way = nullptr;
        }
        if (gained(OBJ_C_IdentityFlag_Lights) && OBJ_g_Services.GRO_pst_Struct_Create != nullptr) {
            ext->pst_Light = OBJ_g_Services.GRO_pst_Struct_Create(GRO_C_Light);
        }
        if (lost(OBJ_C_IdentityFlag_Lights) && ext->pst_Light != nullptr) {
            // The object leaves the list of visible lights before its light is released, so the
            // list does not keep an object whose light pointer is null.
            if (world != nullptr && world->st_VisibleLights.p_Table != nullptr) {
                TAB_PFtable_RemoveElemWithPointer(&world->st_VisibleLights, object);
            }
            if (OBJ_g_Services.GRO_Release != nullptr) OBJ_g_Services.GRO_Release(ext->pst_Light);
            ext->pst_Light = nullptr;
        }
    }
    // 14. Oriented bounding volume.
    bool bvChanged = false;
    // Gain and loss both need a new block, because the allocation depends on the identity word.
    // The old 12 floats are carried over, and if the allocation fails the old block stays in use.
    if (gained(OBJ_C_IdentityFlag_OBBox) || lost(OBJ_C_IdentityFlag_OBBox)) {
        float* bv = OBJ_pf_AllocBV(newId);
        if (bv != nullptr) {
            if (object->pst_BV != nullptr) std::memcpy(bv, object->pst_BV, 12 * sizeof(float));
            _MEM_Free(object->pst_BV);
            object->pst_BV = bv;
            // The computation is put off until the new identity word is stored.
            bvChanged = true;
        }
    }
    // 15. The new word, then the tables of lost parts.
    object->ul_IdentityFlags = newId;
    // Compares with the final newId, after all withdrawals, so ZDM-like corrections made on the
    // way are taken into account. Hierarchy is absent because FreeHierarchy has already removed
    // the object from its tables.
    const uint32_t lostParts =
        oldId & ~newId &
        (OBJ_C_IdentityFlag_Dyna | OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_Events);
    if (lostParts != 0) OBJ_CleanTablesAfterLoss(object, lostParts);
    // 16.
    if (bvChanged) OBJ_ComputeBV(object, 0, OBJ_C_BV_Current);
}

// Reinitialises the fathers first, from the top of the chain down. Nothing marks a father as done,
// so reinitialising two children of one father runs it twice. A bone does not climb to its father.
void OBJ_Reinit(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
    // The last test stops an object that is its own father from recursing without end.
    if (father != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0 && father != object) {
        OBJ_Reinit(father);
    }
    // Has to follow the recursion, because each nested call ends by setting this global back to
    // null.
    OBJ_g_pCurrentInitObject = object;
    OBJ_RestoreInitialPos(object);
    if (object->pst_Base != nullptr) object->pst_Base->ul_ResetWord = 0;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && object->pst_Base != nullptr &&
        object->pst_Base->pst_Visu != nullptr) {
        GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
        if (visual->pst_Object != nullptr && OBJ_g_Services.GRO_Reinit != nullptr)
            OBJ_g_Services.GRO_Reinit(visual->pst_Object);
        if (visual->pst_Material != nullptr && OBJ_g_Services.MAT_Reinit != nullptr)
            OBJ_g_Services.MAT_Reinit(visual->pst_Material);
        visual->uc_DrawFlags |= 0x10;
    }
    MDF_Reinit(object);
    if (object->pst_Extended != nullptr && object->pst_Extended->pst_Wind != nullptr) {
        if (OBJ_g_Services.Wind_Reinit != nullptr) OBJ_g_Services.Wind_Reinit(object->pst_Extended->pst_Wind);
    }
    OBJ_g_pCurrentInitObject = nullptr;
    // Generated objects keep their sector; others lose both the index and the mark that they are
    // in one.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) == 0) {
        object->l_SectorIndex = 0;
        object->uw_RuntimeFlags &= static_cast<uint16_t>(~OBJ_C_Runtime_InSector);
    }
}

// Handles three independent kinds of reference: script, events and animation tracks. Each is
// skipped when its part or its service is absent.
void OBJ_ResolveAIRef(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_AI) && ext != nullptr && ext->pst_Ai != nullptr) {
        // The references are resolved before the instance is reinitialised, so the
        // reinitialisation starts from resolved ones.
        if (OBJ_g_Services.AI_ResolveInstanceRef != nullptr) OBJ_g_Services.AI_ResolveInstanceRef(ext->pst_Ai);
        if (OBJ_g_Services.AI_ReinitInstance != nullptr) OBJ_g_Services.AI_ReinitInstance(ext->pst_Ai, 0);
    }
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Events) && OBJ_g_Services.EVE_ResolveRefs != nullptr) {
        OBJ_g_Services.EVE_ResolveRefs(object, 1);
    }
    // The track service is tested here once, which lets the helper below call it without a test of
    // its own.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_GameObjectAnim == nullptr || OBJ_g_Services.EVE_ResolveListTrackRef == nullptr) {
        return;
    }
    ANI_st_GameObjectAnim* anim = object->pst_Base->pst_GameObjectAnim;
    auto resolve = [](EVE_tdst_ListTracks_* list) {
        if (list != nullptr) OBJ_g_Services.EVE_ResolveListTrackRef(list, 1);
    };
    // An action kit takes precedence: the mixer slots of the lead animation are looked at only
    // when there is no kit.
    if (anim->pst_ActionKit != nullptr) {
        ACT_st_ActionKit_* kit = anim->pst_ActionKit;
        for (uint32_t a = 0; a < kit->uw_NumberOfAction; ++a) {
            ACT_st_Action_* action = kit->apst_Action[a];
            // The action table may have empty places, which are passed over.
            if (action == nullptr) continue;
            for (uint32_t i = 0; i < action->uc_NumberOfItems; ++i) {
                for (EVE_tdst_ListTracks_* list : action->ast_ActionItem[i].apst_ListTracks) resolve(list);
            }
        }
    } else if (anim->pst_LeadAnim != nullptr && anim->pst_LeadAnim->st_Mixer.pst_Slots != nullptr) {
        AMIX_tdst_Slot_* slots = anim->pst_LeadAnim->st_Mixer.pst_Slots;
        // The flag in slot 0 tells the length of the array, as in ChangeAnimix. Without it only
        // one slot is read, since a longer loop would run past a single-slot array.
        const int32_t n = (slots[0].ul_Flags & AMIX_C_SlotAnimixSet) ? AMIX_C_AnimixSlots : 1;
        for (int32_t i = 0; i < n; ++i) resolve(slots[i].pst_ListTracks);
    }
}
