// Vectors and matrices: type flags, scale, transforms, products with and
// without aliasing, inverses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/math/tests/mth_test_util.h"

using mth_test::Apply;
using mth_test::Identity;
using mth_test::MatrixNear;
using mth_test::V;
using mth_test::VectorNear;

// Checks the vector and matrix routines against hand-worked numbers and, for products and
// inverses, against random rigid matrices. A matrix here holds three rows, a translation, separate
// scale slots and type flags saying which of these count, and many tests look at the flags and
// slots as well as at the transformed points. Products are read left to right: the result of a and
// b must move a point as a followed by b does. A tolerance of 0 is used where two paths must give
// identical values.
TEST(MathVector, NullInputsLeaveTheDestinationAlone) {
    const MATH_tdst_Vector_ zero = V(0, 0, 0);
    MATH_tdst_Vector_ dst = V(7, 8, 9);
    MATH_NormalizeVector(&dst, &zero);
    EXPECT_TRUE(VectorNear(dst, V(7, 8, 9), 0));

    // With dst == v, a null vector stays null through SetNormVector.
    MATH_tdst_Vector_ v = zero;
    MATH_SetNormVector(&v, &v, 5.0f);
    EXPECT_TRUE(VectorNear(v, zero, 0));
    MATH_tdst_Vector_ w = V(0, 3, 4);
    // The length of (0, 3, 4) is 5, so reaching 10 doubles each component.
    MATH_SetNormVector(&w, &w, 10.0f);
    EXPECT_TRUE(VectorNear(w, V(0, 6, 8), 1e-5f));

    MATH_tdst_Vector_ negated;
    // Minus zero compares equal to zero, so only the sign bit can show that the negation took
    // place.
    MATH_NegVector(&negated, &zero);
    EXPECT_TRUE(std::signbit(negated.x) && std::signbit(negated.y) && std::signbit(negated.z));
}

