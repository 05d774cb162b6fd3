// The script instance and track functions: the track-2 change flag, the
// immediate change of the running track, the ultra designation lasting one
// call, priorities, disabled tracks and main actors.
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/library/ai_track.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Two function records wrap this one body, so the tests tell them apart by address and not by what
// they would do. Each test starts with the first object as the acting one, calls a library
// function, then reads the instance's function slots, pending flag or capacities directly. The
// runtime globals link fixture and library: SetUp aims them at the first object, and Ultra aims
// half of them at the second just before a call.
int32_t Body() { return 0; }

class TrackTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        me = MakeScripted();
        other = MakeScripted();
        // Ultra equal to the current object means that nothing is designated. Object and instance
        // are set as pairs and must name the same owner.
        AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = me;
        AI_gpst_CurrentInstance = AI_gpst_CurrentInstanceUltra = InstanceOf(me);
        f = Function(&Body);
        g = Function(&Body);
    }
    void TearDown() override {
        // The runtime still points at this fixture's objects here, so it is reset before the base
        // teardown.
        AI_Reset();
        LibraryTest::TearDown();
    }
    // Designates the other object for the next call.
    void Ultra() {
        AI_gpst_CurrentUltra = other;
        AI_gpst_CurrentInstanceUltra = InstanceOf(other);
    }
    OBJ_tdst_GameObject_* me = nullptr;
    OBJ_tdst_GameObject_* other = nullptr;
    AI_tdst_Function_* f = nullptr;
    AI_tdst_Function_* g = nullptr;
};

TEST_F(TrackTest, TrackTwoRaisesItsChangeFlagOnlyForARealChange) {
    AI_tdst_Instance_* i = InstanceOf(me);
    AI_EvalFunc_AITrackChange_C(2, f);
    EXPECT_EQ(i->apst_Functions[2], f);
    EXPECT_EQ(i->apst_CurrentNode[2], AI_C_CompiledStart) << "a compiled body starts at its beginning";
    EXPECT_EQ(i->c_Pending, 1);
    // The flag is lowered by hand before each further call, so a 1 seen later can only come from
    // that call.
    i->c_Pending = 0;
    AI_EvalFunc_AITrackChange_C(2, f);
    EXPECT_EQ(i->c_Pending, 0) << "the function it already runs";
    AI_EvalFunc_AITrackStop_C(2);
    EXPECT_EQ(i->c_Pending, 1);
    EXPECT_EQ(i->apst_Functions[2], nullptr);
    i->c_Pending = 0;
    AI_EvalFunc_AITrackChange_C(1, g);
    EXPECT_EQ(i->c_Pending, 0) << "other tracks raise nothing";

    // Track 4 is used as a good index further down, while 5, 7 and -1 are refused: the queries
    // answer 0 or null.
    memtest::ReportRecorder report;
    AI_EvalFunc_AITrackChange_C(5, g);
    AI_EvalFunc_AITrackStop_C(-1);
    EXPECT_EQ(AI_EvalFunc_AIIsTrack_C(7, g), 0);
    EXPECT_EQ(AI_EvalFunc_AITrackGet_C(5), nullptr);
    EXPECT_TRUE(report.Saw("no track"));
}

TEST_F(TrackTest, ChangingTheRunningTrackNow) {
    AI_tdst_Instance_* i = InstanceOf(me);
    // Slot 3, the current track and the current function must agree to look like f running on
    // track 3. Asking for f then changes nothing, while g replaces both the slot and the current
    // function.
    AI_gul_CurrentTrack = 3;
    AI_gpst_CurrentFunction = f;
    i->apst_Functions[3] = f;
    EXPECT_EQ(AI_EvalFunc_AITrackCurChangeNow_C(f), AI_C_ResNothing);
    EXPECT_EQ(i->apst_Functions[3], f);
    EXPECT_EQ(AI_EvalFunc_AITrackCurChangeNow_C(g), AI_C_ResRunAgain);
    EXPECT_EQ(i->apst_Functions[3], g);
    EXPECT_EQ(AI_gpst_CurrentFunction, g);
    AI_EvalFunc_AITrackCurChange_C(f);
    EXPECT_EQ(i->apst_Functions[3], f);
    EXPECT_EQ(AI_gpst_CurrentFunction, g) << "the running function goes on to its end";
    AI_EvalFunc_AITrackCurStop_C();
    EXPECT_EQ(i->apst_Functions[3], nullptr);
}

TEST_F(TrackTest, TheUltraDesignationServesOneCall) {
    // Different functions in the same slot show whose instance a call has read.
    InstanceOf(other)->apst_Functions[0] = g;
    InstanceOf(me)->apst_Functions[0] = f;
    Ultra();
    EXPECT_EQ(AI_EvalFunc_AITrackGet_C(0), f) << "the track getter ignores the designation";
    EXPECT_EQ(AI_EvalFunc_AIIsTrack_C(0, g), 1) << "the test honours it";
    EXPECT_EQ(AI_EvalFunc_AIIsTrack_C(0, g), 0) << "and it lapsed";
    Ultra();
    AI_EvalFunc_AITrackChange_C(4, f);
    EXPECT_EQ(InstanceOf(other)->apst_Functions[4], f);
    AI_EvalFunc_AITrackChange_C(4, g);
    EXPECT_EQ(InstanceOf(me)->apst_Functions[4], g);
    Ultra();
    AI_EvalFunc_AIDisableTracks_C();
    EXPECT_TRUE(other->pst_Extended->uw_Capacities & 0x4000);
    EXPECT_FALSE(me->pst_Extended->uw_Capacities & 0x4000);
}

TEST_F(TrackTest, ModelPriorityMainActorsAndUnbinding) {
    EXPECT_EQ(AI_EvalFunc_AIIsModel_C(me, InstanceOf(me)->pst_Model), 1);
    AI_tdst_Model_ another{};
    EXPECT_EQ(AI_EvalFunc_AIIsModel_C(me, &another), 0);
    EXPECT_EQ(AI_EvalFunc_AIIsModel_C(Make(0), &another), 0) << "no extended part";

    // The priority call raises the dirty flag on the super world, so one is set for it. The flag
    // is cleared first to prove the call raised it.
    WOR_SetSuperWorld(m_world);
    m_world->b_AITablesDirty = 0;
    // The priority is kept in one byte: 0x1F3 (499) leaves 0xF3 (243).
    AI_EvalFunc_AIPrioritySet_C(me, 0x1F3);
    EXPECT_EQ(me->pst_Extended->uc_AiPrio, 0xF3);
    EXPECT_EQ(m_world->b_AITablesDirty, 1u);
    WOR_SetSuperWorld(nullptr);

    AI_gpst_MainActors[1] = other;
    EXPECT_EQ(AI_EvalFunc_AIMainActorGet_C(1), other);
    memtest::ReportRecorder report;
    EXPECT_EQ(AI_EvalFunc_AIMainActorGet_C(2), nullptr);
    EXPECT_EQ(AI_EvalFunc_AIMainActorGet_C(-1), nullptr);
    EXPECT_TRUE(report.Saw("no main actor 2"));

    EXPECT_EQ(AI_EvalFunc_AI_UnbindGetObject_C(), nullptr);
    AI_EvalFunc_SystemEnableStringsWatch_C(1);
    EXPECT_EQ(g_bWatchStrings, 1);
    // The watch flag is global, so it is switched off again for the tests that follow.
    AI_EvalFunc_SystemEnableStringsWatch_C(0);
}

}  // namespace
}  // namespace libtest
