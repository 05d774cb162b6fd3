// Changing an object's action: transition rules, the blend from the old
// animation, the hand-over of the item's track lists to the mixer and the
// phase of the new action; the small accessors of the script library.
// Main thread.
#include "engine/base/log.h"
#include "engine/world/object/act.h"
#include "engine/world/object/obj_local.h"

// Changes the action an object plays and gives scripts access to it. ACT_SetAction is the centre:
// it unpacks the mode bits of its argument, picks a transition from the kit's tables, lets
// StartBlend move the old animation aside, then sets up the lead animation from item 0 of the new
// action. The animation record found by RecordOf carries the state between calls, including the
// pending transition and its destination. Engine services are reached through OBJ_g_Services, and
// most steps are skipped when their service is not installed.
int32_t g_bUseTransition = 1;
bool ACT_gb_EVERunning = false;
bool ACT_gb_AIRunning = false;

// The identity flag and pst_Base are both tested before the record is read. Callers treat null as
// an object without animation and do nothing or return a default.
static ANI_st_GameObjectAnim* RecordOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 ||
        object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_GameObjectAnim;
}

static AMIX_tdst_Slot_* FirstSlot(ANI_tdst_Anim_* animation) {
    return animation != nullptr ? animation->st_Mixer.pst_Slots : nullptr;
}

// The flag on slot 0 speaks for the whole array: with it there are AMIX_C_AnimixSlots slots,
// without it just one. Setting it on a one-slot array would send later loops past the end.
uint32_t AMIX_GetNumberOfSlots(const AMIX_cl_Animix* mixer) {
    if (mixer->pst_Slots == nullptr) return 0;
    return (mixer->pst_Slots[0].ul_Flags & AMIX_C_SlotAnimixSet) ? AMIX_C_AnimixSlots : 1;
}

bool AMIX_HasAnimixSet(const AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_GetNumberOfSlots(mixer);
    // Slot 0 holds the base animation and does not count as part of the set.
    for (uint32_t i = 1; i < n; ++i) {
        if (mixer->pst_Slots[i].pst_ListTracks != nullptr && mixer->pst_Slots[i].p_TrackData != nullptr) return true;
    }
    return false;
}

// Other slots are set to the same fraction of their own length as slot 0. With lengths 100 and 50,
// a time of 1.0 on slot 0 becomes 0.5 on the other. A slot 0 of length 0 ends the call early,
// which also keeps it from being a divisor.
void AMIX_SetTracksTime(AMIX_cl_Animix* mixer, float time) {
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    if (slots == nullptr || slots[0].ul_Length == 0) return;
    if (OBJ_g_Services.EVE_SetTracksTime != nullptr) OBJ_g_Services.EVE_SetTracksTime(&slots[0], time);
    const uint32_t n = AMIX_GetNumberOfSlots(mixer);
    for (uint32_t i = 1; i < n; ++i) {
        AMIX_tdst_Slot_& slot = slots[i];
        if (slot.pst_ListTracks == nullptr || slot.p_TrackData == nullptr) continue;
        slot.ul_Flags &= ~AMIX_C_SlotTimeSet;
        const float scaled = time * static_cast<float>(slot.ul_Length) / static_cast<float>(slots[0].ul_Length);
        if (OBJ_g_Services.EVE_SetTracksTime != nullptr) OBJ_g_Services.EVE_SetTracksTime(&slot, scaled);
    }
}

void ANI_SetAnimMirrored(ANI_tdst_Anim_* animation, bool mirrored) {
    if (animation == nullptr) return;
    if (mirrored) {
        animation->uw_Flags |= ANI_C_AnimMirrored;
    } else {
        animation->uw_Flags &= static_cast<uint16_t>(~ANI_C_AnimMirrored);
    }
}

// The fallback gives the animation a single slot, and that allocation may fail on its own, so
// users test pst_Slots as well as the animation.
static ANI_tdst_Anim_* AllocAnim(OBJ_tdst_GameObject_* object) {
    if (OBJ_g_Services.ANI_AllocAnim != nullptr) return OBJ_g_Services.ANI_AllocAnim(object);
    auto* animation = OBJ_AllocZero<ANI_tdst_Anim_>("ANI::Anim");
    if (animation != nullptr) {
        animation->st_Mixer.pst_Slots = OBJ_AllocZero<AMIX_tdst_Slot_>("ANI::Slots");
        MATH_SetIdentityMatrix(&animation->st_RefMatrix);
    }
    return animation;
}

