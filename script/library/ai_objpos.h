// The script position, orientation and hierarchy functions: moving and
// turning objects, their axes, zoom and scale, and their father in the
// object hierarchy. They change the global matrix and keep the local matrix
// of a child, the flash matrix and the dynamics in step. While the event
// tracks run, moves and turns are scaled to the part of the event key the
// frame covers. Main thread, inside the script run or the event pass.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

// Both scale the caller's vector in place while the event tracks run.
void AI_EvalFunc_OBJMove_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* move);
void AI_EvalFunc_OBJMoveLocal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* move);
// Angles in radians; an angle of exactly 0 turns nothing.
void AI_EvalFunc_OBJRotateLocal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* angles);
void AI_EvalFunc_OBJRotateLocalX_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJRotateLocalY_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJRotateLocalZ_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJRotateGlobal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* angles);
void AI_EvalFunc_OBJRotateGlobalX_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJRotateGlobalY_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJRotateGlobalZ_C(OBJ_tdst_GameObject_* object, float angle);
void AI_EvalFunc_OBJGetPos_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void AI_EvalFunc_OBJSetPos_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position);
void AI_EvalFunc_OBJ_RejoinAndOrient_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* target);
void AI_EvalFunc_OBJ_SightSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* sight);
void AI_EvalFunc_OBJ_SightGeneralSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* sight,
                                       MATH_tdst_Vector_* reference);
void AI_EvalFunc_OBJ_BankingSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* banking);
void AI_EvalFunc_OBJ_OrientTo_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* target);
void AI_EvalFunc_OBJ_SightGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void AI_EvalFunc_OBJ_BankingGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void AI_EvalFunc_OBJ_HorizonGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void AI_EvalFunc_OBJ_ZoomSet_C(OBJ_tdst_GameObject_* object, float zoom);
void AI_EvalFunc_OBJ_ScaleSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* scale);
// Null outside a hierarchy.
OBJ_tdst_GameObject_* AI_EvalFunc_OBJ_HierarchyGet_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_OBJ_HierarchySet_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* father);
void AI_EvalFunc_OBJ_HierarchyReset_C(OBJ_tdst_GameObject_* object);
// The previous father; null when nothing changed (the object itself as
// father, or no hierarchy). The object keeps its place in the world.
OBJ_tdst_GameObject_* AI_EvalFunc_OBJ_HierarchySetFather_C(OBJ_tdst_GameObject_* object,
                                                            OBJ_tdst_GameObject_* father);

// Moves the object's global position, keeping a child's local matrix, the
// flash matrix and the dynamics in step; main actor 0 restarts portal
// streaming from there.
void OBJ_SetPosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* position);
