// The script clock functions on the engine clock driven by the manual
// virtual clock: game time that stops while locked, frame steps scaled by an
// object's factor, countdown timers, and the collection of script timers.
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "platform/os/os.h"
#include "script/library/ai_time.h"
#include "engine/testing/engine_memory.h"
#include "engine/world/object/obj.h"

namespace {

class TimeTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        CriticalSections::Initialize();
        OSSetClockMode(OSClockMode::Manual, 0);
        m_clock = new (_MEM_p_Alloc(sizeof(CTimeManager), "test")) CTimeManager();
        // A long first frame is clamped: start the clock's totals at 0.
        m_clock->Update();
    }
    void TearDown() override {
        AI_TIME_DestroyAllTimers();
        m_clock->~CTimeManager();
        _MEM_Free(m_clock);
        OSSetClockMode(OSClockMode::Real);
        CriticalSections::Shutdown();
        EngineBaseMemoryTest::TearDown();
    }
    // Frames of 100 ms of real time until `seconds` have passed, collecting
    // the script timers after each as the main loop does.
    void Run(float seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 10.0f + 0.5f); ++i) {
            OSAdvanceVirtualClock(OSMicrosecondsToTicks(100000));
            m_clock->Update();
            if (m_clock->GetPauseCount() == 0) GarbageCollectAITimers(m_clock->GetDT());
        }
    }

    CTimeManager* m_clock = nullptr;
};

TEST_F(TimeTest, GameTimeStopsWhileLockedAndOnlyTheLastUnlockResumesIt) {
    Run(2.0f);
    const float before = AI_EvalFunc_TIMEGet_C();
    EXPECT_NEAR(before, 2.0f, 1e-3f);
    EXPECT_EQ(AI_EvalFunc_TIMEElapsed_C(1.0f, 1.0f), 1) << "reaching the end counts";
    EXPECT_EQ(AI_EvalFunc_TIMEElapsed_C(1.5f, 1.0f), 0);
    EXPECT_EQ(AI_EvalFunc_TIMELock_C(), 1);
    EXPECT_EQ(AI_EvalFunc_TIMELock_C(), 2);
    Run(3.0f);
    EXPECT_EQ(AI_EvalFunc_TIMEUnlock_C(), 1);
    EXPECT_EQ(AI_EvalFunc_TIMEUnlock_C(), 0);
    EXPECT_EQ(AI_EvalFunc_TIMEUnlock_C(), 0) << "an unlock without a lock";
    EXPECT_NEAR(AI_EvalFunc_TIMEGet_C(), before, 1e-3f) << "the locked time is not game time";
    Run(1.0f);
    EXPECT_NEAR(AI_EvalFunc_TIMEGet_C(), before + 1.0f, 1e-3f);
}

TEST_F(TimeTest, FrameStepsFollowTheWorldFactorAndTheObjectsOwn) {
    AI_EvalFunc_TIMEFactorSet_C(-0.5f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_TIME_FactorGet_C(), 0.5f) << "a negative factor sets its magnitude";
    Run(0.1f);
    EXPECT_NEAR(AI_EvalFunc_TIMEGetDtWTF_C(), 0.1f, 1e-4f);
    EXPECT_NEAR(AI_EvalFunc_TIMEGetDt_C(nullptr), 0.05f, 1e-4f) << "no object: factor 1";
    OBJ_tdst_Extended_ extended{};
    extended.f_TimeFactor = 0.5f;
    OBJ_tdst_GameObject_ slow{};
    slow.pst_Extended = &extended;
    EXPECT_NEAR(AI_EvalFunc_TIMEGetDt_C(&slow), 0.025f, 1e-4f);
    AI_EvalFunc_TIMEFactorSet_C(1.0f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_TIME_FactorGet_C(), 1.0f);
}

TEST_F(TimeTest, CountdownTimersCountDownAndResetOrCreateByIdentifier) {
    const int32_t id = AI_EvalFunc_TIMER_Create_C(nullptr, 1.0f);
    ASSERT_NE(id, 0);
    Run(0.5f);
    EXPECT_NEAR(AI_EvalFunc_TIMER_GetTime_C(id), 0.5f, 1e-3f);
    AI_EvalFunc_TIMER_ResetTimeTo_C(nullptr, id, -3.0f);
    EXPECT_EQ(AI_EvalFunc_TIMER_GetTime_C(id), 0.0f) << "negative becomes 0";
    AI_EvalFunc_TIMER_ResetTimeTo_C(nullptr, 777, 2.0f);
    EXPECT_FLOAT_EQ(AI_EvalFunc_TIMER_GetTime_C(777), 2.0f) << "created with exactly that identifier";
    Run(2.1f);
    EXPECT_EQ(AI_EvalFunc_TIMER_GetTime_C(777), 0.0f) << "an elapsed timer no longer exists";
    EXPECT_EQ(AI_EvalFunc_TIMER_GetTime_C(123456), 0.0f);
}

TEST_F(TimeTest, ScriptTimersAreCollectedAboutTwentySecondsAfterTheirEnd) {
    Run(1.0f);
    AI_tdst_MapTimer& map = *GetMapTimer();
    ASSERT_EQ(&map, GetMapTimer()) << "one map for the run";
    map[1] = {2.0f, 1.0f, 0.0f, 0};       // ends at 2 s of game time
    map[2] = {5.0f, 30.0f, 0.0f, 0};      // starts in the future: the clock went back
    Run(0.1f);
    EXPECT_FALSE(map.contains(2));
    Run(10.8f);  // 11.9 s: not yet 10 s past the end
    EXPECT_EQ(map.at(1).f_Mark, 0.0f);
    Run(0.2f);
    ASSERT_GT(map.at(1).f_Mark, 12.0f) << "marked on passing 10 s";
    Run(9.9f);
    EXPECT_TRUE(map.contains(1));
    Run(0.2f);
    EXPECT_FALSE(map.contains(1)) << "10 s after its mark";
}

TEST_F(TimeTest, RealTimeEntriesIgnoreSlowMotion) {
    Run(1.0f);
    AI_tdst_MapTimer& map = *GetMapTimer();
    map[1] = {2.0f, 1.0f, 0.0f, 0};
    map[2] = {2.0f, 1.0f, 0.0f, 1};
    AI_EvalFunc_TIMEFactorSet_C(0.25f);
    Run(22.0f);
    EXPECT_FALSE(map.contains(2)) << "23 s of real time";
    ASSERT_TRUE(map.contains(1));
    EXPECT_EQ(map.at(1).f_Mark, 0.0f) << "6.5 s of game time: not yet marked";
}

TEST_F(TimeTest, AMarkIsClearedWhenTheEntryIsExtendedAndTheMapEmptiesOnRestart) {
    AI_tdst_MapTimer& map = *GetMapTimer();
    map[7] = {1.0f, 0.0f, 0.0f, 0};
    Run(11.2f);
    ASSERT_NE(map.at(7).f_Mark, 0.0f);
    // The game logic moves the mark forward: it is in the future, so cleared.
    map.at(7).f_Mark = 100.0f;
    Run(0.1f);
    EXPECT_EQ(map.at(7).f_Mark, 0.0f);
    AI_TIME_DestroyAllTimers();
    EXPECT_TRUE(GetMapTimer()->empty());
}

}  // namespace
