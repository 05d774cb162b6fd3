// Shared only by the character-effects files: the zeroed array refresh and
// the placement rotation.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base/math/mth.h"
#include "engine/base/mem.h"

// Frees the array for a count of 0 or less; allocates it zeroed when the
// count is positive and there is none yet.
template <typename T>
void MDF_CFX_Resize(T*& array, int32_t count) {
    if (count <= 0) {
        _MEM_Free(array);
        array = nullptr;
        return;
    }
    if (array != nullptr) return;
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(T);
    array = static_cast<T*>(_MEM_p_Alloc(bytes, "CFX"));
    if (array != nullptr) std::memset(static_cast<void*>(array), 0, bytes);
}

// Rotation about X, then Y, then Z (X . Y . Z), angles in degrees.
void MDF_CFX_RotationXYZ(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_& degrees);
