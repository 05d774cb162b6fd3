// The script bounding-volume and collision functions: corners read and set
// by kind, and the collision instance's two fields.
#include <cstring>

#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj_bv.h"
#include "script/library/ai_collide.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

using CollideTest = LibraryTest;

// The comparison is exact, which works because the tests use small whole numbers that a float
// holds without rounding. A failed component does not stop the others from being checked.
void ExpectVector(const MATH_tdst_Vector_& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST_F(CollideTest, CornersAreTheBoxsOwnOrTheRadiusOfASphereOrCylinder) {
    OBJ_tdst_GameObject_* box = Make(0);
    OBJ_tdst_GameObject_* sphere = Make(0);
    OBJ_tdst_GameObject_* cylinder = Make(0);
    ASSERT_NE(box->pst_BV, nullptr);
    float* b = box->pst_BV;
    // Each float gets its index plus one, so a value read back tells where it came from: the
    // minimum 7, 8, 9 lies at indices 6 to 8 and the maximum 10, 11, 12 at 9 to 11.
    for (int i = 0; i < 12; ++i) b[i] = static_cast<float>(i + 1);
    MATH_tdst_Vector_ centre = {1, 1, 1};
    const MATH_tdst_Vector_ one = {1, 1, 1};
    OBJ_BV_InitSphereBV(sphere->pst_BV, &centre, 2.0f, &one);
    OBJ_BV_InitSphereBV(cylinder->pst_BV, &centre, 3.0f, &one);
    OBJ_BV_ChangeType(cylinder->pst_BV, OBJ_C_BV_Cylinder);
    // The radius lies at index 3 and is what the maximum corner of the cylinder answers below.
    cylinder->pst_BV[3] = 3.0f;

    EXPECT_EQ(AI_EvalFunc_BVTypeGet_C(box), 1);
    EXPECT_EQ(AI_EvalFunc_BVTypeGet_C(sphere), 2);
    EXPECT_EQ(AI_EvalFunc_BVTypeGet_C(cylinder), 3);
    EXPECT_EQ(AI_EvalFunc_BVTypeGet_C(nullptr), 0);

    MATH_tdst_Vector_ v;
    AI_EvalFunc_BVMinGet_C(box, &v);
    ExpectVector(v, 7, 8, 9);
    AI_EvalFunc_BVMaxGet_C(box, &v);
    ExpectVector(v, 10, 11, 12);
    AI_EvalFunc_BVMinGet_C(sphere, &v);
    // The corners are the radius alone. With the centre 1, 1, 1 added, the minimum would be -1
    // rather than -2.
    ExpectVector(v, -2, -2, -2);
    AI_EvalFunc_BVMaxGet_C(sphere, &v);
    ExpectVector(v, 2, 2, 2);
    AI_EvalFunc_BVMaxGet_C(cylinder, &v);
    ExpectVector(v, 3, 3, 3);

    MATH_tdst_Vector_ corner = {-5, -6, -7};
    AI_EvalFunc_BVMinSet_C(box, &corner);
    AI_EvalFunc_BVMinGet_C(box, &v);
    ExpectVector(v, -5, -6, -7);
    // A set corner is written twice: the minimum at indices 6 to 8 and also at 0 to 2. The maximum
    // likewise goes to 9 to 11 and 3 to 5, of which one float each is checked below.
    EXPECT_EQ(b[0], -5.0f) << "the global corner too";
    corner = {5, 6, 7};
    AI_EvalFunc_BVMaxSet_C(box, &corner);
    EXPECT_EQ(b[3], 5.0f);
    EXPECT_EQ(b[11], 7.0f);

    // Comparing all twelve floats as bytes shows a write anywhere in the volume, not just in the
    // corners the getters read.
    float before[12];
    std::memcpy(before, sphere->pst_BV, sizeof(before));
    AI_EvalFunc_BVMinSet_C(sphere, &corner);
    AI_EvalFunc_BVMaxSet_C(sphere, &corner);
    EXPECT_EQ(std::memcmp(before, sphere->pst_BV, sizeof(before)), 0) << "a sphere keeps its volume";
}

TEST_F(CollideTest, ActivationSetAndStartMatrixNeedACollisionInstance) {
    OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_ExtendedObject);
    MATH_tdst_Matrix_ start{};
    COL_tdst_Instance_ instance{};
    instance.uw_ActivationSet = 0x00F0;
    instance.pst_OldMatrix = &start;
    // The base, the instance and the matrix are locals lent to the object, which outlives them, so
    // the pointer is set back to null at the end.
    COL_tdst_Base_ base{nullptr, &instance, nullptr};
    AI_EvalFunc_COLSetActivationSet_C(o, 1, 0);  // no collision base yet
    o->pst_Extended->pst_Col = &base;

    AI_EvalFunc_COLSetActivationSet_C(o, 0x10003, 0x30);
    // The second argument is set and the third cleared: 0x00F0 without 0x30 is 0x00C0, with
    // 0x10003 added it is 0x100C3, and 16 bits keep 0x00C3.
    EXPECT_EQ(instance.uw_ActivationSet, 0x00C3) << "cleared, then set, kept to 16 bits";
    MATH_tdst_Vector_ at = {1, 2, 3};
    AI_EvalFunc_COLStartMatrixSet_C(o, &at);
    // The position goes to the translation of the matrix that pst_OldMatrix points to.
    EXPECT_EQ(start.T.x, 1.0f);
    EXPECT_EQ(start.T.z, 3.0f);
    AI_EvalFunc_COLSetActivationSet_C(nullptr, 1, 0);
    o->pst_Extended->pst_Col = nullptr;
}

TEST_F(CollideTest, RaysWithoutDirectionOrWorldMeetNothing) {
    MATH_tdst_Vector_ origin = {0, 0, 0};
    MATH_tdst_Vector_ zero = {0, 0, 0};
    EXPECT_EQ(AI_EvalFunc_COLRayBVVector_C(nullptr, &origin, &zero, 1, 0, 0), nullptr);
    EXPECT_EQ(AI_EvalFunc_COLRayBVVector_C(nullptr, &origin, nullptr, 1, 0, 0), nullptr);
    // This ray has a valid direction and length, so the missing world is the only reason left for
    // a null answer. The world is put back below for what runs after it.
    WOR_gpst_CurrentWorld = nullptr;
    MATH_tdst_Vector_ down = {0, 0, -1};
    EXPECT_EQ(AI_EvalFunc_COLRayBVDist_C(nullptr, &origin, &down, 10.0f, 1, 0, 0), nullptr);
    WOR_gpst_CurrentWorld = m_world;
    EXPECT_EQ(AI_EvalFunc_COLBVPivotCollide_C(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace libtest
