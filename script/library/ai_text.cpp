// The script library's text functions (see ai_text.h).
#include "script/library/ai_text.h"

#include "script/ai_engine_hooks.h"
#include "ui/text/str.h"

// Hands the object straight to the text module, as the insert and size functions do. The 0
// returned is fixed and says nothing about whether the text changed.
int AI_EvalFunc_STR_SetString_C(OBJ_tdst_GameObject_* object, int entry, char* text) {
    STR_SetString(object, entry, text);
    return 0;
}

int AI_EvalFunc_STR_InsertString_C(OBJ_tdst_GameObject_* object, int entry, int position, char* text) {
    STR_InsertString(object, entry, position, text);
    return 0;
}

int AI_EvalFunc_STR_InsertFloat_C(OBJ_tdst_GameObject_* object, int entry, int position, float value, int decimals) {
    STR_InsertFloat(object, entry, position, value, decimals);
    return 0;
}

int AI_EvalFunc_STR_InsertInt_C(OBJ_tdst_GameObject_* object, int entry, int position, int value) {
    STR_InsertInt(object, entry, position, value);
    return 0;
}

void AI_EvalFunc_STR_SetSize_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, MATH_tdst_Vector_* size) {
    STR_SetSize(object, entry, first, count, size);
}

void AI_EvalFunc_OBJ_TextPivotSet_C(OBJ_tdst_GameObject_* object, int entry, MATH_tdst_Vector_* pivot) {
    // The STR call takes the text itself, not the object, so an object without one is skipped; the
    // flag, colour and page setters follow the same rule.
    if (STR_tdst_Struct_* text = STR_pst_Get(object)) STR_SetPivot(text, entry, pivot);
}

void AI_EvalFunc_OBJ_TextFlagSet_C(OBJ_tdst_GameObject_* object, int entry, int flags) {
    if (STR_tdst_Struct_* text = STR_pst_Get(object)) STR_SetFlag(text, entry, static_cast<uint32_t>(flags));
}

// A result of 0 means either no text or no flags set.
int AI_EvalFunc_OBJ_TextFlagGet_C(OBJ_tdst_GameObject_* object, int entry) {
    STR_tdst_Struct_* text = STR_pst_Get(object);
    return text != nullptr ? static_cast<int>(STR_ul_GetFlag(text, entry)) : 0;
}

int AI_EvalFunc_OBJ_TextColorSet_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, int colour) {
    // The colour keeps its bit pattern in the cast, so a script's -1 arrives as 0xFFFFFFFF.
    if (STR_tdst_Struct_* text = STR_pst_Get(object)) STR_SetColor(text, entry, first, count, static_cast<uint32_t>(colour));
    return 0;
}

int AI_EvalFunc_OBJ_TextPageSet_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, int font,
                                  int selector) {
    if (STR_tdst_Struct_* text = STR_pst_Get(object)) STR_ChangePage(text, entry, first, count, font, selector);
    return 0;
}

// The hook is optional. A result of 1 means only that it was called, since nothing it might report
// is looked at.
int AI_EvalFunc_HBM_LockHomeMenu_C() {
    if (AI_g_EngineHooks.pfn_LockHomeMenu == nullptr) return 0;
    AI_g_EngineHooks.pfn_LockHomeMenu();
    return 1;
}

// Tested separately from the lock hook, as either may be null without the other.
void AI_EvalFunc_HBM_UnlockHomeMenu_C() {
    if (AI_g_EngineHooks.pfn_UnlockHomeMenu != nullptr) AI_g_EngineHooks.pfn_UnlockHomeMenu();
}
