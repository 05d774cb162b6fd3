// The engine's geometry types and the vector and matrix operations every
// moving thing goes through. Destination first, as everywhere in the module.
// Pure functions: no state, callable from any thread (rotation builders and
// quaternions: mth_rotation.h; tables and solvers: mth_module.h).
#pragma once

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------
// Types. The matrix is also its 68-byte stored form (see loa_read.h).
// ---------------------------------------------------------------------------

struct MATH_tdst_Vector_ {
    float x, y, z;
};

// A rotation of angle a about unit axis n is (n * sin(a/2), cos(a/2)).
struct MATH_tdst_Quaternion_ {
    float x, y, z, w;
};

// Row vectors: p' = (px*Sx)*I + (py*Sy)*J + (pz*Sz)*K + T, scales taken as 1
// without the scale flag. A*B applies A first. Right-handed: I x J = K.
//
//   +----+----+----+----+
//   | Ix | Iy | Iz | Sx |   row I: image of the local x axis
//   | Jx | Jy | Jz | Sy |   row J
//   | Kx | Ky | Kz | Sz |   row K
//   | Tx | Ty | Tz | w  |   translation; w is 1 when used as a 4x4 matrix
//   +----+----+----+----+
//   | lType (int32)     |   type flags below
//   +-------------------+
struct MATH_tdst_Matrix_ {
    float Ix, Iy, Iz, Sx;
    float Jx, Jy, Jz, Sy;
    float Kx, Ky, Kz, Sz;
    MATH_tdst_Vector_ T;
    float w;
    int32_t lType;
};
static_assert(sizeof(MATH_tdst_Vector_) == 12);
static_assert(sizeof(MATH_tdst_Quaternion_) == 16);
static_assert(sizeof(MATH_tdst_Matrix_) == 68);

// Packed rotations and vectors as the loaders read them; their decoding
// belongs to the animation tracks. The 8-bit values are kept as read.
struct MATH_tdst_CompressedQuaternion_ {
    int16_t x, y, z;
};
struct MATH_tdst_UltraCompressedQuaternion_ {
    int16_t s;
    uint8_t a, b;
};
struct MATH_tdst_CompressedQuaternion10_ {
    uint32_t ul_Packed;
};
struct MATH_tdst_CompressedVector_ {
    int16_t x, y, z;
};
struct MATH_tdst_UltraCompressedVector_ {
    int16_t s;
    uint8_t a, b;
};
static_assert(sizeof(MATH_tdst_CompressedQuaternion_) == 6);
static_assert(sizeof(MATH_tdst_UltraCompressedQuaternion_) == 4);
static_assert(sizeof(MATH_tdst_CompressedQuaternion10_) == 4);
static_assert(sizeof(MATH_tdst_CompressedVector_) == 6);
static_assert(sizeof(MATH_tdst_UltraCompressedVector_) == 4);

// Type flags of MATH_tdst_Matrix_::lType. Type 0 is the identity.
constexpr int32_t MATH_Ci_Translation = 0x02;
constexpr int32_t MATH_Ci_Rotation = 0x04;
constexpr int32_t MATH_Ci_Scale = 0x08;
constexpr int32_t MATH_Ci_RotationExtra1 = 0x10;
constexpr int32_t MATH_Ci_RotationExtra2 = 0x20;
// Any of these: the 3x3 part is not the identity.
constexpr int32_t MATH_Ci_Not33Identity = 0x3C;

// Constants, valid from static initialisation and rewritten by MATH_InitModule.
extern MATH_tdst_Matrix_ MATH_gst_IdentityMatrix;
extern MATH_tdst_Vector_ MATH_gst_IdentityVector;
extern MATH_tdst_Vector_ MATH_gst_BaseVectorI;
extern MATH_tdst_Vector_ MATH_gst_BaseVectorJ;
extern MATH_tdst_Vector_ MATH_gst_BaseVectorK;
extern MATH_tdst_Vector_ MATH_gst_NulVector;

// ---------------------------------------------------------------------------
// Vectors. Every operation accepts a destination equal to an operand.
// ---------------------------------------------------------------------------

