// The program binary itself, run as a user would run it, with bad input and
// signals: each run must end with a clear message and its exit code, within
// a bound of time, and delete nothing of the user's.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/tests/app_cut_routine.h"
#include "gamelogic/gl_static.h"
#include "platform/os/tests/os_child_test_support.h"
#include "platform/vi/vi.h"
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
    long long signalledAtMs = -1;  // from the start; -1: never sent
    long long endedAtMs = -1;
};

// What a run's output must show before the signal's delay starts, and which
// signal it is. With `discOutAfterText`, the run is of the program whose
// drive a signal takes the disc out of (dancegame_disc_out): the disc goes
// out once the output holds that text, `discOutAfterMs` later.
struct SignalWhen {
    const char* afterText = nullptr;
    int number = SIGTERM;
    const char* discOutAfterText = nullptr;
    int discOutAfterMs = 0;
};

bool OutputHolds(const std::string& path, const char* text) {
    std::ifstream in(path);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return said.find(text) != std::string::npos;
}

// Runs the program with the arguments, standard output and error into one
// file; `signalAfterMs` >= 0 sends SIGTERM (or `when.number`) that long after
// the start, or after the output first held `when.afterText`. A run past
// `limitSeconds` is killed.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& outputFile, int signalAfterMs = -1,
                  int limitSeconds = 120, const std::vector<std::string>& unsetEnv = {}, rlim_t fileSizeLimit = 0,
                  SignalWhen when = {}) {
    Outcome outcome;
    // Emptied before the child starts: an earlier run's output holding the
    // text looked for would set the signal off before this run said it.
    std::ofstream(outputFile, std::ios::trunc).flush();
    // What the test printed must not be printed again by the child.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& name : unsetEnv) unsetenv(name.c_str());
        if (fileSizeLimit != 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        std::FILE* out = std::freopen(outputFile.c_str(), "w", stdout);
        if (out == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(120);
        const char* program = when.discOutAfterText != nullptr ? DANCEGAME_DISC_OUT_FILE : DANCEGAME_FILE;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(121);
    }
    if (child < 0) return outcome;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    bool signalled = false;
    long long countFromMs = when.afterText == nullptr ? 0 : -1;
    bool discOut = when.discOutAfterText == nullptr;
    long long discOutFromMs = -1;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const auto ms = since();
        if (!discOut && discOutFromMs < 0 && OutputHolds(outputFile, when.discOutAfterText)) discOutFromMs = ms;
        if (!discOut && discOutFromMs >= 0 && ms >= discOutFromMs + when.discOutAfterMs) {
            kill(child, SIGUSR2);
            discOut = true;
        }
        if (discOut && countFromMs < 0 && signalAfterMs >= 0 && OutputHolds(outputFile, when.afterText))
            countFromMs = ms;
        if (signalAfterMs >= 0 && !signalled && countFromMs >= 0 && ms >= countFromMs + signalAfterMs) {
            kill(child, when.number);
            signalled = true;
            outcome.signalledAtMs = ms;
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
    outcome.endedAtMs = since();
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
        MakeDisc();
    }
    void MakeDisc() {
        fs::create_directories(folder_.Path("disc"));
        BigWriter::ArchiveWriter archive;
        archive.AddFile(0x3D000001, {1, 2, 3, 4});
        std::string error;
        ASSERT_TRUE(archive.WriteFile(folder_.Path("disc/QZ_bin_wii.bf"), &error)) << error;
        fs::copy_file(GAMELOGIC_MODULE_FILE, folder_.Path("disc/AI2C_g.rel"), fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> Base(const std::string& frames = "3") const {
        return {"+disc=" + folder_.Path("disc"), "+nand=" + folder_.Path("nand"), "+frames=" + frames};
    }
    std::string Out() const { return folder_.Path("out.txt"); }
    testkit::TempFolder folder_{"binary_test"};
};

// The line of the output that holds `text`, or "".
std::string LineHolding(const std::string& output, const char* text) {
    const size_t at = output.find(text);
    if (at == std::string::npos) return {};
    const size_t from = output.rfind('\n', at);
    const size_t to = output.find('\n', at);
    return output.substr(from == std::string::npos ? 0 : from + 1,
                         to == std::string::npos ? std::string::npos : to - (from == std::string::npos ? 0 : from + 1));
}

// What a run left of its files that is not whole: a picture that does not
// read back, a WAV whose header does not count the bytes the file holds.
std::vector<std::string> CutFiles(const std::string& pictures, const std::string& wav) {
    std::vector<std::string> cut;
    Picture p;
    for (const std::string& path : PicturePaths(pictures)) {
        if (!p.Read(path)) cut.push_back(path + " (" + std::to_string(fs::file_size(path)) + " bytes)");
    }
    if (!fs::exists(wav)) return cut;
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&bytes](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + i]);
        return v;
    };
    if (bytes.size() < 44 || word(4) != bytes.size() - 8 || word(40) != bytes.size() - 44) {
        cut.push_back(wav + " (" + std::to_string(bytes.size()) + " bytes, its header counts " +
                      (bytes.size() < 44 ? std::string("nothing") : std::to_string(word(40))) + " of sound)");
    }
    return cut;
}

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
    std::ofstream(folder_.Path("mark.txt")) << "0 game\n";
    std::ofstream(folder_.Path("type99.txt")) << "0 0 0x0000 0,0,1\n1 0 0x0000 0,0,1 type=99\n";
    // Over 300 characters, in folders that do not exist.
    const std::string longPath = folder_.Path("missing/" + std::string(200, 'p') + "/" + std::string(100, 'q'));

    struct Case {
        const char* what;
        std::vector<std::string> extra;
        int exitCode;
        const char* says;
        std::vector<std::string> notSaid = {};
    };
    const Case cases[] = {
        {"a recording of 131,073 frames", {"+input=" + folder_.Path("long.txt")}, 0, "Frames presented: "},
        {"a device as the recording", {"+input=/dev/zero"}, 2, "not a regular file"},
        {"64 MiB without a line end", {"+input=" + folder_.Path("zeros.bin")}, 2, "line 1: a line longer"},
        {"an empty recording", {"+input=" + folder_.Path("empty.txt")}, 2, "holds no frames (it is empty"},
        {"a recording of comments", {"+input=" + folder_.Path("comments.txt")}, 2, "holds no frames"},
        {"an overlong option", {longOption}, 2, "(5001 characters): unknown host option"},
        {"a scratch folder holding a user's file", {"+nand=" + folder_.Path("user")}, 2, "did not make"},
        {"a console memory in folders that do not exist (a mistyped path)",
         {"+nand=" + folder_.Path("misspelt/user")},
         2,
         "cannot be used: the folder it would be made in does not exist"},
        {"no frames at all", {"+frames=0"}, 2, "\"+frames=0\": not a count above 0"},
        {"a sound file with no name", {"+wav="}, 2, "\"+wav=\": an empty name"},
        {"an unknown console option: the run goes on", {"--whatever"}, 0, "\"--whatever\": not an option"},
        {"a stray word: the run goes on", {"whatever"}, 0, "\"whatever\": not an option"},
        {"a recording of nothing but the game's mark", {"+input=" + folder_.Path("mark.txt")}, 2, "holds no frames"},
        {"a remote of a type that is none of 0 to 3", {"+input=" + folder_.Path("type99.txt")}, 2,
         "line 2: value out of range"},
        {"settings that cannot be opened", {"+settings=" + folder_.Path("missing.txt")}, 0,
         "cannot open the settings file", {"line 0"}},
        {"a long path to a recording that cannot be opened", {"+input=" + longPath}, 2, " characters): cannot open",
         {longPath, "line 0"}},
        {"a long path to a sound file", {"+wav=" + longPath}, 3, " characters)", {longPath}},
        {"a long path to the pictures", {"+png=" + longPath}, 2, " characters)", {longPath}},
        {"a long path to the disc", {"+disc=" + longPath}, 2, " characters)", {longPath}},
        {"a long path to the console memory", {"+nand=" + longPath}, 2, " characters)", {longPath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = Base();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = RunBinary(args, Out());
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
        EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
        for (const std::string& text : c.notSaid) EXPECT_EQ(o.output.find(text), std::string::npos) << o.output;
    }
    EXPECT_TRUE(fs::exists(folder_.Path("user/tmp/notes.txt")));
    EXPECT_FALSE(fs::exists(folder_.Path("misspelt"))) << "no new, empty console memory is made";

    // The host's file size limit stops the sound file as a full disk does:
    // said, and the run's exit code, not a signal.
    // (Above the game-logic module, which is staged in a file of its own.)
    std::vector<std::string> args = Base("300");
    args.push_back("+wav=" + folder_.Path("limited.wav"));
    const Outcome limited = RunBinary(args, Out(), -1, 120, {}, 256 * 1024);
    EXPECT_EQ(limited.signal, 0) << limited.output;
    EXPECT_EQ(limited.exitCode, 3) << limited.output;
    // What was kept plays: its header counts the sound the file holds, as
    // many bytes as the line says were kept.
    fs::create_directories(folder_.Path("no-pictures"));
    EXPECT_EQ(CutFiles(folder_.Path("no-pictures"), folder_.Path("limited.wav")), std::vector<std::string>{});
    const uintmax_t sound = fs::file_size(folder_.Path("limited.wav")) - 44;
    EXPECT_NE(LineHolding(limited.output, "bytes of sound kept").find(std::to_string(sound) + " bytes of sound kept"),
              std::string::npos)
        << limited.output;
}

// Every regular file and link under `root` with its bytes (a link: where it
// points), but the run's own output: what a run left changed shows.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        if (path == skip) continue;
        if (e.is_symlink()) {
            files[path] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            files[path].assign(std::istreambuf_iterator<char>(in), {});
        } else if (e.is_directory()) {
            files[path] = "(folder)";
        }
    }
    return files;
}


