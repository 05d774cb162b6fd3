// Matrix base, transforms and scale. Stateless; any thread.
#include <cmath>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"

// Builds, classifies, copies and applies matrices that keep the rotation rows, scale slots,
// translation T and w apart, with flags in lType telling which parts count. Vectors multiply from
// the left as rows, so a point is scaled along its own axes, turned by the rows, then moved by T.
// The transforms trust the flags: rows or slots whose bits are clear are not read, so whoever
// writes them must update lType too. Cleared scale slots hold 0, not 1, which leaves the fourth
// column of the 4x4 layout empty.
MATH_tdst_Matrix_ MATH_gst_IdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, {0, 0, 0}, 1, 0};
MATH_tdst_Vector_ MATH_gst_IdentityVector = {1, 1, 1};
MATH_tdst_Vector_ MATH_gst_BaseVectorI = {1, 0, 0};
MATH_tdst_Vector_ MATH_gst_BaseVectorJ = {0, 1, 0};
MATH_tdst_Vector_ MATH_gst_BaseVectorK = {0, 0, 1};
MATH_tdst_Vector_ MATH_gst_NulVector = {0, 0, 0};

namespace {

constexpr float kTypeEpsilon = 0.0001f;

// The bounds are strict and apply to each component separately, so (1, 1, 0) is near neither 1 nor
// 0 and still counts as a scale.
bool NearVector(float x, float y, float z, float target) {
    return std::fabs(x - target) < kTypeEpsilon && std::fabs(y - target) < kTypeEpsilon &&
           std::fabs(z - target) < kTypeEpsilon;
}

// The scale counts as none when it is within the tolerance of 1 or of 0.
bool IsTrivialScale(float x, float y, float z) {
    return NearVector(x, y, z, 1.0f) || NearVector(x, y, z, 0.0f);
}

// Rounded half away from zero to four decimals.
float RoundTo4Decimals(float v) { return std::round(v * 10000.0f) * 0.0001f; }

}  // namespace

// ---------------------------------------------------------------------------
// Base
// ---------------------------------------------------------------------------

void MATH_SetIdentityMatrix(MATH_tdst_Matrix_* m) {
    *m = MATH_tdst_Matrix_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, {0, 0, 0}, 1, 0};
}

// The type is stored as given and not checked against the values, so the caller must pass flags
// that match them. s and t are read after the rows are written and so must not point into the rows
// of m.
void MATH_SetMatrixWithType(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* i,
                            const MATH_tdst_Vector_* j, const MATH_tdst_Vector_* k,
                            const MATH_tdst_Vector_* t, const MATH_tdst_Vector_* s, int32_t type) {
    MATH_Set33Matrix(m, i, j, k);
    m->Sx = s->x;
    m->Sy = s->y;
    m->Sz = s->z;
    m->T = *t;
    m->w = 1.0f;
    m->lType = type;
}

void MATH_Set33Matrix(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* i, const MATH_tdst_Vector_* j,
                      const MATH_tdst_Vector_* k) {
    // Copies are taken first because i, j and k may point into m itself, where storing one row
    // could overwrite the next input.
    const MATH_tdst_Vector_ ci = *i, cj = *j, ck = *k;
    MATH_SetRowI(m, &ci);
    MATH_SetRowJ(m, &cj);
    MATH_SetRowK(m, &ck);
}

void MATH_ClearScale(MATH_tdst_Matrix_* m) {
    // Zero is the empty value of a slot; the cleared flag is what makes MATH_GetScale answer 1.
    m->Sx = m->Sy = m->Sz = 0.0f;
    m->lType &= ~MATH_Ci_Scale;
}

void MATH_ClearTranslation(MATH_tdst_Matrix_* m) {
    m->T = MATH_tdst_Vector_{0, 0, 0};
    m->lType &= ~MATH_Ci_Translation;
}

void MATH_SetTranslation(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* t) {
    m->T = *t;
    m->lType |= MATH_Ci_Translation;
}

