// The lazy follower's lag, its undo after the frame and its inheritance
// from a lazy father; the bone mechanics' record limits and chain; the bone
// refiner's blend.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using LazyTest = BoneRig;
using ObjWriter::Form;

// Checks three modifiers that move bones: the lazy follower, the bone mechanics record and the
// bone refiner. A lazy modifier remembers a place in Reinit, Apply pulls the object's matrix back
// towards it, and UnapplyAll restores the animated matrix once the frame is over. Applied
// modifiers hang on a static list shared by the whole class, so a test that applies one has to
// call UnapplyAll before it ends. The first test needs no objects, as it feeds the lag formula
// directly.
TEST(LazyBetaTest, TheLagFollowsTheFactorOverSubstepsOfTheFrame) {
    const struct {
        // Beta is the share of the way to the target covered in one frame. For factor 0.5 and 0.01
        // s there are 0.01 * 300 = 3 steps, each leaving 0.75 of the distance; 0.421875 is left,
        // so beta is 0.578125.
        float factor, frame, beta;
        const char* why;
    } cases[] = {
        {0.0f, 0.01f, 1.0f, "factor 0 follows exactly"},
        {1.0f, 0.01f, 0.0f, "factor 1 freezes"},
        {0.5f, 0.01f, 1.0f - 0.75f * 0.75f * 0.75f, "three 1/300 steps of 0.75"},
        {0.5f, 0.001f, 0.25f, "one step at least"},
        {0.5f, 0.0f, 0.0f, "no time, no move"},
        {-1.0f, 0.01f, 1.0f, "a factor below 0 follows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NEAR(MDF_Lazy_f_Beta(c.factor, c.frame), c.beta, 1e-6f);
    }
}

TEST_F(LazyTest, APositionLagsOnlyWhileTheFrameIsDrawn) {
    OBJ_tdst_GameObject_* o = Make(0, {0.0f, 0.0f, 0.0f});
    ObjWriter::Lazy l;
    l.factor = 0.5f;
    l.flags = MDF_C_Lazy_Position;
    auto* lazy = Loaded<MDF_Lazy>(MDF_C_Modifier_Lazy, o, ObjWriter::WriteLazy(l, Form::Ordinary));
    ASSERT_NE(lazy, nullptr);
    // Takes the present place, x = 0, as the start of the lag, so it must run before the matrix is
    // moved.
    lazy->Reinit();
    o->pst_GlobalMatrix->T.x = 1.0f;  // the animation moved it
    m_clock->SetDT(0.01f);
    lazy->Apply(nullptr);
    const float beta = 1.0f - 0.75f * 0.75f * 0.75f;
    EXPECT_NEAR(o->pst_GlobalMatrix->T.x, beta, 1e-5f);
    // A second Apply in the same frame must change nothing. Had it lagged again, x would go on
    // from 0.578 to about 0.822.
    lazy->Apply(nullptr);  // applied once a frame
    EXPECT_NEAR(o->pst_GlobalMatrix->T.x, beta, 1e-5f);
    EXPECT_EQ(MDF_Lazy::p_FirsToUnapply, lazy);
    MDF_Lazy::UnapplyAll();
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->T.x, 1.0f) << "the animated place is back after the frame";
    EXPECT_EQ(MDF_Lazy::p_FirsToUnapply, nullptr);
    // The follower goes on from where it was drawn, not from the restored matrix: 0.578 plus 0.578
    // of the remaining 0.422 gives about 0.822.
    lazy->Apply(nullptr);
    EXPECT_NEAR(o->pst_GlobalMatrix->T.x, beta + (1.0f - beta) * beta, 1e-5f) << "the lag carried over";
    // Takes the modifier off the static list before the fixture destroys it.
    MDF_Lazy::UnapplyAll();
}

TEST_F(LazyTest, AChildTakesItsLazyFathersGravityAndFrictionForOneFrame) {
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 2.0f});
    OBJ_tdst_GameObject_* child = Make(0, {0.0f, 0.0f, 1.0f});
    Hang(child, father);
    ObjWriter::Lazy fl;
    fl.flags = MDF_C_Lazy_Position;
    fl.gravity = 5.0f;
    fl.friction = 7.0f;
    fl.factor = 0.0f;
    auto* up = Loaded<MDF_Lazy>(MDF_C_Modifier_Lazy, father, ObjWriter::WriteLazy(fl, Form::Ordinary));
    ASSERT_NE(up, nullptr);
    // The child looks for a lazy modifier among those of its father object, so this one has to be
    // in the father's list and not merely loaded.
    MDF_Modifier_AddToGameObject(father, up);
    m_modifiers.erase(std::find(m_modifiers.begin(), m_modifiers.end(), up));  // the father's list owns it now
    ObjWriter::Lazy cl;
    cl.flags = MDF_C_Lazy_InheritFactor;
    auto* down = Loaded<MDF_Lazy>(MDF_C_Modifier_Lazy, child, ObjWriter::WriteLazy(cl, Form::Ordinary));
    ASSERT_NE(down, nullptr);
    m_clock->SetDT(0.01f);
    // Only the child is applied by the test. The father's Applied flag, checked below, shows that
    // the child's Apply brought him up to date first.
    down->Apply(nullptr);
    EXPECT_FLOAT_EQ(down->f_Gravity, 5.0f);
    EXPECT_FLOAT_EQ(down->f_Friction, 7.0f);
    EXPECT_NE(up->ul_LazyFlags & MDF_C_Lazy_Applied, 0u) << "the father was applied first";
    MDF_Lazy::UnapplyAll();
    // The child's own values, 0 and 40, come back, so the inherited ones never become its record's
    // and are fetched anew in another frame.
    EXPECT_FLOAT_EQ(down->f_Gravity, 0.0f);
    EXPECT_FLOAT_EQ(down->f_Friction, 40.0f);
    EXPECT_EQ(up->ul_LazyFlags & MDF_C_Lazy_Applied, 0u);
}