// An output (+wav=, +record=, a picture of +png=) that is the same file as an
// input (the disc's files, +input=, +settings=, the console memory's files)
// or as another output, by its path, a path around it, a hard link or a
// symbolic link, or that lies inside the console memory, is refused in one
// line naming both options before anything is written; one inside the disc
// folder is said, and written.
TEST_F(BinaryTest, AnOutputOverAnInputOrAnotherOutputIsRefused) {
    const std::string home = "nand/title/00010000/515a4744/data";
    const std::string input = "+input=" + folder_.Path("played.txt");
    const std::string settings = "+settings=" + folder_.Path("settings.txt");
    // The same files before every case, whatever the case before did.
    const auto makeFiles = [&] {
        for (const fs::directory_entry& e : fs::directory_iterator(folder_.Root())) fs::remove_all(e.path());
        MakeDisc();
        fs::create_directories(folder_.Path(home));
        std::ofstream(folder_.Path(home + "/QZ_SAVE")) << "the best score";
        std::ofstream(folder_.Path("played.txt")) << "0 0 0x0000 0,0,1\n1 0 0x0800 0,0,1\n2 0 0x0000 0,0,1\n";
        std::ofstream(folder_.Path("settings.txt")) << "language = english\n";
        fs::create_directories(folder_.Path("other"));
        fs::create_hard_link(folder_.Path("played.txt"), folder_.Path("other/played-link.txt"));
        fs::create_hard_link(folder_.Path(home + "/QZ_SAVE"), folder_.Path("other/save-link"));
        fs::create_symlink(folder_.Path(home + "/QZ_SAVE"), folder_.Path("other/save-symlink"));
        fs::create_hard_link(folder_.Path("disc/QZ_bin_wii.bf"), folder_.Path("other/bigfile-link"));
        fs::create_symlink(folder_.Path("settings.txt"), folder_.Path("other/settings-symlink"));
        std::ofstream(folder_.Path("other/shared.out")) << "an earlier run's output";
        fs::create_hard_link(folder_.Path("other/shared.out"), folder_.Path("other/shared-link.out"));
        fs::create_directories(folder_.Path("pictures"));
        fs::create_hard_link(folder_.Path("played.txt"), folder_.Path("pictures/frame_000002.png"));
        fs::create_directories(folder_.Path("empty-pictures"));
        // What no output may be opened as: it could make the run wait for
        // ever, or write where the option does not say.
        mkfifo(folder_.Path("other/sound.fifo").c_str(), 0644);
        fs::create_directories(folder_.Path("fifo-pictures"));
        mkfifo(folder_.Path("fifo-pictures/frame_000061.png").c_str(), 0644);
        fs::create_symlink(folder_.Path(home + "/new.wav"), folder_.Path("other/dangling"));
        fs::create_symlink(folder_.Path("other/shared.out"), folder_.Path("other/shared-symlink"));
    };

    struct Case {
        const char* what;
        std::vector<std::string> extra;
        int exitCode;                      // 2: refused, nothing written
        std::vector<const char*> line;     // all in one line of the output
    };
    const Case cases[] = {
        {"+wav= over the recording +input= plays", {input, "+wav=" + folder_.Path("played.txt")}, 2,
         {"+wav=", "+input="}},
        {"+wav= over a hard link of the recording", {input, "+wav=" + folder_.Path("other/played-link.txt")}, 2,
         {"+wav=", "+input="}},
        {"+record= over the recording by a path around it", {input, "+record=" + folder_.Path("other/../played.txt")},
         2, {"+record=", "+input="}},
        {"+wav= over the save", {"+wav=" + folder_.Path(home + "/QZ_SAVE")}, 2, {"+wav=", "+nand="}},
        {"+record= over a hard link of the save made outside the console memory",
         {input, "+record=" + folder_.Path("other/save-link")}, 2, {"+record=", "+nand="}},
        {"+wav= over a symbolic link to the save", {"+wav=" + folder_.Path("other/save-symlink")}, 2,
         {"+wav=", "+nand="}},
        {"+record= as a new file in the console memory", {"+record=" + folder_.Path("nand/dance.txt")}, 2,
         {"+record=", "+nand="}},
        {"+record= as the console memory itself, by a path around it",
         {input, "+record=" + folder_.Path("other/../nand")}, 2, {"+record=", "+nand="}},
        {"+record= over the disc's module", {input, "+record=" + folder_.Path("disc/AI2C_g.rel")}, 2,
         {"+record=", "+disc="}},
        {"+wav= over a hard link of the disc's bigfile", {"+wav=" + folder_.Path("other/bigfile-link")}, 2,
         {"+wav=", "+disc="}},
        {"+wav= over the settings", {settings, "+wav=" + folder_.Path("settings.txt")}, 2, {"+wav=", "+settings="}},
        {"+record= over a symbolic link to the settings",
         {settings, "+record=" + folder_.Path("other/settings-symlink")}, 2, {"+record=", "+settings="}},
        {"+record= and +wav= as one new file",
         {"+record=" + folder_.Path("other/both.out"), "+wav=" + folder_.Path("other/./both.out")}, 2,
         {"+record=", "+wav="}},
        {"+record= and +wav= as two hard links of one file",
         {"+record=" + folder_.Path("other/shared.out"), "+wav=" + folder_.Path("other/shared-link.out")}, 2,
         {"+record=", "+wav="}},
        {"a picture of +png= over the recording", {input, "+png=" + folder_.Path("pictures")}, 2,
         {"+png=", "+input="}},
        {"+png= inside the console memory", {"+png=" + folder_.Path(home)}, 2, {"+png=", "+nand="}},
        {"+wav= as a picture +png= writes",
         {"+png=" + folder_.Path("empty-pictures"), "+wav=" + folder_.Path("empty-pictures/frame_000001.png")}, 2,
         {"+wav=", "+png="}},
        {"+wav= as a FIFO: refused, never waited on", {"+wav=" + folder_.Path("other/sound.fifo")}, 2,
         {"+wav=", "sound.fifo", "a FIFO"}},
        {"a FIFO at a picture's name", {"+png=" + folder_.Path("fifo-pictures")}, 2,
         {"+png=", "frame_000061.png", "a FIFO"}},
        {"+record= as a device", {input, "+record=/dev/null"}, 2, {"+record=", "/dev/null", "a character device"}},
        {"+wav= through a link to a file not there yet in the console memory",
         {"+wav=" + folder_.Path("other/dangling")}, 2, {"+wav=", "+nand="}},
        {"+wav= through a link to a file that is no input", {"+wav=" + folder_.Path("other/shared-symlink")}, 2,
         {"+wav=", "a link"}},
        {"+record= as a file with another name", {input, "+record=" + folder_.Path("other/shared.out")}, 2,
         {"+record=", "another name"}},
        {"+wav= as a new file in the disc folder: said, and written", {"+wav=" + folder_.Path("disc/run.wav")}, 0,
         {"+wav=", "+disc="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeFiles();
        const std::map<std::string, std::string> before = Snapshot(folder_.Root(), Out());
        std::vector<std::string> args = Base();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = RunBinary(args, Out());
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
        const std::string line = LineHolding(o.output, c.line.front());
        for (const char* text : c.line) EXPECT_NE(line.find(text), std::string::npos) << text << " in " << o.output;
        const std::map<std::string, std::string> after = Snapshot(folder_.Root(), Out());
        if (c.exitCode == 2) {
            EXPECT_NE(line.find("nothing was written"), std::string::npos) << o.output;
            EXPECT_TRUE(after == before) << "a refused run changed the files";
            continue;
        }
        // Written beside the disc's files, which stay as they were.
        EXPECT_TRUE(fs::exists(folder_.Path("disc/run.wav")));
        for (const auto& [path, bytes] : before) {
            const auto kept = after.find(path);
            EXPECT_TRUE(kept != after.end() && kept->second == bytes) << path;
        }
    }
}

// The console memory reached by another path (a bind mount of it, or of one
// of its folders, elsewhere) is still the console memory: an output there
// is refused, and nothing is made in it. The mount is made in a mount
// namespace of the run's own; where that is not permitted the test says so
// and is skipped.
TEST_F(BinaryTest, AnOutputInTheConsoleMemoryByABindMountIsRefused) {
    const std::string home = "nand/title/00010000/515a4744/data";
    fs::create_directories(folder_.Path(home));
    fs::create_directories(folder_.Path("nand/tmp"));
    std::ofstream(folder_.Path(home + "/QZ_SAVE")) << "the best score";
    std::ofstream(folder_.Path("played.txt")) << "0 0 0x0000 0,0,1\n1 0 0x0800 0,0,1\n2 0 0x0000 0,0,1\n";
    fs::create_directories(folder_.Path("mounted"));
    fs::create_directories(folder_.Path("mounted-home"));
    struct Case {
        const char* what;
        std::string extra;
        const char* option;
    };
    const Case cases[] = {
        {"+wav= in the console memory's data folder", "+wav=" + folder_.Path("mounted/title/00010000/515a4744/data/x.wav"),
         "+wav="},
        {"+record= in its scratch folder", "+record=" + folder_.Path("mounted/tmp/x.txt"), "+record="},
        {"+png= as its data folder", "+png=" + folder_.Path("mounted/title/00010000/515a4744/data"), "+png="},
        {"+png= as its own top folder", "+png=" + folder_.Path("mounted"), "+png="},
        {"+wav= in its own top folder", "+wav=" + folder_.Path("mounted/x.wav"), "+wav="},
        {"+wav= in a bind mount of the data folder alone", "+wav=" + folder_.Path("mounted-home/x.wav"), "+wav="},
    };
    const std::map<std::string, std::string> before = Snapshot(folder_.Path("nand"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = Base();
        args.push_back("+input=" + folder_.Path("played.txt"));
        args.push_back(c.extra);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // 77: no mount namespace here.
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(folder_.Path("nand").c_str(), folder_.Path("mounted").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(folder_.Path(home).c_str(), folder_.Path("mounted-home").c_str(), nullptr, MS_BIND, nullptr) !=
                    0) {
                _exit(77);
            }
            std::FILE* out = std::freopen(Out().c_str(), "w", stdout);
            if (out == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(120);
            std::vector<char*> argv{const_cast<char*>(DANCEGAME_FILE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(DANCEGAME_FILE, argv.data());
            _exit(121);
        }
        ASSERT_GT(child, 0);
        const std::optional<int> ended = ostest::WaitWithin(child, 120);
        ASSERT_TRUE(ended) << "the run did not end";
        const int status = *ended;
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mount in a mount namespace of its own here";
        std::ifstream in(Out());
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        const std::string line = LineHolding(output, c.option);
        EXPECT_NE(line.find("+nand="), std::string::npos) << output;
        EXPECT_NE(line.find("nothing was written"), std::string::npos) << output;
        EXPECT_TRUE(Snapshot(folder_.Path("nand"), "") == before) << "the console memory changed";
    }
}

// What a run meets at an output's name after the outputs were checked: a
// hard link to the save or to the recording it plays, or a FIFO, put at the
// sound file's and the recording's names before they are opened, and at
// the names of pictures due later in the run. Nothing is written through a
// link, no open waits, each output refused is said in one line, the run
// goes on and ends saying that its files were not written whole.
namespace race {

std::string g_root;
bool g_fifos = false;

void PutAt(const std::string& from, const std::string& name) {
    const std::string at = g_root + "/" + name;
    if (g_fifos) {
        (void)mkfifo(at.c_str(), 0644);
    } else {
        std::error_code ec;
        fs::create_hard_link(g_root + "/" + from, at, ec);
    }
}

std::string PictureName(uint32_t sequence) {
    char name[64];
    std::snprintf(name, sizeof name, "pictures/frame_%06u.png", sequence);
    return name;
}

const char* const kSave = "nand/title/00010000/515a4744/data/QZ_SAVE";

[[noreturn]] void Run() {
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    std::FILE* out = std::freopen((g_root + "/out.txt").c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) std::_Exit(120);
    const std::vector<std::string> args = {"game",
                                           "+disc=" + g_root + "/disc",
                                           "+nand=" + g_root + "/nand",
                                           "+frames=12",
                                           "+input=" + g_root + "/played.txt",
                                           "+wav=" + g_root + "/run.wav",
                                           "+record=" + g_root + "/recorded.txt",
                                           "+png=" + g_root + "/pictures"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    host.inputClassFolder = g_root + "/no-input-class";
    host.pfn_OutputsChecked = [] {
        PutAt(kSave, "run.wav");
        PutAt("played.txt", "recorded.txt");
    };
    host.pfn_TurnEnd = [](uint32_t turn) {
        if (turn != 1) return;
        const uint32_t shown = VIHostGetPresentedCount();
        PutAt(kSave, PictureName(shown + 2));
        PutAt("played.txt", PictureName(shown + 3));
        std::ofstream(g_root + "/due.txt") << shown + 2;
    };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    std::fflush(nullptr);
    std::_Exit(result);
}

}  // namespace race

TEST_F(BinaryTest, WhatIsPutAtAnOutputsNameDuringARunIsNeverWrittenThrough) {
    const std::string home = "nand/title/00010000/515a4744/data";
    for (const bool fifos : {false, true}) {
        SCOPED_TRACE(fifos ? "FIFOs" : "hard links");
        for (const fs::directory_entry& e : fs::directory_iterator(folder_.Root())) fs::remove_all(e.path());
        MakeDisc();
        fs::create_directories(folder_.Path(home));
        fs::create_directories(folder_.Path("pictures"));
        std::ofstream(folder_.Path(home + "/QZ_SAVE")) << "the best score";
        const std::string played = "0 0 0x0000 0,0,1\n1 0 0x0800 0,0,1\n2 0 0x0000 0,0,1\n";
        std::ofstream(folder_.Path("played.txt")) << played;
        race::g_root = folder_.Root();
        race::g_fifos = fifos;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) race::Run();
        ASSERT_GT(child, 0);
        const std::optional<int> ended = ostest::WaitWithin(child, 120);
        const int status = ended.value_or(0);
        std::ifstream in(Out());
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(ended) << "the run waited\n" << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << output;
        std::ifstream save(folder_.Path(home + "/QZ_SAVE"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(save), {}), "the best score");
        std::ifstream recording(folder_.Path("played.txt"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recording), {}), played);
        const std::string why = fifos ? "a FIFO" : "another name";
        EXPECT_NE(LineHolding(output, "run.wav").find(why), std::string::npos) << output;
        EXPECT_NE(LineHolding(output, "recorded.txt").find(why), std::string::npos) << output;
        uint32_t due = 0;
        std::ifstream(folder_.Path("due.txt")) >> due;
        ASSERT_GT(due, 0u);
        for (uint32_t sequence : {due, due + 1}) {
            const std::string picture = folder_.Path(race::PictureName(sequence));
            if (fifos) {
                EXPECT_TRUE(fs::is_fifo(picture)) << picture;
                EXPECT_NE(LineHolding(output, race::PictureName(sequence).c_str() + 9).find("a FIFO"),
                          std::string::npos)
                    << output;
            } else {
                // Replaced by the picture: the file linked there keeps its bytes.
                std::ifstream png(picture, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(png), {}).substr(0, 4), "\x89PNG") << picture;
            }
        }
        EXPECT_TRUE(fs::exists(folder_.Path(race::PictureName(due + 3)))) << "the pictures go on\n" << output;
    }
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
// The delays count from the program's first line, which it says once its
// handlers are in place (before that, the system's default ends it by the
// signal itself; a sanitizer build's own start takes longer than them all),
// and, for a press after the buttons are registered, from the engine's start.
TEST_F(BinaryTest, AnEarlySignalPressesPower) {
    std::vector<std::string> args = Base("100000");
    args.push_back("+verbose");
    struct Case {
        const char* after;
        int ms;
    };
    const Case cases[] = {{"Mem1 size", 0},  {"Mem1 size", 1},   {"Mem1 size", 3},       {"Mem1 size", 10},
                          {"Mem1 size", 30}, {"Mem1 size", 100}, {"Start - Console", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms after \"" + c.after + "\"");
        const Outcome o = RunBinary(args, Out(), c.ms, 120, {}, 0, {c.after});
        ASSERT_GE(o.signalledAtMs, 0) << o.output;
        EXPECT_EQ(o.signal, 0) << o.output;
        EXPECT_EQ(o.exitCode, 83) << o.output;
    }
}

// A run whose sound file could not be written whole keeps that code when
// power ends it, and its line says the code it exits with: the end's code
// would tell a script that the run went as asked.
TEST_F(BinaryTest, AFileNotWrittenWholeKeepsItsCodeAfterAnEnd) {
    std::vector<std::string> args = Base("100000");
    args.push_back("+wav=" + folder_.Path("limited.wav"));
    const Outcome o =
        RunBinary(args, Out(), 0, 120, {}, 256 * 1024, {"could not be written whole (a full disk?)", SIGTERM});
    ASSERT_GE(o.signalledAtMs, 0) << "the sound file never failed\n" << o.output;
    EXPECT_NE(o.output.find("OSShutdownSystem: power off"), std::string::npos) << o.output;
    EXPECT_EQ(o.exitCode, 3) << o.output;
    EXPECT_NE(o.output.find("(exit code " + std::to_string(o.exitCode) + ")"), std::string::npos) << o.output;
}

// What becomes of the outputs during a run, done at its first turn: their
// names given to other files, the picture folder swapped for a link into the
// console memory, a disk that fills under the recording. The run says what
// is true of each, and ends with 3 when a file is not whole at its name.
namespace during {

std::string g_root;
void (*g_atFirstTurn)() = nullptr;

const char* const kHome = "nand/title/00010000/515a4744/data";

[[noreturn]] void Run(const std::vector<std::string>& options) {
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    std::FILE* out = std::freopen((g_root + "/out.txt").c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) std::_Exit(120);
    std::vector<std::string> args = {"game", "+disc=" + g_root + "/disc", "+nand=" + g_root + "/nand",
                                     "+input=" + g_root + "/played.txt"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.sdlControllers = false;
    host.inputClassFolder = g_root + "/no-input-class";
    host.pfn_TurnEnd = [](uint32_t turn) {
        if (turn == 1 && g_atFirstTurn != nullptr) g_atFirstTurn();
    };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    std::fflush(nullptr);
    std::_Exit(result);
}

void GiveNamesToOtherFiles() {
    for (const char* name : {"run.wav", "recorded.txt"}) {
        fs::rename(g_root + "/" + name, g_root + "/moved-" + name);
        std::ofstream(g_root + "/" + name) << "the user's file";
    }
}

void SwapPicturesForALinkIntoTheConsoleMemory() {
    fs::rename(g_root + "/pictures", g_root + "/pictures-moved");
    fs::create_directory_symlink(g_root + "/" + kHome, g_root + "/pictures");
}

// The size limit stands for the disk: it leaves room for the run's own
// lines, not for the recording's first second of frames.
void FillTheDisk() {
    std::fflush(nullptr);
    const rlim_t room = fs::file_size(g_root + "/out.txt") + 1024;
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(11);
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace during

TEST_F(BinaryTest, WhatBecameOfAnOutputDuringARunIsSaid) {
    const std::string root = folder_.Root();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        void (*atFirstTurn)();
        int exitCode;
        std::vector<std::string> said;  // each in a line of its own
        std::function<void(const std::string& output)> check;
    };
    const Case cases[] = {
        {"the sound file's and the recording's names given to other files",
         {"+frames=12", "+wav=" + root + "/run.wav", "+record=" + root + "/recorded.txt"},
         &during::GiveNamesToOtherFiles,
         3,
         {"AX: \"" + root + "/run.wav\" no longer names the sound file the run wrote",
          "+record: \"" + root + "/recorded.txt\" no longer names the recording the run wrote"},
         [&](const std::string& output) {
             EXPECT_EQ(output.find("the remotes' input is in"), std::string::npos) << output;
             EXPECT_EQ(during::Read(root + "/run.wav"), "the user's file");
             EXPECT_EQ(during::Read(root + "/recorded.txt"), "the user's file");
             EXPECT_EQ(CutFiles(folder_.Path("no-pictures"), root + "/moved-run.wav"), std::vector<std::string>{})
                 << "the sound written whole, under the name it was moved to";
         }},
        {"the picture folder swapped for a link into the console memory",
         {"+frames=12", "+png=" + root + "/pictures"},
         &during::SwapPicturesForALinkIntoTheConsoleMemory,
         0,
         {},
         [&](const std::string& output) {
             EXPECT_EQ(PicturePaths(root + "/" + during::kHome), std::vector<std::string>{})
                 << "no picture in the console memory";
             const std::string presented = LineHolding(output, "Frames presented: ");
             ASSERT_FALSE(presented.empty()) << output;
             EXPECT_EQ(std::to_string(PicturePaths(root + "/pictures-moved").size()),
                       presented.substr(std::strlen("Frames presented: ")))
                 << "every picture in the folder checked";
         }},
        {"a disk that fills under the recording",
         {"+frames=130", "+record=" + root + "/recorded.txt"},
         &during::FillTheDisk,
         3,
         {"+record: \"" + root + "/recorded.txt\" could not be written (File too large): it holds no frame"},
         [&](const std::string& output) {
             EXPECT_EQ(output.find("the remotes' input is in"), std::string::npos) << output;
             EXPECT_EQ(fs::file_size(root + "/recorded.txt"), 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::directory_entry& e : fs::directory_iterator(folder_.Root())) fs::remove_all(e.path());
        MakeDisc();
        fs::create_directories(folder_.Path(during::kHome));
        fs::create_directories(folder_.Path("pictures"));
        fs::create_directories(folder_.Path("no-pictures"));
        {
            // A remote that moves every frame: a second of its recording
            // is far more than the lines of a run.
            std::ofstream played(folder_.Path("played.txt"));
            for (int f = 0; f < 200; ++f) played << f << " 0 0x0000 0." << 100 + f << ",-0." << 300 + f << ",1\n";
        }
        during::g_root = root;
        during::g_atFirstTurn = c.atFirstTurn;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) during::Run(c.options);
        ASSERT_GT(child, 0);
        const std::optional<int> ended = ostest::WaitWithin(child, 120);
        const std::string output = during::Read(Out());
        ASSERT_TRUE(ended) << "the run did not end\n" << output;
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == c.exitCode) << output;
        for (const std::string& line : c.said)
            EXPECT_FALSE(LineHolding(output, line.c_str()).empty()) << line << "\n" << output;
        c.check(output);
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

// The sample disc with its game-logic module in folder/disc, its recorded
// remote in folder/remote.txt.
bool BuildSampleDisc(const testkit::TempFolder& folder, std::string* error) {
    SampleDisc::Built built;
    if (!SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, folder.Path("disc"), folder.Path("remote.txt"), &built, error))
        return false;
    fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
    return true;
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
    std::string error;
    ASSERT_TRUE(BuildSampleDisc(folder, &error)) << error;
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

// A run in real time, as a player runs it, ended by a signal in each of its
// phases: power (SIGTERM, SIGINT or SIGHUP) ends it with the power code from
// whatever it waits in, and every picture and the sound file it wrote are
// whole (an end that left the process at once cut the picture being written
// and left the sound file's header a second behind its bytes). How long each
// end took is printed, not asserted: the bound is a hang's.
TEST(BinaryFramesTest, PowerInEachPhaseOfARunEndsItWithItsFilesWhole) {
#if defined(__SANITIZE_THREAD__)
    // A run in real time to each phase of the routine: minutes under
    // ThreadSanitizer; the gate's threads are tested in-process there.
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"binary_power_test"};
    ASSERT_TRUE(folder.Ok());
    std::string error;
    ASSERT_TRUE(BuildSampleDisc(folder, &error)) << error;
    struct Case {
        const char* phase;
        const char* afterText;  // null: from the start
        int afterMs;
        int number;
    };
    const Case cases[] = {
        {"start-up", "Mem1 size", 0, SIGTERM},
        {"the warning screen", "Start - Console", 1000, SIGTERM},
        {"the logo", "BIKPlayerRevo::open", 300, SIGHUP},
        {"the world's loading", "Loading WOL", 0, SIGTERM},
        {"a move", "dance: next, move 2/5", 700, SIGINT},
        // The recorded remote opens the menu just after the fourth move's
        // result, for a second and a half.
        {"the HOME menu", "dance: move 4/5", 700, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        const std::string name = "run" + std::to_string(&c - cases);
        const std::string pictures = folder.Path(name);
        fs::create_directories(pictures);
        const std::string wav = folder.Path(name + ".wav");
        const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path(name + "_nand"),
                                     "+input=" + folder.Path("remote.txt"), "+png=" + pictures, "+png-every=3",
                                     "+wav=" + wav, "+verbose"},
                                    folder.Path(name + ".txt"), c.afterMs, 240, {}, 0, {c.afterText, c.number});
        ASSERT_GE(o.signalledAtMs, 0) << "the phase never came\n" << o.output.substr(0, 4000);
        EXPECT_EQ(o.exitCode, 83) << o.output.substr(o.output.size() > 4000 ? o.output.size() - 4000 : 0);
        const std::vector<std::string> cut = CutFiles(pictures, wav);
        for (const std::string& f : cut) ADD_FAILURE() << "not whole: " << f;
        const std::vector<std::string> paths = PicturePaths(pictures);
        const size_t last = paths.size() > 10 ? paths.size() - 10 : 0;
        const bool menu = !MenuPictures(std::vector<std::string>(paths.begin() + long(last), paths.end())).empty();
        std::printf("[ power ] %s: signal %d at %lld ms, ended %lld ms later, %zu pictures%s\n", c.phase, c.number,
                    o.signalledAtMs, o.endedAtMs - o.signalledAtMs, paths.size(),
                    menu ? ", the last ones showing the HOME menu" : "");
    }
}

// Power by a signal while the disc is out and its error screen is up, during
// the logo, while the world loads, during a move and during the move after
// the HOME menu, and during the logo with the disc in: the run ends with the
// power code, every picture and the sound file whole. The disc is taken out
// by dancegame_disc_out, the program with a drive that a signal turns over.
// The drive's reading thread may come to the gate before the game, which
// still draws its frame: the error screen waits for the game, or the two
// threads draw over each other (the rasteriser read a stage the other had
// just cleared, and the sanitizer build ended the run). How long each end
// took is printed, not asserted: the bound is a hang's.
TEST(BinaryFramesTest, PowerWhileTheDiscIsOutEndsTheRunWithItsFilesWhole) {
#if defined(__SANITIZE_THREAD__)
    // Runs in real time to the logo and a move: minutes under
    // ThreadSanitizer; the gate's threads are tested in-process there.
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    testkit::TempFolder folder{"binary_disc_out_test"};
    ASSERT_TRUE(folder.Ok());
    std::string error;
    ASSERT_TRUE(BuildSampleDisc(folder, &error)) << error;
    constexpr const char* kScreenUp = "test drive: the disc-error screen is up";
    struct Case {
        const char* phase;
        const char* discOutAfter;  // null: the disc stays in
        int discOutAfterMs;
        const char* signalAfter;
        int number;
    };
    const Case cases[] = {
        {"the logo, the disc out", "BIKPlayerRevo::open", 100, kScreenUp, SIGTERM},
        // Its loaders read on, each failed read tried again, until power.
        {"the world's load, the disc out", "[WORLoad]", 0, kScreenUp, SIGHUP},
        {"a move, the disc out", "dance: next, move 2/5", 500, kScreenUp, SIGINT},
        // The recorded remote opens the menu just after the fourth move's
        // result and closes it a second and a half later.
        {"the move after the HOME menu, the disc out", "dance: next, move 5/5", 2500, kScreenUp, SIGTERM},
        {"the logo, the disc in", nullptr, 0, "BIKPlayerRevo::open", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        const std::string name = "run" + std::to_string(&c - cases);
        const std::string pictures = folder.Path(name);
        fs::create_directories(pictures);
        const std::string wav = folder.Path(name + ".wav");
        const SignalWhen when{c.signalAfter, c.number, c.discOutAfter, c.discOutAfterMs};
        const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path(name + "_nand"),
                                     "+input=" + folder.Path("remote.txt"), "+png=" + pictures, "+png-every=3",
                                     "+wav=" + wav, "+verbose"},
                                    folder.Path(name + ".txt"), 300, 240, {}, 0, when);
        ASSERT_GE(o.signalledAtMs, 0) << "the phase never came\n" << o.output.substr(0, 4000);
        EXPECT_EQ(o.exitCode, 83) << o.output.substr(o.output.size() > 4000 ? o.output.size() - 4000 : 0);
        for (const std::string& f : CutFiles(pictures, wav)) ADD_FAILURE() << "not whole: " << f;
        std::printf("[ power ] %s: signal %d at %lld ms, ended %lld ms later, %zu pictures\n", c.phase, c.number,
                    o.signalledAtMs, o.endedAtMs - o.signalledAtMs, PicturePaths(pictures).size());
    }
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
// pixels there clipped in most pictures of her moves; with the ambient and
// the fill light flaring on the music's beat, about 145 in the middle
// picture, and over 600 only in the moment after a recognised move, when
// its flash and sparks light her (2 of 137).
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

// Damaged copies of the sample disc (its routine cut to two moves, the
// warning screen left out), run as a user runs the program: each damage is
// said in one line naming the file or key and what is wrong, and a run that
// cannot go on ends with exit code 1.
class HostileDiscTest : public ::testing::Test {
protected:
    // Replaces every word `from` of the copied source file by `to`.
    static void Replace(const std::string& file, const std::string& from, const std::string& to) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << file;
        for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
        std::ofstream(file) << text;
    }
    // Builds the disc in `name`, its sources changed by `edit` and its
    // bigfile's records by `damage`.
    void Build(const std::string& name, const std::function<void(const std::string&)>& edit = {},
               const BigWriter::RecordEdit& damage = {}) {
        testkit::TempFolder& folder = *folders_.emplace_back(std::make_unique<testkit::TempFolder>(name.c_str()));
        ASSERT_TRUE(folder.Ok());
        SampleDisc::Built built;
        std::string error;
        ASSERT_TRUE(apptest::BuildCutRoutine(folder, 2, &built, &error, edit, damage)) << error;
        fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
        fs::remove(folder.Path("disc/strapA0.tpl"));
    }
    // A copy of the last disc built, damaged by `damage`.
    std::string Copy(const std::string& name, const std::function<void(const fs::path&)>& damage) {
        const fs::path disc = folders_.back()->Path(name);
        fs::copy(folders_.back()->Path("disc"), disc, fs::copy_options::recursive);
        damage(disc);
        return disc.string();
    }
    static std::vector<fs::path> FilesEndingIn(const fs::path& disc, const std::string& end) {
        std::vector<fs::path> found;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(disc)) {
            const std::string name = e.path().filename().string();
            if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                found.push_back(e.path());
        }
        return found;
    }
    Outcome Run(const std::string& disc, int frames) {
        testkit::TempFolder& folder = *folders_.back();
        return RunBinary({"+disc=" + disc, "+nand=" + folder.Path("nand"), "+frames=" + std::to_string(frames),
                          "+input=" + folder.Path("remote.txt")},
                         folder.Path("out.txt"), -1, 600);
    }
    std::vector<std::unique_ptr<testkit::TempFolder>> folders_;
};

TEST_F(HostileDiscTest, EachDamagedFileOrKeyIsSaidInOneLine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    ASSERT_NO_FATAL_FAILURE(Build("hostile_disc_test"));
    const auto cut = [](const fs::path& file, uintmax_t size) { fs::resize_file(file, size); };
    const auto pipe = [](const fs::path& file) {
        fs::remove(file);
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"the bigfile's universe key set to FFFFFFFF",
         [](const fs::path& disc) {
             std::fstream bigfile(disc / "QZ_bin_wii.bf", std::ios::in | std::ios::out | std::ios::binary);
             bigfile.seekp(40);
             bigfile.write("\xFF\xFF\xFF\xFF", 4);
         },
         1, "it names no universe (its universe key is FFFFFFFF"},
        {"a pipe in place of the streamed song",
         [&](const fs::path& disc) {
             for (const fs::path& f : FilesEndingIn(disc, ".spk")) pipe(f);
         },
         0, ".spk\" is not a regular file"},
        {"the logo video cut to 40 bytes",
         [&](const fs::path& disc) {
             for (const fs::path& f : FilesEndingIn(disc, ".bik")) cut(f, 40);
         },
         0, ".bik: not a video file: End of file; it cannot be played and is skipped"},
        {"the logo video cut in half",
         [&](const fs::path& disc) {
             for (const fs::path& f : FilesEndingIn(disc, ".bik")) cut(f, fs::file_size(f) / 2);
         },
         0, ".bik: cut short: its frames end at"},
        {"a pipe in place of the logo video",
         [&](const fs::path& disc) {
             for (const fs::path& f : FilesEndingIn(disc, ".bik")) pipe(f);
         },
         0, ".bik\" is not a regular file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Run(Copy("case" + std::to_string(n++), c.damage), 20);
        EXPECT_EQ(o.signal, 0) << o.output;
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
        EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    }
}

// The file offset of the first code of the module's function whose name
// holds `part` (from its symbol table); 0 when there is none.
uint64_t FunctionOffset(const std::vector<char>& file, const char* part) {
    if (file.size() < sizeof(Elf64_Ehdr)) return 0;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    const auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const uint64_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_SYMTAB) continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        for (uint64_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx >= header.e_shnum) continue;
            const char* name = file.data() + names.sh_offset + sym.st_name;
            if (std::strstr(name, part) == nullptr) continue;
            const Elf64_Shdr code = section(sym.st_shndx);
            return sym.st_value - code.sh_addr + code.sh_offset;
        }
    }
    return 0;
}

// A routine of the module, made to end in a jump to address 0 (a tail call
// through a null pointer): the routine the program runs each frame, and the
// start routine it runs when it links the module (the end routine of this
// module is a bare return, too short to damage so; LoadModule's tests take
// that road). Each is named, and the run ends with exit code 1.
TEST_F(HostileDiscTest, AModuleRoutineThatJumpsToAddressZeroIsNamed) {
#if !defined(__x86_64__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the damage is x86-64 code; run by the AddressSanitizer build";
#endif
    ASSERT_NO_FATAL_FAILURE(Build("hostile_module_test"));
    for (const char* routine : {"FnRoutine", "_prolog"}) {
        SCOPED_TRACE(routine);
        const std::string disc = Copy(std::string("jump") + routine, [&](const fs::path& disc) {
            std::fstream module(disc / "AI2C_g.rel", std::ios::in | std::ios::out | std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(module)), std::istreambuf_iterator<char>());
            const uint64_t at = FunctionOffset(bytes, routine);
            ASSERT_NE(at, 0u);
            module.seekp(static_cast<std::streamoff>(at));
            module.write("\x31\xc0\xff\xe0", 4);  // xorl %eax, %eax; jmp *%rax
        });
        const Outcome o = Run(disc, 20);
        EXPECT_EQ(o.signal, 0) << o.output;
        EXPECT_EQ(o.exitCode, 1) << o.output;
        EXPECT_NE(o.output.find("The game-logic module \"/AI2C_g.rel\" faulted (signal 11, its routine at offset 0x"),
                  std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find("jumped to address 0x0, where no code is); the run ends."), std::string::npos)
            << o.output;
    }
}