// Looks up the entry for going from one action's item to a destination. The table is keyed by
// destination and must be sorted, which the loader ensures; the value found is the address of the
// transition record.
ACT_tdst_Transition_* ACT_pst_FindTransition(ACT_st_ActionKit_* kit, uint16_t from, uint8_t item, uint16_t to) {
    if (kit == nullptr || from == ACT_C_NoAction || from >= kit->uw_NumberOfAction) return nullptr;
    ACT_st_Action_* action = kit->apst_Action[from];
    if (action == nullptr || item >= action->uc_NumberOfItems) return nullptr;
    const BAS_tdst_barray_* table = action->ast_ActionItem[item].pst_Transitions;
    if (table == nullptr) return nullptr;
    const uintptr_t found = BAS_bsearch(to, table);
    return found == BAS_Cul_NotFound ? nullptr : reinterpret_cast<ACT_tdst_Transition_*>(found);
}

// Needs the lead animation to exist to have any effect. The object's own mirror setting is written
// first and the item's flag then flips it, so a mirrored item on a mirrored object plays
// unmirrored.
void ACT_UpdateActionMirror(ANI_st_GameObjectAnim* record, ACT_st_ActionItem_* item) {
    const bool mirror = (record->uc_AnimFlags & ANI_C_FlagMirror) != 0;
    ANI_SetAnimMirrored(record->pst_LeadAnim, mirror);
    if (item == nullptr || (item->uw_Word & ACT_C_ItemMirror) == 0) return;
    if (record->pst_LeadAnim != nullptr) record->pst_LeadAnim->uw_Flags ^= ANI_C_AnimMirrored;
}

// Starts the blend from the lead animation (step 8b).
static void StartBlend(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* R, const ACT_tdst_Transition_& S) {
    const bool running = (R->uc_State & ANI_C_StateBlending) != 0;
    // A new blend animation is made only when no blend is running; a blending state without one
    // ends the call below.
    if (R->pst_BlendAnim == nullptr && !running) R->pst_BlendAnim = AllocAnim(object);
    ANI_tdst_Anim_* blend = R->pst_BlendAnim;
    ANI_tdst_Anim_* lead = R->pst_LeadAnim;
    if (blend == nullptr || lead == nullptr) return;
    // Interrupting a blend renders its present pose first, so the new blend can start from it. The
    // flag set further down records this, so a third change during the same blend does not render
    // again.
    if (running && (blend->uc_TransitionFlags & (ACT_C_TF_BlendRunning | 0x20)) == 0) {
        if (OBJ_g_Services.ANI_RenderBlend != nullptr) OBJ_g_Services.ANI_RenderBlend(object);
        R->ul_BlendState = 2;
    }
    R->uc_State |= ANI_C_StateBlending;
    if (OBJ_g_Services.ANI_CleanupRealFreezeBlend != nullptr) OBJ_g_Services.ANI_CleanupRealFreezeBlend(object, R);
    // The copy hands the lead's slot array to the blend, and the lead takes over the blend's
    // former array. Without saving that pointer first, both animations would share one array and
    // the other would be lost.
    AMIX_tdst_Slot_* formerBlendSlots = blend->st_Mixer.pst_Slots;
    *blend = *lead;
    lead->st_Mixer.pst_Slots = formerBlendSlots;
    AMIX_tdst_Slot_* leadSlots = lead->st_Mixer.pst_Slots;
    AMIX_tdst_Slot_* blendSlots = blend->st_Mixer.pst_Slots;
    // Both arrays must have the full set before the loop runs, since a one-slot array would be
    // overrun.
    if (leadSlots != nullptr && blendSlots != nullptr && (blendSlots[0].ul_Flags & AMIX_C_SlotAnimixSet) &&
        (leadSlots[0].ul_Flags & AMIX_C_SlotAnimixSet)) {
        for (int32_t i = 0; i < AMIX_C_AnimixSlots; ++i) {
            leadSlots[i].f_A = blendSlots[i].f_A;
            leadSlots[i].f_B = blendSlots[i].f_B;
            leadSlots[i].ul_Flags = blendSlots[i].ul_Flags;
        }
    }
    // The array taken over still names the track lists of an earlier blend, which must not play as
    // part of the lead.
    for (uint32_t i = 0; i < AMIX_GetNumberOfSlots(&lead->st_Mixer); ++i) leadSlots[i].pst_ListTracks = nullptr;
    // A stale reference matrix is recomputed for the blend; otherwise the flash matrix replaces
    // it, and if there is none the one copied from the lead stands.
    if (blendSlots != nullptr && AMIX_HasAnimixSet(&blend->st_Mixer) &&
        (blendSlots[0].ul_Flags & AMIX_C_SlotRefMatrixStale)) {
        blendSlots[0].ul_Flags &= ~AMIX_C_SlotRefMatrixStale;
        if (OBJ_g_Services.RecomputeRefMatrix != nullptr) {
            OBJ_g_Services.RecomputeRefMatrix(&blend->st_Mixer, object, blend, &blend->st_RefMatrix);
        }
    } else if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(object)) {
        blend->st_RefMatrix = *flash;
    }
    // The source action and item are read from the record, so this must run before ACT_SetAction
    // writes the new ones.
    blend->uc_BlendLength = S.uc_Blend;
    blend->uw_SrcAction = R->uw_CurrentAction;
    blend->uc_SrcItem = R->uc_CurrentItem;
    blend->uc_TransitionFlags = static_cast<uint8_t>(S.uc_Flag | (running ? ACT_C_TF_BlendRunning : 0));
    blend->uw_Counter1 = 0;
    blend->uw_Counter2 = 0;
    if (blend->uw_Flags & ANI_C_AnimEnded) {
        blend->uc_TransitionFlags |= ACT_C_TF_Ended;
        blend->uw_Counter2 |= 0x2;
    }
}

