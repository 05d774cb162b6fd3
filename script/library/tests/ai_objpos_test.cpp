// The script position, orientation and hierarchy functions: moves scaled by
// the event ratio, turns of a child in place or about the world, the
// position of children and the main actor, and changing fathers.
#include <numbers>

#include "engine/world/dynload.h"
#include "engine/world/object/obj_hie.h"
#include "script/ai_runtime.h"
#include "script/library/ai_objpos.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Places objects through the script functions and checks the global and local matrices that
// result. Several cases start from a father and child two units apart, change one matrix and then
// see which script call brings the other up to date. A child's global matrix does not follow when
// its father is moved directly, so the expected numbers depend on which call refreshes it first.
// The remaining cases build lone objects or a chain of bones of their own.
constexpr float kQuarter = std::numbers::pi_v<float> / 2;

// The reason goes into a scoped trace, so a failure reported from inside this helper still names
// the caller's case. The tolerance is needed because a float quarter turn leaves tiny residues
// where the expected value is 0.
void ExpectNear(const MATH_tdst_Vector_& v, float x, float y, float z, const char* why = "") {
    SCOPED_TRACE(why);
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

class ObjPosTest : public LibraryTest {
protected:
    // A father at (10, 0, 0) and its child at (12, 0, 0).
    void Family() {
        // Linking keeps both world positions, so the child's local offset becomes 12 - 10 = 2. The
        // expectations on the local matrix in the tests below start from that 2.
        father = Make(0, 10.0f);
        child = Make(OBJ_C_IdentityFlag_BaseObject, 12.0f);
        (void)OBJ_HierarchySet(child, father);
    }
    // Both stay null until Family runs; tests that build their own objects never touch them.
    OBJ_tdst_GameObject_* father = nullptr;
    OBJ_tdst_GameObject_* child = nullptr;
};

TEST_F(ObjPosTest, MovesAreScaledByTheEventRatioOnlyWhileEventsRun) {
    OBJ_tdst_GameObject_* o = Make(0);
    MATH_tdst_Vector_ move = {3, 0, 0};
    AI_EvalFunc_OBJMove_C(o, &move);
    ExpectNear(o->pst_GlobalMatrix->T, 3, 0, 0);
    // With no event running the caller's vector must come back unchanged. The same vector is
    // passed again below, where 3 + 3 * 1 gives the 6.
    ExpectNear(move, 3, 0, 0);
    // The event tracks report a ratio of 1 until they are built: the move
    // is scaled by it in place, as the caller's vector shows.
    m_calls.eventRunning = true;
    AI_EvalFunc_OBJMove_C(o, &move);
    ExpectNear(o->pst_GlobalMatrix->T, 6, 0, 0);

    // The flag is cleared before the local move so that no ratio takes part. After the quarter
    // turn the local (1, 0, 0) points along the world's (0, 1, 0), which takes (6, 0, 0) to (6, 1,
    // 0).
    m_calls.eventRunning = false;
    AI_EvalFunc_OBJRotateGlobalZ_C(o, kQuarter);
    MATH_tdst_Vector_ local = {1, 0, 0};
    AI_EvalFunc_OBJMoveLocal_C(o, &local);
    ExpectNear(o->pst_GlobalMatrix->T, 6, 1, 0, "along the object's own x, now the world's y");
}

TEST_F(ObjPosTest, AChildTurnsInPlaceLocallyAndAboutTheWorldGlobally) {
    Family();
    // The local offset of 2 has to survive the turn, so the world position stays 10 + 2 = 12. The
    // y axis (0, 1, 0) turns to (-1, 0, 0), and the sight, its negation, becomes (1, 0, 0).
    AI_EvalFunc_OBJRotateLocalZ_C(child, kQuarter);
    ExpectNear(OBJ_pst_GetLocalMatrix(child)->T, 2, 0, 0);
    ExpectNear(child->pst_GlobalMatrix->T, 12, 0, 0);
    MATH_tdst_Vector_ sight;
    AI_EvalFunc_OBJ_SightGet_C(child, &sight);
    ExpectNear(sight, 1, 0, 0, "the negated y axis turned a quarter");

    // A global turn changes the axes only; the local matrix is recomputed
    // from the new global one.
    OBJ_pst_GetLocalMatrix(child)->T.y = 0.5f;
    // Only the local matrix was edited, so the global one still has y = 0 at this point. The 0.5
    // expected below can appear only if the call composes father and local before it turns the
    // axes.
    AI_EvalFunc_OBJRotateGlobalZ_C(child, kQuarter);
    ExpectNear(child->pst_GlobalMatrix->T, 12, 0.5f, 0, "refreshed from the local matrix first");
    ExpectNear(OBJ_pst_GetLocalMatrix(child)->T, 2, 0.5f, 0);
    AI_EvalFunc_OBJ_SightGet_C(child, &sight);
    ExpectNear(sight, 0, 1, 0, "two quarter turns about z");
}

TEST_F(ObjPosTest, ANullTurnStillRefreshesAChildFromItsLocalMatrix) {
    Family();
    MATH_tdst_Vector_ moved = {30, 0, 0};
    // Moving the father directly leaves the child's global matrix at 12. The zero rotation that
    // follows must still compose 30 + 2 = 32 instead of returning early.
    OBJ_SetAbsolutePosition(father, &moved);
    MATH_tdst_Vector_ none = {0, 0, 0};
    AI_EvalFunc_OBJRotateLocal_C(child, &none);
    ExpectNear(child->pst_GlobalMatrix->T, 32, 0, 0);
    ExpectNear(OBJ_pst_GetLocalMatrix(child)->T, 2, 0, 0);
    const MATH_tdst_Matrix_ before = *child->pst_GlobalMatrix;
    AI_EvalFunc_OBJRotateGlobalX_C(child, 0.0f);
    // Compared exactly, without a tolerance: a turn by zero about the world must give back the
    // very same x.
    EXPECT_EQ(child->pst_GlobalMatrix->T.x, before.T.x);
}

TEST_F(ObjPosTest, PositionsOfChildrenAndTheMainActor) {
    Family();
    MATH_tdst_Vector_ moved = {40, 0, 0};
    OBJ_SetAbsolutePosition(father, &moved);
    MATH_tdst_Vector_ p;
    // The child's stored global matrix still says 12 here; the answer 40 + 2 = 42 shows that the
    // position is composed from the father's present place.
    AI_EvalFunc_OBJGetPos_C(child, &p);
    ExpectNear(p, 42, 0, 0);
    MATH_tdst_Vector_ to = {50, 5, 0};
    // The target is given in world coordinates, so the new local offset is (50, 5, 0) - (40, 0, 0)
    // = (10, 5, 0).
    AI_EvalFunc_OBJSetPos_C(child, &to);
    ExpectNear(OBJ_pst_GetLocalMatrix(child)->T, 10, 5, 0, "the local matrix follows");
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchyGet_C(child), father);
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchyGet_C(father), nullptr);

    // Main actor 0 restarts portal streaming, even without moving.
    DynamicLoading::Manager::InitializeInstance();
    DynamicLoading::Manager* streaming = DynamicLoading::Manager::GetInstance();
    ASSERT_NE(streaming, nullptr);
    // The address of a local vector stands in as a portal. It is only compared, never read
    // through, and the main actor's call has set the field to null before the manager is shut
    // down.
    cPortal* portal = reinterpret_cast<cPortal*>(&moved);
    streaming->m_pCurrentPortal = portal;
    // The father already stands at this position, so the two calls differ only in whether it is
    // listed as a main actor.
    AI_EvalFunc_OBJSetPos_C(father, &moved);
    EXPECT_EQ(streaming->m_pCurrentPortal, portal) << "not a main actor";
    AI_gpst_MainActors[0] = father;
    AI_EvalFunc_OBJSetPos_C(father, &moved);
    EXPECT_EQ(streaming->m_pCurrentPortal, nullptr);
    // The table is global; a pointer left here would outlive the test's object.
    AI_gpst_MainActors[0] = nullptr;
    DynamicLoading::Manager::ShutdownInstance();
}

