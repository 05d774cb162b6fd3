// The mixer's slots: track lists, coefficients (slot 0 takes what the
// others leave), tied frequencies (every active clip completes its cycle in
// the same time) and time accumulators. Called by the action kits, the
// scripts and the animation's own play. Main thread.
#include "engine/anim/ani_local.h"
#include "engine/base/mem.h"

// Keeps a mixer's slots consistent as clips, coefficients and the overall frequency change. The
// number of slots is read from a flag in slot 0, and a mixer without slots counts as 0, which
// makes most operations do nothing. A change of coefficient first brings an idle slot into phase,
// then recomputes the share of slot 0, and last the frequencies, which depend on both coefficients
// and lengths. Slot 0 is the phase reference throughout.
uint32_t AMIX_ul_NumberOfSlots(const AMIX_cl_Animix* mixer) {
    if (mixer == nullptr || mixer->pst_Slots == nullptr) return 0;
    return (mixer->pst_Slots[0].ul_Flags & AMIX_C_SlotEightSlots) ? AMIX_C_AnimixSlots : 1;
}

// Gives the slot a clip, or none for null, and starts its bookkeeping afresh: length, accumulator
// and the resync and end marks. The coefficient and frequency stay, so callers update them
// afterwards. The loop and flash flags are written into the list itself, not into the slot.
void AMIX_Slot_SetTrackList(AMIX_tdst_Slot_& slot, EVE_tdst_ListTracks_* list) {
    if (list != nullptr) {
        AMIX_SlotData data(slot);
        if (EVE_InitData(&data, list)) {
            EVE_tdst_Data_& d = data.Get();
            for (uint32_t t = 0; t < list->uw_NumTracks && t < d.uw_NbParams; ++t) {
                list->pst_AllTracks[t].uw_Flags |= EVE_C_Track_AutoRun | EVE_C_Track_Loop;
                d.pst_Params[t].uw_Flags |= EVE_C_Params_Running;
            }
            if (list->uw_NumTracks != 0 && list->pst_AllTracks[0].pst_AllEvents != nullptr &&
                list->pst_AllTracks[0].uw_NumEvents != 0)
                list->pst_AllTracks[0].pst_AllEvents[0].w_Flags |= EVE_C_EventFlag_Flash;
        }
    } else {
        slot.pst_ListTracks = nullptr;
    }
    slot.ul_Length = EVE_GetTrackNumFrames(slot.pst_ListTracks, 0);
    slot.f_B = 0.0f;
    slot.ul_Flags &= ~(AMIX_C_SlotResync | AMIX_C_SlotEnd);
}

float AMIX_f_SlotTrack0Time(AMIX_tdst_Slot_& slot) {
    AMIX_SlotData data(slot);
    float time = 0.0f;
    EVE_GetTracksTime(&data, 0, &time, nullptr);
    return time;
}

// Takes a phase, not a time, so slots of different lengths can share it: 0.25 puts a clip of
// length 48 at 12. The slot is then in step and needs no resync.
void AMIX_Slot_SetTracksTime(AMIX_tdst_Slot_& slot, float phase) {
    {
        AMIX_SlotData data(slot);
        EVE_SetTracksTime(&data, phase * static_cast<float>(slot.ul_Length));
    }
    slot.ul_Flags &= ~AMIX_C_SlotResync;
}

void AMIX_Slot_SetEnd(AMIX_tdst_Slot_& slot) {
    AMIX_SlotData data(slot);
    EVE_SetEndOfTracks(&data);
}

void AMIX_SyncSlotsToFirst(AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (n < 2) return;
    AMIX_tdst_Slot_& first = mixer->pst_Slots[0];
    // The phase is a division by this length.
    if (first.ul_Length == 0) return;
    const float phase = AMIX_f_SlotTrack0Time(first) / static_cast<float>(first.ul_Length);
    for (uint32_t i = 1; i < n; ++i)
        if (ANI_b_SlotValid(mixer->pst_Slots[i])) AMIX_Slot_SetTracksTime(mixer->pst_Slots[i], phase);
}

// Takes a reference on each slot's list. If the mixer is already at 30, the slot frequencies are
// left as they are.
void AMIX_InitSlots(AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    for (uint32_t i = 0; i < n; ++i)
        if (mixer->pst_Slots[i].pst_ListTracks != nullptr) ++mixer->pst_Slots[i].pst_ListTracks->l_NbRef;
    if (mixer->f_Frequency != 30.0f) AMIX_SetFrequency(mixer, 30.0f);
}

