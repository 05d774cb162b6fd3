// Quaternions and the blends of orientations and vectors. Stateless except
// MATH_MatrixBlend's kept pair, which is per thread.
#include <cmath>

#include "engine/base/math/mth_local.h"
#include "engine/base/math/mth_rotation.h"

namespace {

// The angle given to opposite vectors in MATH_VectorBlendRotate when their dot product reaches -1.
constexpr float kPi = 3.1415927f;

// The pair MATH_MatrixBlend converts once and blends at several t.
struct BlendPair {
    // Two identity quaternions with angle 0, so a thread that blends with newPair 0 before any
    // conversion gets the identity rotation.
    MATH_tdst_Quaternion_ q1{0, 0, 0, 1};
    MATH_tdst_Quaternion_ q2{0, 0, 0, 1};
    float angle = 0.0f;
    float invSin = 0.0f;
};
thread_local BlendPair t_blendPair;

// x must be above zero; callers test for a null quaternion or for nearly equal orientations first,
// since 0 would give infinity.
float InverseSqrt(float x) { return 1.0f / std::sqrt(x); }

}  // namespace

// The result is built in a temporary before it is stored, so dst and src may be the same
// quaternion.
void MATH_NormalizeQuaternion(MATH_tdst_Quaternion_* dst, const MATH_tdst_Quaternion_* src) {
    const float sqr = MATH_f_QuaternionDotProduct(src, src);
    if (sqr == 0.0f) {
        *dst = *src;
        return;
    }
    const float k = InverseSqrt(sqr);
    *dst = MATH_tdst_Quaternion_{src->x * k, src->y * k, src->z * k, src->w * k};
}

// q must be of unit length, or the rows come out scaled and skewed. The translation and the other
// type flags stay, so lType must already hold a valid value.
void MATH_ConvertQuaternionToMatrix(MATH_tdst_Matrix_* m, const MATH_tdst_Quaternion_* q) {
    MATH_Write33FromQuaternion(m, q);
    m->Sx = m->Sy = m->Sz = 0.0f;
    m->lType = (m->lType & ~(MATH_Ci_Rotation | MATH_Ci_Scale)) | MATH_Ci_Rotation;
}

// Takes the largest usable component from the diagonal and the other three from sums or
// differences of mirrored entries. For a rotation matrix each branch then has s of at least 1, so
// the division by s stays well conditioned. Half a turn about x has the diagonal 1, -1, -1: the
// trace is -1, s = 2, and the result is (1, 0, 0, 0). No scale is divided out of the rows.
void MATH_ConvertMatrixToQuaternion(MATH_tdst_Quaternion_* q, const MATH_tdst_Matrix_* m) {
    const float m00 = m->Ix, m11 = m->Jy, m22 = m->Kz;
    const float trace = m00 + m11 + m22;
    MATH_tdst_Quaternion_ r;
    // For a rotation the trace is 4w*w - 1, so a positive trace means |w| is above 0.5 and s
    // equals 2|w|.
    if (trace > 0.0f) {
        const float s = std::sqrt(1.0f + trace);
        const float f = 0.5f / s;
        r = {(m->Jz - m->Ky) * f, (m->Kx - m->Iz) * f, (m->Iy - m->Jx) * f, s * 0.5f};
    } else if (m00 >= m11 && m00 >= m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22);
        const float f = 0.5f / s;
        r = {s * 0.5f, (m->Jx + m->Iy) * f, (m->Kx + m->Iz) * f, (m->Jz - m->Ky) * f};
    } else if (m11 > m00 && m11 >= m22) {
        const float s = std::sqrt(1.0f - m00 + m11 - m22);
        const float f = 0.5f / s;
        r = {(m->Iy + m->Jx) * f, s * 0.5f, (m->Ky + m->Jz) * f, (m->Kx - m->Iz) * f};
    } else {
        const float s = std::sqrt(1.0f - m00 - m11 + m22);
        const float f = 0.5f / s;
        r = {(m->Iz + m->Kx) * f, (m->Jz + m->Ky) * f, s * 0.5f, (m->Iy - m->Jx) * f};
    }
    // Takes out the length error that rounding in the matrix entries leaves.
    MATH_NormalizeQuaternion(q, &r);
}

// Weights the ends by sin((1-t)*angle) and sin(t*angle), both over sin(angle). At a right angle
// and t = 0.5 both weights are 0.707. The signs of q1 and q2 are used as given, so picking the
// short arc is up to the caller.
void MATH_Slerp(MATH_tdst_Quaternion_* dst, float t, const MATH_tdst_Quaternion_* q1,
                const MATH_tdst_Quaternion_* q2, float angle, float invSin) {
    // Equal orientations come with angle 0, where both weights would be 0 and the result a null
    // quaternion.
    if (angle == 0.0f) {
        *dst = *q1;
        return;
    }
    const float k1 = invSin * std::sin((1.0f - t) * angle);
    const float k2 = invSin * std::sin(t * angle);
    const MATH_tdst_Quaternion_ r = {q1->x * k1 + q2->x * k2, q1->y * k1 + q2->y * k2,
                                     q1->z * k1 + q2->z * k2, q1->w * k1 + q2->w * k2};
    MATH_NormalizeQuaternion(dst, &r);
}

