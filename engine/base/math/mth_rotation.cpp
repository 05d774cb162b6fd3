// Rotation builders and orthonormalisation. Stateless; any thread.
#include <cmath>

#include "engine/base/math/mth_rotation.h"
#include "engine/base/math/mth_local.h"

namespace {

// reset: scale and translation cleared, then the type is exactly 4 when
// exactType says so; otherwise (and without reset) flag 4 is added.
void FinishBuilder(MATH_tdst_Matrix_* m, char reset, bool exactType) {
    if (reset) {
        MATH_ClearScale(m);
        MATH_ClearTranslation(m);
        if (exactType) {
            // The assignment drops every other flag, while the line below the block keeps whatever
            // lType already held.
            m->lType = MATH_Ci_Rotation;
            return;
        }
    }
    m->lType |= MATH_Ci_Rotation;
}

// Writes the three rows only; scale, translation and type are left to FinishBuilder or the caller.
void SetRows(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_& i, const MATH_tdst_Vector_& j,
             const MATH_tdst_Vector_& k) {
    MATH_SetRowI(m, &i);
    MATH_SetRowJ(m, &j);
    MATH_SetRowK(m, &k);
}

// The 3x3 rotation of a unit quaternion, nothing else.
void Write33FromQuaternion(MATH_tdst_Matrix_* m, const MATH_tdst_Quaternion_& q) {
    // A quarter turn about z, q = (0, 0, 0.707, 0.707), gives Ix = 0 and Iy = 1, so the x axis
    // goes to y. The formulas assume unit length; any other length distorts the rows.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    m->Ix = 1 - 2 * y * y - 2 * z * z, m->Iy = 2 * x * y + 2 * z * w, m->Iz = 2 * x * z - 2 * y * w;
    m->Jx = 2 * x * y - 2 * z * w, m->Jy = 1 - 2 * x * x - 2 * z * z, m->Jz = 2 * y * z + 2 * x * w;
    m->Kx = 2 * x * z + 2 * y * w, m->Ky = 2 * y * z - 2 * x * w, m->Kz = 1 - 2 * x * x - 2 * y * y;
}

// The half angle is what makes the products in Write33FromQuaternion come out as the sine and
// cosine of the full angle. The result has unit length only if n has.
MATH_tdst_Quaternion_ AxisAngleQuaternion(const MATH_tdst_Vector_* n, float a) {
    const float s = std::sin(a * 0.5f);
    return MATH_tdst_Quaternion_{n->x * s, n->y * s, n->z * s, std::cos(a * 0.5f)};
}

MATH_tdst_Vector_ Cross(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    MATH_tdst_Vector_ r;
    MATH_CrossProduct(&r, &a, &b);
    return r;
}

// Takes the vector by value, so the caller's own copy keeps its length.
MATH_tdst_Vector_ Normalised(MATH_tdst_Vector_ v) {
    MATH_NormalizeEqualVector(&v);
    return v;
}

// Rotates every row of the 3x3 part in the plane of its coordinates p and
// q by a about the global axis normal to it: p' = p c - q s, q' = p s + q c.
void RotateRowsInPlane(MATH_tdst_Matrix_* m, float a, int p, int q) {
    const float s = std::sin(a), c = std::cos(a);
    // Pointers to the nine named fields let p and q select the coordinates by index.
    float* rows[3][3] = {{&m->Ix, &m->Iy, &m->Iz}, {&m->Jx, &m->Jy, &m->Jz}, {&m->Kx, &m->Ky, &m->Kz}};
    for (auto& r : rows) {
        // Both old values are needed by both formulas, so they are saved before the first write.
        const float u = *r[p], v = *r[q];
        *r[p] = u * c - v * s;
        *r[q] = u * s + v * c;
    }
    m->lType |= MATH_Ci_Rotation;
}

}  // namespace

// Gives mth_quaternion.cpp access to the file-local helper. Scale, translation and lType are not
// updated, so the caller must bring them in line.
void MATH_Write33FromQuaternion(MATH_tdst_Matrix_* m, const MATH_tdst_Quaternion_* q) {
    Write33FromQuaternion(m, *q);
}

