// Fast interpolation tracks: bone tracks of one key kind without per-key
// options, run without the kind dispatch and played straight from their
// compact storage (10-bit rotations in the data words, position and scale
// vectors in the key-data block, one per event). Main thread.
#include <cmath>
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

// Advances a single-kind track by the frame's time step and writes the resulting pose to its
// target. The run function spends the step event by event and plays the one the frame ends on; the
// play function blends that event with its neighbour and writes a rotation, position or scale
// according to the track's key format. Vectors are found by the event's index in the current
// track, so EVE_gpst_CurrentTrack and EVE_gpst_CurrentParam must already name the track and state
// being run.
static bool EVE_b_FastRotation(const EVE_tdst_Track_* track) {
    return (track->uw_KeyFormat & (EVE_C_Key_Matrix | EVE_C_Key_Quaternion)) != 0;
}

void EVE_Event_FastInterpolationKey_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event) {
    MATH_CompressedQuaternion10_Get(static_cast<uint32_t>(event->p_Data), out);
}

MATH_tdst_Vector_* EVE_Event_FastInterpolationKey_GetVector(const EVE_tdst_Event_* event) {
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    if (track == nullptr || track->pc_KeyData == nullptr || event < track->pst_AllEvents ||
        event >= track->pst_AllEvents + track->uw_NumEvents) {
        return nullptr;
    }
    // Event k owns bytes 12k to 12k + 11 of the block: event 5 starts at byte 60 and needs a block
    // of at least 72 bytes.
    const uint64_t offset = 12u * static_cast<uint64_t>(event - track->pst_AllEvents);
    if (offset + 12 > track->ul_KeyDataSize) return nullptr;
    return reinterpret_cast<MATH_tdst_Vector_*>(track->pc_KeyData + offset);
}

// Searches the tracks from the first up to and including the current one for one that names the
// current object and whose first event carries the flash flag. Later tracks do not count.
bool EVE_b_FastInterpolationKey_UseFlash() {
    const EVE_tdst_ListTracks_* list = EVE_gpst_CurrentListTracks;
    const EVE_tdst_Track_* current = EVE_gpst_CurrentTrack;
    if (list == nullptr || current == nullptr) return false;
    for (uint32_t i = 0; i < list->uw_NumTracks; ++i) {
        const EVE_tdst_Track_* t = &list->pst_AllTracks[i];
        const bool names = t->pst_GO == EVE_gpst_CurrentGAO || (t->pst_GO == nullptr && EVE_gpst_CurrentGAO == EVE_gpst_OwnerGAO);
        if (names && t->pst_AllEvents != nullptr && t->uw_NumEvents != 0) {
            const EVE_tdst_Event_& first = t->pst_AllEvents[0];
            if ((first.w_Flags & EVE_C_EventFlag_Flash) &&
                ((t->uw_KeyFormat & EVE_C_KeyFormat_Fast) || EVE_b_Event_IsOfType(&first, EVE_C_EventFlag_InterpolationKey)))
                return true;
        }
        if (t == current) break;
    }
    return false;
}

void EVE_Event_FastInterpolationKey_ComputeInterpoledMatrix(OBJ_tdst_GameObject_*, MATH_tdst_Matrix_* out,
                                                           EVE_tdst_Event_* key, EVE_tdst_Event_* next, float t) {
    MATH_tdst_Quaternion_ q;
    const float d = key->uw_NumFrames / 60.0f;
    EVE_Event_FastInterpolationKey_GetQuaternion(&q, key);
    if (d != 0.0f && next != nullptr) {
        MATH_tdst_Quaternion_ q1;
        EVE_Event_FastInterpolationKey_GetQuaternion(&q1, next);
        // Both times are in seconds: a 30-frame key lasts 0.5, so t = 0.125 blends a quarter of
        // the way to next. At or past the end next is taken as it is; with no duration or no next
        // key, the key itself holds.
        if (t >= d) {
            q = q1;
        } else {
            MATH_tdst_Quaternion_ q0 = q;
            MATH_QuaternionBlend(&q, &q0, &q1, t / d, 1);
        }
    }
    if (EVE_gb_PlayMirrored) ApplyMirroringToQuaternion(&q);
    out->lType = 0;
    MATH_ConvertQuaternionToMatrix(out, &q);
    if (EVE_gpst_CurrentAnimixMagicBoxRotation != nullptr) *EVE_gpst_CurrentAnimixMagicBoxRotation = q;
}

