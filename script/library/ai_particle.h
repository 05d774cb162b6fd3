// The script particle and modifier functions: an object's particle visual
// (generators, reset, copies, flags, emission frequency, colours, float
// parameters) and freezing its modifiers. The event tracks call the
// frequency and freeze functions from their keys too. Main thread, inside
// the script run.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

// The new generator's id; 0 without a particle resource, -1 with no slot left.
int AI_EvalFunc_PAG_AddGenerator_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position, MATH_tdst_Vector_* a,
                                   MATH_tdst_Vector_* b, MATH_tdst_Vector_* c, OBJ_tdst_GameObject_* owner);
void AI_EvalFunc_PAG_Reset_C(OBJ_tdst_GameObject_* object, int mode);
void AI_EvalFunc_PAG_SetFlag_C(OBJ_tdst_GameObject_* object, int set, int clear);
void AI_EvalFunc_PAG_SetRuntimeFlag_C(OBJ_tdst_GameObject_* object, int set, int clear);
int AI_EvalFunc_PAG_GetRuntimeFlag_C(OBJ_tdst_GameObject_* object);
// The first value lands in the pair's second word, the second in its first.
void AI_EvalFunc_PAG_SetZGroup_C(OBJ_tdst_GameObject_* object, int first, int second);
void AI_EvalFunc_PAG_SetFrequency_C(OBJ_tdst_GameObject_* object, float minimum, float maximum);
// Kind 0 to 7: writes the colour words of this kind and of every higher one.
void AI_EvalFunc_PAG_SetColor_C(OBJ_tdst_GameObject_* object, int kind, int colour);
// Parameter 0 to 43; 37 is a byte (truncated), 38 and 39 read as 0.0.
void AI_EvalFunc_PAG_Setf_C(OBJ_tdst_GameObject_* object, int parameter, float value);
float AI_EvalFunc_PAG_Getf_C(OBJ_tdst_GameObject_* object, int parameter);
void AI_EvalFunc_PAG_Duplicate_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_PAG_CopyFrom_C(OBJ_tdst_GameObject_* target, OBJ_tdst_GameObject_* source);
// Type -1 swaps type and index; index -1 reaches every modifier of the
// type, going on with the skeleton object of canal 255 of an animated object.
void AI_EvalFunc_OBJ_FreezeModifier_C(OBJ_tdst_GameObject_* object, int type, int index, int freeze);
void AI_EvalFunc_OBJ_FreezeModifierAnim_C(OBJ_tdst_GameObject_* object, int canal, int type, int index, int freeze);
