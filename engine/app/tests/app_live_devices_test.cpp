// The program with a live Wii Remote and its Nunchuk as the kernel's driver
// gives them (a folder shaped as the sysfs input class, the event files
// pipes fed a frame at a time): A leaves the warning screen, HOME opens the
// HOME menu and closes it, the Nunchuk's stick moves the menu's cursor, and
// the remote goes and comes back through new event files. The run is a
// child process (the program's state is global).
#include <gtest/gtest.h>

#include <linux/input.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/hbm_glue.h"
#include "engine/app/tests/app_cut_routine.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_static.h"
#include "platform/hbm/hbm.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/wpad_host.h"

namespace app_live_devices_test {

// When the feed does what, in frames of the warning screen, the game and
// the menu.
constexpr uint32_t kWarningPress = 100;  // past the 1.5 s the screen waits for
constexpr uint32_t kHomeTurn = 20;
constexpr uint32_t kStickFrames = 10;    // menu frames the stick is held right
constexpr uint32_t kHomeAgain = 20;      // menu frame of the press that closes it
constexpr uint32_t kGoneTurn = 60;       // the remote goes
constexpr uint32_t kBackTurn = 70;       // and comes back through new files
constexpr uint32_t kRunFrames = 160;

struct Run {
    wpadtest::FakeKernel* kernel = nullptr;
    WPADHostScript routine;
    int accel = 1;  // the accelerometer's event file being fed
    bool game = false;           // the game's first turn has ended
    uint32_t warningFrames = 0;  // the model's frames up to the game's first
    uint32_t menuFrames = 0;
    uint32_t turnsAfterMenu = 0;
    float cursorBefore[2] = {};
    float cursorAfter[2] = {};
    uint32_t menuDeviceType = 99;
    bool connectedWhileGone = true;
    bool connectedAtEnd = false;
    std::vector<std::string> lines;
    std::vector<std::string> failures;

