// The engine clock on the manual virtual clock: stalls, repeats, the world
// speed factor, pauses, and the timers it ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/base/cs.h"
#include "engine/testing/engine_memory.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "platform/os/os.h"

namespace {

// The clock on the manual virtual clock, with the sections it needs.
class TimeManagerTest : public EngineBaseMemoryTest {
protected:
    // The order matters: the clock's constructor takes its timer list from engine memory and
    // starts its stopwatch, so memory, the critical sections and the manual time source are set up
    // first. With no other clock alive, this one becomes the singleton.
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        CriticalSections::Initialize();
        OSSetClockMode(OSClockMode::Manual, 0);
        m_clock = new (_MEM_p_Alloc(sizeof(CTimeManager), "test")) CTimeManager();
    }
    // The clock was built with placement new, so it is destroyed and freed in two steps. Its
    // destructor gives the timer list back and clears the singleton, which must happen while
    // engine memory is still up.
    void TearDown() override {
        m_clock->~CTimeManager();
        _MEM_Free(m_clock);
        OSSetClockMode(OSClockMode::Real);
        CriticalSections::Shutdown();
        EngineBaseMemoryTest::TearDown();
    }

    // Multiples of 4 us are whole ticks (60.75 ticks per us).
    void Frame(int64_t microseconds) {
        // Time moves first, because Update measures the stopwatch against its previous reading. 4
        // us is 243 ticks, so a frame of 16,668 us is exactly 4,167 such steps and loses nothing
        // to rounding.
        OSAdvanceVirtualClock(OSMicrosecondsToTicks(microseconds));
        m_clock->Update();
    }

    CTimeManager* m_clock = nullptr;
};

// What timers see of a game object, faked.
struct FakeObject {
    // Tests fill these fields by position, so their order matters: {true, true, 0.5f} is a
    // ticking, extended object with factor 0.5.
    bool ticking = true;
    bool extended = false;
    float timeFactor = 1.0f;
    int marks = 0;
};
// The pointer only passes for a game object. Nothing but the kFakeAccess callbacks may read
// through it, so they must be installed before a timer is given one.
OBJ_tdst_GameObject_* AsObject(FakeObject* o) { return reinterpret_cast<OBJ_tdst_GameObject_*>(o); }
const FakeObject* AsFake(const OBJ_tdst_GameObject_* o) { return reinterpret_cast<const FakeObject*>(o); }

// The entries are matched by position. The second writes the factor whether or not it returns
// true, and the third counts its calls so that a test can see the object being marked.
const CTimerObjectAccess kFakeAccess = {
    [](const OBJ_tdst_GameObject_* o) { return AsFake(o)->ticking; },
    [](const OBJ_tdst_GameObject_* o, float* factor) {
        *factor = AsFake(o)->timeFactor;
        return AsFake(o)->extended;
    },
    [](OBJ_tdst_GameObject_* o) { ++reinterpret_cast<FakeObject*>(o)->marks; },
};

}  // namespace

TEST_F(TimeManagerTest, StartsFromTheDefaultFrame) {
    EXPECT_EQ(CTimeManager::GetInstance(), m_clock);
    // Before the first Update the scaled step is already the maximum frame, while the real step is
    // 0 because nothing has been measured.
    EXPECT_FLOAT_EQ(m_clock->GetDT(), 0.166f);
    EXPECT_EQ(m_clock->GetRealDT(), 0.0f);
    EXPECT_EQ(m_clock->GetFrameTime(), 166000u);
    EXPECT_EQ(m_clock->GetWorldSpeedFactor(), 1.0f);
    ASSERT_NE(m_clock->GetTimerList(), nullptr);
    EXPECT_EQ(m_clock->GetTimerList()->GetCount(), 0u);
}