// ---------------------------------------------------------------------------
// Axis rotations
// ---------------------------------------------------------------------------

void MATH_MakeRotationMatrix_XAxis(MATH_tdst_Matrix_* m, float a, char reset) {
    // Each row is the image of one axis. At a quarter turn J becomes (0,0,1): y goes to z.
    const float s = std::sin(a), c = std::cos(a);
    SetRows(m, {1, 0, 0}, {0, c, s}, {0, -s, c});
    FinishBuilder(m, reset, true);
}

void MATH_MakeRotationMatrix_YAxis(MATH_tdst_Matrix_* m, float a, char reset) {
    // The signs are mirrored against the x and z builders because a positive turn about y takes z
    // to x.
    const float s = std::sin(a), c = std::cos(a);
    SetRows(m, {c, 0, -s}, {0, 1, 0}, {s, 0, c});
    FinishBuilder(m, reset, true);
}

void MATH_MakeRotationMatrix_ZAxis(MATH_tdst_Matrix_* m, float a, char reset) {
    const float s = std::sin(a), c = std::cos(a);
    SetRows(m, {c, s, 0}, {-s, c, 0}, {0, 0, 1});
    FinishBuilder(m, reset, true);
}

// Goes through the quaternion even when the caller does not want it, so the matrix and the
// optional q describe the same rotation. n is not normalised here.
void MATH_MakeRotationMatrix_AxisAngle(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* n, float a,
                                       MATH_tdst_Quaternion_* q, char reset) {
    const MATH_tdst_Quaternion_ rotation = AxisAngleQuaternion(n, a);
    if (q) *q = rotation;
    Write33FromQuaternion(m, rotation);
    FinishBuilder(m, reset, true);
}

void MATH_MakeRotationMatrix_PointAxisAngle(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* p,
                                            const MATH_tdst_Vector_* n, float a,
                                            MATH_tdst_Quaternion_* q, char reset) {
    // Copied first, so p may point at the translation of m, which is overwritten below.
    const MATH_tdst_Vector_ point = *p;
    // Reset is passed as 0 because a reset there would also replace the type and drop its other
    // flags.
    MATH_MakeRotationMatrix_AxisAngle(m, n, a, q, 0);
    const MATH_tdst_Vector_ rotated = {
        point.x * m->Ix + point.y * m->Jx + point.z * m->Kx,
        point.x * m->Iy + point.y * m->Jy + point.z * m->Ky,
        point.x * m->Iz + point.y * m->Jz + point.z * m->Kz};
    // The translation brings the turned point back to where it was. For p = (1,0,0) and a quarter
    // turn about z, the turned point is (0,1,0) and T = (1,-1,0); their sum is p again.
    MATH_SubVector(&m->T, &point, &rotated);
    if (reset) MATH_ClearScale(m);
    m->lType |= MATH_Ci_Rotation | MATH_Ci_Translation;
}

// Indices 1 and 2 make y the first and z the second coordinate, so a positive angle turns y
// towards z. The translation is not turned, here or in the other two global versions.
void MATH_RotateMatrix_AroundGlobalXAxis(MATH_tdst_Matrix_* m, float a) { RotateRowsInPlane(m, a, 1, 2); }

// The plane (z, x): x' = z s + x c and z' = z c - x s, the usual signs about y.
void MATH_RotateMatrix_AroundGlobalYAxis(MATH_tdst_Matrix_* m, float a) { RotateRowsInPlane(m, a, 2, 0); }

// A row (1,0,0) becomes (0,1,0) at a quarter turn.
void MATH_RotateMatrix_AroundGlobalZAxis(MATH_tdst_Matrix_* m, float a) { RotateRowsInPlane(m, a, 0, 1); }

