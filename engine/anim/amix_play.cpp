// Playing a mixer: one slot runs its tracks directly; several slots each
// run on the bones in turn, captured as poses and mixed by coefficient,
// while their magic boxes are computed from the same start and mixed as
// rotations and translations. Everything runs through the event-track
// runner, whose context globals are set here and restored after. Main
// thread.
#include "engine/anim/ani_local.h"

// Advances the clips of a mixer by a time step and turns them into bone poses and magic-box
// movement. AMIX_b_Play in mode 0 moves the box and the bones in one call; in other modes it plays
// the bones only, catching up with a box that AMIX_b_PlayMagicBoxForBlend has moved before. The
// helpers pass the step through ANI_SetDT and the matrices through the EVE globals, so the order
// of those assignments matters. AMIX_RecomputeRefMatrix goes the other way, from the box's present
// place to the reference that explains it. Flags, track times and accumulators in the slots carry
// state between frames.
ANI_tdst_Context_ ANI_SaveContext() {
    return {EVE_gpst_OwnerGAO, EVE_gpst_CurrentGAO, EVE_gpst_CurrentData, EVE_gpst_CurrentListTracks,
            EVE_gpst_CurrentRefMatrix, EVE_gpst_CurrentTrack, EVE_gpst_CurrentParam, EVE_gpst_CurrentEvent,
            EVE_gb_PlayMirrored, EVE_gb_CurrentAnimixSlotNotMAX};
}

// Must write back the same globals that ANI_SaveContext reads; a global added to one has to be
// added to the other, or a nested play leaves it changed for the outer one.
void ANI_RestoreContext(const ANI_tdst_Context_& c) {
    EVE_gpst_OwnerGAO = c.owner;
    EVE_gpst_CurrentGAO = c.current;
    EVE_gpst_CurrentData = c.data;
    EVE_gpst_CurrentListTracks = c.list;
    EVE_gpst_CurrentRefMatrix = c.ref;
    EVE_gpst_CurrentTrack = c.track;
    EVE_gpst_CurrentParam = c.param;
    EVE_gpst_CurrentEvent = c.event;
    EVE_gb_PlayMirrored = c.mirrored;
    EVE_gb_CurrentAnimixSlotNotMAX = c.notMax;
}

// An object in a hierarchy moves within its father, so its local matrix is the box; otherwise it
// is the global matrix. The result points into the object, and callers write through it to move
// the object.
MATH_tdst_Matrix_* OBJ_pst_GetMagicBoxMatrix(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && object->pst_Base != nullptr &&
        object->pst_Base->pst_Hierarchy != nullptr)
        return &object->pst_Base->pst_Hierarchy->st_LocalMatrix;
    return object->pst_GlobalMatrix;
}

