// The HOME menu on a host that falls behind: in a run in real time, a turn
// that starts behind the display's pace skips its drawing to catch up, and
// the HOME menu opens at the end of a turn's display, on the turn whose read
// ended on the press. Here the pace is the test's own (a run of a fixed
// length keeps none), so that the run is deterministic: every turn starts a
// retrace late, as on a host that cannot keep up (four of five skip their
// drawing), but the one before each press of HOME, which keeps time and
// draws; the turn that reads the press then starts late, or on time.
// Each run is a child process (the program's state is global).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/eng.h"
#include "engine/app/tests/app_child.h"
#include "engine/app/tests/app_cut_routine.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_static.h"
#include "platform/hbm/hbm.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_host.h"

namespace app_late_home_test {

// Which presses of HOME the program reads in a late turn.
enum class Late { None, OpeningPress, BothPresses };

struct Pace {
    std::vector<uint32_t> presses;      // the recording's frames that press HOME
    std::vector<uint32_t> latePresses;  // those read by a late turn
    uint32_t turnsEnded = 0;
    uint32_t lag = 0;  // retraces the next turn starts behind
    std::vector<std::string> lines;
};
Pace* g_pace = nullptr;

bool Holds(const std::vector<uint32_t>& frames, uint32_t frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

// One retrace a turn, and the lag on top.
uint32_t Retraces() { return g_pace->turnsEnded + g_pace->lag; }

// The remotes' model has run `frames` frames, one a frame of the run: the
// next read takes frame frames - 1.
void Stepped(uint32_t frames) {
    const uint32_t next = frames - 1;
    const bool beforePress = Holds(g_pace->presses, next + 1);
    const bool press = Holds(g_pace->presses, next);
    g_pace->lag = beforePress || (press && !Holds(g_pace->latePresses, next)) ? 0 : 1;
}

void OnLine(const char* text) { g_pace->lines.emplace_back(text); }

// Runs the program on the cut routine's recording in this (child) process
// and writes what the test compares to `resultPath`.
[[noreturn]] void RunProgram(const std::string& root, uint32_t frames, Late late, const std::string& resultPath) {
    Pace pace;
    g_pace = &pace;
    WPADHostScript routine;
    if (WPADHostLoadRecording((root + "/remote.txt").c_str(), &routine, nullptr) != WPADRecordingResult::Ok)
        std::_Exit(8);
    WPADHostRemote r[WPAD_MAX_CONTROLLERS];
    uint32_t held = 0;
    for (uint32_t frame = 0; routine.NextFrame(r); ++frame) {
        const bool press = (r[0].buttons & ~held & KPAD_BUTTON_HOME) != 0;
        held = r[0].buttons;
        if (!press) continue;
        if (late == Late::BothPresses || (late == Late::OpeningPress && pace.presses.empty()))
            pace.latePresses.push_back(frame);
        pace.presses.push_back(frame);
    }
    OSSetReportHook(&OnLine);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    const std::vector<std::string> args = {"game", "+disc=" + root + "/disc",
                                           "+nand=" + root + "/nand" + resultPath.back(),
                                           "+frames=" + std::to_string(frames), "+input=" + root + "/remote.txt"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    host.inputClassFolder = root + "/no-input-class";
    host.pfn_RemotesStepped = &Stepped;
    host.pfn_TurnEnd = [](uint32_t turn) {
        // The pace starts on time, with the second turn.
        if (turn == 1) {
            g_pace->lag = 0;
            ENG_SetLateFrameSkip(&Retraces);
        }
        g_pace->turnsEnded = turn;
    };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    std::ofstream out(resultPath);
    out << "HOME menu opened " << HBMHostGetCounts().creates << ", closed " << HBMHostGetCounts().deletes << "\n";
    out << "drawings skipped " << ENG_GetPace().skippedDraws << "\n";
    for (const std::string& l : pace.lines) {
        if (l.rfind("dance: move ", 0) == 0 || l.rfind("dance: routine over", 0) == 0) out << l;
    }
    out.close();
    std::fflush(nullptr);
    std::_Exit(result == 0 && out ? 0 : 1);
}

// The HOME menu opened after the first move and closed before the second,
// each press read by a turn that came late (or only the opening one): the
// menu opens on the first press and closes on the second, and the routine
// scores the second move and ends as in a run whose turns read the presses
// on time. A late turn that skipped the menu left the opening press to no
// one: the closing press then opened the menu, which stayed open (the
// routine never ended; here the run's length closes it), or, read late too,
// was lost as well, and the routine counted the menu's frames as the move's
// (the move after the menu scored on the wrong samples).
TEST(AppLateHomeTest, AHomePressReadByALateTurnOpensTheMenuAndTheRoutineEndsAsOnTime) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "three runs of a routine: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_late_home_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutineWithHomeMenu(folder, 45, &built, &error)) << error;
    // Without the warning screen: the recording's frames are the game's from
    // its first frame on.
    std::filesystem::remove(folder.Path("disc/strapA0.tpl"));
    const uint32_t frames = built.moves[1].end + built.homeMenuFrames + 10;
    const auto run = [&](Late late, const std::string& resultPath) {
        return apptest::InChildProcess([&] { RunProgram(folder.Root(), frames, late, resultPath); });
    };
    ASSERT_EQ(run(Late::None, folder.Path("ontime")), 0);
    const std::vector<std::string> onTime = apptest::LinesStarting(folder.Path("ontime"), "dance: ");
    ASSERT_EQ(onTime.size(), 3u) << "both moves scored, the routine over";
    EXPECT_EQ(onTime[1].find("Missed"), std::string::npos) << onTime[1];

    const struct {
        Late late;
        const char* result;
    } kCases[] = {{Late::OpeningPress, "late1"}, {Late::BothPresses, "late2"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(run(c.late, folder.Path(c.result)), 0);
        EXPECT_EQ(apptest::LinesStarting(folder.Path(c.result), "HOME menu "),
                  std::vector<std::string>{"HOME menu opened 1, closed 1"});
        EXPECT_EQ(apptest::LinesStarting(folder.Path(c.result), "dance: "), onTime);
        // The host's pace was kept: late turns skipped their drawing.
        const std::vector<std::string> skipped = apptest::LinesStarting(folder.Path(c.result), "drawings skipped ");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_GE(std::atoi(skipped[0].c_str() + 17), 1) << skipped[0];
    }
}

}  // namespace app_late_home_test
