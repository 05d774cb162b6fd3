// LoadModule: a module read from the disc folder is linked, its header is
// reported line by line and its prolog runs; a missing file and a file that
// is no module give null with a line saying why.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/app_module.h"
#include "engine/testing/engine_memory.h"
#include "foundation/testing/temp_folder.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace {

std::vector<std::string> g_lines;

class LoadModuleTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        ASSERT_TRUE(m_disc.Ok());
        std::ifstream in(MODULE_FIXTURE_FILE, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(m_disc.Write("game.rel", image));
        ASSERT_TRUE(m_disc.Write("cut.rel", std::vector<uint8_t>(image.begin(), image.begin() + 200)));
        std::ifstream faulty(MODULE_FAULT_FIXTURE_FILE, std::ios::binary);
        ASSERT_TRUE(m_disc.Write("faulty.rel", std::vector<uint8_t>((std::istreambuf_iterator<char>(faulty)),
                                                                    std::istreambuf_iterator<char>())));
        ASSERT_TRUE(DVDHostSetRoot(m_disc.Root().c_str()));
        DVDInit();
        g_lines.clear();
        OSSetReportHook([](const char* text) { g_lines.emplace_back(text); });
    }
    void TearDown() override {
        OSSetReportHook(nullptr);
        EngineBaseMemoryTest::TearDown();
    }
    testkit::TempFolder m_disc{"load_module"};
};

TEST_F(LoadModuleTest, ReportsTheHeaderAndRunsTheProlog) {
    OSModuleHeader* module = LoadModule("/game.rel");
    ASSERT_NE(module, nullptr);
    const int* prologs = static_cast<const int*>(dlsym(module->hostHandle, "module_fixture_prolog_calls"));
    ASSERT_NE(prologs, nullptr);
    EXPECT_EQ(*prologs, 1);
    // Every line of the report, in order; the values that vary are checked
    // against the header.
    const char* const labels[] = {"Load module ",       "id                ", "numSections       ",
                                  "sectionInfoOffset ", "nameOffset        ", "nameSize          ",
                                  "version           ", "\n",                  "bssSize           ",
                                  "relOffset         ", "impOffset         ", "impSize           ",
                                  "prolog            ", "epilog            ", "unresolved        ",
                                  "align             ", "bssAlign          ", "fixSize           ",
                                  "\n"};
    ASSERT_EQ(g_lines.size(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_lines[i].rfind(labels[i], 0), 0u) << g_lines[i];
        EXPECT_EQ(g_lines[i].back(), '\n');
    }
    EXPECT_EQ(g_lines[0], "Load module /game.rel\n");
    EXPECT_GT(module->numSections, 0u);
    EXPECT_EQ(g_lines[2], "numSections       " + std::to_string(module->numSections) + "\n");
    EXPECT_EQ(g_lines[4], "nameOffset        00000000h [/game.rel]\n");
    EXPECT_EQ(g_lines[5], "nameSize          9\n");
    EXPECT_EQ(g_lines[6], "version           3\n");
    EXPECT_EQ(g_lines[16], "bssAlign          00000020h\n");
    EXPECT_EQ(g_lines[17], "fixSize           00000000h\n");
    UnloadModule(module);
}

TEST_F(LoadModuleTest, AMissingOrBrokenModuleGivesNullAndSaysWhy) {
    const struct {
        const char* path;
        const char* why;
    } cases[] = {{"/absent.rel", "LoadModule: cannot open /absent.rel\n"},
                 {"/cut.rel", "LoadModule: problem linking Reloc module...\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        g_lines.clear();
        EXPECT_EQ(LoadModule(c.path), nullptr);
        ASSERT_GE(g_lines.size(), 2u);
        EXPECT_EQ(g_lines[1], c.why);
        for (const std::string& line : g_lines) EXPECT_EQ(line.find("id   "), std::string::npos) << "no header";
    }
}

// A module whose end routine jumps to address 0 (a tail call through a null
// pointer) leaves nothing of itself on the stack: the unload names it and
// the run ends, as a fault in the module's own code does.
[[noreturn]] void LoadAndUnloadFaultyModule() {
    OSModuleHeader* module = LoadModule("/faulty.rel");
    if (module == nullptr) std::_Exit(9);
    UnloadModule(module);
    std::_Exit(8);
}

TEST_F(LoadModuleTest, AnEndRoutineThatJumpsToAddressZeroIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadAndUnloadFaultyModule(), ::testing::ExitedWithCode(1),
                "module \"/faulty.rel\" faulted \\(signal 11, its routine at offset 0x[0-9a-f]+ jumped to address "
                "0x0, where no code is\\); the run ends");
}

}  // namespace