void AMIX_DuplicateSlots(AMIX_cl_Animix* dst, const AMIX_cl_Animix* src) {
    dst->f_Frequency = src->f_Frequency;
    const uint32_t n = AMIX_ul_NumberOfSlots(src);
    // A destination without enough slots receives the mixer's frequency and nothing else.
    if (dst->pst_Slots == nullptr || AMIX_ul_NumberOfSlots(dst) < n) return;
    for (uint32_t i = 0; i < n; ++i) {
        const AMIX_tdst_Slot_& s = src->pst_Slots[i];
        AMIX_tdst_Slot_& d = dst->pst_Slots[i];
        d.ul_Flags = s.ul_Flags;
        d.ul_Length = s.ul_Length;
        d.f_Frequency = s.f_Frequency;
        d.f_A = s.f_A;
        d.f_B = s.f_B;
        // Comes after the flags are copied, so the copy does not inherit the resync and end marks.
        AMIX_Slot_SetTrackList(d, s.pst_ListTracks);
    }
}

// The count is read before anything is freed because it lies in slot 0. Without deleteTracks the
// lists stay alive and the slots just let go of them. Afterwards the mixer counts as having no
// slots.
void AMIX_FreeSlots(AMIX_cl_Animix* mixer, int deleteTracks) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    for (uint32_t i = 0; i < n; ++i) {
        AMIX_tdst_Slot_& slot = mixer->pst_Slots[i];
        if (deleteTracks && slot.pst_ListTracks != nullptr) {
            EVE_DeleteListTracks(slot.pst_ListTracks);
            slot.pst_ListTracks = nullptr;
        }
        _MEM_Free(slot.p_TrackData);
        slot.p_TrackData = nullptr;
        slot.uw_NbParams = 0;
    }
    _MEM_Free(mixer->pst_Slots);
    mixer->pst_Slots = nullptr;
}

// Makes the valid slots' coefficients add up to 1 and leaves one slot without the not-max mark.
// With 0.5 and 0.3 in slots 1 and 2, slot 0 gets 0.2 and slot 1 is dominant. The result for slot 0
// may be negative; the play raises it to 0.
void AMIX_NormalizeFirstSlotCoeff(AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (n == 0) return;
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    float sum = 0.0f;
    float largest = 0.0f;
    uint32_t largestSlot = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (!ANI_b_SlotValid(slots[i])) continue;
        sum += slots[i].f_A;
        slots[i].ul_Flags |= AMIX_C_SlotNotMax;
        if (slots[i].f_A > largest) {
            largest = slots[i].f_A;
            largestSlot = i;
        }
    }
    slots[0].f_A = 1.0f - sum;
    uint32_t dominant = 0;
    // On a tie slot 0 stays dominant, and among the others the lowest index wins.
    if (slots[0].f_A < largest) {
        slots[0].ul_Flags |= AMIX_C_SlotNotMax;
        dominant = largestSlot;
    }
    slots[dominant].ul_Flags &= ~AMIX_C_SlotNotMax;
    AMIX_tdst_Slot_& first = slots[0];
    if (first.f_A != 0.0f && (first.ul_Flags & AMIX_C_SlotResync) && ANI_b_SlotValid(first) && first.ul_Length != 0) {
        AMIX_SlotData data(first);
        if (first.ul_Flags & AMIX_C_SlotEnd) {
            EVE_SetEndOfTracks(&data);
        } else {
            float time = 0.0f;
            EVE_GetTracksTime(&data, 0, &time, nullptr);
            EVE_SetTracksTime(&data, time);
        }
    }
    first.ul_Flags &= ~AMIX_C_SlotResync;
}

// Gives each slot a frequency in proportion to its length, so that length over frequency is the
// same for all. At 30 with lengths 20 and 40 and coefficients of 0.5, W is 30 and the slots get 20
// and 40; weighted, they average 30 again. Valid slots with coefficient 0 get theirs too and are
// ready to join.
void AMIX_UpdateFrequencies(AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (n == 0) return;
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    if (n == 1) {
        slots[0].f_Frequency = mixer->f_Frequency;
        return;
    }
    const float F = mixer->f_Frequency;
    if (F == 0.0f) {
        for (uint32_t i = 0; i < n; ++i) slots[i].f_Frequency = 0.0f;
        return;
    }
    float W = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        if (ANI_b_SlotValid(slots[i]) && slots[i].f_A != 0.0f && slots[i].ul_Length != 0)
            W += static_cast<float>(slots[i].ul_Length) * slots[i].f_A;
    }
    // Without any active clip there is no cycle to tie the slots to.
    const float k = W != 0.0f ? F / W : 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        slots[i].f_Frequency = ANI_b_SlotValid(slots[i]) ? static_cast<float>(slots[i].ul_Length) * k : 0.0f;
}