// The lines of `output` that a run of the undamaged disc did not give
// (`baseline`), each taken once for each time it is there. The count of
// frames presented follows the host's pace (a frame more or fewer), so it
// is left out.
std::vector<std::string> LinesBeyond(const std::string& output, const std::string& baseline) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            if (end > at && text.compare(at, 17, "Frames presented:") != 0) all.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return all;
    };
    std::vector<std::string> clean = lines(baseline);
    std::vector<std::string> beyond;
    for (const std::string& line : lines(output)) {
        const auto same = std::find(clean.begin(), clean.end(), line);
        if (same != clean.end()) clean.erase(same);
        else beyond.push_back(line);
    }
    return beyond;
}

// A record's 32-bit word at byte `at` set to `value`: a damaged copy's edit.
BigWriter::RecordEdit WordAt(uint32_t key, uint32_t at, uint32_t value) {
    return [=](uint32_t record, BigWriter::Bytes* bytes) {
        if (record != key || at + 4 > bytes->size()) return;
        for (uint32_t b = 0; b < 4; ++b) (*bytes)[at + b] = static_cast<uint8_t>(value >> (8 * b));
    };
}

// Every word `from` of a record set to `to`, wherever it stands (a key
// in a record of any layout): a damaged copy's edit.
BigWriter::RecordEdit KeyIn(uint32_t key, uint32_t from, uint32_t to) {
    return [=](uint32_t record, BigWriter::Bytes* bytes) {
        if (record != key) return;
        for (size_t at = 0; at + 4 <= bytes->size(); ++at) {
            uint32_t word = 0;
            for (uint32_t b = 0; b < 4; ++b) word |= uint32_t{(*bytes)[at + b]} << (8 * b);
            if (word != from) continue;
            for (uint32_t b = 0; b < 4; ++b) (*bytes)[at + b] = static_cast<uint8_t>(to >> (8 * b));
        }
    };
}

