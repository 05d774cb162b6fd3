// The script library's language and string functions. Main thread.
#pragma once

#include <cstdint>

// The text language of the current territory's current locale; 0 without
// either.
int32_t AI_EvalFunc_Language_GetCurrent_C();
// The number of text languages: 8.
int32_t AI_EvalFunc_Language_GetCount_C();
// 0 for null.
int32_t AI_EvalFunc_STRING_GetLength_C(char* text);
// 1 when equal; null equals only null.
int32_t AI_EvalFunc_STRING_IsEqualTo_C(char* a, char* b);
