// The program with a live remote: the sample routine played as a Wii Remote's
// kernel event stream (the driver's event codes, fed a frame at a time
// through a folder shaped as the sysfs input class), recorded with +record,
// and the recording played back with +input: the same scores and the same
// pictures. Each run is a child process (the program's state is global).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/tests/app_child.h"
#include "engine/app/tests/app_cut_routine.h"
#include "engine/base/input/ino.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_static.h"
#include "platform/hbm/hbm.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/wpad_host.h"
#include "tools/sampledisc/sampledisc.h"

namespace app_live_test {

namespace fs = std::filesystem;

std::vector<std::string>* g_lines = nullptr;
void OnLine(const char* text) { g_lines->emplace_back(text); }

// The routine's remote, as the kernel's driver would report it: the
// accelerometer in counts (100 a g), the buttons as key events.
struct KernelFeed {
    wpadtest::FakeKernel* kernel = nullptr;
    WPADHostScript routine;
    uint32_t held = 0;
    void Frame(uint32_t frame) {
        WPADHostRemote r[WPAD_MAX_CONTROLLERS];
        if (!routine.NextFrame(r) || !r[0].present) return;
        for (uint32_t bit = 1; bit != 0 && bit <= 0x8000; bit <<= 1) {
            if ((r[0].buttons & bit) == (held & bit)) continue;
            for (uint16_t code : {uint16_t(BTN_A), uint16_t(BTN_B), uint16_t(BTN_MODE), uint16_t(BTN_1),
                                  uint16_t(BTN_2), uint16_t(KEY_NEXT), uint16_t(KEY_PREVIOUS), uint16_t(KEY_UP),
                                  uint16_t(KEY_DOWN), uint16_t(KEY_LEFT), uint16_t(KEY_RIGHT)}) {
                if (WPADEvdevButtonBit(code) == bit) kernel->Key(0, code, (r[0].buttons & bit) != 0);
            }
        }
        held = r[0].buttons;
        for (uint32_t i = 0; i < r[0].sampleCount; ++i) {
            kernel->Accel(1, int32_t(std::lround(r[0].accel[i].x * 100.0f)),
                          int32_t(std::lround(r[0].accel[i].y * 100.0f)),
                          int32_t(std::lround(r[0].accel[i].z * 100.0f)));
        }
        (void)frame;
    }
};
KernelFeed* g_feed = nullptr;

// The routine's remote at its own report rate, as the driver passes the
// reports on: each in the frame whose time it comes in (at 100 a second a
// frame holds one or two, at 62 mostly one, now and then two), the motion
// resampled from the routine's frames (the disc's remote.txt unless given).
// Before the game, the remote rests on the warning screen, and A is tapped
// there (pressed and let go between two frames) in the model's frame tapAt.
// Fed after each frame of the model, in a +frames run, with the reports of
// the next frame's time.
struct RateFeed {
    wpadtest::FakeKernel* kernel = nullptr;
    std::vector<KPADVec3> routine;  // the routine's samples, a frame each
    std::vector<uint32_t> buttons;
    double rate = 100.0;
    uint32_t tapAt = UINT32_MAX;
    bool game = false;
    uint32_t gameFrom = 0;  // the model's frames before the game's
    uint64_t reports = 0;
    uint32_t held = 0;
    // A host whose game frame or menu frame came late: right after the
    // report of the n-th press of HOME, the model runs lateAfterHome[n] more
    // frames before the program reads, as the host's remote thread does
    // meanwhile. Not in a recording's replay, whose frames come one a frame.
    std::vector<uint32_t> lateAfterHome;
    uint32_t homePresses = 0, lateFrames = 0;
    // The remote is unplugged in the model's frame goneAt (its devices go,
    // their streams end) and plugged back in frame backAt (new devices,
    // found at the program's next look); its reports meanwhile are lost.
    uint32_t goneAt = UINT32_MAX, backAt = UINT32_MAX;

