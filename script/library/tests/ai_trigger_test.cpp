// The script trigger and factory functions: validity, the results passed
// on, the runtime state put back, and the messages of nested triggers.
#include "engine/base/bigfile/big.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/library/ai_trigger.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// The tests build triggers around lambdas, run them through the library and compare the answer and
// the runtime globals afterwards. A lambda used as a script function can capture nothing, so these
// file-level variables carry its data: the value to return, the list that collects what it saw,
// and the trigger to run from inside another. The fixture aims the list at its own vector before
// each test, and a test must set the inner trigger before it executes the outer one.
int s_result = 0;
std::vector<int32_t>* s_seenIds = nullptr;
SCR_tt_Trigger_* s_inner = nullptr;

class TriggerTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        seen.clear();
        s_seenIds = &seen;
    }
    void TearDown() override {
        // The list belongs to the fixture and the inner trigger is a test's local variable, so
        // neither pointer may outlive the test.
        s_seenIds = nullptr;
        s_inner = nullptr;
        LibraryTest::TearDown();
    }
    // Builds an enabled trigger whose message is zero except for its identifier. The address is
    // stored without being called, so null and made-up values are allowed. This overload hides the
    // base fixture's object maker of the same name, which the using declaration brings back.
    SCR_tt_Trigger_ Make(AI_tdst_Function_* function, int32_t id) {
        SCR_tt_Trigger_ t{};
        t.uc_Enabled = 1;
        SCR_Trigger_SetFunction(&t, function);
        t.st_Message.i_Id = id;
        return t;
    }
    using LibraryTest::Make;
    std::vector<int32_t> seen;
};

TEST_F(TriggerTest, ATriggerIsValidWhenEnabledAndNamingAFunction) {
    AI_tdst_Function_* f = Function([] { return 0; });
    // The function is held as an integer because two rows are not functions at all: 0 and
    // 0xFFFFFFFF both count as naming none, even on an enabled trigger.
    struct Case {
        uint8_t enabled;
        uintptr_t function;
        int valid;
    } cases[] = {
        {1, reinterpret_cast<uintptr_t>(f), 1},
        {0, reinterpret_cast<uintptr_t>(f), 0},
        {1, 0, 0},
        {1, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        SCR_tt_Trigger_ t = Make(reinterpret_cast<AI_tdst_Function_*>(c.function), 0);
        t.uc_Enabled = c.enabled;
        EXPECT_EQ(AI_EvalFunc_AITriggerIsValid_C(&t), c.valid);
    }
    EXPECT_EQ(AI_EvalFunc_AITriggerIsValid_C(nullptr), 0);
}

TEST_F(TriggerTest, OnlyStoppingResultsArePassedOn) {
    AI_tdst_Function_* f = Function([] { return s_result; });
    SCR_tt_Trigger_ t = Make(f, 0);
    // Results 1, 3, 4 and 6 come back unchanged, while 0, 2 and 7 are all answered with 1000.
    struct Case {
        int run;
        int answer;
    } cases[] = {{1, 1}, {3, 3}, {4, 4}, {6, 6}, {0, 1000}, {7, 1000}, {2, 1000}};
    AI_tdst_Function_* running = Function([] { return 0; });
    AI_tdst_Node_* jump = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        s_result = c.run;
        // This imitates a script already under way at level 2. The state is set anew for each row,
        // so every run has to put back all three values by itself.
        AI_gpst_CurrentFunction = running;
        AI_gppst_CurrentJumpNode = &jump;
        AI_gi_RunFctLevel = 2;
        EXPECT_EQ(AI_EvalFunc_AITriggerExecute_C(&t), c.answer);
        EXPECT_EQ(AI_gpst_CurrentFunction, running) << "the runtime's function is put back";
        EXPECT_EQ(AI_gppst_CurrentJumpNode, &jump);
        EXPECT_EQ(AI_gi_RunFctLevel, 2);
        EXPECT_FALSE(AI_gb_ExecutingTrigger);
    }
    // The answer is the same 1000 as for a result that does not stop, so a caller cannot tell from
    // it whether anything ran.
    SCR_tt_Trigger_ none = Make(nullptr, 0);
    EXPECT_EQ(AI_EvalFunc_AITriggerExecute_C(&none), 1000) << "no function: no run";
    EXPECT_EQ(AI_gpst_CurrentFunction, running);
    AI_gpst_CurrentFunction = nullptr;
    // The jump pointer refers to a local variable of this test and must not be left in the
    // runtime.
    AI_gppst_CurrentJumpNode = nullptr;
    AI_gi_RunFctLevel = 0;
}

