// The script message functions: the box read most recent first, a full box
// posting instead, sending to objects without a box, broadcasting to the
// receiving scripted objects, switching reception.
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"
#include "script/library/ai_message.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

using MessageTest = LibraryTest;

// Sends messages to scripted objects of the rig and reads them back from their boxes. A send fills
// a box slot, a get hands back the newest message still unread, and what no longer fits goes to
// PostMessageList. The sender of a message may come from the global AI_gpst_CurrentGameObject, so
// a test that sets it also clears it. Counts are read straight from the box to show who was
// reached.
TEST_F(MessageTest, TheBoxIsReadMostRecentFirst) {
    OBJ_tdst_GameObject_* me = MakeScripted();
    OBJ_tdst_GameObject_* o = MakeScripted();
    AI_gpst_CurrentGameObject = me;
    AI_EvalFunc_MSGSendEx_C(o, 1, 10);
    AI_EvalFunc_MSGSendEx2_C(o, 2, 20, 21);
    AI_tdst_Message_ third;
    third.i_Id = 3;
    third.f_B = 2.5f;
    AI_EvalFunc_MSGSend_C(o, &third);

    AI_tdst_Message_* m = AI_EvalFunc_MSGGet_C(o);
    EXPECT_EQ(m->i_Id, 3);
    EXPECT_EQ(m->pst_Sender, me) << "a null sender becomes the running object";
    EXPECT_EQ(m->f_B, 2.5f);
    m = AI_EvalFunc_MSGGet_C(o);
    EXPECT_EQ(m->i_Id, 2);
    EXPECT_EQ(m->i_A, 20);
    EXPECT_EQ(m->i_B, 21);
    m = AI_EvalFunc_MSGGet_C(o);
    EXPECT_EQ(m->i_Id, 1);
    EXPECT_EQ(m->i_A, 10);
    EXPECT_EQ(m->i_B, 0);
    // All three messages are used up; the slot still holds the first one's fields, since reading
    // resets only the id.
    m = AI_EvalFunc_MSGGet_C(o);
    EXPECT_EQ(m->i_Id, 0) << "an empty box gives its first slot with id 0";
    EXPECT_EQ(m->i_A, 10) << "the other fields as they were";
    AI_EvalFunc_MSGClearMessage_C(m);
    EXPECT_EQ(m->i_A, 0);
    EXPECT_EQ(m->pst_Sender, nullptr);
    // The running object is deleted at tear-down, so the global must not keep its address.
    AI_gpst_CurrentGameObject = nullptr;
}

TEST_F(MessageTest, ASixthMessageWaitsInThePostedList) {
    OBJ_tdst_GameObject_* o = MakeScripted();
    // Five messages fill the box, so the one with id 6 goes to the posted list.
    for (int i = 1; i <= 6; ++i) AI_EvalFunc_MSGSendEx_C(o, i, 0);
    EXPECT_EQ(AIW_pst_MessageBox(o)->ul_Count, 5u);
    ASSERT_NE(PostMessageList, nullptr);
    EXPECT_EQ(PostMessageList->ul_Count, 1u);
    EXPECT_EQ(PostMessageList->pst_First->st_Message.i_Id, 6);
}

TEST_F(MessageTest, SendAllBuildsTheWholeMessageAndNeedsABox) {
    OBJ_tdst_GameObject_* o = MakeScripted();
    OBJ_tdst_GameObject_* sender = Make(0);
    OBJ_tdst_GameObject_* plain = Make(0);
    MATH_tdst_Vector_ a = {1, 2, 3}, b = {4, 5, 6};
    AI_EvalFunc_MSGSendAll_C(o, 77, sender, plain, &a, &b, 0.5f, 1.5f, 8, 9);
    AI_tdst_Message_* m = AI_EvalFunc_MSGGet_C(o);
    EXPECT_EQ(m->i_Id, 77);
    EXPECT_EQ(m->pst_Sender, sender);
    EXPECT_EQ(m->pst_Object, plain);
    EXPECT_EQ(m->st_VectorA.z, 3.0f);
    EXPECT_EQ(m->st_VectorB.x, 4.0f);
    EXPECT_EQ(m->f_A, 0.5f);
    EXPECT_EQ(m->f_B, 1.5f);
    EXPECT_EQ(m->i_A, 8);
    EXPECT_EQ(m->i_B, 9);

    AI_EvalFunc_MSGSendAll_C(plain, 1, nullptr, nullptr, &a, &b, 0, 0, 0, 0);  // no extended part: nothing
    // Has to exist before the call, because it catches the report made during it.
    memtest::ReportRecorder report;
    EXPECT_EQ(AI_EvalFunc_MSGGet_C(plain)->i_Id, 0) << "no box: an empty message, not a crash";
    EXPECT_TRUE(report.Saw("no message box"));
}

TEST_F(MessageTest, BroadcastReachesOnlyActiveReceivers) {
    OBJ_tdst_GameObject_* a = MakeScripted();
    OBJ_tdst_GameObject_* inactive = MakeScripted();
    OBJ_tdst_GameObject_* deaf = MakeScripted();
    OBJ_tdst_GameObject_* out = MakeScripted();
    // The flag is written directly, without the call that moves objects between tables, so the
    // broadcast has to go by the flags. The same holds for the object taken out of the engine
    // below.
    inactive->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInactive;
    AI_EvalFunc_MSG_Off_C(deaf);
    EXPECT_FALSE(deaf->ul_IdentityFlags & OBJ_C_IdentityFlag_Msg);
    out->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine;
    AI_tdst_Message_ m;
    m.i_Id = 5;
    AI_EvalFunc_MSGBroadcast_C(&m);
    EXPECT_EQ(AIW_pst_MessageBox(a)->ul_Count, 1u);
    EXPECT_EQ(AIW_pst_MessageBox(inactive)->ul_Count, 0u);
    EXPECT_EQ(AIW_pst_MessageBox(out)->ul_Count, 0u);
    AI_EvalFunc_MSGOn_C(deaf);
    ASSERT_NE(AIW_pst_MessageBox(deaf), nullptr) << "reception gives the object a box again";
    // A count of 0 also shows that the broadcast missed while deaf is not delivered later.
    EXPECT_EQ(AIW_pst_MessageBox(deaf)->ul_Count, 0u);
}

}  // namespace
}  // namespace libtest
