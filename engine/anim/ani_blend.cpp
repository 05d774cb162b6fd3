// Blend animations: the outgoing animation fades out over a few frames
// while the new lead plays, as a plain blend (it keeps playing, mixed by
// the bones pass), a real freeze (last frame's pose fades towards the
// lead's) or a differential blend (the difference captured at the start
// fades out). The pose pool is in ani_pose.cpp. Main thread.
#include "engine/anim/ani_local.h"
#include "engine/anim/eve_key.h"
#include "engine/world/object/act.h"

namespace {

// Elapsed blend time is kept in the 16-bit uw_Counter1, 15360 units to the second, so a 60th of a
// second is 256 units. The longest blend, 64/60 s, is 16384 units, well within range.
constexpr float kBlendTimeUnit = 15360.0f;

// Accepts a null record, so the public tests built on it do too. The state bit alone is not
// enough: the blend animation must also pass ANI_b_AnimValid before its flags are read.
bool BlendRuns(const ANI_st_GameObjectAnim* rec) {
    return rec != nullptr && (rec->uc_State & ANI_C_StateBlending) && ANI_b_AnimValid(rec->pst_BlendAnim);
}

}  // namespace

bool ANI_b_Blend(const ANI_st_GameObjectAnim* rec) {
    return BlendRuns(rec) && (rec->pst_BlendAnim->uc_TransitionFlags & (ANI_C_BlendDifferential | ANI_C_BlendRealFreeze)) == 0;
}

// A differential blend counts as a real freeze here. For a running blend exactly one of this and
// ANI_b_Blend is true, which keeps the pose functions and the bones pass from both mixing it.
bool ANI_b_BlendRealFreeze(const ANI_st_GameObjectAnim* rec) {
    return BlendRuns(rec) && (rec->pst_BlendAnim->uc_TransitionFlags & (ANI_C_BlendDifferential | ANI_C_BlendRealFreeze)) != 0;
}

// Drops the state bit and nothing else. A captured pose stays with the blend animation until
// ANI_CleanupRealFreezeBlend gives it back.
void ANI_StopBlend(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(object);
    if (rec != nullptr) rec->uc_State &= static_cast<uint8_t>(~ANI_C_StateBlending);
}

// The pointer and the captured flag go together. Were the flag left set,
// ANI_PrepareForRealFreezeBlend would take the next blend as already captured and keep no new
// starting pose.
void ANI_CleanupRealFreezeBlend(OBJ_tdst_GameObject_*, ANI_st_GameObjectAnim* rec) {
    if (rec == nullptr || !ANI_b_AnimValid(rec->pst_BlendAnim)) return;
    ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
    ANI_FreeDifferentialBlendPose(static_cast<ANI_cl_Pose*>(blend->po_DiffPose));
    blend->po_DiffPose = nullptr;
    blend->uw_Counter2 &= static_cast<uint16_t>(~ANI_C_BlendPoseCaptured);
}

// Moves the blend on by one step and returns false once its length is reached. The three outputs
// are written in both cases, but at the end the stored coefficient and counter keep their previous
// values.
bool ANI_b_AdvanceBlend(OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* blend, float step, float* length, float* elapsed,
                        float* used) {
    // ANI_b_BlendMagicBox leaves a pending step when the blend's clip moves on to another item;
    // that leftover time then replaces the caller's step.
    if (blend->uw_Counter2 & ANI_C_BlendPendingStep) step = blend->f_PendingStep;
    const float scaled = OBJ_fGetTimeFactor(obj) * step;
    // The low six bits hold the length in 60ths of a second, less one; the top two select the
    // easing. A byte of 0x09 gives 10/60 s, and zero still gives 1/60 s, so the division by L is
    // sound.
    const float L = static_cast<float>((blend->uc_BlendLength & 0x3F) + 1) / 60.0f;
    const float t = static_cast<float>(blend->uw_Counter1) / kBlendTimeUnit + scaled;
    if (length != nullptr) *length = L;
    if (elapsed != nullptr) *elapsed = t;
    if (used != nullptr) *used = scaled;
    if (t >= L) return false;
    // With L = 10/60, a counter of 1024 (4/60 s) and a scaled step of 1/60, t is 5/60 and c is 0.5
    // before easing.
    float c = t / L;
    ANI_ComputeEaseInOutCoeff(c, blend->uc_BlendLength & 0x40, blend->uc_BlendLength & 0x80);
    blend->f_BlendCoeff = c;
    blend->uw_Counter1 = static_cast<uint16_t>(t * kBlendTimeUnit);
    return true;
}

