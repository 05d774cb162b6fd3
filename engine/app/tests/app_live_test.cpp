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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/tests/app_cut_routine.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_static.h"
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

// Runs the program in this (child) process; writes its move lines to
// `movesPath` and exits with 0 when it ended well.
[[noreturn]] void RunProgram(const std::string& root, uint32_t frames, const std::vector<std::string>& extra,
                             const std::string& movesPath, wpadtest::FakeKernel* kernel) {
    std::vector<std::string> lines;
    g_lines = &lines;
    OSSetReportHook(&OnLine);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand" + movesPath.back(),
                                     "+frames=" + std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    KernelFeed feed;
    if (kernel != nullptr) {
        feed.kernel = kernel;
        if (WPADHostLoadRecording((root + "/remote.txt").c_str(), &feed.routine, nullptr) != WPADRecordingResult::Ok)
            std::_Exit(8);
        g_feed = &feed;
        // Frame 0 waits in the pipe; each frame's end brings the next.
        feed.Frame(0);
        host.pfn_TurnEnd = [](uint32_t turn) { g_feed->Frame(turn); };
        host.inputClassFolder = kernel->Folders().inputClass;
        host.inputDeviceFolder = kernel->Folders().devices;
    } else {
        host.inputClassFolder = root + "/no-input-class";
    }
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    std::ofstream out(movesPath);
    for (const std::string& l : lines) {
        if (l.rfind("dance: move ", 0) == 0 || l.rfind("Remote ", 0) == 0 || l.rfind("+record", 0) == 0) out << l;
    }
    out.close();
    std::fprintf(stderr, "program ended with %d\n", result);
    std::fflush(nullptr);
    std::_Exit(result == 0 && out ? 0 : 1);
}

// The run in a child process of its own (forked: this process starts no
// thread before it); its exit code.
int InChild(const std::string& root, uint32_t frames, const std::vector<std::string>& extra,
            const std::string& movesPath, wpadtest::FakeKernel* kernel) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) RunProgram(root, frames, extra, movesPath, kernel);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& path, const char* starting) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(starting, 0) == 0) lines.push_back(l);
    return lines;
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

TEST(AppLiveTest, ARoutinePlayedOnAWiiRemoteAndRecordedPlaysBackWithTheSameScoresAndPictures) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two runs of a routine with pictures: run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"app_live_test"};
    ASSERT_TRUE(folder.Ok());
    // The sample routine cut to its first two moves (the run stops after the
    // first is scored), without the warning screen
    // (the run starts at the logo).
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutine(folder, 2, &built, &error)) << error;
    ASSERT_EQ(built.moves.size(), 2u);
    fs::remove(folder.Path("disc/strapA0.tpl"));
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

}  // namespace app_live_test
