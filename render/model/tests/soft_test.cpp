// The matrix stack, the software projection and the colour arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "render/model/cam.h"
#include "render/model/soft.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

TEST(SoftMatrixStack, FourteenPushesFitThenPushesAreRefusedAndPopsReturnToTheBase) {
    SOFT_tdst_MatrixStack_ stack;
    // The base and fourteen pushes make fifteen levels, one fewer than the 16 that Init answers.
    ASSERT_EQ(SOFT_l_MatrixStack_Init(&stack), 16);
    EXPECT_EQ(SOFT_l_MatrixStack_Init(nullptr), 0);
    const MATH_tdst_Matrix_ step = rmtest::Translation(1, 0, 0);
    // A push answers the new depth, which starts at 1, so 0 is free to mean refusal.
    for (int i = 1; i <= 14; ++i) ASSERT_EQ(SOFT_l_MatrixStack_Push(&stack, &step), i);
    // Kept to show that the refused push moves neither the depth nor the current matrix.
    MATH_tdst_Matrix_* top = stack.pst_CurrentMatrix;
    EXPECT_EQ(SOFT_l_MatrixStack_Push(&stack, &step), 0) << "the 15th push is refused";
    EXPECT_EQ(stack.uw_Depth, 14);
    EXPECT_EQ(stack.pst_CurrentMatrix, top);
    EXPECT_FLOAT_EQ(top->T.x, 14.0f) << "each push composes with the top";
    // A pop answers the depth it found, 14 down to 1, not the depth it leaves; 0 means the base
    // was already on top.
    for (int i = 14; i >= 1; --i) ASSERT_EQ(SOFT_l_MatrixStack_Pop(&stack), i);
    EXPECT_EQ(SOFT_l_MatrixStack_Pop(&stack), 0) << "popping the base does nothing";
    EXPECT_EQ(stack.pst_CurrentMatrix, &stack.dst_Matrix[0]);
}

TEST(SoftMatrixStack, PushComposesPushedTimesTopAndForcesW) {
    SOFT_tdst_MatrixStack_ stack;
    SOFT_l_MatrixStack_Init(&stack);
    MATH_tdst_Matrix_ base = rmtest::Translation(0, 0, 5);
    // Replaces the base at depth 0, so the push below composes with something other than the
    // identity.
    SOFT_MatrixStack_Reset(&stack, &base);
    MATH_tdst_Matrix_ object;
    MATH_SetIdentityMatrix(&object);
    MATH_MakeRotationMatrix_ZAxis(&object, 1.5707964f, 1);
    object.T = {2, 0, 0};
    // T was assigned directly, so the type bit that announces a translation has to be added by
    // hand.
    object.lType |= MATH_Ci_Translation;
    // An odd value, so that the 1 expected below cannot have been carried over from the pushed
    // matrix.
    object.w = 7.0f;
    ASSERT_EQ(SOFT_l_MatrixStack_Push(&stack, &object), 1);
    MATH_tdst_Matrix_ expected;
    MATH_MulMatrixMatrix(&expected, &object, &base);
    EXPECT_TRUE(rmtest::MatrixNear(*stack.pst_CurrentMatrix, expected));
    EXPECT_FLOAT_EQ(stack.pst_CurrentMatrix->w, 1.0f);
}

TEST(SoftMatrixStack, PopAllUnPopAllResetAndDestroy) {
    SOFT_tdst_MatrixStack_ stack;
    SOFT_l_MatrixStack_Init(&stack);
    const MATH_tdst_Matrix_ step = rmtest::Translation(0, 1, 0);
    for (int i = 0; i < 3; ++i) SOFT_l_MatrixStack_Push(&stack, &step);
    MATH_tdst_Matrix_* top = stack.pst_CurrentMatrix;
    SOFT_MatrixStack_PopAll(&stack);
    EXPECT_EQ(stack.uw_Depth, 0);
    EXPECT_EQ(stack.pst_CurrentMatrix, &stack.dst_Matrix[0]);
    // Works only because PopAll leaves the matrices in place and the old depth recoverable: 3
    // comes back along with the same top pointer.
    SOFT_MatrixStack_UnPopAll(&stack);
    EXPECT_EQ(stack.uw_Depth, 3);
    EXPECT_EQ(stack.pst_CurrentMatrix, top);

    // A null base stands for the identity, in the values and in the type bits alike.
    SOFT_MatrixStack_Reset(&stack, nullptr);
    EXPECT_EQ(stack.uw_Depth, 0);
    EXPECT_TRUE(rmtest::MatrixNear(stack.dst_Matrix[0], rmtest::Translation(0, 0, 0)));
    EXPECT_EQ(stack.dst_Matrix[0].lType & MATH_Ci_Not33Identity, 0);

    SOFT_MatrixStack_Destroy(&stack);
    const MATH_tdst_Matrix_ moved = rmtest::Translation(9, 9, 9);
    SOFT_MatrixStack_Reset(&stack, &moved);
    // The identity from the earlier reset is still there: 0 rather than the 9 of the ignored
    // matrix.
    EXPECT_FLOAT_EQ(stack.dst_Matrix[0].T.x, 0.0f) << "a destroyed stack ignores resets";
    EXPECT_EQ(SOFT_l_MatrixStack_Push(&stack, &moved), 0) << "and refuses pushes";
}

