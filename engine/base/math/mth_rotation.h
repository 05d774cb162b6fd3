// Rotation builders, orthonormalisation and quaternions: what makes or
// changes the rotation part of a matrix and blends orientations. Pure
// functions; MATH_MatrixBlend keeps its pair per thread (see below).
#pragma once

#include "engine/base/math/mth.h"

// Builders that take "reset": nonzero clears the scale and the translation
// (and, where noted, sets the type to exactly 4); 0 keeps them and adds flag 4.

// ---------------------------------------------------------------------------
// Rotation builders (mth_rotation.cpp). Angles in radians.
// ---------------------------------------------------------------------------

// I = (1,0,0), J = (0,c,s), K = (0,-s,c); reset: type = 4.
void MATH_MakeRotationMatrix_XAxis(MATH_tdst_Matrix_* m, float a, char reset);
// I = (c,0,-s), J = (0,1,0), K = (s,0,c); reset: type = 4.
void MATH_MakeRotationMatrix_YAxis(MATH_tdst_Matrix_* m, float a, char reset);
// I = (c,s,0), J = (-s,c,0), K = (0,0,1); reset: type = 4.
void MATH_MakeRotationMatrix_ZAxis(MATH_tdst_Matrix_* m, float a, char reset);
// The rotation of unit axis n by a; its quaternion goes to q when given.
void MATH_MakeRotationMatrix_AxisAngle(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* n, float a,
                                       MATH_tdst_Quaternion_* q, char reset);
// The same rotation about point p: T = p - p*R. Reset clears only the scale;
// flags 2 and 4 are added.
void MATH_MakeRotationMatrix_PointAxisAngle(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* p,
                                            const MATH_tdst_Vector_* n, float a,
                                            MATH_tdst_Quaternion_* q, char reset);
// Rows I, J, K become r*R(a): the rotation applied after M.
void MATH_RotateMatrix_AroundGlobalXAxis(MATH_tdst_Matrix_* m, float a);
void MATH_RotateMatrix_AroundGlobalYAxis(MATH_tdst_Matrix_* m, float a);
void MATH_RotateMatrix_AroundGlobalZAxis(MATH_tdst_Matrix_* m, float a);
// M becomes R(a)*M: the rotation in the local frame.
void MATH_RotateMatrix_AroundLocalXAxis(MATH_tdst_Matrix_* m, float a);
void MATH_RotateMatrix_AroundLocalYAxis(MATH_tdst_Matrix_* m, float a);
void MATH_RotateMatrix_AroundLocalZAxis(MATH_tdst_Matrix_* m, float a);
// The sight looks along -J; up (or M's current K when null) gives K.
void MATH_MakeRotationMatrix_UsingSight(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                        const MATH_tdst_Vector_* up, char reset);
// K = banking; J from the sight (or M's current J when null).
void MATH_MakeRotationMatrix_UsingBanking(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                          const MATH_tdst_Vector_* banking, char reset);
void MATH_OrientMatrix_UsingSight(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                  const MATH_tdst_Vector_* up);
void MATH_OrientMatrix_UsingBanking(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* sight,
                                    const MATH_tdst_Vector_* banking);
void MATH_MakeRotationMatrix_KeepingXAxis(MATH_tdst_Matrix_* m, char reset);
void MATH_MakeRotationMatrix_KeepingYAxis(MATH_tdst_Matrix_* m, char reset);
void MATH_MakeRotationMatrix_KeepingZAxis(MATH_tdst_Matrix_* m, char reset);

// ---------------------------------------------------------------------------
// Orthonormalisation (mth_rotation.cpp)
// ---------------------------------------------------------------------------

// I normalised; J = normalise(K x I); K = normalise(I x J).
void MATH_OrthonormalizeXYZ(MATH_tdst_Matrix_* m);
void MATH_Orthonormalize(MATH_tdst_Matrix_* m);
// dst's 3x3 = inverse of src's 3x3 by cofactors; nothing else of dst changes.
// A singular 3x3 part gives infinities: callers pass invertible rotations.
void MATH_Invert33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);

// ---------------------------------------------------------------------------
// Quaternions and blending (mth_quaternion.cpp)
// ---------------------------------------------------------------------------

inline void MATH_CopyQuaternion(MATH_tdst_Quaternion_* dst, const MATH_tdst_Quaternion_* src) {
    *dst = *src;
}
inline void MATH_NegQuaternion(MATH_tdst_Quaternion_* q) {
    q->x = -q->x;
    q->y = -q->y;
    q->z = -q->z;
    q->w = -q->w;
}
inline float MATH_f_QuaternionDotProduct(const MATH_tdst_Quaternion_* a,
                                         const MATH_tdst_Quaternion_* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
// dst = src / |src|; a null quaternion is copied unchanged.
void MATH_NormalizeQuaternion(MATH_tdst_Quaternion_* dst, const MATH_tdst_Quaternion_* src);
// The 3x3 part from q; scale slots 0; flags 4 and 8 replaced by 4.
void MATH_ConvertQuaternionToMatrix(MATH_tdst_Matrix_* m, const MATH_tdst_Quaternion_* q);
void MATH_ConvertMatrixToQuaternion(MATH_tdst_Quaternion_* q, const MATH_tdst_Matrix_* m);
// angle = acos(q1.q2) and invSin = 1/sin(angle), from the caller; angle 0
// copies q1.
void MATH_Slerp(MATH_tdst_Quaternion_* dst, float t, const MATH_tdst_Quaternion_* q1,
                const MATH_tdst_Quaternion_* q2, float angle, float invSin);
// exact = 0: a cheap slerp with a fixed angle. exact != 0: the true slerp on
// the short arc; q2 is negated in place when q1.q2 < 0.
void MATH_QuaternionBlend(MATH_tdst_Quaternion_* dst, const MATH_tdst_Quaternion_* q1,
                          MATH_tdst_Quaternion_* q2, float t, char exact);
// Blends the rotations of A and B into dst's 3x3 part (translation kept).
// With newPair = 0 the pair converted by this thread's last call with
// newPair != 0 is used again and A and B are not read. The kept pair is per
// thread, so the main thread and the loader never share it.
void MATH_MatrixBlend(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                      const MATH_tdst_Matrix_* b, float t, char newPair);
// Turns a towards b by the fraction t of their angle and blends the length.
void MATH_VectorBlendRotate(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, float t,
                            MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* hint);