inline void MATH_InitVector(MATH_tdst_Vector_* dst, float x, float y, float z) {
    dst->x = x;
    dst->y = y;
    dst->z = z;
}
inline void MATH_CopyVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v) { *dst = *v; }
inline void MATH_AddVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* a,
                           const MATH_tdst_Vector_* b) {
    MATH_InitVector(dst, a->x + b->x, a->y + b->y, a->z + b->z);
}
inline void MATH_SubVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* a,
                           const MATH_tdst_Vector_* b) {
    MATH_InitVector(dst, a->x - b->x, a->y - b->y, a->z - b->z);
}
inline void MATH_ScaleVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v, float k) {
    MATH_InitVector(dst, v->x * k, v->y * k, v->z * k);
}
// dst = a + b * k
inline void MATH_AddScaleVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* a,
                                const MATH_tdst_Vector_* b, float k) {
    MATH_InitVector(dst, a->x + b->x * k, a->y + b->y * k, a->z + b->z * k);
}
inline float MATH_f_DotProduct(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}
inline void MATH_CrossProduct(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* a,
                              const MATH_tdst_Vector_* b) {
    MATH_InitVector(dst, a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z,
                    a->x * b->y - a->y * b->x);
}
inline float MATH_f_SqrNormVector(const MATH_tdst_Vector_* v) { return MATH_f_DotProduct(v, v); }
inline float MATH_f_NormVector(const MATH_tdst_Vector_* v) {
    return std::sqrt(MATH_f_SqrNormVector(v));
}
inline bool MATH_b_IsExactlyNulVector(const MATH_tdst_Vector_* v) {
    return v->x == 0.0f && v->y == 0.0f && v->z == 0.0f;
}

// Sign bits flipped: 0 becomes -0.
inline void MATH_NegVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v) {
    MATH_InitVector(dst, -v->x, -v->y, -v->z);
}
inline void MATH_NegEqualVector(MATH_tdst_Vector_* v) { MATH_NegVector(v, v); }

// dst = v / |v|; an exactly null v leaves dst as it was.
inline void MATH_NormalizeVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v) {
    if (MATH_b_IsExactlyNulVector(v)) return;
    MATH_ScaleVector(dst, v, 1.0f / MATH_f_NormVector(v));
}
inline void MATH_NormalizeEqualVector(MATH_tdst_Vector_* v) { MATH_NormalizeVector(v, v); }

// Every component of a - b within eps (inclusive).
inline bool MATH_b_EqVectorWithEpsilon(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                                       float eps) {
    return std::fabs(a->x - b->x) <= eps && std::fabs(a->y - b->y) <= eps &&
           std::fabs(a->z - b->z) <= eps;
}
inline bool MATH_b_NulVectorWithEpsilon(const MATH_tdst_Vector_* v, float eps) {
    return std::fabs(v->x) <= eps && std::fabs(v->y) <= eps && std::fabs(v->z) <= eps;
}

// max with low first, then min with high.
inline float MATH_f_FloatLimit(float x, float low, float high) {
    if (x < low) x = low;
    if (x > high) x = high;
    return x;
}

// dst = v / |v| * length. An exactly null v is not normalised: dst, as it
// was, is multiplied by length (with dst == v a null vector stays null).
inline void MATH_SetNormVector(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v, float length) {
    MATH_NormalizeVector(dst, v);
    MATH_ScaleVector(dst, dst, length);
}

// In place; a vector whose squared length is 0 is left unchanged.
inline void MATH_NormalizeEqualAnyVector(MATH_tdst_Vector_* v) {
    const float sqr = MATH_f_SqrNormVector(v);
    if (sqr == 0.0f) return;
    MATH_ScaleVector(v, v, 1.0f / std::sqrt(sqr));
}

// ---------------------------------------------------------------------------
// Matrix rows as vectors.
// ---------------------------------------------------------------------------

inline void MATH_GetRowI(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m) {
    MATH_InitVector(dst, m->Ix, m->Iy, m->Iz);
}
inline void MATH_GetRowJ(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m) {
    MATH_InitVector(dst, m->Jx, m->Jy, m->Jz);
}
inline void MATH_GetRowK(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m) {
    MATH_InitVector(dst, m->Kx, m->Ky, m->Kz);
}
inline void MATH_SetRowI(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* v) {
    m->Ix = v->x;
    m->Iy = v->y;
    m->Iz = v->z;
}
inline void MATH_SetRowJ(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* v) {
    m->Jx = v->x;
    m->Jy = v->y;
    m->Jz = v->z;
}
inline void MATH_SetRowK(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* v) {
    m->Kx = v->x;
    m->Ky = v->y;
    m->Kz = v->z;
}

