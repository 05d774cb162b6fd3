// Shared only by the skeletal animation's files (ani_*.cpp, amix_*.cpp):
// the record accessors, the slot bridge to the event tracks, the time step
// and the operations the files call of each other. Main thread only.
#pragma once

#include <cstdint>

#include "engine/anim/ani.h"
#include "engine/anim/eve.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

// Record bits of uc_RecordFlags.
constexpr uint8_t ANI_C_RecordBonesDone = 0x02;
constexpr uint8_t ANI_C_RecordResolved = 0x04;

// Bit of uc_StoredVisuFlags: stored bone visuals wait to be handed over.
constexpr uint8_t ANI_C_StoredVisuPending = 0x80;

// Bit of uc_State: the animation mask is in use.
constexpr uint8_t ANI_C_StateMaskInUse = 0x10;

// Animation flags besides the mirror and play mode.
constexpr uint16_t ANI_C_AnimStopped = 0x10;
constexpr uint16_t ANI_C_AnimPaused = 0x80;  // the same bit as ANI_C_AnimEnded

// Blend modes (uc_TransitionFlags) and blend states (uw_Counter2).
constexpr uint8_t ANI_C_BlendFreeze = 0x04;
constexpr uint8_t ANI_C_BlendNoBoneTime = 0x08;
constexpr uint8_t ANI_C_BlendDifferential = 0x20;
constexpr uint8_t ANI_C_BlendRealFreeze = 0x80;
constexpr uint16_t ANI_C_BlendPendingStep = 0x01;
constexpr uint16_t ANI_C_BlendEnded = 0x02;
constexpr uint16_t ANI_C_BlendExtrapolating = 0x04;
constexpr uint16_t ANI_C_BlendPoseCaptured = 0x10;

// Slot flags (ul_Flags).
constexpr uint32_t AMIX_C_SlotEightSlots = 0x01;
constexpr uint32_t AMIX_C_SlotWeightByTime = 0x02;
constexpr uint32_t AMIX_C_SlotKeepCoeff = 0x04;
constexpr uint32_t AMIX_C_SlotProtectKeep = 0x08;
constexpr uint32_t AMIX_C_SlotNotMax = 0x10;
constexpr uint32_t AMIX_C_SlotResync = 0x20;
constexpr uint32_t AMIX_C_SlotEnd = 0x40;

constexpr uint32_t ANI_C_MaxBones = 64;
constexpr uintptr_t ANI_C_UnusableAnim = 0xFFFFFFFFu;

inline bool ANI_b_AnimValid(const ANI_tdst_Anim_* a) {
    return a != nullptr && reinterpret_cast<uintptr_t>(a) != ANI_C_UnusableAnim;
}
inline ANI_st_GameObjectAnim* ANI_pst_Record(OBJ_tdst_GameObject_* o) {
    if (o == nullptr || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || o->pst_Base == nullptr)
        return nullptr;
    return o->pst_Base->pst_GameObjectAnim;
}
inline bool ANI_b_SlotValid(const AMIX_tdst_Slot_& s) { return s.pst_ListTracks != nullptr && s.p_TrackData != nullptr; }

// The slot's event data as the event tracks take it; written back to the
// slot when the bridge ends (the run states may have been reallocated).
class AMIX_SlotData {
public:
    explicit AMIX_SlotData(AMIX_tdst_Slot_& slot)
        : m_slot(slot),
          m_data{slot.pst_ListTracks, static_cast<EVE_tdst_Params_*>(slot.p_TrackData), slot.uw_NbParams} {}
    ~AMIX_SlotData() {
        m_slot.pst_ListTracks = m_data.pst_ListTracks;
        m_slot.p_TrackData = m_data.pst_Params;
        m_slot.uw_NbParams = m_data.uw_NbParams;
    }
    AMIX_SlotData(const AMIX_SlotData&) = delete;
    AMIX_SlotData& operator=(const AMIX_SlotData&) = delete;
    EVE_tdst_Data_* operator&() { return &m_data; }
    EVE_tdst_Data_& Get() { return m_data; }

private:
    AMIX_tdst_Slot_& m_slot;
    EVE_tdst_Data_ m_data;
};

// The frame's time step, as the event tracks read and change it.
inline float ANI_f_GetDT() { return EVE_f_GetDT(); }
inline void ANI_SetDT(float dt) { EVE_SetDT(dt); }

// The event-track context, saved and restored around a play.
struct ANI_tdst_Context_ {
    OBJ_tdst_GameObject_* owner;
    OBJ_tdst_GameObject_* current;
    EVE_tdst_Data_* data;
    EVE_tdst_ListTracks_* list;
    MATH_tdst_Matrix_* ref;
    EVE_tdst_Track_* track;
    EVE_tdst_Params_* param;
    EVE_tdst_Event_* event;
    int32_t mirrored;
    int32_t notMax;
};
ANI_tdst_Context_ ANI_SaveContext();
void ANI_RestoreContext(const ANI_tdst_Context_& c);

