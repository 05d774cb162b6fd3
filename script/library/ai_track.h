// The script instance and track functions: which function each of an
// instance's five tracks runs, the running track changed or stopped, the
// object's model, script priority and tracks switch, the main actors and
// the object just unbound. "Acting" functions honour the ultra designation
// (AI_Mpst_GetCurrentInstance), which then lapses. Main thread, inside the
// script run.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct AI_tdst_Function_;
struct AI_tdst_Model_;

// The string-watch switch.
extern int32_t g_bWatchStrings;

// Tracks outside 0..4 change nothing (a log line says so).
void AI_EvalFunc_AITrackChange_C(int track, AI_tdst_Function_* function);
void AI_EvalFunc_AITrackStop_C(int track);
int AI_EvalFunc_AIIsTrack_C(int track, AI_tdst_Function_* function);
// The current instance's, not the acting one's.
AI_tdst_Function_* AI_EvalFunc_AITrackGet_C(int track);
void AI_EvalFunc_AITrackCurChange_C(AI_tdst_Function_* function);
// 1000 when the function already runs, else 6 (the caller returns it, and
// the track runs the new function at once).
int AI_EvalFunc_AITrackCurChangeNow_C(AI_tdst_Function_* function);
void AI_EvalFunc_AITrackCurStop_C();
int AI_EvalFunc_AIIsModel_C(OBJ_tdst_GameObject_* object, AI_tdst_Model_* model);
void AI_EvalFunc_AIPrioritySet_C(OBJ_tdst_GameObject_* object, int priority);
void AI_EvalFunc_AIDisableTracks_C();
// Null (with a log line) for an index other than 0 or 1.
OBJ_tdst_GameObject_* AI_EvalFunc_AIMainActorGet_C(int index);
OBJ_tdst_GameObject_* AI_EvalFunc_AI_UnbindGetObject_C();
void AI_EvalFunc_SystemEnableStringsWatch_C(int on);
