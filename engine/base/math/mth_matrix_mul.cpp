// Matrix products and inverses. Results are built in locals and stored last,
// so the destination may be an input; inputs are never written (the products
// work on copies whose scale slots and w are normalised). Any thread.
#include "engine/base/math/mth.h"

namespace {

// out = a * b over the 16 floats taken as row-major 4x4 matrices.
void Product44(MATH_tdst_Matrix_* out, const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b) {
    // The scale slots form the fourth column, and T with w the fourth row. When both inputs have
    // empty slots and w = 1, the result does too.
    const float A[4][4] = {{a.Ix, a.Iy, a.Iz, a.Sx},
                           {a.Jx, a.Jy, a.Jz, a.Sy},
                           {a.Kx, a.Ky, a.Kz, a.Sz},
                           {a.T.x, a.T.y, a.T.z, a.w}};
    const float B[4][4] = {{b.Ix, b.Iy, b.Iz, b.Sx},
                           {b.Jx, b.Jy, b.Jz, b.Sy},
                           {b.Kx, b.Ky, b.Kz, b.Sz},
                           {b.T.x, b.T.y, b.T.z, b.w}};
    float R[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            R[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j] + A[i][3] * B[3][j];
        }
    }
    out->Ix = R[0][0], out->Iy = R[0][1], out->Iz = R[0][2], out->Sx = R[0][3];
    out->Jx = R[1][0], out->Jy = R[1][1], out->Jz = R[1][2], out->Sy = R[1][3];
    out->Kx = R[2][0], out->Ky = R[2][1], out->Kz = R[2][2], out->Sz = R[2][3];
    out->T.x = R[3][0], out->T.y = R[3][1], out->T.z = R[3][2], out->w = R[3][3];
}

// out = a * b with both taken as affine 4x4 matrices (scale slots 0, w 1):
// the same sums as Product44 on such copies, without the zero terms.
void AffineProduct(MATH_tdst_Matrix_* out, const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b) {
    const float rows[4][3] = {{a.Ix, a.Iy, a.Iz}, {a.Jx, a.Jy, a.Jz}, {a.Kx, a.Ky, a.Kz},
                              {a.T.x, a.T.y, a.T.z}};
    float r[4][3];
    for (int i = 0; i < 4; ++i) {
        const float x = rows[i][0], y = rows[i][1], z = rows[i][2];
        r[i][0] = x * b.Ix + y * b.Jx + z * b.Kx;
        r[i][1] = x * b.Iy + y * b.Jy + z * b.Ky;
        r[i][2] = x * b.Iz + y * b.Jz + z * b.Kz;
    }
    out->Ix = r[0][0], out->Iy = r[0][1], out->Iz = r[0][2], out->Sx = 0.0f;
    out->Jx = r[1][0], out->Jy = r[1][1], out->Jz = r[1][2], out->Sy = 0.0f;
    out->Kx = r[2][0], out->Ky = r[2][1], out->Kz = r[2][2], out->Sz = 0.0f;
    // b.T joins the last row alone: the implied fourth column is 1 there and 0 in the three
    // rotation rows.
    out->T.x = r[3][0] + b.T.x, out->T.y = r[3][1] + b.T.y, out->T.z = r[3][2] + b.T.z;
    out->w = 1.0f;
}

// Rotation is inherited from the inputs, so two turns that cancel still leave the bit set.
// Translation is tested on the result, since it can cancel or arise in the product.
void FinishProductType(MATH_tdst_Matrix_* r, int32_t ta, int32_t tb) {
    if ((ta | tb) & MATH_Ci_Rotation) r->lType |= MATH_Ci_Rotation;
    MATH_UpdateTranslationType(r);
}

}  // namespace

// The product applies a first, then b. If either is scaled, both scales are multiplied into the
// rows, and the result's scale is recovered from its row lengths: Sx = 2 and Sx = 3 on unturned
// axes give 6. A negative scale ends up in the rows: -2 on I = (1, 0, 0) comes back as Sx = 2 with
// I = (-1, 0, 0).
void MATH_MulMatrixMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                          const MATH_tdst_Matrix_* b) {
    const int32_t ta = a->lType, tb = b->lType;
    MATH_tdst_Matrix_ r{};
    if ((ta | tb) & MATH_Ci_Scale) {
        MATH_tdst_Matrix_ a4, b4;
        MATH_MakeOGLMatrix(&a4, a);
        MATH_MakeOGLMatrix(&b4, b);
        Product44(&r, a4, b4);
        r.lType = 0;
        MATH_tdst_Vector_ s;
        MATH_GetScaleFrom33Matrix(&s, &r);
        MATH_SetScale(&r, &s);
        // MATH_SetScale leaves the bit clear when the scales cancel, as 2 and 0.5 do; the rows
        // then already have unit length within tolerance and are kept. Otherwise the measured
        // lengths are divided out, so that the scale is not held twice.
        if (r.lType & MATH_Ci_Scale) {
            const MATH_tdst_Vector_ inverse = {1.0f / s.x, 1.0f / s.y, 1.0f / s.z};
            MATH_Scale33Matrix(&r, &r, &inverse);
        }
    } else {
        AffineProduct(&r, *a, *b);
        r.lType = 0;
    }
    FinishProductType(&r, ta, tb);
    *dst = r;
}