TEST_F(LazyTest, TheSpringModelKeepsItsVelocityThroughAFrameOfNoTime) {
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 2.0f});
    OBJ_tdst_GameObject_* child = Make(0, {0.0f, 0.0f, 1.0f});
    Hang(child, father);
    ObjWriter::Lazy l;
    l.flags = MDF_C_Lazy_Spring;
    l.factor = 10.0f;
    l.friction = 0.9f;
    l.gravity = -0.1f;
    auto* lazy = Loaded<MDF_Lazy>(MDF_C_Modifier_Lazy, child, ObjWriter::WriteLazy(l, Form::Ordinary));
    ASSERT_NE(lazy, nullptr);
    lazy->Reinit();
    father->pst_GlobalMatrix->T.x = 0.5f;  // the father steps aside: the child swings after it
    m_clock->SetDT(0.02f);
    lazy->Apply(nullptr);
    MDF_Lazy::UnapplyAll();
    // The first frame must leave a real sideways velocity, or the check after the frame of no time
    // would prove nothing.
    const MATH_tdst_Vector_ velocity = lazy->st_Velocity;
    EXPECT_NE(velocity.x, 0.0f);
    m_clock->SetDT(0.0f);
    lazy->Apply(nullptr);
    MDF_Lazy::UnapplyAll();
    // The velocity is checked for NaN first, because a NaN would also pass the comparison with
    // zero below.
    EXPECT_FALSE(std::isnan(lazy->st_Velocity.z));
    EXPECT_FALSE(std::isnan(lazy->st_Velocity.x));
    EXPECT_NE(lazy->st_Velocity.x, 0.0f) << "not divided by a zero frame time";
}

TEST_F(LazyTest, BoneMechanicsKeepsSixteenBonesAndEightEntriesTheLastListedInTheLastSlot) {
    OBJ_tdst_GameObject_* o = Make();
    ObjWriter::BoneMeca m;
    // The bones are numbered 100 to 119, so a slot's value tells which listed bone landed in it.
    for (uint32_t i = 0; i < 20; ++i) m.bones.push_back(100 + i);
    for (uint32_t i = 0; i < 10; ++i) m.entries.push_back({i, {1, 1, 1}, {0, 0, 0}});
    auto* meca = Loaded<MDF_BoneMeca>(MDF_C_Modifier_BoneMeca, o, ObjWriter::WriteBoneMeca(m));
    ASSERT_NE(meca, nullptr);
    // Twenty bones are listed but sixteen slots exist. Slot 14 keeps the fifteenth bone, 114,
    // while slot 15 ends with the last one, 119, and not 115. The ten entries behave alike: slot 7
    // ends with bone 9.
    EXPECT_EQ(meca->ul_NbBones, 16u);
    EXPECT_EQ(meca->aul_Bones[14], 114u);
    EXPECT_EQ(meca->aul_Bones[15], 119u);
    EXPECT_EQ(meca->ul_NbEntries, 8u);
    EXPECT_EQ(meca->ast_Entries[7].ul_Bone, 9u);
    std::vector<uint8_t> cut = ObjWriter::WriteBoneMeca(m);
    // Forty bytes cannot hold even the twenty bone numbers, so the cut falls inside the list.
    cut.resize(40);
    EXPECT_EQ(Loaded<MDF_BoneMeca>(MDF_C_Modifier_BoneMeca, o, cut), nullptr);
}

TEST_F(LazyTest, TheBoneRefinerBlendsItsGrandfatherAndFatherAtTheGrandfathersPlace) {
    OBJ_tdst_GameObject_* grand = Make(0, {0.0f, 0.0f, 3.0f});
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 2.0f});
    OBJ_tdst_GameObject_* bone = Make(0, {0.0f, 0.0f, 1.0f});
    MATH_MakeRotationMatrix_ZAxis(father->pst_GlobalMatrix, 1.0f, 1);
    // The place is set after the rotation is built, so it holds whatever the builder does with the
    // translation.
    father->pst_GlobalMatrix->T = {0.0f, 0.0f, 2.0f};
    Hang(father, grand);
    Hang(bone, father);
    MDF_BoneRefine refine(bone, nullptr);
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        refine.ul_Mode = mode;
        // The bone keeps the result of the first mode when the second runs. The same answer is
        // expected, since the blend is made from the father and grandfather and not from the
        // bone's own matrix.
        refine.Apply(nullptr);
        // The blend of mode 0 is the matrix blend's cheap slerp.
        EXPECT_NEAR(std::atan2(bone->pst_GlobalMatrix->Iy, bone->pst_GlobalMatrix->Ix), 0.5f, 0.02f)
            << "half the father's turn about z";
        EXPECT_FLOAT_EQ(bone->pst_GlobalMatrix->T.z, 3.0f);
    }
}

}  // namespace
}  // namespace fxtest
