// The runtime over a world of test objects whose instances load from a
// bigfile made by the writers, with our game-logic module loaded from the
// disc and registered statically: tracks in priority order with fathers
// first, the result codes, track change now, waits and callbacks.
#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

using namespace GameLogic;

class RuntimeTest : public ScriptWorldTest {};

TEST_P(RuntimeTest, ModuleFillsContractAndFunctionRecordsGetBodies) {
    BuildWorld(1);
    EXPECT_TRUE(AI2C_b_ContractComplete());
    AI_tdst_Model_* model = nullptr;
    CAIModelManager::GetInstance()->RequestModel(kModelTrace, &model);
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model->p_Dispatch, nullptr);
    EXPECT_EQ(model->uw_NbInstances, 1) << "0 at load with compiled code, +1 for the instance";
    ASSERT_EQ(model->ul_NbFunctions, 3u);
    for (uint32_t i = 0; i < model->ul_NbFunctions; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(model->ppst_Functions[i], nullptr);
        EXPECT_NE(model->ppst_Functions[i]->pfn_Body, nullptr);
        EXPECT_EQ(model->ppst_Functions[i]->l_CompiledMarker, -1);
        EXPECT_EQ(model->ppst_Functions[i]->pst_Nodes, nullptr);
        EXPECT_EQ(model->ppst_Functions[i]->pc_Strings, nullptr);
    }
    ASSERT_NE(model->pst_VarDes, nullptr);
    EXPECT_EQ(model->pst_VarDes->ul_NbCallbacks, 13u);
    EXPECT_NE(model->pst_VarDes->ppst_Callbacks[AI_C_CbInit], nullptr);
    EXPECT_EQ(model->pst_VarDes->ppst_Callbacks[AI_C_CbAfterDraw], nullptr);
    EXPECT_EQ(Obj(0).pst_Instance->apst_CurrentNode[0], AI_C_CompiledStart);
}

TEST_P(RuntimeTest, ModelsLoadFromTheSpeedModeStream) {
    BuildWorld(2, true);
    AI_tdst_Model_* model = Obj(0).pst_Instance->pst_Model;
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->ul_NbFunctions, 3u);
    for (uint32_t i = 0; i < model->ul_NbFunctions; ++i) {
        ASSERT_NE(model->ppst_Functions[i], nullptr);
        EXPECT_NE(model->ppst_Functions[i]->pfn_Body, nullptr);
    }
    ASSERT_NE(model->pst_VarDes, nullptr);
    EXPECT_EQ(model->pst_VarDes->apst_TrackFunctions[0], model->ppst_Functions[0]) << "the same key, one record";
    EXPECT_EQ(model->pst_VarDes->pst_Names[1].ul_NameKey, ScriptWriter::NameKey("v1"));
    Frame();
    EXPECT_EQ(Vars(0)[kRuns], 5);
    EXPECT_EQ(Vars(1)[kRuns], 5);
    EXPECT_EQ(AI_ExecCallback(AIT_Obj(&Obj(1)), AI_C_CbInit, 0), 1);
    EXPECT_EQ(Vars(1)[kInitCount], 1);
}

TEST_P(RuntimeTest, TracksRunInTableOrderWithFathersFirst) {
    BuildWorld(3);
    // Cell 0 is a child whose father sits in cell 2.
    Obj(0).pst_Father = &Obj(2);
    Frame();
    const int32_t* child = Vars(0);
    const int32_t* single = Vars(1);
    const int32_t* father = Vars(2);
    for (int t = 1; t < 5; ++t) {
        SCOPED_TRACE(t);
        EXPECT_GT(father[kStamp + t], father[kStamp + t - 1]) << "tracks 0 to 4 in order";
    }
    EXPECT_LT(father[kStamp + 4], child[kStamp]) << "the father runs before its child";
    EXPECT_LT(child[kStamp + 4], single[kStamp]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Vars(i)[kRuns], 5) << "each object once per pass";
    Frame();
    EXPECT_EQ(father[kRuns], 10) << "the process bits flip with the pass counter";
    EXPECT_EQ(child[kRuns], 10);
}

TEST_P(RuntimeTest, ResultCodesSteerTracksAndResumePoints) {
    struct Case {
        int32_t code;
        int track;            // the track returning the code
        int runsOfObject0;    // runs of the generic body in object 0 this frame
        int runsOfObject1;    // runs in the next object (3 stops the world's pass)
        bool slotKept;        // the node slot keeps the body's resume marker
        const char* why;
    };
    const Case cases[] = {
        {AI_C_ResContinue, 1, 5, 5, true, "0: resume point kept, next track"},
        {AI_C_ResStopInstance, 1, 2, 5, false, "1: rest of the instance skipped, slot reset"},
        {AI_C_ResStopKeep, 1, 2, 5, true, "7: stops, resume point kept"},
        {42, 1, 5, 5, false, "other: restarts next time, next track runs"},
        // Last: the objects the pass did not reach keep their process bit
        // from the pass before, so they sit the next pass out.
        {AI_C_ResStopWorld, 1, 2, 0, false, "3: the world's pass ends"},
    };
    BuildWorld(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (int i = 0; i < 2; ++i) {
            AI_ReinitInstance(Obj(i).pst_Instance, 1);
        }
        Vars(0)[kResult + c.track] = c.code;
        Frame();
        EXPECT_EQ(Vars(0)[kRuns], c.runsOfObject0);
        EXPECT_EQ(Vars(1)[kRuns], c.runsOfObject1);
        AI_tdst_Node_* slot = Obj(0).pst_Instance->apst_CurrentNode[c.track];
        EXPECT_EQ(slot, c.slotKept ? reinterpret_cast<AI_tdst_Node_*>(kResumeMarker) : AI_C_CompiledStart);
    }
}