    // From the unplugging until the program has the remote again.
    bool Gone() const {
        const uint32_t now = WPADHostGetFrame();
        return now >= goneAt && !(now > backAt && WPADHostIsConnected(0));
    }
    void Step(uint32_t modelFrames) {
        if (modelFrames == goneAt) {
            kernel->Remove(0);
            kernel->Remove(1);
        }
        if (modelFrames == backAt) {
            kernel->AddRemote(0, "hid-remote");
            held = 0;
        }
        if (!game && modelFrames == tapAt) {
            kernel->Key(0, BTN_A, true);
            kernel->Key(0, BTN_A, false);
        }
        // Report r comes at r / rate s; this frame's time ends at
        // (modelFrames + 1) / 60 s.
        for (; double(reports) * 60.0 < double(modelFrames + 1) * rate; ++reports) {
            KPADVec3 a = {0.0f, 0.0f, 1.0f};
            uint32_t b = 0;
            const double at = double(reports) * 60.0 / rate - double(gameFrom);
            if (game && at >= 0.0 && !routine.empty()) {
                const size_t f = std::min(size_t(at), routine.size() - 1);
                const size_t g = std::min(f + 1, routine.size() - 1);
                const float w = float(at - double(f));
                a = {routine[f].x + (routine[g].x - routine[f].x) * w, routine[f].y + (routine[g].y - routine[f].y) * w,
                     routine[f].z + (routine[g].z - routine[f].z) * w};
                b = buttons[f];
            }
            if ((b & ~held & KPAD_BUTTON_HOME) != 0) {
                if (homePresses < lateAfterHome.size()) lateFrames += lateAfterHome[homePresses];
                ++homePresses;
            }
            if (b != held) {
                for (uint16_t code : {uint16_t(BTN_A), uint16_t(BTN_B), uint16_t(BTN_MODE)}) {
                    const uint32_t bit = WPADEvdevButtonBit(code);
                    if ((b & bit) != (held & bit)) kernel->Key(0, code, (b & bit) != 0);
                }
                held = b;
            }
            kernel->Accel(1, int32_t(std::lround(a.x * 100.0f)), int32_t(std::lround(a.y * 100.0f)),
                          int32_t(std::lround(a.z * 100.0f)));
        }
    }
    // At a frame's end: the frames the host's thread ran while it was late.
    void Late() {
        for (; lateFrames > 0; --lateFrames) {
            (void)WPADHostStepFrame();
            Step(WPADHostGetFrame());
        }
    }
};
RateFeed* g_rate = nullptr;

// What the game read of remote 1 in each of its turns: a line for each
// status's acceleration, oldest first.
std::vector<std::string>* g_reads = nullptr;
void LogGameReads() {
    MATH_tdst_Vector_ a[16];
    const int n = INO_GetPadAccelerations(a, 16, 0);
    for (int i = 0; i < n; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "game read %.2f %.2f %.2f\n", double(a[i].x), double(a[i].y), double(a[i].z));
        g_reads->emplace_back(line);
    }
}

// Runs the program in this (child) process; writes its move lines to
// `movesPath` and exits with 0 when it ended well.
// The 60ths of a second each frame of the run takes (null: one).
using Sixtieths = uint32_t (*)(uint32_t frame);

