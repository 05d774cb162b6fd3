// The routine's best score over the engine's save, frame by frame as the
// routine steps it: a damaged save is deleted to be made again; one the
// program may not read is given up with one line, never retried for ever,
// and what is there is left alone.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/save/ino_sav.h"
#include "engine/testing/engine_memory.h"
#include "foundation/testing/failing_disk.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_best.h"
#include "gamelogic/gl_routine_keys.h"
#include "platform/dvd/dvd.h"
#include "platform/nand/nand.h"
#include "platform/os/os.h"

namespace {

std::vector<std::string>* g_bestLines = nullptr;

class BestScoreSaveTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        ASSERT_TRUE(folder_.Ok());
        std::filesystem::create_directories(folder_.Path("disc"));
        ASSERT_TRUE(DVDHostSetRoot(folder_.Path("disc").c_str()));
        DVDInit();
        ASSERT_TRUE(NANDHostSetRoot(folder_.Path("nand").c_str()));
        NANDHostClearFaults();
        INO_SavInitModule();
        g_bestLines = &lines_;
        OSSetReportHook([](const char* text) { g_bestLines->emplace_back(text); });
        // The engine's diagnostics reach a normal run's terminal only with
        // +verbose: they are marked so that a line a player must see is
        // told from one only a developer sees.
        previousSink_ = LOG_SetSink([](uint32_t, eMSGSeverity severity, const char* text) {
            g_bestLines->emplace_back(std::string(severity >= 2 ? "" : "(detail) ") + text);
        });
    }
    void TearDown() override {
        LOG_SetSink(previousSink_);
        OSSetReportHook(nullptr);
        g_bestLines = nullptr;
        INO_SavCloseModule();
        if (INO_gst_SavManager.p_Image != nullptr) _MEM_Free(INO_gst_SavManager.p_Image);
        INO_gst_SavManager.p_Image = nullptr;
        EngineBaseMemoryTest::TearDown();
    }
    // The routine's frames: its save step, then the save's own.
    void Frames(int32_t* v, int n) {
        for (int i = 0; i < n; ++i) {
            GameLogic::Best_Step(v);
            INO_Save_Update();
        }
    }
    long Said(const char* text) const {
        return std::count_if(lines_.begin(), lines_.end(),
                             [text](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Lines that begin with `text`.
    long SaidFirst(const std::string& text) const {
        return std::count_if(lines_.begin(), lines_.end(),
                             [&text](const std::string& line) { return line.rfind(text, 0) == 0; });
    }
    testkit::TempFolder folder_{"best_save_test"};
    std::vector<std::string> lines_;
    LOG_tdpfn_Sink previousSink_ = nullptr;
};

// Every name under `folder` with its bytes (a link: where it points).
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string& what = files[e.path().string()];
        if (e.is_symlink()) {
            what = "-> " + std::filesystem::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            what.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            what = "(folder)";
        }
    }
    return files;
}

