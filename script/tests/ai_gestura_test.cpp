// The motion glue on its own: the loader's order and its refusals, the
// evaluation's edge cases and the recording road, and the two threads at
// once (ThreadSanitizer checks the locks).
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "foundation/testing/recorders.h"
#include "script/ai_gestura.h"
#include "script/tests/ai_dance_rig.h"

namespace dancetest {
namespace {

class Gestura : public aitest::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        g_bDisableGestura = 0;
        const Classifiers& trained = Trained();
        WriteFile("dance/move.zvc", aitest::Bytes(trained.move.begin(), trained.move.end()));
        WriteFile("dance/other.zvc", aitest::Bytes(trained.other.begin(), trained.other.end()));
        Start();
        OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(1000));
    }
    void TearDown() override {
        CloseGlue();
        OSSetClockMode(OSClockMode::Real);
        ScriptTest::TearDown();
    }
    // Opens the glue and waits until its loader sleeps.
    void Open() {
        AI_EvalFunc_GESTURA_Initialize_C();
        while (!(OSGetVirtualSleeperCount() >= 1 && OSGetNextVirtualDeadline() > OSGetTime())) {
            std::this_thread::yield();
        }
    }
    static void Queue(int slot, const char* path) {
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), "%s", path);
        AI_EvalFunc_GESTURA_UnserializeClassifier_C(slot, buffer);
    }
};

TEST_F(Gestura, TheLoaderTakesTheLastQueuedFileFirstAndFinishesOnlyWhenAllAreIn) {
    Open();
    Queue(4, "/dance/move.zvc");
    Queue(5, "/dance/other.zvc");
    EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 0);
    AdvanceFrameClock();
    EXPECT_TRUE(AI_GESTURA_b_SlotLoaded(5)) << "slot 5, queued last, loads first";
    EXPECT_FALSE(AI_GESTURA_b_SlotLoaded(4));
    EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 0);
    AdvanceFrameClock();
    EXPECT_TRUE(AI_GESTURA_b_SlotLoaded(4));
    EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 1);

    // Slot ids outside 0-63 are dropped by the loader.
    Queue(64, "/dance/move.zvc");
    Queue(-1, "/dance/move.zvc");
    AdvanceFrameClock();
    AdvanceFrameClock();
    EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 1);
}

TEST_F(Gestura, PathsThatLeaveTheDiscFolderOrDoNotFitAreRefused) {
    Open();
    const std::string tooLong = "/dance/" + std::string(130, 'a') + ".zvc";
    const char* paths[] = {"../move.zvc", "/dance/../../move.zvc", "/dance/..", "", tooLong.c_str()};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        memtest::ReportRecorder report;
        Queue(7, path);
        EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 1) << "nothing was queued";
        bool said = false;
        for (const std::string& line : report.Seen()) said |= line.find("refused") != std::string::npos;
        EXPECT_TRUE(said) << "a report line says why";
    }
    // A name with dots inside stays a name.
    Queue(7, "/dance/..move.zvc");
    EXPECT_EQ(AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C(), 0);
}

TEST_F(Gestura, EvaluationEdgesAndTheRecordingRoad) {
    Open();
    // No classification under way, or no such controller: 0.0, nothing changes.
    for (int controller : {0, 7, 8, -1}) {
        SCOPED_TRACE(controller);
        EXPECT_EQ(AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(controller, 1.0f), 0.0f);
    }
    // A recognition against an empty slot evaluates to 0.0.
    AI_EvalFunc_GESTURA_StartRecognition_C(1, 9);
    MATH_tdst_Vector_ sample{0.0f, 0.0f, 1.0f};
    AI_EvalFunc_GESTURA_UpdateAccel_C(1, &sample);
    EXPECT_EQ(AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(1, 1.0f), 0.0f);

    // A recorded move is serialised into the table.
    char file[] = "take1";
    char set[] = "moves";
    AI_EvalFunc_GESTURA_StartMove_C(2);
    for (const zvAccState& s : Trained().rightMove) {
        MATH_tdst_Vector_ v{s.accX, s.accY, s.accZ};
        AI_EvalFunc_GESTURA_UpdateAccel_C(2, &v);
    }
    AI_EvalFunc_GESTURA_EndMoveAndSave_C(2, file, set);
    const int stored = AI_GESTURA_i_PendingFileCount();
    EXPECT_EQ(stored, 1) << "the move's set fits one entry";
    // Starting a recognition on a recording controller deletes its motion:
    // nothing is left to save.
    AI_EvalFunc_GESTURA_StartMove_C(2);
    AI_EvalFunc_GESTURA_StartRecognition_C(2, 9);
    AI_EvalFunc_GESTURA_EndMoveAndSave_C(2, file, set);
    EXPECT_EQ(AI_GESTURA_i_PendingFileCount(), stored);
    // Opening the glue again while a controller records ends the recording
    // before its motion goes (the library refuses otherwise).
    AI_EvalFunc_GESTURA_StartMove_C(3);
    AI_EvalFunc_GESTURA_Initialize_C();
    AI_EvalFunc_GESTURA_EndMoveAndSave_C(3, file, set);
    EXPECT_EQ(AI_GESTURA_i_PendingFileCount(), stored) << "the new glue has no recording on controller 3";
}

