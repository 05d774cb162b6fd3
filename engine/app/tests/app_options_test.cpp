// The start-up options: prefix and exact matches as the console compares
// them, the host's "+" options, values refused with a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/app_connect.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/loa/loa_read.h"
#include "platform/os/os.h"

namespace {

// Copy of the globals that the console options set, taken straight after one parse, so a test can
// compare results while the next Parse resets the globals themselves.
struct Settings {
    std::string bigfile;
    int sound, speed, atomic, verbose, verboseAll, debugger, profile, framerate, gestura;
    uint32_t startMap;
};

// Puts each global it reads back to a start value, parses, then copies them out; without the reset
// an option from an earlier call would still show in the next. The host options are dropped here,
// and a null `report` means the caller does not want the outcome.
Settings Parse(std::vector<const char*> args, APP_tdst_OptionReport* report = nullptr) {
    snprintf(Wii_gasz_BigFile, sizeof Wii_gasz_BigFile, "QZ_bin_wii.bf");
    // Sound and speed mode start at 1 and the other flags at 0, so that an option shows as a
    // change: "--sound-offline" takes sound from 1 to 0, "--debugger" takes its flag from 0 to 1.
    CAudioManager::ms_bSoundEnabled = 1;
    CAudioManager::ms_bVerbose = CAudioManager::ms_bVerboseAllSamples = CAudioManager::ms_bAtomicLoading = 0;
    LOA_gb_SpeedMode = 1;
    WOR_gul_StartWolKey = 0;
    LOG_gb_IsDebuggerAttached = g_bUseWiiProfile = g_bDisplayFramerate = 0;
    g_bDisableGestura = 0;
    APP_tdst_HostOptions host;
    // The first element is parsed like the rest, so the tests can pass a lone option without a
    // program name before it.
    APP_tdst_OptionReport r = APP_ParseOptions(int(args.size()), args.data(), &host);
    if (report != nullptr) *report = r;
    // Filled by position: the order must follow the fields of Settings. The ints lie side by side,
    // so two swapped values would still compile and only mislead the checks.
    return {Wii_gasz_BigFile, CAudioManager::ms_bSoundEnabled, LOA_gb_SpeedMode, CAudioManager::ms_bAtomicLoading,
            CAudioManager::ms_bVerbose, CAudioManager::ms_bVerboseAllSamples, LOG_gb_IsDebuggerAttached,
            g_bUseWiiProfile, g_bDisplayFramerate, g_bDisableGestura, WOR_gul_StartWolKey};
}

TEST(AppOptionsTest, ConsoleOptionsMatchByPrefixOrExactly) {
    Settings s = Parse({"game", "--sound-verboseall"});
    EXPECT_EQ(s.verbose, 1);
    EXPECT_EQ(s.verboseAll, 1);
    s = Parse({"--sound-verbose"});
    EXPECT_EQ(s.verbose, 1);
    EXPECT_EQ(s.verboseAll, 0);
    // One extra character defeats an exact match, so all three flags keep their start value of 0.
    s = Parse({"--sound-verbosex", "--debuggerx", "--nogesturas"});
    EXPECT_EQ(s.verbose, 0);
    EXPECT_EQ(s.debugger, 0);
    EXPECT_EQ(s.gestura, 0);
    // Prefix options take whatever follows.
    s = Parse({"--sound-offline", "--bin-offset"});
    EXPECT_EQ(s.sound, 0);
    EXPECT_EQ(s.speed, 0);
    s = Parse({"--StartMap-1A2B", "--bigfile-other.bf", "--sound-atomic", "--debugger", "--profile", "--framerate",
               "--nogestura"});
    // The digits after the prefix are read as hexadecimal without "0x": 1A2B is 6699.
    EXPECT_EQ(s.startMap, 0x1A2Bu);
    EXPECT_EQ(s.bigfile, "other.bf");
    EXPECT_EQ(s.atomic, 1);
    // Each flag starts at 0 and is set to 1, so a sum of 4 needs all four options to have been
    // taken.
    EXPECT_EQ(s.debugger + s.profile + s.framerate + s.gestura, 4);
    // Arguments that do not begin with '-' are not options.
    s = Parse({"StartMap-1", "sound-off", "x--sound-off"});
    // "x--sound-off" holds a whole option, but not at its beginning, so sound stays at 1.
    EXPECT_EQ(s.startMap, 0u);
    EXPECT_EQ(s.sound, 1);
}

TEST(AppOptionsTest, BadValuesAreRefusedWithAMessage) {
    const std::string longName(300, 'a');
    const std::string tooLong = "--bigfile-" + longName;
    // 255 characters is the longest name accepted. These strings must outlive `cases`, which keeps
    // only pointers into them.
    const std::string fits = "--bigfile-" + std::string(255, 'b');
    struct Case {
        const char* arg;
        APP_eOptionResult result;
    };
    const Case cases[] = {
        {tooLong.c_str(), APP_eOptionResult::BigFileTooLong},
        {"--StartMap-XYZ", APP_eOptionResult::BadStartMap},
        {"--StartMap-", APP_eOptionResult::BadStartMap},
        {"+frames=ten", APP_eOptionResult::BadHostOption},
        {"+frames=0", APP_eOptionResult::BadHostOption},
        {"+wav=", APP_eOptionResult::BadHostOption},
        {"+input=", APP_eOptionResult::BadHostOption},
        {"+png-every=0", APP_eOptionResult::BadHostOption},
        {"+unknown", APP_eOptionResult::BadHostOption},
        {fits.c_str(), APP_eOptionResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        APP_tdst_OptionReport report;
        Settings s = Parse({c.arg}, &report);
        EXPECT_EQ(report.result, c.result);
        if (c.result != APP_eOptionResult::Ok) {
            EXPECT_NE(report.message.find("option \""), std::string::npos);
            // A refused name must leave the default whole, not half overwritten. The accepted
            // 255-character case is kept out of this check because it does replace the name.
            EXPECT_EQ(s.bigfile, "QZ_bin_wii.bf");
        }
    }
    EXPECT_EQ(Parse({fits.c_str()}).bigfile.size(), 255u);
}

// A report line holds 1,023 characters: an overlong argument must not push
// the reason out of its message.
TEST(AppOptionsTest, AnOverlongArgumentKeepsTheReasonInItsMessage) {
    // With their prefixes the arguments are 5010, 3011 and 2001 characters long, each more than a
    // whole report line.
    const std::string name = "--bigfile-" + std::string(5000, 'n');
    const std::string map = "--StartMap-" + std::string(3000, 'z');
    const std::string host = "+" + std::string(2000, 'h');
    struct Case {
        const char* arg;
        const char* reason;
    };
    const Case cases[] = {{name.c_str(), "longer than 255 characters"},
                          {map.c_str(), "not a hexadecimal key"},
                          {host.c_str(), "unknown host option"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        APP_tdst_OptionReport report;
        (void)Parse({c.arg}, &report);
        EXPECT_LT(report.message.size(), 1023u);
        EXPECT_NE(report.message.find(c.reason), std::string::npos) << report.message;
        // The message gives the argument's full length, such as "5010 characters", so the size is
        // known though the text cannot be quoted whole.
        EXPECT_NE(report.message.find(std::to_string(strlen(c.arg)) + " characters"), std::string::npos);
    }
}

// The console ignores what matches none of its options; the program says
// so, one line each, and goes on.
TEST(AppOptionsTest, UnknownConsoleOptionsAndStrayWordsAreSaidAndIgnored) {
    const std::string longWord(300, 'w');
    struct Case {
        const char* arg;
        const char* said;  // null: nothing to say
    };
    const Case cases[] = {
        {"--whatever", "\"--whatever\": not an option"},
        {"--sound-verbosex", "\"--sound-verbosex\": not an option"},
        {"-", "\"-\": not an option"},
        {"stray", "\"stray\": not an option"},
        {longWord.c_str(), "...\" (300 characters): not an option"},
        {"--sound-offline", nullptr},  // a prefix option takes whatever follows
        {"--debugger", nullptr},
        {"+verbose", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        APP_tdst_OptionReport report;
        (void)Parse({c.arg}, &report);
        // An unknown "-" option or stray word is only a warning and the result stays Ok, unlike an
        // unknown "+" option, which is refused.
        EXPECT_EQ(report.result, APP_eOptionResult::Ok);
        // An assertion, not an expectation, because the next check reads warnings[0], which must
        // exist.
        ASSERT_EQ(report.warnings.size(), c.said != nullptr ? 1u : 0u);
        if (c.said != nullptr) {
            EXPECT_NE(report.warnings[0].find(c.said), std::string::npos) << report.warnings[0];
        }
    }
}

TEST(AppOptionsTest, HostOptionsAndHelpListEveryOption) {
    APP_tdst_HostOptions host;
    const char* args[] = {"+disc=/d", "+nand=/n", "+settings=s.txt", "+frames=12", "+png=/p", "+png-every=3",
                          "+input=r.txt", "+window", "+wav=run.wav", "+sound", "+verbose"};
    // Called directly because Parse discards the host options. The count must match the array:
    // eleven entries.
    ASSERT_EQ(APP_ParseOptions(11, args, &host).result, APP_eOptionResult::Ok);
    EXPECT_EQ(host.discFolder, "/d");
    EXPECT_EQ(host.nandFolder, "/n");
    EXPECT_EQ(host.settingsFile, "s.txt");
    EXPECT_EQ(host.frames, 12u);
    EXPECT_EQ(host.pngFolder, "/p");
    EXPECT_EQ(host.pngEveryNth, 3u);
    EXPECT_EQ(host.inputRecording, "r.txt");
    EXPECT_TRUE(host.window);
    EXPECT_EQ(host.wavFile, "run.wav");
    EXPECT_TRUE(host.liveSound);
    EXPECT_TRUE(host.verbose);

    const char* help[] = {"--help"};
    EXPECT_EQ(APP_ParseOptions(1, help, &host).result, APP_eOptionResult::Help);
    const std::string text = APP_HelpText();
    // The space after "--sound-verbose" matters: without it the entry for "--sound-verboseall"
    // would satisfy the search too.
    for (const char* option : {"--bigfile-", "--sound-off", "--bin-off", "--sound-atomic", "--sound-verboseall",
                               "--sound-verbose ", "--StartMap-", "--debugger", "--profile", "--framerate",
                               "--nogestura", "+disc=", "+nand=", "+settings=", "+frames=", "+png=", "+png-every=",
                               "+input=", "+window", "+wav=", "+sound", "+verbose", "--help"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    // A run of N frames runs longer than N 60ths of a second: the warning
    // screen before the game waits for its own time.
    const size_t frames = text.find("+frames=N");
    // Searches only the text between "+frames=N" and the next "+png=", so the words must stand in
    // the entry for that option.
    EXPECT_NE(text.substr(frames, text.find("+png=", frames) - frames).find("warning screen"), std::string::npos);
}

// Runs the program with --help in this (child) process, its standard output
// going to a file, and says whether it printed the whole list there.
[[noreturn]] void PrintHelp() {
    // A writable array, since mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/app_help_XXXXXX";
    const int file = mkstemp(path);
    // Text still buffered from before would otherwise land in the file after the switch and spoil
    // the comparison.
    std::fflush(stdout);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) std::_Exit(2);
    const char* argv[] = {"game", "--help"};
    APP_tdst_Host host;
    const int result = APP_Main(2, argv, host);
    // Output to a file is normally held in a buffer, so without this flush the file could be read
    // back short.
    std::fflush(stdout);
    std::ifstream in(path);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    const bool whole = result == 0 && printed == APP_HelpText();
    // The verdict goes to standard error because the death test matches its pattern there, and
    // standard output now leads to the file.
    if (whole)
        std::fprintf(stderr, "the whole list\n");
    else
        std::fprintf(stderr, "the list was cut: %s\n", printed.c_str());
    // _Exit need not flush open streams, so this is done by hand first.
    std::fflush(nullptr);
    std::_Exit(whole ? 0 : 1);
}

// The list is longer than one report can hold, and goes to standard output
// so that it can be paged.
TEST(AppHelpTest, TheProgramPrintsTheWholeListOnStandardOutput) {
    // This style starts the test program afresh for the child, and the redirected standard output
    // stays confined to that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PrintHelp(), ::testing::ExitedWithCode(0), "the whole list");
}

}  // namespace
