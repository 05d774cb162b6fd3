// The cubic solver and the point projections (segment, parabola in a plane,
// rounded corner in space). Stateless; any thread.
#include <cmath>

#include "engine/base/math/mth_module.h"

namespace {

// An absolute tolerance on d and q in the cubic solver, so it does not follow the size of the
// coefficients.
constexpr float kEpsilon = 0.00001f;
constexpr float kPiBy3 = 1.0471976f;

// Squared distances are enough to compare candidates; z of p is ignored.
float SqrDistance2D(float x, float y, const MATH_tdst_Vector_* p) {
    return (x - p->x) * (x - p->x) + (y - p->y) * (y - p->y);
}

}  // namespace

// Solves x^3 + a*x^2 + b*x + c = 0 and returns the number of distinct real roots found.
// Substituting x = y - a/3 leaves y^3 + 3p*y + 2q = 0, and the sign of d = p^3 + q^2 selects the
// case. All three slots of roots are filled whatever the count. For -6, 11, -6: p = -1/3, q = 0, d
// is negative, y is 1, 0, -1, and the shift of -2 gives 3, 2, 1.
int32_t MATH_i_SolveCubicEquation(float a, float b, float c, MATH_tdst_Vector_* roots) {
    const float p = (b - a * a / 3.0f) / 3.0f;
    const float q = ((2.0f / 27.0f) * a * a * a - a * b / 3.0f + c) / 2.0f;
    const float cubeP = p * p * p;
    const float d = cubeP + q * q;
    int32_t count;
    if (std::fabs(d) < kEpsilon) {
        if (std::fabs(q) < kEpsilon) {
            MATH_InitVector(roots, 0, 0, 0);
            count = 1;
        } else {
            // The single root is 2u and the double root is -u, stored twice. -q may be negative,
            // so a real cube root is needed.
            const float u = fNormalCbrt(-q);
            MATH_InitVector(roots, 2.0f * u, -u, -u);
            count = 2;
        }
    } else if (d < 0.0f) {
        // The quotient is within [-1, 1] in exact arithmetic; rounding can
        // push it just outside, where acos has no value.
        const float cosine = MATH_f_FloatLimit(-q / Vorn::GetFastSqrt(-cubeP), -1.0f, 1.0f);
        // With d negative p is negative too, so both roots taken here have positive arguments.
        const float phi = std::acos(cosine) / 3.0f;
        const float t = 2.0f * Vorn::GetFastSqrt(-p);
        MATH_InitVector(roots, t * std::cos(phi), -t * std::cos(phi + kPiBy3),
                        -t * std::cos(phi - kPiBy3));
        count = 3;
    } else {
        const float root = Vorn::GetFastSqrt(d);
        const float r = fNormalCbrt(root - q) - fNormalCbrt(root + q);
        MATH_InitVector(roots, r, r, r);
        count = 1;
    }
    // Undoes the substitution in every slot, including the repeated ones.
    const float shift = a / 3.0f;
    roots->x -= shift;
    roots->y -= shift;
    roots->z -= shift;
    return count;
}

void MATH_PointSegmentProjection(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* p,
                                 const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b) {
    const MATH_tdst_Vector_ pa = *a, pb = *b;
    MATH_tdst_Vector_ ab, d, ap, result;
    MATH_SubVector(&ab, &pb, &pa);
    d = ab;
    MATH_NormalizeEqualVector(&d);
    MATH_SubVector(&ap, p, &pa);
    MATH_AddScaleVector(&result, &pa, &d, MATH_f_DotProduct(&ap, &d));

    MATH_tdst_Vector_ fromA, toB;
    MATH_SubVector(&fromA, &result, &pa);
    MATH_SubVector(&toB, &pb, &result);
    // The foot lies outside the segment when the vectors from a to it and from it to b oppose each
    // other. With a at 0, b at 10 and the foot at -3 the product is -3 * 13, and the nearer end a
    // is taken.
    if (MATH_f_DotProduct(&fromA, &toB) < 0.0f)
        result = MATH_f_DotProduct(&fromA, &ab) < 0.0f ? pa : pb;
    *dst = result;
}

