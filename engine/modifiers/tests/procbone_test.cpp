// The procedural bone's three kinds and its record: a position blend, a
// collar clear of spheres it misses, a rotation record of version 1, and
// the modifier switching itself off when a bone is missing.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/modifiers/mdf_procbone.h"
#include "engine/modifiers/tests/bone_rig.h"
#include "tools/object/bone_writer.h"

namespace fxtest {
namespace {

using ProcBoneTest = BoneRig;

// The expected point comes from moving A and B by their own offsets, then blending by 0.25: x = 0
// + 0.25 x (4 - 0) = 1, and z = 1 because both offsets raise by 1. The bone starts at 9, 9, 9, so
// a value that Apply failed to write would show.
TEST_F(ProcBoneTest, APositionBlendOfAQuarterPutsTheBoneAQuarterOfTheWay) {
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* bone = Make(0, {9.0f, 9.0f, 9.0f});
    Hang(bone, father);
    OBJ_tdst_GameObject_* a = Make(0, {0.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* b = Make(0, {4.0f, 0.0f, 0.0f});
    ObjWriter::ProceduralBone p;
    p.blend = 0.25f;
    p.offsetA = {0, 0, 1};
    p.offsetB = {0, 0, 1};
    auto* m = Loaded<MDF_ProceduralBone>(MDF_C_Modifier_ProceduralBone, bone, ObjWriter::WriteProceduralBone(p));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ul_Kind, MDF_C_ProcBone_Position);
    // The bones are set by hand in place of a Reinit, so no skeleton has to hold them.
    m->st_Position.pst_A = a;
    m->st_Position.pst_B = b;
    m->Apply(nullptr);
    EXPECT_FLOAT_EQ(bone->pst_GlobalMatrix->T.x, 1.0f);
    EXPECT_FLOAT_EQ(bone->pst_GlobalMatrix->T.z, 1.0f);
    // The father stands at the origin, so the local x must equal the global x of 1.
    EXPECT_FLOAT_EQ(bone->pst_Base->pst_Hierarchy->st_LocalMatrix.T.x, 1.0f) << "the local position follows";
}

// The carrier also stands at the origin, so the sphere centres can be read as world positions. A
// radius of 0.5 puts the near side at 1.2 - 0.5 = 0.7 in the second case and at 0.9 - 0.5 = 0.4 in
// the third.
TEST_F(ProcBoneTest, ACollarMissingBothSpheresStaysAtRest) {
    OBJ_tdst_GameObject_* father = Make(0, {0.0f, 0.0f, 0.0f});
    OBJ_tdst_GameObject_* collar = Make(0, {0.0f, 0.0f, 1.0f});
    Hang(collar, father);
    OBJ_tdst_GameObject_* carrier = Make(0, {0.0f, 0.0f, 0.0f});
    MDF_ProceduralBone m(collar, nullptr);
    m.ul_Kind = MDF_C_ProcBone_Collar;
    // Both spheres are the same one on the same carrier, yet the expected push is 0.3 and not 0.6:
    // two equal hits must not add up.
    m.st_Collar.pst_Bone1 = m.st_Collar.pst_Bone2 = carrier;
    m.st_Collar.f_PushLimit = 0.5f;
    const struct {
        MATH_tdst_Vector_ centre;
        float z;
        const char* why;
    } cases[] = {
        {{5.0f, 0.0f, 1.0f}, 1.0f, "the line along Z misses: t clamps to 0"},
        {{0.0f, 0.0f, 1.2f}, 0.7f, "the sphere's near side is 0.3 below: pushed down by 0.3"},
        {{0.0f, 0.0f, 0.9f}, 0.5f, "0.6 below: pushed no further than the limit of 0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Apply leaves its push in the global matrix, so the collar goes back to z = 1 before the
        // next case.
        collar->pst_GlobalMatrix->T = {0.0f, 0.0f, 1.0f};
        m.st_Collar.st_Centre1 = m.st_Collar.st_Centre2 = c.centre;
        m.st_Collar.f_Radius1 = m.st_Collar.f_Radius2 = 0.5f;
        m.Apply(nullptr);
        EXPECT_NEAR(collar->pst_GlobalMatrix->T.z, c.z, 1e-5f);
    }
}

TEST_F(ProcBoneTest, ARotationRecordOfVersionOneIsReadAsAPositionRecord) {
    OBJ_tdst_GameObject_* owner = Make();
    ObjWriter::ProceduralBone p;
    p.version = 1;
    p.kind = 1;
    // The value 7 for c differs from the 0 expected after loading, which makes the dropped field
    // visible.
    p.a = 3, p.b = 4, p.blend = 0.75f, p.c = 7, p.offsetA = {1, 2, 3};
    const std::vector<uint8_t> bytes = ObjWriter::WriteProceduralBone(p);
    // The parts add up to 55 bytes, which pins the writer's layout before the loader is tried on
    // it.
    EXPECT_EQ(bytes.size(), 4u + 4u + 1u + 6u + 4u + 36u);
    auto* m = Loaded<MDF_ProceduralBone>(MDF_C_Modifier_ProceduralBone, owner, bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ul_Kind, MDF_C_ProcBone_Rotation);
    EXPECT_EQ(m->st_Rotation.uc_A, 3);
    EXPECT_EQ(m->st_Rotation.uc_B, 4);
    EXPECT_FLOAT_EQ(m->st_Rotation.f_Blend, 0.75f);
    EXPECT_EQ(m->st_Position.uc_C, 0) << "the rest of the position record is dropped";
    // No skeleton holds its bones: it switches itself off until a refresh finds them.
    m->Reinit();
    EXPECT_NE(m->ul_Flags & MDF_C_Modifier_Inactive, 0u);
    // The same record as version 2 with kind 3 and aim1 = 6 is refused whole: Loaded gives null.
    p.version = 2;
    p.kind = 3;
    p.aim1 = 6;
    EXPECT_EQ(Loaded<MDF_ProceduralBone>(MDF_C_Modifier_ProceduralBone, owner, ObjWriter::WriteProceduralBone(p)), nullptr);
}

TEST(ProcBoneMathTest, ElevationHeadingAndTheLineToASphere) {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    EXPECT_FLOAT_EQ(getBoneElevation(&m), 0.0f);
    EXPECT_FLOAT_EQ(getBoneHeading(&m), 0.0f);
    // The heading is read from Jz as an arcsine, so 0.5 gives about 0.5236 radians.
    m.Jz = 0.5f;
    EXPECT_NEAR(getBoneHeading(&m), std::asin(0.5f), 1e-6f);
    MATH_tdst_Matrix_ frame;
    MATH_SetIdentityMatrix(&frame);
    MATH_SetIdentityMatrix(&m);
    // The line runs along Z from the origin: a centre at 2 less a radius of 1 gives 1.
    EXPECT_FLOAT_EQ(LineToSphere(m, {0.0f, 0.0f, 2.0f}, 1.0f, frame), 1.0f) << "the near side of the sphere";
    // The centre lies 3 to the side, beyond the radius of 1, and 10000 is the result that stands
    // for no hit.
    EXPECT_FLOAT_EQ(LineToSphere(m, {3.0f, 0.0f, 2.0f}, 1.0f, frame), 10000.0f) << "a miss";
}

}  // namespace
}  // namespace fxtest