[[noreturn]] void RunProgram(const std::string& root, uint32_t frames, const std::vector<std::string>& extra,
                             const std::string& movesPath, wpadtest::FakeKernel* kernel, const RateFeed* rate,
                             Sixtieths sixtieths) {
    std::vector<std::string> lines, reads;
    g_lines = &lines;
    g_reads = &reads;
    OSSetReportHook(&OnLine);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand" + movesPath.back(),
                                     "+frames=" + std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    host.pfn_FrameSixtieths = sixtieths;
    KernelFeed feed;
    RateFeed rated;
    if (rate != nullptr) {
        rated = *rate;
        WPADHostScript routine;
        if (rated.routine.empty() &&
            WPADHostLoadRecording((root + "/remote.txt").c_str(), &routine, nullptr) != WPADRecordingResult::Ok)
            std::_Exit(8);
        WPADHostRemote r[WPAD_MAX_CONTROLLERS];
        while (routine.NextFrame(r)) {
            rated.routine.push_back(r[0].accel[r[0].sampleCount > 0 ? r[0].sampleCount - 1 : 0]);
            rated.buttons.push_back(r[0].buttons);
        }
        g_rate = &rated;
        rated.Step(0);
        host.pfn_RemotesStepped = [](uint32_t modelFrames) { g_rate->Step(modelFrames); };
        host.pfn_TurnEnd = [](uint32_t) {
            if (!g_rate->game) g_rate->gameFrom = WPADHostGetFrame();
            g_rate->game = true;
            g_rate->Late();
            LogGameReads();
        };
        host.pfn_MenuFrameEnd = [] { g_rate->Late(); };
        host.inputClassFolder = rated.kernel->Folders().inputClass;
        host.inputDeviceFolder = rated.kernel->Folders().devices;
    } else if (kernel != nullptr) {
        feed.kernel = kernel;
        if (WPADHostLoadRecording((root + "/remote.txt").c_str(), &feed.routine, nullptr) != WPADRecordingResult::Ok)
            std::_Exit(8);
        g_feed = &feed;
        // Frame 0 waits in the pipe; each frame's end brings the next.
        feed.Frame(0);
        host.pfn_TurnEnd = [](uint32_t turn) {
            g_feed->Frame(turn);
            LogGameReads();
        };
        host.inputClassFolder = kernel->Folders().inputClass;
        host.inputDeviceFolder = kernel->Folders().devices;
    } else {
        host.inputClassFolder = root + "/no-input-class";
        host.pfn_TurnEnd = [](uint32_t) { LogGameReads(); };
    }
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    std::ofstream out(movesPath);
    out << "HOME menu opened " << HBMHostGetCounts().creates << ", closed " << HBMHostGetCounts().deletes << "\n";
    for (const std::string& l : lines) {
        if (l.rfind("dance: move ", 0) == 0 || l.rfind("Remote ", 0) == 0 || l.rfind("+record", 0) == 0 ||
            l.rfind("dance: the music reached", 0) == 0)
            out << l;
    }
    for (const std::string& l : reads) out << l;
    out.close();
    std::fprintf(stderr, "program ended with %d\n", result);
    std::fflush(nullptr);
    std::_Exit(result == 0 && out ? 0 : 1);
}

// The run in a child process of its own (forked: this process starts no
// thread before it); its exit code.
int InChild(const std::string& root, uint32_t frames, const std::vector<std::string>& extra,
            const std::string& movesPath, wpadtest::FakeKernel* kernel, const RateFeed* rate = nullptr,
            Sixtieths sixtieths = nullptr) {
    return apptest::InChildProcess([&] { RunProgram(root, frames, extra, movesPath, kernel, rate, sixtieths); });
}

std::vector<std::string> Lines(const std::string& path, const char* starting) {
    return apptest::LinesStarting(path, starting);
}

// How many frames from its move's first frame the routine was when the
// music reached a move's marker, from the marker's line ("as the move
// began", or "(N frames before ..." / "after ...").
int FramesOff(const std::string& marker) {
    if (marker.find("as the move began") != std::string::npos) return 0;
    const size_t open = marker.find('(');
    return open == std::string::npos ? INT32_MAX : std::atoi(marker.c_str() + open + 1);
}