namespace {

// Mode 0 plays from the object's flash matrix; a blend has its own start, kept in the animation.
MATH_tdst_Matrix_* ReferenceOf(OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* anim, int mode) {
    return mode == 0 ? OBJ_pst_GetFlashMatrix(obj) : &anim->st_RefMatrix;
}

// The data pointer comes from the caller's local AMIX_SlotData, so it is of use only while that
// caller runs. The entry points restore the old context for this reason.
void SetContext(OBJ_tdst_GameObject_* obj, EVE_tdst_Data_* data) {
    EVE_gpst_OwnerGAO = obj;
    EVE_gpst_CurrentGAO = obj;
    EVE_gpst_CurrentData = data;
    EVE_gpst_CurrentListTracks = data->pst_ListTracks;
}

float TrackTime(EVE_tdst_Data_* data, int32_t track) {
    float t = 0.0f;
    EVE_GetTracksTime(data, track, &t, nullptr);
    return t;
}

// The magic-box tracks: the first, and the second when it is one too.
uint16_t MagicBoxTrackCount(const EVE_tdst_ListTracks_* list) {
    return list->uw_NumTracks > 1 && list->pst_AllTracks[1].uw_Gizmo == 0xFFFF ? 2 : 1;
}

// Runs all tracks of the slot in one go, box and bones together. The step is taken from
// ANI_f_GetDT, so it must be set before, and it is left scaled afterwards; AMIX_b_Play puts the
// old one back.
bool SlotPlay(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, ANI_tdst_Anim_* anim, AMIX_tdst_Slot_& slot,
              float& remaining) {
    AMIX_SlotData data(slot);
    SetContext(obj, &data);
    remaining = ANI_f_GetDT();
    // Frequency 60 plays the step as it is and 30 plays half of it. A nonzero uc_FreqByte holds
    // the clip still.
    ANI_SetDT(rec->uc_FreqByte != 0 ? 0.0f : remaining * slot.f_Frequency / 60.0f);
    EVE_gb_PlayMirrored = (anim->uw_Flags & ANI_C_AnimMirrored) != 0;
    return EVE_b_RunAllTracks(&data, &remaining);
}

// Plays a slot without its first two tracks, whose Running flags are taken away for the run and
// given back at the end. The box is thus not moved a second time by its own tracks.
bool SlotPlayBones(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, ANI_tdst_Anim_* anim, AMIX_tdst_Slot_& slot,
                   int mode) {
    AMIX_SlotData data(slot);
    EVE_tdst_Data_& d = data.Get();
    SetContext(obj, &data);
    // A list can hold more tracks than the slot has parameters, so the smaller number bounds every
    // access to pst_Params.
    const uint16_t tracks = d.pst_ListTracks->uw_NumTracks < d.uw_NbParams ? d.pst_ListTracks->uw_NumTracks : d.uw_NbParams;
    uint16_t remembered[4] = {};
    for (uint16_t i = 0; i < 4 && i < tracks; ++i) remembered[i] = d.pst_Params[i].uw_Flags & EVE_C_Params_Running;
    for (uint16_t i = 0; i < 2 && i < tracks; ++i)
        d.pst_Params[i].uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Running);
    // In a frozen blend the fourth track is held too when track 0 is behind the bones' track. With
    // track 0 at 10.0 and the other at 10.5, 10.001 is below 10.5 and it is held; at 10.0005 the
    // margin lets it run.
    if (mode != 0 && (anim->uc_TransitionFlags & ANI_C_BlendFreeze) && !(anim->uc_TransitionFlags & ANI_C_BlendNoBoneTime)) {
        const int32_t other = tracks > 2 ? 2 : 1;
        if (tracks > 3 && TrackTime(&d, 0) + 0.001f < TrackTime(&d, other))
            d.pst_Params[3].uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Running);
    }
    // The flash is switched off while bones play and comes back with its earlier value, not simply
    // with 1.
    const int32_t canFlash = EVE_gb_CanFlash;
    EVE_gb_CanFlash = 0;
    const float saved = ANI_f_GetDT();
    float r = saved;
    bool ended = false;
    // A blend whose clip wraps goes on with what is left; the lead runs once.
    for (int guard = 0; guard < 64; ++guard) {
        // The step is scaled to the slot's frequency here and the rest is scaled back below. At
        // frequency 30 a step of 2 runs as 1; if 0.4 is left, r becomes 0.8 and the next pass runs
        // 0.4. Frequency 0 makes r 0 and ends the loop, and the guard ends it when some rest
        // always remains.
        ANI_SetDT(mode == 0 && rec->uc_FreqByte != 0 ? 0.0f : r * slot.f_Frequency / 60.0f);
        EVE_gb_PlayMirrored = (anim->uw_Flags & ANI_C_AnimMirrored) != 0;
        float left = 0.0f;
        ended |= EVE_b_RunAllTracks(&d, &left);
        r = slot.f_Frequency != 0.0f ? left * 60.0f / slot.f_Frequency : 0.0f;
        if (mode == 0 || r == 0.0f) break;
    }
    // Only the Running bit was remembered, so the OR leaves other flag changes made by the run in
    // place.
    for (uint16_t i = 0; i < 4 && i < tracks; ++i) d.pst_Params[i].uw_Flags |= remembered[i];
    EVE_gb_CanFlash = canFlash;
    ANI_SetDT(saved);
    return ended;
}

