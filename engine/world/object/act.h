// Action kits: numbered tables of actions; an action is a list of items
// (eight event-track lists, frequency, shape, transitions). ACT_SetAction
// is the one operation that changes an object's action: transitions,
// blends and the hand-over of track lists to the animation mixer. Kits and
// actions are shared through user counts. Main thread or the loader thread
// (loading and release).
#pragma once

#include <cstdint>

#include "engine/base/math/bas.h"
#include "engine/world/object/obj_parts.h"

struct OBJ_tdst_GameObject_;

constexpr uint32_t ACT_C_ItemTrackLists = 8;
constexpr uint32_t ACT_C_EmptyKitRoom = 2000;
constexpr uint32_t ACT_C_EmptyActionRoom = 16;

// Transition flags.
constexpr uint8_t ACT_C_TF_SamePhase = 0x01;
constexpr uint8_t ACT_C_TF_MirrorPhase = 0x02;
constexpr uint8_t ACT_C_TF_Ended = 0x04;
constexpr uint8_t ACT_C_TF_Default = 0x10;
constexpr uint8_t ACT_C_TF_Restart = 0x40;
constexpr uint8_t ACT_C_TF_BlendRunning = 0x80;
constexpr uint8_t ACT_C_BlendLengthMask = 0x3F;

// Mode bits of ACT_SetAction's action argument.
constexpr uint32_t ACT_C_Action_Restart = 0x80000000u;
constexpr uint32_t ACT_C_Action_TransitionMode = 0x40000000u;
constexpr uint32_t ACT_C_Action_FlagMode = 0x20000000u;

constexpr uint16_t ACT_C_ItemMirror = 0x8000;

struct ACT_st_ActionItem_ {
    EVE_tdst_ListTracks_* apst_ListTracks[ACT_C_ItemTrackLists];
    float f_Frequency;
    BAS_tdst_barray_* pst_Transitions;  // destination action -> ACT_tdst_Transition_*
    ANI_tdst_Shape_* pst_Shape;
    uint8_t uc_Repeat;   // byte A (a file 0 is stored as 1)
    uint8_t uc_B;
    uint8_t uc_Flag;     // byte C: play mode bits, dynamics flags in bits 4-6
    uint8_t uc_D;
    uint16_t uw_Word;    // ACT_C_ItemMirror
};

struct ACT_st_Action_ {
    uint8_t uc_NumberOfItems;
    uint8_t uc_ActionByte;
    uint16_t uw_NbUsers;
    ACT_st_ActionItem_ ast_ActionItem[1];  // uc_NumberOfItems of them (room for at least one)
};

struct ACT_st_ActionKit_ {
    uint16_t uw_NumberOfAction;
    uint16_t uw_NbUsers;
    ACT_st_Action_** dpst_SavedInitActions;
    ACT_st_Action_* apst_Action[1];  // uw_NumberOfAction of them
};

extern int32_t g_bUseTransition;
// Flags of the passes running (the engine's ENG_gb_EVERunning and ENG_gb_AIRunning).
extern bool ACT_gb_EVERunning;
extern bool ACT_gb_AIRunning;

uintptr_t ACT_ul_ActionKitCallback(uint32_t key);
uintptr_t ACT_ul_ActionCallback(uint32_t key);
// The parsers behind the callbacks (data already read): null when refused.
ACT_st_ActionKit_* ACT_pst_ActionKit_Load(const char* data, uint32_t length);
ACT_st_Action_* ACT_pst_Action_Load(const char* data, uint32_t length);

void ACT_SetAction(OBJ_tdst_GameObject_* object, int32_t action, int force,
                   const ACT_tdst_Transition_* transition);
ACT_tdst_Transition_* ACT_pst_FindTransition(ACT_st_ActionKit_* kit, uint16_t from, uint8_t item,
                                             uint16_t to);
void ACT_UpdateActionMirror(ANI_st_GameObjectAnim* record, ACT_st_ActionItem_* item);

int ACT_HasKit(OBJ_tdst_GameObject_* object);
int32_t ACT_GetAction(OBJ_tdst_GameObject_* object);
int32_t ACT_GetActionCount(OBJ_tdst_GameObject_* object);
void ACT_SetActionFrameZero(OBJ_tdst_GameObject_* object, int32_t action, int force);
void ACT_SetActionFrame(OBJ_tdst_GameObject_* object, int32_t action, uint16_t frame);
void ACT_SetActionFrequency(OBJ_tdst_GameObject_* object, int32_t action, float frequency);
void ACT_StopAction(OBJ_tdst_GameObject_* object);

void ACT_FreeAction(ACT_st_Action_** action, int yield);
void ACT_FreeActionKit(ACT_st_ActionKit_** kit, int yield);
void ACT_ActionRestoreInit(OBJ_tdst_GameObject_* object, ACT_st_ActionKit_* kit, int yield);
void ACT_UseInitialActionKit(OBJ_tdst_GameObject_* object);

// Mixer operations the actions use.
uint32_t AMIX_GetNumberOfSlots(const AMIX_cl_Animix* mixer);
bool AMIX_HasAnimixSet(const AMIX_cl_Animix* mixer);
void AMIX_SetTracksTime(AMIX_cl_Animix* mixer, float time);
void ANI_SetAnimMirrored(ANI_tdst_Anim_* animation, bool mirrored);