// Reads the pose the bones hold now, so it has to run before the lead writes its own;
// ANI_PerformRealFreezeBlend then reads the lead's pose from the same bones. The prepared flag
// makes repeated calls harmless, as a second capture could pick up the lead instead.
void ANI_PrepareForRealFreezeBlend(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, TAB_tdst_PFtable_* skeleton,
                                   ANI_cl_Pose& stackPose, int& prepared, int& firstCapture) {
    if (prepared || skeleton == nullptr || !BlendRuns(rec)) return;
    ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
    if ((blend->uw_Counter2 & ANI_C_BlendPoseCaptured) == 0) {
        const uint8_t mode = blend->uc_TransitionFlags;
        if ((mode & (ANI_C_BlendDifferential | ANI_C_BlendRealFreeze)) == 0) return;
        if ((mode & ANI_C_BlendDifferential) && blend->po_DiffPose == nullptr)
            blend->po_DiffPose = ANI_po_AllocDifferentialBlendPose();
        if (blend->po_DiffPose != nullptr) {
            // The pool pose is still a full pose at this point. firstCapture tells
            // ANI_PerformRealFreezeBlend to turn it into a difference, which needs the lead's
            // pose. In the fallback below the flag stays clear, so the next frame asks the pool
            // again.
            blend->uw_Counter2 |= ANI_C_BlendPoseCaptured;
            static_cast<ANI_cl_Pose*>(blend->po_DiffPose)->GetFromBones(obj, *skeleton);
            firstCapture = 1;
        } else {
            // Without a pool pose (all four in use) the blend runs as a real freeze.
            stackPose.GetFromBones(obj, *skeleton);
        }
    } else if ((blend->uc_TransitionFlags & ANI_C_BlendDifferential) == 0) {
        // A real freeze takes the bones afresh each frame, because it fades from the last mixed
        // result. A captured differential blend needs no new reading.
        stackPose.GetFromBones(obj, *skeleton);
    }
    prepared = 1;
}

void ANI_PerformRealFreezeBlend(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, TAB_tdst_PFtable_* skeleton,
                                ANI_cl_Pose& stackPose, float L, float t, float step, int firstCapture) {
    if (skeleton == nullptr || !BlendRuns(rec)) return;
    ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
    // Scratch pose shared by all calls and refilled in each one, so this function must not be
    // entered again while it runs.
    static ANI_cl_Pose s_current;
    s_current.GetFromBones(obj, *skeleton);
    auto* D = static_cast<ANI_cl_Pose*>(blend->po_DiffPose);
    if (D != nullptr && (blend->uw_Counter2 & ANI_C_BlendPoseCaptured)) {
        // Done once per blend, on the capture frame. A second pass would take a difference of a
        // difference.
        if (firstCapture) D->MakeRelativeToPose(s_current);
        // The stored difference is left unscaled and its weight is worked out anew: at t = 5/60 of
        // L = 10/60 half of it is added to the lead's pose.
        s_current.PreapplyScaledPose(*D, 1.0f - t / L);
    } else {
        const float left = L - t;
        // The weight is the time left now over the time left before this step. For four equal
        // steps it is 3/4, 2/3, 1/2 and 0; since each frame starts from the last result, the old
        // pose's share falls evenly through 3/4, 1/2 and 1/4 to 0. The test avoids dividing by
        // zero.
        const float w = step + left != 0.0f ? 1.0f - step / (step + left) : 1.0f;
        s_current.MixInPose(stackPose, w);
    }
    s_current.StoreToBones(obj, *skeleton);
}