// Runs the box tracks alone by cutting the list's track count for the length of the call. The
// count belongs to the list itself, so it has to be put back on every way out, as does the step.
bool SlotPlayMagicBox(OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* anim, AMIX_tdst_Slot_& slot, float& remaining) {
    AMIX_SlotData data(slot);
    SetContext(obj, &data);
    EVE_tdst_ListTracks_* list = data.Get().pst_ListTracks;
    const uint16_t count = list->uw_NumTracks;
    list->uw_NumTracks = MagicBoxTrackCount(list);
    const float saved = ANI_f_GetDT();
    ANI_SetDT(saved * slot.f_Frequency / 60.0f);
    EVE_gb_PlayMirrored = (anim->uw_Flags & ANI_C_AnimMirrored) != 0;
    const bool ended = EVE_b_RunAllTracks(&data, &remaining);
    list->uw_NumTracks = count;
    ANI_SetDT(saved);
    return ended;
}

// Evaluates the box at the clip's present time, measured from identity instead of from the
// object's reference. The step is 0, so no time is played, and the result is left in the matrix
// that OBJ_pst_GetMagicBoxMatrix gives.
void SlotAbsoluteMagicBox(OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* anim, AMIX_tdst_Slot_& slot) {
    AMIX_SlotData data(slot);
    SetContext(obj, &data);
    MATH_tdst_Matrix_ identity;
    MATH_SetIdentityMatrix(&identity);
    EVE_gpst_CurrentRefMatrix = &identity;
    if (EVE_gpi_EVERunning != nullptr) *EVE_gpi_EVERunning = 0;
    MATH_ClearScale(OBJ_pst_GetMagicBoxMatrix(obj));
    EVE_tdst_ListTracks_* list = data.Get().pst_ListTracks;
    const uint16_t count = list->uw_NumTracks;
    list->uw_NumTracks = MagicBoxTrackCount(list);
    const float saved = ANI_f_GetDT();
    ANI_SetDT(0.0f);
    const int32_t canFlash = EVE_gb_CanFlash;
    EVE_gb_CanFlash = 0;
    EVE_gb_PlayMirrored = (anim->uw_Flags & ANI_C_AnimMirrored) != 0;
    EVE_b_RunAllTracks(&data, nullptr);
    EVE_gb_CanFlash = canFlash;
    list->uw_NumTracks = count;
    ANI_SetDT(saved);
    // The identity matrix is local to this function, so the global must not keep its address.
    EVE_gpst_CurrentRefMatrix = nullptr;
}

uint32_t ValidSlots(const AMIX_cl_Animix* mixer) {
    uint32_t valid = 0;
    for (uint32_t i = 0; i < AMIX_ul_NumberOfSlots(mixer); ++i) valid += ANI_b_SlotValid(mixer->pst_Slots[i]) ? 1 : 0;
    return valid;
}

// The step of a blend's slot: its pending step once, none with freeze, and
// the bones catch up with the magic box played before.
float BlendSlotStep(ANI_tdst_Anim_* anim, AMIX_tdst_Slot_& slot, float step) {
    if (anim->uw_Counter2 & ANI_C_BlendPendingStep) step = anim->f_PendingStep;
    if (anim->uc_TransitionFlags & ANI_C_BlendFreeze) step = 0.0f;
    if (step != 0.0f) {
        AMIX_SlotData data(slot);
        const int32_t other = data.Get().pst_ListTracks->uw_NumTracks > 2 ? 2 : 1;
        // Any step other than 0 is replaced by the distance between the box's track and the bones'
        // track: 12.5 against 12.0 gives 0.5. When track 0 has wrapped to 0.5 and the bones are at
        // 29.5, the difference is negative and the step becomes 0.
        step = TrackTime(&data, 0) - TrackTime(&data, other);
        if (step < 0.001f) step = 0.0f;
    }
    return step;
}

