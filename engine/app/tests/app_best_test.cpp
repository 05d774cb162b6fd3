// The routine's best score over the engine's save, frame by frame as the
// routine steps it: a save the console memory cannot replace (a link where
// the file should be) is deleted and checked once more, then given up with
// one line, never retried for ever; and what is there is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

TEST_F(BestScoreSaveTest, ASaveThatCannotBeReplacedIsGivenUpOnceNotRetriedForEver) {
    std::ofstream(folder_.Path("elsewhere.bin")) << "not a save";
    char path[512];
    ASSERT_TRUE(NANDHostPath(INO_Csz_SavFileName, path, sizeof path));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(folder_.Path("elsewhere.bin"), path);

    std::vector<int32_t> v(GameLogic::kRoutineVarCount, 0);
    v[GameLogic::kRoutineSaveStep] = GameLogic::kSaveBoot;
    Frames(v.data(), 420);
    EXPECT_EQ(Said("the save is damaged; it is made again"), 1);
    EXPECT_EQ(Said("still damaged"), 1);
    EXPECT_EQ(v[GameLogic::kRoutineSaveStep], GameLogic::kSaveOff);
    // Neither the link nor what it points to was touched.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    std::ifstream in(folder_.Path("elsewhere.bin"));
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "not a save");
}

}  // namespace
