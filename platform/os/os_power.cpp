// The console's reset and power buttons and the program's ends. The button
// callbacks are atomic pointers so that a signal handler can read them; a
// press before its callback is registered is kept for it. The exit hook
// belongs to tests.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/os/os.h"

namespace {

std::atomic<OSResetCallback> g_resetCallback{nullptr};
std::atomic<OSPowerCallback> g_powerCallback{nullptr};
std::atomic<OSExitHook> g_exitHook{nullptr};
// A press that came before its callback was registered, kept for it. The
// press marks itself before it looks for the callback and the registration
// takes the mark after it stored the callback, so that a press racing the
// registration is acted on exactly once.
std::atomic<bool> g_resetPending{false};
std::atomic<bool> g_powerPending{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<OSPowerCallback>::is_always_lock_free,
              "read from a signal handler");

void Press(std::atomic<void (*)()>& callback, std::atomic<bool>& pending) {
    pending.store(true);
    if (callback.load() == nullptr) return;
    if (!pending.exchange(false)) return;
    if (void (*now)() = callback.load()) now();
    else pending.store(true);
}

void (*Register(std::atomic<void (*)()>& slot, std::atomic<bool>& pending, void (*callback)()))() {
    void (*previous)() = slot.exchange(callback);
    if (callback != nullptr && pending.exchange(false)) callback();
    return previous;
}

// A terminal that hangs up, a kill and Ctrl-C all mean the player is gone:
// power, whose end is the orderly one. Reset stays on SIGUSR1.
void OnSignal(int number) {
    if (number == SIGUSR1) OSHostPressReset();
    else OSHostPressPower();
}

void End(OSExit end) {
    if (OSExitHook hook = g_exitHook.load()) {
        hook(end);
        return;
    }
    OSReport("%s\n", OSHostEndText(end));
    fflush(nullptr);
    std::_Exit(static_cast<int>(end));
}

}  // namespace

OSResetCallback OSSetResetCallback(OSResetCallback callback) {
    return Register(g_resetCallback, g_resetPending, callback);
}
OSPowerCallback OSSetPowerCallback(OSPowerCallback callback) {
    return Register(g_powerCallback, g_powerPending, callback);
}

void OSRestart(uint32_t resetCode) {
    (void)resetCode;
    End(OSExit::Restart);
}
void OSReturnToMenu() { End(OSExit::ReturnToMenu); }
void OSReturnToDataManager() { End(OSExit::DataManager); }
void OSShutdownSystem() { End(OSExit::Shutdown); }

const char* OSHostEndText(OSExit end) {
    switch (end) {
        case OSExit::Restart: return "OSRestart: the game starts again";
        case OSExit::ReturnToMenu: return "OSReturnToMenu: back to the system menu";
        case OSExit::DataManager: return "OSReturnToDataManager: to the data management";
        case OSExit::Shutdown: return "OSShutdownSystem: power off";
    }
    return "an end of the program";
}

void OSHostInstallButtonSignals() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGHUP, SIGUSR1, SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

void OSHostPressReset() { Press(g_resetCallback, g_resetPending); }
void OSHostPressPower() { Press(g_powerCallback, g_powerPending); }

OSExitHook OSHostSetExitHook(OSExitHook hook) { return g_exitHook.exchange(hook); }