class SoftProject : public ::testing::Test {
protected:
    void SetUp() override {
        // The table reciprocal needs the math module's tables before the first projection.
        MATH_InitModule();
        camera = CAM_tdst_Camera_{};
        camera.ul_Flags = CAM_Cul_Flags_Perspective;
        // Factors and centres differ between x and y, so mixing up the axes changes the results.
        camera.f_FactorX = 320.0f;
        camera.f_FactorY = 300.0f;
        camera.f_CenterX = 320.0f;
        camera.f_CenterY = 224.0f;
    }
    CAM_tdst_Camera_ camera;
};

TEST_F(SoftProject, TableReciprocalIsCloseToTheDivision) {
    for (float z : {0.5f, 1.0f, 3.0f, 10.0f, 1234.5f, -2.0f}) {
        SCOPED_TRACE(z);
        // The tolerance is relative, 0.2 percent of the result: for z = 0.5 the answer may be off
        // by 0.004 from 2.
        EXPECT_NEAR(SOFT_f_TableInverse(z), 1.0f / z, std::fabs(1.0f / z) * 2e-3f);
    }
}

TEST_F(SoftProject, PerspectiveAndOrthographicPointsInPairsAndTheOddOne) {
    const MATH_tdst_Vector_ in[3] = {{1, 2, 4}, {-2, 0, 2}, {0, 0, 8}};
    MATH_tdst_Vector_ out[3];
    // Three points make one pair and a single point left over.
    SOFT_Project(out, in, 3, &camera);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Expectations use the table's reciprocal, not 1 / z, so they match to float precision.
        // For (1, 2, 4) they come to about x = 320 * 0.25 + 320 = 400 and y = 224 - 300 * 0.5 =
        // 74.
        const float inv = SOFT_f_TableInverse(in[i].z);
        EXPECT_FLOAT_EQ(out[i].z, inv);
        EXPECT_FLOAT_EQ(out[i].x, 320.0f * (in[i].x * inv) + 320.0f);
        EXPECT_FLOAT_EQ(out[i].y, 224.0f - 300.0f * (in[i].y * inv));
    }
    // Without the perspective flag there is no division by z: the first point lands at (640,
    // -376).
    camera.ul_Flags = 0;
    SOFT_Project(out, in, 3, &camera);
    EXPECT_FLOAT_EQ(out[0].x, 1 * 320.0f + 320.0f);
    EXPECT_FLOAT_EQ(out[0].y, 224.0f - 2 * 300.0f);
}

TEST_F(SoftProject, TransformAndProjectMarksPointsBehindAPerspectiveCamera) {
    // Moves the depths 4, 5 and 7 to -1, 0 and 2, one for each side of the test and one on its
    // edge.
    const MATH_tdst_Matrix_ shift = rmtest::Translation(0, 0, -5);
    // The camera holds a pointer to this local, which must outlive both calls below.
    camera.pst_ObjectToCameraMatrix = &shift;
    const MATH_tdst_Vector_ in[3] = {{0, 0, 4}, {0, 0, 5}, {1, 1, 7}};
    MATH_tdst_Vector_ out[3];
    SOFT_TransformAndProject(out, in, 3, &camera);
    // The mark is 2 to the 31st, which a float holds exactly, so plain equality works.
    EXPECT_EQ(out[0].x, 2147483648.0f);
    EXPECT_EQ(out[0].y, 2147483648.0f);
    EXPECT_FLOAT_EQ(out[0].z, -1.0f) << "z keeps the camera-space depth";
    EXPECT_EQ(out[1].x, 2147483648.0f) << "z = 0 is behind too";
    // 1 / 2 * 320 + 320 = 480; half a unit of slack covers the table's reciprocal.
    EXPECT_NEAR(out[2].x, 320.0f + 320.0f * 0.5f, 0.5f);
    camera.ul_Flags = 0;
    // Only the first point is redone. Its depth is still -1, yet it now projects to the centre.
    SOFT_TransformAndProject(out, in, 1, &camera);
    EXPECT_FLOAT_EQ(out[0].x, 320.0f) << "orthographic: no sign test";
}