TEST_F(ObjPosTest, ABonesPositionIsComposedUpToItsSkeletonsReference) {
    // top (0) <- reference (100) <- upper bone (101) <- lower bone (101, 2).
    static OBJ_tdst_GameObject_* s_reference = nullptr;
    OBJ_tdst_GameObject_* top = Make(0, 0.0f);
    s_reference = Make(OBJ_C_IdentityFlag_BaseObject, 100.0f);
    OBJ_tdst_GameObject_* upper = Make(OBJ_C_IdentityFlag_Bone | OBJ_C_IdentityFlag_BaseObject, 101.0f);
    OBJ_tdst_GameObject_* lower = Make(OBJ_C_IdentityFlag_Bone | OBJ_C_IdentityFlag_BaseObject, 101.0f);
    lower->pst_GlobalMatrix->T.y = 2.0f;
    (void)OBJ_HierarchySet(s_reference, top);
    (void)OBJ_HierarchySet(upper, s_reference);
    (void)OBJ_HierarchySet(lower, upper);
    // The top moves; the reference's global matrix is not refreshed.
    MATH_tdst_Vector_ moved = {50, 0, 0};
    OBJ_SetAbsolutePosition(top, &moved);
    MATH_tdst_Vector_ p;
    // The local offsets are 100 for the reference, 1 for the upper bone and (0, 2) for the lower
    // one. From the moved top that makes 50 + 100 + 1 = 151.
    AI_EvalFunc_OBJGetPos_C(lower, &p);
    ExpectNear(p, 151, 2, 0, "without a skeleton: the whole hierarchy, as any object");
    // Once a reference is reported, the climb stops there and starts from its stale global matrix,
    // still at 100, which gives 100 + 1 = 101. The lambda captures nothing and reads the static
    // pointer instead.
    OBJ_g_Services.ANI_pst_GetReference = [](OBJ_tdst_GameObject_*) { return s_reference; };
    AI_EvalFunc_OBJGetPos_C(lower, &p);
    ExpectNear(p, 101, 2, 0, "locals composed onto the reference's own global matrix");
    MATH_tdst_Vector_ sight;
    AI_EvalFunc_OBJ_SightGet_C(lower, &sight);
    ExpectNear(sight, 0, -1, 0);
}