TEST_P(RuntimeTest, CodeSixRunsTheSwitchedFunctionAtOnce) {
    BuildWorld(1);
    Vars(0)[kSwitchTo + 2] = 1;
    Vars(0)[kResult + 2] = AI_C_ResRunAgain;
    Frame();
    EXPECT_EQ(Vars(0)[kOtherRuns], 1) << "the new function ran in the same frame";
    EXPECT_GT(Vars(0)[kOtherStamp], Vars(0)[kStamp + 2]);
    EXPECT_LT(Vars(0)[kOtherStamp], Vars(0)[kStamp + 3]) << "before the next track";
    EXPECT_EQ(Vars(0)[kRuns], 5);
}

TEST_P(RuntimeTest, TrackChangeNowRunsEarlierTracksAgainAtMostTwice) {
    BuildWorld(1);
    Vars(0)[kChangeNow + 3] = 11;  // from track 3: run track 1 again
    Frame();
    // Tracks 0..3, twice more 1..3 (the third request is ignored), then 4.
    EXPECT_EQ(Vars(0)[kRuns], 4 + 3 + 3 + 1);
    Vars(0)[kChangeNow + 3] = 0;
    Vars(0)[kChangeNow + 1] = 9;  // a later track asked from track 1: nothing
    Frame();
    EXPECT_EQ(Vars(0)[kRuns], 11 + 5);
}

TEST_P(RuntimeTest, WaitsCountDownByTheFrameStep) {
    BuildWorld(1);
    AI_tdst_Instance_* instance = Obj(0).pst_Instance;
    instance->af_Wait[0] = 0.2f;
    instance->af_Wait[1] = 0.5f;
    Frame(0.25f);
    EXPECT_GT(Vars(0)[kStamp + 0], 0) << "0.2 s in a 0.25 s frame runs";
    EXPECT_EQ(Vars(0)[kStamp + 1], 0);
    EXPECT_FLOAT_EQ(instance->af_Wait[1], 0.25f);
    EXPECT_EQ(instance->af_Wait[0], 0.0f);
}

// A raised track-2 change flag is turned into callback 11 once, at the
// start of track 2, and lowered whether or not a binding takes it.
TEST_P(RuntimeTest, TheTrackTwoChangeFlagIsLoweredAtTrackTwo) {
    BuildWorld(1);
    AI_tdst_Instance_* instance = Obj(0).pst_Instance;
    instance->c_Pending = 1;
    Frame(0.25f);
    EXPECT_EQ(instance->c_Pending, 0);
    EXPECT_GT(Vars(0)[kStamp + 2], 0) << "track 2 ran";
}

TEST_P(RuntimeTest, SkippedAndSuspendedObjects) {
    BuildWorld(4);
    Obj(0).uw_Capabilities = AIW_C_CapTracksDisabled;
    Obj(1).uw_Flags2 = AIW_C_RunOnlyWithRunByte;
    Obj(2).ul_Status |= AIW_C_StatusSuspended;
    Obj(3).pst_Instance->pst_Model->uc_RunDisabled = 0;
    Frame();
    EXPECT_EQ(Vars(0)[kRuns], 0);
    EXPECT_EQ(Vars(1)[kRuns], 0);
    EXPECT_EQ(Vars(2)[kRuns], 0);
    EXPECT_EQ(Vars(3)[kRuns], 5);
    Obj(1).uc_Run = 1;
    Frame();
    EXPECT_EQ(Vars(1)[kRuns], 5);
}

TEST_P(RuntimeTest, InitialisationCallbacksRunFiveThenFourOnce) {
    BuildWorld(1);
    OBJ_tdst_GameObject_* object = AIT_Obj(&Obj(0));
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbPreInit, 0), 1);
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbInit, 0), 1);
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbPreInit, 0), 0) << "refused once initialised";
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbInit, 0), 0);
    EXPECT_EQ(Vars(0)[kPreInitCount], 1);
    EXPECT_EQ(Vars(0)[kInitCount], 1);
    EXPECT_LT(Vars(0)[kPreInitStamp], Vars(0)[kInitStamp]);
    EXPECT_NE(Obj(0).uc_Misc & AIW_C_MiscInitDone, 0);
    EXPECT_EQ(AI_gi_CallBackLevel, 0);
}

