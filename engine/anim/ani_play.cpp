// Each frame's play of an object's animation: the lead advances by the
// frame's step, actions chain when a clip ends (the time left over goes on
// in the next item within the same frame), blends fade, and the root motion
// moves the object, feeds its dynamics or is cancelled by the lead's mode.
// Also the reference (flash) matrices' upkeep. Called by the per-world
// engine pass, the action kits and the scripts. Main thread.
#include <cmath>

#include "engine/anim/ani_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/act.h"
#include "engine/world/object/eot.h"
#include "engine/world/wor.h"

// Where the object stood before the current play, in its father's space if it has one.
// ANI_PlayGameObjectAnimation sets it afresh for each object, so it is valid only during that
// object's play.
MATH_tdst_Vector_ ANI_gst_PositionBeforeAnimPlayer = {0, 0, 0};

namespace {

// Despite the name, ANI_OneCall takes an object as hidden when this bit is clear.
constexpr uint32_t kHiddenStatus = 0x2;
constexpr uint32_t kSkipWhenHidden = 0x20000;

// Returns a hierarchy only when it has a father, so callers may use pst_Father without a test of
// their own.
OBJ_tdst_Hierarchy_* HierarchyOf(OBJ_tdst_GameObject_* obj) {
    if ((obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || obj->pst_Base == nullptr) return nullptr;
    OBJ_tdst_Hierarchy_* hie = obj->pst_Base->pst_Hierarchy;
    return hie != nullptr && hie->pst_Father != nullptr ? hie : nullptr;
}

MATH_tdst_Vector_ PositionBefore(OBJ_tdst_GameObject_* obj) {
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(obj);
    return hie != nullptr ? hie->st_LocalMatrix.T : obj->pst_GlobalMatrix->T;
}

float Slot0Frequency(ANI_tdst_Anim_* anim) {
    return anim->st_Mixer.pst_Slots != nullptr ? anim->st_Mixer.pst_Slots[0].f_Frequency : 0.0f;
}

bool Paused(const ANI_tdst_Anim_* anim) { return (anim->uw_Flags & ANI_C_AnimPaused) != 0; }

// The frequency of root-motion mode 2: |v| / |v dt| (1 / dt for any
// non-zero speed), 1 without motion, at most 255.
void UpdateFrequency(ANI_tdst_Anim_* anim, const MATH_tdst_Vector_* speed, float dt) {
    const MATH_tdst_Vector_ scaled = {speed->x * dt, speed->y * dt, speed->z * dt};
    const float a = std::sqrt(speed->x * speed->x + speed->y * speed->y + speed->z * speed->z);
    const float b = std::sqrt(scaled.x * scaled.x + scaled.y * scaled.y + scaled.z * scaled.z);
    // A speed of (3, 4, 0) with a step of 0.02 gives 5 / 0.1 = 50. A step of 0 leaves b at 0 and
    // gives 1; a step of 0.002 would give 500 and is held at 255.
    float f = b != 0.0f ? a / b : 1.0f;
    if (f > 255.0f) f = 255.0f;
    AMIX_SetFrequency(&anim->st_Mixer, f);
}

void SetActionOf(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, uint16_t action) {
    uint32_t arg = action == 0xFFFF ? 0xFFFFu : action;
    if (rec->uc_AnimFlags & ANI_C_FlagMode) arg |= ACT_C_Action_FlagMode;
    ACT_SetAction(obj, static_cast<int32_t>(arg), 0, nullptr);
}

// Carries out an action change that was left in the record. A non-zero uc_FreqByte is what marks
// the request as waiting, and its value is the new frequency, with 255 leaving the frequency as
// the action set it.
void ExecutePendingRequest(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec) {
    const uint16_t action = rec->uw_TransitionDest;
    const uint8_t q = rec->uc_FreqByte;
    // Both fields are cleared before the action is set, so the same request cannot run a second
    // time.
    rec->uw_TransitionDest = ACT_C_NoAction;
    rec->uc_FreqByte = 0;
    // The object must stay where it is across the change, so its global matrix is saved here and
    // put back before the reference matrices are recomputed from it.
    const MATH_tdst_Matrix_ global = *obj->pst_GlobalMatrix;
    SetActionOf(obj, rec, action);
    ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
    if (ANI_b_AnimValid(lead)) {
        AMIX_tdst_Slot_* slots = lead->st_Mixer.pst_Slots;
        if (rec->uw_StartFrame != 0 && slots != nullptr && slots[0].ul_Length != 0) {
            AMIX_SlotData data(slots[0]);
            // The start frame counts sixtieths of a second: 90 means 1.5 s. Only slot 0 is moved
            // here; the sync below brings the other slots to its phase.
            EVE_SetTracksTime(&data, static_cast<float>(rec->uw_StartFrame) / 60.0f);
        }
        if (rec->uw_StartFrame != 0) AMIX_SyncSlotsToFirst(&lead->st_Mixer);
        if (q != 255) AMIX_SetFrequency(&lead->st_Mixer, static_cast<float>(q));
    }
    *obj->pst_GlobalMatrix = global;
    ANI_UpdateFlash(obj, 3);
}

// Plays the lead for r0, going round again while a clip that ended leaves time over. r is the time
// still to play and r0 the frame's step, to which the global step is reset at the end. A
// real-freeze blend is prepared before the tracks play and applied after the last round.
void PlayLead(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, float r0) {
    // The bones the mask animations hold fully are left alone by the lead.
    if (ANI_cl_Animask* mask = ANI_pst_MaskInUse(rec)) {
        if (ANI_b_Animask_FullBones(mask, mask->aul_CombinedMask)) EVE_gpul_CurrentAnimaskMask = mask->aul_CombinedMask;
    }
    ANI_cl_Pose stackPose;
    int prepared = 0;
    int firstCapture = 0;
    // Prepared before the lead plays, and again after each action change below, since a change can
    // start a new blend.
    ANI_PrepareForRealFreezeBlend(obj, rec, rec->pst_Skeleton, stackPose, prepared, firstCapture);
    // A frozen record still plays, but with a step of 0, so its tracks run without advancing.
    if (rec->uc_Frozen) r0 = 0.0f;
    float r = r0;
    // A chain of items that all end at once could go round for ever.
    for (int guard = 0; guard < 256; ++guard) {
        // Read again in each round, because an action change or a request may have replaced the
        // lead.
        ANI_tdst_Anim_* L = rec->pst_LeadAnim;
        if (!ANI_b_AnimValid(L)) break;
        if (!Paused(L)) {
            AMIX_tdst_PlayParams_ params = {obj, rec, L, r, 0};
            const bool ended = AMIX_b_Play(params);
            r = params.time;
            if (ended) {
                // Taken before ANI_ChangeAction, which sets the next item's frequency: the time
                // left belongs to the clip that just ended. At a frequency of 30, 0.01 of clip
                // time left is 0.02 of frame time.
                const float f = Slot0Frequency(L);
                r = f != 0.0f ? r * 60.0f / f : 0.0f;
                ANI_ChangeAction(obj, rec);
                // If the change started a blend, that blend existed only for the rest of this
                // frame. The pending step makes its first advance use that rest and not the whole
                // step.
                if ((ANI_b_Blend(rec) || ANI_b_BlendRealFreeze(rec)) && r != 0.0f) {
                    rec->pst_BlendAnim->f_PendingStep = r;
                    rec->pst_BlendAnim->uw_Counter2 |= ANI_C_BlendPendingStep;
                    prepared = 0;
                    ANI_PrepareForRealFreezeBlend(obj, rec, rec->pst_Skeleton, stackPose, prepared, firstCapture);
                }
            } else {
                r = 0.0f;
            }
        } else {
            r = 0.0f;
        }
        // Handled even when the lead is paused, which is how a request restarts a stopped object.
        // The new action gets the frame's step on top of any time left.
        if (rec->uc_FreqByte != 0) {
            ExecutePendingRequest(obj, rec);
            prepared = 0;
            ANI_PrepareForRealFreezeBlend(obj, rec, rec->pst_Skeleton, stackPose, prepared, firstCapture);
            r += r0;
        }
        L = rec->pst_LeadAnim;
        if (r == 0.0f || !ANI_b_AnimValid(L) || Paused(L)) break;
    }
    // The tracks may have changed the global step; the blend has to advance by the frame's own.
    ANI_SetDT(r0);
    if (ANI_b_BlendRealFreeze(rec) && prepared) {
        if ((rec->ul_BlendState & 0x02) == 0) rec->ul_BlendState |= 0x01;
        float L = 0.0f;
        float t = 0.0f;
        float used = 0.0f;
        // While the blend has time left the captured pose is mixed in; once it has run out, its
        // data is cleaned up and the blending state ends.
        if (ANI_b_AdvanceBlend(obj, rec->pst_BlendAnim, r0, &L, &t, &used)) {
            rec->pst_BlendAnim->uw_Counter2 &= static_cast<uint16_t>(~ANI_C_BlendPendingStep);
            ANI_PerformRealFreezeBlend(obj, rec, rec->pst_Skeleton, stackPose, L, t, used, firstCapture);
        } else {
            ANI_CleanupRealFreezeBlend(obj, rec);
            rec->uc_State &= static_cast<uint8_t>(~ANI_C_StateBlending);
        }
    }
    ANI_SetDT(r0);
    // The filter set at the top points into this object's mask, so it must not stay set for the
    // next object's tracks.
    EVE_gpul_CurrentAnimaskMask = nullptr;
}

}  // namespace

// Decides what follows when the lead's clip ends: the same item again, the next item, a pending
// transition, the item the action names for its end, or a stop. The sign of the global step gives
// the direction, so ANI_SetDT must still hold the play's step.
void ANI_ChangeAction(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec) {
    ACT_st_Action_* action = rec->pst_CurrentAction;
    ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
    if (action == nullptr || !ANI_b_AnimValid(lead)) return;
    const bool forwards = ANI_f_GetDT() >= 0.0f;
    // uc_Repeat is the total number of plays: 3 goes 2 (again), 1 (again), 0 (on to the next
    // item). Both 0 and 1 play once.
    if (rec->uc_Repeat > 0) --rec->uc_Repeat;
    if (rec->uc_Repeat != 0) {
        // The tracks wait at the end they reported: the item plays again
        // from its start (or its end backwards), so each repeat takes time.
        const uint32_t n = AMIX_ul_NumberOfSlots(&lead->st_Mixer);
        for (uint32_t i = 0; i < n; ++i) {
            AMIX_tdst_Slot_& slot = lead->st_Mixer.pst_Slots[i];
            if (!ANI_b_SlotValid(slot)) continue;
            if (forwards) {
                // From the start, its first event not yet entered: the
                // root motion goes on from where the object stands.
                AMIX_SlotData data(slot);
                EVE_ReinitData(&data);
            } else {
                AMIX_Slot_SetEnd(slot);
            }
        }
        lead->st_Mixer.pst_Slots[0].ul_Flags &= ~AMIX_C_SlotEnd;
        return;
    }
    int32_t item = forwards ? rec->uc_CurrentItem + 1 : rec->uc_CurrentItem - 1;
    if (item >= action->uc_NumberOfItems || item < 0) {
        // Taken only when running off the end forwards, and ahead of the action's own ending. The
        // destination is cleared before the action is set, so it is not found again.
        if (forwards && item >= action->uc_NumberOfItems && rec->st_PendingTransition.uw_Action != ACT_C_NoAction) {
            const uint16_t next = rec->uw_TransitionDest;
            rec->uw_TransitionDest = ACT_C_NoAction;
            SetActionOf(obj, rec, next);
            return;
        }
        // The action's byte names the item to go on with, and 255 means stop. In an action of 3
        // items, 0 loops to the first and 7 is held to 2, the last.
        item = action->uc_ActionByte;
        if (item != 255 && item >= action->uc_NumberOfItems) item = action->uc_NumberOfItems - 1;
    }
    // The second test catches an action without items, for which the clamp above would give -1.
    if (item == 255 || action->uc_NumberOfItems == 0) {
        lead->uw_Flags |= ANI_C_AnimPaused | ANI_C_AnimStopped;
        return;
    }
    ACT_st_ActionItem_* it = &action->ast_ActionItem[item];
    // An item that follows itself keeps its slot coefficients; another item starts with them
    // reset.
    const bool same = item == rec->uc_CurrentItem;
    AMIX_SetTrackLists(&lead->st_Mixer, obj, it->apst_ListTracks, same ? 1 : 0, 0, 0);
    if (!same) AMIX_ResetAllCoeffs(&lead->st_Mixer);
    rec->uc_CurrentItem = static_cast<uint8_t>(item);
    ACT_UpdateActionMirror(rec, it);
    if (it->pst_Shape != nullptr) ANI_ChangeShape(obj, it->pst_Shape);
    rec->uc_Repeat = it->uc_Repeat;
    // Playing backwards, the new item has to start from its end.
    if (!forwards) {
        const uint32_t n = AMIX_ul_NumberOfSlots(&lead->st_Mixer);
        for (uint32_t i = 0; i < n; ++i)
            if (ANI_b_SlotValid(lead->st_Mixer.pst_Slots[i])) AMIX_Slot_SetEnd(lead->st_Mixer.pst_Slots[i]);
    }
    if ((obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && obj->pst_Base->pst_Dyna != nullptr &&
        OBJ_g_Services.DYN_SetFlags != nullptr) {
        // Moves three bits of the item's flag to where the dynamics keep them: 0x10 becomes
        // 0x40000 and 0x70 becomes 0x1C0000, which is the mask passed beside them.
        const uint32_t flags = static_cast<uint32_t>(it->uc_Flag & 0x70) << 14;
        OBJ_g_Services.DYN_SetFlags(obj->pst_Base->pst_Dyna, 0x1C0000u, flags);
    }
    // Takes the item's play mode and lifts the pause; the other flags, such as the mirror set just
    // above, are kept.
    lead->uw_Flags = static_cast<uint16_t>((lead->uw_Flags & ~(ANI_C_AnimPlayModeMask | ANI_C_AnimPaused)) |
                                           (it->uc_Flag & ANI_C_AnimPlayModeMask));
    AMIX_SetFrequency(&lead->st_Mixer, it->f_Frequency);
}

// Runs one object's frame: mask weights, lead, blend, masks, then the root motion. The tracks read
// the step from a global, so dt is put there for the length of the call and the former value is
// restored on both ways out.
void ANI_PlayGameObjectAnimation(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, float dt,
                                 MATH_tdst_Vector_* speed) {
    // The global position before any track runs; the root motion is measured against it and, in
    // some modes, undone to it.
    const MATH_tdst_Vector_ P0 = obj->pst_GlobalMatrix->T;
    ANI_gst_PositionBeforeAnimPlayer = PositionBefore(obj);
    const float saved = ANI_f_GetDT();
    ANI_SetDT(dt);
    if (ANI_cl_Animask* mask = ANI_pst_MaskInUse(rec)) ANI_Animask_UpdateBlendCoeff(mask);
    ANI_tdst_Anim_* L = rec->pst_LeadAnim;
    if (!ANI_b_AnimValid(L) || L->st_Mixer.f_Frequency == 0.0f) {
        ANI_SetDT(saved);
        return;
    }
    if (!Paused(L) && speed != nullptr && (L->uw_Flags & ANI_C_AnimPlayModeMask) == 2) UpdateFrequency(L, speed, dt);
    // A paused lead still goes in when a request waits, because requests are carried out only in
    // PlayLead.
    if (!Paused(L) || rec->uc_FreqByte != 0) PlayLead(obj, rec, dt);
    // Tested after the lead, whose action change may have just started a blend. PlayLead leaves
    // the global step at what it played, so with a frozen record this blend gets a step of 0 as
    // well.
    if (ANI_b_Blend(rec)) {
        ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
        if (!ANI_b_AdvanceBlend(obj, blend, ANI_f_GetDT(), nullptr, nullptr, nullptr)) {
            ANI_CleanupRealFreezeBlend(obj, rec);
            rec->uc_State &= static_cast<uint8_t>(~ANI_C_StateBlending);
        } else {
            if (speed != nullptr && (blend->uw_Flags & ANI_C_AnimPlayModeMask) == 2) UpdateFrequency(blend, speed, dt);
            ANI_b_BlendMagicBox(obj, rec, blend, ANI_f_GetDT());
        }
    }
    ANI_cl_Animask* mask = ANI_pst_MaskInUse(rec);
    // Masks wait while a blend runs. One that is partly faded has to be mixed with the lead's
    // pose; otherwise its tracks can simply be played over the bones.
    if (mask != nullptr && !ANI_b_Blend(rec)) {
        uint32_t partly[2];
        if (ANI_b_Animask_PartlyFadedBones(mask, partly)) {
            ANI_RenderBlend(obj);
        } else {
            ANI_Animask_Play(mask, obj, rec);
        }
    }
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(obj);
    // For a child the root motion went into the local matrix, so the global one must be brought up
    // to date before the movement is measured.
    if (hie != nullptr) OBJ_ComputeGlobalWhenHie(obj);
    L = rec->pst_LeadAnim;
    const int mode = ANI_b_AnimValid(L) ? (L->uw_Flags & ANI_C_AnimPlayModeMask) : -1;
    const bool dyna = (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && obj->pst_Base->pst_Dyna != nullptr;
    // Mode 6 cancels the root motion. Mode 0 on an object with dynamics turns it into a speed,
    // which needs a step other than 0 to divide by. In the other cases the object stays where the
    // animation moved it.
    if (mode == 6 || (mode == 0 && dyna && dt != 0.0f)) {
        const MATH_tdst_Vector_ moved = obj->pst_GlobalMatrix->T;
        MATH_tdst_Vector_ d = {moved.x - P0.x, moved.y - P0.y, moved.z - P0.z};
        obj->pst_GlobalMatrix->T = P0;
        if (hie != nullptr) {
            OBJ_ComputeLocalWhenHie(obj);
            MATH_tdst_Matrix_ inverse;
            MATH_InvertMatrix(&inverse, hie->pst_Father->pst_GlobalMatrix);
            MATH_tdst_Vector_ local;
            // A child's reference matrices are kept in its father's space, so the movement is
            // taken there before it is subtracted.
            MATH_TransformVector(&local, &inverse, &d);
            const MATH_tdst_Vector_ back = {-local.x, -local.y, -local.z};
            ANI_UpdateFlashAfterMagicBoxTranslation(obj, &back, 3);
        } else {
            const MATH_tdst_Vector_ back = {-d.x, -d.y, -d.z};
            // The references go back along with the object; otherwise the next play would start
            // from where the cancelled motion had led.
            ANI_UpdateFlashAfterMagicBoxTranslation(obj, &back, 3);
        }
        if (mode == 0) {
            // Movement per second: 0.1 in a step of 0.02 gives 5.
            const MATH_tdst_Vector_ v = {d.x / dt, d.y / dt, d.z / dt};
            DYN_SetHorizontalSpeedComponent(obj->pst_Base->pst_Dyna, &v);
        }
    }
    ANI_SetDT(saved);
}

// Plays one object with the global step. A hidden object is skipped only if its control flags ask
// for it; otherwise it goes on animating unseen.
void ANI_OneCall(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr) return;
    const uint32_t status = obj->ul_StatusAndControlFlags;
    const bool hidden = (status & kHiddenStatus) == 0 || (status & (0x4u | OBJ_C_ControlFlag_ForceInvisible)) != 0;
    if (hidden && (status & kSkipWhenHidden)) return;
    MATH_tdst_Vector_ speed;
    MATH_tdst_Vector_* given = nullptr;
    if ((obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && obj->pst_Base->pst_Dyna != nullptr) {
        DYN_GetSpeedVector(obj->pst_Base->pst_Dyna, &speed);
        const float k = DYN_f_GetSpeedFactor(obj->pst_Base->pst_Dyna);
        speed = {speed.x * k, speed.y * k, speed.z * k};
        // Stays null without dynamics, and the frequency of root-motion mode 2 is then left alone.
        given = &speed;
    }
    ANI_PlayGameObjectAnimation(obj, rec, ANI_f_GetDT(), given);
    // This bit lasts until the object has been played while visible.
    if (!hidden) rec->uc_AnimFlags &= static_cast<uint8_t>(~0x01);
}

void ANI_MainCall(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_Anims;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell != nullptr && cell < table->p_NextElem; ++cell) {
        auto* obj = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        // Removed objects leave holes in the table, so an empty cell is skipped and does not end
        // the walk.
        if (TAB_b_IsAHole(obj) || obj->pst_Base == nullptr || ANI_pst_Record(obj) == nullptr) continue;
        if ((obj->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) continue;
        ANI_OneCall(obj);
    }
}

// Refreshes the pose without letting time pass. The event context is saved around it, so a call
// made while tracks are running does not disturb them. With a step of 0, mode 0 leaves the
// dynamics' speed untouched.
void ANI_UpdateAnimation(OBJ_tdst_GameObject_* obj) {
    const float saved = ANI_f_GetDT();
    const ANI_tdst_Context_ context = ANI_SaveContext();
    ANI_SetDT(0.0f);
    ANI_OneCall(obj);
    ANI_RestoreContext(context);
    ANI_SetDT(saved);
}

namespace {

// 0 is the lead and 1 the blend, and each counts only while its bit of uc_State (0x01 or 0x02) is
// set. Any other number gives null, so the functions below then do nothing or return 0.
ANI_tdst_Anim_* AnimOf(OBJ_tdst_GameObject_* obj, int anim) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr || anim < 0 || anim > 1 || (rec->uc_State & (1u << anim)) == 0) return nullptr;
    ANI_tdst_Anim_* a = anim == 0 ? rec->pst_LeadAnim : rec->pst_BlendAnim;
    return ANI_b_AnimValid(a) ? a : nullptr;
}

}  // namespace

float ANI_GetFrequency(OBJ_tdst_GameObject_* obj, int anim) {
    ANI_tdst_Anim_* a = AnimOf(obj, anim);
    return a != nullptr ? a->st_Mixer.f_Frequency : 0.0f;
}

void ANI_SetFrequency(OBJ_tdst_GameObject_* obj, int anim, float frequency) {
    if (ANI_tdst_Anim_* a = AnimOf(obj, anim)) AMIX_SetFrequency(&a->st_Mixer, frequency);
}

// Frames are sixtieths of a second, so 45 is 0.75 s. Slot 0 is moved and the others follow its
// phase. Either of the two low flag bits refreshes both reference matrices.
void ANI_SetCurrentFrame(OBJ_tdst_GameObject_* obj, int anim, float frame, int flags) {
    ANI_tdst_Anim_* a = AnimOf(obj, anim);
    if (a == nullptr || a->st_Mixer.pst_Slots == nullptr) return;
    AMIX_tdst_Slot_& first = a->st_Mixer.pst_Slots[0];
    if (first.ul_Length != 0) {
        {
            AMIX_SlotData data(first);
            EVE_SetTracksTime(&data, frame / 60.0f);
        }
        AMIX_SyncSlotsToFirst(&a->st_Mixer);
    }
    if (flags & 3) ANI_UpdateFlash(obj, 3);
}

// ---------------------------------------------------------------------------
// Reference matrices
// ---------------------------------------------------------------------------

void ANI_UpdateFlash(OBJ_tdst_GameObject_* obj, unsigned char mode) {
    // Bit 0x1 of the mode recomputes the lead's reference matrix and bit 0x2 the blend's. The
    // event context and the running flag are saved around it, as this may be called from within a
    // running track.
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr || (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) == 0 ||
        !ANI_b_AnimValid(rec->pst_LeadAnim))
        return;
    const ANI_tdst_Context_ context = ANI_SaveContext();
    const int32_t running = EVE_gpi_EVERunning != nullptr ? *EVE_gpi_EVERunning : 0;
    if (mode & 0x1) {
        ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
        AMIX_RecomputeRefMatrix(&lead->st_Mixer, obj, lead, OBJ_pst_GetFlashMatrix(obj));
    }
    if ((mode & 0x2) && ANI_b_Blend(rec)) {
        ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
        AMIX_RecomputeRefMatrix(&blend->st_Mixer, obj, blend, &blend->st_RefMatrix);
    }
    ANI_RestoreContext(context);
    if (EVE_gpi_EVERunning != nullptr) *EVE_gpi_EVERunning = running;
}