// Vector i blended with vector i + 1 of the block; the last vector of the
// array holds (nothing is read past it).
static bool EVE_b_FastVector(EVE_tdst_Event_* event, float t, MATH_tdst_Vector_* out) {
    const MATH_tdst_Vector_* v = EVE_Event_FastInterpolationKey_GetVector(event);
    if (v == nullptr) return false;
    *out = *v;
    const float d = event->uw_NumFrames / 60.0f;
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    if (d != 0.0f && event + 1 < track->pst_AllEvents + track->uw_NumEvents) {
        const MATH_tdst_Vector_* w = EVE_Event_FastInterpolationKey_GetVector(event + 1);
        if (w != nullptr) {
            // Not clamped here: the run loop cuts f_Time to the event's duration before it plays,
            // so s stays at or below 1.
            const float s = t / d;
            *out = {v->x + (w->x - v->x) * s, v->y + (w->y - v->y) * s, v->z + (w->z - v->z) * s};
        }
    }
    if (EVE_gb_PlayMirrored) ApplyMirroringToVector(out, out);
    return true;
}

void EVE_Event_FastInterpolationKey_Play(EVE_tdst_Event_* event) {
    EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    EVE_tdst_Params_* params = EVE_gpst_CurrentParam;
    if (track == nullptr || params == nullptr) return;
    EVE_tdst_KeyTarget_ target;
    if (!EVE_b_GetKeyTarget(&target)) return;
    MATH_tdst_Matrix_* m = target.pst_Matrix;
    EVE_tdst_Event_* lastEvent = &track->pst_AllEvents[track->uw_NumEvents - 1];
    EVE_tdst_Event_* next = nullptr;
    if (event != lastEvent) {
        next = event + 1;
    } else if (track->uw_Flags & EVE_C_Track_Loop) {
        // On a looping track the last rotation blends towards the first. Positions and scales do
        // not use next: EVE_b_FastVector finds the following vector itself and holds at the last.
        next = &track->pst_AllEvents[0];
    }
    if (target.b_Bone && target.pst_Target->pst_Base != nullptr &&
        (target.pst_Target->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy)) {
        OBJ_tdst_Hierarchy_* hie = target.pst_Target->pst_Base->pst_Hierarchy;
        if (hie != nullptr && hie->pst_Father != nullptr && hie->pst_Father != hie->pst_FatherInit &&
            hie->pst_FatherInit != nullptr) {
            // A bone that sits under another father goes back to its initial one before the key is
            // written; the local matrix is recomputed after the switch because it depends on the
            // father.
            hie->pst_Father = hie->pst_FatherInit;
            OBJ_ComputeLocalWhenHie(target.pst_Target);
        }
    }
    const float t = params->f_Time;
    const bool magicBox = track->IsMagicBoxGizmo();
    const bool relative = magicBox && EVE_gpst_CurrentRefMatrix != nullptr && EVE_b_FastInterpolationKey_UseFlash();
    if (EVE_b_FastRotation(track)) {
        MATH_tdst_Matrix_ r;
        MATH_SetIdentityMatrix(&r);
        EVE_Event_FastInterpolationKey_ComputeInterpoledMatrix(target.pst_Target, &r, event, next, t);
        EVE_WriteKeyRotation(target, &r, magicBox, relative);
        return;
    }
    MATH_tdst_Vector_ v;
    if (!EVE_b_FastVector(event, t, &v)) return;
    if (track->uw_KeyFormat & EVE_C_Key_Scale) {
        MATH_SetScale(m, &v);
        return;
    }
    EVE_WriteKeyPosition(target, v, magicBox, relative);
}

