// System settings: parsing the settings text, the file and the environment,
// and refusals that leave the settings in force untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sc/sc.h"

namespace {

// The settings are process-wide state, so the fixture resets them before and after the test body.
// Tests can then compare against the defaults, whatever order they run in.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { SCHostSetSettings(SCHostSettings{}); }
    void TearDown() override {
        // Environment variables outlast a test in the same process. One left set would be picked
        // up by the next call of SCHostApplyEnvironment.
        for (const char* name : {"SC_LANGUAGE", "SC_ASPECT_RATIO", "SC_PROGRESSIVE", "SC_EURGB60", "SC_SOUND_MODE"}) {
            unsetenv(name);
        }
        SCHostSetSettings(SCHostSettings{});
    }
};

TEST_F(SettingsTest, DefaultsAreEnglishFourThirdsStereo) {
    EXPECT_EQ(SCGetLanguage(), SC_LANG_ENGLISH);
    EXPECT_EQ(SCGetAspectRatio(), SC_ASPECT_RATIO_4x3);
    EXPECT_EQ(SCGetProgressiveMode(), 0);
    EXPECT_EQ(SCGetEuRgb60Mode(), 0);
    EXPECT_EQ(SCGetSoundMode(), SC_SOUND_MODE_STEREO);
}

TEST_F(SettingsTest, ParsesEveryNameByWordOrCode) {
    SCHostSettings settings;
    // One text exercises the accepted layouts together: a comment line, a comment after a value,
    // "=" without spaces, an empty line, a CRLF ending, a leading space and a last line with no
    // newline.
    SCHostParseResult result = SCHostParseSettings(
        "# console settings\n"
        "language = french\n"
        "aspect_ratio=16:9   # wide\n"
        "\n"
        "progressive = 1\r\n"
        " eurgb60 = 1\n"
        "sound_mode = surround",
        &settings);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(settings.language, SC_LANG_FRENCH);
    EXPECT_EQ(settings.aspectRatio, SC_ASPECT_RATIO_16x9);
    EXPECT_EQ(settings.progressiveMode, 1);
    EXPECT_EQ(settings.euRgb60Mode, 1);
    EXPECT_EQ(settings.soundMode, SC_SOUND_MODE_SURROUND);

    // Parsing goes over the same struct a second time, now with a numeric code; 6 is the highest
    // language code, so the refused 7 in the next test marks the other side of the limit.
    ASSERT_TRUE(SCHostParseSettings("language = 6", &settings).ok);
    EXPECT_EQ(settings.language, SC_LANG_DUTCH);
}

TEST_F(SettingsTest, RefusedTextNamesItsLineAndChangesNothing) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"language = german\ncolour = blue\n", 2, "unknown setting \"colour\""},
        {"language = klingon", 1, "unknown value \"klingon\""},
        {"language = 7", 1, "unknown value \"7\""},
        {"\n\naspect_ratio 16:9", 3, "expected \"name = value\", found \"aspect_ratio 16:9\""},
        {"progressive = 2", 1, "unknown value \"2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCHostSettings settings;
        SCHostParseResult result = SCHostParseSettings(c.text, &settings);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.line, c.line);
        EXPECT_STREQ(result.message, c.message);
        EXPECT_EQ(settings.language, SC_LANG_ENGLISH);
    }
}

