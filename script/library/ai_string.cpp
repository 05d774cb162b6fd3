/*
 * Answers script queries about the current text language and about C strings, keeping no state of
 * its own. The language is looked up through territory and locale on each call, and null texts are
 * dealt with before strlen or strcmp could read them.
 */
#include "script/library/ai_string.h"

#include <cstring>

#include "engine/world/text/language.h"

namespace {
constexpr int32_t kTextLanguageCount = 8;
}

int32_t AI_EvalFunc_Language_GetCurrent_C() {
    Language::CTerritory* territory = Language::GetCurrentTerritory();
    Language::CLocale* locale = territory != nullptr ? territory->GetCurrentLocale() : nullptr;
    return locale != nullptr ? static_cast<int32_t>(locale->GetTextLanguage()) : 0;
}

int32_t AI_EvalFunc_Language_GetCount_C() { return kTextLanguageCount; }

int32_t AI_EvalFunc_STRING_GetLength_C(char* text) {
    return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

int32_t AI_EvalFunc_STRING_IsEqualTo_C(char* a, char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    return std::strcmp(a, b) == 0 ? 1 : 0;
}
