// Rotation builders, orthonormalisation, quaternions and the blends, with the
// blend's kept pair checked per thread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "engine/base/math/mth.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/math/tests/mth_test_util.h"

using mth_test::Apply;
using mth_test::Identity;
using mth_test::Rows33Near;
using mth_test::V;
using mth_test::VectorNear;

namespace {

// As a float this lies about 8.7e-8 above pi, so quarter and half turns leave tiny residues where
// exact zeros would stand; the checks on them use a tolerance, not equality.
constexpr float kPi = 3.14159265f;

::testing::AssertionResult IsRotation(const MATH_tdst_Matrix_& m) {
    MATH_tdst_Vector_ i, j, k, ixj;
    MATH_GetRowI(&i, &m);
    MATH_GetRowJ(&j, &m);
    MATH_GetRowK(&k, &m);
    MATH_CrossProduct(&ixj, &i, &j);
    // Three length errors, then three pairwise dot products; all six are 0 for an orthonormal
    // matrix.
    const float errors[] = {MATH_f_NormVector(&i) - 1, MATH_f_NormVector(&j) - 1,
                            MATH_f_NormVector(&k) - 1, MATH_f_DotProduct(&i, &j),
                            MATH_f_DotProduct(&j, &k), MATH_f_DotProduct(&k, &i)};
    for (float e : errors) {
        if (std::fabs(e) > 1e-5f) return ::testing::AssertionFailure() << "not orthonormal: " << e;
    }
    if (!VectorNear(ixj, k, 1e-5f)) return ::testing::AssertionFailure() << "left-handed";
    return ::testing::AssertionSuccess();
}

// row must be 0, 1 or 2; no other value fills r.
MATH_tdst_Vector_ Row(const MATH_tdst_Matrix_& m, int row) {
    MATH_tdst_Vector_ r;
    if (row == 0) MATH_GetRowI(&r, &m);
    if (row == 1) MATH_GetRowJ(&r, &m);
    if (row == 2) MATH_GetRowK(&r, &m);
    return r;
}

// Takes the quaternion from the axis-angle builder's optional output and drops the matrix, so the
// expected values below share the builder's sign convention.
MATH_tdst_Quaternion_ Quaternion(const MATH_tdst_Vector_& axis, float a) {
    MATH_tdst_Matrix_ m = Identity();
    MATH_tdst_Quaternion_ q;
    MATH_MakeRotationMatrix_AxisAngle(&m, &axis, a, &q, 1);
    return q;
}

}  // namespace

