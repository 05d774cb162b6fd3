// The per-frame script pass, instance runs, function runs and callbacks.
// Called by the engine's frame on the main thread; each entry enters
// critical section 0, which marks the script sections and takes no lock.
#include "script/ai_runtime.h"

#include "engine/base/cs.h"
#include "engine/base/math/tab.h"
#include "engine/base/timemanager.h"
#include "platform/module/module.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_msg.h"
#include "script/ai_world_access.h"

// Runs the scripts of a world's objects and keeps the globals that say which object, instance,
// function and node are current. AI_MainCall is the frame's pass: it handles posted messages, then
// walks the object table and hands instances to AI_RunInstance, which steps through their tracks.
// AI_ExecCallback runs single callbacks and can start in the middle of another run, so it saves
// and restores the globals. Both ways end in AI_pst_RunFunction.
OBJ_tdst_GameObject_* AI_gpst_CurrentGameObject = nullptr;
AI_tdst_Instance_* AI_gpst_CurrentInstance = nullptr;
// An override of the current object that lasts for one read: the getters below set it back to the
// ordinary current object. AI_gpst_CurrentInstanceUltra does the same for the instance.
OBJ_tdst_GameObject_* AI_gpst_CurrentUltra = nullptr;
AI_tdst_Instance_* AI_gpst_CurrentInstanceUltra = nullptr;
AI_tdst_Function_* AI_gpst_CurrentFunction = nullptr;
// Address of the running function's node pointer: the track's own slot in AI_RunInstance, a local
// variable in AI_ExecCallback.
AI_tdst_Node_** AI_gppst_CurrentJumpNode = nullptr;
uint32_t AI_gul_CurrentTrack = 0;
int32_t AI_gi_RunFctLevel = 0;
int32_t AI_gi_CallBackLevel = 0;
int32_t g_bCaughtExceptionInAI = 0;
float AI_gf_Epsilon = AI_Cf_DefaultEpsilon;
int32_t AI_gi_CurrentCBRunFctLevel = 0;
// Holds a requested track change as AI_C_TrackChangeBase minus the target track. AI_RunInstance
// resets it before each track and reads it after the run.
int32_t AI_gi_TrackChangeNowRes = AI_C_NoTrackChange;
uint8_t AI_guc_StaticFrameCounter = 0;
OBJ_tdst_GameObject_* AI_gpst_MainActors[2] = {nullptr, nullptr};

AI_tdst_EngineHooks_ AI_g_EngineHooks = {};

using Section = CriticalSections::AutoSection;
static constexpr CriticalSections::CriticalSectionType kScript = CriticalSections::ScriptRuntime;

// Reading the object ends the override for the instance too, so a following
// AI_Mpst_GetCurrentInstance returns the ordinary current instance.
OBJ_tdst_GameObject_* AI_Mpst_GetCurrentObject() {
    OBJ_tdst_GameObject_* object = AI_gpst_CurrentUltra;
    AI_gpst_CurrentUltra = AI_gpst_CurrentGameObject;
    AI_gpst_CurrentInstanceUltra = AI_gpst_CurrentInstance;
    return object;
}

AI_tdst_Instance_* AI_Mpst_GetCurrentInstance() {
    AI_tdst_Instance_* instance = AI_gpst_CurrentInstanceUltra;
    AI_gpst_CurrentUltra = AI_gpst_CurrentGameObject;
    AI_gpst_CurrentInstanceUltra = AI_gpst_CurrentInstance;
    return instance;
}

// Without a clock the step is 0, so waits do not run down.
static float AI_f_FrameStep() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}

// Slot and function are published before the check, so they change even when there is no body to
// run; that case counts as AI_C_ResContinue.
int AI_pst_RunFunction(AI_tdst_Function_* function, AI_tdst_Node_** slot, int, int, int) {
    Section section(kScript);
    AI_gppst_CurrentJumpNode = slot;
    AI_gpst_CurrentFunction = function;
    if (function == nullptr || function->pfn_Body == nullptr) return AI_C_ResContinue;
    return OSHostCallModule(function->pfn_Body);
}

