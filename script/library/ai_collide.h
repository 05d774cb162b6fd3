// The script bounding-volume and collision functions: an object's volume
// (its kind and the corners relative to the object), rays cast against the
// volumes of the current world's active objects, a pivot inside a volume,
// and two fields of the collision instance. Main thread, inside the script
// run.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

// 2 sphere, 1 box, 3 cylinder; 0 for null or an object without a volume.
int AI_EvalFunc_BVTypeGet_C(OBJ_tdst_GameObject_* object);
// A box's relative corners; (-r, -r, -r) and (r, r, r) for a sphere or a
// cylinder of radius r.
void AI_EvalFunc_BVMinGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void AI_EvalFunc_BVMaxGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
// Boxes only: the relative and the global corner both become the vector.
void AI_EvalFunc_BVMinSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* corner);
void AI_EvalFunc_BVMaxSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* corner);
// The nearest active object of the current world hit within the distance;
// the object argument is not used.
OBJ_tdst_GameObject_* AI_EvalFunc_COLRayBVDist_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* origin,
                                                 MATH_tdst_Vector_* direction, float distance, int first, int second,
                                                 int mode);
// The vector gives the direction and the distance; a null vector meets nothing.
OBJ_tdst_GameObject_* AI_EvalFunc_COLRayBVVector_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* origin,
                                                   MATH_tdst_Vector_* vector, int first, int second, int mode);
int AI_EvalFunc_COLBVPivotCollide_C(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);
void AI_EvalFunc_COLSetActivationSet_C(OBJ_tdst_GameObject_* object, int set, int clear);
void AI_EvalFunc_COLStartMatrixSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position);