// Takes an action number with mode bits packed into it. The bits are stripped before the number is
// compared or used as an index. The action finally played may differ from the one asked for, when
// a transition puts another in between.
void ACT_SetAction(OBJ_tdst_GameObject_* object, int32_t actionArgument, int force, const ACT_tdst_Transition_* given) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    if (R == nullptr) return;
    // 1.-2.
    R->uc_AnimFlags |= ANI_C_FlagActionSet;
    if (R->pst_LeadAnim != nullptr) R->pst_LeadAnim->uw_Flags &= static_cast<uint16_t>(~ANI_C_AnimMirrored);
    uint32_t arg = static_cast<uint32_t>(actionArgument);
    int restart = 0;
    bool transitionMode = false;
    // The restart bit implies force, and is also remembered apart from it, since it changes the
    // choice of default transition below.
    if (arg & ACT_C_Action_Restart) {
        arg &= ~ACT_C_Action_Restart;
        force = 1;
        restart = 1;
    }
    if (arg & ACT_C_Action_TransitionMode) {
        transitionMode = true;
        arg &= ~ACT_C_Action_TransitionMode;
    }
    if (arg & ACT_C_Action_FlagMode) {
        R->uc_AnimFlags |= ANI_C_FlagMode;
        arg &= ~ACT_C_Action_FlagMode;
    } else {
        R->uc_AnimFlags &= static_cast<uint8_t>(~ANI_C_FlagMode);
    }
    int32_t action = static_cast<int32_t>(arg);
    // 3.-5.
    if (!force && action == R->uw_CurrentAction && R->pst_LeadAnim != nullptr) {
        if ((R->pst_LeadAnim->uw_Flags & ANI_C_AnimEnded) == 0) {
            R->c_Restart = 0;
            return;
        }
        force = 1;
    }
    R->c_Restart = force ? 1 : 0;
    ACT_st_ActionKit_* kit = R->pst_ActionKit;
    if (kit == nullptr || action < 0 || action >= kit->uw_NumberOfAction) return;
    // 6. The pending transition.
    ACT_tdst_Transition_ P = {ACT_C_NoAction, 0, 0};
    bool pending = false;
    // P keeps a copy because the record's pending entry is cleared before step 7 needs its flags.
    if (g_bUseTransition && R->st_PendingTransition.uw_Action != ACT_C_NoAction) {
        P = R->st_PendingTransition;
        pending = true;
        if (R->uw_TransitionDest == action) {
            R->st_PendingTransition.uw_Action = ACT_C_NoAction;
            return;
        }
    }
    R->st_PendingTransition.uw_Action = ACT_C_NoAction;
    // 7. The transition to take.
    ACT_tdst_Transition_ S = {ACT_C_NoAction, 0, 0};
    bool hasS = false;
    const uint16_t current = R->uw_CurrentAction;
    if (g_bUseTransition && R->pst_CurrentAction != nullptr) {
        // A transition supplied by the caller takes the place of the table search. It is taken
        // directly if it names another action than the one asked for, or in transition mode when
        // the action really changes.
        if (given != nullptr) {
            if (given->uw_Action != action || (transitionMode && action != current)) {
                S = *given;
                hasS = true;
            }
        } else if (const ACT_tdst_Transition_* found =
                       ACT_pst_FindTransition(kit, current, R->uc_CurrentItem, static_cast<uint16_t>(action))) {
            S = *found;
            hasS = true;
        }
        if (hasS && action == current && (S.uc_Flag & ACT_C_TF_Default)) hasS = false;
        // With no direct transition, the target's entry from itself to itself serves as its
        // default way in, if flagged so. Going from 3 to 5 without an entry 3 to 5, the entry 5 to
        // 5 with blend 8 gives a blend of 8.
        if (!hasS && (!pending || (P.uc_Flag & ACT_C_TF_Restart) || R->uw_TransitionDest != ACT_C_NoAction)) {
            const ACT_tdst_Transition_* candidate =
                given != nullptr ? given
                                 : ACT_pst_FindTransition(kit, static_cast<uint16_t>(action), 0,
                                                          static_cast<uint16_t>(action));
            if (candidate != nullptr && (candidate->uc_Flag & ACT_C_TF_Default)) {
                S = *candidate;
                hasS = true;
                // Setting the current action again does not use its default transition unless the
                // caller or the transition asks for a restart.
                if (restart == 0 && action == current && (candidate->uc_Flag & ACT_C_TF_Restart) == 0) hasS = false;
            }
        }
    }
    // 8.-9.
    float oldTime = 0.0f;
    float oldTotal = 0.0f;
    if (hasS) {
        // The old time must be read before StartBlend, which swaps the slot arrays.
        AMIX_tdst_Slot_* slot = FirstSlot(R->pst_LeadAnim);
        if ((S.uc_Flag & (ACT_C_TF_SamePhase | ACT_C_TF_MirrorPhase)) && slot != nullptr &&
            OBJ_g_Services.EVE_GetTracksTime != nullptr) {
            OBJ_g_Services.EVE_GetTracksTime(slot, 0, &oldTime, &oldTotal);
        }
        if (S.uc_Blend & ACT_C_BlendLengthMask) StartBlend(object, R, S);
        // If the transition from 3 to 5 names action 7, then 7 is played now, while 5 is kept as
        // the destination and the transition stays pending.
        R->uw_TransitionDest = static_cast<uint16_t>(action);
        R->st_PendingTransition = S;
        action = S.uw_Action;
    } else if (R->uc_State & ANI_C_StateBlending) {
        R->uc_State &= static_cast<uint8_t>(~ANI_C_StateBlending);
    }
    // 10. A transition naming no action of the kit plays nothing.
    ACT_st_Action_* next = action >= 0 && action < kit->uw_NumberOfAction ? kit->apst_Action[action] : nullptr;
    R->pst_CurrentAction = next;
    R->uw_CurrentAction = static_cast<uint16_t>(action);
    if (next == nullptr || next->uc_NumberOfItems == 0) {
        R->uc_State &= static_cast<uint8_t>(~(ANI_C_StatePlaying | ANI_C_StateBlending));
        return;
    }
    // 11.
    ACT_st_ActionItem_* item = &next->ast_ActionItem[0];
    if (R->pst_LeadAnim == nullptr || reinterpret_cast<uintptr_t>(R->pst_LeadAnim) == 0xFFFFFFFFu)
        R->pst_LeadAnim = AllocAnim(object);
    ANI_tdst_Anim_* lead = R->pst_LeadAnim;
    if (lead == nullptr) return;
    if (OBJ_g_Services.SetTrackLists != nullptr) {
        OBJ_g_Services.SetTrackLists(&lead->st_Mixer, object, item->apst_ListTracks, 1, 0, force == 0 ? 1 : 0);
    }
    ACT_UpdateActionMirror(R, item);
    if (item->pst_Shape != nullptr && OBJ_g_Services.ANI_ChangeShape != nullptr)
        OBJ_g_Services.ANI_ChangeShape(object, item->pst_Shape);
    R->uc_State |= ANI_C_StatePlaying;
    R->uc_CurrentItem = 0;
    R->uc_Repeat = item->uc_Repeat;
    // Bits 4 to 6 of the item's flag byte go to bits 18 to 20 of the dynamics flags: 0x50 gives 5,
    // shifted to 0x140000. The mask 0x1C0000 covers just those three bits.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && object->pst_Base->pst_Dyna != nullptr &&
        OBJ_g_Services.DYN_SetFlags != nullptr) {
        OBJ_g_Services.DYN_SetFlags(object->pst_Base->pst_Dyna, 0x1C0000u,
                                    static_cast<uint32_t>((item->uc_Flag >> 4) & 0x7) << 18);
    }
    // The low four bits of the item's flag become the play mode, and the ended mark of the
    // previous action is dropped.
    lead->uw_Flags = static_cast<uint16_t>(
        (lead->uw_Flags & ~(ANI_C_AnimPlayModeMask | ANI_C_AnimEnded)) | (item->uc_Flag & 0x0F));
    if (item->f_Frequency != lead->st_Mixer.f_Frequency) {
        lead->st_Mixer.f_Frequency = item->f_Frequency;
        if (OBJ_g_Services.UpdateFrequencies != nullptr) OBJ_g_Services.UpdateFrequencies(&lead->st_Mixer);
    }
    if (hasS) {
        // The slot is fetched anew because a blend has given the lead another array.
        AMIX_tdst_Slot_* slot = FirstSlot(lead);
        if ((S.uc_Flag & (ACT_C_TF_SamePhase | ACT_C_TF_MirrorPhase)) && slot != nullptr &&
            OBJ_g_Services.EVE_GetTracksTime != nullptr) {
            float newTotal = 0.0f;
            OBJ_g_Services.EVE_GetTracksTime(slot, 0, nullptr, &newTotal);
            // An old action of no length has no phase: it starts at 0.
            float phase = oldTotal > 0.0f ? oldTime / oldTotal : 0.0f;
            // An old action at 0.5 of 2.0 has phase 0.25, so a new one of length 4.0 starts at
            // 1.0; with the mirror flag the phase is 0.75 and the start 3.0. If both flags are
            // set, the plain phase wins.
            if ((S.uc_Flag & ACT_C_TF_MirrorPhase) && (S.uc_Flag & ACT_C_TF_SamePhase) == 0) phase = 1.0f - phase;
            const float start = newTotal * phase;
            AMIX_SetTracksTime(&lead->st_Mixer, start);
            if (OBJ_g_Services.AdjustTimeAccum != nullptr)
                OBJ_g_Services.AdjustTimeAccum(&lead->st_Mixer, 60.0f * start);
            if (OBJ_g_Services.ANI_UpdateFlash != nullptr) OBJ_g_Services.ANI_UpdateFlash(object, 1);
        }
        // The transition led straight to the destination, so nothing remains to be played after
        // it.
        if (R->uw_TransitionDest == R->uw_CurrentAction) {
            R->st_PendingTransition.uw_Action = ACT_C_NoAction;
            R->uw_TransitionDest = ACT_C_NoAction;
        }
    }
    // A start frame set by a script replaces the phase found above. Frames count in sixtieths of a
    // second: 30 gives 0.5.
    if (ACT_gb_AIRunning && R->uw_StartFrame != 0) {
        AMIX_SetTracksTime(&lead->st_Mixer, static_cast<float>(R->uw_StartFrame) * 0.01666666753590107f);
        R->c_Restart = 0;
    }
    if (!AMIX_HasAnimixSet(&lead->st_Mixer) && OBJ_g_Services.ANI_UpdateAnimation != nullptr)
        OBJ_g_Services.ANI_UpdateAnimation(object);
}

