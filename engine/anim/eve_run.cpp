// Running event tracks: the per-world pass, the run of a list with its bone
// level-of-detail rule, the run of one track through its events, the flash
// capture and the small object queries on the way. The run context is a set
// of globals that callers set before a run and the key kinds read. Main
// thread; a run is never interleaved with another.
#include <cmath>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"

// Moves event tracks forward or backward by one clock step. EVE_MainCall walks a world's event
// table, loads the context globals for each object that qualifies and hands its data to
// EVE_b_RunAllTracks. That scales the step by the owner's time factor, leaves out tracks by bone
// detail and runs the others. EVE_RunOneTrack then spends the step event by event, playing keys
// and following gotos until the step is used up or the track stops. A list run leaves the clock
// scaled, so its caller must put the step back.
OBJ_tdst_GameObject_* EVE_gpst_OwnerGAO = nullptr;
EVE_tdst_Data_* EVE_gpst_CurrentData = nullptr;
EVE_tdst_ListTracks_* EVE_gpst_CurrentListTracks = nullptr;
EVE_tdst_Track_* EVE_gpst_CurrentTrack = nullptr;
EVE_tdst_Params_* EVE_gpst_CurrentParam = nullptr;
OBJ_tdst_GameObject_* EVE_gpst_CurrentGAO = nullptr;
EVE_tdst_Event_* EVE_gpst_CurrentEvent = nullptr;
// Where EVE_FlashMatrix writes its capture. When null, the capture goes through OBJ_SetFlashMatrix
// instead.
MATH_tdst_Matrix_* EVE_gpst_CurrentRefMatrix = nullptr;
// Share of the step spent inside the current event, while EVE_gf_ElapsedDT holds what earlier
// events of the same run used up. With a step of 0.05 of which the first event took 0.02, a long
// second event sees 0.03 here and 0.02 there.
float EVE_gf_DT = 0.0f;
float EVE_gf_ElapsedDT = 0.0f;
// Cleared before each track runs and raised by a goto-all, which tells EVE_b_RunAllTracks to start
// its list again.
int32_t EVE_gb_NeedToReparse = 0;
int32_t EVE_gb_PlayMirrored = 0;
int32_t EVE_gb_CanFlash = 1;
int32_t EVE_gb_CurrentAnimixSlotNotMAX = 0;
int32_t EVE_gb_UseHierarchy = 1;
MATH_tdst_Quaternion_* EVE_gpst_CurrentAnimixMagicBoxRotation = nullptr;
MATH_tdst_Vector_* EVE_gpst_CurrentAnimixMagicBoxTranslation = nullptr;
// Two 32-bit words with one bit per gizmo from 0 to 63. A set bit keeps that gizmo's tracks from
// acting, and null masks nothing.
uint32_t* EVE_gpul_CurrentAnimaskMask = nullptr;
int32_t ANI_gb_EnableAnimationLOD = 1;
// Null counts as not running. While the pointed value is nonzero, list runs ignore bone detail and
// call the flash and dynamics services after a track.
int32_t* EVE_gpi_EVERunning = nullptr;

static bool EVE_b_EVERunning() { return EVE_gpi_EVERunning != nullptr && *EVE_gpi_EVERunning != 0; }

// Without a time manager the step is 0, so tracks run without advancing.
float EVE_f_GetDT() {
    CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}
void EVE_SetDT(float dt) {
    if (CTimeManager* clock = CTimeManager::GetInstance()) clock->SetDT(dt);
}

// ---------------------------------------------------------------------------
// Object queries
// ---------------------------------------------------------------------------

static ANI_st_GameObjectAnim* EVE_pst_Anim(const OBJ_tdst_GameObject_* object) {
    // The identity flag and the base are both tested before the animation data is read. The result
    // can still be null, so callers check it.
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_GameObjectAnim;
}