// Returns 0 only when a script stops the whole pass. A missing or disabled model and a stopped
// instance give 1, so AI_MainCall goes on with the next object.
int AI_RunInstance(AI_tdst_Instance_* instance) {
    if (instance == nullptr || instance->pst_Model == nullptr || instance->pst_Model->uc_RunDisabled != 0) {
        return 1;
    }
    Section section(kScript);
    AI_gpst_CurrentInstance = instance;
    AI_gpst_CurrentInstanceUltra = instance;
    AI_gi_RunFctLevel = 0;
    int32_t changes = 0;
    const float step = AI_f_FrameStep();

    for (int32_t track = 0; track < AI_C_TrackCount; ++track) {
        AI_gul_CurrentTrack = static_cast<uint32_t>(track);
        AI_gi_TrackChangeNowRes = AI_C_NoTrackChange;
        // The wait is reduced before it is tested, so a track runs in the same frame its wait
        // ends. With a step of 0.03, a wait of 0.05 drops to 0.02 and skips the track; the next
        // frame clamps -0.01 to 0 and runs it.
        if (instance->af_Wait[track] > 0.0f) {
            instance->af_Wait[track] -= step;
            if (instance->af_Wait[track] < 0.0f) instance->af_Wait[track] = 0.0f;
        }
        // The pending callback comes just before track 2's own function, even if that track is
        // waiting or empty. Only the first matching binding is used, and the mark is cleared
        // whether or not one was found.
        if (track == 2 && instance->c_Pending != 0) {
            for (int32_t b = 0; b < instance->l_NbBindings; ++b) {
                if (instance->pst_Bindings[b].l_Callback == AI_C_CbPending) {
                    AI_ExecCallback(instance->pst_Bindings[b].pst_Object, AI_C_CbPending, 0);
                    break;
                }
            }
            instance->c_Pending = 0;
        }
        if (instance->af_Wait[track] > 0.0f || instance->apst_Functions[track] == nullptr) continue;

        const int result = AI_pst_RunFunction(instance->apst_Functions[track],
                                              &instance->apst_CurrentNode[track], 0, 0, 0);
        // Returning before the rewind below leaves the track's node pointer as the run set it.
        if (result == AI_C_ResStopKeep) return 1;
        if (result != AI_C_ResContinue && instance->apst_Functions[track] != nullptr) {
            // The function is read again because the run may have put another one on the track,
            // and the start node has to belong to the one there now.
            AI_tdst_Function_* now = instance->apst_Functions[track];
            instance->apst_CurrentNode[track] = now->pfn_Body != nullptr ? AI_C_CompiledStart : now->pst_Nodes;
        }
        if (result == AI_C_ResStopInstance) return 1;
        if (result == AI_C_ResStopWorld) return 0;
        if (result == AI_C_ResRunAgain) {
            // The loop's increment cancels this, so the same track runs again at once.
            --track;
            continue;
        }
        if (AI_gi_TrackChangeNowRes != AI_C_NoTrackChange && changes < AI_C_MaxTrackChanges) {
            // Only a target at or before the current track moves the loop, since later tracks are
            // still to come. From track 3 to target 1, track becomes 0 and the increment makes it
            // 1. The limit on changes keeps tracks that call each other from looping without end.
            const int32_t target = AI_C_TrackChangeBase - AI_gi_TrackChangeNowRes;
            if (target >= 0 && track >= target) {
                ++changes;
                track = target - 1;
            }
        }
    }
    return 1;
}

void AI_MainCall(WOR_tdst_World_* world) {
    Section section(kScript);
    ++AI_guc_StaticFrameCounter;
    if (AI_g_EngineHooks.pfn_ClearCurrentEventTrack != nullptr) AI_g_EngineHooks.pfn_ClearCurrentEventTrack();
    AI_ProcessPostedMessages();

    TAB_tdst_PFtable_* table = AIW_pst_ScriptTable(world, AIW_eScriptTable::All);
    const uint32_t counter = AIW_ul_PassCounter(world);
    if (table != nullptr && table->p_Table != nullptr) {
        // Holes take up cells too, so the number of cells is elements plus holes.
        for (uint32_t i = 0; i < table->ul_NbElems + table->ul_NbHoles; ++i) {
            OBJ_tdst_GameObject_* object = static_cast<OBJ_tdst_GameObject_*>(table->p_Table[i].p_Pointer);
            if (TAB_b_IsAHole(object)) continue;
            if ((AIW_ul_StatusFlags(object) & AIW_C_StatusInPasses) == 0) continue;
            if ((AIW_uw_Capabilities(object) & AIW_C_CapTracksDisabled) != 0) {
                // Marked although nothing runs; otherwise a son's climb would take this object for
                // a father still to be run.
                AIW_SetProcessed(object, counter, AIW_C_ProcessScript);
                continue;
            }
            if (AIW_b_HasBeenProcessed(object, counter, AIW_C_ProcessScript)) continue;
            if ((AIW_uw_ExtendedFlags2(object) & AIW_C_RunOnlyWithRunByte) != 0 && AIW_uc_RunByte(object) == 0) {
                AIW_SetProcessed(object, counter, AIW_C_ProcessScript);
                continue;
            }
            // Fathers first: climb to the highest unprocessed father and look at
            // this cell again next step.
            bool climbed = false;
            for (OBJ_tdst_GameObject_* father = AIW_pst_Father(object);
                 father != nullptr && !AIW_b_HasBeenProcessed(father, counter, AIW_C_ProcessScript);
                 father = AIW_pst_Father(object)) {
                object = father;
                climbed = true;
            }
            // If C lies under B and B under A, C's cell is visited three times and runs A, then B,
            // then C. At cell 0 the unsigned index wraps and the increment brings it back to 0.
            if (climbed) --i;
            // The mark comes before the checks below. A father without an instance that stayed
            // unmarked would be climbed to again from its son's cell for ever.
            AIW_SetProcessed(object, counter, AIW_C_ProcessScript);
            AI_tdst_Instance_* instance = AIW_pst_Instance(object);
            if (instance == nullptr) continue;
            AI_gpst_CurrentUltra = object;
            AI_gpst_CurrentGameObject = object;
            if ((AIW_ul_StatusFlags(object) & AIW_C_StatusSuspended) != 0) continue;
            if (AI_RunInstance(instance) == 0) break;
        }
    }
    // Processed marks are made with the counter's value, so it advances only after the walk, and
    // also when a script has stopped the pass.
    AIW_IncPassCounter(world);
}

