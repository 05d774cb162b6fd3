// The script world functions over a world's tables: pausing with and
// without an identity mask, resuming, objects that stay inactive by their
// own flag, bad world indices, and the engine restart request.
#include "script/ai_runtime.h"
#include "script/library/ai_world.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Pauses and resumes a world and checks the effect in its table of active objects and in the
// NeverActive flag of the objects. The fixture's four objects differ in what may spare them from a
// pause, and each test picks a mask that brings those differences out. This bit goes into
// ul_StatusAndControlFlags.
constexpr uint32_t kNeverPausedMasked = 0x08000000u;
// Goes into uw_RuntimeFlags, not the control flags. Both bits spare an object only from a pause
// with a mask; a mask of 0 takes these objects too.
constexpr uint16_t kKeepRunning = 0x8000;

// Membership in the table decides, not the object's flags, so the tests can check the two
// separately.
bool IsActive(WOR_tdst_World_* world, OBJ_tdst_GameObject_* o) {
    return TAB_pst_PFtable_GetElemWithPointer(&world->st_ActivObjects, o) != nullptr;
}

class PauseTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        plain = Make(0);
        scripted = MakeScripted();
        keeps = MakeScripted();
        keeps->uw_RuntimeFlags |= kKeepRunning;
        exempt = MakeScripted();
        exempt->ul_StatusAndControlFlags |= kNeverPausedMasked;
    }
    OBJ_tdst_GameObject_* plain = nullptr;
    OBJ_tdst_GameObject_* scripted = nullptr;
    OBJ_tdst_GameObject_* keeps = nullptr;
    OBJ_tdst_GameObject_* exempt = nullptr;
};

TEST_F(PauseTest, AMaskOfZeroPausesEveryActiveObject) {
    AI_EvalFunc_WORPause_C(0, 0);
    EXPECT_TRUE(AI_b_WorldPaused());
    for (OBJ_tdst_GameObject_* o : {plain, scripted, keeps, exempt}) {
        EXPECT_FALSE(IsActive(m_world, o));
        EXPECT_TRUE(o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive);
    }
    EXPECT_EQ(m_world->st_ActivObjects.ul_NbHoles, 0u) << "holes removed";
    // A mask of 0 means opposite things in the two calls: pausing takes every active object,
    // resuming takes none. Resuming all needs -1, which has every bit set.
    AI_EvalFunc_WORUnPause_C(0, 0);
    EXPECT_FALSE(IsActive(m_world, plain)) << "a mask of 0 resumes nothing";
    AI_EvalFunc_WORUnPause_C(0, -1);
    EXPECT_FALSE(AI_b_WorldPaused());
    // plain has no identity flag at all: the full mask resumes it too.
    for (OBJ_tdst_GameObject_* o : {plain, scripted, keeps, exempt}) {
        EXPECT_TRUE(IsActive(m_world, o));
        EXPECT_FALSE(o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive);
    }
}

TEST_F(PauseTest, AMaskSparesTheUnselectedTheKeptRunningAndTheExempt) {
    AI_EvalFunc_WORPause_C(0, static_cast<int>(OBJ_C_IdentityFlag_AI));
    EXPECT_TRUE(IsActive(m_world, plain)) << "none of the mask's flags";
    EXPECT_FALSE(IsActive(m_world, scripted));
    EXPECT_TRUE(IsActive(m_world, keeps));
    EXPECT_TRUE(IsActive(m_world, exempt));
    AI_EvalFunc_WORUnPause_C(0, static_cast<int>(OBJ_C_IdentityFlag_AI));
    EXPECT_TRUE(IsActive(m_world, scripted));
}

TEST_F(PauseTest, AnObjectInactiveByItsOwnFlagStaysInactive) {
    plain->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInactive;
    // Setting the flag does not by itself take the object out of the active table, so it is
    // removed by hand before the pause.
    WOR_DeactivateObject(plain, m_world);
    AI_EvalFunc_WORPause_C(0, 0);
    AI_EvalFunc_WORUnPause_C(0, -1);
    EXPECT_FALSE(IsActive(m_world, plain));
    EXPECT_TRUE(IsActive(m_world, scripted));
}

TEST_F(PauseTest, MainActorsOutsideTheWorldAreResumed) {
    OBJ_tdst_GameObject_* actor = Make(0, 0.0f, false);
    // Out of this table, the actor can be found only through AI_gpst_MainActors. NeverActive is
    // then set by hand to give it the state a pause leaves behind.
    TAB_PFtable_RemoveElemWithPointer(&m_world->st_AllWorldObjects, actor);
    actor->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
    AI_gpst_MainActors[0] = actor;
    AI_EvalFunc_WORUnPause_C(0, -1);
    EXPECT_TRUE(IsActive(m_world, actor));
    // The array is global and would carry the pointer into later tests.
    AI_gpst_MainActors[0] = nullptr;
}

TEST_F(PauseTest, BadWorldIndicesChangeNothing) {
    for (int index : {1, -1, 1000}) {
        SCOPED_TRACE(index);
        // A new recorder for each index, so every bad index must bring its own report.
        memtest::ReportRecorder report;
        AI_EvalFunc_WORPause_C(index, 0);
        AI_EvalFunc_WORUnPause_C(index, -1);
        AI_EvalFunc_WORActive_C(index);
        EXPECT_TRUE(IsActive(m_world, plain));
        EXPECT_TRUE(report.Saw("no world at index"));
    }
}

TEST_F(PauseTest, ReinitAsksTheEngineAndStopsTheWorldPass) {
    EXPECT_EQ(AI_EvalFunc_WORReinit_C(), AI_C_ResStopWorld);
    EXPECT_EQ(m_calls.reinitRequests, 1);
}

}  // namespace
}  // namespace libtest