    void Still() { kernel->Accel(accel, 0, 0, 100); }
    void Press(uint16_t code, uint32_t at, uint32_t now) {
        if (now == at) kernel->Key(0, code, true);
        if (now == at + 6) kernel->Key(0, code, false);
    }
};
Run* g_run = nullptr;

void OnLine(const char* text) { g_run->lines.emplace_back(text); }

// Before the game, the warning screen's: the remote rests, and A is
// pressed in the model's frame kWarningPress.
void OnRemotesStepped(uint32_t frames) {
    Run& r = *g_run;
    if (r.game) return;
    r.warningFrames = frames;
    r.Still();
    r.Press(BTN_A, kWarningPress, frames);
}

void OnTurn(uint32_t turn) {
    Run& r = *g_run;
    r.game = true;
    if (r.menuFrames > 0) ++r.turnsAfterMenu;
    // The routine's motion, as the driver's counts (100 a g).
    WPADHostRemote frame[WPAD_MAX_CONTROLLERS];
    if (r.routine.NextFrame(frame) && frame[0].present) {
        for (uint32_t i = 0; i < frame[0].sampleCount; ++i) {
            r.kernel->Accel(r.accel, int32_t(std::lround(frame[0].accel[i].x * 100.0f)),
                            int32_t(std::lround(frame[0].accel[i].y * 100.0f)),
                            int32_t(std::lround(frame[0].accel[i].z * 100.0f)));
        }
    } else {
        r.Still();
    }
    if (turn < kGoneTurn) r.Press(BTN_MODE, kHomeTurn, turn);
    if (turn == kGoneTurn) {
        for (int n : {0, 1, 2}) r.kernel->Remove(n);
    }
    if (turn == kBackTurn - 1) r.connectedWhileGone = WPADHostIsConnected(0);
    if (turn == kBackTurn) {
        r.kernel->AddRemote(10, "hid-remote");
        r.accel = 11;
    }
    r.connectedAtEnd = WPADHostIsConnected(0);
}

void OnMenuFrame() {
    Run& r = *g_run;
    const uint32_t m = ++r.menuFrames;
    const HBMKPadData& pad = gpst_HBMControllerData->wiiCon[0];
    if (m == 1) {
        r.cursorBefore[0] = pad.posX;
        r.cursorBefore[1] = pad.posY;
    }
    if (m == kStickFrames + 2) {
        r.cursorAfter[0] = pad.posX;
        r.cursorAfter[1] = pad.posY;
        r.menuDeviceType = pad.use_devtype;
    }
    r.Still();
    // The game's frames stop while the menu is open: the press that opened
    // it ends here.
    if (m == 1) r.kernel->Key(0, BTN_MODE, false);
    if (m == 1) r.kernel->Stick(2, 100, 0);
    if (m == kStickFrames + 1) r.kernel->Stick(2, 0, 0);
    if (m == kHomeAgain) r.kernel->Key(0, BTN_MODE, true);
    if (m == kHomeAgain + 6) r.kernel->Key(0, BTN_MODE, false);
}

[[noreturn]] void RunProgram(const std::string& root, wpadtest::FakeKernel* kernel) {
    Run run;
    g_run = &run;
    run.kernel = kernel;
    OSSetReportHook(&OnLine);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    if (WPADHostLoadRecording((root + "/remote.txt").c_str(), &run.routine, nullptr) != WPADRecordingResult::Ok)
        std::_Exit(8);
    // The driver's devices come with the remote: made by this process, so
    // that a device it takes away ends its stream.
    kernel->AddRemote(0, "hid-remote");
    kernel->AddNunchuk(2, "hid-remote");
    const std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand",
                                           "+frames=" + std::to_string(kRunFrames)};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    host.inputClassFolder = kernel->Folders().inputClass;
    host.inputDeviceFolder = kernel->Folders().devices;
    host.pfn_RemotesStepped = &OnRemotesStepped;
    host.pfn_TurnEnd = &OnTurn;
    host.pfn_MenuFrameEnd = &OnMenuFrame;
    // A run that does not end is a failure, not a hang.
    alarm(300);
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);

    auto check = [&](bool ok, const std::string& what) {
        if (!ok) run.failures.push_back(what);
    };
    auto count = [&](const std::string& part) {
        return std::count_if(run.lines.begin(), run.lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    check(result == 0, "the run ended with " + std::to_string(result));
    // Without a press the screen holds 10.25 s (615 frames) and fades.
    check(run.warningFrames > kWarningPress && run.warningFrames < kWarningPress + 120,
          "A left the warning screen (" + std::to_string(run.warningFrames) + " frames)");
    const HBMHostCounts menu = HBMHostGetCounts();
    check(menu.creates == 1 && menu.deletes == 1, "HOME opened the menu once and closed it");
    check(run.menuFrames > kHomeAgain && run.menuFrames < kHomeAgain + 20,
          "HOME closed the menu (" + std::to_string(run.menuFrames) + " menu frames)");
    check(run.turnsAfterMenu > 0, "the game went on after the menu");
    const float moved = run.cursorAfter[0] - run.cursorBefore[0];
    check(std::fabs(moved - float(kStickFrames) / 28.444445f) < 0.036f,
          "the stick moved the cursor right by " + std::to_string(moved));
    check(run.cursorAfter[1] == run.cursorBefore[1], "the stick held level left the cursor's height");
    check(run.menuDeviceType == 1, "the menu saw a remote with a stick (" + std::to_string(run.menuDeviceType) + ")");
    check(count("Remote 1 connected: Wii Remote event0") == 1, "the remote connected at start");
    check(count("Remote 1 went away: Wii Remote event0") == 1, "the remote went away, said once");
    check(count("went away") == 1, "nothing else went away");
    check(!run.connectedWhileGone, "the game heard the remote go");
    check(count("Remote 1 connected: Wii Remote event10") == 1, "the remote came back through its new files");
    check(run.connectedAtEnd, "the remote is connected at the end");
    for (const std::string& f : run.failures) std::fprintf(stderr, "check failed: %s\n", f.c_str());
    if (!run.failures.empty()) {
        for (const std::string& l : run.lines)
            if (l.rfind("Remote ", 0) == 0 || l.rfind("wpad", 0) == 0) std::fprintf(stderr, "  %s", l.c_str());
    }
    std::fflush(nullptr);
    std::_Exit(run.failures.empty() ? 0 : 1);
}

TEST(AppLiveDevicesTest, ButtonsANunchukAndARemoteThatGoesAndComesBackReachTheProgram) {
    testkit::TempFolder folder{"app_live_devices_test"};
    ASSERT_TRUE(folder.Ok());
    // The routine cut to its first two moves, with its warning screen.
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutine(folder, 2, &built, &error)) << error;
    wpadtest::FakeKernel kernel;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) RunProgram(folder.Root(), &kernel);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace app_live_devices_test