TEST_F(TimeManagerTest, FramesAreMeasuredAndAStallIsClamped) {
    struct Case {
        const char* why;
        int64_t us;
        float realDt;
        uint64_t frameTime;
    } cases[] = {
        {"an ordinary frame", 16'668, 0.016668f, 16'668},
        {"a 0.5 s stall counts as 0.166 s", 500'000, 0.166f, 166'000},
        {"just under the limit", 165'000, 0.165f, 165'000},
        {"no time at all", 0, 0.0f, 0},
    };
    uint64_t total = 0;
    // The cases run in order on one clock. Update stores the true reading as the last time even
    // when it clamps, so the 334,000 us cut from the stall are dropped and the next frame measures
    // 165,000, not more.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Frame(c.us);
        total += c.frameTime;
        EXPECT_FLOAT_EQ(m_clock->GetRealDT(), c.realDt);
        EXPECT_FLOAT_EQ(m_clock->GetDT(), c.realDt);
        EXPECT_EQ(m_clock->GetFrameTime(), c.frameTime);
        EXPECT_EQ(m_clock->GetTotalScaledTime(), total);
    }
    // The live reading is not clamped: it stands at 681,668 us while the scaled total is 347,668.
    EXPECT_EQ(m_clock->GetTime_s64(), 16'668 + 500'000 + 165'000);
}