void MATH_PointParabolProjection2D(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* p, float k,
                                   float h) {
    const MATH_tdst_Vector_ point = *p;
    // An almost flat parabola is treated as the line y = h, which avoids dividing by k.
    if (std::fabs(k) < 1e-9f) {
        MATH_InitVector(dst, point.x, h, 0.0f);
        return;
    }
    const float twoKSquared = 2.0f * k * k;
    MATH_tdst_Vector_ roots;
    // Setting the derivative of the squared distance to y = k*x^2 + h to zero and dividing by 2k^2
    // gives this cubic, which has no x^2 term.
    const int32_t count = MATH_i_SolveCubicEquation(
        0.0f, (h - point.y) / k + 1.0f / twoKSquared, -point.x / twoKSquared, &roots);
    float x = roots.x;
    // Several roots include a farther stationary point, so the distances decide. For k = 1, h = 0
    // and the point (0,2), x = 0 gives 4 and x = 1.22 gives 1.75. With count 2 the third slot
    // repeats the second and does no harm.
    if (count >= 2) {
        const float d0 = SqrDistance2D(roots.x, k * roots.x * roots.x + h, &point);
        const float d1 = SqrDistance2D(roots.y, k * roots.y * roots.y + h, &point);
        const float d2 = SqrDistance2D(roots.z, k * roots.z * roots.z + h, &point);
        if (d0 < d1)
            x = d0 < d2 ? roots.x : roots.z;
        else
            x = d1 < d2 ? roots.y : roots.z;
    }
    MATH_InitVector(dst, x, k * x * x + h, 0.0f);
}

// Builds a frame at the apex with y on the bisector of the arms and x across from the a side to
// the b side, then solves in that plane. The arms must not point the same or opposite ways, or an
// axis vanishes.
void MATH_PointParabolProjection3D(MATH_tdst_Vector_* dstPoint, MATH_tdst_Vector_* dstTangent,
                                   const MATH_tdst_Vector_* p, const MATH_tdst_Vector_* a,
                                   const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* apex,
                                   float dist) {
    MATH_tdst_Vector_ u, v, x, y, z;
    MATH_SubVector(&u, a, apex);
    MATH_NormalizeEqualVector(&u);
    MATH_SubVector(&v, b, apex);
    MATH_NormalizeEqualVector(&v);
    MATH_SubVector(&x, &v, &u);
    MATH_NormalizeEqualVector(&x);
    MATH_AddVector(&y, &v, &u);
    MATH_NormalizeEqualVector(&y);
    MATH_CrossProduct(&z, &x, &y);

    MATH_tdst_Matrix_ frame;
    const MATH_tdst_Vector_ noScale = {0, 0, 0};
    MATH_SetMatrixWithType(&frame, &x, &y, &z, apex, &noScale, MATH_Ci_Rotation | MATH_Ci_Translation);

    MATH_tdst_Vector_ armPoint, localArm, localP, localNearest;
    MATH_AddScaleVector(&armPoint, apex, &u, dist);
    MATH_VertexGlobalToLocal(&localArm, &frame, &armPoint);
    // At the arm point (X, Y) these values give the height Y and the slope Y/X, so the curve
    // touches both arms at dist from the apex. For (-1, 1), k and h are both 0.5.
    const float k = localArm.y / (2.0f * localArm.x * localArm.x);
    const float h = localArm.y / 2.0f;

    MATH_VertexGlobalToLocal(&localP, &frame, p);
    // Dropping z is exact, as the distance from the plane is the same for every point of the
    // curve. The result may lie beyond the arm points.
    MATH_PointParabolProjection2D(&localNearest, &localP, k, h);
    // The derivative of the parabola, pointing from the a side to the b side; it is not
    // normalised.
    const MATH_tdst_Vector_ localTangent = {1.0f, 2.0f * k * localNearest.x, 0.0f};
    MATH_VertexLocalToGlobal(dstPoint, &frame, &localNearest);
    MATH_VectorLocalToGlobal(dstTangent, &frame, &localTangent);
}
