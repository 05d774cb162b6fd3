// Animation masks: up to two extra animations that take over a subset of
// the skeleton's bones on top of the lead, fading in and out by their own
// timing. Made and released with their objects; nothing in the engine gives
// a mask animation its tracks, so on the disc a mask never plays. Main thread.
#include <cstring>

#include "engine/anim/ani_local.h"
#include "engine/base/mem.h"

// Builds a mask whose two animations each own one zeroed slot and start inactive. If a slot cannot
// be allocated, everything made so far is released and null is returned.
ANI_cl_Animask* ANI_pst_Animask_Create() {
    auto* mask = static_cast<ANI_cl_Animask*>(_MEM_p_Alloc(sizeof(ANI_cl_Animask), "ANI::Animask"));
    if (mask == nullptr) return nullptr;
    // Must come before the loop: if a slot fails, ANI_Animask_Destroy walks both animations and
    // has to find null slots in those not reached.
    std::memset(mask, 0, sizeof(*mask));
    for (ANI_tdst_MaskAnim_& m : mask->ast_Anims) {
        auto* slot = static_cast<AMIX_tdst_Slot_*>(_MEM_p_Alloc(sizeof(AMIX_tdst_Slot_), "ANI::MaskSlot"));
        if (slot == nullptr) {
            ANI_Animask_Destroy(mask);
            return nullptr;
        }
        std::memset(slot, 0, sizeof(*slot));
        m.st_Anim.st_Mixer.pst_Slots = slot;
        m.st_Anim.uw_SrcAction = 0xFFFF;
        m.st_Anim.uc_SrcItem = 255;
        // The paused bit is what marks a mask animation as inactive; the fade and the play skip it
        // until the bit is cleared.
        m.st_Anim.uw_Flags |= ANI_C_AnimPaused;
    }
    return mask;
}

// The slots go first, while the mask that holds them still exists. The 0 asks for the track lists
// not to be deleted.
void ANI_Animask_Destroy(ANI_cl_Animask* mask) {
    if (mask == nullptr) return;
    for (ANI_tdst_MaskAnim_& m : mask->ast_Anims) AMIX_FreeSlots(&m.st_Anim.st_Mixer, 0);
    _MEM_Free(mask);
}

// The index matters to the selection only while uc_OnlyCurrent is set; a value other than 0 or 1
// then selects neither animation.
void ANI_Animask_SetCurrentMaskIndex(ANI_cl_Animask* mask, unsigned char index) { mask->uc_CurrentMask = index; }

// Counts an active animation even if it is not selected, so the mask stays in use while either one
// is unpaused.
bool ANI_Animask_HasAction(const ANI_cl_Animask* mask) {
    for (const ANI_tdst_MaskAnim_& m : mask->ast_Anims)
        if ((m.st_Anim.uw_Flags & ANI_C_AnimPaused) == 0) return true;
    return false;
}

namespace {

bool Active(const ANI_tdst_MaskAnim_& m) { return (m.st_Anim.uw_Flags & ANI_C_AnimPaused) == 0; }

// Both mask animations are selected, or only the current one.
bool Selected(const ANI_cl_Animask* mask, uint32_t k) { return mask->uc_OnlyCurrent == 0 || mask->uc_CurrentMask == k; }

bool MaskApplies(const ANI_cl_Animask* mask, uint32_t k) { return Active(mask->ast_Anims[k]) && Selected(mask, k); }

bool PartlyIn(const ANI_tdst_MaskAnim_& m) { return m.f_MaskCoeff > 0.0f && m.f_MaskCoeff < 1.0f; }

}  // namespace

// Joins the bone bits of both animations: 0x3 and 0x6 give 0x7. Activity is not tested, because an
// animation that stops has its own bone bits cleared and adds nothing.
bool ANI_b_Animask_FullBones(const ANI_cl_Animask* mask, uint32_t out[2]) {
    out[0] = out[1] = 0;
    for (uint32_t k = 0; k < 2; ++k) {
        const ANI_tdst_MaskAnim_& m = mask->ast_Anims[k];
        if (!Selected(mask, k) || ((m.st_Anim.uc_TransitionFlags & ANI_C_BlendRealFreeze) == 0 && m.f_MaskCoeff < 1.0f))
            continue;
        out[0] |= m.aul_BoneMask[0];
        out[1] |= m.aul_BoneMask[1];
    }
    return (out[0] | out[1]) != 0;
}

// The answer tells whether an animation is fading, not whether it has bones. The caller uses it to
// choose between ANI_RenderBlend and ANI_Animask_Play.
bool ANI_b_Animask_PartlyFadedBones(const ANI_cl_Animask* mask, uint32_t out[2]) {
    out[0] = out[1] = 0;
    bool any = false;
    for (uint32_t k = 0; k < 2; ++k) {
        const ANI_tdst_MaskAnim_& m = mask->ast_Anims[k];
        if (!MaskApplies(mask, k) || !PartlyIn(m)) continue;
        any = true;
        out[0] |= m.aul_BoneMask[0];
        out[1] |= m.aul_BoneMask[1];
    }
    return any;
}