// The vector slides along d onto the plane through the origin with normal n, as v - d * (v.n /
// d.n). In the oblique case v.n is 3 and d.n is 1, so (1, 2, 3) - 3 * (1, 0, 1) = (-2, 2, 0). A
// direction inside the plane makes d.n zero, no such point exists, and the preset -5 values must
// survive.
TEST(MathVector, ProjectOnPlane) {
    const MATH_tdst_Vector_ n = V(0, 0, 1);
    const MATH_tdst_Vector_ v = V(1, 2, 3);
    struct Case {
        const char* why;
        MATH_tdst_Vector_ d;
        MATH_tdst_Vector_ expected;
    } cases[] = {
        {"d equal to n: straight down", V(0, 0, 1), V(1, 2, 0)},
        {"oblique direction", V(1, 0, 1), V(-2, 2, 0)},
        {"d in the plane: unchanged destination", V(1, 0, 0), V(-5, -5, -5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ dst = V(-5, -5, -5);
        MATH_ProjectVectorOnPlane(&dst, &v, &n, &c.d);
        EXPECT_TRUE(VectorNear(dst, c.expected, 1e-6f));
    }
}

TEST(MathMatrix, TypeZeroTransformsNothingWhateverTheRows) {
    MATH_tdst_Matrix_ m = Identity();
    // Rows far from identity, so that using them despite type 0 would show in the result.
    m.Ix = 5, m.Jy = 7, m.Kz = -3, m.Iy = 2;
    m.lType = 0;
    const MATH_tdst_Vector_ v = V(1, 2, 3);
    MATH_tdst_Vector_ out;
    MATH_TransformVector(&out, &m, &v);
    EXPECT_TRUE(VectorNear(out, v, 0));
    m.lType = MATH_Ci_Rotation;
    MATH_TransformVector(&out, &m, &v);
    // The vector weighs the rows: 1 * (5, 2, 0) + 2 * (0, 7, 0) + 3 * (0, 0, -3) = (5, 16, -9).
    EXPECT_TRUE(VectorNear(out, V(5, 2 + 14, -9), 1e-6f));
}

TEST(MathMatrix, SetScaleKeepsOnlyARealScale) {
    // A scale close to one on all axes, or close to zero on all axes, counts as no scale; a single
    // axis outside the tolerance is enough to set the flag.
    struct Case {
        const char* why;
        MATH_tdst_Vector_ scale;
        bool flagged;
    } cases[] = {
        {"within 0.0001 of one", V(1.00005f, 1, 1), false},
        {"just beyond the tolerance", V(1.001f, 1, 1), true},
        {"within 0.0001 of zero", V(0.00005f, 0, 0), false},
        {"uniform two", V(2, 2, 2), true},
        {"one axis only differs", V(1, 1, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Matrix_ m = Identity();
        m.lType = MATH_Ci_Rotation | MATH_Ci_Scale;
        // Stale slots and a stale flag are planted first, so the call has to clear both when the
        // scale is dropped.
        m.Sx = m.Sy = m.Sz = 9;
        MATH_SetScale(&m, &c.scale);
        EXPECT_EQ((m.lType & MATH_Ci_Scale) != 0, c.flagged);
        EXPECT_TRUE(m.lType & MATH_Ci_Rotation);
        MATH_tdst_Vector_ got;
        MATH_GetScale(&got, &m);
        // Without the flag the scale reads back as one, even though the slots hold zeros.
        EXPECT_TRUE(VectorNear(got, c.flagged ? c.scale : V(1, 1, 1), 0));
        if (!c.flagged) {
            EXPECT_EQ(m.Sx + m.Sy + m.Sz, 0.0f);
        }
    }
}

TEST(MathMatrix, ScaleFromRowsRoundsToFourDecimals) {
    MATH_tdst_Matrix_ m = Identity();
    m.Ix = 2.00004f;
    m.Jy = 0.99996f;
    // The K row is (0.6, 0, 0.8) with length 1, so the expected z scale of 1 holds for row lengths
    // and not for the diagonal, which would give 0.8.
    m.Kx = 0.6f, m.Kz = 0.8f;
    MATH_tdst_Vector_ s;
    MATH_GetScaleFrom33Matrix(&s, &m);
    EXPECT_FLOAT_EQ(s.x, 2.0f);
    EXPECT_FLOAT_EQ(s.y, 1.0f);
    EXPECT_FLOAT_EQ(s.z, 1.0f);
}

// The routine returns the flags that the contents call for and leaves lType to the caller. On the
// way it snaps nearly exact rows, so it does write to the matrix.
TEST(MathMatrix, CalculateCorrectTypeSnapsAndKeepsTheStoredType) {
    struct Case {
        const char* why;
        float noise;
        MATH_tdst_Vector_ t;
        MATH_tdst_Vector_ scale;
        float turn;
        int32_t expected;
    } cases[] = {
        {"identity plus noise, tiny translation", 0.00005f, V(0, 0, 1e-10f), V(0, 0, 0), 0, 0},
        {"translation beyond 1e-9", 0, V(0, 2e-9f, 0), V(0, 0, 0), 0, MATH_Ci_Translation},
        {"scale slots of one are no scale", 0, V(0, 0, 0), V(1, 1, 1.00009f), 0, 0},
        {"real scale", 0, V(0, 0, 0), V(2, 2, 2), 0, MATH_Ci_Scale},
        {"a turn", 0, V(1, 0, 0), V(0, 0, 0), 0.3f, MATH_Ci_Rotation | MATH_Ci_Translation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Matrix_ m = Identity();
        if (c.turn != 0) MATH_MakeRotationMatrix_YAxis(&m, c.turn, 1);
        // Noise goes on one diagonal and two off-diagonal entries, to see snapping towards 1 and
        // towards 0.
        m.Ix += c.noise, m.Jz += c.noise, m.Ky -= c.noise;
        m.Sx = c.scale.x, m.Sy = c.scale.y, m.Sz = c.scale.z;
        m.T = c.t;
        // An arbitrary marker: finding it unchanged below shows that the result is only returned,
        // not stored.
        m.lType = 0x77;
        EXPECT_EQ(MATH_l_CalculateCorrectType(&m), c.expected);
        EXPECT_EQ(m.lType, 0x77);
        // Turned rows hold sines and cosines, so exact ones and zeros are expected only without a
        // turn.
        if (c.turn == 0) {
            EXPECT_EQ(m.Ix, 1.0f);
            EXPECT_EQ(m.Jz, 0.0f);
            EXPECT_EQ(m.Ky, 0.0f);
        }
    }
}

TEST(MathMatrix, ProductOfTwoScaledMatricesKeepsTheScaleInItsColumn) {
    MATH_tdst_Matrix_ a = Identity(), b = Identity(), r;
    MATH_MakeRotationMatrix_ZAxis(&a, 0.5f, 1);
    MATH_SetZoom(&a, 2.0f);
    MATH_SetZoom(&b, 2.0f);
    // The zooms multiply to 4 in the slots, while the rows keep unit length. Had the scale gone
    // into the rows as well, points would be scaled twice.
    MATH_MulMatrixMatrix(&r, &a, &b);
    EXPECT_TRUE(r.lType & MATH_Ci_Scale);
    EXPECT_TRUE(r.lType & MATH_Ci_Rotation);
    EXPECT_FLOAT_EQ(r.Sx, 4.0f);
    EXPECT_FLOAT_EQ(r.Sy, 4.0f);
    EXPECT_FLOAT_EQ(r.Sz, 4.0f);
    for (MATH_tdst_Vector_ row : {V(r.Ix, r.Iy, r.Iz), V(r.Jx, r.Jy, r.Jz), V(r.Kx, r.Ky, r.Kz)})
        EXPECT_NEAR(MATH_f_NormVector(&row), 1.0f, 1e-5f);
    // The scaled product still sends points where applying a then b does.
    const MATH_tdst_Vector_ p = V(1, 2, 3);
    EXPECT_TRUE(VectorNear(Apply(r, p), Apply(b, Apply(a, p)), 1e-4f));
}

TEST(MathMatrix, ProductComposesAndToleratesAliasing) {
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const MATH_tdst_Matrix_ a = mth_test::RandomRigid(rng);
        // Separate random matrices make the order matter, so swapping a and b would be noticed.
        const MATH_tdst_Matrix_ b = mth_test::RandomRigid(rng);
        MATH_tdst_Matrix_ r;
        MATH_MulMatrixMatrix(&r, &a, &b);
        EXPECT_EQ(r.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
        const MATH_tdst_Vector_ p = V(0.5f, -2.0f, 3.0f);
        EXPECT_TRUE(VectorNear(Apply(r, p), Apply(b, Apply(a, p)), 1e-4f));

        // The destination is in turn the left operand, the right operand and both at once. Each
        // must match the product written to a separate matrix exactly, which fails if a result
        // overwrites an input still to be read.
        MATH_tdst_Matrix_ intoA = a, intoB = b, square = a, squareRef;
        MATH_MulMatrixMatrix(&intoA, &intoA, &b);
        MATH_MulMatrixMatrix(&intoB, &a, &intoB);
        MATH_MulMatrixMatrix(&squareRef, &a, &a);
        MATH_MulMatrixMatrix(&square, &square, &square);
        EXPECT_TRUE(MatrixNear(intoA, r, 0));
        EXPECT_TRUE(MatrixNear(intoB, r, 0));
        EXPECT_TRUE(MatrixNear(square, squareRef, 0));
    }
}

TEST(MathMatrix, ProductTypeFlagsFollowTheOperands) {
    MATH_tdst_Matrix_ turn = Identity(), shift = Identity(), back = Identity(), r;
    MATH_MakeRotationMatrix_XAxis(&turn, 1.0f, 1);
    const MATH_tdst_Vector_ t = V(1, 0, 0), minusT = V(-1, 0, 0);
    MATH_SetTranslation(&shift, &t);
    MATH_SetTranslation(&back, &minusT);
    // (1, 0, 0) and (-1, 0, 0) add up to zero, so the flags have to follow the resulting values
    // and not merely join those of the operands.
    MATH_MulMatrixMatrix(&r, &shift, &back);
    EXPECT_EQ(r.lType, 0) << "translations cancelling leave no flag";
    MATH_MulMatrixMatrix(&r, &turn, &shift);
    EXPECT_EQ(r.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
    // The shift lies along the X axis, which the turn leaves in place, so the translation survives
    // in this order too.
    MATH_MulMatrixMatrix(&r, &shift, &turn);
    EXPECT_EQ(r.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
}

TEST(MathMatrix, InverseUndoesRigidAndUniformlyScaledMatrices) {
    std::mt19937 rng(11);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        MATH_tdst_Matrix_ m = mth_test::RandomRigid(rng);
        // Odd rounds add a uniform zoom from 0.6 at i = 1 to 5.4 at i = 49; even rounds stay
        // rigid.
        if (i % 2) MATH_SetZoom(&m, 0.5f + static_cast<float>(i) * 0.1f);
        MATH_tdst_Matrix_ inverse, inPlace = m;
        MATH_InvertMatrix(&inverse, &m);
        // Inverting in place must give the same values as inverting into another matrix.
        MATH_InvertMatrix(&inPlace, &inPlace);
        EXPECT_TRUE(MatrixNear(inPlace, inverse, 0));
        EXPECT_EQ(inverse.lType, m.lType);
        const MATH_tdst_Vector_ p = V(3, -1, 2);
        EXPECT_TRUE(VectorNear(Apply(inverse, Apply(m, p)), p, 1e-4f));

        MATH_tdst_Vector_ local, global;
        // Going to local space and back uses m alone, so this pair is checked independently of the
        // inverse above.
        MATH_VertexGlobalToLocal(&local, &m, &p);
        MATH_VertexLocalToGlobal(&global, &m, &local);
        EXPECT_TRUE(VectorNear(global, p, 1e-4f));
    }
}

TEST(MathMatrix, ScaledAnimationInverseAndProductUseTheSlots) {
    MATH_tdst_Matrix_ m = Identity();
    MATH_MakeRotationMatrix_ZAxis(&m, 0.7f, 1);
    // Different factors per axis, so that mixed-up slots would show.
    const MATH_tdst_Vector_ t = V(1, 2, 3), s = V(2, 4, 8);
    MATH_SetTranslation(&m, &t);
    MATH_SetScale(&m, &s);

    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrixForScaledAnim(&inverse, &m);
    // The slots hold the reciprocals 1/2, 1/4 and 1/8, yet the flag stays off, so code that goes
    // by the flag will not apply them.
    EXPECT_FALSE(inverse.lType & MATH_Ci_Scale);
    EXPECT_FLOAT_EQ(inverse.Sx, 0.5f);
    EXPECT_FLOAT_EQ(inverse.Sy, 0.25f);
    EXPECT_FLOAT_EQ(inverse.Sz, 0.125f);
    // Rotation and translation alone are undone.
    MATH_tdst_Vector_ p = V(-1, 5, 2), moved;
    MATH_TransformVertexNoScale(&moved, &m, &p);
    // Source and destination are the same vector here, so the routine must also work in place.
    MATH_TransformVertexNoScale(&moved, &inverse, &moved);
    EXPECT_TRUE(VectorNear(moved, p, 1e-5f));

    // Three zero slots stand for no scale. In the second case B's single zero still multiplies: 2
    // * 0.5 = 1, 3 * 2 = 6 and 4 * 0 = 0. When A has no slots the result is one, whatever B holds.
    struct Case {
        const char* why;
        MATH_tdst_Vector_ aSlots, bSlots, expected;
    } cases[] = {
        {"A without slots: unit scale", V(0, 0, 0), V(3, 3, 3), V(1, 1, 1)},
        {"both slotted: product", V(2, 3, 4), V(0.5f, 2, 0), V(1, 6, 0)},
        {"B without slots: A's", V(2, 3, 4), V(0, 0, 0), V(2, 3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Matrix_ a = Identity(), b = Identity(), r;
        a.Sx = c.aSlots.x, a.Sy = c.aSlots.y, a.Sz = c.aSlots.z;
        b.Sx = c.bSlots.x, b.Sy = c.bSlots.y, b.Sz = c.bSlots.z;
        b.lType = MATH_Ci_Scale;
        MATH_MulMatrixMatrixForScaledAnim(&r, &a, &b);
        EXPECT_EQ(r.lType, MATH_Ci_Scale);
        EXPECT_TRUE(VectorNear(V(r.Sx, r.Sy, r.Sz), c.expected, 0));
        EXPECT_EQ(b.Sx, c.bSlots.x) << "inputs are not written";
    }
}

TEST(MathMatrix, Mul33SkipsIdentityOperands) {
    MATH_tdst_Matrix_ turn = Identity(), other = Identity(), plain = Identity();
    MATH_MakeRotationMatrix_XAxis(&turn, 0.4f, 1);
    MATH_MakeRotationMatrix_YAxis(&other, 0.9f, 1);

    MATH_tdst_Matrix_ r = Identity();
    // plain has type 0, so the product is a copy of turn, exact to the last bit.
    MATH_Mul33MatrixMatrix(&r, &plain, &turn, 0);
    EXPECT_TRUE(mth_test::Rows33Near(r, turn, 0));
    EXPECT_EQ(r.lType, MATH_Ci_Rotation) << "copying a rotation carries its flag";

    // Starts again from type 0, so the flag left by the previous call cannot be what is read next.
    r = Identity();
    MATH_Mul33MatrixMatrix(&r, &turn, &other, 0);
    EXPECT_EQ(r.lType, 0) << "no mark asked";
    // The last argument asks for the rotation flag; the call before it computes the same product
    // without the mark.
    MATH_Mul33MatrixMatrix(&r, &turn, &other, 1);
    EXPECT_EQ(r.lType, MATH_Ci_Rotation);
    MATH_tdst_Matrix_ full;
    MATH_MulMatrixMatrix(&full, &turn, &other);
    // The 3x3 product must agree with the rows of the full one, here up to rounding.
    EXPECT_TRUE(mth_test::Rows33Near(r, full, 1e-6f));
}

TEST(MathMatrix, OglFormFoldsTheScale) {
    MATH_tdst_Matrix_ m = Identity();
    MATH_MakeRotationMatrix_ZAxis(&m, 0.3f, 1);
    const MATH_tdst_Vector_ s = V(2, 3, 4), t = V(5, 6, 7);
    MATH_SetScale(&m, &s);
    MATH_SetTranslation(&m, &t);
    // Cleared so that the 1 expected in the result has to be set by the conversion and not copied.
    m.w = 0;
    MATH_tdst_Matrix_ ogl;
    MATH_MakeOGLMatrix(&ogl, &m);
    EXPECT_EQ(ogl.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
    EXPECT_EQ(ogl.w, 1.0f);
    // The scale now sits in the rows, so slots and flag must be empty or it would be applied
    // twice.
    EXPECT_EQ(ogl.Sx, 0.0f);
    const MATH_tdst_Vector_ p = V(1, 1, 1);
    // Both forms must send a point to the same place, the folded one without any scale step.
    EXPECT_TRUE(VectorNear(Apply(ogl, p), Apply(m, p), 1e-5f));
}
