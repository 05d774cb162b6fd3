// The script instance and track functions (ai_track.h). Main thread.
#include "script/library/ai_track.h"

#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "platform/os/os.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"
#include "script/ai_world_access.h"

int32_t g_bWatchStrings = 0;

namespace {

// The track whose changes also raise the instance's c_Pending flag.
constexpr uint32_t kPendingTrack = 2;

// True means the caller must give up: the track number is used directly as an index into the
// instance's arrays.
bool TrackRefused(int track, const char* function) {
    if (track >= 0 && track < AI_C_TrackCount) return false;
    OSReport("%s: no track %d\n", function, track);
    return true;
}

// Setting the function a track already has is a no-op, so its current node is kept and the
// function does not start over. A real change always replaces function and node together.
void TrackChange(AI_tdst_Instance_* instance, uint32_t track, AI_tdst_Function_* function) {
    if (instance == nullptr || instance->apst_Functions[track] == function) return;
    if (track == kPendingTrack) instance->c_Pending = 1;
    instance->apst_Functions[track] = function;
    AI_tdst_Node_* first = function != nullptr ? function->pst_Nodes : nullptr;
    // A function with a compiled body but no nodes has no first node to point at, so a marker
    // value stands in. With neither nodes nor body the node stays null.
    if (first == nullptr && function != nullptr && function->pfn_Body != nullptr) first = AI_C_CompiledStart;
    instance->apst_CurrentNode[track] = first;
}

void TrackStop(AI_tdst_Instance_* instance, uint32_t track) {
    if (instance == nullptr) return;
    // Unlike a change, a stop raises the flag even when the track was already empty.
    if (track == kPendingTrack) instance->c_Pending = 1;
    instance->apst_Functions[track] = nullptr;
    instance->apst_CurrentNode[track] = nullptr;
}

}  // namespace

void AI_EvalFunc_AITrackChange_C(int track, AI_tdst_Function_* function) {
    // Fetched before the track is checked, so a refused track number still uses up the ultra
    // designation.
    AI_tdst_Instance_* instance = AI_Mpst_GetCurrentInstance();
    if (TrackRefused(track, "AITrackChange")) return;
    TrackChange(instance, static_cast<uint32_t>(track), function);
}

void AI_EvalFunc_AITrackStop_C(int track) {
    AI_tdst_Instance_* instance = AI_Mpst_GetCurrentInstance();
    if (TrackRefused(track, "AITrackStop")) return;
    TrackStop(instance, static_cast<uint32_t>(track));
}

int AI_EvalFunc_AIIsTrack_C(int track, AI_tdst_Function_* function) {
    AI_tdst_Instance_* instance = AI_Mpst_GetCurrentInstance();
    if (TrackRefused(track, "AIIsTrack") || instance == nullptr) return 0;
    // A null function asks whether the track is empty.
    return instance->apst_Functions[track] == function ? 1 : 0;
}

AI_tdst_Function_* AI_EvalFunc_AITrackGet_C(int track) {
    if (TrackRefused(track, "AITrackGet") || AI_gpst_CurrentInstance == nullptr) return nullptr;
    return AI_gpst_CurrentInstance->apst_Functions[track];
}

void AI_EvalFunc_AITrackCurChange_C(AI_tdst_Function_* function) {
    // The running track's number comes from the runtime, not the script, so a bad one is ignored
    // without a log line.
    if (AI_gul_CurrentTrack >= static_cast<uint32_t>(AI_C_TrackCount)) return;
    TrackChange(AI_gpst_CurrentInstance, AI_gul_CurrentTrack, function);
}

int AI_EvalFunc_AITrackCurChangeNow_C(AI_tdst_Function_* function) {
    // Compared with the function being run, not with the track's slot, which may already hold
    // another function after an earlier change in the same run.
    if (function == AI_gpst_CurrentFunction) return AI_C_ResNothing;
    AI_EvalFunc_AITrackCurChange_C(function);
    AI_gpst_CurrentFunction = function;
    return AI_C_ResRunAgain;
}

void AI_EvalFunc_AITrackCurStop_C() {
    if (AI_gul_CurrentTrack >= static_cast<uint32_t>(AI_C_TrackCount)) return;
    // Only the track's slots are cleared; AI_gpst_CurrentFunction is left as it is.
    TrackStop(AI_gpst_CurrentInstance, AI_gul_CurrentTrack);
}

int AI_EvalFunc_AIIsModel_C(OBJ_tdst_GameObject_* object, AI_tdst_Model_* model) {
    AI_tdst_Instance_* instance = AIW_pst_Instance(object);
    return instance != nullptr && instance->pst_Model == model ? 1 : 0;
}

void AI_EvalFunc_AIPrioritySet_C(OBJ_tdst_GameObject_* object, int priority) {
    if (!AIW_b_HasExtended(object)) {
        OSReport("AIPrioritySet: the object has no extended part\n");
        return;
    }
    // Only the low 8 bits are kept: 300 is stored as 44.
    object->pst_Extended->uc_AiPrio = static_cast<uint8_t>(priority);
    // The tables are marked dirty on each call, even when the priority is unchanged; without a
    // super world the priority is just stored.
    if (WOR_tdst_World_* super = WOR_GetSuperWorld()) super->b_AITablesDirty = 1;
}

void AI_EvalFunc_AIDisableTracks_C() {
    OBJ_tdst_GameObject_* object = AI_Mpst_GetCurrentObject();
    if (!AIW_b_HasExtended(object)) return;
    // Sets the bit and leaves the other capacities alone; no function here clears it again.
    object->pst_Extended->uw_Capacities |= AIW_C_CapTracksDisabled;
}

OBJ_tdst_GameObject_* AI_EvalFunc_AIMainActorGet_C(int index) {
    if (index != 0 && index != 1) {
        OSReport("AIMainActorGet: no main actor %d\n", index);
        return nullptr;
    }
    return AI_gpst_MainActors[index];
}

OBJ_tdst_GameObject_* AI_EvalFunc_AI_UnbindGetObject_C() { return AI_gpst_UnbindGameObject; }

void AI_EvalFunc_SystemEnableStringsWatch_C(int on) { g_bWatchStrings = on; }