// Works the flags out from the values and returns them without storing them, but it does modify
// the rows: nearly identity rows are snapped to exact identity, others are orthonormalised. The
// caller assigns the result to lType if it wants it.
int32_t MATH_l_CalculateCorrectType(MATH_tdst_Matrix_* m) {
    const int32_t stored = m->lType;
    int32_t type = MATH_Ci_Scale;
    if (IsTrivialScale(m->Sx, m->Sy, m->Sz)) type &= ~MATH_Ci_Scale;

    // The diagonal is shifted by 1 so that a single comparison with 0 covers the whole row:
    // (0.99995, 0, 0) becomes (-0.00005, 0, 0) and passes.
    const bool identityRows = NearVector(m->Ix - 1.0f, m->Iy, m->Iz, 0.0f) &&
                              NearVector(m->Jx, m->Jy - 1.0f, m->Jz, 0.0f) &&
                              NearVector(m->Kx, m->Ky, m->Kz - 1.0f, 0.0f);
    if (identityRows) {
        m->Ix = 1, m->Iy = 0, m->Iz = 0;
        m->Jx = 0, m->Jy = 1, m->Jz = 0;
        m->Kx = 0, m->Ky = 0, m->Kz = 1;
        type &= ~MATH_Ci_Rotation;
    } else {
        MATH_Orthonormalize(m);
        type |= MATH_Ci_Rotation;
    }
    if (std::fabs(m->T.x) > 1e-9f || std::fabs(m->T.y) > 1e-9f || std::fabs(m->T.z) > 1e-9f)
        type |= MATH_Ci_Translation;
    // Puts back the flags found on entry, so lType is the same after the call whatever
    // MATH_Orthonormalize did to it.
    m->lType = stored;
    return type;
}

void MATH_CopyMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    if (dst == src) return;
    *dst = *src;
}

// Copies the rows alone; scale, T and w of dst stay. The rotation bit is added when src has it but
// not removed when src lacks it.
void MATH_Copy33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    dst->Ix = src->Ix, dst->Iy = src->Iy, dst->Iz = src->Iz;
    dst->Jx = src->Jx, dst->Jy = src->Jy, dst->Jz = src->Jz;
    dst->Kx = src->Kx, dst->Ky = src->Ky, dst->Kz = src->Kz;
    if (src->lType & MATH_Ci_Rotation) dst->lType |= MATH_Ci_Rotation;
}

void MATH_Transp33MatrixWithoutBuffer(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    // The full copy lets dst and src be the same matrix; otherwise Iy would be overwritten before
    // Jx could take it.
    const MATH_tdst_Matrix_ s = *src;
    dst->Ix = s.Ix, dst->Iy = s.Jx, dst->Iz = s.Kx;
    dst->Jx = s.Iy, dst->Jy = s.Jy, dst->Jz = s.Ky;
    dst->Kx = s.Iz, dst->Ky = s.Jz, dst->Kz = s.Kz;
}

// Compares exactly with zero, without the 1e-9 tolerance of MATH_l_CalculateCorrectType.
void MATH_UpdateTranslationType(MATH_tdst_Matrix_* m) {
    if (MATH_f_SqrNormVector(&m->T) != 0.0f)
        m->lType |= MATH_Ci_Translation;
    else
        m->lType &= ~MATH_Ci_Translation;
}

// ---------------------------------------------------------------------------
// Transforms
// ---------------------------------------------------------------------------

namespace {

// Row vector times the three rows. With I = (0, 1, 0), the input (1, 0, 0) gives (0, 1, 0). The
// components arrive by value, so dst may be the vector they were read from.
void Rows(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m, float x, float y, float z) {
    MATH_InitVector(dst, x * m->Ix + y * m->Jx + z * m->Kx, x * m->Iy + y * m->Jy + z * m->Ky,
                    x * m->Iz + y * m->Jz + z * m->Kz);
}

}  // namespace

void MATH_TransformVector(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                          const MATH_tdst_Vector_* v) {
    if (!(m->lType & MATH_Ci_Not33Identity)) {
        *dst = *v;
    } else if (m->lType & MATH_Ci_Scale) {
        // Scale goes in before the rows, along the local axes: v = (1, 0, 0) with Sx = 2 and I =
        // (0, 1, 0) gives (0, 2, 0).
        Rows(dst, m, v->x * m->Sx, v->y * m->Sy, v->z * m->Sz);
    } else {
        Rows(dst, m, v->x, v->y, v->z);
    }
}

void MATH_TransformVectorNoScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                                 const MATH_tdst_Vector_* v) {
    if (!(m->lType & MATH_Ci_Not33Identity))
        *dst = *v;
    else
        Rows(dst, m, v->x, v->y, v->z);
}

void MATH_TransformVertex(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                          const MATH_tdst_Vector_* p) {
    MATH_TransformVector(dst, m, p);
    // T is added whatever the translation flag says, so a matrix without translation must hold a
    // zero T. dst must not be m's own T, which the step before would have overwritten.
    MATH_AddVector(dst, dst, &m->T);
}

void MATH_TransformVertexNoScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                                 const MATH_tdst_Vector_* p) {
    MATH_TransformVectorNoScale(dst, m, p);
    MATH_AddVector(dst, dst, &m->T);
}

void MATH_VectorLocalToGlobal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* v) {
    MATH_TransformVectorNoScale(dst, m, v);
}

void MATH_VectorGlobalToLocal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* v) {
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, m);
    // The transposed rows alone do the work here; the inverse scale and translation are computed
    // but not used.
    MATH_TransformVectorNoScale(dst, &inverse, v);
}

