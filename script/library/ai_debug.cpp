/*
 * Turns values from game scripts into log text and builds labelled strings for them. The trace
 * functions format through one bounded line printer, then end the line unless pooling is on.
 * Pooling lets several traces share a line until a flush turns it off and writes the newline. One
 * global flag silences traces, pooling and flushing together, but not warnings. The string
 * builders log nothing and return static buffers, one for each kind of value. The editor query,
 * assertion, drawing and log-file functions at the end are inert.
 */
#include "script/library/ai_debug.h"

#include <cstdarg>
#include <cstdio>

#include "engine/base/log.h"
#include "engine/base/math/mth.h"
#include "foundation/text/str_format.h"

// Zero makes the trace, pool and flush functions return at once.
uint8_t AI_g_TraceDebugOutsideEditor = 1;
// While this is 1, EndLine writes nothing. Only a flush in this file sets it back to 0.
uint8_t AI_g_PoolDebug = 0;

namespace {

// Sizes include the closing zero, so a line holds at most 2047 characters and longer text is cut.
constexpr uint32_t kLineBytes = 2048;
constexpr uint32_t kErrorBytes = 520;
constexpr uint32_t kResultBytes = 256;
constexpr uint32_t kStrStrBytes = 512;

// A returned string lasts until the next call of the same builder: two integers formatted for one
// message would both show the second. Different builders may be nested, but a builder must not get
// its own earlier result as input, because snprintf does not allow source and target to overlap.
char s_resultFloat[kResultBytes];
char s_resultInt[kResultBytes];
char s_resultStr[kStrStrBytes];
char s_resultObj[kResultBytes];

// Formatting is bounded by the line buffer; the text is then logged as it
// is, never read as a format again.
__attribute__((format(printf, 1, 2))) void PrintLine(const char* format, ...) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LOG_Msg(AI_Cul_TraceLogId, 0, "%s", line);
}

void EndLine() {
    // Traces call this after their text, which is how pooled values come to stand side by side.
    if (!AI_g_PoolDebug) PrintLine("\n");
}

// Keeps the low 32 bits to fit the eight hex digits printed. With wider pointers the number is an
// identification aid, not a full address.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void AI_EvalFunc_DbgTraceInt_C(int value) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    PrintLine("%d", value);
    EndLine();
}

void AI_EvalFunc_DbgTraceUInt_C(int value) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    // The script's int is shown by its bit pattern, so -1 prints as 4294967295.
    PrintLine("%u", static_cast<unsigned>(value));
    EndLine();
}

void AI_EvalFunc_DbgTraceIntString_C(int value, char* label) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    // A null string must not reach %s, so a visible word takes its place; the other text traces do
    // the same.
    PrintLine("[%d] %s", value, label != nullptr ? label : "NULL");
    EndLine();
}

void AI_EvalFunc_DbgTraceFloat_C(float value) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    PrintLine("%f", static_cast<double>(value));
    EndLine();
}

void AI_EvalFunc_DbgTraceFloatString_C(float value, char* label) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    PrintLine("[%f] %s", static_cast<double>(value), label != nullptr ? label : "NULL");
    EndLine();
}

void AI_EvalFunc_DbgTraceVector_C(MATH_tdst_Vector_* v) {
    // A null vector logs nothing at all, not even the line end, unlike a null string or object,
    // which prints a word.
    if (!AI_g_TraceDebugOutsideEditor || v == nullptr) return;
    PrintLine("(%.5f,%.5f,%.5f)", static_cast<double>(v->x), static_cast<double>(v->y), static_cast<double>(v->z));
    EndLine();
}

void AI_EvalFunc_DbgTraceString_C(char* text) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    PrintLine("%s", text != nullptr ? text : "NULL");
    EndLine();
}

void AI_EvalFunc_DbgTraceObject_C(OBJ_tdst_GameObject_* object) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    if (object != nullptr) {
        // The name is a fixed text, so the address is what tells two objects apart in the log.
        PrintLine("%s (0X%08X)", "NameNotCompiled", Address(object));
    } else {
        PrintLine("None");
    }
    EndLine();
}

void AI_EvalFunc_DbgTraceObjectString_C(OBJ_tdst_GameObject_* object, char* label) {
    if (!AI_g_TraceDebugOutsideEditor) return;
    PrintLine("[%s] %s", object != nullptr ? "NameNotCompiled" : "None", label != nullptr ? label : "NULL");
    EndLine();
}