// Finds the speed at which the clip's magic box is moving at its last key, from slot 0's list.
// Just the leading tracks with gizmo 0xFFFF are looked at, and the first with a usable last key
// decides. The result stays zero when no speed can be worked out.
void ANI_GetEndSpeedOfMB(ANI_tdst_Anim_* anim, MATH_tdst_Vector_* out) {
    *out = {0, 0, 0};
    AMIX_tdst_Slot_* slots = anim->st_Mixer.pst_Slots;
    EVE_tdst_ListTracks_* list = slots != nullptr ? slots[0].pst_ListTracks : nullptr;
    if (list == nullptr || list->pst_AllTracks == nullptr) return;
    for (uint32_t t = 0; t < list->uw_NumTracks && list->pst_AllTracks[t].uw_Gizmo == 0xFFFF; ++t) {
        EVE_tdst_Track_* track = &list->pst_AllTracks[t];
        if (track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) continue;
        // The current track is set around the event accessors and has to be cleared on both ways
        // out below.
        EVE_gpst_CurrentTrack = track;
        const int32_t last = track->uw_NumEvents - 1;
        for (int32_t e = last; e >= 0; --e) {
            const EVE_tdst_Event_* event = &track->pst_AllEvents[e];
            const uint16_t kind = EVE_uw_Event_GetType(event);
            // Events of type 0 at the end are stepped over, but then e is no longer the last event
            // and the speed stays zero.
            if (kind == 0) continue;
            if (kind != EVE_C_EventFlag_InterpolationKey) break;
            const uint16_t type = EVE_w_Event_InterpolationKey_GetType(event);
            if ((type & 0x001) == 0 && (type & 0x800) == 0) break;
            const EVE_tdst_Event_* previous = e > 0 ? &track->pst_AllEvents[e - 1] : nullptr;
            const MATH_tdst_Vector_* a = nullptr;
            if (previous != nullptr && EVE_uw_Event_GetType(previous) == EVE_C_EventFlag_InterpolationKey)
                a = EVE_pst_Event_InterpolationKey_GetPos(previous, EVE_w_Event_InterpolationKey_GetType(previous));
            const MATH_tdst_Vector_* b = EVE_pst_Event_InterpolationKey_GetPos(event, type);
            if (e == last && previous != nullptr && a != nullptr && b != nullptr && previous->uw_NumFrames != 0) {
                // Two units covered in a previous key of 4 frames at a frequency of 30 give 2 * 30
                // / 4 = 15 units per second.
                const float k = anim->st_Mixer.f_Frequency / static_cast<float>(previous->uw_NumFrames);
                *out = {(b->x - a->x) * k, (b->y - a->y) * k, (b->z - a->z) * k};
            }
            EVE_gpst_CurrentTrack = nullptr;
            return;
        }
    }
    EVE_gpst_CurrentTrack = nullptr;
}

