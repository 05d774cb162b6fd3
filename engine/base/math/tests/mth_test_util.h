// Helpers shared by the math tests: matrix builders and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"

namespace mth_test {

// Aggregate initialisation, so it relies on the struct holding its fields in the order x, y, z.
inline MATH_tdst_Vector_ V(float x, float y, float z) { return MATH_tdst_Vector_{x, y, z}; }

// The bound is inclusive, so a tolerance of 0 demands equal components. A NaN on either side
// fails, because it makes <= false.
inline ::testing::AssertionResult VectorNear(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b,
                                             float tolerance) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
        std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}

// Rows, scale slots, translation and w within tolerance; types equal.
inline ::testing::AssertionResult MatrixNear(const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b,
                                             float tolerance) {
    float fa[16], fb[16];
    // The copy takes the first sixteen floats of the struct, so it depends on them being
    // contiguous and ahead of lType, which is compared on its own below.
    std::memcpy(fa, &a, sizeof fa);
    std::memcpy(fb, &b, sizeof fb);
    for (int i = 0; i < 16; ++i) {
        // Written as a negated <= so that a NaN counts as a mismatch; a plain > would let it pass.
        if (!(std::fabs(fa[i] - fb[i]) <= tolerance))
            return ::testing::AssertionFailure() << "float " << i << ": " << fa[i] << " vs " << fb[i];
    }
    if (a.lType != b.lType)
        return ::testing::AssertionFailure() << "type " << a.lType << " vs " << b.lType;
    return ::testing::AssertionSuccess();
}

// Looks at the nine rotation cells only. Translation and type are ignored, so tests that care
// about them check them separately. The reported cell runs row by row: cell 5 is Jz.
inline ::testing::AssertionResult Rows33Near(const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b,
                                             float tolerance) {
    const float ra[9] = {a.Ix, a.Iy, a.Iz, a.Jx, a.Jy, a.Jz, a.Kx, a.Ky, a.Kz};
    const float rb[9] = {b.Ix, b.Iy, b.Iz, b.Jx, b.Jy, b.Jz, b.Kx, b.Ky, b.Kz};
    for (int i = 0; i < 9; ++i) {
        if (!(std::fabs(ra[i] - rb[i]) <= tolerance))
            return ::testing::AssertionFailure() << "cell " << i << ": " << ra[i] << " vs " << rb[i];
    }
    return ::testing::AssertionSuccess();
}

inline MATH_tdst_Matrix_ Identity() {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    return m;
}

// A rotation about a random unit axis, with translation t (type 4 | 2).
inline MATH_tdst_Matrix_ RandomRigid(std::mt19937& rng, float translationRange = 10.0f) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Adding 2 keeps z between 1 and 3, so the axis can't be null when it is normalised.
    MATH_tdst_Vector_ axis = V(unit(rng), unit(rng), unit(rng) + 2.0f);
    MATH_NormalizeEqualVector(&axis);
    MATH_tdst_Matrix_ m = Identity();
    // The angle stays within 3 radians either way, just short of a half turn.
    MATH_MakeRotationMatrix_AxisAngle(&m, &axis, unit(rng) * 3.0f, nullptr, 1);
    const MATH_tdst_Vector_ t = V(unit(rng) * translationRange, unit(rng) * translationRange,
                                  unit(rng) * translationRange);
    // Set after the builder, because its reset argument is 1 and a reset clears the translation.
    MATH_SetTranslation(&m, &t);
    return m;
}

// Where the matrix sends point p, by its definition (row vectors).
inline MATH_tdst_Vector_ Apply(const MATH_tdst_Matrix_& m, const MATH_tdst_Vector_& p) {
    MATH_tdst_Vector_ r;
    // The vertex transform includes the translation, unlike a pure direction; the point-axis test
    // relies on that to find p unmoved.
    MATH_TransformVertex(&r, &m, &p);
    return r;
}

}  // namespace mth_test