void BlendRotTrans(MATH_tdst_Quaternion_* q, MATH_tdst_Vector_* t, MATH_tdst_Quaternion_* q2,
                   const MATH_tdst_Vector_* t2, float w) {
    // The blend writes into q, so its first input is a copy. A weight of 0 keeps the first
    // transform and 1 takes the second.
    MATH_tdst_Quaternion_ a = *q;
    MATH_QuaternionBlend(q, &a, q2, w, 1);
    t->x += (t2->x - t->x) * w;
    t->y += (t2->y - t->y) * w;
    t->z += (t2->z - t->z) * w;
}

// Plays the box of each weighted slot from the same start, collects the motions in q and t, and
// places their mix on the reference. A non-null perSlot also selects weighting by accumulated time
// and receives the box each slot reached alone. On return p.time is the time left over.
bool PlayAnimixMagicBox(AMIX_tdst_PlayParams_& p, MATH_tdst_Matrix_* perSlot) {
    AMIX_cl_Animix& mixer = p.anim->st_Mixer;
    AMIX_tdst_Slot_* slots = mixer.pst_Slots;
    const uint32_t n = AMIX_ul_NumberOfSlots(&mixer);
    // The first coefficient is 1 minus the others, so it drops below 0 when they add up to more
    // than 1.
    if (slots[0].f_A < 0.0f) slots[0].f_A = 0.0f;
    // The end mark comes from an earlier play. Moving forward starts a new cycle with empty
    // accumulators; a step of 0 leaves the mark for later.
    if (slots[0].ul_Flags & AMIX_C_SlotEnd) {
        if (p.time > 0.0f)
            for (uint32_t i = 0; i < n; ++i) slots[i].f_B = 0.0f;
        if (p.time != 0.0f) slots[0].ul_Flags &= ~AMIX_C_SlotEnd;
    }
    const bool byTime = perSlot != nullptr;
    float A = 0.0f;
    if (byTime)
        for (uint32_t i = 0; i < n; ++i)
            if (ANI_b_SlotValid(slots[i])) A += slots[i].f_B;
    MATH_tdst_Matrix_* mb = OBJ_pst_GetMagicBoxMatrix(p.object);
    const MATH_tdst_Matrix_ M0 = *mb;
    MATH_tdst_Matrix_* reference = ReferenceOf(p.object, p.anim, p.mode);
    MATH_tdst_Quaternion_ mixedQ = {0, 0, 0, 1};
    MATH_tdst_Vector_ mixedT = {0, 0, 0};
    float sum = 0.0f;
    bool first = true;
    bool result = false;
    bool anyEnded = false;
    float time = p.time;
    float D = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        AMIX_tdst_Slot_& slot = slots[i];
        if (!ANI_b_SlotValid(slot)) continue;
        // Every valid slot is marked here, and PlayAnimix takes the mark off those whose bones
        // play. A slot still marked is idle and is brought back into phase when it gets a
        // coefficient again.
        slot.ul_Flags |= AMIX_C_SlotResync;
        // With weights by time, a slot whose coefficient has gone to 0 still counts as long as it
        // has accumulated time.
        if (byTime ? (slot.f_B <= 0.0f && slot.f_A <= 0.0f) : slot.f_A <= 0.0f) continue;
        if (!first) *mb = M0;
        ANI_SetDT(p.mode != 0 && (p.anim->uw_Counter2 & ANI_C_BlendPendingStep) ? p.anim->f_PendingStep : p.time);
        MATH_tdst_Quaternion_ q = {0, 0, 0, 1};
        MATH_tdst_Vector_ t = {0, 0, 0};
        EVE_gpst_CurrentAnimixMagicBoxRotation = &q;
        EVE_gpst_CurrentAnimixMagicBoxTranslation = &t;
        EVE_gb_CurrentAnimixSlotNotMAX = (slot.ul_Flags & AMIX_C_SlotNotMax) != 0;
        EVE_gpst_CurrentRefMatrix = reference;
        float left = 0.0f;
        const bool ended = SlotPlayMagicBox(p.object, p.anim, slot, left);
        if (perSlot != nullptr) perSlot[i] = *mb;
        // The first slot played decides the time left and the result, until a slot reports its
        // end; the first one to do so takes over.
        if (first || (ended && !anyEnded)) {
            if (i != 0) {
                if (left != 0.0f) {
                    // The rest is in the slot's own time and is converted to that of slot 0: 0.5
                    // left at frequency 20 is 0.75 at frequency 30.
                    if (slot.f_Frequency != 0.0f) left = left * slots[0].f_Frequency / slot.f_Frequency;
                    if (p.mode != 0) {
                        AMIX_Slot_SetEnd(slots[0]);
                        slots[0].ul_Flags &= ~AMIX_C_SlotResync;
                    }
                } else if (slot.ul_Length != 0) {
                    // Slot 0 is the phase the others are tied to, so it follows even when another
                    // slot led. Time 15 of length 60 is phase 0.25.
                    AMIX_Slot_SetTracksTime(slots[0], AMIX_f_SlotTrack0Time(slot) / static_cast<float>(slot.ul_Length));
                }
            }
            time = left;
            result = ended;
        }
        anyEnded |= ended;
        float w;
        if (byTime) {
            // The gain is measured once, after slot 0 has its new time. If the accumulators held
            // 100 and slot 0 now stands for 160, D is 60 and a slot with coefficient 0.25 gains
            // 15.
            if (first) D = 60.0f * AMIX_f_SlotTrack0Time(slots[0]) - A;
            slot.f_B = slot.f_B + D * slot.f_A;
            if (slot.f_B < 0.0f) slot.f_B = 0.0f;
            sum += slot.f_B;
            w = sum != 0.0f ? slot.f_B / sum : (i == 0 ? 1.0f : 0.0f);
        } else {
            // Dividing by the sum so far gives each slot its full share in the end. For 0.5, 0.3
            // and 0.2 the later weights are 0.375 and 0.2, which leaves the first slot 0.625 * 0.8
            // = 0.5.
            sum += slot.f_A;
            w = sum != 0.0f ? slot.f_A / sum : 0.0f;
        }
        if (first) {
            mixedQ = q;
            mixedT = t;
        } else {
            BlendRotTrans(&mixedQ, &mixedT, &q, &t, w);
        }
        first = false;
    }
    MATH_tdst_Matrix_ local;
    MATH_SetIdentityMatrix(&local);
    MATH_ConvertQuaternionToMatrix(&local, &mixedQ);
    MATH_SetTranslation(&local, &mixedT);
    local.lType |= MATH_Ci_Translation;
    // If no slot played, the mix is still identity and the box lands on the reference itself.
    if (reference != nullptr) {
        MATH_MulMatrixMatrix(mb, &local, reference);
    } else {
        *mb = local;
    }
    // Time left over means the clip ended within this step. The mark makes PlayAnimix put all
    // valid slots at their end, and the next play start a new cycle.
    if (time != 0.0f) slots[0].ul_Flags |= AMIX_C_SlotEnd;
    EVE_gpst_CurrentAnimixMagicBoxRotation = nullptr;
    EVE_gpst_CurrentAnimixMagicBoxTranslation = nullptr;
    p.time = time;
    return result;
}

