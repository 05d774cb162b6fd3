// The console's requests and how they end the program. Callbacks set the
// flags from interrupt context; RESET_CheckForConsoleReset runs on the main
// thread, the disc-error thread and the gate's waiters, and an atomic guard
// lets only one of them decide whether a request can be carried out and
// carry it out.
#include "engine/app/reset.h"

#include <atomic>

#include "engine/app/app_connect.h"
#include "engine/app/eng.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/save/ino_sav.h"
#include "foundation/io/io_error.h"
#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/gx/gx.h"
#include "platform/os/os.h"
#include "platform/vi/vi.h"
#include "ui/ui.h"

std::atomic<int32_t> g_bResetButtonIsPressed{0};
std::atomic<int32_t> g_bPowerButtonIsPressed{0};
std::atomic<int32_t> g_bReturnToMenuButtonIsPressed{0};
std::atomic<int32_t> g_bReturnToDataManagerButtonIsPressed{0};

namespace {

// The guard: taken to decide whether a request can be carried out (not while
// a save is written), and kept while it is. Only the second means an end is
// under way: a caller that meets the first tries again on its next pass.
enum Guard : int32_t { kFree, kDeciding, kCarryingOut };
std::atomic<int32_t> g_guard{kFree};
// Raised once a request was carried out, just before the end it leads to.
std::atomic<int32_t> g_ending{0};
// Set on the thread that carries a request out, for the length of its steps.
thread_local bool t_carryingOut = false;

class CarryingOut {
public:
    CarryingOut() { t_carryingOut = true; }
    ~CarryingOut() { t_carryingOut = false; }
    CarryingOut(const CarryingOut&) = delete;
    CarryingOut& operator=(const CarryingOut&) = delete;
};

// The platform's callbacks are cleared so that nothing runs into the
// program while it ends.
void sResetCallbacks() {
    AIRegisterDMACallback(nullptr);
    AXRegisterAuxACallback(nullptr, nullptr);
    AXRegisterAuxBCallback(nullptr, nullptr);
    AXRegisterAuxCCallback(nullptr, nullptr);
    AXRegisterCallback(nullptr);
    GXSetDrawDoneCallback(nullptr);
    VISetPostRetraceCallback(nullptr);
    VISetPreRetraceCallback(nullptr);
}

void BlackOut() {
    VISetBlack(1);
    VIFlush();
    VIWaitForRetrace();
}

// Every request ends the same way: the loop told to end and given time to
// see it, the callbacks gone, the screen black.
void EndLoop() {
    ENG_gb_ExitApplication.store(1);
    OSSleepMilliseconds(50);
    OSYieldThread();
    sResetCallbacks();
    GXDrawDone();
    BlackOut();
}

// What the reset, menu and data manager requests do first: vibration off
// (and, for a reset, the sound), the loop ended.
void LeaveGame(bool silence) {
    INO_SetVibrationState(0);
    if (silence) AXSetMasterVolume(0);
    EndLoop();
}

}  // namespace

void RESET_Init() {
    OSSetPowerCallback(&RESET_WiiPowerCallback);
    OSSetResetCallback(&RESET_WiiResetCallback);
}

void RESET_WiiResetCallback() { g_bResetButtonIsPressed.store(1); }
void RESET_WiiPowerCallback() { g_bPowerButtonIsPressed.store(1); }
void RESET_WiiReturnToMenuCallback() { g_bReturnToMenuButtonIsPressed.store(1); }
void RESET_WiiReturnToDataManagerCallback() { g_bReturnToDataManagerButtonIsPressed.store(1); }

bool RESET_SystemWantAReset() {
    if (INO_i_CheckIfWriting()) return false;
    return g_bResetButtonIsPressed.load() || g_bPowerButtonIsPressed.load() ||
           g_bReturnToMenuButtonIsPressed.load() || g_bReturnToDataManagerButtonIsPressed.load();
}

namespace {

enum class Carried { Nothing, Done, Busy };

// One pass of the request handling. On a PC an end returns (the program
// records it and its main thread closes every file before it exits with the
// end's code), so once one is carried out the requests, which stay set, are
// not carried out again: the ending mark stops every later pass.
Carried CarryOut(bool tilt) {
    if (g_ending.load()) return Carried::Nothing;
    int32_t held = kFree;
    if (!g_guard.compare_exchange_strong(held, kDeciding)) {
        if (!tilt) return held == kCarryingOut ? Carried::Busy : Carried::Nothing;
        OSHostDetail("\nTILT!!!!!\n");
        OSSleepMilliseconds(1000);
        return Carried::Busy;
    }
    // The console switches itself off whatever is on screen, a fatal disc
    // error included: only the power request is heard then.
    const bool fatal = INO_gi_DiscError.load() == CHECK_Cl_Fatal;
    if (INO_i_CheckIfWriting() || (fatal && !g_bPowerButtonIsPressed.load())) {
        g_guard.store(kFree);
        return Carried::Nothing;
    }
    g_guard.store(kCarryingOut);
    const CarryingOut steps;
    Carried carried = Carried::Done;
    if (g_bResetButtonIsPressed.load() && !fatal) {
        LeaveGame(true);
        g_ending.store(1);
        if (CHECK_IsMediaError()) OSReturnToMenu();
        else OSRestart(1);
    } else if (g_bPowerButtonIsPressed.load()) {
        CHECK_WaitForTheGame();
        INO_SetVibrationState(0);
        CAudioManager::SendMessage(AUDIO_Cl_MsgPauseAll, K_SoundEventId_None, nullptr, AUDIO_Cl_TypeAll, nullptr);
        AIStopDMA();
        int32_t paused = 0;
        BIKPauseAll(&paused);
        GXDrawDone();
        BlackOut();
        EndLoop();
        g_ending.store(1);
        OSShutdownSystem();
    } else if (g_bReturnToMenuButtonIsPressed.load()) {
        LeaveGame(false);
        g_ending.store(1);
        OSReturnToMenu();
    } else if (g_bReturnToDataManagerButtonIsPressed.load()) {
        LeaveGame(false);
        g_ending.store(1);
        OSReturnToDataManager();
    } else {
        carried = Carried::Nothing;
    }
    // A thread whose read waits for the disc could not leave for the end,
    // nor one whose failed read is tried again until the disc is back.
    if (carried == Carried::Done) {
        DVDHostEndHolds();
        Vorn::IoEndRetries(true);
    }
    g_guard.store(kFree);
    return carried;
}

}  // namespace

void RESET_CheckForConsoleReset() { (void)CarryOut(true); }

bool RESET_TryCarryOut() { return CarryOut(false) != Carried::Nothing || g_ending.load() != 0; }

bool RESET_IsEnding() { return g_ending.load() != 0; }

bool RESET_IsCarryingOutOnThisThread() { return t_carryingOut; }

void RESET_HostClearRequests() {
    g_ending.store(0);
    Vorn::IoEndRetries(false);
    g_bResetButtonIsPressed.store(0);
    g_bPowerButtonIsPressed.store(0);
    g_bReturnToMenuButtonIsPressed.store(0);
    g_bReturnToDataManagerButtonIsPressed.store(0);
}