std::vector<std::string> Pictures(const std::string& folder) {
    std::vector<std::string> paths;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    for (const std::string& p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The sample routine cut to its first two moves, without the warning screen
// (a run starts at the logo).
::testing::AssertionResult CutRoutineFromTheLogo(const testkit::TempFolder& folder, SampleDisc::Built* built) {
    std::string error;
    if (!apptest::BuildCutRoutine(folder, 2, built, &error)) return ::testing::AssertionFailure() << error;
    if (built->moves.size() != 2) return ::testing::AssertionFailure() << built->moves.size() << " moves";
    fs::remove(folder.Path("disc/strapA0.tpl"));
    return ::testing::AssertionSuccess();
}

TEST(AppLiveTest, ARoutinePlayedOnAWiiRemoteAndRecordedPlaysBackWithTheSameScoresAndPictures) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two runs of a routine with pictures: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_live_test"};
    ASSERT_TRUE(folder.Ok());
    // The run stops after the first move is scored.
    SampleDisc::Built built;
    ASSERT_TRUE(CutRoutineFromTheLogo(folder, &built));
    // Through the first move's score, and a little after.
    const uint32_t frames = built.moves[0].end + 10;
    const std::string record = folder.Path("played.txt");
    fs::create_directories(folder.Path("live"));
    fs::create_directories(folder.Path("replay"));
    {
        wpadtest::FakeKernel kernel;
        kernel.AddRemote(0, "hid-remote");
        EXPECT_EQ(InChild(folder.Root(), frames, {"+record=" + record, "+png=" + folder.Path("live"), "+png-every=1"},
                          folder.Path("moves1"), &kernel),
                  0);
    }
    EXPECT_EQ(InChild(folder.Root(), frames, {"+input=" + record, "+png=" + folder.Path("replay"), "+png-every=1"},
                      folder.Path("moves2"), nullptr),
              0);

    EXPECT_EQ(Lines(folder.Path("moves1"), "Remote 1 connected: Wii Remote event0").size(), 1u);
    const std::vector<std::string> live = Lines(folder.Path("moves1"), "dance: move ");
    const std::vector<std::string> replayed = Lines(folder.Path("moves2"), "dance: move ");
    ASSERT_EQ(live.size(), 1u) << "the first move scored";
    EXPECT_EQ(live, replayed);
    EXPECT_EQ(live[0].find("Missed"), std::string::npos) << live[0];
    // The recording holds a line for every frame the model ran.
    WPADHostScript played;
    ASSERT_EQ(WPADHostLoadRecording(record.c_str(), &played, nullptr), WPADRecordingResult::Ok);
    EXPECT_EQ(played.FrameCount(), frames);
    // The routine's frames, picture for picture (the black pictures before
    // the first one follow the host's pace, so the runs are lined up from
    // their ends).
    const std::vector<std::string> a = Pictures(folder.Path("live"));
    const std::vector<std::string> b = Pictures(folder.Path("replay"));
    constexpr size_t kRoutinePictures = 300;
    ASSERT_GT(a.size(), kRoutinePictures);
    ASSERT_GT(b.size(), kRoutinePictures);
    size_t differing = 0;
    for (size_t i = 1; i <= kRoutinePictures; ++i) differing += a[a.size() - i] != b[b.size() - i];
    EXPECT_EQ(differing, 0u) << "of the last " << kRoutinePictures << " pictures";
}

// A Wii Remote reporting at its own rate, not a report a frame: 100 a second
// (a rate a remote reports at) and 62. The routine keeps the game's frames
// whatever the rate: the music's markers come within 2 frames of the moves,
// the moves are scored, and the recording of the run, replayed, gives the
// same scores. A tap of A shorter than a frame, 1.7 s into the warning
// screen, leaves it (the screen would otherwise stay 20 s): the recording
// marks the game's start about half a second after the tap.
TEST(AppLiveTest, ARemoteAtItsOwnReportRateKeepsTheMusicsTimeAndItsTapLeavesTheWarningScreen) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "four runs of a routine: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_live_rate_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutine(folder, 2, &built, &error)) << error;
    const uint32_t frames = built.moves[0].end + 10;
    constexpr uint32_t kTapAt = 100;
    for (const double rate : {100.0, 62.0}) {
        SCOPED_TRACE(rate);
        // Each run's console memory is its own (named by the last letter).
        const std::string tag = std::to_string(int(rate));
        const std::string liveMoves = folder.Path("moves" + tag + (rate == 100.0 ? "a" : "c"));
        const std::string replayMoves = folder.Path("moves" + tag + (rate == 100.0 ? "b" : "d"));
        const std::string record = folder.Path("played" + tag + ".txt");
        {
            wpadtest::FakeKernel kernel;
            kernel.AddRemote(0, "hid-remote");
            RateFeed feed;
            feed.kernel = &kernel;
            feed.rate = rate;
            feed.tapAt = kTapAt;
            EXPECT_EQ(InChild(folder.Root(), frames, {"+record=" + record}, liveMoves, nullptr, &feed), 0);
        }
        EXPECT_EQ(InChild(folder.Root(), frames, {"+input=" + record}, replayMoves, nullptr), 0);
        const std::vector<std::string> live = Lines(liveMoves, "dance: move ");
        ASSERT_EQ(live.size(), 1u) << "the first move scored";
        EXPECT_EQ(live[0].find("Missed"), std::string::npos) << live[0];
        EXPECT_EQ(live, Lines(replayMoves, "dance: move "));
        // The marker of the first move, and where the routine was.
        const std::vector<std::string> markers = Lines(liveMoves, "dance: the music reached \"move1\"");
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_LE(FramesOff(markers[0]), 2) << markers[0];
        // The game began where the tap left the warning screen.
        std::ifstream in(record);
        uint32_t gameAt = 0;
        for (std::string l; std::getline(in, l);) {
            if (l.size() > 5 && l.compare(l.size() - 5, 5, " game") == 0) gameAt = uint32_t(std::atoi(l.c_str()));
        }
        EXPECT_GT(gameAt, kTapAt);
        EXPECT_LT(gameAt, kTapAt + 60);
    }
}

