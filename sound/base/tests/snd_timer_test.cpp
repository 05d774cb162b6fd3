// Timers on the virtual clock, random reals and the two locks.
#include <cmath>
#include <thread>

#include "platform/os/crt.h"
#include "sound/base/snd_timer.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

// Checks sound timers, random reals and the two locks. The clock is switched to manual at 100 s
// once the base start is done, so time moves by Advance() alone and the expected times are exact.
// It goes back to real time before the base class stops the engine, so that neither the stop nor
// the next test runs on a halted clock.
class SoundTimerTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(100));
    }
    void TearDown() override {
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    static void Advance(int64_t ms) { OSAdvanceVirtualClock(OSMillisecondsToTicks(ms)); }
};

TEST_F(SoundTimerTest, APausedTimerStopsAndResumesWithoutThePause) {
    SndTimerHandle timer = SND_fn_hCreateTimer();
    ASSERT_NE(timer, SND_C_InvalidTimer);
    Advance(1500);
    EXPECT_FLOAT_EQ(SND_fn_fGetCurrentTime(timer), 1.5f);
    // The same 1.5 s in 16.16 fixed point: 1.5 x 65536 = 98304.
    EXPECT_EQ(SND_fn_rGetCurrentTime(timer), 98304);

    SND_fn_vPauseTimer(timer);
    Advance(1000);
    SND_fn_vPauseTimer(timer);  // keeps the first pause time
    Advance(1000);
    EXPECT_FLOAT_EQ(SND_fn_fGetCurrentTime(timer), 1.5f) << "time up to the pause";
    SND_fn_vResumeTimer(timer);
    Advance(500);
    EXPECT_FLOAT_EQ(SND_fn_fGetCurrentTime(timer), 2.0f) << "as if the 2 s pause had not happened";
    SND_fn_vResumeTimer(timer);  // running: nothing changes
    EXPECT_FLOAT_EQ(SND_fn_fGetCurrentTime(timer), 2.0f);

    SND_fn_vPauseTimer(timer);
    SND_fn_vResetTimer(timer);
    Advance(250);
    EXPECT_FLOAT_EQ(SND_fn_fGetCurrentTime(timer), 0.25f) << "reset runs from now, also when paused";
    SND_fn_vDestroyTimer(timer);

    // Both the invalid handle and null are accepted as no timer: reads give 0 and the other calls
    // do nothing.
    for (SndTimerHandle none : {SND_C_InvalidTimer, static_cast<SndTimerHandle>(nullptr)}) {
        EXPECT_EQ(SND_fn_fGetCurrentTime(none), 0.0f);
        EXPECT_EQ(SND_fn_rGetCurrentTime(none), 0);
        SND_fn_vPauseTimer(none);
        SND_fn_vResumeTimer(none);
        SND_fn_vDestroyTimer(none);
    }
}

TEST_F(SoundTimerTest, RandomRealsAreMultiplesOf256UpToTheRange) {
    crt::srand(1);
    for (int i = 0; i < 2000; ++i) {
        const SndReal r = SND_fn_rGetRandomSnd(SND_C_RealOne);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, SND_C_RealOne);
        ASSERT_EQ(r % 256, 0) << r;
    }
    crt::srand(1);
    const SndReal first = SND_fn_rGetRandomSnd(10 * SND_C_RealOne);
    // The same seed makes crt::rand return the number that the random real above was built from,
    // so the scaling can be repeated by hand: raw / 32767 gives a share of 1, which is multiplied
    // by the range.
    crt::srand(1);
    const int raw = crt::rand();
    EXPECT_EQ(first, SND_fn_rMulRealRealQuickSnd(SND_fn_rDivRealRealSnd(raw, 32767), 10 * SND_C_RealOne));
}

TEST_F(SoundTimerTest, LocksAreReentrantAndExclusive) {
    SND_fn_vEnterCriticalSectionThreadSnd_();
    EnterCriticalSectionTool_();
    EnterCriticalSectionTool_();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        SND_fn_vEnterCriticalSectionThreadSnd_();
        entered.store(true);
        SND_fn_vQuitCriticalSectionThreadSnd_();
    });
    for (int i = 0; i < 50; ++i) OSYieldThread();
    EXPECT_FALSE(entered.load()) << "the interface lock keeps the other thread out";
    QuitCriticalSectionTool_();
    QuitCriticalSectionTool_();
    // Has to come before the join, since the other thread cannot finish while this lock is held.
    SND_fn_vQuitCriticalSectionThreadSnd_();
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
