// Small vector arithmetic shared by this folder's files (by value, so the
// formulas read as written). Private to engine/physics.
#pragma once

#include <cmath>

#include "engine/base/math/mth.h"

namespace colv {
using V = MATH_tdst_Vector_;
inline V Add(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V Scale(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V Cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Len2(const V& a) { return Dot(a, a); }
inline bool IsZero(const V& a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
// A zero vector stays zero rather than turning into NaNs.
inline V Normalised(const V& a) {
    const float n = std::sqrt(Len2(a));
    return n > 0.0f ? Scale(a, 1.0f / n) : a;
}
inline float Axis(const V& a, int k) { return k == 0 ? a.x : (k == 1 ? a.y : a.z); }
inline float& AxisRef(V& a, int k) { return k == 0 ? a.x : (k == 1 ? a.y : a.z); }
}  // namespace colv