int ACT_HasKit(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    return R != nullptr && R->pst_ActionKit != nullptr ? 1 : 0;
}

int32_t ACT_GetAction(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    return R != nullptr ? R->uw_CurrentAction : ACT_C_NoAction;
}

int32_t ACT_GetActionCount(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    return R != nullptr && R->pst_ActionKit != nullptr ? R->pst_ActionKit->uw_NumberOfAction : 0;
}

// The stored frame is cleared after the change, so it does not carry over into later ones.
void ACT_SetActionFrameZero(OBJ_tdst_GameObject_* object, int32_t action, int force) {
    ACT_SetAction(object, action, force, nullptr);
    if (ANI_st_GameObjectAnim* R = RecordOf(object)) R->uw_StartFrame = 0;
}

void ACT_SetActionFrame(OBJ_tdst_GameObject_* object, int32_t action, uint16_t frame) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    if (R == nullptr) return;
    // The frame must be stored before the call, because ACT_SetAction reads it while
    // ACT_gb_AIRunning is set.
    R->uw_StartFrame = frame;
    ACT_SetAction(object, action, 1, nullptr);
    R->uw_StartFrame = frame;
}

void ACT_SetActionFrequency(OBJ_tdst_GameObject_* object, int32_t action, float frequency) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    if (R == nullptr) return;
    // The action comes first, since it loads the item's own frequency over whatever the mixer
    // held.
    ACT_SetAction(object, action, 1, nullptr);
    if (ACT_gb_EVERunning) {
        // Only the whole part is kept: 25.7 is stored as 25.
        R->uc_FreqByte = static_cast<uint8_t>(static_cast<int32_t>(frequency));
        return;
    }
    if (R->pst_LeadAnim != nullptr && R->pst_LeadAnim->st_Mixer.f_Frequency != frequency) {
        R->pst_LeadAnim->st_Mixer.f_Frequency = frequency;
        if (OBJ_g_Services.UpdateFrequencies != nullptr) OBJ_g_Services.UpdateFrequencies(&R->pst_LeadAnim->st_Mixer);
    }
}