void MATH_RotateMatrix_AroundLocalXAxis(MATH_tdst_Matrix_* m, float a) {
    const float s = std::sin(a), c = std::cos(a);
    MATH_tdst_Vector_ j, k, nj, nk;
    MATH_GetRowJ(&j, m);
    MATH_GetRowK(&k, m);
    MATH_InitVector(&nj, c * j.x + s * k.x, c * j.y + s * k.y, c * j.z + s * k.z);
    MATH_InitVector(&nk, c * k.x - s * j.x, c * k.y - s * j.y, c * k.z - s * j.z);
    MATH_SetRowJ(m, &nj);
    MATH_SetRowK(m, &nk);
    m->lType |= MATH_Ci_Rotation;
}

void MATH_RotateMatrix_AroundLocalYAxis(MATH_tdst_Matrix_* m, float a) {
    const float s = std::sin(a), c = std::cos(a);
    MATH_tdst_Vector_ i, k, ni, nk;
    MATH_GetRowI(&i, m);
    MATH_GetRowK(&k, m);
    MATH_InitVector(&ni, c * i.x - s * k.x, c * i.y - s * k.y, c * i.z - s * k.z);
    MATH_InitVector(&nk, s * i.x + c * k.x, s * i.y + c * k.y, s * i.z + c * k.z);
    MATH_SetRowI(m, &ni);
    MATH_SetRowK(m, &nk);
    m->lType |= MATH_Ci_Rotation;
}

void MATH_RotateMatrix_AroundLocalZAxis(MATH_tdst_Matrix_* m, float a) {
    const float s = std::sin(a), c = std::cos(a);
    MATH_tdst_Vector_ i, j, ni, nj;
    MATH_GetRowI(&i, m);
    MATH_GetRowJ(&j, m);
    MATH_InitVector(&ni, c * i.x + s * j.x, c * i.y + s * j.y, c * i.z + s * j.z);
    MATH_InitVector(&nj, c * j.x - s * i.x, c * j.y - s * i.y, c * j.z - s * i.z);
    MATH_SetRowI(m, &ni);
    MATH_SetRowJ(m, &nj);
    m->lType |= MATH_Ci_Rotation;
}

// ---------------------------------------------------------------------------
// Sight, banking and kept axes
// ---------------------------------------------------------------------------

void MATH_MakeRotationMatrix_UsingSight(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                        const MATH_tdst_Vector_* up, char reset) {
    const MATH_tdst_Vector_ view = *sight;
    MATH_tdst_Vector_ j = Normalised(view);
    MATH_NegEqualVector(&j);
    MATH_tdst_Vector_ i, k;
    if (up) {
        MATH_tdst_Vector_ u = Normalised(*up);
        i = Cross(view, u);
        if (MATH_b_NulVectorWithEpsilon(&i, 1e-9f)) {
            u.x += 0.0001f;
            i = Cross(view, u);
        }
        k = u;
        // The view points along -J, so the negated product has the direction of J x up, the same
        // order as in the branch without up.
        MATH_NegEqualVector(&i);
    } else {
        // The current K is read before the rows are replaced. It need not have unit length.
        MATH_GetRowK(&k, m);
        i = Cross(j, k);
    }
    MATH_NormalizeEqualVector(&i);
    k = Cross(i, j);
    SetRows(m, i, j, k);
    // Even with reset the type is not set to exactly 4 here: flag 4 is added to what lType holds,
    // so lType must be valid on entry.
    FinishBuilder(m, reset, false);
}

// The counterpart of MATH_MakeRotationMatrix_UsingSight with the priority reversed: K keeps the
// banking direction exactly and J gives way.
void MATH_MakeRotationMatrix_UsingBanking(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                          const MATH_tdst_Vector_* banking, char reset) {
    const MATH_tdst_Vector_ k = Normalised(*banking);
    MATH_tdst_Vector_ j;
    if (sight) {
        j = Normalised(*sight);
        MATH_NegEqualVector(&j);
    } else {
        MATH_GetRowJ(&j, m);
    }
    MATH_tdst_Vector_ i = Cross(j, k);
    if (MATH_b_NulVectorWithEpsilon(&i, 1e-7f)) {
        j.x += 1.0f;
        i = Cross(j, k);
    }
    MATH_NormalizeEqualVector(&i);
    j = Cross(k, i);
    SetRows(m, i, j, k);
    FinishBuilder(m, reset, false);
}

