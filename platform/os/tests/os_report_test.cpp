// The debug output's two levels: every report reaches the hook; without one,
// the diagnostics reach standard error only in a verbose run, and plain
// reports always do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace {

std::vector<std::string>* g_lines = nullptr;
void Keep(const char* text) { g_lines->emplace_back(text); }

struct VerboseReset {
    ~VerboseReset() {
        OSHostSetVerbose(false);
        OSSetReportHook(nullptr);
    }
};

TEST(OSReportTest, DiagnosticsReachStandardErrorOnlyWhenVerbose) {
    VerboseReset reset;
    struct Case {
        bool verbose;
        const char* expected;
    };
    for (const Case& c : {Case{false, "plain 1\n"}, Case{true, "detail 2\nplain 1\n"}}) {
        SCOPED_TRACE(c.verbose);
        OSHostSetVerbose(c.verbose);
        EXPECT_EQ(OSHostIsVerbose(), c.verbose);
        testing::internal::CaptureStderr();
        OSHostDetail("detail %d\n", 2);
        OSReport("plain %d\n", 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST(OSReportTest, AHookHearsDiagnosticsInAQuietRun) {
    VerboseReset reset;
    std::vector<std::string> lines;
    g_lines = &lines;
    OSSetReportHook(&Keep);
    OSHostSetVerbose(false);
    OSHostDetail("size %dMB\n", 24);
    OSReport("move\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"size 24MB\n", "move\n"}));
}

// A plain hook that keeps lines in a vector is safe while several threads
// report at once: every line arrives whole and none is lost.
TEST(OSReportTest, ThreadsReportingAtOnceReachTheHookOneAtATime) {
    VerboseReset reset;
    std::vector<std::string> lines;
    g_lines = &lines;
    OSSetReportHook(&Keep);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) OSReport("thread %d line %d\n", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    OSSetReportHook(nullptr);
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        const std::string last = "thread " + std::to_string(t) + " line " + std::to_string(kLines - 1) + "\n";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), last), 1) << last;
    }
}

}  // namespace