void ACT_StopAction(OBJ_tdst_GameObject_* object) {
    if (OBJ_g_Services.ANI_Stop != nullptr) OBJ_g_Services.ANI_Stop(object);
}

// Drops the present kit and returns to the initial one. The initial pointer moves into
// pst_ActionKit with its user count unchanged, so a second call finds it null and does nothing.
// Objects with an animation graph are refused before anything is touched.
void ACT_UseInitialActionKit(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* R = RecordOf(object);
    if (R == nullptr || R->pst_InitialActionKit == nullptr) return;
    if (OBJ_g_Services.ANI_p_GetAnimGraph != nullptr && OBJ_g_Services.ANI_p_GetAnimGraph(object) != nullptr) {
        LOG_Msg(1024, 2, "ACT_UseInitialActionKit : Failed, Game object does have an animgraph");
        return;
    }
    // The animation is stopped before the kit whose track lists it may be playing is released.
    if (OBJ_g_Services.ANI_Stop != nullptr) OBJ_g_Services.ANI_Stop(object);
    ACT_FreeActionKit(&R->pst_ActionKit, 0);
    R->pst_ActionKit = R->pst_InitialActionKit;
    R->pst_InitialActionKit = nullptr;
    if (R->pst_LeadAnim != nullptr && R->pst_LeadAnim->st_Mixer.pst_Slots != nullptr) {
        // The slot may still point to a track list of the kit just released.
        R->pst_LeadAnim->st_Mixer.pst_Slots[0].pst_ListTracks = nullptr;
    }
}