// Keeps the blend's magic box moving at its end speed after its clip has run out, so the mix with
// the lead does not come to a sudden halt.
void ANI_InterpolateMagicBoxPositionAfterEndOfAnim(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec,
                                                   ANI_tdst_Anim_* blend, float dt) {
    ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
    if (!ANI_b_AnimValid(lead)) return;
    // While an animation leads, its reference's first row holds the blend's end speed.
    MATH_tdst_Vector_* endSpeed = reinterpret_cast<MATH_tdst_Vector_*>(&lead->st_RefMatrix.Ix);
    if (blend->uw_Counter2 & ANI_C_BlendEnded) {
        MATH_tdst_Vector_ v;
        ANI_GetEndSpeedOfMB(blend, &v);
        MATH_TransformVector(endSpeed, &blend->st_RefMatrix, &v);
        // Swapping the two flags together makes the speed be worked out once; later calls go
        // straight to the extrapolation with the stored value.
        blend->uw_Counter2 = static_cast<uint16_t>((blend->uw_Counter2 & ~ANI_C_BlendEnded) | ANI_C_BlendExtrapolating);
    }
    if ((blend->uw_Counter2 & ANI_C_BlendExtrapolating) == 0) return;
    MATH_tdst_Vector_ d = {endSpeed->x * dt, endSpeed->y * dt, endSpeed->z * dt};
    OBJ_tdst_GameObject_* father = (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && obj->pst_Base != nullptr &&
                                           obj->pst_Base->pst_Hierarchy != nullptr
                                       ? obj->pst_Base->pst_Hierarchy->pst_Father
                                       : nullptr;
    // The speed is in world space, while the position it is added to is relative to the father
    // when there is one, so the shift is turned into the father's space first.
    if (father != nullptr) {
        MATH_tdst_Matrix_ inverse;
        MATH_InvertMatrix(&inverse, father->pst_GlobalMatrix);
        const MATH_tdst_Vector_ world = d;
        MATH_TransformVector(&d, &inverse, &world);
    }
    MATH_tdst_Matrix_* M = OBJ_pst_GetMagicBoxMatrix(obj);
    // Set from the position before the player ran, not added to the present one, which already
    // holds the lead's movement.
    M->T = {ANI_gst_PositionBeforeAnimPlayer.x + d.x, ANI_gst_PositionBeforeAnimPlayer.y + d.y,
            ANI_gst_PositionBeforeAnimPlayer.z + d.z};
    ANI_UpdateFlashAfterMagicBoxTranslation(obj, &d, 2);
}

// On entry the magic box matrix holds the lead's new place, p. The blend's own place, q, is then
// worked out in the same matrix, the two are mixed, and the lead's matrix is put back. Returns
// true if a clip of the blend reported its end in this call.
bool ANI_b_BlendMagicBox(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, ANI_tdst_Anim_* blend, float dt) {
    MATH_tdst_Matrix_* M = OBJ_pst_GetMagicBoxMatrix(obj);
    const MATH_tdst_Vector_ p = M->T;
    if ((blend->uc_TransitionFlags & ANI_C_BlendNoBoneTime) || (blend->uw_Flags & ANI_C_AnimPlayModeMask & 6) != 0) {
        MATH_tdst_Vector_ v = {p.x - ANI_gst_PositionBeforeAnimPlayer.x, p.y - ANI_gst_PositionBeforeAnimPlayer.y,
                               p.z - ANI_gst_PositionBeforeAnimPlayer.z};
        ANI_UpdateFlashAfterMagicBoxTranslation(obj, &v, 2);
        return false;
    }
    const MATH_tdst_Matrix_ saved = *M;
    const float savedStep = ANI_f_GetDT();
    bool result = false;
    if (blend->uw_Counter2 & (ANI_C_BlendEnded | ANI_C_BlendExtrapolating)) {
        ANI_InterpolateMagicBoxPositionAfterEndOfAnim(obj, rec, blend, savedStep);
    } else {
        // The blend's own clip plays its magic box; at its end it chains
        // through its action's items like the lead, or holds its last place.
        float r = dt;
        // Each turn spends the time left over by the clip before. The bound of 16 stops a chain of
        // very short items from looping on.
        for (int guard = 0; guard < 16 && r != 0.0f; ++guard) {
            AMIX_tdst_PlayParams_ params = {obj, rec, blend, r, 1};
            if (!AMIX_b_PlayMagicBoxForBlend(params)) break;
            r = params.time;
            result = true;
            ACT_st_ActionKit_* kit = rec->pst_ActionKit;
            ACT_st_Action_* action = kit != nullptr && blend->uw_SrcAction < kit->uw_NumberOfAction
                                         ? kit->apst_Action[blend->uw_SrcAction]
                                         : nullptr;
            if (action == nullptr) break;
            uint8_t item = blend->uc_SrcItem;
            if (item != 255) {
                item = static_cast<uint8_t>(item + 1);
                if (item >= action->uc_NumberOfItems) {
                    // Past the last item the action's byte names the item to go on with, and 255
                    // means stop. With three items, a byte of 0 returns to the first and a byte of
                    // 7 is cut to 2.
                    item = action->uc_ActionByte;
                    if (item != 255 && item >= action->uc_NumberOfItems) item = action->uc_NumberOfItems - 1;
                }
            }
            if (item == 255 || action->uc_NumberOfItems == 0) {
                blend->uw_Flags |= ANI_C_AnimPaused;
                blend->uc_TransitionFlags |= ANI_C_BlendFreeze;
                blend->uw_Counter2 |= ANI_C_BlendEnded;
                const MATH_tdst_Matrix_* at = OBJ_pst_GetMagicBoxMatrix(obj);
                // The extrapolation starts from this global, so it is moved to the clip's last
                // place before the remaining time r is spent.
                ANI_gst_PositionBeforeAnimPlayer = at->T;
                ANI_InterpolateMagicBoxPositionAfterEndOfAnim(obj, rec, blend, r);
                break;
            }
            const bool same = item == blend->uc_SrcItem;
            blend->uc_SrcItem = item;
            AMIX_SetTrackLists(&blend->st_Mixer, obj, action->ast_ActionItem[item].apst_ListTracks, same ? 1 : 0, 0, 0);
            blend->f_PendingStep = r;
            blend->uw_Counter2 |= ANI_C_BlendPendingStep;
            // With no time left the loop ends here, so the new item's reference is the object's
            // present global matrix.
            if (r == 0.0f) blend->st_RefMatrix = *obj->pst_GlobalMatrix;
        }
    }
    const MATH_tdst_Vector_ q = M->T;
    float c = blend->f_BlendCoeff;
    if (c < 0.0f) c = 0.0f;
    if (c > 1.0f) c = 1.0f;
    // The coefficient is the lead's share. With p.x = 10, q.x = 6 and c = 0.25, x is 7; the
    // offsets handed on are then -3 from the lead and 1 from the blend.
    const MATH_tdst_Vector_ x = {p.x * c + q.x * (1.0f - c), p.y * c + q.y * (1.0f - c), p.z * c + q.z * (1.0f - c)};
    *M = saved;
    MATH_tdst_Vector_ toObject = {x.x - p.x, x.y - p.y, x.z - p.z};
    MATH_tdst_Vector_ toBlend = {x.x - q.x, x.y - q.y, x.z - q.z};
    ANI_UpdateFlashAfterMagicBoxTranslation(obj, &toObject, 1);
    ANI_UpdateFlashAfterMagicBoxTranslation(obj, &toBlend, 2);
    ANI_SetDT(savedStep);
    return result;
}
