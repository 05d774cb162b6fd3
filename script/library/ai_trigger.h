// The script trigger and factory functions: triggers (a script function
// named with a message) tested and fired, the running trigger's message and
// the result it hands back, and the factory data reset. Main thread, inside
// the script run.
#pragma once

#include <cstdint>

#include "script/ai_types.h"

// The stored message of the trigger being fired, or null.
extern const AI_tdst_MessageVar_* AI_gpst_CurrentUnresolvedTrigger;
// The running trigger's message as its function reads it.
extern AI_tdst_Message_ AI_gst_TriggerMessage;
// Set by the game logic to hand out the override message instead.
extern bool AI_gb_UseTriggerMessageOverride;
extern AI_tdst_Message_ AI_gst_TriggerMessageOverride;
extern int32_t AI_gi_TriggerResult;
extern bool AI_gb_ExecutingTrigger;

int AI_EvalFunc_AITriggerIsValid_C(SCR_tt_Trigger_* trigger);
// The run's result when it is 1, 3, 4 or 6, else 1000 (also without function).
int AI_EvalFunc_AITriggerExecute_C(SCR_tt_Trigger_* trigger);
// Outside a trigger function (and without override): an empty message.
AI_tdst_Message_* AI_EvalFunc_AI_TriggerGetMsg_C();
int AI_EvalFunc_AI_TriggerGetResult_C();
void AI_EvalFunc_AI_TriggerSetResult_C(int value);
int AI_EvalFunc_FACTORY_RemoveAll_C();