// Step 3 of a callback-5 run: whether the object's initialisation is marked
// done before the run (no callback 4 will follow to mark it).
static bool AI_b_MarkInitBeforePreInit(const AI_tdst_VarDes_* des, const AI_tdst_Instance_* instance) {
    const bool hasInit = des->ul_NbCallbacks > AI_C_CbInit && des->ppst_Callbacks != nullptr &&
                         des->ppst_Callbacks[AI_C_CbInit] != nullptr;
    // With callback 4 in the model, or with no bindings at all, the mark is left to callback 4
    // itself.
    if (hasInit || instance->l_NbBindings <= 0) return false;
    for (int32_t b = 0; b < instance->l_NbBindings; ++b) {
        const AI_tdst_Binding_& binding = instance->pst_Bindings[b];
        if (binding.pst_Function == nullptr) continue;
        if (binding.l_Callback == AI_C_CbInit) return false;
        if (binding.l_Callback == AI_C_CbPreInit) return true;
    }
    return true;
}

// Returns 1 once the object has passed the checks, even if no function exists for the callback; 0
// means it was turned away.
int AI_ExecCallback(OBJ_tdst_GameObject_* object, int callback, int nested) {
    if (object == nullptr || !AIW_b_HasExtended(object)) return 0;
    AI_tdst_Instance_* instance = AIW_pst_Instance(object);
    if (instance == nullptr || instance->pst_Model == nullptr || instance->pst_Model->pst_VarDes == nullptr) return 0;
    const AI_tdst_VarDes_* des = instance->pst_Model->pst_VarDes;
    if (des->ul_NbCallbacks == 0 && instance->l_NbBindings <= 0) return 0;
    const uint8_t misc = AIW_uc_MiscFlags(object);
    if ((misc & AIW_C_MiscAcceptsCallbacks) == 0) return 0;

    if ((AIW_ul_StatusFlags(object) & AIW_C_StatusSuspended) != 0 && callback != AI_C_CbInit &&
        callback != AI_C_CbPreInit) {
        // A suspended object still gets these four, but deletion only if its initialisation was
        // marked done.
        const bool runs = (callback == AI_C_CbDelete && (misc & AIW_C_MiscInitDone) != 0) ||
                          callback == AI_C_CbWorldDeactivated || callback == AI_C_CbMessage ||
                          callback == AI_C_CbUnbind;
        if (!runs) return 0;
    }
    if (callback == AI_C_CbInit || callback == AI_C_CbPreInit) {
        // The mark is set before any script starts, so a request for the same initialisation from
        // inside the run is refused.
        if ((misc & AIW_C_MiscInitDone) != 0) return 0;
        if (callback == AI_C_CbInit || AI_b_MarkInitBeforePreInit(des, instance)) {
            AIW_SetMiscFlags(object, AIW_C_MiscInitDone);
        }
    }
    if (callback == AI_C_CbClearPending) instance->c_Pending = 0;

    Section section(kScript);
    if (++AI_gi_CallBackLevel > 1) nested = 1;
    // The callback may interrupt a track or another callback, which must find its own object,
    // instance, function and slot again afterwards.
    OBJ_tdst_GameObject_* savedObject = AI_gpst_CurrentGameObject;
    AI_tdst_Instance_* savedInstance = AI_gpst_CurrentInstance;
    AI_tdst_Function_* savedFunction = AI_gpst_CurrentFunction;
    AI_tdst_Node_** savedSlot = AI_gppst_CurrentJumpNode;

    if (callback >= 0 && static_cast<uint32_t>(callback) < des->ul_NbCallbacks && des->ppst_Callbacks != nullptr &&
        des->ppst_Callbacks[callback] != nullptr) {
        AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = object;
        AI_gpst_CurrentInstance = AI_gpst_CurrentInstanceUltra = instance;
        AI_tdst_Function_* function = des->ppst_Callbacks[callback];
        // A local node pointer, starting at the function's first node, keeps the run from
        // disturbing the position of a track.
        AI_tdst_Node_* slot = function->pst_Nodes;
        AI_pst_RunFunction(function, &slot, nested, 0, 0);
    }
    // The list may be freed by a re-initialisation inside a binding's run.
    for (int32_t b = 0; b < instance->l_NbBindings; ++b) {
        // The count and the list pointer are read again on each round and the entry is copied, so
        // no pointer into an old list is kept across a run.
        const AI_tdst_Binding_ binding = instance->pst_Bindings[b];
        if (binding.pst_Function == nullptr || binding.l_Callback != callback) continue;
        // A bound function runs as the binding's object, not as the one that received the
        // callback. Without an object both current pointers are null.
        AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = binding.pst_Object;
        AI_tdst_Instance_* other = binding.pst_Object != nullptr ? AIW_pst_Instance(binding.pst_Object) : nullptr;
        AI_gpst_CurrentInstance = AI_gpst_CurrentInstanceUltra = other;
        AI_tdst_Node_* slot = binding.pst_Function->pst_Nodes;
        AI_pst_RunFunction(binding.pst_Function, &slot, nested, 0, 0);
    }

    AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = savedObject;
    AI_gpst_CurrentInstance = AI_gpst_CurrentInstanceUltra = savedInstance;
    AI_gpst_CurrentFunction = savedFunction;
    AI_gppst_CurrentJumpNode = savedSlot;
    --AI_gi_CallBackLevel;
    return 1;
}