TEST_F(ObjPosTest, OrientingAndAxes) {
    OBJ_tdst_GameObject_* o = Make(0, 0.0f);
    OBJ_tdst_GameObject_* target = Make(0, 5.0f);
    // The target lies five units along x, and the sight is the unit direction towards it, not the
    // distance.
    AI_EvalFunc_OBJ_OrientTo_C(o, target);
    MATH_tdst_Vector_ sight;
    AI_EvalFunc_OBJ_SightGet_C(o, &sight);
    ExpectNear(sight, 1, 0, 0);
    AI_EvalFunc_OBJ_OrientTo_C(o, nullptr);  // nothing
    MATH_tdst_Vector_ banking, horizon;
    AI_EvalFunc_OBJ_BankingGet_C(o, &banking);
    ExpectNear(banking, 0, 0, 1);
    AI_EvalFunc_OBJ_HorizonGet_C(o, &horizon);
    // With the sight along x and the banking along z the horizon must lie along y; either sign is
    // accepted.
    EXPECT_NEAR(std::fabs(horizon.y), 1.0f, 1e-5f);

    // The target is turned first so that its axes differ from those of o; otherwise the matrix
    // comparison below could pass without any axes being copied.
    AI_EvalFunc_OBJRotateGlobalZ_C(target, 1.0f);
    AI_EvalFunc_OBJ_RejoinAndOrient_C(o, target);
    ExpectNear(o->pst_GlobalMatrix->T, 5, 0, 0);
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->Ix, target->pst_GlobalMatrix->Ix);
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->Jy, target->pst_GlobalMatrix->Jy);

    // A sight parallel to the world's z; only the sight itself is checked, not how the other two
    // axes are settled.
    MATH_tdst_Vector_ along = {0, 0, -1};
    AI_EvalFunc_OBJ_SightSet_C(o, &along);
    AI_EvalFunc_OBJ_SightGet_C(o, &sight);
    ExpectNear(sight, 0, 0, -1);
}

TEST_F(ObjPosTest, ChangingTheFatherKeepsThePlaceInTheWorld) {
    Family();
    OBJ_tdst_GameObject_* other = Make(0, 100.0f);
    // A refusal returns null, while a change that is carried out returns the previous father, as
    // the third call shows.
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchySetFather_C(child, child), nullptr);
    EXPECT_EQ(OBJ_pst_GetFather(child), father) << "itself as father: nothing changes";
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchySetFather_C(father, other), nullptr) << "not in a hierarchy";
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchySetFather_C(child, other), father);
    EXPECT_EQ(OBJ_pst_GetFather(child), other);
    // The world position stays at 12, so the local offset under the new father is 12 - 100 = -88.
    ExpectNear(OBJ_pst_GetLocalMatrix(child)->T, -88, 0, 0);
    MATH_tdst_Vector_ p;
    AI_EvalFunc_OBJGetPos_C(child, &p);
    ExpectNear(p, 12, 0, 0);

    AI_EvalFunc_OBJ_HierarchyReset_C(child);
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchyGet_C(child), nullptr);
    // Unlike the father-changing call, which refused an object outside a hierarchy, this one
    // accepts a child that has just been detached.
    AI_EvalFunc_OBJ_HierarchySet_C(child, father);
    EXPECT_EQ(AI_EvalFunc_OBJ_HierarchyGet_C(child), father);
}

TEST_F(ObjPosTest, ZoomAndScale) {
    Family();
    AI_EvalFunc_OBJ_ZoomSet_C(child, 2.0f);
    EXPECT_NEAR(MATH_GetMaxScale(child->pst_GlobalMatrix), 2.0f, 1e-5f);
    // The zoom scales the axes only; the child must not drift away from its place.
    ExpectNear(child->pst_GlobalMatrix->T, 12, 0, 0);
    // Three different factors, so that swapped axes would show.
    MATH_tdst_Vector_ scale = {1, 2, 3};
    OBJ_tdst_GameObject_* o = Make(0);
    AI_EvalFunc_OBJ_ScaleSet_C(o, &scale);
    MATH_tdst_Vector_ got;
    MATH_GetScale(&got, o->pst_GlobalMatrix);
    ExpectNear(got, 1, 2, 3);
}

}  // namespace
}  // namespace libtest