bool PlayAnimix(AMIX_tdst_PlayParams_& p) {
    AMIX_cl_Animix& mixer = p.anim->st_Mixer;
    AMIX_tdst_Slot_* slots = mixer.pst_Slots;
    const uint32_t n = AMIX_ul_NumberOfSlots(&mixer);
    if (slots[0].f_A < 0.0f) slots[0].f_A = 0.0f;
    MATH_tdst_Matrix_ perSlot[AMIX_C_AnimixSlots];
    const bool record = p.mode == 0 && (slots[0].ul_Flags & AMIX_C_SlotWeightByTime) != 0;
    bool result = false;
    // Kept because the magic-box pass replaces p.time with the rest, while the bones need the
    // whole step.
    const float time = p.time;
    if (p.mode == 0) result = PlayAnimixMagicBox(p, record ? perSlot : nullptr);
    MATH_tdst_Matrix_* reference = ReferenceOf(p.object, p.anim, p.mode);
    MATH_tdst_Matrix_* mb = OBJ_pst_GetMagicBoxMatrix(p.object);
    const MATH_tdst_Matrix_ savedMb = *mb;
    // The poses are static, so this function must not be entered again while it runs.
    static ANI_cl_Pose s_mix;
    static ANI_cl_Pose s_one;
    TAB_tdst_PFtable_* skeleton = p.record->pst_Skeleton;
    float c = 0.0f;
    bool captured = false;
    bool firstPlayed = true;
    for (uint32_t i = 0; i < n; ++i) {
        AMIX_tdst_Slot_& slot = slots[i];
        if (!ANI_b_SlotValid(slot) || !(slot.f_A > 0.0f)) continue;
        slot.ul_Flags &= ~AMIX_C_SlotResync;
        float step = time;
        if (p.mode != 0) step = BlendSlotStep(p.anim, slot, step);
        ANI_SetDT(step);
        // The bones play with the box where this slot alone had taken it. A slot with a positive
        // coefficient is not skipped by the box pass, so its entry has been filled.
        if (record) *mb = perSlot[i];
        EVE_gb_CurrentAnimixSlotNotMAX = (slot.ul_Flags & AMIX_C_SlotNotMax) != 0;
        EVE_gpst_CurrentRefMatrix = reference;
        // SlotPlayBones stands first so that it runs in both modes; its result counts only for a
        // blend, since in mode 0 the box pass has decided.
        result |= SlotPlayBones(p.object, p.record, p.anim, slot, p.mode) && p.mode != 0;
        if (p.mode != 0 && firstPlayed && i != 0 && slot.ul_Length != 0)
            AMIX_Slot_SetTracksTime(slots[0], AMIX_f_SlotTrack0Time(slot) / static_cast<float>(slot.ul_Length));
        firstPlayed = false;
        c += slot.f_A;
        if (skeleton == nullptr) continue;
        if (!captured) {
            s_mix.GetFromBones(p.object, *skeleton);
            captured = true;
        } else {
            s_one.GetFromBones(p.object, *skeleton);
            // Each slot overwrites the same bones, so they are captured right after it plays. The
            // weight is again the slot's share of the coefficients so far.
            s_mix.MixInPose(s_one, slot.f_A / c);
        }
    }
    if (captured) s_mix.StoreToBones(p.object, *skeleton);
    // Cleared only after the loop, because each slot's step depends on this bit.
    if (p.mode != 0) p.anim->uw_Counter2 &= static_cast<uint16_t>(~ANI_C_BlendPendingStep);
    if (record) *mb = savedMb;
    // All valid slots end together, including those that did not play, so that the next cycle
    // starts them in phase.
    if (result || (slots[0].ul_Flags & AMIX_C_SlotEnd)) {
        for (uint32_t i = 0; i < n; ++i) {
            if (!ANI_b_SlotValid(slots[i])) continue;
            AMIX_Slot_SetEnd(slots[i]);
            slots[i].ul_Flags &= ~AMIX_C_SlotResync;
        }
        slots[0].ul_Flags |= AMIX_C_SlotEnd;
    }
    return result;
}

}  // namespace

