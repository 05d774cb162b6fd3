// The library's world functions over the program's hooks: each script load
// counts and reports itself and reaches the loader with its key, clips are
// emptied unless kept, and with no world connected nothing is called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/cs.h"
#include "engine/testing/engine_memory.h"
#include "platform/os/os.h"
#include "script/library/ai_world.h"

namespace {

// Calls the world functions with hooks that write each call as a line of text into g_calls, while
// the report hook fills g_report. Comparing whole lists checks the order of calls and also that
// nothing else was called. The lists, the hooks and the load count are global, so SetUp puts them
// in a known state and TearDown disconnects the hooks.
std::vector<std::string> g_report;
std::vector<std::string> g_calls;

void OnReport(const char* text) { g_report.emplace_back(text); }

class WorldFunctionsTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        g_report.clear();
        g_calls.clear();
        CriticalSections::Initialize();
        OSSetReportHook(&OnReport);
        // The count runs on across tests; without the reset the expected 1 and 2 would depend on
        // what ran before.
        AI_WOR_ResetLoadCount();
        // The hooks are filled by position. The last two have the same form, so their different
        // return values are what shows up a swap of start key and current key.
        AI_g_WorldHooks = AI_tdst_WorldHooks_{
            [](uint32_t key, uint32_t arg, int keep) {
                g_calls.push_back("load " + std::to_string(key) + " " + std::to_string(arg) + " " +
                                  std::to_string(keep));
            },
            [](int keep) { g_calls.push_back("clips " + std::to_string(keep)); },
            [](int index) { g_calls.push_back("active " + std::to_string(index)); },
            [] { return 0x20000001u; },
            [] { return 0x20000002u; }};
    }
    void TearDown() override {
        AI_g_WorldHooks = AI_tdst_WorldHooks_{};
        OSSetReportHook(nullptr);
        CriticalSections::Shutdown();
        EngineBaseMemoryTest::TearDown();
    }
};

TEST_F(WorldFunctionsTest, EachScriptLoadCountsReportsAndLoads) {
    EXPECT_EQ(AI_EvalFunc_WORLoadList_C(0x20000001), 0);
    EXPECT_EQ(AI_EvalFunc_WORLoadList_C(0x2000000A), 0);
    EXPECT_EQ(AI_WOR_i_LoadCount(), 2);
    ASSERT_EQ(g_report.size(), 2u);
    // The key is printed in lower-case hex, and the count already includes the load being
    // reported.
    EXPECT_EQ(g_report[0], "[WORLoad] key: 20000001 - mapcount: 1\n");
    EXPECT_EQ(g_report[1], "[WORLoad] key: 2000000a - mapcount: 2\n");
    // The hook lambda prints decimal: 0x20000001 is 536870913, and 4294967295 is -1 as a uint32_t.
    // The clips are emptied before each load.
    const std::vector<std::string> calls = {"clips 0", "load 536870913 4294967295 0", "clips 0",
                                            "load 536870922 4294967295 0"};
    EXPECT_EQ(g_calls, calls);
}

TEST_F(WorldFunctionsTest, KeptClipsStayAndKeysComeFromTheWorld) {
    // With keep at 1 the list below has no clips entry, and the flag still reaches the loader.
    EXPECT_EQ(WOR_LoadListEx(7, 9, 1), 0);
    AI_EvalFunc_WORActive_C(0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"load 7 9 1", "active 0"}));
    EXPECT_EQ(AI_EvalFunc_WORGetStartWolKey_C(), 0x20000001);
    EXPECT_EQ(AI_EvalFunc_WORGetCurrentWOLKey_C(), 0x20000002);
}

TEST_F(WorldFunctionsTest, WithNoWorldConnectedNothingIsCalled) {
    AI_g_WorldHooks = AI_tdst_WorldHooks_{};
    EXPECT_EQ(AI_EvalFunc_WORLoadList_C(0x20000001), 0);
    AI_EvalFunc_WORActive_C(0);
    EXPECT_EQ(AI_EvalFunc_WORGetStartWolKey_C(), -1);
    EXPECT_TRUE(g_calls.empty());
    // Must stop the test here if it fails, because g_report[1] is read next.
    ASSERT_EQ(g_report.size(), 2u);
    EXPECT_NE(g_report[1].find("no world"), std::string::npos);
}

}  // namespace