// ---------------------------------------------------------------------------
// Matrix base (mth_matrix.cpp)
// ---------------------------------------------------------------------------

// The identity, w 1, type 0.
void MATH_SetIdentityMatrix(MATH_tdst_Matrix_* m);
// Rows, scale column S, translation T, w 1; the type stored as given.
void MATH_SetMatrixWithType(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* i,
                            const MATH_tdst_Vector_* j, const MATH_tdst_Vector_* k,
                            const MATH_tdst_Vector_* t, const MATH_tdst_Vector_* s, int32_t type);
void MATH_Set33Matrix(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* i, const MATH_tdst_Vector_* j,
                      const MATH_tdst_Vector_* k);
void MATH_ClearScale(MATH_tdst_Matrix_* m);
void MATH_ClearTranslation(MATH_tdst_Matrix_* m);
// T = t and flag 2 added; nothing else changes.
void MATH_SetTranslation(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* t);
// The type the matrix should have. The 3x3 part is snapped to the identity
// or orthonormalised in place; the stored type is left as it was.
int32_t MATH_l_CalculateCorrectType(MATH_tdst_Matrix_* m);
void MATH_CopyMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);
// The 9 rotation floats; adds flag 4 when src has it, never clears it.
void MATH_Copy33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);
// dst's 3x3 = transpose of src's (dst may be src).
void MATH_Transp33MatrixWithoutBuffer(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);
void MATH_UpdateTranslationType(MATH_tdst_Matrix_* m);

// ---------------------------------------------------------------------------
// Transforms (mth_matrix.cpp). dst may be the input vector.
// ---------------------------------------------------------------------------

void MATH_TransformVector(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                          const MATH_tdst_Vector_* v);
void MATH_TransformVectorNoScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                                 const MATH_tdst_Vector_* v);
void MATH_TransformVertex(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                          const MATH_tdst_Vector_* p);
void MATH_TransformVertexNoScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                                 const MATH_tdst_Vector_* p);
void MATH_VectorLocalToGlobal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* v);
void MATH_VectorGlobalToLocal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* v);
void MATH_VertexLocalToGlobal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* p);
void MATH_VertexGlobalToLocal(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m,
                              const MATH_tdst_Vector_* p);
// Moves v along d onto the plane through the origin with normal n. With
// d == n the divisor is 1 (n expected unit); with n.d == 0 dst is unchanged.
void MATH_ProjectVectorOnPlane(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* v,
                               const MATH_tdst_Vector_* n, const MATH_tdst_Vector_* d);

// ---------------------------------------------------------------------------
// Products and inverses (mth_matrix_mul.cpp). dst may be A, B or src; the
// inputs are never written.
// ---------------------------------------------------------------------------

void MATH_MulMatrixMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                          const MATH_tdst_Matrix_* b);
void MATH_MulMatrixMatrixForScaledAnim(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                                       const MATH_tdst_Matrix_* b);
void MATH_Mul33MatrixMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                            const MATH_tdst_Matrix_* b, char markRotation);
// Exact for a rotation with translation and a uniform scale.
void MATH_InvertMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);
void MATH_InvertMatrixForScaledAnim(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);

// ---------------------------------------------------------------------------
// Scale (mth_matrix.cpp)
// ---------------------------------------------------------------------------

void MATH_GetScale(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m);
void MATH_SetScale(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* s);
void MATH_SetZoom(MATH_tdst_Matrix_* m, float k);
float MATH_GetMaxScale(const MATH_tdst_Matrix_* m);
// Row lengths rounded to four decimals.
void MATH_GetScaleFrom33Matrix(MATH_tdst_Vector_* dst, const MATH_tdst_Matrix_* m);
void MATH_Scale33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src,
                        const MATH_tdst_Vector_* s);
void MATH_Mul33Matrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src, float k);
// A plain 4x4 form: the scale folded into the rows, scale flag cleared, w 1.
void MATH_MakeOGLMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src);