TEST_F(SettingsTest, FilePutsItsSettingsInForceOnlyWhenWhole) {
    // mkstemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char path[] = "/tmp/sc_settings_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Mode "wb" truncates, so each call replaces the whole text. Inside this test the lambda hides
    // the POSIX write function, and a failed ASSERT in it leaves the lambda but not the test.
    auto write = [&](const char* text) {
        FILE* file = std::fopen(path, "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    };

    write("language = japanese\naspect_ratio = 16:9\n");
    SCHostParseResult result = SCHostLoadSettingsFile(path);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(SCGetLanguage(), SC_LANG_JAPANESE);
    EXPECT_EQ(SCGetAspectRatio(), SC_ASPECT_RATIO_16x9);

    // The first line is valid and the second is not. Japanese must stay in force, which shows that
    // the file is not applied line by line.
    write("language = italian\nsound_mode = loud\n");
    EXPECT_FALSE(SCHostLoadSettingsFile(path).ok);
    EXPECT_EQ(SCGetLanguage(), SC_LANG_JAPANESE);

    // Removing the file makes the same path unreadable, and the 16:9 from the first load must
    // survive this failure too.
    unlink(path);
    result = SCHostLoadSettingsFile(path);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string(result.message).find("cannot open"), std::string::npos);
    EXPECT_EQ(SCGetAspectRatio(), SC_ASPECT_RATIO_16x9);
}

// Files that are not a settings text: each is refused with a reason before
// it can hang the start (a pipe), exhaust memory (a device, a huge file) or be
// taken as empty (a NUL byte), and the settings in force stay as they were.
TEST_F(SettingsTest, RefusesPipesDevicesHugeFilesAndNulBytes) {
    char folder[] = "/tmp/sc_files_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base(folder);
    const std::string fifo = base + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = base + "/huge";
    {
        const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing data: 65536 + 1 = 65537 bytes, one over the
        // limit, so the case tests the exact boundary.
        ASSERT_EQ(ftruncate(fd, SC_HOST_SETTINGS_FILE_MAX + 1), 0);
        close(fd);
    }
    const std::string nul = base + "/nul";
    {
        FILE* file = std::fopen(nul.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite("language = german\n\0language = dutch\n", 1, 37, file);
        std::fclose(file);
    }
    // A writer on the pipe, so that a reader that opened it blocking would
    // get a valid text and end instead of hanging.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Opening a pipe for writing blocks until some reader opens it, so the child waits here
        // for as long as the loader leaves the pipe alone.
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            const char text[] = "language = german\n";
            (void)!write(fd, text, sizeof text - 1);
            close(fd);
        }
        // _exit ends the child without running the parent's exit handlers or flushing the stdio
        // buffers that fork copied, so no test output appears twice.
        _exit(0);
    }

    struct Case {
        std::string path;
        const char* reason;
        int line;
    };
    const Case cases[] = {
        {fifo, "is not a regular file", 0},
        {"/dev/null", "is not a regular file", 0},
        {huge, "is larger than", 0},
        {nul, "holds a NUL byte", 2},
        {"/dev/zero", "is not a regular file", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SCHostParseResult result = SCHostLoadSettingsFile(c.path.c_str());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.line, c.line);
        EXPECT_NE(std::string(result.message).find(c.reason), std::string::npos) << result.message;
        // Both the pipe and the NUL file offer German, so English here proves that neither text
        // was applied, even in part.
        EXPECT_EQ(SCGetLanguage(), SC_LANG_ENGLISH);
    }

    // The child may still be blocked opening the pipe, so waiting without the kill could hang the
    // test; waitpid then reaps it.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    unlink(fifo.c_str());
    unlink(huge.c_str());
    unlink(nul.c_str());
    // rmdir removes only an empty folder, so the three files have to go first.
    rmdir(folder);
}

TEST_F(SettingsTest, EnvironmentOverridesAndRefusesBadValues) {
    setenv("SC_LANGUAGE", "spanish", 1);
    setenv("SC_SOUND_MODE", "mono", 1);
    ASSERT_TRUE(SCHostApplyEnvironment().ok);
    EXPECT_EQ(SCGetLanguage(), SC_LANG_SPANISH);
    EXPECT_EQ(SCGetSoundMode(), SC_SOUND_MODE_MONO);
    EXPECT_EQ(SCGetAspectRatio(), SC_ASPECT_RATIO_4x3);

    // German is valid but the ratio is not. The language must stay Spanish from the first call, so
    // the variables are applied all together or not at all.
    setenv("SC_LANGUAGE", "german", 1);
    setenv("SC_ASPECT_RATIO", "21:9", 1);
    SCHostParseResult result = SCHostApplyEnvironment();
    EXPECT_FALSE(result.ok);
    EXPECT_STREQ(result.message, "SC_ASPECT_RATIO: unknown value \"21:9\"");
    EXPECT_EQ(SCGetLanguage(), SC_LANG_SPANISH);
}

}  // namespace