void MATH_OrientMatrix_UsingSight(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                  const MATH_tdst_Vector_* up) {
    // Reset 0 leaves the scale and translation of m as they are, so only the orientation changes.
    MATH_MakeRotationMatrix_UsingSight(m, sight, up, 0);
}

void MATH_OrientMatrix_UsingBanking(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                    const MATH_tdst_Vector_* banking) {
    MATH_MakeRotationMatrix_UsingBanking(m, sight, banking, 0);
}

void MATH_MakeRotationMatrix_KeepingXAxis(MATH_tdst_Matrix_* m, char reset) {
    MATH_tdst_Vector_ i, j;
    MATH_GetRowI(&i, m);
    MATH_GetRowJ(&j, m);
    if (MATH_f_SqrNormVector(&i) == 0.0f) i = MATH_tdst_Vector_{1, 0, 0};
    const MATH_tdst_Vector_ k = Cross(i, j);
    j = Cross(k, i);
    SetRows(m, Normalised(i), Normalised(j), Normalised(k));
    FinishBuilder(m, reset, false);
}

void MATH_MakeRotationMatrix_KeepingYAxis(MATH_tdst_Matrix_* m, char reset) {
    MATH_tdst_Vector_ j, k;
    MATH_GetRowJ(&j, m);
    MATH_GetRowK(&k, m);
    if (MATH_f_SqrNormVector(&j) == 0.0f) j = MATH_tdst_Vector_{0, 1, 0};
    const MATH_tdst_Vector_ i = Cross(j, k);
    k = Cross(i, j);
    SetRows(m, Normalised(i), Normalised(j), Normalised(k));
    FinishBuilder(m, reset, false);
}

void MATH_MakeRotationMatrix_KeepingZAxis(MATH_tdst_Matrix_* m, char reset) {
    MATH_tdst_Vector_ i, k;
    MATH_GetRowI(&i, m);
    MATH_GetRowK(&k, m);
    if (MATH_f_SqrNormVector(&k) == 0.0f) k = MATH_tdst_Vector_{0, 0, 1};
    const MATH_tdst_Vector_ j = Cross(k, i);
    i = Cross(j, k);
    SetRows(m, Normalised(i), Normalised(j), Normalised(k));
    FinishBuilder(m, reset, false);
}

// ---------------------------------------------------------------------------
// Orthonormalisation and the 3x3 inverse
// ---------------------------------------------------------------------------

void MATH_OrthonormalizeXYZ(MATH_tdst_Matrix_* m) {
    MATH_tdst_Vector_ i, k;
    MATH_GetRowI(&i, m);
    MATH_GetRowK(&k, m);
    i = Normalised(i);
    const MATH_tdst_Vector_ j = Normalised(Cross(k, i));
    k = Normalised(Cross(i, j));
    SetRows(m, i, j, k);
}

void MATH_Orthonormalize(MATH_tdst_Matrix_* m) { MATH_OrthonormalizeXYZ(m); }

void MATH_Invert33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    // All nine values are read before the first write, so dst and src may be the same matrix.
    const float a = src->Ix, b = src->Iy, c = src->Iz;
    const float d = src->Jx, e = src->Jy, f = src->Jz;
    const float g = src->Kx, h = src->Ky, i = src->Kz;
    // The cofactors are already transposed: each name gives the row and column of dst it goes to.
    const float c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
    const float c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
    const float c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
    // Expands the determinant along the first row with cofactors already at hand. For the diagonal
    // 2, 4, 1 it is 8, and c00 = 4 gives 0.5.
    const float inverseDet = 1.0f / (a * c00 + b * c10 + c * c20);
    dst->Ix = c00 * inverseDet, dst->Iy = c01 * inverseDet, dst->Iz = c02 * inverseDet;
    dst->Jx = c10 * inverseDet, dst->Jy = c11 * inverseDet, dst->Jz = c12 * inverseDet;
    dst->Kx = c20 * inverseDet, dst->Ky = c21 * inverseDet, dst->Kz = c22 * inverseDet;
}