// Shifts the references without recomputing them. The vector must be in the space they are kept
// in: the father's for a child, else the world's. The blend's matrix moves even if the object has
// no flash matrix.
void ANI_UpdateFlashAfterMagicBoxTranslation(OBJ_tdst_GameObject_* obj, const MATH_tdst_Vector_* v, unsigned char mode) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr) return;
    if ((mode & 0x1) && (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix)) {
        if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(obj)) {
            flash->T.x += v->x;
            flash->T.y += v->y;
            flash->T.z += v->z;
        }
    }
    if ((mode & 0x2) && ANI_b_Blend(rec)) {
        MATH_tdst_Matrix_& ref = rec->pst_BlendAnim->st_RefMatrix;
        ref.T.x += v->x;
        ref.T.y += v->y;
        ref.T.z += v->z;
    }
}

// Takes the references from one space to another when the object's father changes. The inverse
// comes from the father found in the object's hierarchy, so that link must be in place at the
// call. With a null newFather the inverse is used alone, which is the reverse of
// ANI_RemoveHierarchyOnFlash.
void ANI_ApplyHierarchyOnFlash(OBJ_tdst_GameObject_* obj, OBJ_tdst_GameObject_* newFather) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    OBJ_tdst_Hierarchy_* hie = rec != nullptr ? HierarchyOf(obj) : nullptr;
    if (hie == nullptr || !ANI_b_AnimValid(rec->pst_LeadAnim) || hie->pst_Father == newFather) return;
    MATH_tdst_Matrix_ S;
    MATH_InvertMatrixForScaledAnim(&S, hie->pst_Father->pst_GlobalMatrix);
    if (newFather != nullptr) {
        // Copied first, because S is both an operand and the destination; the matrices below are
        // copied for the same reason.
        const MATH_tdst_Matrix_ inv = S;
        MATH_MulMatrixMatrixForScaledAnim(&S, newFather->pst_GlobalMatrix, &inv);
    }
    if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(obj)) {
        const MATH_tdst_Matrix_ f = *flash;
        MATH_MulMatrixMatrixForScaledAnim(flash, &f, &S);
    }
    if (ANI_b_Blend(rec)) {
        const MATH_tdst_Matrix_ r = rec->pst_BlendAnim->st_RefMatrix;
        MATH_MulMatrixMatrixForScaledAnim(&rec->pst_BlendAnim->st_RefMatrix, &r, &S);
    }
}

// Multiplies the references by the father's matrix, taking them from its space to the world's.
// Call it while the link to the father still stands: without one it returns and changes nothing.
void ANI_RemoveHierarchyOnFlash(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    OBJ_tdst_Hierarchy_* hie = rec != nullptr ? HierarchyOf(obj) : nullptr;
    if (hie == nullptr || !ANI_b_AnimValid(rec->pst_LeadAnim)) return;
    const MATH_tdst_Matrix_* father = hie->pst_Father->pst_GlobalMatrix;
    if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(obj)) {
        const MATH_tdst_Matrix_ f = *flash;
        MATH_MulMatrixMatrixForScaledAnim(flash, &f, father);
    }
    if (ANI_b_Blend(rec)) {
        const MATH_tdst_Matrix_ r = rec->pst_BlendAnim->st_RefMatrix;
        MATH_MulMatrixMatrixForScaledAnim(&rec->pst_BlendAnim->st_RefMatrix, &r, father);
    }
}