// ---------------------------------------------------------------------------
// amix_slot.cpp
// ---------------------------------------------------------------------------
uint32_t AMIX_ul_NumberOfSlots(const AMIX_cl_Animix* mixer);
void AMIX_Slot_SetTrackList(AMIX_tdst_Slot_& slot, EVE_tdst_ListTracks_* list);
void AMIX_Slot_SetTracksTime(AMIX_tdst_Slot_& slot, float phase);
float AMIX_f_SlotTrack0Time(AMIX_tdst_Slot_& slot);
void AMIX_Slot_SetEnd(AMIX_tdst_Slot_& slot);
// Moves every other valid slot to slot 0's phase (flag 0x20 cleared).
void AMIX_SyncSlotsToFirst(AMIX_cl_Animix* mixer);
void AMIX_FreeSlots(AMIX_cl_Animix* mixer, int deleteTracks);
void AMIX_DuplicateSlots(AMIX_cl_Animix* dst, const AMIX_cl_Animix* src);

// ---------------------------------------------------------------------------
// amix_play.cpp
// ---------------------------------------------------------------------------
struct AMIX_tdst_PlayParams_ {
    OBJ_tdst_GameObject_* object;
    ANI_st_GameObjectAnim* record;
    ANI_tdst_Anim_* anim;
    float time;  // in: the step; out: the time left when the clip ended
    int mode;    // 0 lead, else blend
};
bool AMIX_b_Play(AMIX_tdst_PlayParams_& p);
bool AMIX_b_PlayMagicBoxForBlend(AMIX_tdst_PlayParams_& p);
void AMIX_RecomputeRefMatrix(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object, ANI_tdst_Anim_* anim,
                             MATH_tdst_Matrix_* out);
// The object's magic-box matrix: its local matrix in a hierarchy, else its global one.
MATH_tdst_Matrix_* OBJ_pst_GetMagicBoxMatrix(OBJ_tdst_GameObject_* object);
void AMIX_CopyAndBlendMatrices(OBJ_tdst_GameObject_* owner, TAB_tdst_PFtable_* skeleton, MATH_tdst_Matrix_* mats,
                               float w, int& mixed, const uint32_t* mask);

// ---------------------------------------------------------------------------
// ani_blend.cpp
// ---------------------------------------------------------------------------
bool ANI_b_Blend(const ANI_st_GameObjectAnim* rec);
bool ANI_b_BlendRealFreeze(const ANI_st_GameObjectAnim* rec);
// Advances a blend's time by the step (its pending step once); true while
// time is left, with the eased coefficient stored.
bool ANI_b_AdvanceBlend(OBJ_tdst_GameObject_* obj, ANI_tdst_Anim_* blend, float step, float* length, float* elapsed,
                        float* used);
void ANI_PrepareForRealFreezeBlend(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, TAB_tdst_PFtable_* skeleton,
                                   ANI_cl_Pose& stackPose, int& prepared, int& firstCapture);
void ANI_PerformRealFreezeBlend(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, TAB_tdst_PFtable_* skeleton,
                                ANI_cl_Pose& stackPose, float L, float t, float step, int firstCapture);
bool ANI_b_BlendMagicBox(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec, ANI_tdst_Anim_* blend, float dt);
// The root motion's speed at the end of an animation's clip (per second).
void ANI_GetEndSpeedOfMB(ANI_tdst_Anim_* anim, MATH_tdst_Vector_* out);
void ANI_InterpolateMagicBoxPositionAfterEndOfAnim(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec,
                                                   ANI_tdst_Anim_* blend, float dt);

// ---------------------------------------------------------------------------
// ani_mask.cpp
// ---------------------------------------------------------------------------
// The bones of the selected mask animations that are fully in or weighted
// as a real freeze (out); false when there are none.
bool ANI_b_Animask_FullBones(const ANI_cl_Animask* mask, uint32_t out[2]);
// True when an applying mask animation is partly faded in (0 < c < 1); out
// gets the bones of every such animation.
bool ANI_b_Animask_PartlyFadedBones(const ANI_cl_Animask* mask, uint32_t out[2]);
// The record's mask while it is in use, else null.
inline ANI_cl_Animask* ANI_pst_MaskInUse(ANI_st_GameObjectAnim* rec) {
    return (rec->uc_State & ANI_C_StateMaskInUse) ? rec->pst_Animask : nullptr;
}

// ---------------------------------------------------------------------------
// ani_play.cpp
// ---------------------------------------------------------------------------
extern MATH_tdst_Vector_ ANI_gst_PositionBeforeAnimPlayer;
void ANI_ChangeAction(OBJ_tdst_GameObject_* obj, ANI_st_GameObjectAnim* rec);

// ---------------------------------------------------------------------------
// ani_skeleton.cpp
// ---------------------------------------------------------------------------
// Forgets the skin bone group of an object that goes.
void ANI_FreeSkinBones(OBJ_tdst_GameObject_* object);
// Every modifier of the owner and of each bone of the skeleton takes the
// skeleton as its group and is re-initialised.
void UpdateModifiersGroup(OBJ_tdst_GameObject_* owner, OBJ_tdst_Group_* skeleton);

// ---------------------------------------------------------------------------
// ani_storedvisu.cpp
// ---------------------------------------------------------------------------
// Frees a stored bone visual: the texture use its reader counted, its
// blocks and itself (it names its mesh and material without counting them).
void ANI_FreeStoredVisu(GRO_tdst_Visu_*& visual);
// Frees every stored visual left and the array.
void ANI_FreeStoredVisuArray(ANI_st_GameObjectAnim* rec);
