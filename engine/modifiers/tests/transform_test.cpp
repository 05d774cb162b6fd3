// The leg solver's knee, an object's time step up its hierarchy, the
// animated scale's noise and the pastes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_transform.h"
#include "engine/modifiers/tests/effects_rig.h"

namespace fxtest {
namespace {

using TransformTest = EffectsRig;

TEST_F(TransformTest, EqualBonesReachingAtLengthRootTwoMakeARightAngledKnee) {
    MATH_tdst_Matrix_ upper, middle, end;
    MATH_SetIdentityMatrix(&upper);
    MATH_SetIdentityMatrix(&middle);
    MATH_SetIdentityMatrix(&end);
    end.T = {1.0f, 1.0f, 0.0f};  // at sqrt(2) from the hip
    upper.Kx = 0.0f, upper.Ky = 0.0f, upper.Kz = 1.0f;
    GAO_ModifierLegLink_Compute(&upper, &middle, &end, 1.0f, 1.0f);
    MATH_tdst_Vector_ thigh, shin;
    MATH_SubVector(&thigh, &middle.T, &upper.T);
    MATH_SubVector(&shin, &end.T, &middle.T);
    EXPECT_NEAR(MATH_f_NormVector(&thigh), 1.0f, 2e-3f);
    EXPECT_NEAR(MATH_f_NormVector(&shin), 1.0f, 2e-3f);
    EXPECT_NEAR(MATH_f_DotProduct(&thigh, &shin), 0.0f, 2e-3f) << "a right angle at the knee";
    MATH_tdst_Vector_ row2;
    MATH_GetRowK(&row2, &upper);
    EXPECT_NEAR(MATH_f_DotProduct(&row2, &thigh), 1.0f, 2e-3f) << "the hip's Z follows the thigh";

    // Out of reach: the root of |a^2 - x^2|, no NaN.
    MATH_SetIdentityMatrix(&upper);
    end.T = {5.0f, 0.0f, 0.0f};
    GAO_ModifierLegLink_Compute(&upper, &middle, &end, 1.0f, 1.0f);
    EXPECT_FALSE(std::isnan(middle.T.x) || std::isnan(middle.T.y) || std::isnan(middle.T.z));
}

TEST_F(TransformTest, TheTimeStepTakesTheFactorOfTheFirstAnimatedObjectUpTheHierarchy) {
    m_clock->Update();
    OBJ_tdst_GameObject_* animated = Make(OBJ_C_IdentityFlag_Anims);
    animated->pst_Extended->f_TimeFactor = 0.5f;
    OBJ_tdst_GameObject_* plain = Make();
    plain->pst_Extended->f_TimeFactor = 2.0f;
    struct Case {
        OBJ_tdst_GameObject_* object;
        int32_t running;
        float expected;
        const char* why;
    } cases[] = {
        {animated, 1, 0.5f * kStep, "its own factor"},
        {plain, 1, 2.0f * kStep, "no animated object: its own extended part"},
        {nullptr, 1, 0.0f, "no object"},
        {animated, 0, 0.0f, "engine stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_running = c.running;
        EXPECT_FLOAT_EQ(GAO_GetDT(c.object), c.expected);
    }
    m_running = 1;
}

TEST_F(TransformTest, AnAnimatedScaleWithoutFrequencyHoldsOneScaleInsideItsRange) {
    OBJ_tdst_GameObject_* o = Make();
    MDF_AnimatedScale scale(o, nullptr);
    scale.st_Min = {1.0f, 2.0f, 3.0f};
    scale.st_Max = {2.0f, 4.0f, 6.0f};
    MATH_tdst_Vector_ first{};
    for (int f = 0; f < 3; ++f) {
        m_clock->Update();
        scale.Apply(nullptr);
        if (f == 0) first = scale.st_Current;
        EXPECT_EQ(scale.st_Current.x, first.x);
        EXPECT_GE(scale.st_Current.x, 1.0f);
        EXPECT_LE(scale.st_Current.x, 2.0f);
        EXPECT_GE(scale.st_Current.z, 3.0f);
        EXPECT_LE(scale.st_Current.z, 6.0f);
        scale.Unapply(nullptr);
    }
    MATH_tdst_Vector_ back;
    MATH_GetScale(&back, o->pst_GlobalMatrix);
    EXPECT_NEAR(back.x, 1.0f, 1e-6f) << "the saved scale is put back";
}

TEST_F(TransformTest, PastesCopyTheSourcesRotationOrPosition) {
    OBJ_tdst_GameObject_* source = Make(0, {4, 5, 6});
    source->pst_GlobalMatrix->Ix = 0, source->pst_GlobalMatrix->Iy = 1;
    source->pst_GlobalMatrix->Jx = -1, source->pst_GlobalMatrix->Jy = 0;
    OBJ_tdst_GameObject_* owner = Make(0, {1, 2, 3});
    MDF_Paste rotation(owner, MDF_C_Modifier_RotationPaste, nullptr);
    rotation.pst_Source = source;
    rotation.Apply(nullptr);
    EXPECT_EQ(owner->pst_GlobalMatrix->Iy, 1.0f);
    EXPECT_EQ(owner->pst_GlobalMatrix->T.x, 1.0f) << "the position kept";
    MDF_Paste translation(owner, MDF_C_Modifier_TranslationPaste, nullptr);
    translation.pst_Source = source;
    translation.Apply(nullptr);
    EXPECT_EQ(owner->pst_GlobalMatrix->T.y, 5.0f);
    MDF_Paste none(owner, MDF_C_Modifier_TranslationPaste, nullptr);
    owner->pst_GlobalMatrix->T.y = 9.0f;
    none.Apply(nullptr);
    EXPECT_EQ(owner->pst_GlobalMatrix->T.y, 9.0f) << "no source: unchanged";
}

}  // namespace
}  // namespace fxtest
