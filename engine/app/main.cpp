// The program's entry: the console's start-up with the host's options.
#include <atomic>

#include "engine/app/app.h"
#include "platform/os/os.h"

namespace {

// The console's ends (power, reset, the system menu) switch the machine off
// or restart it at once; on a PC they end the program, which must first
// close every file it writes (the pictures, the sound file's header). The
// end is kept here, the body unwinds from whatever it waited in, and the
// program exits with the end's code once it returned.
std::atomic<int32_t> g_end{0};

void KeepEnd(OSExit end) {
    int32_t none = 0;
    (void)g_end.compare_exchange_strong(none, static_cast<int32_t>(end));
}

}  // namespace

int main(int argc, char** argv) {
    OSHostInstallButtonSignals();
    (void)OSHostSetExitHook(&KeepEnd);
    APP_tdst_Host host;
    const int result = APP_Main(argc, argv, host);
    const int32_t end = g_end.load();
    if (end == 0) return result;
    OSReport("%s\n", OSHostEndText(static_cast<OSExit>(end)));
    return end;
}
