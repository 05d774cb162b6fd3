// The program as dancegame runs it, with a drive whose disc a test takes out
// and puts back: each SIGUSR2 turns the drive's status over (no disc, then
// the disc read again). A thread of its own waits for the signal, which
// every other thread keeps blocked, and says on one line when the disc is
// out and when the disc-error screen is up, so the test knows when to act.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "engine/app/app.h"
#include "engine/app/reset.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace {

constexpr int kEpisodeWaitMs = 10000;

void TurnTheDriveOnSignal(sigset_t signals) {
    for (bool out = false;;) {
        int number = 0;
        if (sigwait(&signals, &number) != 0) continue;
        out = !out;
        DVDHostSetDriveStatus(out ? DVD_STATE_NO_DISK : DVD_STATE_END);
        std::printf("test drive: the disc is %s\n", out ? "out" : "in");
        std::fflush(stdout);
        if (!out) continue;
        for (int ms = 0; ms < kEpisodeWaitMs && bVornError.load() == 0; ++ms) OSSleepMilliseconds(1);
        if (bVornError.load() != 0) std::printf("test drive: the disc-error screen is up\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR2);
    // Before any thread starts: they all inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(TurnTheDriveOnSignal, signals).detach();
    APP_tdst_Host host;
    return APP_RunProgram(argc, argv, host);
}