// One table row per axis drives the same checks: reset, direction of turn, agreement of the four
// ways to build the turn, and building without reset.
TEST(MathRotation, AxisBuildersFollowTheConventions) {
    struct Case {
        const char* why;
        // The last argument is the reset flag: 1 clears the old type and translation, 0 keeps
        // them.
        void (*make)(MATH_tdst_Matrix_*, float, char);
        void (*local)(MATH_tdst_Matrix_*, float);
        void (*global)(MATH_tdst_Matrix_*, float);
        MATH_tdst_Vector_ axis;
        MATH_tdst_Vector_ image;  // of the vector below, turned by +pi/2
        MATH_tdst_Vector_ vector;
    } cases[] = {
        {"X: y turns towards z", MATH_MakeRotationMatrix_XAxis, MATH_RotateMatrix_AroundLocalXAxis,
         MATH_RotateMatrix_AroundGlobalXAxis, V(1, 0, 0), V(0, 0, 1), V(0, 1, 0)},
        {"Y: x goes to -z", MATH_MakeRotationMatrix_YAxis, MATH_RotateMatrix_AroundLocalYAxis,
         MATH_RotateMatrix_AroundGlobalYAxis, V(0, 1, 0), V(0, 0, -1), V(1, 0, 0)},
        {"Z: x goes to y", MATH_MakeRotationMatrix_ZAxis, MATH_RotateMatrix_AroundLocalZAxis,
         MATH_RotateMatrix_AroundGlobalZAxis, V(0, 0, 1), V(0, 1, 0), V(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Matrix_ made = Identity();
        // Stale flags and a stale translation go in first, so the checks below fail if reset
        // leaves either behind.
        made.lType = MATH_Ci_Translation | MATH_Ci_Scale;
        made.T = V(1, 2, 3);
        c.make(&made, kPi / 2, 1);
        EXPECT_EQ(made.lType, MATH_Ci_Rotation) << "reset: exactly the rotation type";
        EXPECT_TRUE(VectorNear(made.T, V(0, 0, 0), 0));
        MATH_tdst_Vector_ image;
        MATH_TransformVector(&image, &made, &c.vector);
        EXPECT_TRUE(VectorNear(image, c.image, 1e-6f));

        // At 0.83 the sine (0.738) and cosine (0.675) are both non-zero and differ, so a swapped
        // pair or a wrong sign shows in the cells.
        const float a = 0.83f;
        MATH_tdst_Matrix_ axisAngle = Identity(), local = Identity(), global = Identity();
        c.make(&made, a, 1);
        MATH_MakeRotationMatrix_AxisAngle(&axisAngle, &c.axis, a, nullptr, 1);
        // From identity the local and global turns must give the same matrix; the side they
        // multiply on only matters for a turned base, which the next test covers.
        c.local(&local, a);
        c.global(&global, a);
        EXPECT_TRUE(Rows33Near(axisAngle, made, 1e-6f));
        EXPECT_TRUE(Rows33Near(local, made, 1e-6f));
        EXPECT_TRUE(Rows33Near(global, made, 1e-6f));
        EXPECT_EQ(local.lType, MATH_Ci_Rotation);

        // Without reset the translation and scale stay.
        MATH_tdst_Matrix_ kept = Identity();
        kept.T = V(4, 5, 6);
        kept.lType = MATH_Ci_Translation;
        c.make(&kept, a, 0);
        EXPECT_EQ(kept.lType, MATH_Ci_Translation | MATH_Ci_Rotation);
        EXPECT_TRUE(VectorNear(kept.T, V(4, 5, 6), 0));
    }
}

// The base turns about Y and the added turn is about X because turns about one axis commute and
// would hide a swapped order.
TEST(MathRotation, LocalAndGlobalTurnsComposeOnOppositeSides) {
    MATH_tdst_Matrix_ base = Identity(), turnX = Identity();
    MATH_MakeRotationMatrix_YAxis(&base, 0.6f, 1);
    MATH_MakeRotationMatrix_XAxis(&turnX, 0.4f, 1);
    MATH_tdst_Matrix_ local = base, global = base, before, after;
    MATH_RotateMatrix_AroundLocalXAxis(&local, 0.4f);
    MATH_RotateMatrix_AroundGlobalXAxis(&global, 0.4f);
    // Points are row vectors, so the left factor acts first: turnX before base is a turn about the
    // matrix's own axis, and turnX after base is a turn about the world axis.
    MATH_MulMatrixMatrix(&before, &turnX, &base);
    MATH_MulMatrixMatrix(&after, &base, &turnX);
    EXPECT_TRUE(Rows33Near(local, before, 1e-6f));
    EXPECT_TRUE(Rows33Near(global, after, 1e-6f));
}

// The point stays put only if the translation is p minus the turned p. Here (2,-1,3) turns to
// (1,2,3), so the translation is (1,-3,0); then (3,-1,3) turns to (1,3,3) and lands on (2,0,3).
TEST(MathRotation, PointAxisAngleTurnsAboutThePoint) {
    MATH_tdst_Matrix_ m = Identity();
    const MATH_tdst_Vector_ p = V(2, -1, 3), axis = V(0, 0, 1);
    MATH_MakeRotationMatrix_PointAxisAngle(&m, &p, &axis, kPi / 2, nullptr, 1);
    EXPECT_EQ(m.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
    EXPECT_TRUE(VectorNear(Apply(m, p), p, 1e-5f));
    // One unit along x from p goes one unit along y from p.
    EXPECT_TRUE(VectorNear(Apply(m, V(3, -1, 3)), V(2, 0, 3), 1e-5f));
}

TEST(MathRotation, SightAndBankingBuildersGiveRotations) {
    MATH_tdst_Matrix_ m = Identity();
    // Neither input has unit length (3 and 2), so the builder must normalise both to pass
    // IsRotation.
    const MATH_tdst_Vector_ sight = V(0, 3, 0), up = V(0, 0, 2);
    MATH_MakeRotationMatrix_UsingSight(&m, &sight, &up, 1);
    EXPECT_TRUE(IsRotation(m));
    EXPECT_TRUE(VectorNear(V(m.Jx, m.Jy, m.Jz), V(0, -1, 0), 1e-6f)) << "looks along -J";
    EXPECT_TRUE(VectorNear(V(m.Kx, m.Ky, m.Kz), V(0, 0, 1), 1e-6f));

    // Parallel to up, the two inputs have a zero cross product and define no sideways axis by
    // themselves.
    const MATH_tdst_Vector_ alongUp = V(0, 0, 5);
    MATH_MakeRotationMatrix_UsingSight(&m, &alongUp, &up, 1);
    EXPECT_TRUE(IsRotation(m)) << "a sight along the up vector is nudged, not degenerate";

    // Banking is already perpendicular to forward, so K must be banking scaled by 1/sqrt(2).
    const MATH_tdst_Vector_ banking = V(1, 0, 1), forward = V(0, 1, 0);
    MATH_MakeRotationMatrix_UsingBanking(&m, &forward, &banking, 1);
    EXPECT_TRUE(IsRotation(m));
    EXPECT_TRUE(VectorNear(V(m.Kx, m.Ky, m.Kz), V(0.70710678f, 0, 0.70710678f), 1e-6f));

    struct Keep {
        const char* why;
        void (*make)(MATH_tdst_Matrix_*, char);
        int row;
    } keeps[] = {{"X", MATH_MakeRotationMatrix_KeepingXAxis, 0},
                 {"Y", MATH_MakeRotationMatrix_KeepingYAxis, 1},
                 {"Z", MATH_MakeRotationMatrix_KeepingZAxis, 2}};
    for (const Keep& k : keeps) {
        SCOPED_TRACE(k.why);
        MATH_tdst_Matrix_ skew = Identity();
        // Rows of unequal length that aren't perpendicular: I.J is 2.1, J.K is 0.6 and I.K is 0.1,
        // so each builder has real work to do.
        skew.Ix = 2, skew.Iy = 0.5f, skew.Jx = 0.3f, skew.Jy = 3, skew.Kz = 0.5f, skew.Ky = 0.2f;
        // Read before the call, which rewrites skew in place. The kept row changes length but not
        // direction: for X, (2,0.5,0) becomes about (0.970,0.243,0).
        MATH_tdst_Vector_ kept = Row(skew, k.row);
        MATH_NormalizeEqualVector(&kept);
        k.make(&skew, 1);
        EXPECT_TRUE(IsRotation(skew));
        EXPECT_TRUE(VectorNear(Row(skew, k.row), kept, 1e-6f));
    }
}

TEST(MathRotation, OrthonormalizeAndInvert33) {
    MATH_tdst_Matrix_ m = Identity();
    MATH_MakeRotationMatrix_XAxis(&m, 0.5f, 1);
    MATH_RotateMatrix_AroundGlobalZAxis(&m, 1.2f);
    MATH_tdst_Matrix_ drifted = m;
    // Small errors of up to 0.02 per cell. The 0.03 bound below then rejects a result that is a
    // valid rotation but has strayed from the input.
    drifted.Iy += 0.01f, drifted.Jz -= 0.02f, drifted.Kx += 0.015f;
    MATH_Orthonormalize(&drifted);
    EXPECT_TRUE(IsRotation(drifted));
    EXPECT_TRUE(Rows33Near(drifted, m, 0.03f));

    MATH_tdst_Matrix_ general = Identity(), inverse = Identity(), product;
    // The determinant is 23.5, so an inverse exists, and the rows aren't orthonormal, so a mere
    // transpose would fail the product check.
    general.Ix = 2, general.Iy = 1, general.Jy = 3, general.Jz = -1, general.Kx = 0.5f, general.Kz = 4;
    general.lType = MATH_Ci_Rotation;
    inverse.T = V(9, 9, 9);
    MATH_Invert33Matrix(&inverse, &general);
    EXPECT_TRUE(VectorNear(inverse.T, V(9, 9, 9), 0)) << "only the 3x3 part changes";
    // The inversion is only asked to fill the 3x3 cells, so the type is set and the marker
    // translation cleared by hand before the matrix is used as a factor.
    inverse.lType = MATH_Ci_Rotation;
    inverse.T = V(0, 0, 0);
    MATH_MulMatrixMatrix(&product, &general, &inverse);
    EXPECT_TRUE(Rows33Near(product, Identity(), 1e-6f));
}

TEST(MathQuaternion, MatrixRoundTrip) {
    // The fixed seed repeats the same matrices from run to run of a build, so the traced index
    // identifies a failing case.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const MATH_tdst_Matrix_ m = mth_test::RandomRigid(rng);
        MATH_tdst_Quaternion_ q;
        MATH_ConvertMatrixToQuaternion(&q, &m);
        EXPECT_NEAR(MATH_f_QuaternionDotProduct(&q, &q), 1.0f, 1e-5f);
        MATH_tdst_Matrix_ back = Identity();
        // The preset flags show what the conversion does to the type: scale is dropped,
        // translation stays and rotation is added.
        back.lType = MATH_Ci_Scale | MATH_Ci_Translation;
        MATH_ConvertQuaternionToMatrix(&back, &q);
        EXPECT_EQ(back.lType, MATH_Ci_Rotation | MATH_Ci_Translation);
        // Matrices are compared rather than quaternions, since q and -q stand for the same
        // rotation.
        EXPECT_TRUE(Rows33Near(back, m, 1e-5f));
    }
}

TEST(MathQuaternion, HalfTurnAboutYTakesTheYBranch) {
    MATH_tdst_Matrix_ m = Identity();
    // The diagonal becomes (-1,1,-1) with trace -1, so w is 0 and can't serve as a divisor; the
    // largest diagonal cell, Jy, has to lead. The sign of y is free, hence the fabs below.
    MATH_MakeRotationMatrix_YAxis(&m, kPi, 1);
    MATH_tdst_Quaternion_ q;
    MATH_ConvertMatrixToQuaternion(&q, &m);
    EXPECT_NEAR(std::fabs(q.y), 1.0f, 1e-6f);
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

TEST(MathQuaternion, SlerpAndBlend) {
    const MATH_tdst_Vector_ z = V(0, 0, 1);
    const MATH_tdst_Quaternion_ q1 = Quaternion(z, 0.2f);
    MATH_tdst_Quaternion_ q2 = Quaternion(z, 1.0f);
    MATH_tdst_Quaternion_ out;

    MATH_Slerp(&out, 1.0f, &q1, &q2, 0.0f, 0.0f);
    EXPECT_EQ(out.w, q1.w) << "angle 0 copies q1 even at t = 1";
    EXPECT_EQ(out.z, q1.z);

    // 0.2 + 0.25 * (1.0 - 0.2) = 0.4. A dot product near +1, not -1, also fixes the sign of the
    // result; 1e-6 there allows about 0.0028 radians of rotation.
    MATH_QuaternionBlend(&out, &q1, &q2, 0.25f, 1);
    const MATH_tdst_Quaternion_ expected = Quaternion(z, 0.4f);
    EXPECT_NEAR(MATH_f_QuaternionDotProduct(&out, &expected), 1.0f, 1e-6f);

    // The same rotation given with the other sign: the blend takes the short
    // arc and leaves the caller's quaternion negated.
    MATH_NegQuaternion(&q2);
    // The blend writes to its second quaternion, so the value before the call is saved. Its dot
    // product with q1 is about -0.92, which triggers the flip.
    const MATH_tdst_Quaternion_ negated = q2;
    MATH_QuaternionBlend(&out, &q1, &q2, 0.25f, 1);
    EXPECT_NEAR(MATH_f_QuaternionDotProduct(&out, &expected), 1.0f, 1e-6f);
    EXPECT_EQ(q2.w, -negated.w);
    EXPECT_EQ(q2.z, -negated.z);

    // A separate copy, because q1 is const and that parameter is writable. With no angle between
    // the two, the usual slerp formula would divide by sin 0.
    MATH_tdst_Quaternion_ same = q1;
    MATH_QuaternionBlend(&out, &q1, &same, 0.7f, 1);
    EXPECT_EQ(out.w, q1.w) << "equal quaternions: q1";
}

TEST(MathQuaternion, MatrixBlendKeepsItsPairPerThread) {
    MATH_tdst_Matrix_ a = Identity(), b = Identity(), c = Identity(), d = Identity();
    MATH_MakeRotationMatrix_ZAxis(&b, 1.0f, 1);
    MATH_MakeRotationMatrix_XAxis(&d, -1.2f, 1);

    // Halfway from identity to 1.0 about Z is 0.5; a quarter of the way to -1.2 about X is -0.3.
    MATH_tdst_Matrix_ expectedAB = Identity(), expectedCD = Identity();
    MATH_MakeRotationMatrix_ZAxis(&expectedAB, 0.5f, 1);
    MATH_MakeRotationMatrix_XAxis(&expectedCD, -0.3f, 1);

    MATH_tdst_Matrix_ out = Identity();
    out.T = V(7, 8, 9);
    // A last argument of 1 stores this pair for the thread; later calls with 0 pass null matrices
    // and reuse it.
    MATH_MatrixBlend(&out, &a, &b, 0.5f, 1);
    EXPECT_TRUE(Rows33Near(out, expectedAB, 1e-6f));
    EXPECT_TRUE(VectorNear(out.T, V(7, 8, 9), 0)) << "translation untouched";
    EXPECT_TRUE(out.lType & MATH_Ci_Rotation);

    // Another thread blends its own pair in between; this thread's kept pair
    // is unaffected.
    MATH_tdst_Matrix_ otherOut = Identity();
    std::thread other([&] {
        // This call matters for the pair it stores; its output is overwritten by the next one.
        MATH_MatrixBlend(&otherOut, &c, &d, 0.0f, 1);
        MATH_MatrixBlend(&otherOut, nullptr, nullptr, 0.25f, 0);
    });
    // Joining here fixes the order: the other pair is stored before this thread blends again, and
    // otherOut is finished before it is read.
    other.join();
    EXPECT_TRUE(Rows33Near(otherOut, expectedCD, 1e-6f));

    // With one pair shared by all threads this would give a turn of -0.6 about X instead of 0.5
    // about Z.
    MATH_MatrixBlend(&out, nullptr, nullptr, 0.5f, 0);
    EXPECT_TRUE(Rows33Near(out, expectedAB, 1e-6f));
}

// Direction and length blend separately. In the first case the direction turns 45 degrees and the
// length goes from 1 to 2, giving 1.5 at t = 0.5, so both x and y are 1.5 * 0.7071.
TEST(MathVectorBlend, TurnsTowardsTheTargetAndBlendsTheLength) {
    const float h = 0.70710678f;
    struct Case {
        const char* why;
        MATH_tdst_Vector_ a, b;
        float t;
        bool hint;
        MATH_tdst_Vector_ expected;
    } cases[] = {
        {"quarter turn halfway, length 1.5", V(1, 0, 0), V(0, 2, 0), 0.5f, false, V(1.5f * h, 1.5f * h, 0)},
        {"opposite vectors turn about a x (0,1,0)", V(1, 0, 0), V(-1, 0, 0), 0.5f, false, V(0, 1, 0)},
        {"opposite vectors with a hint axis", V(1, 0, 0), V(-1, 0, 0), 0.5f, true, V(0, 0, -1)},
        {"t clamped to 1", V(1, 0, 0), V(0, 2, 0), 3.0f, false, V(0, 2, 0)},
        {"null a gives b", V(0, 0, 0), V(0, 2, 0), 0.5f, false, V(0, 1, 0)},
        {"null b gives a scaled", V(2, 0, 0), V(0, 0, 0), 0.5f, false, V(1, 0, 0)},
        {"two null vectors give a", V(0, 0, 0), V(0, 0, 0), 0.5f, false, V(0, 0, 0)},
        {"same direction keeps a's direction", V(1, 0, 0), V(3, 0, 0), 0.5f, false, V(2, 0, 0)},
    };
    // Opposite vectors have a zero cross product, so the axis must come from elsewhere. About this
    // hint, a quarter turn takes x to -z; without it the axis is (0,0,1) and x goes to y.
    const MATH_tdst_Vector_ hintAxis = V(0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MATH_tdst_Vector_ out;
        MATH_VectorBlendRotate(&c.a, &c.b, c.t, &out, c.hint ? &hintAxis : nullptr);
        EXPECT_TRUE(VectorNear(out, c.expected, 1e-5f));
    }
    MATH_tdst_Vector_ inPlace = V(1, 0, 0);
    const MATH_tdst_Vector_ target = V(0, 2, 0);
    // The output is also the first input, so the result matches the first case only if a is fully
    // used before it is overwritten.
    MATH_VectorBlendRotate(&inPlace, &target, 0.5f, &inPlace, nullptr);
    EXPECT_TRUE(VectorNear(inPlace, V(1.5f * h, 1.5f * h, 0), 1e-5f));
}