// A save the program may not read is not damage, whether its file or its
// banner cannot be opened or its read fails after a good open: one line names
// the file and why, the file is left as it is and the routine goes on
// without saving, never asking again. Only a save whose bytes are damaged is
// deleted to be made again. A permission case run as root drops to an
// ordinary user first, as root reads a file without permission all the same.
TEST_F(BestScoreSaveTest, OnlyADamagedSaveIsDeletedOneThatMayNotBeReadIsLeftAsItIsWithItsFileAndWhy) {
    namespace fs = std::filesystem;
    char save[512];
    ASSERT_TRUE(NANDHostPath(INO_Csz_SavFileName, save, sizeof save));
    const fs::path home = fs::path(save).parent_path();
    const std::string banner = (home / INO_Csz_SavBannerName).string();
    // A whole save's length, and a banner: only its bytes are wrong.
    const auto damagedSave = [&] {
        std::ofstream(save, std::ios::binary) << std::string(INO_Cul_SavFileSize, 'x');
        std::ofstream(banner, std::ios::binary) << std::string(INO_Cul_SavBannerSize, 'b');
    };
    const auto elsewhere = [&] {
        std::ofstream(folder_.Path("elsewhere.bin")) << "not a save";
        return folder_.Path("elsewhere.bin");
    };
    enum class User { Any, Ordinary };
    // The console memory's data folder as it is, or a disk under it whose
    // files open but fail every read with an I/O error.
    enum class Disk { AsItIs, FailingReads };
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: this host cannot make it
        const std::string* file;     // the file the line names; null: damage, no such line
        const char* why;
        User user = User::Any;
        Disk disk = Disk::AsItIs;
    };
    const std::string saveFile(save);
    const std::string bannerFile(banner);
    const std::string homeFolder = home.string();
    const Case cases[] = {
        {"the console memory may not open it (its fault mode)",
         [&] {
             damagedSave();
             NANDHostFailNext(NANDHostCall::Open, NAND_RESULT_ACCESS, 1000);
             return true;
         },
         &saveFile, "(the console memory refused it, result -1)"},
        {"a file its owner may not read",
         [&] {
             damagedSave();
             fs::permissions(save, fs::perms::none);
             return true;
         },
         &saveFile, "(no permission to read it)", User::Ordinary},
        {"a data folder its owner may not open",
         [&] {
             damagedSave();
             fs::permissions(home, fs::perms::none);
             return true;
         },
         &saveFile, "(no permission to open the folder 'title/00010000/515a4744/data' on the way)", User::Ordinary},
        {"a link where the save should be",
         [&] {
             fs::create_symlink(elsewhere(), save);
             return true;
         },
         &saveFile, "(a link in its place)"},
        {"a folder where the save should be", [&] { return fs::create_directories(save); }, &saveFile,
         "(a folder in its place)"},
        {"a FIFO where the save should be", [&] { return mkfifo(save, 0600) == 0; }, &saveFile,
         "(a FIFO in its place)"},
        {"a device where the save should be", [&] { return mknod(save, S_IFCHR | 0600, makedev(1, 3)) == 0; },
         &saveFile, "(a device in its place)"},
        {"the data folder is a link",
         [&] {
             fs::remove_all(home);
             fs::create_directories(folder_.Path("outside"));
             fs::create_directory_symlink(folder_.Path("outside"), home);
             return true;
         },
         &saveFile, "('title/00010000/515a4744/data' on the way is a link, not a folder)"},
        // Opened, then its read or its length fails: the bytes were never
        // seen, so nothing says they are damaged.
        {"the save opens but its read fails",
         [&] {
             damagedSave();
             NANDHostFailNext(NANDHostCall::Read, NAND_RESULT_UNKNOWN, 1000);
             return true;
         },
         &saveFile, "(the console memory refused it, result -64)"},
        {"the save opens but its read fails with an I/O error (a failing disk)", [] { return true; }, &saveFile,
         "(its read failed: Input/output error)", User::Any, Disk::FailingReads},
        {"the save opens but its read is refused",
         [&] {
             damagedSave();
             NANDHostFailNext(NANDHostCall::Read, NAND_RESULT_ACCESS, 1000);
             return true;
         },
         &saveFile, "(the console memory refused it, result -1)"},
        {"the save opens but its length cannot be had",
         [&] {
             damagedSave();
             NANDHostFailNext(NANDHostCall::GetLength, NAND_RESULT_ACCESS, 1000);
             return true;
         },
         &saveFile, "(the console memory refused it, result -1)"},
        // The save opens, its banner does not.
        {"a banner its owner may not read",
         [&] {
             damagedSave();
             fs::permissions(banner, fs::perms::none);
             return true;
         },
         &bannerFile, "(no permission to read it)", User::Ordinary},
        {"a FIFO where the banner should be",
         [&] {
             damagedSave();
             fs::remove(banner);
             return mkfifo(banner.c_str(), 0600) == 0;
         },
         &bannerFile, "(a FIFO in its place)"},
        {"a folder where the banner should be",
         [&] {
             damagedSave();
             fs::remove(banner);
             return fs::create_directories(banner);
         },
         &bannerFile, "(a folder in its place)"},
        {"a link where the banner should be",
         [&] {
             damagedSave();
             fs::remove(banner);
             fs::create_symlink(elsewhere(), banner);
             return true;
         },
         &bannerFile, "(a link in its place)"},
        {"damaged bytes",
         [&] {
             damagedSave();
             return true;
         },
         nullptr, ""},
    };
    // The routine's start on the console memory as it is: "" when it went as
    // it should, else what did not.
    const auto start = [&](const Case& c) -> std::string {
        INO_SavInitModule();
        std::vector<int32_t> v(GameLogic::kRoutineVarCount, 0);
        v[GameLogic::kRoutineSaveStep] = GameLogic::kSaveBoot;
        Frames(v.data(), 420);
        std::string wrong;
        if (v[GameLogic::kRoutineSaveStep] != GameLogic::kSaveOff) wrong += "the save is not given up; ";
        if (Said("the save is damaged; it is made again") != (c.file == nullptr ? 1 : 0)) wrong += "damage; ";
        if (c.file != nullptr) {
            const std::string line = "No save: \"" + *c.file + "\" cannot be read " + c.why +
                                     "; it is left as it is, and the game goes on without saving";
            if (SaidFirst(line) != 1) wrong += "not said once in a normal run: " + line + "; ";
            if (Said("No save") + Said("no save") != 1) wrong += "said in more than one line; ";
        }
        if (!wrong.empty()) {
            for (const std::string& said : lines_) wrong += "\n  said: " + said;
        }
        return wrong;
    };
    // Rows this host cannot run (no mount of its own here): said at the end.
    std::string leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        INO_SavCloseModule();
        NANDHostClearFaults();
        std::error_code ec;
        fs::remove(home, ec);  // a link left by a case
        fs::remove_all(home);
        fs::create_directories(home);
        lines_.clear();
        if (!c.make()) {
            std::printf("note: %s cannot be made on this host; the case is left out\n", c.what);
            continue;
        }
        const std::map<std::string, std::string> before = Files(folder_.Root());
        if (c.disk == Disk::FailingReads) {
            // In a mount namespace of the child's own, the disk mounted over
            // the data folder, its save and banner whole in length.
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    _exit(77);
                std::string wrong;
                {
                    testkit::FailingDisk disk(homeFolder, {{INO_Csz_SavFileName, INO_Cul_SavFileSize},
                                                           {INO_Csz_SavBannerName, INO_Cul_SavBannerSize}});
                    if (!disk.Ok()) {
                        std::fprintf(stderr, "%s\n", disk.Why().c_str());
                        _exit(77);
                    }
                    wrong = start(c);
                    if (disk.ReadsFailed() == 0) wrong += "no read reached the disk; ";
                    if (disk.ChangesAsked() != 0) wrong += "the disk was asked to change; ";
                }
                if (!wrong.empty()) std::fputs(wrong.c_str(), stderr);
                _exit(wrong.empty() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 77) {
                leftOut += std::string(c.what) + "; ";
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0) << "what went wrong is on the standard error";
            }
        } else if (c.user == User::Ordinary && geteuid() == 0) {
            // Root reads what its owner may not: the start runs as nobody.
            fs::permissions(folder_.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            EXPECT_EXIT(
                {
                    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
                    const std::string wrong = start(c);
                    if (!wrong.empty()) std::fputs(wrong.c_str(), stderr);
                    _exit(wrong.empty() ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        } else {
            EXPECT_EQ(start(c), "");
        }
        NANDHostClearFaults();
        fs::permissions(home, fs::perms::owner_all, ec);
        for (const std::string& f : {saveFile, bannerFile}) {
            if (!fs::is_symlink(f)) fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, ec);
        }
        if (c.file == nullptr) EXPECT_FALSE(fs::exists(save)) << "deleted to be made again";
        else EXPECT_TRUE(Files(folder_.Root()) == before) << "the files were changed";
    }
    if (!leftOut.empty()) GTEST_SKIP() << "no failing disk can be mounted here; rows left out: " << leftOut;
}

}  // namespace