// The colour forms drop the colour and leave the flag and null handling to the plain forms.
void AI_EvalFunc_DbgTraceIntColor_C(int value, int) { AI_EvalFunc_DbgTraceInt_C(value); }
void AI_EvalFunc_DbgTraceUIntColor_C(int value, int) { AI_EvalFunc_DbgTraceUInt_C(value); }
void AI_EvalFunc_DbgTraceFloatColor_C(float value, int) { AI_EvalFunc_DbgTraceFloat_C(value); }
void AI_EvalFunc_DbgTraceVectorColor_C(MATH_tdst_Vector_* vector, int) { AI_EvalFunc_DbgTraceVector_C(vector); }
void AI_EvalFunc_DbgTraceStringColor_C(char* text, int) { AI_EvalFunc_DbgTraceString_C(text); }
void AI_EvalFunc_DbgTraceObjectColor_C(OBJ_tdst_GameObject_* object, int) { AI_EvalFunc_DbgTraceObject_C(object); }

void AI_EvalFunc_DbgPool_C() {
    if (AI_g_TraceDebugOutsideEditor) AI_g_PoolDebug = 1;
}

void AI_EvalFunc_DbgFlush_C() {
    if (!AI_g_TraceDebugOutsideEditor) return;
    // After a pool call, tracing 3 and then 4, a flush sends "3", "4" and one newline. A flush
    // without pooling still sends its newline.
    AI_g_PoolDebug = 0;
    PrintLine("\n");
}

void AI_EvalFunc_DbgTraceFlushColor_C(int) { AI_EvalFunc_DbgFlush_C(); }

void AI_EvalFunc_DbgWarning_C(OBJ_tdst_GameObject_* object, char* text, int) {
    // Warnings ignore the trace flag and add no newline of their own.
    PrintLine("(0X%08X) - %s", Address(object), text != nullptr ? text : "NULL");
}

void AI_EvalFunc_DbgError_C(OBJ_tdst_GameObject_* object, char* text) {
    // Formatted and kept nowhere: errors have no output in this program.
    char error[kErrorBytes];
    std::snprintf(error, sizeof error, "[ERROR](0X%08X) - %s", Address(object), text != nullptr ? text : "NULL");
}

char* AI_EvalFunc_DbgFormatStrFloat_C(char* label, float value) {
    // A null label counts as empty, and three decimals are always shown: "v=" with 1.5 gives
    // "v=1.500".
    std::snprintf(s_resultFloat, sizeof s_resultFloat, "%s%0.3f", label != nullptr ? label : "",
                  static_cast<double>(value));
    return s_resultFloat;
}

char* AI_EvalFunc_DbgFormatStrInt_C(char* label, int value) {
    std::snprintf(s_resultInt, sizeof s_resultInt, "%s%d", label != nullptr ? label : "", value);
    return s_resultInt;
}

char* AI_EvalFunc_DbgFormatStrStr_C(char* label, char* text) {
    // Two null inputs give an empty string, never a null pointer.
    std::snprintf(s_resultStr, sizeof s_resultStr, "%s%s", label != nullptr ? label : "",
                  text != nullptr ? text : "");
    return s_resultStr;
}

char* AI_EvalFunc_DbgFormatStrObj_C(char* label, OBJ_tdst_GameObject_* object) {
    Vorn::StrFormat::snprintf(s_resultObj, sizeof s_resultObj, "%s%s", label != nullptr ? label : "",
                              object != nullptr ? "Name Unavailable" : "None");
    return s_resultObj;
}

int32_t AI_EvalFunc_DbgEditorRunning_C() { return 0; }
// The condition is not looked at, so a failed assertion neither stops nor logs anything.
void AI_EvalFunc_DbgAssert_C(OBJ_tdst_GameObject_*, int, char*) {}
void AI_EvalFunc_DbgRenderVector_C(OBJ_tdst_GameObject_*, MATH_tdst_Vector_*, MATH_tdst_Vector_*, int) {}
void AI_EvalFunc_DbgRenderSplineVector_C(OBJ_tdst_GameObject_*, MATH_tdst_Vector_*, MATH_tdst_Vector_*, int) {}
void AI_EvalFunc_DBG_WriteToLogFile_C(char*) {}
void AI_EvalFunc_DBG_SaveLogFile_C(char*) {}
