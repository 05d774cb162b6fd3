// The leg solver's knee, an object's time step up its hierarchy, the
// animated scale's noise, the pastes and the special look-at's modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/modifiers/mdf_transform.h"
#include "engine/modifiers/tests/effects_rig.h"
#include "engine/world/object/obj_bv.h"
#include "render/model/cam.h"
#include "tools/object/effects_writer.h"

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

// The camera at (0, -10, 0) with the identity's rows (right x, second axis
// y, viewing direction z); its projection puts the screen point (0, 0) at
// 100 pixels right and 50 up of its centre, 50 pixels a unit at depth 1.
// Worked by hand:
// - mode 0 at 5: placed at (0, -10, 5), rows x, -z, -y; the view's extent
//   there is (100 x 5 / 50, 50 x 5 / 50) = (10, 5), over an oriented box
//   whose first vector is (2, 1, 4): scales 10 / 2, 1 and -(5 / 4);
// - mode 1 at 6 around a target at the origin: d = (0, -10, 0), the
//   circle's centre at d x 36 / 100 = (0, -3.6, 0), its radius
//   sqrt(36 - 3.6^2) = 4.8: scales 0.048, 1, 0.048; rows x, y, z;
// - mode 2 aims y away from a target at (0, -4, 0): rows x, y, z, the
//   position kept.
TEST_F(TransformTest, TheSpecialLookAtPlacesAPlaneASilhouetteOrAnAim) {
    m_device->st_Camera.st_Matrix.T = {0.0f, -10.0f, 0.0f};
    m_device->st_Camera.ul_Flags |= CAM_Cul_Flags_Perspective;
    m_device->st_Camera.l_ViewportOffsetX = 100;
    m_device->st_Camera.l_ViewportOffsetY = -50;
    m_device->st_Camera.f_CenterX = m_device->st_Camera.f_CenterY = 0.0f;
    m_device->st_Camera.f_FactorX = m_device->st_Camera.f_FactorY = 50.0f;
    OBJ_tdst_GameObject_* target = Make(0, {0.0f, 0.0f, 0.0f});
    struct Case {
        uint32_t mode;
        float distance;
        MATH_tdst_Vector_ targetAt, position, rows[3], scales;
        bool scaled;
        const char* why;
    } cases[] = {
        {0, 5.0f, {0, 0, 0}, {0, -10, 5}, {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {5.0f, 1.0f, -1.25f}, true, "screen plane"},
        {1, 6.0f, {0, 0, 0}, {0, -3.6f, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.048f, 1.0f, 0.048f}, true, "silhouette"},
        {2, 5.0f, {0, -4, 0}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, false, "aim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* owner = Make(OBJ_C_IdentityFlag_OBBox);
        OBJ_ChangeIdentityFlags(owner, owner->ul_IdentityFlags | OBJ_C_IdentityFlag_OBBox, owner->ul_IdentityFlags);
        ASSERT_NE(owner->pst_BV, nullptr);
        owner->pst_BV[12] = 2.0f, owner->pst_BV[13] = 1.0f, owner->pst_BV[14] = 4.0f;
        target->pst_GlobalMatrix->T = c.targetAt;
        ObjWriter::SpecialLookAt record;
        record.mode = c.mode;
        record.distance = c.distance;
        auto* m = Load<MDF_SpecialLookAt>(owner, MDF_C_Modifier_SpecialLookAt, ObjWriter::WriteSpecialLookAt(record));
        m->pst_Target = target;
        m_device->pst_CurrentGameObject = owner;
        m->Apply(nullptr);
        const MATH_tdst_Matrix_& g = *owner->pst_GlobalMatrix;
        EXPECT_NEAR(g.T.x, c.position.x, 1e-4f);
        EXPECT_NEAR(g.T.y, c.position.y, 1e-4f);
        EXPECT_NEAR(g.T.z, c.position.z, 1e-4f);
        const float rows[3][3] = {{g.Ix, g.Iy, g.Iz}, {g.Jx, g.Jy, g.Jz}, {g.Kx, g.Ky, g.Kz}};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(r);
            EXPECT_NEAR(rows[r][0], c.rows[r].x, 1e-5f);
            EXPECT_NEAR(rows[r][1], c.rows[r].y, 1e-5f);
            EXPECT_NEAR(rows[r][2], c.rows[r].z, 1e-5f);
        }
        EXPECT_EQ((g.lType & 8) != 0, c.scaled);
        if (c.scaled) {
            EXPECT_NEAR(g.Sx, c.scales.x, 1e-3f);
            EXPECT_NEAR(g.Sy, c.scales.y, 1e-3f);
            EXPECT_NEAR(g.Sz, c.scales.z, 1e-3f);
        }
        // Without a target the silhouette and the aim leave the matrix alone.
        if (c.mode != 0) {
            const MATH_tdst_Matrix_ before = g;
            m->pst_Target = nullptr;
            m->Apply(nullptr);
            EXPECT_EQ(std::memcmp(&before, owner->pst_GlobalMatrix, sizeof before), 0);
        }
    }
    m_device->pst_CurrentGameObject = nullptr;
}

// The record: the channel only from version 29; the target key is
// resolved only without a group rank.
TEST_F(TransformTest, TheSpecialLookAtRecordKeepsTheModesLowByteAndItsChannelFromVersion29) {
    struct Case {
        uint32_t version, mode;
        int32_t rank, channel;
        int8_t keptMode;
        int32_t keptChannel;
    } cases[] = {{28, 0x101, -1, 4, 1, -1}, {29, 0x2, 3, 4, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ObjWriter::SpecialLookAt record;
        record.version = c.version;
        record.mode = c.mode;
        record.groupRank = c.rank;
        record.channel = c.channel;
        record.distance = 7.5f;
        auto* m = Load<MDF_SpecialLookAt>(Make(), MDF_C_Modifier_SpecialLookAt, ObjWriter::WriteSpecialLookAt(record));
        EXPECT_EQ(m->c_Mode, c.keptMode);
        EXPECT_EQ(m->l_Channel, c.keptChannel);
        EXPECT_EQ(m->l_GroupRank, c.rank);
        EXPECT_EQ(m->f_Distance, 7.5f);
        EXPECT_EQ(m->pst_Target, nullptr);
    }
    MDF_SpecialLookAt cut(Make(), nullptr);
    std::vector<char> shortRecord(12, 0);
    EXPECT_GT(cut.Load(shortRecord.data(), 12), 12u) << "a record cut short is refused";
}

}  // namespace
}  // namespace fxtest
