// The console's reset and power buttons and the program's ends. The button
// callbacks are atomic pointers so that a signal handler can read them; the
// exit hook belongs to tests.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/os/os.h"

namespace {

std::atomic<OSResetCallback> g_resetCallback{nullptr};
std::atomic<OSPowerCallback> g_powerCallback{nullptr};
std::atomic<OSExitHook> g_exitHook{nullptr};

void OnSignal(int number) {
    if (number == SIGHUP || number == SIGUSR1) OSHostPressReset();
    else OSHostPressPower();
}

void End(OSExit end, const char* what) {
    if (OSExitHook hook = g_exitHook.load()) {
        hook(end);
        return;
    }
    OSReport("%s\n", what);
    fflush(nullptr);
    std::_Exit(static_cast<int>(end));
}

}  // namespace

OSResetCallback OSSetResetCallback(OSResetCallback callback) { return g_resetCallback.exchange(callback); }
OSPowerCallback OSSetPowerCallback(OSPowerCallback callback) { return g_powerCallback.exchange(callback); }

void OSRestart(uint32_t resetCode) {
    (void)resetCode;
    End(OSExit::Restart, "OSRestart: the game starts again");
}
void OSReturnToMenu() { End(OSExit::ReturnToMenu, "OSReturnToMenu: back to the system menu"); }
void OSReturnToDataManager() { End(OSExit::DataManager, "OSReturnToDataManager: to the data management"); }
void OSShutdownSystem() { End(OSExit::Shutdown, "OSShutdownSystem: power off"); }

void OSHostInstallButtonSignals() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGHUP, SIGUSR1, SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

void OSHostPressReset() {
    if (OSResetCallback callback = g_resetCallback.load()) callback();
}
void OSHostPressPower() {
    if (OSPowerCallback callback = g_powerCallback.load()) callback();
}

OSExitHook OSHostSetExitHook(OSExitHook hook) { return g_exitHook.exchange(hook); }
