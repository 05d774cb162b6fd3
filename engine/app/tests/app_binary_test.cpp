// The program binary itself, run as a user would run it, with bad input and
// signals: each run must end with a clear message and its exit code, within
// a bound of time, and delete nothing of the user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/tests/app_cut_routine.h"
#include "foundation/testing/temp_folder.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/sampledisc/sampledisc.h"
#include "engine/app/tests/app_pictures.h"

namespace {

namespace fs = std::filesystem;
using apptest::kMagenta;
using apptest::kWhite;
using apptest::kYellow;
using apptest::MenuPictures;
using apptest::Picture;
using apptest::PicturePaths;

struct Outcome {
    int exitCode = -1;  // -1: killed by a signal (or by the time bound)
    int signal = 0;
    std::string output;
};

// Runs the program with the arguments, standard output and error into one
// file; `signalAfterMs` >= 0 sends SIGTERM that long after the start. A run
// past `limitSeconds` is killed.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& outputFile, int signalAfterMs = -1,
            int limitSeconds = 120, const std::vector<std::string>& unsetEnv = {}, rlim_t fileSizeLimit = 0) {
    Outcome outcome;
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& name : unsetEnv) unsetenv(name.c_str());
        if (fileSizeLimit != 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        std::FILE* out = std::freopen(outputFile.c_str(), "w", stdout);
        if (out == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(120);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(DANCEGAME_FILE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DANCEGAME_FILE, argv.data());
        _exit(121);
    }
    if (child < 0) return outcome;
    const auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (signalAfterMs >= 0 && !signalled && ms >= signalAfterMs) {
            kill(child, SIGTERM);
            signalled = true;
        }
        if (ms > limitSeconds * 1000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            // What it said before it was killed tells where it was stuck.
            std::ifstream in(outputFile);
            outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            outcome.output += "(killed after " + std::to_string(limitSeconds) + " s)";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    std::ifstream in(outputFile);
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        fs::create_directories(folder_.Path("disc"));
        BigWriter::ArchiveWriter archive;
        archive.AddFile(0x3D000001, {1, 2, 3, 4});
        std::string error;
        ASSERT_TRUE(archive.WriteFile(folder_.Path("disc/QZ_bin_wii.bf"), &error)) << error;
        fs::copy_file(GAMELOGIC_MODULE_FILE, folder_.Path("disc/AI2C_g.rel"));
    }
    std::vector<std::string> Base(const std::string& frames = "3") const {
        return {"+disc=" + folder_.Path("disc"), "+nand=" + folder_.Path("nand"), "+frames=" + frames};
    }
    std::string Out() const { return folder_.Path("out.txt"); }
    testkit::TempFolder folder_{"binary_test"};
};

TEST_F(BinaryTest, BadInputEndsWithAMessageAndItsExitCode) {
    // A valid recording longer than half an hour, and files that are not
    // recordings.
    {
        std::ofstream longRecording(folder_.Path("long.txt"));
        for (uint32_t frame = 0; frame < 131073; ++frame) longRecording << frame << " 0 0x0000 0,0,1\n";
    }
    {
        std::ofstream binary(folder_.Path("zeros.bin"), std::ios::binary);
        const std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) binary << zeros;
    }
    std::ofstream(folder_.Path("empty.txt")).flush();
    std::ofstream(folder_.Path("comments.txt")) << "# frame channel buttons samples options\n\n# nothing more\n";
    // A user's own file in the console memory's scratch folder.
    fs::create_directories(folder_.Path("user/tmp"));
    std::ofstream(folder_.Path("user/tmp/notes.txt")) << "mine";
    const std::string longOption = "+" + std::string(5000, 'o');

    struct Case {
        const char* what;
        std::vector<std::string> extra;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"a recording of 131,073 frames", {"+input=" + folder_.Path("long.txt")}, 0, "Frames presented: "},
        {"a device as the recording", {"+input=/dev/zero"}, 2, "not a regular file"},
        {"64 MiB without a line end", {"+input=" + folder_.Path("zeros.bin")}, 2, "line 1: a line longer"},
        {"an empty recording", {"+input=" + folder_.Path("empty.txt")}, 2, "holds no frames (it is empty or only"},
        {"a recording of comments", {"+input=" + folder_.Path("comments.txt")}, 2, "holds no frames"},
        {"an overlong option", {longOption}, 2, "(5001 characters): unknown host option"},
        {"a scratch folder holding a user's file", {"+nand=" + folder_.Path("user")}, 2, "did not make"},
        {"no frames at all", {"+frames=0"}, 2, "'+frames=0': not a count above 0"},
        {"a sound file with no name", {"+wav="}, 2, "'+wav=': an empty name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = Base();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = RunBinary(args, Out());
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
        EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    }
    EXPECT_TRUE(fs::exists(folder_.Path("user/tmp/notes.txt")));

    // The host's file size limit stops the sound file as a full disk does:
    // said, and the run's exit code, not a signal.
    // (Above the game-logic module, which is staged in a file of its own.)
    std::vector<std::string> args = Base("300");
    args.push_back("+wav=" + folder_.Path("limited.wav"));
    const Outcome limited = RunBinary(args, Out(), -1, 120, {}, 256 * 1024);
    EXPECT_EQ(limited.signal, 0) << limited.output;
    EXPECT_EQ(limited.exitCode, 3) << limited.output;
}