void MATH_QuaternionBlend(MATH_tdst_Quaternion_* dst, const MATH_tdst_Quaternion_* q1,
                          MATH_tdst_Quaternion_* q2, float t, char exact) {
    if (!exact) {
        // 1.57 is close to a right angle, whose sine is about 1, so no acos or root is needed for
        // the angle. The ends and the middle match the true slerp; between them the speed varies.
        // q2 is not negated here.
        MATH_Slerp(dst, t, q1, q2, 1.57f, 1.0f);
        return;
    }
    float d = MATH_f_QuaternionDotProduct(q1, q2);
    // q and -q are the same rotation. A product of -0.8 means an arc of about 143 degrees;
    // negating q2 gives 0.8 and about 37 degrees.
    if (d < 0.0f) {
        MATH_NegQuaternion(q2);
        d = -d;
    }
    // Rounding can lift the product of two unit quaternions just above 1, where acos has no value.
    if (d > 1.0f) d = 1.0f;
    if (std::fabs(d - 1.0f) > 1e-7f) {
        MATH_Slerp(dst, t, q1, q2, std::acos(d), InverseSqrt(1.0f - d * d));
    } else {
        *dst = *q1;
    }
}

void MATH_MatrixBlend(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                      const MATH_tdst_Matrix_* b, float t, char newPair) {
    BlendPair& pair = t_blendPair;
    // The conversions, acos and root run only for a new pair; further calls at other t cost one
    // slerp and one conversion back.
    if (newPair) {
        MATH_ConvertMatrixToQuaternion(&pair.q1, a);
        MATH_ConvertMatrixToQuaternion(&pair.q2, b);
        float d = MATH_f_QuaternionDotProduct(&pair.q1, &pair.q2);
        if (d < 0.0f) {
            MATH_NegQuaternion(&pair.q2);
            d = -d;
        }
        // A product rounded past 1 also takes the else branch, so acos needs no clamp here.
        if (std::fabs(d) < 0.99999988f) {
            pair.angle = std::acos(d);
            pair.invSin = InverseSqrt(1.0f - d * d);
        } else {
            pair.angle = 0.0f;
            pair.invSin = 0.0f;
        }
    }
    dst->lType |= MATH_Ci_Rotation;
    MATH_tdst_Quaternion_ q;
    MATH_Slerp(&q, t, &pair.q1, &pair.q2, pair.angle, pair.invSin);
    MATH_ConvertQuaternionToMatrix(dst, &q);
}

// Works on copies of a and b and stores dst last, so dst may be either input. From (1,0,0) to
// (0,3,0) at t = 0.5, a turns 45 degrees about z and gets the length 2, giving about (1.41, 1.41,
// 0).
void MATH_VectorBlendRotate(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, float t,
                            MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* hint) {
    const MATH_tdst_Vector_ va = *a, vb = *b;
    t = MATH_f_FloatLimit(t, 0.0f, 1.0f);
    MATH_tdst_Vector_ result;

    // A null vector has no direction, so the other one supplies it and only the length is blended.
    if (MATH_b_NulVectorWithEpsilon(&va, 1e-7f)) {
        result = vb;
    } else if (MATH_b_NulVectorWithEpsilon(&vb, 1e-7f)) {
        result = va;
    } else {
        MATH_tdst_Vector_ axis;
        MATH_CrossProduct(&axis, &va, &vb);
        bool parallelSameWay = false;
        if (MATH_b_NulVectorWithEpsilon(&axis, 0.0001f)) {
            if (MATH_f_DotProduct(&va, &vb) > 0.0f) {
                parallelSameWay = true;
            } else if (hint) {
                // For opposite vectors every perpendicular axis is valid, so the hint picks the
                // side to turn through. It should be perpendicular to a for the turn to end on b.
                axis = *hint;
            } else {
                const MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0};
                MATH_CrossProduct(&axis, &va, &x);
                // a lies along x, so its product with x vanishes and y is used instead.
                if (MATH_b_NulVectorWithEpsilon(&axis, 0.001f)) MATH_CrossProduct(&axis, &va, &y);
            }
        }
        if (parallelSameWay) {
            result = va;
        } else {
            MATH_NormalizeEqualVector(&axis);
            MATH_tdst_Vector_ na = va, nb = vb, sine;
            MATH_NormalizeEqualVector(&na);
            MATH_NormalizeEqualVector(&nb);
            const float d = MATH_f_DotProduct(&na, &nb);
            float angle = d >= 1.0f ? 0.0f : (d <= -1.0f ? kPi : std::acos(d));
            MATH_CrossProduct(&sine, &na, &nb);
            float m = MATH_f_NormVector(&sine);
            // Only the sign of m matters: acos gives no direction, so the angle is negated when
            // the turn from a to b runs against the chosen axis.
            if (MATH_f_DotProduct(&sine, &axis) < 0.0f) m = -m;
            if (m < 0.0f) angle = -angle;
            MATH_tdst_Matrix_ rotation;
            MATH_SetIdentityMatrix(&rotation);
            MATH_MakeRotationMatrix_AxisAngle(&rotation, &axis, t * angle, nullptr, 1);
            MATH_TransformVector(&result, &rotation, &va);
        }
    }

    if (!MATH_b_NulVectorWithEpsilon(&result, 1e-7f)) {
        MATH_NormalizeEqualVector(&result);
        MATH_ScaleVector(&result, &result,
                         (1.0f - t) * MATH_f_NormVector(&va) + t * MATH_f_NormVector(&vb));
    } else {
        // Reached when both inputs are null, as a rotation does not shorten a vector.
        result = va;
    }
    *dst = result;
}
