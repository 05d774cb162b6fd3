// The console's buttons reach their callbacks, from a signal too, and each
// end is told to the exit hook with its own code.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <vector>

#include "platform/os/os.h"

namespace {

std::atomic<int> g_resets{0};
std::atomic<int> g_powers{0};
std::vector<OSExit> g_ends;

TEST(OSPowerTest, ButtonsAndSignalsRaiseTheirCallbacks) {
    g_resets = 0;  // the counters are shared with the early-press test
    g_powers = 0;
    OSSetResetCallback([] { ++g_resets; });
    OSSetPowerCallback([] { ++g_powers; });
    OSHostPressReset();
    OSHostPressPower();
    OSHostInstallButtonSignals();
    raise(SIGHUP);
    raise(SIGUSR1);
    raise(SIGTERM);
    // A hang-up is power: the player is gone, and power's end is the orderly one.
    EXPECT_EQ(g_resets.load(), 2);
    EXPECT_EQ(g_powers.load(), 3);
    OSSetResetCallback(nullptr);
    OSSetPowerCallback(nullptr);
    signal(SIGHUP, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// A signal that comes before the program registered its callbacks (early in
// start-up) is kept and acted on once, when they are registered.
TEST(OSPowerTest, APressBeforeTheCallbackIsKeptForIt) {
    std::atomic<int>* counters[] = {&g_resets, &g_powers};
    struct Case {
        int signal;
        int counter;  // 0 reset, 1 power
    };
    const Case cases[] = {{SIGTERM, 1}, {SIGINT, 1}, {SIGHUP, 1}, {SIGUSR1, 0}};
    OSHostInstallButtonSignals();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const int before = counters[c.counter]->load();
        raise(c.signal);
        raise(c.signal);  // presses before the callback fold into one
        EXPECT_EQ(counters[c.counter]->load(), before);
        auto set = c.counter == 0 ? &OSSetResetCallback : &OSSetPowerCallback;
        set(c.counter == 0 ? OSResetCallback([] { ++g_resets; }) : OSPowerCallback([] { ++g_powers; }));
        EXPECT_EQ(counters[c.counter]->load(), before + 1);
        // Registered again: the kept press was used up.
        set(c.counter == 0 ? OSResetCallback([] { ++g_resets; }) : OSPowerCallback([] { ++g_powers; }));
        EXPECT_EQ(counters[c.counter]->load(), before + 1);
        set(nullptr);
    }
    for (int number : {SIGHUP, SIGUSR1, SIGINT, SIGTERM}) signal(number, SIG_DFL);
}

TEST(OSPowerTest, EachEndIsToldWithItsOwnCode) {
    OSExitHook previous = OSHostSetExitHook([](OSExit end) { g_ends.push_back(end); });
    OSRestart(1);
    OSReturnToMenu();
    OSReturnToDataManager();
    OSShutdownSystem();
    OSHostSetExitHook(previous);
    ASSERT_EQ(g_ends.size(), 4u);
    EXPECT_EQ(g_ends[0], OSExit::Restart);
    EXPECT_EQ(g_ends[1], OSExit::ReturnToMenu);
    EXPECT_EQ(g_ends[2], OSExit::DataManager);
    EXPECT_EQ(g_ends[3], OSExit::Shutdown);
    for (size_t i = 1; i < g_ends.size(); ++i) EXPECT_NE(int(g_ends[i]), int(g_ends[i - 1]));
}

TEST(OSPowerTest, WithoutAHookAnEndLeavesTheProcessWithItsCode) {
    EXPECT_EXIT(OSShutdownSystem(), ::testing::ExitedWithCode(int(OSExit::Shutdown)), "");
    EXPECT_EXIT(OSRestart(1), ::testing::ExitedWithCode(int(OSExit::Restart)), "");
}

}  // namespace