void MATH_VertexLocalToGlobal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* p) {
    MATH_TransformVertex(dst, m, p);
}

void MATH_VertexGlobalToLocal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* p) {
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, m);
    // With identity rows, scale 2 and T = (4, 0, 0), the inverse has scale 0.5 and T = (-2, 0, 0),
    // so (6, 0, 0) returns to (1, 0, 0).
    MATH_TransformVertex(dst, &inverse, p);
}

// Slides v along d until it meets the plane through the origin with normal n. For v = (3, 4, 0), n
// = (0, 1, 0) and d = (1, 1, 0), the divisor is 1 and the result is v - 4d = (-1, 0, 0).
void MATH_ProjectVectorOnPlane(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v,
                               const MATH_tdst_Vector_* n, const MATH_tdst_Vector_* d) {
    float divisor = 1.0f;
    // When d equals n the division is skipped, which requires n to have unit length.
    if (!(d->x == n->x && d->y == n->y && d->z == n->z)) {
        divisor = MATH_f_DotProduct(n, d);
        // A direction parallel to the plane never meets it; dst then keeps its previous content.
        if (divisor == 0.0f) return;
    }
    MATH_AddScaleVector(dst, v, d, -MATH_f_DotProduct(v, n) / divisor);
}

// ---------------------------------------------------------------------------
// Scale
// ---------------------------------------------------------------------------

void MATH_GetScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m) {
    if (m->lType & MATH_Ci_Scale)
        MATH_InitVector(dst, m->Sx, m->Sy, m->Sz);
    else
        MATH_InitVector(dst, 1, 1, 1);
}

void MATH_SetScale(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* s) {
    // A scale near 0 on all three axes is dropped like one near 1, so MATH_GetScale reports 1
    // afterwards.
    if (IsTrivialScale(s->x, s->y, s->z)) {
        MATH_ClearScale(m);
        return;
    }
    m->Sx = s->x;
    m->Sy = s->y;
    m->Sz = s->z;
    m->lType |= MATH_Ci_Scale;
}

void MATH_SetZoom(MATH_tdst_Matrix_* m, float k) {
    // Only a factor near 1 clears the scale; unlike in MATH_SetScale, k = 0 is stored and flagged.
    if (std::fabs(1.0f - k) < kTypeEpsilon) {
        MATH_ClearScale(m);
        return;
    }
    m->Sx = m->Sy = m->Sz = k;
    m->lType |= MATH_Ci_Scale;
}

float MATH_GetMaxScale(const MATH_tdst_Matrix_* m) {
    if (!(m->lType & MATH_Ci_Scale)) return 1.0f;
    // The comparison is signed: (-3, 1, 2) gives 2.
    return std::fmax(m->Sx, std::fmax(m->Sy, m->Sz));
}

// Measures the row lengths and ignores the slots and flags, so it suits rows with the scale
// multiplied in. Lengths carry no sign, and rounding turns 1.00003 into 1.
void MATH_GetScaleFrom33Matrix(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m) {
    MATH_tdst_Vector_ i, j, k;
    MATH_GetRowI(&i, m);
    MATH_GetRowJ(&j, m);
    MATH_GetRowK(&k, m);
    MATH_InitVector(dst, RoundTo4Decimals(MATH_f_NormVector(&i)),
                    RoundTo4Decimals(MATH_f_NormVector(&j)),
                    RoundTo4Decimals(MATH_f_NormVector(&k)));
}

void MATH_Scale33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src,
                        const MATH_tdst_Vector_* s) {
    // The copy allows s to lie inside dst. Each element depends on its own source element alone,
    // so dst may also be src.
    const MATH_tdst_Vector_ k = *s;
    dst->Ix = src->Ix * k.x, dst->Iy = src->Iy * k.x, dst->Iz = src->Iz * k.x;
    dst->Jx = src->Jx * k.y, dst->Jy = src->Jy * k.y, dst->Jz = src->Jz * k.y;
    dst->Kx = src->Kx * k.z, dst->Ky = src->Ky * k.z, dst->Kz = src->Kz * k.z;
}

void MATH_Mul33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src, float k) {
    const MATH_tdst_Vector_ s = {k, k, k};
    MATH_Scale33Matrix(dst, src, &s);
}

// Moves the scale from the slots into the rows, the form in which a plain 4x4 product handles it.
// The flags are copied before MATH_ClearScale, which then removes the scale bit and empties the
// slots.
void MATH_MakeOGLMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    if (src->lType & MATH_Ci_Scale) {
        const MATH_tdst_Vector_ s = {src->Sx, src->Sy, src->Sz};
        MATH_Scale33Matrix(dst, src, &s);
        dst->T = src->T;
        dst->lType = src->lType;
        MATH_ClearScale(dst);
    } else {
        MATH_CopyMatrix(dst, src);
    }
    dst->w = 1.0f;
}