// True means that a track acting on the animated owner itself reached its end, and the caller
// decides what follows; other outcomes give false. Once events have run, remaining receives the
// unspent part of the step.
bool EVE_FastInterpolationKey_RunOneTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params, float* remaining) {
    if (track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) return false;
    CTimeManager* clock = CTimeManager::GetInstance();
    const float delta = clock != nullptr ? clock->GetDT() : 0.0f;
    const uint16_t last = track->uw_NumEvents - 1;
    if (params->uw_CurrentEvent > last) params->uw_CurrentEvent = last;
    if ((track->uw_Flags & EVE_C_Track_Loop) && params->uw_CurrentEvent == last && delta > 0.0f &&
        params->f_Time == track->pst_AllEvents[last].uw_NumFrames / 60.0f) {
        params->uw_CurrentEvent = 0;
        params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
    }
    float r = delta;
    // Events of no duration consume no time: a track of them stops after
    // one lap instead of circling for ever.
    uint32_t idle = 0;
    for (;;) {
        EVE_tdst_Event_* event = &track->pst_AllEvents[params->uw_CurrentEvent];
        EVE_gpst_CurrentEvent = event;
        EVE_gf_ElapsedDT = delta - r;
        const float d = event->uw_NumFrames / 60.0f;
        const float before = r;
        bool frameLast = false;
        if (params->f_Time + r > d) {
            // With f_Time 0.45, d 0.5 and r 0.1, this event gets 0.05 and the other 0.05 goes on
            // to the next. A remainder under a millionth of a second counts as none, so rounding
            // does not start another event.
            EVE_gf_DT = d - params->f_Time;
            params->f_Time = d;
            r -= EVE_gf_DT;
            if (std::fabs(r) < 1e-06f) {
                r = 0.0f;
                frameLast = true;
            }
        } else {
            EVE_gf_DT = r;
            params->f_Time += r;
            r = 0.0f;
            frameLast = true;
        }
        // With 3 events the limit further down is 8, so the ninth event in a row that spends no
        // time ends the run.
        idle = r == before ? idle + 1 : 0;
        const bool isLast = params->uw_CurrentEvent == last;
        if ((event->w_Flags & EVE_C_EventFlag_Flash) && (params->uw_Flags & EVE_C_Params_Entered) == 0 &&
            EVE_gpst_CurrentListTracks != nullptr &&
            (EVE_gpst_CurrentListTracks->uw_Flags & EVE_C_ListTracks_NoFlash) == 0) {
            EVE_FlashMatrix();
        }
        bool masked = false;
        if (EVE_gpul_CurrentAnimaskMask != nullptr) {
            const uint16_t gizmo = track->GetGizmo();
            // The mask is two 32-bit words for bones 0 to 63: bone 37 is bit 5 of word 1. Higher
            // numbers, among them negative bones and the magic box, are never masked.
            masked = gizmo < 64 && (EVE_gpul_CurrentAnimaskMask[gizmo >> 5] & (1u << (gizmo & 31))) != 0;
        }
        if (!masked) {
            // Events passed on the way are not played, since the frame ends on a later one; the
            // track's last event is, so its end pose is written even when the step runs beyond it.
            if (frameLast || isLast) EVE_Event_FastInterpolationKey_Play(event);
            params->uw_Flags |= EVE_C_Params_Entered;
        }
        if (frameLast || delta == 0.0f || idle > 2u * track->uw_NumEvents + 2u) {
            if (remaining != nullptr) *remaining = r;
            return false;
        }
        const EVE_tden_Step_ step = EVE_e_StepForward(track, params, d);
        if (step == EVE_e_StepNext) continue;
        if (step == EVE_e_StepStop) {
            if (remaining != nullptr) *remaining = r;
            return false;
        }
        if (EVE_gpst_CurrentGAO == EVE_gpst_OwnerGAO && EVE_gpst_OwnerGAO != nullptr &&
            (EVE_gpst_OwnerGAO->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims)) {
            if (remaining != nullptr) *remaining = r;
            // The step may have wrapped to event 0, so the state is put back at the end of the
            // last event for the caller to find.
            params->f_Time = d;
            params->uw_CurrentEvent = last;
            return true;
        }
    }
}
