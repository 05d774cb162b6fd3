// Shared only by the math folder's own files.
#pragma once

#include "engine/base/math/mth.h"

// ---------------------------------------------------------------------------
// mth_rotation.cpp
// ---------------------------------------------------------------------------

// Writes the 3x3 rotation of a unit quaternion; nothing else of m changes.
void MATH_Write33FromQuaternion(MATH_tdst_Matrix_* m, const MATH_tdst_Quaternion_* q);