// Without a skeleton or a valid slot 0 nothing plays and no time is reported as left. In mode 0
// p.time comes back as the rest; in a blend it is not changed.
bool AMIX_b_Play(AMIX_tdst_PlayParams_& p) {
    AMIX_cl_Animix& mixer = p.anim->st_Mixer;
    if (p.record->pst_Skeleton == nullptr || mixer.pst_Slots == nullptr || !ANI_b_SlotValid(mixer.pst_Slots[0])) {
        p.time = 0.0f;
        return false;
    }
    const ANI_tdst_Context_ context = ANI_SaveContext();
    const float saved = ANI_f_GetDT();
    bool result;
    // The valid slots decide, not the size of the mixer: eight slots with one clip take the direct
    // way.
    if (ValidSlots(&mixer) > 1) {
        result = PlayAnimix(p);
    } else {
        ANI_SetDT(p.time);
        EVE_gb_CurrentAnimixSlotNotMAX = 0;
        AMIX_tdst_Slot_& slot = mixer.pst_Slots[0];
        if (p.mode == 0) {
            EVE_gpst_CurrentRefMatrix = OBJ_pst_GetFlashMatrix(p.object);
            result = SlotPlay(p.object, p.record, p.anim, slot, p.time);
        } else {
            ANI_SetDT(BlendSlotStep(p.anim, slot, p.time));
            EVE_gpst_CurrentRefMatrix = &p.anim->st_RefMatrix;
            result = SlotPlayBones(p.object, p.record, p.anim, slot, 1);
            p.anim->uw_Counter2 &= static_cast<uint16_t>(~ANI_C_BlendPendingStep);
        }
    }
    ANI_SetDT(saved);
    ANI_RestoreContext(context);
    EVE_gb_CurrentAnimixSlotNotMAX = 0;
    return result;
}