// A remote at 100 reports a second unplugged as the first move begins and
// plugged back 2 s later, on a host that keeps up with half the display's
// pace and a quarter of it while the remote is away (so that what a frame
// of the program counts and what the remotes' clock counts differ): the
// routine keeps the music's time through the gap (the second move's marker
// comes as the move begins), and the run's recording, replayed a 60th a
// frame and on a host whose frames take 1 to 4 60ths, gives the live run's
// scores.
TEST(AppLiveTest, ARemoteUnpluggedForSecondsOnASlowHostKeepsTheMusicsTimeAndItsRecordingTheScores) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "three runs of a routine: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_live_unplug_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    ASSERT_TRUE(CutRoutineFromTheLogo(folder, &built));
    constexpr uint32_t kGap = 120;
    ASSERT_LT(built.moves[0].start + kGap + 60, built.moves[1].start) << "the remote is back for the second move";
    const uint32_t routineFrames = built.moves[1].end + 10;
    const std::string record = folder.Path("played.txt");
    {
        wpadtest::FakeKernel kernel;
        kernel.AddRemote(0, "hid-remote");
        RateFeed feed;
        feed.kernel = &kernel;
        feed.goneAt = built.moves[0].start;
        feed.backAt = feed.goneAt + kGap;
        // Two 60ths a frame, four while the remote is away (and until the
        // program's next look finds it again, within 30 frames of the model).
        const uint32_t frames = (routineFrames - kGap) / 2 + kGap / 4 + 20;
        EXPECT_EQ(InChild(folder.Root(), frames, {"+record=" + record}, folder.Path("movesa"), nullptr, &feed,
                          [](uint32_t) { return g_rate->Gone() ? 4u : 2u; }),
                  0);
    }
    EXPECT_EQ(InChild(folder.Root(), routineFrames, {"+input=" + record}, folder.Path("movesb"), nullptr), 0);
    EXPECT_EQ(InChild(folder.Root(), routineFrames / 2, {"+input=" + record}, folder.Path("movesc"), nullptr,
                      nullptr, [](uint32_t frame) { return 1 + frame % 4; }),
              0);

    // What each run told: its remotes, moves and markers.
    std::string told;
    for (const char* moves : {"movesa", "movesb", "movesc"}) {
        told.append(moves).append(":\n");
        for (const std::string& l : Lines(folder.Path(moves), "")) told.append("  ").append(l).append("\n");
    }
    SCOPED_TRACE(told);
    EXPECT_EQ(Lines(folder.Path("movesa"), "Remote 1 went away: Wii Remote event0").size(), 1u);
    EXPECT_EQ(Lines(folder.Path("movesa"), "Remote 1 connected: Wii Remote event0").size(), 2u) << "and came back";
    const std::vector<std::string> live = Lines(folder.Path("movesa"), "dance: move ");
    ASSERT_EQ(live.size(), 2u) << "both moves scored";
    EXPECT_EQ(live[1].find("Missed"), std::string::npos) << "the second was danced: " << live[1];
    EXPECT_EQ(live, Lines(folder.Path("movesb"), "dance: move ")) << "replayed a 60th a frame";
    EXPECT_EQ(live, Lines(folder.Path("movesc"), "dance: move ")) << "replayed on a slow host";
    const std::vector<std::string> markers = Lines(folder.Path("movesa"), "dance: the music reached \"move2\"");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_LE(FramesOff(markers[0]), 2) << markers[0];
}