// The evaluation turns the class the library gives into the score: the
// motion accuracy for class 0, 0.0 for no recognised move (class -1), -1.0
// for any other class. The class is learnt from the library itself, fed the
// same samples through a driver of the test's own.
TEST_F(Gestura, TheRecognisedClassDecidesTheScore) {
    Open();
    Queue(4, "/dance/move.zvc");
    AdvanceFrameClock();
    ASSERT_TRUE(AI_GESTURA_b_SlotLoaded(4));
    const Classifiers& trained = Trained();
    zvClassifier reference = zvUnserializeClassifier(reinterpret_cast<const char*>(trained.move.data()),
                                                     static_cast<int>(trained.move.size()));
    ASSERT_NE(reference, nullptr);
    zvSetCalcMotionAccuracy(reference, true);
    zvAcc driver = zvNewAcc(0);
    const std::vector<zvAccState> still(40, zvAccState{0.0f, 0.0f, 1.0f});
    const std::vector<zvAccState> one(1, zvAccState{0.0f, 0.0f, 1.0f});
    struct Row {
        const char* why;
        const std::vector<zvAccState>* samples;
    };
    const Row rows[] = {{"the move", &trained.rightMove},
                        {"the wrong move", &trained.wrongMove},
                        {"a still remote", &still},
                        {"one sample", &one}};
    std::set<short> classes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        zvBeginClassify(driver, reference);
        AI_EvalFunc_GESTURA_StartRecognition_C(0, 4);
        for (const zvAccState& s : *row.samples) {
            zvUpdate(driver, &s);
            MATH_tdst_Vector_ v{s.accX, s.accY, s.accZ};
            AI_EvalFunc_GESTURA_UpdateAccel_C(0, &v);
        }
        const short cls = zvEndClassify(driver);
        classes.insert(cls);
        const float expected = cls == 0                     ? zvGetMotionAccuracy(driver, 0, kAccuracyParameter)
                               : cls == zvUndeterminedClass ? 0.0f
                                                            : -1.0f;
        EXPECT_FLOAT_EQ(AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(0, kAccuracyParameter), expected)
            << "class " << cls;
    }
    EXPECT_TRUE(classes.count(0) != 0 && classes.count(zvUndeterminedClass) != 0) << "both cases were seen";
    zvDeleteAcc(driver);
    zvDeleteClassifier(reference);
}

// The main thread feeds a move while the loader replaces the slot it
// classifies with, and the glue is opened again while a file loads.
// Sleeps move the clock at once, so the loader polls as fast as it can.
TEST_F(Gestura, MainThreadAndLoaderNeverOverlapInTheLibrary) {
    OSSetClockMode(OSClockMode::AutoAdvance, OSGetTime());
    AI_EvalFunc_GESTURA_Initialize_C();
    const std::vector<zvAccState>& move = Trained().rightMove;
    int finishedWithSlotEmpty = 0;
    size_t next = 0;
    for (int round = 0; round < 12; ++round) {
        AI_EvalFunc_GESTURA_StartRecognition_C(0, 0);
        Queue(0, round % 2 == 0 ? "/dance/move.zvc" : "/dance/other.zvc");
        if (round % 4 == 3) {
            // Opened again while the file may be loading: it waits for the
            // load, and a file not yet taken loads into the new glue.
            AI_EvalFunc_GESTURA_Initialize_C();
            while (AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0) std::this_thread::yield();
            EXPECT_EQ(AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(0, kAccuracyParameter), 0.0f)
                << "the new glue has no classification under way";
            continue;
        }
        // Feeding goes on while the file loads and replaces the slot.
        while (AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0) {
            const zvAccState& s = move[next++ % move.size()];
            MATH_tdst_Vector_ v{s.accX, s.accY, s.accZ};
            AI_EvalFunc_GESTURA_UpdateAccel_C(0, &v);
        }
        const float r = AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(0, kAccuracyParameter);
        EXPECT_TRUE(r == -1.0f || (r >= 0.0f && r <= 1.0f)) << r;
        // Finished means loaded: the file is in the slot, not still on its way.
        finishedWithSlotEmpty += AI_GESTURA_b_SlotLoaded(0) ? 0 : 1;
    }
    EXPECT_EQ(finishedWithSlotEmpty, 0);
}

// While the loader builds a classifier, the main thread's calls into the
// glue go on: the build holds no lock they take. The build waits (for at
// most five seconds) until the main thread has fed a sample and read a slot.
std::atomic<int> g_buildStage{0};  // 1: building, 2: the main thread went on
std::atomic<bool> g_buildGaveUp{false};
TEST_F(Gestura, TheFramesCallsNeverWaitForAClassifierBeingBuilt) {
    OSSetClockMode(OSClockMode::AutoAdvance, OSGetTime());
    g_buildStage = 0;
    g_buildGaveUp = false;
    AI_GESTURA_SetBuildHook([] {
        g_buildStage = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_buildStage.load() != 2) {
            if (std::chrono::steady_clock::now() > until) {
                g_buildGaveUp = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    AI_EvalFunc_GESTURA_Initialize_C();
    AI_EvalFunc_GESTURA_StartRecognition_C(0, 0);
    Queue(3, "/dance/move.zvc");
    while (g_buildStage.load() != 1) std::this_thread::yield();
    const zvAccState& sample = Trained().rightMove.front();
    MATH_tdst_Vector_ v{sample.accX, sample.accY, sample.accZ};
    AI_EvalFunc_GESTURA_UpdateAccel_C(0, &v);
    EXPECT_FALSE(AI_GESTURA_b_SlotLoaded(3)) << "not in its slot while it is built";
    g_buildStage = 2;
    while (AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0) std::this_thread::yield();
    AI_GESTURA_SetBuildHook(nullptr);
    EXPECT_FALSE(g_buildGaveUp.load()) << "the frame's calls waited for the build";
    EXPECT_TRUE(AI_GESTURA_b_SlotLoaded(3));
}

}  // namespace
}  // namespace dancetest
