// The rotation constraint hanging straight once its father rests, seeing a
// fast father at 16 units a second and keeping inside its cone; its record;
// the rotation return snapping back to rest.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_rotc.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using ObjWriter::Form;

class RotCTest : public BoneRig {
protected:
    // A weight one unit aside and one below its father at the origin.
    MDF_RotC* Hanging(ObjWriter::RotC record) {
        m_father = Make(0, {0.0f, 0.0f, 0.0f});
        m_weight = Make(0, {1.0f, 0.0f, -1.0f});
        Hang(m_weight, m_father);
        auto* r = Loaded<MDF_RotC>(MDF_C_Modifier_RotC, m_weight, ObjWriter::WriteRotC(record, Form::Ordinary));
        if (r != nullptr) r->Reinit();
        return r;
    }
    OBJ_tdst_GameObject_* m_father = nullptr;
    OBJ_tdst_GameObject_* m_weight = nullptr;
};

TEST_F(RotCTest, ItHangsStraightDownAtItsLengthOnceTheRatioSettlesToZero) {
    ObjWriter::RotC r;
    r.settleTime = 0.25f;
    MDF_RotC* rotc = Hanging(r);
    ASSERT_NE(rotc, nullptr);
    EXPECT_NEAR(rotc->f_Length, std::sqrt(2.0f), 1e-5f);
    EXPECT_NE(rotc->ul_RotFlags & MDF_C_RotC_SkipNext, 0u);
    Step(rotc);  // the frame after Reinit is skipped
    EXPECT_FLOAT_EQ(m_weight->pst_GlobalMatrix->T.x, 1.0f);
    Step(rotc, 32);
    EXPECT_FLOAT_EQ(rotc->f_MotionRatio, 0.0f);
    EXPECT_NEAR(m_weight->pst_GlobalMatrix->T.x, 0.0f, 1e-4f);
    EXPECT_NEAR(m_weight->pst_GlobalMatrix->T.z, -std::sqrt(2.0f), 1e-4f);
}

TEST_F(RotCTest, AFatherFasterThanSixteenUnitsASecondIsSeenAtSixteen) {
    ObjWriter::RotC r;
    r.gravity = {0, 0, 0};
    r.speed = 0.0f;  // the direction stays: the velocity shows the father's move alone
    MDF_RotC* rotc = Hanging(r);
    ASSERT_NE(rotc, nullptr);
    rotc->st_Direction = {0.0f, 0.0f, -1.0f};
    rotc->f_Length = 1.0f;
    const struct {
        float jump, seen;
    } cases[] = {{10.0f, 16.0f}, {0.125f, 8.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jump);
        rotc->st_Velocity = {0.0f, 0.0f, 0.0f};
        rotc->st_PreviousAnchor = {0.0f, 0.0f, 0.0f};
        m_father->pst_GlobalMatrix->T.x = c.jump;
        m_clock->SetDT(kStep);
        MATH_tdst_Matrix_ rest = *m_weight->pst_GlobalMatrix;
        GAO_ModifierRotC_Compute(rotc, m_weight->pst_GlobalMatrix, &rest, m_father->pst_GlobalMatrix, nullptr, nullptr, 1);
        EXPECT_NEAR(rotc->st_Velocity.x, -c.seen, 1e-3f);
    }
}

TEST_F(RotCTest, AConeStopsARodThatLeftItFromGoingFurtherOut) {
    // The cone x <= 0 (normal A) and y >= 0 (normal B); the rod starts just
    // past plane A and the father keeps moving to -x, dragging it to +x.
    const struct {
        bool cone;
        bool bounded;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cone);
        ObjWriter::RotC r;
        r.gravity = {0, 0, 0};
        if (c.cone) r.cones = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, -1}}};
        MDF_RotC* rotc = Hanging(r);
        ASSERT_NE(rotc, nullptr);
        rotc->ul_RotFlags &= ~MDF_C_RotC_SkipNext;
        rotc->st_Direction = {0.1f, 0.5f, -1.0f};
        rotc->f_Length = MATH_f_NormVector(&rotc->st_Direction);
        for (int f = 0; f < 16; ++f) {
            m_father->pst_GlobalMatrix->T.x -= 0.05f;
            Step(rotc);
        }
        EXPECT_EQ(rotc->st_Direction.x <= 0.11f, c.bounded) << rotc->st_Direction.x;
        EXPECT_NEAR(MATH_f_NormVector(&rotc->st_Direction), rotc->f_Length, 1e-3f);
    }
    // Without a father it switches itself off.
    OBJ_tdst_GameObject_* alone = Make();
    MDF_RotC lone(alone, nullptr);
    lone.Reinit();
    EXPECT_NE(lone.ul_Flags & MDF_C_Modifier_Inactive, 0u);
}

TEST_F(RotCTest, RecordVersionsAndRefusals) {
    OBJ_tdst_GameObject_* o = Make();
    ObjWriter::RotC r;
    r.tipOffset = {0, 0, 0.5f};
    r.settleTime = 2.0f;
    r.threshold = 3.0f;
    r.windFactor = 4.0f;
    r.cones.resize(2);
    for (uint32_t version = 0; version <= 3; ++version) {
        SCOPED_TRACE(version);
        r.version = version;
        auto* m = Loaded<MDF_RotC>(MDF_C_Modifier_RotC, o, ObjWriter::WriteRotC(r, Form::Ordinary));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->dst_Constraints.size(), 2u);
        EXPECT_FLOAT_EQ(m->f_SettleTime, version >= 2 ? 2.0f : 0.0f);
        EXPECT_FLOAT_EQ(m->f_ThresholdFactor, version >= 3 ? 3.0f : 0.0f);
        EXPECT_FLOAT_EQ(m->f_WindFactor, version >= 1 ? 4.0f : 2.0f);
        EXPECT_FLOAT_EQ(m->f_MotionRatio, 1.0f);
    }
    r.version = 4;
    EXPECT_EQ(Loaded<MDF_RotC>(MDF_C_Modifier_RotC, o, ObjWriter::WriteRotC(r, Form::Ordinary)), nullptr);
    r.version = 3;
    std::vector<uint8_t> bytes = ObjWriter::WriteRotC(r, Form::Ordinary);
    bytes[51] = 0x7F;  // the cone count's high byte
    EXPECT_EQ(Loaded<MDF_RotC>(MDF_C_Modifier_RotC, o, bytes), nullptr);
}

TEST_F(RotCTest, ARotationReturnFastEnoughSnapsItsZAxisBackToRest) {
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* o = Make(0, {0.0f, 0.0f, 1.0f});
    Hang(o, father);
    auto* r = Loaded<MDF_RotR>(MDF_C_Modifier_RotR, o, ObjWriter::WriteRotR({64, 64, 64}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pst_Father, nullptr) << "resolved only at Reinit";
    r->Reinit();
    EXPECT_EQ(r->pst_Father, father);
    for (int f = 0; f < 3; ++f) {
        o->pst_GlobalMatrix->T.x += 0.5f;  // dragged aside: its Z would lean
        Step(r);
        MATH_tdst_Vector_ z;
        MATH_GetRowK(&z, &o->pst_Base->pst_Hierarchy->st_LocalMatrix);
        EXPECT_NEAR(z.z, 1.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace fxtest