// Multiplies rows and translations as if there were no scale, then combines the slots separately,
// so scale does not affect the result's T here.
void MATH_MulMatrixMatrixForScaledAnim(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                                       const MATH_tdst_Matrix_* b) {
    const int32_t ta = a->lType, tb = b->lType;
    MATH_tdst_Matrix_ r{};
    AffineProduct(&r, *a, *b);
    r.lType = 0;
    if ((ta | tb) & MATH_Ci_Scale) {
        // The scaled-animation product reads the slots, not the flags.
        if (a->Sx == 0.0f && a->Sy == 0.0f && a->Sz == 0.0f) {
            // Ones are neutral factors; the scale bit is set below, so zeros here would flatten
            // whatever MATH_TransformVector is given.
            r.Sx = r.Sy = r.Sz = 1.0f;
        } else if (b->Sx != 0.0f || b->Sy != 0.0f || b->Sz != 0.0f) {
            // (2, 2, 2) with (3, 1, 1) gives (6, 2, 2). An inverse from
            // MATH_InvertMatrixForScaledAnim takes part here although its own scale bit is clear.
            r.Sx = a->Sx * b->Sx, r.Sy = a->Sy * b->Sy, r.Sz = a->Sz * b->Sz;
        } else {
            // Empty slots in b mean no scale, and multiplying by them would wipe out a's.
            r.Sx = a->Sx, r.Sy = a->Sy, r.Sz = a->Sz;
        }
        r.lType = MATH_Ci_Scale;
    }
    FinishProductType(&r, ta, tb);
    *dst = r;
}

// Writes only the rows of dst and perhaps its rotation bit. When one input's flags say its 3x3
// part is identity, the other's rows are copied, and MATH_Copy33Matrix may set the rotation bit
// whatever markRotation says.
void MATH_Mul33MatrixMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* a,
                            const MATH_tdst_Matrix_* b, char markRotation) {
    if (!(a->lType & MATH_Ci_Not33Identity)) {
        MATH_Copy33Matrix(dst, b);
        return;
    }
    if (!(b->lType & MATH_Ci_Not33Identity)) {
        MATH_Copy33Matrix(dst, a);
        return;
    }
    MATH_tdst_Matrix_ r{};
    // The product goes to a temporary so that dst keeps its own T, slots and w, and may also be a
    // or b.
    AffineProduct(&r, *a, *b);
    dst->Ix = r.Ix, dst->Iy = r.Iy, dst->Iz = r.Iz;
    dst->Jx = r.Jx, dst->Jy = r.Jy, dst->Jz = r.Jz;
    dst->Kx = r.Kx, dst->Ky = r.Ky, dst->Kz = r.Kz;
    if (markRotation && ((a->lType | b->lType) & MATH_Ci_Rotation)) dst->lType |= MATH_Ci_Rotation;
}

// The transpose stands in for the inverse of the rows, which holds only when they are orthonormal.
// While the scale bit is set, the three scales must be nonzero. The result inherits the flags of
// src.
void MATH_InvertMatrix(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    const MATH_tdst_Matrix_ s = *src;
    MATH_tdst_Matrix_ r = s;
    MATH_Transp33MatrixWithoutBuffer(&r, &s);
    if (s.lType & MATH_Ci_Scale) {
        r.Sx = 1.0f / s.Sx;
        r.Sy = 1.0f / s.Sy;
        r.Sz = 1.0f / s.Sz;
    }
    r.w = 1.0f;
    MATH_tdst_Vector_ minusT;
    MATH_NegVector(&minusT, &s.T);
    // Must come last: the negated translation goes through the inverse itself, so its rows, slots
    // and flags have to be final. Writing into r.T is fine because MATH_TransformVector does not
    // read it.
    MATH_TransformVector(&r.T, &r, &minusT);
    *dst = r;
}

void MATH_InvertMatrixForScaledAnim(MATH_tdst_Matrix_* dst, const MATH_tdst_Matrix_* src) {
    const MATH_tdst_Matrix_ s = *src;
    MATH_tdst_Matrix_ r = s;
    MATH_Transp33MatrixWithoutBuffer(&r, &s);
    // Empties the slots even if src was not flagged, so leftover values cannot reach
    // MATH_MulMatrixMatrixForScaledAnim, which reads slots.
    MATH_ClearScale(&r);
    r.w = 1.0f;
    MATH_tdst_Vector_ minusT;
    MATH_NegVector(&minusT, &s.T);
    MATH_TransformVectorNoScale(&r.T, &r, &minusT);
    if (s.lType & MATH_Ci_Scale) {
        // The slots carry the inverse scale while the flag stays cleared.
        r.Sx = 1.0f / s.Sx;
        r.Sy = 1.0f / s.Sy;
        r.Sz = 1.0f / s.Sz;
    }
    *dst = r;
}