TEST_P(RuntimeTest, CallbacksOnSuspendedAndRefusingObjects) {
    BuildWorld(1);
    OBJ_tdst_GameObject_* object = AIT_Obj(&Obj(0));
    Obj(0).ul_Status |= AIW_C_StatusSuspended;
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbMessage, 0), 1) << "9 runs on a suspended object";
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbAfterCollision, 0), 0);
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbDelete, 0), 0) << "6 only once initialised";
    Obj(0).uc_Misc = 0;
    EXPECT_EQ(AI_ExecCallback(object, AI_C_CbMessage, 0), 0) << "misc 0x02 clear: refused";
    EXPECT_EQ(Vars(0)[kMessageCount], 1);
}

TEST_P(RuntimeTest, CallbackAllFiresOnTheChosenTable) {
    BuildWorld(2);
    AIT_WorldAdd(&m_world, AIW_eScriptTable::Callback13, &Obj(1));
    // No function at 13 in the trace model: nothing runs.
    EXPECT_EQ(AI_ExecCallbackAll(AIT_World(&m_world), AI_C_CbAfterDynamics), 0);
    EXPECT_EQ(AI_ExecCallbackAll(AIT_World(&m_world), AI_C_CbMessage), 1);
    EXPECT_EQ(Vars(0)[kMessageCount], 1);
    EXPECT_EQ(Vars(1)[kMessageCount], 1);
    AI_g_EngineHooks.pfn_IsEngineRunning = nullptr;
    EXPECT_EQ(AI_ExecCallbackAll(AIT_World(&m_world), AI_C_CbMessage), 0) << "before the engine runs";
}

TEST_P(RuntimeTest, DuplicateGetsItsOwnValuesAndNoBindings) {
    BuildWorld(1);
    Vars(0)[kRuns] = 0;
    Obj(0).pst_Instance->puc_InitValues[4 * kResult] = 1;
    AITestObject copy;
    AI_DuplicateInstance(AIT_Obj(&Obj(0)), AIT_Obj(&copy), 0);
    ASSERT_NE(copy.pst_Instance, nullptr);
    EXPECT_NE(copy.pst_Instance->puc_Values, Obj(0).pst_Instance->puc_Values);
    EXPECT_EQ(reinterpret_cast<int32_t*>(copy.pst_Instance->puc_Values)[kResult], 1);
    EXPECT_EQ(copy.pst_Instance->l_NbBindings, 0);
    EXPECT_EQ(Obj(0).pst_Instance->pst_Model->uw_NbInstances, 2);
    AI_FreeInstance(copy.pst_Instance, 0);
    EXPECT_EQ(Obj(0).pst_Instance->pst_Model->uw_NbInstances, 1);
}

// A recorded buffer of rewound values goes back where the model's rewind
// word says: a block from the start, or each pair's bytes in pair order,
// read one after the other; nothing is written past the 32 bytes of the
// values, and a pair of negative size ends the unpacking.
TEST(RewindBufferTest, TheRewoundValuesGoBackWhereTheRewindWordSays) {
    struct Copied {
        size_t value;   // first value byte written
        uint8_t first;  // the buffer's byte written there
        size_t count;
    };
    const struct {
        const char* why;
        uint32_t word;
        std::vector<AI_tdst_VarPair_> pairs;
        std::vector<Copied> copied;  // every other value byte keeps its value
    } cases[] = {
        {"a block of six bytes", 6, {}, {{0, 0, 6}}},
        {"a block as long as the values", 32, {}, {{0, 0, 32}}},
        {"a block longer than the values writes nothing", 33, {}, {}},
        {"two pairs", 0x80000002u, {{8, 4}, {20, 2}}, {{8, 0, 4}, {20, 4, 2}}},
        {"a pair past the values is skipped, its bytes still read", 0x80000004u, {{8, 4}, {20, 2}, {30, 4}, {0, 1}},
         {{8, 0, 4}, {20, 4, 2}, {0, 10, 1}}},
        {"a pair of negative size ends the unpacking", 0x80000003u, {{8, 4}, {20, -1}, {0, 1}}, {{8, 0, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<int> expected(32, 0xEE);
        for (const Copied& k : c.copied) {
            for (size_t i = 0; i < k.count; ++i) expected[k.value + i] = k.first + int(i);
        }
        std::vector<uint8_t> values(32, 0xEE);
        std::vector<uint8_t> buffer(40);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i);
        std::vector<AI_tdst_VarPair_> pairs = c.pairs;
        AI_tdst_VarDes_ description{};
        description.ul_InitValuesSize = 32;
        description.ul_HeaderWord = c.word;
        description.pst_Pairs = pairs.empty() ? nullptr : pairs.data();
        AI_tdst_VarDes_::fn_ReadRewindFromContinousBuffer(values.data(), buffer.data(), &description);
        EXPECT_EQ(std::vector<int>(values.begin(), values.end()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Module, RuntimeTest, ::testing::Values(ModuleMode::SharedObject, ModuleMode::Static),
                         [](const ::testing::TestParamInfo<ModuleMode>& info) {
                             return std::string(ModuleModeName(info.param));
                         });

}  // namespace
}  // namespace aitest