void AMIX_SetTrackLists(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_*, EVE_tdst_ListTracks_* const lists[8],
                        int keepCoeffs, int keepAll, int onlyIfChanged) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (n == 0) return;
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    bool replace = onlyIfChanged == 0;
    // One list that differs is enough to set all slots again, including those whose list is the
    // same. The array must have an entry for each slot.
    for (uint32_t i = 0; i < n && !replace; ++i) replace = slots[i].pst_ListTracks != lists[i];
    if (replace) {
        for (uint32_t i = 0; i < n; ++i) AMIX_Slot_SetTrackList(slots[i], lists[i]);
        slots[0].ul_Flags &= ~AMIX_C_SlotWeightByTime;
    }
    if (keepAll == 0) {
        for (uint32_t i = 1; i < n; ++i) {
            // A nonzero keepCoeffs withdraws the keep mark from slots that are not protected, so
            // their coefficients fall to 0 below; with 0 the marks stand as they are.
            if (keepCoeffs != 0 && (slots[i].ul_Flags & AMIX_C_SlotProtectKeep) == 0)
                slots[i].ul_Flags &= ~AMIX_C_SlotKeepCoeff;
            if ((slots[i].ul_Flags & AMIX_C_SlotKeepCoeff) == 0) slots[i].f_A = 0.0f;
        }
        AMIX_NormalizeFirstSlotCoeff(mixer);
    }
    // Needed even when the coefficients are kept, since new clips may have other lengths.
    AMIX_UpdateFrequencies(mixer);
}

// A coefficient given for slot 0 does not last, because the normalising replaces it with what the
// others leave.
void AMIX_SetCoeff(AMIX_cl_Animix* mixer, uint8_t index, float coeff) {
    if (index >= AMIX_ul_NumberOfSlots(mixer)) return;
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    AMIX_tdst_Slot_& slot = slots[index];
    if (slot.f_A == coeff) return;
    // An idle slot's time has stood still while the others ran, so it is moved to slot 0's phase,
    // or to its end, before it gains weight.
    if (coeff != 0.0f && (slot.ul_Flags & AMIX_C_SlotResync) && ANI_b_SlotValid(slot) && slots[0].ul_Length != 0) {
        if (slots[0].ul_Flags & AMIX_C_SlotEnd) {
            AMIX_Slot_SetEnd(slot);
        } else {
            AMIX_Slot_SetTracksTime(slot, AMIX_f_SlotTrack0Time(slots[0]) / static_cast<float>(slots[0].ul_Length));
        }
        slot.ul_Flags &= ~AMIX_C_SlotResync;
    }
    slot.f_A = coeff;
    AMIX_NormalizeFirstSlotCoeff(mixer);
    AMIX_UpdateFrequencies(mixer);
}

void AMIX_SetFrequency(AMIX_cl_Animix* mixer, float frequency) {
    if (mixer->f_Frequency == frequency) return;
    mixer->f_Frequency = frequency;
    AMIX_UpdateFrequencies(mixer);
}

float AMIX_f_GetFrequency(const AMIX_cl_Animix* mixer, uint8_t index) {
    if (index == 8) return mixer->f_Frequency;
    return index < AMIX_ul_NumberOfSlots(mixer) ? mixer->pst_Slots[index].f_Frequency : 0.0f;
}

// Leaves slot 0 alone in charge at the mixer's frequency, which is what the tying gives for a
// single active clip. The other slots' frequencies are not touched.
void AMIX_ResetAllCoeffs(AMIX_cl_Animix* mixer) {
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    if (n == 0) return;
    AMIX_tdst_Slot_* slots = mixer->pst_Slots;
    slots[0].f_A = 1.0f;
    slots[0].ul_Flags &= ~(AMIX_C_SlotNotMax | AMIX_C_SlotWeightByTime);
    slots[0].f_Frequency = mixer->f_Frequency;
    for (uint32_t i = 1; i < n; ++i) {
        slots[i].f_A = 0.0f;
        slots[i].ul_Flags &= ~(AMIX_C_SlotKeepCoeff | AMIX_C_SlotProtectKeep);
        slots[i].ul_Flags |= AMIX_C_SlotNotMax;
    }
}

// Splits t over the slots by coefficient: t = 40 gives a slot with 0.25 an accumulator of 10.
// Zero, negative and NaN times are ignored.
void AMIX_AdjustTimeAccum(AMIX_cl_Animix* mixer, float t) {
    if (!(t > 0.0f)) return;
    const uint32_t n = AMIX_ul_NumberOfSlots(mixer);
    for (uint32_t i = 0; i < n; ++i)
        if (ANI_b_SlotValid(mixer->pst_Slots[i])) mixer->pst_Slots[i].f_B = t * mixer->pst_Slots[i].f_A;
}