// Damage in the world's records: the run goes on without what is damaged,
// and says what it is in one line: nothing else of the run changes (a load
// that lost its place in the bigfile would fail file after file). A key
// naming a file of another kind that is already loaded (the floor's mesh as
// the camera's tracks, the world as the dancer's script) once handed the
// reader that file and ended the run in a crash; damage that drops a script
// or the camera's sweep once said nothing.
TEST_F(HostileDiscTest, DamagedWorldRecordsAreSaidInOneLine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    struct Case {
        const char* what;
        const char* from;  // null: the sources as they are
        const char* to;
        BigWriter::RecordEdit damage;
        std::string says;
    };
    constexpr uint32_t kRoutineModel = 0x0E000003;
    constexpr uint32_t kDancerModel = 0x0E0000F0;
    const Case cases[] = {
        {"the dancer's script instance naming a model the bigfile does not hold", "instance 0x3D0000F0 model=0x0E0000F0",
         "instance 0x3D0000F0 model=0x0E0000F7", {}, "instance 3d0000f0 names the script model 0e0000f7"},
        {"the dancer naming a script instance the bigfile does not hold", "script=0x3D0000F0", "script=0x3D0000F7", {},
         "instance 3d0000f7 could not be read from the bigfile"},
        {"a grass field naming itself as its blade", "mesh=0x23000090", "mesh=0x24000091", {},
         "grass field 24000091 names itself as the blade of its kind 0"},
        {"the camera's tracks key naming the floor's mesh", "events=0x2B0000E0", "events=0x24000001", {},
         "LOA: file 23000004 names 24000001 as a file of a kind it is not"},
        {"the dancer's script key naming the world", "script=0x3D0000F0", "script=0x21000001", {},
         "LOA: file 23000002 names 21000001 as a file of a kind it is not"},
        {"the routine's model with its variables entry's extension damaged", nullptr, nullptr,
         WordAt(kRoutineModel, 4, 0x80000000u), "AI loader: model 0e000003 names no variables file"},
        {"the dancer's model with its variables entry's extension damaged", nullptr, nullptr,
         WordAt(kDancerModel, 4, 0x12345678u), "AI loader: model 0e0000f0 names no variables file"},
        {"the dancer's model with its first word all ones", nullptr, nullptr, WordAt(kDancerModel, 0, 0xFFFFFFFFu),
         "AI loader: model 0e0000f0 names no variables file"},
        {"the dancer's instance with its first word all ones", nullptr, nullptr, WordAt(0x3D0000F0, 0, 0xFFFFFFFFu),
         "AI loader: instance 3d0000f0 names no script model"},
        {"the camera's tracks with a NaN at byte 72", nullptr, nullptr, WordAt(0x2B0000E0, 72, 0x7FC00000u),
         "EVE: track list 2b0000e0: a key holds a value that is not a finite number"},
    };
    ASSERT_NO_FATAL_FAILURE(Build("hostile_world_clean"));
    const Outcome clean = Run(folders_.back()->Path("disc"), 120);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto edit = [&](const std::string& sample) {
            if (c.from != nullptr) Replace(sample + "/world.worlds", c.from, c.to);
        };
        ASSERT_NO_FATAL_FAILURE(Build("hostile_world_test" + std::to_string(n++), edit, c.damage));
        const Outcome o = Run(folders_.back()->Path("disc"), 120);
        EXPECT_EQ(o.signal, 0) << o.output;
        EXPECT_EQ(o.exitCode, 0) << o.output;
        const std::vector<std::string> said = LinesBeyond(o.output, clean.output);
        ASSERT_EQ(said.size(), 1u) << o.output;
        EXPECT_NE(said[0].find(c.says), std::string::npos) << o.output;
    }
}

