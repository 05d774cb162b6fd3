// The script trigger and factory functions (ai_trigger.h): a trigger's
// function runs one level deeper with the trigger's message current; the
// runtime's function and jump node are put back afterwards. Main thread.
#include "script/library/ai_trigger.h"

#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"

// Points into the trigger itself, not at a copy, so the trigger has to outlive its run.
const AI_tdst_MessageVar_* AI_gpst_CurrentUnresolvedTrigger = nullptr;
AI_tdst_Message_ AI_gst_TriggerMessage;
bool AI_gb_UseTriggerMessageOverride = false;
AI_tdst_Message_ AI_gst_TriggerMessageOverride;
int32_t AI_gi_TriggerResult = 0;
bool AI_gb_ExecutingTrigger = false;

namespace {

constexpr uintptr_t kNoFunction = 0xFFFFFFFFu;
// A compiled body without nodes starts at this node value.
const uintptr_t kCompiledStart = static_cast<uintptr_t>(-1);

// Two values count as "no function": null and the all-ones 32-bit value. Both callers rely on
// getting null for either.
AI_tdst_Function_* FunctionOf(const SCR_tt_Trigger_* trigger) {
    AI_tdst_Function_* function = SCR_Trigger_GetFunction(trigger);
    const auto address = reinterpret_cast<uintptr_t>(function);
    return address == 0 || address == kNoFunction ? nullptr : function;
}

bool PassedOn(int result) {
    return result == AI_C_ResStopInstance || result == AI_C_ResStopWorld || result == 4 || result == AI_C_ResRunAgain;
}

}  // namespace

// The enabled flag is tested only here. AITriggerExecute runs a disabled trigger too, so callers
// that care must ask first.
int AI_EvalFunc_AITriggerIsValid_C(SCR_tt_Trigger_* trigger) {
    return trigger != nullptr && trigger->uc_Enabled != 0 && FunctionOf(trigger) != nullptr ? 1 : 0;
}

int AI_EvalFunc_AITriggerExecute_C(SCR_tt_Trigger_* trigger) {
    AI_tdst_Function_* savedFunction = AI_gpst_CurrentFunction;
    AI_tdst_Node_** savedJump = AI_gppst_CurrentJumpNode;
    AI_tdst_Function_* function = trigger != nullptr ? FunctionOf(trigger) : nullptr;
    int result = AI_C_ResNothing;
    if (function != nullptr) {
        const AI_tdst_MessageVar_* outer = AI_gpst_CurrentUnresolvedTrigger;
        // Triggers can nest, and they share one resolved-message buffer. The copy lets the outer
        // trigger find its own message again after an inner one has resolved over it.
        const AI_tdst_Message_ outerMessage = AI_gst_TriggerMessage;
        AI_gpst_CurrentUnresolvedTrigger = &trigger->st_Message;
        AI_tdst_Node_* start = function->pst_Nodes;
        // Without nodes, the marker tells the run to start the compiled body. The run gets the
        // address of this local, so moving it on does not touch the function's own node pointer.
        if (start == nullptr && function->pfn_Body != nullptr) start = reinterpret_cast<AI_tdst_Node_*>(kCompiledStart);
        ++AI_gi_RunFctLevel;
        const bool wasExecuting = AI_gb_ExecutingTrigger;
        AI_gb_ExecutingTrigger = true;
        result = AI_pst_RunFunction(function, &start, 0, 0, 1);
        --AI_gi_RunFctLevel;
        // Put back to the earlier value rather than false: when an inner trigger ends, the outer
        // one is still executing.
        AI_gb_ExecutingTrigger = wasExecuting;
        if (outer != nullptr) AI_gst_TriggerMessage = outerMessage;
        AI_gpst_CurrentUnresolvedTrigger = outer;
    }
    AI_gpst_CurrentFunction = savedFunction;
    AI_gppst_CurrentJumpNode = savedJump;
    return PassedOn(result) ? result : AI_C_ResNothing;
}

// The override wins over a running trigger. Otherwise the message is resolved afresh on each call
// into one shared buffer, so a returned pointer shows new contents after the next call.
AI_tdst_Message_* AI_EvalFunc_AI_TriggerGetMsg_C() {
    if (AI_gb_UseTriggerMessageOverride) return &AI_gst_TriggerMessageOverride;
    if (AI_gpst_CurrentUnresolvedTrigger == nullptr) {
        AI_gst_TriggerMessage = AI_tdst_Message_();
        return &AI_gst_TriggerMessage;
    }
    AI_ResolveTriggerMsg(&AI_gst_TriggerMessage, *AI_gpst_CurrentUnresolvedTrigger);
    return &AI_gst_TriggerMessage;
}

// One global value that AITriggerExecute neither clears nor restores: what a trigger's function
// sets can be read after the run, and stays until the next set.
int AI_EvalFunc_AI_TriggerGetResult_C() { return AI_gi_TriggerResult; }

void AI_EvalFunc_AI_TriggerSetResult_C(int value) { AI_gi_TriggerResult = value; }

// The manager's reset gives no answer of its own: 1 says it ran.
int AI_EvalFunc_FACTORY_RemoveAll_C() {
    FactoryDataManagement::Manager::GetInstance()->ResetAll();
    return 1;
}