TEST_F(TriggerTest, ANestedTriggerHasItsOwnMessageAndTheOuterGetsItsBack) {
    AI_tdst_Function_* inner = Function([] {
        // The inner function reads its own message, 22, while the outer trigger, whose message is
        // 11, is still executing.
        s_seenIds->push_back(AI_EvalFunc_AI_TriggerGetMsg_C()->i_Id);
        AI_EvalFunc_AI_TriggerSetResult_C(AI_EvalFunc_AI_TriggerGetResult_C() + 1);
        return 0;
    });
    AI_tdst_Function_* outer = Function([] {
        s_seenIds->push_back(AI_EvalFunc_AI_TriggerGetMsg_C()->i_Id);
        s_seenIds->push_back(AI_gb_ExecutingTrigger ? 1 : 0);
        (void)AI_EvalFunc_AITriggerExecute_C(s_inner);
        s_seenIds->push_back(AI_EvalFunc_AI_TriggerGetMsg_C()->i_Id);
        return 0;
    });
    SCR_tt_Trigger_ in = Make(inner, 22);
    SCR_tt_Trigger_ out = Make(outer, 11);
    s_inner = &in;
    // The result is shared by nested triggers and not reset when one starts: the inner function
    // reads 40 and stores 41, which is still there after both have ended.
    AI_EvalFunc_AI_TriggerSetResult_C(40);
    EXPECT_EQ(AI_EvalFunc_AITriggerExecute_C(&out), 1000);
    EXPECT_EQ(seen, (std::vector<int32_t>{11, 1, 22, 11}));
    EXPECT_EQ(AI_EvalFunc_AI_TriggerGetResult_C(), 41) << "the inner function handed its result back";
    EXPECT_EQ(AI_gpst_CurrentUnresolvedTrigger, nullptr);
    EXPECT_EQ(AI_EvalFunc_AI_TriggerGetMsg_C()->i_Id, 0) << "outside a trigger: an empty message";

    // The getter returns the address of the override itself, not a copy. The flag is global and is
    // lowered again so that later calls read real messages.
    AI_gst_TriggerMessageOverride.i_Id = 99;
    AI_gb_UseTriggerMessageOverride = true;
    EXPECT_EQ(AI_EvalFunc_AI_TriggerGetMsg_C(), &AI_gst_TriggerMessageOverride);
    AI_gb_UseTriggerMessageOverride = false;
}

TEST_F(TriggerTest, TheFunctionReadsTheTriggersMessage) {
    AI_tdst_Function_* f = Function([] {
        AI_tdst_Message_* m = AI_EvalFunc_AI_TriggerGetMsg_C();
        // The null test is recorded as a number, so the expected list reads 1 for no sender, then
        // 5 from i_A and 9 from the vector's z.
        s_seenIds->push_back(m->pst_Sender == nullptr ? 1 : 0);
        s_seenIds->push_back(m->i_A);
        s_seenIds->push_back(static_cast<int32_t>(m->st_VectorB.z));
        return 0;
    });
    SCR_tt_Trigger_ t = Make(f, 1);
    t.st_Message.i_A = 5;
    t.st_Message.st_VectorB.z = 9.0f;
    (void)AI_EvalFunc_AITriggerExecute_C(&t);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 5, 9})) << "no sender stays none";
}

TEST_F(TriggerTest, LoadedTriggersResolveTheirFunctionByKey) {
    AI_tdst_Function_* f = Function([] { return 0; });
    // Only this key is registered. The rows below also try it on a disabled trigger, then a key of
    // 0 and the unregistered neighbour 0x3F000091; those three must end with no function.
    BFManager::GetInstance()->AddAddressWithKey(0x3F000090, reinterpret_cast<uintptr_t>(f));
    struct Case {
        uint32_t key;
        uint8_t enabled;
        AI_tdst_Function_* expected;
    } cases[] = {{0x3F000090, 1, f}, {0x3F000090, 0, nullptr}, {0, 1, nullptr}, {0x3F000091, 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The trigger starts with a non-null dummy address, so a null afterwards proves that
        // resolving cleared it and did not merely leave it alone.
        SCR_tt_Trigger_ t = Make(reinterpret_cast<AI_tdst_Function_*>(uintptr_t{0x1234}), 0);
        t.ul_FunctionKey = c.key;
        t.uc_Enabled = c.enabled;
        AI_ResolveTrigger(0, &t, 0);
        EXPECT_EQ(SCR_Trigger_GetFunction(&t), c.expected);
    }
    // The manager outlives the test, so the key is overwritten with the not-found value and no
    // longer leads to this test's function.
    BFManager::GetInstance()->AddAddressWithKey(0x3F000090, BAS_Cul_NotFound);
    EXPECT_EQ(AI_EvalFunc_FACTORY_RemoveAll_C(), 1);
}

}  // namespace
}  // namespace libtest