TEST(SoftColor, MulBlendAndAlpha) {
    // Results are cut down per byte, not rounded from the exact product: 255 at 0.75 gives 0xBE =
    // 190, which is 127 + 63, where 191.25 would suggest 191.
    struct Case {
        uint32_t colour;
        float factor;
        uint32_t expected;
        const char* why;
    } cases[] = {
        {0xFFFFFFFFu, 0.5f, 0x7F7F7F7Fu, "half of every byte, no carry"},
        {0xFFFFFFFFu, 0.99f, 0xFFFFFFFFu, "0.98 and above: unchanged"},
        {0x12345678u, 0.98f, 0x12345678u, "the bound itself is unchanged"},
        {0xFFFFFFFFu, 0.01f, 0x00000000u, "0.02 and below: black"},
        {0x80808080u, 0.25f, 0x20202020u, "a quarter"},
        {0xFF00FF00u, 0.75f, 0xBE00BE00u, "three quarters, bytes apart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(COLOR_ul_Mul(c.colour, c.factor), c.expected);
    }
    // Every byte goes halfway from the first colour to the second and is cut down: 0xFF gives
    // 0x7F, 0x80 gives 0x40.
    EXPECT_EQ(COLOR_ul_Blend(0x00000000u, 0xFF804020u, 0.5f), 0x7F402010u);
    EXPECT_EQ(COLOR_ul_Blend(0x10203040u, 0x50607080u, 0.0f), 0x10203040u);
    // Only the top byte is mixed; the other three stay those of the first colour.
    EXPECT_EQ(COLOR_ul_BlendAlpha(0x00112233u, 0xFF445566u, 0.5f), 0x7F112233u);
}

TEST(SoftColor, ComplementAlphaStaysDefinedOverOpaqueAndBelowTheBase) {
    // The expected alpha x is the one that laid over b gives a again: b + x * (1 - b) = a. Over an
    // opaque b the divisor 1 - b is zero, so the last two rows need an answer of their own. The
    // colour bytes are a's throughout.
    struct Case {
        uint32_t a, b, expected;
        const char* why;
    } cases[] = {
        {0xFF123456u, 0x00000000u, 0xFF123456u, "over nothing: a's own alpha"},
        {0xC0123456u, 0x80000000u, 0x80123456u, "(0.7529-0.5020)/(1-0.5020)*255 = 128.5"},
        {0x40123456u, 0x80000000u, 0x00123456u, "below b's alpha: no overlay reaches it"},
        {0x80123456u, 0xFF000000u, 0x00123456u, "over opaque, a translucent"},
        {0xFF123456u, 0xFF000000u, 0xFF123456u, "over opaque, a opaque"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(COLOR_ul_ComputeComplementAlpha(c.a, c.b), c.expected);
    }
}

TEST(SoftColor, HlsToRgb) {
    unsigned char r, g, b;
    COLOR_HLS_to_RGB(0.0, 200.0, 1.0, &r, &g, &b);
    // Lightness is on the scale of the output bytes, so 200 comes back as 200.
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 200);
    EXPECT_EQ(b, 200) << "s = 1 - saturation = 0: grey at the lightness";
    // saturation 0 -> s = 1; lightness 100 > 0.5: m2 = 100 + 1 - 100 = 1, m1 = 199.
    COLOR_HLS_to_RGB(0.0, 100.0, 0.0, &r, &g, &b);
    EXPECT_EQ(g, 199) << "hue 0: green at angle 0 takes m1";
    EXPECT_EQ(r, 1) << "red at 120 takes m2";
    EXPECT_EQ(b, 199) << "blue at -120 + 360 = 240 takes m1";
}

}  // namespace