// A bigfile whose universe is held only in a bin file has no script data for
// --bin-off to read: start-up says so instead of reading the packed bin as
// script files.
TEST_F(BinaryTest, BinaryOnlyDataIsRefusedWithBinOff) {
    BigWriter::ArchiveWriter archive;
    BigWriter::BinWriter universe(4096);
    universe.SetModes({BigWriter::BlockMode::Stored});
    universe.AddRecord(0x3D000001, {0, 0, 0, 0, 0, 0, 0, 0});
    std::string error;
    ASSERT_TRUE(archive.AddBin(0x3D000001, universe, &error)) << error;
    archive.SetUniverseKey(0x3D000001);
    ASSERT_TRUE(archive.WriteFile(folder_.Path("disc/QZ_bin_wii.bf"), &error)) << error;
    std::vector<std::string> args = Base();
    args.push_back("--bin-off");
    const Outcome o = RunBinary(args, Out());
    EXPECT_EQ(o.exitCode, 1) << o.output;
    EXPECT_NE(o.output.find("holds its universe (key 3D000001) as binary data only"), std::string::npos) << o.output;
}

// Power pressed by a signal at any moment of start-up ends the run with the
// power-off code; a press before the buttons are registered is not lost.
TEST_F(BinaryTest, AnEarlySignalPressesPower) {
    for (int ms : {0, 1, 3, 10, 30, 100}) {
        SCOPED_TRACE(ms);
        const Outcome o = RunBinary(Base("100000"), Out(), ms, 120);
        // Before the program's own handlers exist the system's default ends
        // it by the signal itself; after that, always by the power code.
        if (o.signal == SIGTERM) continue;
        EXPECT_EQ(o.exitCode, 83) << o.output;
    }
}

// Without a display, +window says so in one line and the run goes on.
TEST_F(BinaryTest, AWindowWithoutADisplayIsTold) {
    std::vector<std::string> args = Base();
    args.push_back("+window");
    const Outcome o = RunBinary(args, Out(), -1, 120, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("VI: no display for the window"), std::string::npos) << o.output;
}

// What the start of a run on the sample disc shows, checked on its pictures
// without a golden: the warning screen (sample/warning.screen: its magenta
// bands across the picture, the yellow title and white lines), then the
// logo (dots wheeling in, then the game's name in white over a magenta
// stripe), just before the game's pictures.
void CheckWarningAndLogo(const std::vector<std::string>& paths, size_t shown, std::vector<std::string>& failures) {
    Picture p;
    bool warning = false;
    for (size_t i = shown; i < paths.size() && !warning; i += 5) {
        if (!p.Read(paths[i])) break;
        const uint32_t across = 4 * p.Columns() * 9 / 10;
        warning = p.Count(kMagenta, 119, 123, 0, p.Columns()) >= across &&
                  p.Count(kMagenta, 325, 329, 0, p.Columns()) >= across && p.Count(kYellow, 52, 100, 0, p.Columns()) >= 400 &&
                  p.Count(kWhite, 146, 300, 0, p.Columns(), 24) >= 1000;
    }
    if (!warning) failures.push_back("no picture shows the warning screen");
    // The logo ends a little before the game's pictures: looked for from the
    // end back, its settled picture first, then one from before the name.
    bool settled = false, moving = false;
    for (size_t i = paths.size(); i-- > shown && !moving;) {
        if (i % 3 != 0 || !p.Read(paths[i])) continue;
        const uint32_t h = p.Rows() / 2;
        const bool name = p.Count(kWhite, h - 44, h + 20, 100, p.Columns() - 100, 24) >= 1500;
        const bool stripe = p.Count(kMagenta, h + 40, h + 46, 0, p.Columns(), 24) >= 1200;
        const bool dots = p.Count(kYellow, 0, p.Rows(), 0, p.Columns(), 24) >= 100;
        if (dots && name && stripe) settled = true;
        if (settled && dots && !name) moving = true;
    }
    if (!settled || !moving)
        failures.push_back("the logo does not wheel its dots in and then show the game's name over its stripe");
}

