// The routine's best score over the engine's save, frame by frame as the
// routine steps it: a damaged save is deleted to be made again; one the
// program may not read is given up with one line, never retried for ever,
// and what is there is left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/base/save/ino_sav.h"
#include "engine/testing/engine_memory.h"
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
    }
    void TearDown() override {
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
    testkit::TempFolder folder_{"best_save_test"};
    std::vector<std::string> lines_;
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

// A save the program may not read (no permission, a link or a folder in its
// place) is not damage: one line says so, the file is left as it is and the
// routine goes on without saving, never asking again. Only a save whose
// bytes are damaged is deleted to be made again.
TEST_F(BestScoreSaveTest, OnlyADamagedSaveIsDeletedOneThatMayNotBeReadIsLeftAsItIs) {
    char save[512];
    ASSERT_TRUE(NANDHostPath(INO_Csz_SavFileName, save, sizeof save));
    const std::filesystem::path home = std::filesystem::path(save).parent_path();
    const std::string banner = (home / INO_Csz_SavBannerName).string();
    // A whole save's length, and a banner: only its bytes are wrong.
    const auto damagedSave = [&] {
        std::ofstream(save, std::ios::binary) << std::string(INO_Cul_SavFileSize, 'x');
        std::ofstream(banner, std::ios::binary) << std::string(INO_Cul_SavBannerSize, 'b');
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        bool damaged;
        bool needsNonRoot;  // root reads a file without permission all the same
    };
    const Case cases[] = {
        {"the console memory may not open it (as for a file without permission, also when run as root)",
         [&] {
             damagedSave();
             NANDHostFailNext(NANDHostCall::Open, NAND_RESULT_ACCESS, 1000);
         },
         false, false},
        {"a file its owner may not read",
         [&] {
             damagedSave();
             std::filesystem::permissions(save, std::filesystem::perms::none);
         },
         false, true},
        {"a link where the save should be",
         [&] {
             std::ofstream(folder_.Path("elsewhere.bin")) << "not a save";
             std::filesystem::create_symlink(folder_.Path("elsewhere.bin"), save);
         },
         false, false},
        {"a folder where the save should be", [&] { std::filesystem::create_directories(save); }, false, false},
        {"damaged bytes", damagedSave, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && geteuid() == 0) continue;
        INO_SavCloseModule();
        NANDHostClearFaults();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        lines_.clear();
        c.make();
        const std::map<std::string, std::string> before = Files(folder_.Root());
        INO_SavInitModule();
        std::vector<int32_t> v(GameLogic::kRoutineVarCount, 0);
        v[GameLogic::kRoutineSaveStep] = GameLogic::kSaveBoot;
        Frames(v.data(), 420);
        EXPECT_EQ(v[GameLogic::kRoutineSaveStep], GameLogic::kSaveOff);
        EXPECT_EQ(Said("the save is damaged; it is made again"), c.damaged ? 1 : 0);
        EXPECT_EQ(Said("is left as it is"), c.damaged ? 0 : 1);
        NANDHostClearFaults();
        std::error_code ec;
        std::filesystem::permissions(save, std::filesystem::perms::owner_all, ec);
        if (c.damaged) EXPECT_FALSE(std::filesystem::exists(save)) << "deleted to be made again";
        else EXPECT_TRUE(Files(folder_.Root()) == before) << "the files were changed";
    }
}

}  // namespace