// A key that gives nothing where a record's field names a file: no file of
// that key, or a file the world loads later (a texture, a script instance),
// which the stream does not hold where the field's reader asks for it. The
// field is left out, and one line names the record, the field and the key;
// where the key was taken as the field's kind before its own file arrived,
// the line that refuses the late file names the field that took it. Each
// of these once went by with no line (the floor gone, the dancer still, the
// camera's sweep lost) or blamed the late file's own record; a layer's
// texture missing from the stream once took every texture after it along.
TEST_F(HostileDiscTest, KeysThatGiveNothingAreSaidInOneLine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    struct Case {
        const char* what;
        uint32_t record;
        uint32_t from;
        uint32_t to;
        std::string says;
    };
    const Case cases[] = {
        {"the floor's visual naming its texture as its mesh", 0x23000001, 0x24000001, 0x25000001,
         "LOA: the visual's mesh of game object 23000001: key 25000001 names no graphic object that the bigfile "
         "gives; it is left out"},
        {"the floor's visual naming no file as its material", 0x23000001, 0x26000001, 0x26000009,
         "LOA: the visual's material of game object 23000001: key 26000009 names no material"},
        {"the floor's material naming no file as its layer's texture (the textures after it still load)", 0x26000001,
         0x25000001, 0x25000009,
         "TEX: texture file 25000009 refused: the archive does not give it (the layer's texture of material 26000001 "
         "names it)"},
        {"the floor's visual naming its own mesh as its material", 0x23000001, 0x26000001, 0x24000001,
         "LOA: file 23000001 names 24000001 as a file of a kind it is not (it is loaded as another kind, taken first "
         "by the visual's mesh of game object 23000001); the visual's material of game object 23000001 is left out"},
        {"the key light's object naming the dancer's texture as its light", 0x23000003, 0x27000001, 0x25000002,
         "LOA: the light of game object 23000003: key 25000002 names no light"},
        {"the key light's object naming the floor's mesh as its light", 0x23000003, 0x27000001, 0x24000001,
         "LOA: file 23000003 names 24000001 as a file of a kind it is not (it is loaded as another kind, taken first "
         "by the visual's mesh of game object 23000001); the light of game object 23000003 is left out"},
        {"the dancer naming the camera's script instance as its animation kit (the camera keeps its script)",
         0x23000002, 0x2A000001, 0x3D0000E0,
         "LOA: the animation kit of game object 23000002: key 3d0000e0 names no action kit that the bigfile gives; "
         "it is left out"},
        {"the kit naming a texture as an action", 0x2A000001, 0x2A000003, 0x25000002,
         "LOA: the action of action kit 2a000001: key 25000002 names no action that the bigfile gives; it is left "
         "out"},
        {"an action naming no file as a track list", 0x2A000003, 0x2B000003, 0x2B000009,
         "LOA: the item's track list of action 2a000003: key 2b000009 names no track list"},
        {"the dancer naming a texture as its collision instance", 0x23000002, 0x23000081, 0x25000002,
         "LOA: the collision instance of game object 23000002: key 25000002 names no collision instance"},
        {"the dancer's collision instance naming a texture as its set", 0x23000081, 0x23000080, 0x25000002,
         "LOA: the collision set of collision instance 23000081: key 25000002 names no collision set"},
        {"the dancer's sound bank modifier naming no file", 0x23000002, 0x2C0000FC, 0x2C0000F9,
         "LOA: the sound bank modifier's bank of game object 23000002: key 2c0000f9 names no sound bank"},
        {"the camera's event tracks naming a texture", 0x23000004, 0x2B0000E0, 0x25000001,
         "LOA: the event tracks of game object 23000004: key 25000001 names no track list"},
        {"the camera's event tracks naming its own script instance", 0x23000004, 0x2B0000E0, 0x3D0000E0,
         "LOA: file 23000004 names 3d0000e0 as a file of a kind it is not (it is loaded as another kind, taken "
         "first by file 23000004); the event tracks of game object 23000004 is left out"},
    };
    ASSERT_NO_FATAL_FAILURE(Build("hostile_keys_clean"));
    const Outcome clean = Run(folders_.back()->Path("disc"), 120);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            Build("hostile_keys_test" + std::to_string(n++), {}, KeyIn(c.record, c.from, c.to)));
        const Outcome o = Run(folders_.back()->Path("disc"), 120);
        EXPECT_EQ(o.signal, 0) << o.output;
        EXPECT_EQ(o.exitCode, 0) << o.output;
        // Each row goes on when one fails: every road is checked in one run.
        const std::vector<std::string> said = LinesBeyond(o.output, clean.output);
        EXPECT_EQ(said.size(), 1u) << o.output;
        EXPECT_TRUE(!said.empty() && said[0].find(c.says) != std::string::npos) << o.output;
    }
}

}  // namespace