// A run of a fixed length gives the same pictures every time, however fast
// the host draws them: the warning screen at the start and the routine's
// frames at the end, byte for byte, the HOME menu opened and closed among
// them. (The black frames before the first picture and while the world
// loads still follow the host's pace.)
TEST(BinaryFramesTest, ARunOfFixedLengthPresentsTheSamePicturesEveryTime) {
#if defined(__SANITIZE_THREAD__)
    // Two runs of some 1,500 pictures each (the warning screen holds 20 s):
    // ten minutes under ThreadSanitizer, and the question is the pictures'
    // order, not the threads.
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"binary_frames_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, folder.Path("disc"), folder.Path("remote.txt"), &built,
                                  &error))
        << error;
    fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
    const auto run = [&](const std::string& name) {
        const std::string pictures = folder.Path(name);
        fs::create_directories(pictures);
        const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path(name + "_nand"),
                                     "+frames=120", "+input=" + folder.Path("remote.txt"), "+png=" + pictures,
                                     "+png-every=1"},
                                    folder.Path(name + ".txt"), -1, 300);
        EXPECT_EQ(o.exitCode, 0) << o.output;
        std::vector<std::string> paths;
        for (const fs::directory_entry& e : fs::directory_iterator(pictures)) paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> files;
        for (const std::string& path : paths) {
            std::ifstream in(path, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    const std::vector<std::string> first = run("first");
    const std::vector<std::string> second = run("second");
    constexpr size_t kStart = 60, kEnd = 100;
    ASSERT_GT(first.size(), 120 + kStart) << "the start-up's frames and the run's";
    ASSERT_GT(second.size(), 120 + kStart);
    // The video output shows its first picture at a retrace, which the host's
    // clock paces: the black pictures before it may be one more or fewer.
    // The warning screen is compared from the last of them.
    const auto shown = [](const std::vector<std::string>& files) {
        size_t at = 0;
        while (at + 1 < files.size() && files[at + 1] == files[0]) ++at;
        return at;
    };
    struct Case {
        const char* part;
        size_t from_first, from_second, count;
    } cases[] = {{"the warning screen", shown(first), shown(second), kStart},
                 {"the routine's last frames", first.size() - kEnd, second.size() - kEnd, kEnd}};
    for (const Case& c : cases) {
        size_t differing = 0;
        for (size_t i = 0; i < c.count; ++i) differing += first[c.from_first + i] != second[c.from_second + i];
        EXPECT_EQ(differing, 0u) << c.part << ": of " << c.count << " pictures";
    }
    std::vector<std::string> failures;
    CheckWarningAndLogo(PicturePaths(folder.Path("first")), shown(first), failures);
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// A run of the sample disc's routine cut to its first two moves (its warning
// screen left out: the run starts at the logo): a HOME press opens the HOME
// menu, whose files are on the disc, over the game, B closes it and the
// game goes on; after the last move the results screen shows their lines
// and the total.
TEST(BinaryFramesTest, AHomePressOpensTheMenuAndTheRoutineEndsOnItsResults) {
#if defined(__SANITIZE_THREAD__)
    // Some 800 frames and a disc build: minutes under ThreadSanitizer, and
    // the question is what the pictures show, not the threads.
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"binary_home_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutine(folder, 2, &built, &error)) << error;
    ASSERT_EQ(built.moves.size(), 2u);
    fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
    fs::remove(folder.Path("disc/strapA0.tpl"));
    ASSERT_TRUE(fs::exists(folder.Path("disc/HomeButton2/homeBtn_ENG.arc")));
    // The routine's remote, pressing HOME in its frames 30 and 31 and B in
    // 70 and 71, before the move.
    ASSERT_GT(built.moves[0].start, 80u);
    {
        std::ifstream in(folder.Path("remote.txt"));
        std::ofstream out(folder.Path("home.txt"));
        for (std::string line; std::getline(in, line);) {
            unsigned frame = 0, channel = 0;
            char buttons[16] = {};
            int at = 0;
            if (!line.empty() && line[0] != '#' &&
                std::sscanf(line.c_str(), "%u %u %15s %n", &frame, &channel, buttons, &at) == 3 &&
                (frame / 2 == 15 || frame / 2 == 35)) {
                line = std::to_string(frame) + " " + std::to_string(channel) + (frame < 50 ? " 0x8000 " : " 0x0400 ") +
                       line.substr(static_cast<size_t>(at));
            }
            out << line << "\n";
        }
    }
    const std::string pictures = folder.Path("pictures");
    fs::create_directories(pictures);
    const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path("nand"),
                                 "+frames=" + std::to_string(built.frames), "+input=" + folder.Path("home.txt"),
                                 "+png=" + pictures, "+png-every=2"},
                                folder.Path("out.txt"), -1, 600);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    // Every second frame: the menu's forty frames are twenty pictures.
    const std::vector<std::string> paths = PicturePaths(pictures);
    ASSERT_GT(paths.size(), 200u);
    const std::vector<size_t> menu = MenuPictures(std::vector<std::string>(paths.begin(), paths.end() - 50));
    ASSERT_FALSE(menu.empty()) << "no picture shows the HOME menu";
    EXPECT_EQ(menu.back() - menu.front() + 1, menu.size()) << "the menu shown once, from its opening to its closing";
    // Open for the recording's frames 30 to 70, give or take the frame that
    // takes each press; the game's pictures follow.
    EXPECT_NEAR(double(menu.size()), 20.0, 2.0);
    // The results screen stays after the last move's end to the run's end.
    size_t results = 0;
    Picture p;
    for (size_t i = paths.size() - 50; i < paths.size(); i += 2) results += p.Read(paths[i]) && apptest::ShowsResults(p, 2);
    EXPECT_GE(results, 20u) << "of the run's last 25 pictures looked at, those showing the results";
}