int AI_ExecCallbackAll(WOR_tdst_World_* world, int callback) {
    Section section(kScript);
    if (AI_g_EngineHooks.pfn_IsEngineRunning == nullptr || !AI_g_EngineHooks.pfn_IsEngineRunning()) return 0;
    const AIW_eScriptTable which = callback == AI_C_CbAfterDynamics   ? AIW_eScriptTable::Callback13
                                   : callback == AI_C_CbAfterCollision ? AIW_eScriptTable::Callback2
                                                                       : AIW_eScriptTable::All;
    TAB_tdst_PFtable_* table = AIW_pst_ScriptTable(world, which);
    if (table == nullptr || table->p_Table == nullptr || table->ul_NbElems == 0) return 0;
    int ran = 0;
    for (TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetFirstElem(table); cell <= TAB_pst_PFtable_GetLastElem(table);
         ++cell) {
        OBJ_tdst_GameObject_* object = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        if (TAB_b_IsAHole(object)) continue;
        if ((AIW_ul_StatusFlags(object) & AIW_C_StatusInPasses) == 0) continue;
        if ((AIW_uw_Capabilities(object) & AIW_C_CapTracksDisabled) != 0) continue;
        const AI_tdst_Instance_* instance = AIW_pst_Instance(object);
        if (instance == nullptr || instance->pst_Model == nullptr) continue;
        const AI_tdst_VarDes_* des = instance->pst_Model->pst_VarDes;
        // Only models with their own function for this callback qualify; an object that merely has
        // a binding for it is passed over here. A negative number becomes large in the cast and is
        // refused.
        if (des == nullptr || static_cast<uint32_t>(callback) >= des->ul_NbCallbacks ||
            des->ppst_Callbacks[callback] == nullptr) {
            continue;
        }
        if (AI_ExecCallback(object, callback, 0) != 0) ran = 1;
    }
    return ran;
}

// Zeroing the levels matters because AI_ExecCallback only counts up and down: a leftover level
// would make later callbacks count as nested.
void AI_Reset() {
    AI_gpst_CurrentGameObject = nullptr;
    AI_gpst_CurrentInstance = nullptr;
    AI_gpst_CurrentUltra = nullptr;
    AI_gpst_CurrentInstanceUltra = nullptr;
    AI_gpst_CurrentFunction = nullptr;
    AI_gul_CurrentTrack = 0;
    AI_gi_RunFctLevel = 0;
    AI_gi_CallBackLevel = 0;
    AI_gi_CurrentCBRunFctLevel = 0;
    AI_RemoveAllPostedMessages();
}

void AI_UpdateDynAIStackAfterword() {}