// Turns the object's uc_LOD into the highest bone level that may still animate, from 1 to 15. A
// uc_LOD of 40 gives x = 200 >> 3 = 25 and then 23 >> 2 = 5, while 0 gives -1, which is raised to
// 1. From 106 up, x reaches 66 and the answer is 15. The object must not be null.
int32_t ANI_i_GetBonesLOD(const OBJ_tdst_GameObject_* object) {
    if (ANI_gb_EnableAnimationLOD == 0) return 15;
    const int32_t x = (object->uc_LOD * 5) >> 3;
    if (x >= 66) return 15;
    const int32_t lod = (x - 2) >> 2;
    return lod < 1 ? 1 : lod;
}

// One condition is enough: not visible, culled, or the 0x200000 status bit set. The object must
// not be null.
bool ANI_b_IsObjectCulled(const OBJ_tdst_GameObject_* object) {
    const uint32_t status = object->ul_StatusAndControlFlags;
    return (status & OBJ_C_StatusFlag_Visible) == 0 || (status & OBJ_C_StatusFlag_Culled) != 0 ||
           (status & 0x200000u) != 0;
}

bool ANI_b_IsAnimMirrored(const ANI_tdst_Anim_* animation) {
    return animation != nullptr && (animation->uw_Flags & ANI_C_AnimMirrored) != 0;
}

bool ANI_b_IsLeadAnimMirrored(const OBJ_tdst_GameObject_* object) {
    const ANI_st_GameObjectAnim* anim = EVE_pst_Anim(object);
    return anim != nullptr && ANI_b_IsAnimMirrored(anim->pst_LeadAnim);
}

// An object without extended data runs at normal speed, factor 1.
float OBJ_fGetTimeFactor(const OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return 1.0f;
    return object->pst_Extended->f_TimeFactor;
}

// With a mask of several bits, one set bit is enough for true.
bool OBJ_b_TestControlFlag(const OBJ_tdst_GameObject_* object, uint32_t flag) {
    return (OBJ_ul_FlagsControlGet(object) & flag) != 0;
}

// ---------------------------------------------------------------------------
// Flash capture
// ---------------------------------------------------------------------------

void EVE_FlashMatrix() {
    if (EVE_gb_CanFlash == 0 || EVE_gpst_CurrentListTracks == nullptr || EVE_gpst_CurrentGAO == nullptr) return;
    OBJ_tdst_GameObject_* object = EVE_gpst_CurrentGAO;
    const MATH_tdst_Matrix_* source = object->pst_GlobalMatrix;
    // An object in a hierarchy is captured by its local matrix, so the capture is relative to its
    // parent rather than to the world.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) && object->pst_Base != nullptr &&
        object->pst_Base->pst_Hierarchy != nullptr) {
        source = &object->pst_Base->pst_Hierarchy->st_LocalMatrix;
    }
    if (source == nullptr) return;
    if (EVE_gpst_CurrentRefMatrix != nullptr) {
        MATH_CopyMatrix(EVE_gpst_CurrentRefMatrix, source);
    } else {
        OBJ_SetFlashMatrix(object, source);
    }
}

// ---------------------------------------------------------------------------
// One track
// ---------------------------------------------------------------------------

static bool EVE_b_GizmoMasked(const EVE_tdst_Track_* track) {
    if (EVE_gpul_CurrentAnimaskMask == nullptr) return false;
    const uint16_t gizmo = track->GetGizmo();
    // The mask has no bits for gizmos from 64 up, so they are never masked and the array is not
    // read past its second word. Gizmo 37, for example, tests bit 5 of word 1.
    if (gizmo >= 64) return false;
    return (EVE_gpul_CurrentAnimaskMask[gizmo >> 5] & (1u << (gizmo & 31))) != 0;
}