// Leaves the pending-step bit set, since the bones played afterwards by AMIX_b_Play still need it;
// that call clears it.
bool AMIX_b_PlayMagicBoxForBlend(AMIX_tdst_PlayParams_& p) {
    AMIX_cl_Animix& mixer = p.anim->st_Mixer;
    if (mixer.pst_Slots == nullptr || !ANI_b_SlotValid(mixer.pst_Slots[0])) return false;
    const ANI_tdst_Context_ context = ANI_SaveContext();
    const float saved = ANI_f_GetDT();
    bool result;
    if (ValidSlots(&mixer) > 1) {
        p.mode = 1;
        result = PlayAnimixMagicBox(p, nullptr);
    } else {
        ANI_SetDT((p.anim->uw_Counter2 & ANI_C_BlendPendingStep) ? p.anim->f_PendingStep : p.time);
        EVE_gb_CurrentAnimixSlotNotMAX = 0;
        EVE_gpst_CurrentRefMatrix = &p.anim->st_RefMatrix;
        result = SlotPlayMagicBox(p.object, p.anim, mixer.pst_Slots[0], p.time);
    }
    ANI_SetDT(saved);
    ANI_RestoreContext(context);
    return result;
}

// Finds the reference from which the clips, at their present times, put the box where it is now.
// With translations only, a clip that has the box at x = 3 and an object at x = 10 give a
// reference at x = 7.
void AMIX_RecomputeRefMatrix(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* anim,
                             MATH_tdst_Matrix_* out) {
    if (out == nullptr || mixer == nullptr || mixer->pst_Slots == nullptr || !ANI_b_SlotValid(mixer->pst_Slots[0]))
        return;
    const ANI_tdst_Context_ context = ANI_SaveContext();
    OBJ_tdst_Hierarchy_* hie = (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && obj->pst_Base != nullptr
                                   ? obj->pst_Base->pst_Hierarchy
                                   : nullptr;
    MATH_tdst_Matrix_ own = *OBJ_pst_GetMagicBoxMatrix(obj);
    MATH_tdst_Matrix_ temporary;
    MATH_tdst_Matrix_* global = obj->pst_GlobalMatrix;
    MATH_tdst_Matrix_* work;
    if (hie != nullptr) {
        work = &hie->st_LocalMatrix;
    } else {
        // The box is evaluated in the object's own matrix slot. Without a hierarchy the pointer is
        // turned to a temporary, and it must be turned back before returning.
        obj->pst_GlobalMatrix = &temporary;
        work = &temporary;
    }
    MATH_SetIdentityMatrix(work);
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (ValidSlots(mixer) <= 1) {
        SlotAbsoluteMagicBox(obj, anim, mixer->pst_Slots[0]);
    } else {
        MATH_tdst_Matrix_ stored[AMIX_C_AnimixSlots];
        float weights[AMIX_C_AnimixSlots] = {};
        const bool byTime = (mixer->pst_Slots[0].ul_Flags & AMIX_C_SlotWeightByTime) != 0;
        for (uint32_t i = 0; i < n; ++i) {
            AMIX_tdst_Slot_& slot = mixer->pst_Slots[i];
            // The weights are copied once, so both loops pass over the same slots and the second
            // reads only matrices that were stored. With no positive weight, work stays identity
            // and out becomes the present box.
            weights[i] = byTime ? slot.f_B : slot.f_A;
            if (!ANI_b_SlotValid(slot) || !(weights[i] > 0.0f)) continue;
            MATH_SetIdentityMatrix(work);
            SlotAbsoluteMagicBox(obj, anim, slot);
            stored[i] = *work;
        }
        float sum = 0.0f;
        bool mixed = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!ANI_b_SlotValid(mixer->pst_Slots[i]) || !(weights[i] > 0.0f)) continue;
            sum += weights[i];
            if (!mixed) {
                *work = stored[i];
                mixed = true;
            } else {
                MATH_tdst_Matrix_ a = *work;
                const float w = weights[i] / sum;
                MATH_MatrixBlend(work, &a, &stored[i], w, 1);
                MATH_tdst_Vector_ t;
                t.x = a.T.x + (stored[i].T.x - a.T.x) * w;
                t.y = a.T.y + (stored[i].T.y - a.T.y) * w;
                t.z = a.T.z + (stored[i].T.z - a.T.z) * w;
                MATH_SetTranslation(work, &t);
            }
        }
    }
    // Copied before the restore below, because work may point at the very local matrix that is
    // overwritten.
    const MATH_tdst_Matrix_ B = *work;
    if (hie != nullptr) {
        hie->st_LocalMatrix = own;
    } else {
        obj->pst_GlobalMatrix = global;
    }
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrixForScaledAnim(&inverse, &B);
    MATH_MulMatrixMatrixForScaledAnim(out, &inverse, &own);
    ANI_RestoreContext(context);
}

