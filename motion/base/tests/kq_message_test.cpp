/*
 * Checks the text that messages print and when they end in a halt, along with the formatting,
 * cleanup and string helpers. Output is collected in printed and halts in fatals, so a fatal
 * message returns to the test and can be examined. Verbosity, prolix and fatalWarnings are global,
 * so the tests that raise them set them back.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "motion/base/kq_message.h"
#include "motion/base/kq_string.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
namespace util = Kiviq::consoleExceptionUtil;
using kqtest::fatals;
using kqtest::kitTest;
using kqtest::printed;

using KitMessages = kitTest;

// Hands a run-time format to a message (the text of each case is its format).
void say(util::consoleMsgClass& message, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message.vprint(format, args);
    va_end(args);
}

TEST_F(KitMessages, FatalMessageShowsAtAnyVerbosityAndHalts) {
    fatalExpected = true;
    util::setVerbose(0);
    // The file and line reach the fatal hook only; the printed text leaves them out.
    kqFatalAt("someFile", 12, "Internal error: %s", "Heap already set");
    EXPECT_EQ(printed, "Kiviq: Internal error: Heap already set\nMachine halt.\n");
    ASSERT_EQ(fatals.size(), 1u) << "the halt goes to the program's fatal hook";
    EXPECT_NE(fatals[0].find("someFile:12"), std::string::npos);
    EXPECT_EQ(util::getVerbose(), 0) << "the verbosity comes back once the hook returns";
}

TEST_F(KitMessages, WhatEachKindOfMessagePrints) {
    struct Case {
        bool fatal, warning;
        int verbose;
        bool prolix;
        const char* format;
        const char* expected;
        const char* why;
    } cases[] = {
        {false, true, 0, false, "careful", "Kiviq: careful\n", "shown warning carries the prefix"},
        {true, false, 0, false, "", "Kiviq: Machine halt.\n", "empty format: prefix, no newline"},
        {false, false, 0, false, "quiet", "", "plain message below verbosity 2 is silent"},
        {false, false, 2, false, "loud", "loud\n", "verbosity 2 shows without the prefix"},
        {false, false, 2, true, "loud", "Kiviq: loud\n", "prolix adds the prefix"},
    };
    fatalExpected = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        printed.clear();
        fatals.clear();
        util::setVerbose(c.verbose);
        util::prolix = c.prolix;
        {
            // The message has a scope of its own, so anything it does on destruction has happened
            // before the checks.
            util::consoleMsgClass message(c.fatal, c.warning, "f", 1);
            say(message.printBacktrace(1), c.format);
        }
        EXPECT_EQ(printed, c.expected);
        EXPECT_EQ(fatals.size(), c.fatal ? 1u : 0u);
        EXPECT_EQ(util::getVerbose(), c.verbose) << "the verbosity is restored";
    }
    util::setVerbose(0);
    util::prolix = false;
}

TEST_F(KitMessages, WarningsHaltOnlyWhenMadeFatal) {
    fatalExpected = true;
    // Left on, this global flag would turn the warnings of later tests into halts.
    util::fatalWarnings = true;
    { util::consoleMsgClass(false, true, "f", 2)("x"); }
    util::fatalWarnings = false;
    EXPECT_EQ(fatals.size(), 1u);
}

TEST_F(KitMessages, DiscardingSinkPrintsNothing) {
    util::ignoref("%s %d %f", "anything", 3, 1.5);
    EXPECT_TRUE(printed.empty());
}

TEST_F(KitMessages, LongMessageIsCutAtTheBuffer) {
    fatalExpected = true;
    std::string longText(5000, 'q');
    kqFatalAt("f", 3, "%s", longText.c_str());
    // Of the 5000 characters 2047 survive, which with the terminator makes 2048. The prefix, the
    // newline and the halt line are not counted in that limit.
    std::string expected = "Kiviq: " + std::string(2047, 'q') + "\nMachine halt.\n";
    EXPECT_EQ(printed, expected);
}

int formatInto(char* buffer, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kqVSPrintF(buffer, size, format, args);
    va_end(args);
    return length;
}

TEST(KitFormat, NeverWritesPastTheBuffer) {
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    // The return value is the full length, 10, not the 3 characters kept. With size 4 the
    // terminator lands in buffer[3], so buffer[4] must still hold its mark.
    EXPECT_EQ(formatInto(buffer, 4, "%s", "abcdefghij"), 10);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');
}

// Two cleanup objects that live for the whole program, built in this order.
std::string g_cleanupOrder;
// cleanupAll reaches the probes on every call, so without this flag runs outside the one test
// would add letters too.
bool g_recordCleanups = false;
struct orderProbe : cleanupObject {
    explicit orderProbe(char nameValue) : name(nameValue) {}
    void cleanup() override {
        if (g_recordCleanups) g_cleanupOrder += name;
    }
    char name;
};
// Objects in one source file are constructed in the order of their definitions, which makes B the
// newest; swapping these two lines would change the expected order. g_cleanupOrder stands above
// them, so it is built before them and destroyed after them.
orderProbe probeA('A');
orderProbe probeB('B');

TEST_F(KitMessages, CleanupRunsNewestFirstAndAgainOnEveryClose) {
    g_recordCleanups = true;
    // One call adds "BA"; the second adds it again because the probes stay listed after a cleanup.
    cleanupObject::cleanupAll();
    cleanupObject::cleanupAll();
    g_recordCleanups = false;
    EXPECT_EQ(g_cleanupOrder, "BABA");
}

using KitStrings = kitTest;

TEST_F(KitStrings, InterningNumbersInOrderOfFirstAddition) {
    stringToIntMap map;
    EXPECT_EQ(map.add("b"), 0);
    EXPECT_EQ(map.add("a"), 1);
    EXPECT_EQ(map.add("b"), 0);
    EXPECT_EQ(map.getIndex("c"), -1);
    EXPECT_EQ(map.getSize(), 2) << "a failed lookup adds nothing";
    EXPECT_STREQ(map.getName(1), "a");
    // Two names hold the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(map.getName(2), nullptr);
    EXPECT_EQ(map.getName(-1), nullptr);
}

TEST_F(KitStrings, HeapStringAppends) {
    sstring text;
    EXPECT_EQ(text.length(), 0u);
    text.add("ab");
    text.add("c");
    EXPECT_STREQ(text.c_str(), "abc");
    EXPECT_EQ(text.length(), 3u);
}

}  // namespace