// An end is reported only for an interpolation key that plays on the owner itself. Tracks that
// drive another object, or end on another kind of event, loop without telling the caller.
static bool EVE_b_OwnerReportsEnd(const EVE_tdst_Event_* event, int allowEndReport) {
    return EVE_gpst_CurrentGAO == EVE_gpst_OwnerGAO && EVE_gpst_OwnerGAO != nullptr &&
           (EVE_gpst_OwnerGAO->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && allowEndReport != 0 &&
           EVE_b_Event_IsOfType(event, EVE_C_EventFlag_InterpolationKey);
}

// Spends the clock step on one track, with r as the part not yet used. Returns true only when an
// end is reported, and then *remaining holds the unused time. The caller must have set the current
// object, list and track globals, since the flash, the end report and the keys depend on them.
bool EVE_RunOneTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params, int allowEndReport, float* remaining) {
    if (track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) return false;
    const float delta = EVE_f_GetDT();
    float r = delta;
    const uint16_t last = track->uw_NumEvents - 1;
    // The stored index may lie beyond the track's events, so it is clamped before it is used to
    // fetch one.
    if (params->uw_CurrentEvent > last) params->uw_CurrentEvent = last;
    auto stop = [&]() {
        if (remaining != nullptr) *remaining = r;
        return false;
    };
    // Events of no duration and gotos consume no time: a track that would
    // circle through them for ever stops once it has gone round.
    uint32_t idle = 0;
    const uint32_t idleLimit = 2u * track->uw_NumEvents + 2u;
    for (;;) {
        EVE_tdst_Event_* event = EVE_GetEventPointer(track, params, params->uw_CurrentEvent);
        EVE_gpst_CurrentEvent = event;
        EVE_gf_ElapsedDT = delta - r;
        const float d = event->uw_NumFrames / 60.0f;
        const float n = params->f_Time + r;
        const float before = r;
        // The step overruns the event: it takes what is left of its duration and r carries the
        // rest on. For 30 frames d is 0.5, so with f_Time 0.48 and r 0.05 the event takes 0.02 and
        // 0.03 goes to the next one.
        if (n > d) {
            EVE_gf_DT = d - params->f_Time;
            r -= EVE_gf_DT;
            params->f_Time = d;
            // A rounding residue must count as zero, or the loop would step into another event for
            // a sliver of time and skip the key that should play here.
            if (std::fabs(r) < 1e-06f) r = 0.0f;
        } else if (n < 0.0f) {
            EVE_gf_DT = -params->f_Time;
            params->f_Time = 0.0f;
            r -= EVE_gf_DT;
            if (std::fabs(r) < 1e-06f) r = 0.0f;
        } else {
            EVE_gf_DT = r;
            params->f_Time = n;
            r = 0.0f;
        }
        idle = r == before ? idle + 1 : 0;
        // Counts passes in a row that left r unchanged. With 3 events the limit is 8, so the ninth
        // such pass stops the track.
        if (idle > idleLimit) return stop();
        // Captured on the first pass through the event, before its key plays and before the
        // Entered flag is set below. Backward runs do not capture.
        if ((event->w_Flags & EVE_C_EventFlag_Flash) && (params->uw_Flags & EVE_C_Params_Entered) == 0 &&
            EVE_gpst_CurrentListTracks != nullptr &&
            (EVE_gpst_CurrentListTracks->uw_Flags & EVE_C_ListTracks_NoFlash) == 0 && delta >= 0.0f) {
            EVE_FlashMatrix();
        }
        const bool isLast = params->uw_CurrentEvent == last;
        // A one-shot event acts once per entry. An event that does not act still uses up its time.
        const bool acts = !((event->w_Flags & EVE_C_EventFlag_OneShot) && (params->uw_Flags & EVE_C_Params_Entered)) &&
                          !EVE_b_GizmoMasked(track);
        if (acts) {
            const uint16_t kind = EVE_uw_Event_GetType(event);
            // Pose keys play only where the step comes to rest or on the last event, so keys
            // merely passed over are skipped. AI function and VCR events act even when passed
            // over.
            const bool playKey = r == 0.0f || isLast;
            if (kind == EVE_C_EventFlag_InterpolationKey) {
                if (playKey) EVE_Event_InterpolationKey_Play(event);
            } else if (kind == EVE_C_EventFlag_MorphKey) {
                if (playKey) EVE_Event_MorphKey_Play(event);
            } else if (kind == EVE_C_EventFlag_MagicKey) {
                if (playKey) EVE_Event_MagicKey_Play(event);
            } else if (kind == EVE_C_EventFlag_AIFunction) {
                EVE_Event_AIFunction_Play(event);
            } else if (kind == EVE_C_EventFlag_GotoLabel) {
                const int32_t target = EVE_i_SearchLabel(track, event->w_Flags & EVE_C_EventFlag_LabelMask, nullptr);
                // The jump leaves before the Entered flag is set below. An unknown label falls
                // through, and the goto then behaves like an ordinary event.
                if (target >= 0) {
                    params->uw_CurrentEvent = static_cast<uint16_t>(target);
                    params->f_Time = 0.0f;
                    continue;
                }
            } else if (kind == EVE_C_EventFlag_GotoAllLabel) {
                float start = 0.0f;
                if (EVE_i_SearchLabel(track, event->w_Flags & EVE_C_EventFlag_LabelMask, &start) >= 0) {
                    // The label is looked up in this track only, but its start time is applied to
                    // the whole current list. The rest of the step is dropped and *remaining is
                    // not written, so the caller must initialise it.
                    EVE_SetAllTimesTo(start);
                    EVE_gb_NeedToReparse = 1;
                    return false;
                }
            } else if (kind == EVE_C_EventFlag_VCRKey) {
                EVE_Event_VCRKey_Play(event, params);
            }
        }
        // A VCR event of the NoEntered type leaves the flag as it was, so it does not by itself
        // mark the event as entered.
        if (!(EVE_b_Event_IsOfType(event, EVE_C_EventFlag_VCRKey) &&
              EVE_uw_Event_VCRKey_GetType(event) == EVE_C_VCR_NoEntered)) {
            params->uw_Flags |= EVE_C_Params_Entered;
        }
        // The test on delta keeps a zero step from changing events even if f_Time was beyond the
        // duration and left r nonzero.
        if (r == 0.0f || delta == 0.0f) return stop();
        if (delta < 0.0f) {
            if (params->uw_CurrentEvent != 0) {
                --params->uw_CurrentEvent;
                params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
                // Going backward, the previous event is entered at its end.
                params->f_Time = EVE_GetEventPointer(track, params, params->uw_CurrentEvent)->uw_NumFrames / 60.0f;
                continue;
            }
            // At the start of a track that does not loop, a backward run stops but the Running
            // flag stays set.
            if ((track->uw_Flags & EVE_C_Track_Loop) == 0) return stop();
            params->uw_CurrentEvent = last;
            params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
            EVE_tdst_Event_* lastEvent = EVE_GetEventPointer(track, params, last);
            params->f_Time = lastEvent->uw_NumFrames / 60.0f;
            if (EVE_b_OwnerReportsEnd(lastEvent, allowEndReport)) {
                if (remaining != nullptr) *remaining = r;
                return true;
            }
            continue;
        }
        const EVE_tden_Step_ step = EVE_e_StepForward(track, params, d);
        if (step == EVE_e_StepNext) continue;
        // A track that stops for good returns false, so the caller gets no end report from it.
        if (step == EVE_e_StepStop) return stop();
        if (EVE_b_OwnerReportsEnd(event, allowEndReport)) {
            if (remaining != nullptr) *remaining = r;
            // StepForward may already have wrapped to event 0, so the position is put back to the
            // end of the last event before the end is reported.
            params->f_Time = d;
            params->uw_CurrentEvent = last;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------
// A list
// ---------------------------------------------------------------------------

bool EVE_b_RunAllTracks(EVE_tdst_Data_* data, float* remaining) {
    if (data == nullptr || data->pst_ListTracks == nullptr || data->pst_Params == nullptr) return false;
    EVE_tdst_ListTracks_* list = data->pst_ListTracks;
    OBJ_tdst_GameObject_* savedGAO = EVE_gpst_CurrentGAO;
    EVE_tdst_Track_* savedTrack = EVE_gpst_CurrentTrack;
    EVE_tdst_Params_* savedParam = EVE_gpst_CurrentParam;
    OBJ_tdst_GameObject_* owner = EVE_gpst_OwnerGAO;
    float reported = 0.0f;
    bool result = false;
    const float factor = OBJ_fGetTimeFactor(owner);
    // Writes the scaled step into the clock, where EVE_RunOneTrack reads it. It is not undone
    // here.
    EVE_SetDT(EVE_f_GetDT() * factor);

    // Tracks whose level is above the limit are skipped, and 0xFF lets them all through. A culled
    // owner gets 0, which no worked-out level passes, since those start at 1.
    int32_t limit = 0xFF;
    const ANI_st_GameObjectAnim* anim = EVE_pst_Anim(owner);
    if (!EVE_b_EVERunning() && list->uw_NumTracks > 2 && anim != nullptr && owner != nullptr) {
        if (anim->uc_LODOff != 0) {
            limit = 0xFF;
        } else if (ANI_b_IsObjectCulled(owner)) {
            limit = 0;
        } else {
            limit = (anim->uc_LODFlags & 0x01) ? 15 : ANI_i_GetBonesLOD(owner);
        }
    }
    constexpr uint32_t kMaxReparses = 64;
    uint32_t reparses = 0;
    bool haveTrack0Time = false;
    float track0Time = 0.0f;
    // An unresolved list still holds references where its keys go: its
    // tracks with references do not run until it is resolved.
    const bool resolved = (list->uw_Flags & EVE_C_ListTracks_Resolved) != 0;
    for (uint32_t i = 0; i < list->uw_NumTracks && i < data->uw_NbParams; ++i) {
        EVE_tdst_Track_* track = &list->pst_AllTracks[i];
        EVE_tdst_Params_* params = &data->pst_Params[i];
        if (track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) continue;
        if (!resolved && (track->uw_Flags & EVE_C_Track_HasRefs)) continue;
        // Magic box tracks are exempt from the bone detail rule.
        if (!track->IsMagicBoxGizmo()) {
            const bool firstIsKey = EVE_b_Event_IsOfType(&track->pst_AllEvents[0], EVE_C_EventFlag_InterpolationKey);
            int32_t g = track->GetLOD();
            if (g > limit && firstIsKey) {
                params->uw_Flags |= EVE_C_Params_LODSkipped;
                continue;
            }
            // Level 0 means not worked out yet. The bone's level is stored in the track, at least
            // 1, so later passes are settled by the test above.
            if (g == 0 && firstIsKey && anim != nullptr && anim->pst_SkeletonInfo != nullptr) {
                g = anim->pst_SkeletonInfo->GetBoneLOD(track->GetGizmo());
                if (g < 1) g = 1;
                track->SetLOD(static_cast<uint16_t>(g));
                if (g > limit) {
                    params->uw_Flags |= EVE_C_Params_LODSkipped;
                    continue;
                }
            }
        }
        if ((params->uw_Flags & EVE_C_Params_Running) == 0 || (params->uw_Flags & EVE_C_Params_Suspended)) continue;
        MATH_tdst_Matrix_* savedRef = EVE_gpst_CurrentRefMatrix;
        EVE_gpst_CurrentTrack = track;
        EVE_gpst_CurrentParam = params;
        // A track bound to its own object plays on it and flashes into that object's matrix. Other
        // tracks keep the reference matrix the caller set, which is why it is restored after each
        // track.
        if (track->pst_GO != nullptr) {
            EVE_gpst_CurrentGAO = track->pst_GO;
            EVE_gpst_CurrentRefMatrix = OBJ_pst_GetFlashMatrix(track->pst_GO);
        } else {
            EVE_gpst_CurrentGAO = owner;
        }
        // A track coming back from a skip stood still meanwhile, so it is moved to the first
        // track's time. That time is read once per call and shared by the tracks that return.
        if (params->uw_Flags & EVE_C_Params_LODSkipped) {
            if (!haveTrack0Time) {
                EVE_GetTracksTime(data, 0, &track0Time, nullptr);
                haveTrack0Time = true;
            }
            EVE_SetTrackTime(track, params, track0Time);
            params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_LODSkipped);
        }
        EVE_gb_NeedToReparse = 0;
        float left = 0.0f;
        const bool ended = (track->uw_KeyFormat & EVE_C_KeyFormat_Fast)
                               ? EVE_FastInterpolationKey_RunOneTrack(track, params, &left)
                               : EVE_RunOneTrack(track, params, 1, &left);
        if (ended) {
            result = true;
            // Only the first track's leftover time is handed back to the caller.
            if (i == 0) reported = left;
        }
        // A goto-all runs the list again from its first track; a list whose
        // gotos keep sending it back stops after a bounded number of runs.
        if (EVE_gb_NeedToReparse && ++reparses <= kMaxReparses) i = static_cast<uint32_t>(-1);
        if (EVE_b_EVERunning() && EVE_gpst_CurrentGAO != nullptr) {
            OBJ_tdst_GameObject_* gao = EVE_gpst_CurrentGAO;
            if ((gao->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) && OBJ_g_Services.ANI_UpdateFlash != nullptr) {
                // The flag is lowered around the service call, so code that tests it there sees no
                // run in progress, and then put back to its former value.
                const int32_t running = *EVE_gpi_EVERunning;
                *EVE_gpi_EVERunning = 0;
                OBJ_g_Services.ANI_UpdateFlash(gao, 3);
                *EVE_gpi_EVERunning = running;
            }
            if ((gao->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && gao->pst_Base != nullptr &&
                gao->pst_Base->pst_Dyna != nullptr && OBJ_g_Services.DYN_SetFlags != nullptr) {
                OBJ_g_Services.DYN_SetFlags(gao->pst_Base->pst_Dyna, 0x800000u, 0x800000u);
            }
        }
        EVE_gpst_CurrentRefMatrix = savedRef;
    }
    EVE_gpst_CurrentGAO = savedGAO;
    EVE_gpst_CurrentTrack = savedTrack;
    EVE_gpst_CurrentParam = savedParam;
    // Converts the leftover back to unscaled time. With factor 2, 0.01 left of the scaled step is
    // 0.005 for the caller. A factor near zero gives 0 instead of a division by it.
    if (remaining != nullptr) *remaining = std::fabs(factor) < 1e-07f ? 0.0f : reported / factor;
    return result;
}

// ---------------------------------------------------------------------------
// The per-world pass
// ---------------------------------------------------------------------------

void EVE_MainCall(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_Events;
    // Read before the loop because each list run overwrites the clock's step.
    const float dt = EVE_f_GetDT();
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell != nullptr && cell < table->p_NextElem; ++cell) {
        auto* object = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        // Removed entries leave holes in the table, which must be passed over before the object is
        // read.
        if (TAB_b_IsAHole(object)) continue;
        if ((object->ul_StatusAndControlFlags & 0x40000u) == 0 || object->pst_Extended == nullptr ||
            object->pst_Extended->pst_Events == nullptr || OBJ_b_TestControlFlag(object, 0x400000u)) {
            continue;
        }
        if ((object->pst_Extended->uw_ExtraFlags & 0x4) && object->uc_LOD == 0) continue;
        EVE_tdst_Data_* data = object->pst_Extended->pst_Events;
        EVE_gpst_OwnerGAO = object;
        EVE_gpst_CurrentData = data;
        EVE_gpst_CurrentListTracks = data->pst_ListTracks;
        EVE_gpst_CurrentRefMatrix = OBJ_pst_GetFlashMatrix(object);
        // Mirroring follows the owner's lead animation and is worked out afresh for each object.
        EVE_gb_PlayMirrored = ANI_b_IsLeadAnimMirrored(object) ? 1 : 0;
        EVE_b_RunAllTracks(data, nullptr);
        // Each object's time factor scales the frame's step for its own run only.
        EVE_SetDT(dt);
    }
    EVE_gpst_CurrentTrack = nullptr;
    EVE_gpst_CurrentGAO = nullptr;
}
