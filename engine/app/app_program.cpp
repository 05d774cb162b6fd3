// The program as its main runs it: the console's buttons on the host's
// signals, the end a request leads to kept until the body has closed its
// files, and the exit code: the end's, unless a file was not written whole.
// Boot (main) thread.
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

int APP_RunProgram(int argc, char** argv, APP_tdst_Host& host) {
    OSHostInstallButtonSignals();
    (void)OSHostSetExitHook(&KeepEnd);
    const int result = APP_Main(argc, argv, host);
    const int32_t end = g_end.load();
    if (end == 0) return result;
    OSReport("%s\n", OSHostEndText(static_cast<OSExit>(end)));
    // The end's code would tell a script that the run went as asked: a lost
    // sound file or picture keeps its own code, as the run's line says.
    return result == APP_Ci_ExitNotWrittenWhole ? result : end;
}
