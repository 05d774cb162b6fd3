// The script library's debug functions: trace lines to the engine log while
// traces are switched on, pooled into one line on request, warnings, and
// short formatted strings. The drawing, log-file and assertion entry points
// do nothing in this program. Main thread.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct MATH_tdst_Vector_;

// Traces are written only while this is non-zero (1 at start).
extern uint8_t AI_g_TraceDebugOutsideEditor;
// While non-zero, traces do not end their line (0 at start).
extern uint8_t AI_g_PoolDebug;
// The log identifier of every trace line.
constexpr uint32_t AI_Cul_TraceLogId = 512;

void AI_EvalFunc_DbgTraceInt_C(int value);
void AI_EvalFunc_DbgTraceUInt_C(int value);
void AI_EvalFunc_DbgTraceIntString_C(int value, char* label);
void AI_EvalFunc_DbgTraceFloat_C(float value);
void AI_EvalFunc_DbgTraceFloatString_C(float value, char* label);
void AI_EvalFunc_DbgTraceVector_C(MATH_tdst_Vector_* vector);
void AI_EvalFunc_DbgTraceString_C(char* text);
void AI_EvalFunc_DbgTraceObject_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_DbgTraceObjectString_C(OBJ_tdst_GameObject_* object, char* label);
// The colour forms: the colour is not used.
void AI_EvalFunc_DbgTraceIntColor_C(int value, int colour);
void AI_EvalFunc_DbgTraceUIntColor_C(int value, int colour);
void AI_EvalFunc_DbgTraceFloatColor_C(float value, int colour);
void AI_EvalFunc_DbgTraceVectorColor_C(MATH_tdst_Vector_* vector, int colour);
void AI_EvalFunc_DbgTraceStringColor_C(char* text, int colour);
void AI_EvalFunc_DbgTraceObjectColor_C(OBJ_tdst_GameObject_* object, int colour);
void AI_EvalFunc_DbgPool_C();
void AI_EvalFunc_DbgFlush_C();
void AI_EvalFunc_DbgTraceFlushColor_C(int colour);
// Written whatever the switch; the level is not used.
void AI_EvalFunc_DbgWarning_C(OBJ_tdst_GameObject_* object, char* text, int level);
void AI_EvalFunc_DbgError_C(OBJ_tdst_GameObject_* object, char* text);
// Each returns its own static buffer, overwritten by the next call: 255
// characters at most (511 for the string form), always terminated.
char* AI_EvalFunc_DbgFormatStrFloat_C(char* label, float value);
char* AI_EvalFunc_DbgFormatStrInt_C(char* label, int value);
char* AI_EvalFunc_DbgFormatStrStr_C(char* label, char* text);
char* AI_EvalFunc_DbgFormatStrObj_C(char* label, OBJ_tdst_GameObject_* object);
// Always 0: no editor runs.
int32_t AI_EvalFunc_DbgEditorRunning_C();
void AI_EvalFunc_DbgAssert_C(OBJ_tdst_GameObject_* object, int condition, char* text);
void AI_EvalFunc_DbgRenderVector_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* from, MATH_tdst_Vector_* to,
                                   int colour);
void AI_EvalFunc_DbgRenderSplineVector_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* from,
                                         MATH_tdst_Vector_* to, int colour);
void AI_EvalFunc_DBG_WriteToLogFile_C(char* text);
void AI_EvalFunc_DBG_SaveLogFile_C(char* name);