// Works in two calls over the same bones: with mixed at 0 it copies their local matrices into
// mats, and later it blends the bones' new matrices in by w and writes the result to the bones.
// Holes and bones outside the mask are left alone.
void AMIX_CopyAndBlendMatrices(OBJ_tdst_GameObject_* owner, TAB_tdst_PFtable_* skeleton, MATH_tdst_Matrix_* mats,
                               float w, int& mixed, const uint32_t* mask) {
    if (skeleton == nullptr || skeleton->p_Table == nullptr) return;
    const OBJ_tdst_AddMatrix_* giz = owner->pst_Base != nullptr ? owner->pst_Base->pst_AddMatrix : nullptr;
    const uint32_t count = giz != nullptr ? (giz->l_Number & 0xFF) : 0;
    bool any = false;
    for (uint32_t i = 0; i < skeleton->ul_NbElems && i < count && i < ANI_C_MaxBones; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[i].p_Pointer);
        if (TAB_b_IsAHole(bone)) continue;
        if (mask != nullptr && !ANI_b_GizmoInMask(i, mask)) continue;
        MATH_tdst_Matrix_* local = OBJ_pst_GetLocalMatrix(bone);
        if (local == nullptr) continue;
        if (!mixed) {
            mats[i] = *local;
        } else {
            MATH_tdst_Matrix_ a = mats[i];
            MATH_MatrixBlend(&mats[i], &a, local, w, 1);
            MATH_tdst_Vector_ t;
            t.x = a.T.x + (local->T.x - a.T.x) * w;
            t.y = a.T.y + (local->T.y - a.T.y) * w;
            t.z = a.T.z + (local->T.z - a.T.z) * w;
            MATH_SetTranslation(&mats[i], &t);
            *local = mats[i];
        }
        any = true;
    }
    // Set after the loop, so that one call either copies or blends throughout, and only if at
    // least one bone took part.
    if (any) mixed = 1;
}
