// A dance move scored end to end: a world whose scripted object runs the game
// logic's dance routine, the remote played from a recorded input file, the
// input module and the script runtime run frame by frame, the classifier
// loaded from the disc by the glue's thread.
#include "script/ai_gestura.h"
#include "engine/base/input/ino.h"
#include "script/ai_msg.h"
#include "script/library/ai_input.h"
#include "script/tests/ai_dance_rig.h"

namespace dancetest {
namespace {

using namespace GameLogic;

// The pass mark our routine's scoring uses with kAccuracyParameter (the
// move of an unseen person measures about 0.4 here; a wrong move is -1).
constexpr float kPassMark = 0.25f;

class DanceMove : public DanceWorldTest {};

TEST_P(DanceMove, TheRightMoveScoresWhatTheLibraryGivesForTheFedSamples) {
    const std::vector<zvAccState>& move = Trained().rightMove;
    Build(DefaultVars(40, move.size()), move, GetParam());
    ASSERT_TRUE(RunToEnd());
    const int32_t* v = Vars();
    EXPECT_GT(v[kDanceStartFrame], 0) << "recognition waited for the loader";
    EXPECT_LT(v[kDanceStartFrame], 40) << "and started before the move";
    EXPECT_EQ(v[kDanceFed], v[kDanceEndAt] - v[kDanceStartFrame] + 1);
    const float result = Result();
    CloseGlue();
    short cls = 99;
    const float direct = DirectEvaluation(Trained().move, FedSamples(), kAccuracyParameter, &cls);
    ASSERT_EQ(cls, 0) << "the classifier recognises the move as its class 0";
    EXPECT_EQ(result, direct) << "the glue fed exactly the pad's samples";
    EXPECT_GT(result, kPassMark);
}

INSTANTIATE_TEST_SUITE_P(Modules, DanceMove,
                         ::testing::Values(aitest::ModuleMode::SharedObject, aitest::ModuleMode::Static),
                         [](const auto& info) { return std::string(aitest::ModuleModeName(info.param)); });

class DanceOutcome : public DanceWorldTest {};

TEST_F(DanceOutcome, EveryOtherEndGivesThePartsValue) {
    struct Case {
        const char* why;
        bool rightMove;
        int32_t path;       // kDancePaths index
        int32_t replaceAt;  // 0: no replacement
        bool disabled;
        float expected;
    };
    const Case cases[] = {
        {"the wrong move is another class", false, 0, 0, false, -1.0f},
        {"a missing classifier file", true, 1, 0, false, 0.0f},
        {"the slot replaced mid-move cancels the classification", true, 0, 60, false, 0.0f},
        {"recognition switched off", true, 0, 0, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        m_object = AITestObject{};
        m_worldOpen = false;
        m_frame = 0;
        SetUp();
        g_bDisableGestura = c.disabled ? 1 : 0;
        const std::vector<zvAccState>& move = c.rightMove ? Trained().rightMove : Trained().wrongMove;
        std::vector<int32_t> vars = DefaultVars(40, move.size());
        vars[kDancePath] = c.path;
        vars[kDanceReplaceAt] = c.replaceAt;
        vars[kDanceReplacePath] = 2;
        Build(vars, move);
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(Result(), c.expected);
        EXPECT_EQ(AI_GESTURA_b_ThreadRunning(), !c.disabled) << "switched off, no thread is started";
        if (!c.rightMove) {
            CloseGlue();
            short cls = 99;
            DirectEvaluation(Trained().move, FedSamples(), kAccuracyParameter, &cls);
            EXPECT_EQ(cls, 1) << "the library itself calls it class 1";
        }
    }
}

// An object registered for input hears of the remote through the runtime's
// posted messages: pad 0 connected, a Wii Remote (class 3).
TEST_F(DanceOutcome, ARegisteredObjectGetsThePadMessageAsAScriptMessage) {
    const std::vector<zvAccState>& move = Trained().rightMove;
    Build(DefaultVars(40, move.size()), move);
    AI_EvalFunc_RegisterInputAI_C(AIT_Obj(&m_object));
    m_input.Frame();
    ASSERT_NE(PostMessageList, nullptr);
    EXPECT_EQ(PostMessageList->ul_Count, 1u) << "posted when the remote connected";
    AI_ProcessPostedMessages();
    ASSERT_EQ(m_object.st_Box.ul_Count, 1u);
    const AI_tdst_Message_& m = m_object.st_Box.ast_Messages[0];
    EXPECT_EQ(m.i_Id, INO_C_MsgConnected);
    EXPECT_EQ(m.f_A, 3.0f);
    EXPECT_EQ(m.f_B, -1.0f);
    EXPECT_EQ(m.i_A, 0);
    EXPECT_EQ(m.i_B, 1);
    EXPECT_EQ(m.pst_Sender, nullptr);
}

}  // namespace
}  // namespace dancetest
