// The script library's text functions: set and insert the texts of a game
// object's text visual and change its strings' pivots, flags, colours,
// fonts and letter sizes. Each forwards to one text-module operation; the
// object-text functions do nothing (0) for an object without a text visual.
// The text operations give no result, so the functions that return the
// module's result return 0. The game-logic module calls them by name. Main
// thread, inside the script run.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

int AI_EvalFunc_STR_SetString_C(OBJ_tdst_GameObject_* object, int entry, char* text);
int AI_EvalFunc_STR_InsertString_C(OBJ_tdst_GameObject_* object, int entry, int position, char* text);
int AI_EvalFunc_STR_InsertFloat_C(OBJ_tdst_GameObject_* object, int entry, int position, float value, int decimals);
int AI_EvalFunc_STR_InsertInt_C(OBJ_tdst_GameObject_* object, int entry, int position, int value);
void AI_EvalFunc_STR_SetSize_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, MATH_tdst_Vector_* size);
void AI_EvalFunc_OBJ_TextPivotSet_C(OBJ_tdst_GameObject_* object, int entry, MATH_tdst_Vector_* pivot);
void AI_EvalFunc_OBJ_TextFlagSet_C(OBJ_tdst_GameObject_* object, int entry, int flags);
int AI_EvalFunc_OBJ_TextFlagGet_C(OBJ_tdst_GameObject_* object, int entry);
int AI_EvalFunc_OBJ_TextColorSet_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, int colour);
int AI_EvalFunc_OBJ_TextPageSet_C(OBJ_tdst_GameObject_* object, int entry, int first, int count, int font,
                                  int selector);
// The HOME-button menu's lock count, raised and lowered through the
// program's HOME layer: while it is above 0 the menu does not open. The lock
// answers 1 once counted, 0 in a program without the HOME layer.
int AI_EvalFunc_HBM_LockHomeMenu_C();
void AI_EvalFunc_HBM_UnlockHomeMenu_C();