namespace {

// The lines of the output that begin with `starting`.
std::vector<std::string> OutputLines(const std::string& output, const char* starting) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(starting, 0) == 0) lines.push_back(l);
    return lines;
}

}  // namespace

// The routine, its load step leaving the stage's list for another and
// coming back to it (A, B, A), or loading the stage's list again (A, A),
// one load a frame, after the song was loaded and before the first move:
// the lit, animated dancer drawn through her bones afterwards reads nothing
// of the worlds the loads dropped, and the music she dances to still brings
// her each move's marker in time: each load unloads the song, says so, and
// the routine loads it again. Run with the sound written, as a user's run is.
TEST(BinaryFramesTest, AfterAWorldListReloadTheSceneReadsNothingDroppedAndTheMusicKeepsItsMarkers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    const struct {
        const char* what;
        const char* visit;
        int moves;  // the whole routine once; the other road on a shorter one
        const char* loads[3];
    } cases[] = {
        {"A, B, A", "0x20000002", 5,
         {"[WORLoad] key: 20000001 - mapcount: 1", "[WORLoad] key: 20000002 - mapcount: 2",
          "[WORLoad] key: 20000001 - mapcount: 3"}},
        {"A, A", "0x20000001", 2,
         {"[WORLoad] key: 20000001 - mapcount: 1", "[WORLoad] key: 20000001 - mapcount: 2",
          "[WORLoad] key: 20000001 - mapcount: 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempFolder folder{"binary_world_road_test"};
        ASSERT_TRUE(folder.Ok());
        SampleDisc::Built built;
        std::string error;
        const auto edit = [&c](const std::string& sample) {
            std::ofstream(sample + "/world.worlds", std::ios::app) << apptest::kSideRoom;
            std::ofstream(sample + "/routine.manifest", std::ios::app) << "visit " << c.visit << "\n";
        };
        ASSERT_TRUE(apptest::BuildCutRoutine(folder, c.moves, &built, &error, edit)) << error;
        ASSERT_EQ(built.moves.size(), size_t(c.moves));
        fs::copy_file(GAMELOGIC_MODULE_FILE, folder.Path("disc/AI2C_g.rel"));
        fs::remove(folder.Path("disc/strapA0.tpl"));
        const Outcome o = RunBinary({"+disc=" + folder.Path("disc"), "+nand=" + folder.Path("nand"),
                                     "+frames=" + std::to_string(built.frames), "+input=" + folder.Path("remote.txt"),
                                     "+wav=" + folder.Path("sound.wav"), "+verbose"},
                                    folder.Path("out.txt"), -1, 900);
        EXPECT_EQ(o.exitCode, 0) << o.output;
        EXPECT_EQ(o.output.find("runtime error"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("Sanitizer"), std::string::npos) << o.output;
        EXPECT_EQ(OutputLines(o.output, "[WORLoad]"), std::vector<std::string>(std::begin(c.loads), std::end(c.loads)));
        EXPECT_EQ(OutputLines(o.output, "sound: a world list's load unloads the music package").size(), 2u)
            << o.output;
        EXPECT_EQ(OutputLines(o.output, "dance: move ").size(), size_t(c.moves)) << o.output;
        // Each move's marker in the song's order, in time with the move.
        const std::vector<std::string> markers = OutputLines(o.output, "dance: the music reached ");
        EXPECT_GE(markers.size(), size_t(c.moves)) << o.output;
        for (size_t m = 0; m < markers.size() && m < size_t(c.moves); ++m) {
            const std::string said = "dance: the music reached \"move" + std::to_string(m + 1) + "\" in time";
            EXPECT_EQ(markers[m].rfind(said, 0), 0u) << markers[m];
        }
    }
}
