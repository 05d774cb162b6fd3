// The script library's save functions: the universe instance's variables
// flagged as saved are packed into the save manager's two script areas and
// restored from them; save requests go to the save manager. Main thread.
#pragma once

#include <cstdint>
#include <vector>

// Texts the application frees when it closes; restored strings join it.
extern std::vector<char*>* g_WatchStrings;

// The profile area takes variables flagged 0x10, the second area those
// flagged 0x400. A description whose packed form does not fit the area is
// not written (a log line says so); an area whose string offsets do not
// hold a text ending inside the string area is not read, and the variables
// stay as they were.
void AI_EvalFunc_SAVEValidate_C();
void AI_EvalFunc_SAVEValidateAl_C();
void AI_EvalFunc_SAVEUnvalidate_C();
void AI_EvalFunc_SAVEUnvalidateAl_C();
// INO_i_SavRequest(code, argument): the save manager's result.
int32_t AI_EvalFunc_SAVERequest_C(int32_t code, int32_t argument);
// Replaces the first `before` in g_WatchStrings by `after`; 1 when found.
int32_t replace(char* before, char* after);