// The dancer in the key light, on a run of the sample disc's first three
// moves: the stage's ambient light leaves room below white for what the
// lights add, so her lit limbs are shaded in the light's colour, not her
// texture's colours clipped at full (a channel at 250 or more). Counted in
// the middle of the stage pictures (the wall's blue at both upper corners),
// where she dances, leaving out white (her scarf, her flash). With the key
// light standing in as the stage's ambient, as it did, 1,200 to 2,400
// pixels there clipped in most pictures of her moves; with the ambient,
// about 130 in the middle picture, and over 600 only in the moment after a
// recognised move, when its flash and sparks light her (2 of 137).
TEST(BinaryFramesTest, TheDancerIsShadedByTheLightsNotClippedToHerTexture) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"binary_lights_test"};
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(apptest::BuildCutRoutine(folder, 3, &built, &error)) << error;
    fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
    // Without the warning screen, which the cut routine's remote does not
    // press and which would use up its moves' frames, she dances the moves.
    fs::remove(folder.Path("disc/strapA0.tpl"));
    const std::string pictures = folder.Path("pictures");
    fs::create_directories(pictures);
    const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path("nand"),
                                 "+frames=" + std::to_string(built.frames), "+input=" + folder.Path("remote.txt"),
                                 "+png=" + pictures, "+png-every=5"},
                                folder.Path("out.txt"), -1, 600);
    ASSERT_EQ(o.exitCode, 0) << o.output;
    const auto at = [](const Picture& p, uint32_t x, uint32_t y) { return &p.image.rgba[(size_t{y} * p.Columns() + x) * 4]; };
    const auto wall = [](const uint8_t* c) { return c[2] >= 90 && c[2] >= c[0] + 30 && c[2] >= c[1] + 20; };
    size_t stage = 0;
    std::string over;  // the pictures with 600 clipped pixels or more
    size_t overCount = 0;
    Picture p;
    for (const std::string& path : PicturePaths(pictures)) {
        ASSERT_TRUE(p.Read(path)) << path;
        ASSERT_GE(p.Columns(), 400u);
        ASSERT_GE(p.Rows(), 360u);
        if (!wall(at(p, 20, 70)) || !wall(at(p, p.Columns() - 20, 70))) continue;
        ++stage;
        size_t clipped = 0;
        for (uint32_t y = 180; y < 340; ++y) {
            for (uint32_t x = 240; x < 380; ++x) {
                const uint8_t* c = at(p, x, y);
                clipped += std::max({c[0], c[1], c[2]}) >= 250 && std::min({c[0], c[1], c[2]}) < 235;
            }
        }
        if (clipped >= 600) {
            ++overCount;
            over += " " + fs::path(path).filename().string() + " (" + std::to_string(clipped) + ")";
        }
    }
    ASSERT_GE(stage, 12u) << "pictures of the stage";
    EXPECT_LT(overCount * 10, stage) << "of " << stage
                                     << " stage pictures, those with 600 clipped pixels or more where she dances:"
                                     << over;
}

}  // namespace