// Derives each weight from the position in the clip: rising over the fade-in, 1 in the middle,
// falling over the fade-out. With a fade-in of 30 (0.5 s), a time of 0.25 s gives 0.5 before
// easing.
void ANI_Animask_UpdateBlendCoeff(ANI_cl_Animask* mask) {
    for (uint32_t k = 0; k < 2; ++k) {
        if (!MaskApplies(mask, k)) continue;
        ANI_tdst_MaskAnim_& m = mask->ast_Anims[k];
        AMIX_tdst_Slot_* slot = m.st_Anim.st_Mixer.pst_Slots;
        if (slot == nullptr || slot->f_Frequency == 0.0f) continue;
        float time = 0.0f, total = 0.0f;
        {
            AMIX_SlotData data(*slot);
            EVE_GetTracksTime(&data, 0, &time, &total);
        }
        // Converts clip time to real seconds; at a frequency of 30, one second of tracks lasts
        // two. The test above keeps a frequency of 0 out of this division.
        const float k60 = 60.0f / slot->f_Frequency;
        time *= k60;
        total *= k60;
        // State 4 marks an animation being stopped. It is written back at the end of the pass, so
        // it outlasts the fade states 1 to 3.
        const bool stopping = mask->auc_MaskState[k] == 4;
        if (stopping) time += m.f_TimeOffset;
        // The tracks play after this call, so the weight is computed for where this frame's step
        // will take them.
        time += ANI_f_GetDT();
        const float F = static_cast<float>(m.uc_FadeIn & 0x3F) / 60.0f;
        uint8_t state;
        if (time < F) {
            if (m.st_Anim.uc_TransitionFlags & 0x80) {
                const float step = ANI_f_GetDT();
                // A real-freeze weight is the step's share of the time still left. With F = 0.4
                // and steps of 0.1 it runs 0.25, 0.33, 0.5, and then the fade is over.
                m.f_MaskCoeff = F - time + step != 0.0f ? step / (F - time + step) : 1.0f;
            } else {
                float c = time / F;
                ANI_ComputeEaseInOutCoeff(c, m.uc_FadeIn & 0x40, m.uc_FadeIn & 0x80);
                m.f_MaskCoeff = c;
            }
            state = 1;
        } else {
            const float R = total - time;
            if (R <= 0.0f) {
                m.f_MaskCoeff = 0.0f;
                // Only a stopping animation gives up its bones and becomes inactive; otherwise the
                // end of the clip just brings the weight to 0.
                if (stopping) {
                    mask->aul_CombinedMask[0] &= ~m.aul_BoneMask[0];
                    mask->aul_CombinedMask[1] &= ~m.aul_BoneMask[1];
                    m.aul_BoneMask[0] = m.aul_BoneMask[1] = 0;
                    m.st_Anim.uw_Flags |= ANI_C_AnimPaused;
                }
                state = 0;
            } else {
                const float G = stopping ? static_cast<float>(mask->ast_Anims[mask->uc_CurrentMask & 1].uc_FadeOut) / k60
                                         : static_cast<float>(m.uc_FadeOut & 0x3F) / 60.0f;
                if (R < G) {
                    float c = R / G;
                    // The two ease bits are passed in the opposite order to the fade-in's, as c
                    // runs from 1 down to 0 here.
                    ANI_ComputeEaseInOutCoeff(c, m.uc_FadeOut & 0x80, m.uc_FadeOut & 0x40);
                    m.f_MaskCoeff = c;
                    state = 2;
                } else {
                    m.f_MaskCoeff = 1.0f;
                    // The real-freeze weighting serves the fade-in only, so it is dropped once the
                    // animation is fully in.
                    m.st_Anim.uc_TransitionFlags &= static_cast<uint8_t>(~0x80);
                    state = 3;
                }
            }
        }
        mask->auc_MaskState[k] = stopping ? 4 : state;
    }
}

void ANI_Animask_Play(ANI_cl_Animask* mask, OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec) {
    for (uint32_t k = 0; k < 2; ++k) {
        if (!MaskApplies(mask, k)) continue;
        ANI_tdst_MaskAnim_& m = mask->ast_Anims[k];
        AMIX_tdst_Slot_* slot = m.st_Anim.st_Mixer.pst_Slots;
        // Faded out, its tracks leave its own bones to the lead.
        if (m.f_MaskCoeff <= 0.0f) EVE_gpul_CurrentAnimaskMask = m.aul_BoneMask;
        const int32_t canFlash = EVE_gb_CanFlash;
        // The tracks of a mask run with this switched off; the former value is put back after each
        // animation.
        EVE_gb_CanFlash = 0;
        const float step = ANI_f_GetDT();
        float r = step;
        // A mask animation plays once: its clip ending makes it inactive,
        // which ends the loop.
        while (r != 0.0f && Active(m)) {
            AMIX_tdst_PlayParams_ params = {obj, rec, &m.st_Anim, r, 0};
            const bool ended = AMIX_b_Play(params);
            const float frequency = slot != nullptr ? slot->f_Frequency : 0.0f;
            r = 0.0f;
            if (ended && params.time != 0.0f) {
                r = frequency != 0.0f ? params.time * 60.0f / frequency : 0.0f;
                m.st_Anim.uw_Flags |= ANI_C_AnimPaused;
            }
        }
        // The tracks may change the global step, so it is restored for the next animation and for
        // the caller.
        ANI_SetDT(step);
        // Its bones go back to the lead. When neither animation is active any more the state bit
        // goes too, and ANI_pst_MaskInUse returns null from then on.
        if (!Active(m)) {
            mask->aul_CombinedMask[0] &= ~m.aul_BoneMask[0];
            mask->aul_CombinedMask[1] &= ~m.aul_BoneMask[1];
            m.aul_BoneMask[0] = m.aul_BoneMask[1] = 0;
            if (!ANI_Animask_HasAction(mask)) rec->uc_State &= static_cast<uint8_t>(~ANI_C_StateMaskInUse);
        }
        EVE_gb_CanFlash = canFlash;
        // Cleared for each animation, so that one's bone filter does not carry over to the tracks
        // played next.
        EVE_gpul_CurrentAnimaskMask = nullptr;
    }
}