TEST_F(TimeManagerTest, TheWorldSpeedFactorScalesGameTimeAndScaledTimers) {
    m_clock->SetWorldSpeedFactor(0.5f);
    CTimer* scaled = m_clock->GetTimerList()->AddTimer(1, nullptr, 1.0f);
    CTimer* real = m_clock->GetTimerList()->AddTimer(2, nullptr, 1.0f);
    // With this flag the timer takes the scaled step, without it the real one. Ten frames of 50 ms
    // take 0.25 s from this timer and 0.5 s from the other.
    scaled->m_ulFlags |= CTimer::CountsScaledTime;
    for (int i = 0; i < 10; ++i) Frame(50'000);
    EXPECT_FLOAT_EQ(m_clock->GetRealDT(), 0.05f);
    EXPECT_FLOAT_EQ(m_clock->GetDT(), 0.025f);
    EXPECT_EQ(m_clock->GetFrameTime(), 25'000u);
    EXPECT_EQ(m_clock->GetTotalScaledTime(), 250'000u);
    EXPECT_NEAR(scaled->m_fRemainingTime, 0.75f, 1e-5f);
    EXPECT_NEAR(real->m_fRemainingTime, 0.5f, 1e-5f);

    // A negative factor makes no game time instead of wrapping the counters.
    m_clock->SetWorldSpeedFactor(-1.0f);
    // The product is -50,000 us, which the conversion to unsigned turns into 0, so the total stays
    // at 250,000.
    Frame(50'000);
    EXPECT_EQ(m_clock->GetFrameTime(), 0u);
    EXPECT_EQ(m_clock->GetTotalScaledTime(), 250'000u);
}

// A step from a script or a record can be anything a float holds: the
// counters take the nearest time they can hold and never wrap.
TEST_F(TimeManagerTest, AStepPastTheCountersSaturatesAndNoneIsMadeOfNoNumber) {
    constexpr uint64_t kEnd = std::numeric_limits<uint64_t>::max();
    const struct Case {
        const char* why;
        float seconds;
        uint64_t frameTime;
    } cases[] = {
        {"a step of 5.9e25 s", 5.9e25f, kEnd},
        {"an infinite step", std::numeric_limits<float>::infinity(), kEnd},
        {"a step of no number", std::numeric_limits<float>::quiet_NaN(), 0},
        {"a negative step", -1.0f, 0},
        {"an ordinary step", 0.5f, 500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // SetDT writes the step directly, without measuring or clamping, so 0.5 s gives 500,000
        // us, well above the 166,000 that Update allows.
        m_clock->SetDT(c.seconds);
        EXPECT_EQ(m_clock->GetFrameTime(), c.frameTime);
    }

    // A huge world speed factor, frame after frame, paused and not.
    m_clock->SetWorldSpeedFactor(1e30f);
    // The clamp comes before the scaling, so it does not limit a large factor: 20,000 * 1e30 is
    // far beyond 64 bits and the frame time saturates.
    Frame(20'000);
    EXPECT_EQ(m_clock->GetFrameTime(), kEnd);
    m_clock->Lock();
    // The scaled total is already at its end here, so these frames test the addition itself. The
    // first paused frame brings the paused total to its end and the second must leave it there.
    Frame(20'000);
    Frame(20'000);
    EXPECT_EQ(m_clock->GetTotalScaledTime(), kEnd) << "the total stops at its end, it does not wrap";
    EXPECT_EQ(m_clock->GetScaledPausedTotal(), kEnd);
    m_clock->Unlock();
}

TEST_F(TimeManagerTest, ARepeatedFrameReusesTheLastStepThenCatchesUp) {
    Frame(20'000);
    m_clock->RaiseRepeatFlag();
    // The repeat reuses the 20,000 us step and leaves the last reading at 20,000, although the
    // clock now stands at 60,000. The next frame reads 90,000 and so measures 70,000. The total,
    // 20,000 + 20,000 + 70,000, runs ahead of real time by the repeated step.
    Frame(40'000);
    EXPECT_FALSE(m_clock->IsRepeatFlagRaised());
    EXPECT_FLOAT_EQ(m_clock->GetDT(), 0.02f);
    EXPECT_FLOAT_EQ(m_clock->GetRealDT(), 0.02f);
    Frame(30'000);
    EXPECT_EQ(m_clock->GetFrameTime(), 70'000u) << "the whole time since the last measured update";
    EXPECT_EQ(m_clock->GetTotalScaledTime(), 110'000u);

    m_clock->RaiseRepeatFlag();
    Frame(150'000);
    // The repeat skipped 150,000 us, so this frame measures 250,000 and is cut to the maximum.
    Frame(100'000);
    EXPECT_EQ(m_clock->GetFrameTime(), 166'000u) << "caught-up time is clamped too";
}

TEST_F(TimeManagerTest, LockedClockPausesTimersUntilTheLastUnlock) {
    CTimer* timer = m_clock->GetTimerList()->AddTimer(7, nullptr, 1.0f);
    Frame(10'000);
    EXPECT_EQ(m_clock->Lock(), 1);
    EXPECT_EQ(m_clock->Lock(), 2);
    // One lock is still held, so the clock stays paused for the next two frames.
    EXPECT_EQ(m_clock->Unlock(), 1);
    const float before = timer->m_fRemainingTime;
    Frame(10'000);
    Frame(10'000);
    EXPECT_EQ(timer->m_fRemainingTime, before) << "paused: timers do not tick";
    EXPECT_EQ(m_clock->GetScaledPausedTotal(), 20'000u);
    EXPECT_NEAR(m_clock->GetUnpausedFrameTime(), 0.01f, 1e-6f);
    // Three frames of 10,000 us make a scaled total of 30,000, less 20,000 paused.
    EXPECT_EQ(m_clock->GetUnpausedFrameTime_s64(), 10'000);
    EXPECT_EQ(m_clock->Unlock(), 0);
    EXPECT_EQ(m_clock->Unlock(), 0) << "never below zero";
    // Only this frame's 10 ms reach the timer; the paused frames are not made up for later.
    Frame(10'000);
    EXPECT_NEAR(timer->m_fRemainingTime, before - 0.01f, 1e-6f);

    // A repeated frame during a pause must not wrap the pause accounting.
    m_clock->Lock();
    m_clock->RaiseRepeatFlag();
    // The repeat adds the old 10,000 us to the real paused word while the last time stays put, so
    // the word passes it by 10,000. Unlock must then add nothing, since the unsigned difference
    // would be enormous.
    Frame(0);
    const uint64_t paused = m_clock->GetScaledPausedTotal();
    m_clock->Unlock();
    EXPECT_EQ(m_clock->GetScaledPausedTotal(), paused);
    EXPECT_GE(m_clock->GetUnpausedFrameTime_s64(), 0);
}

// Nested pauses count once: only the first Lock marks where the pause began
// and only the last Unlock settles it. A frame longer than the clamp leaves
// the real paused word behind the last time; the last Unlock adds the
// difference, so the whole real time spent paused is counted exactly once.
TEST_F(TimeManagerTest, NestedPausesAreSettledOnceByTheLastUnlock) {
    Frame(10'000);
    const uint64_t before = m_clock->GetScaledPausedTotal();
    ASSERT_EQ(m_clock->Lock(), 1);
    Frame(300'000);  // clamped: the real paused word falls behind
    // Lock at 10,000 us set the real paused word, and the clamped frame moved it to 176,000 while
    // the last time is 310,000. Restarting it here would lose the 134,000 us between them.
    EXPECT_EQ(m_clock->Lock(), 2) << "a nested Lock must not move where the pause began";
    EXPECT_EQ(m_clock->Unlock(), 1);
    const uint64_t inner = m_clock->GetScaledPausedTotal();
    // The last Unlock adds those 134,000 us to the 166,000 already counted, which gives 300,000.
    EXPECT_EQ(m_clock->Unlock(), 0);
    EXPECT_LT(inner, before + 300'000u) << "an inner Unlock settles nothing";
    EXPECT_EQ(m_clock->GetScaledPausedTotal(), before + 300'000u)
        << "the last Unlock counts the whole real pause, once";
}

TEST_F(TimeManagerTest, TimersFireAtTheirTimes) {
    CTimerList* list = m_clock->GetTimerList();
    EXPECT_EQ(list->AddTimer(0, nullptr, 1.0f), nullptr) << "identifier 0 adds nothing";
    EXPECT_EQ(list->GetCount(), 0u);
    CTimer* soon = list->AddTimer(10, nullptr, 0.05f);
    // A timer with no time left is not fired by AddTimer; it waits in the list for a tick.
    list->AddTimer(11, nullptr, 0.0f);
    CTimer* stopped = list->AddTimer(12, nullptr, 0.01f);
    stopped->m_ulFlags |= CTimer::Stopped;
    // This overload takes no identifier and picks one itself: 1 here, with 10, 11 and 12 in use.
    CTimer* automatic = list->AddTimer(nullptr, 5.0f);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->m_ulIdentifier, 1u);
    EXPECT_EQ(list->AddTimer(nullptr, 5.0f)->m_ulIdentifier, 2u);
    EXPECT_EQ(soon->m_fSpeedFactor, 1.0f);
    EXPECT_EQ(soon->m_ulFlags, 0u);

    Frame(16'000);
    EXPECT_EQ(list->FindTimer(11), nullptr) << "a 0-second timer goes at the next tick";
    Frame(16'000);
    Frame(16'000);
    // A timer fires on the first tick that uses up its time, not at the exact moment, and leaves
    // the list then. With 16 ms frames, 50 ms ends on the fourth.
    EXPECT_EQ(list->FindTimer(10), soon) << "48 ms of 50";
    Frame(16'000);
    EXPECT_EQ(list->FindTimer(10), nullptr) << "64 ms: fired";
    EXPECT_EQ(list->FindTimer(12), stopped) << "a stopped timer does not move";
    EXPECT_EQ(list->FindTimer(0), nullptr);

    // A negative time is stored as 0, so the remaining time does not start below zero.
    stopped->SetRemainingTimeInSeconds(-3.0f);
    EXPECT_EQ(stopped->m_fRemainingTime, 0.0f);
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST_F(TimeManagerTest, TimersFollowingAnObjectUseItsState) {
    // The callbacks go in before any timer is added, because AddTimer already marks the object it
    // is given.
    CTimerList::SetObjectAccess(&kFakeAccess);
    FakeObject inactive{false}, slow{true, true, 0.5f}, plain{};
    CTimerList* list = m_clock->GetTimerList();
    CTimer* a = list->AddTimer(1, AsObject(&inactive), 1.0f);
    CTimer* b = list->AddTimer(2, AsObject(&slow), 1.0f);
    CTimer* c = list->AddTimer(3, AsObject(&slow), 1.0f);
    list->AddTimer(4, AsObject(&plain), 1.0f);
    EXPECT_EQ(slow.marks, 2) << "each timer marks its object";
    // Only the first two timers follow their object. The third shares the slow object without the
    // flag, which shows that the flag, not the link, brings in the object's state.
    a->m_ulFlags |= CTimer::FollowsObject;
    b->m_ulFlags |= CTimer::FollowsObject;
    Frame(100'000);
    EXPECT_EQ(a->m_fRemainingTime, 1.0f) << "an inactive object holds its timers";
    EXPECT_NEAR(b->m_fRemainingTime, 0.95f, 1e-6f) << "the object's time factor applies";
    EXPECT_NEAR(c->m_fRemainingTime, 0.9f, 1e-6f) << "not following: the object is not asked";
    EXPECT_EQ(b->m_fSpeedFactor, 1.0f) << "the factor applies for the tick only";

    // Removal goes by the object and ignores the flag, so both timers on slow go and those on the
    // other two objects stay.
    list->RemoveAllTimersOnObject(AsObject(&slow));
    EXPECT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(list->FindTimer(2), nullptr);
    EXPECT_NE(list->FindTimer(4), nullptr);
    // The access table is static, not part of this clock, so it would otherwise stay installed for
    // later tests.
    CTimerList::SetObjectAccess(nullptr);
}