// The HOME menu around late frames, on a remote at 100 reports a second: a
// frame whose read finds both the press of HOME that opens the menu and the
// one that closes it (the host was late by 11 of the remote's frames), then
// a menu opened in a frame late by 11 and closed in one late by 4. Each
// status goes to the game or to the menu by what the remote did, not by when
// the program read: the game's up to the opening press, the menu's up to the
// closing one, the game's after it. So the game reads the same statuses
// live as in the recording's replay, a frame at a time (the moves are scored
// from them alone); the remote's motion, rising a frame, tells each status
// apart. The routine is only the disc's: the test moves the remote itself.
TEST(AppLiveTest, TheGameReadsTheSameStatusesLiveAsInItsReplayHoweverLateTheFramesAroundTheHomeMenu) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two runs of the program: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_live_home_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    ASSERT_TRUE(CutRoutineFromTheLogo(folder, &built));
    // The game's frames from its first: HOME pressed for 3 frames at each.
    constexpr uint32_t kHome[] = {12, 18, 32, 46};
    const std::vector<uint32_t> late = {11, 0, 11, 4};
    constexpr uint32_t kFrames = 75;
    RateFeed feed;
    for (uint32_t f = 0; f < kFrames + 40; ++f) {
        feed.routine.push_back({0.04f * float(f), 0.0f, 1.0f});
        bool home = false;
        for (uint32_t at : kHome) home = home || (f >= at && f < at + 3);
        feed.buttons.push_back(home ? KPAD_BUTTON_HOME : 0u);
    }
    feed.rate = 100.0;
    feed.lateAfterHome = late;
    const std::string record = folder.Path("played.txt");
    {
        wpadtest::FakeKernel kernel;
        kernel.AddRemote(0, "hid-remote");
        feed.kernel = &kernel;
        EXPECT_EQ(InChild(folder.Root(), kFrames, {"+record=" + record}, folder.Path("movesa"), nullptr, &feed), 0);
    }
    // The replay's frames come one a frame: as many more as the live run's
    // late frames ran.
    uint32_t lateFrames = 0;
    for (uint32_t l : late) lateFrames += l;
    EXPECT_EQ(InChild(folder.Root(), kFrames + lateFrames, {"+input=" + record}, folder.Path("movesb"), nullptr), 0);
    for (const char* moves : {"movesa", "movesb"}) {
        EXPECT_EQ(Lines(folder.Path(moves), "HOME menu "), std::vector<std::string>{"HOME menu opened 2, closed 2"})
            << moves;
    }
    const std::vector<std::string> live = Lines(folder.Path("movesa"), "game read ");
    const std::vector<std::string> replayed = Lines(folder.Path("movesb"), "game read ");
    // Every status the live run's game read, up to its last frame (the
    // replay, a frame at a time, reads on to the recording's end).
    ASSERT_GT(live.size(), size_t(kHome[3])) << "the game read on after the menus";
    ASSERT_GE(replayed.size(), live.size());
    const auto parted = std::mismatch(live.begin(), live.end(), replayed.begin());
    EXPECT_TRUE(parted.first == live.end()) << "status " << (parted.first - live.begin()) << ": live \""
                                            << *parted.first << "\", replayed \"" << *parted.second << "\"";
}

}  // namespace app_live_test
