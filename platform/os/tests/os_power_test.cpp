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
    OSSetResetCallback([] { ++g_resets; });
    OSSetPowerCallback([] { ++g_powers; });
    OSHostPressReset();
    OSHostPressPower();
    OSHostInstallButtonSignals();
    raise(SIGHUP);
    raise(SIGUSR1);
    raise(SIGTERM);
    EXPECT_EQ(g_resets.load(), 3);
    EXPECT_EQ(g_powers.load(), 2);
    OSSetResetCallback(nullptr);
    OSSetPowerCallback(nullptr);
    OSHostPressReset();
    EXPECT_EQ(g_resets.load(), 3);
    signal(SIGHUP, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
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
