// The sound error display: the dialog mode and its silenced set, the tool
// console modes, and a fresh set after de-initialisation.
#include "sound/base/tests/snd_test_support.h"

namespace {

namespace Err = VuskExt::Error;

// Checks where a sound error report ends up: in a yes/no dialog or with the tool console writer.
// The recorder takes the place of the platform's dialog, counting the questions and giving a
// preset answer; its state is static, so the fixture resets it before each test. The fixture
// installs it before the error layer is initialised and removes it after de-initialisation. Tests
// set a mode, report messages, then compare the number of questions with what the writer received.
struct DialogRecorder {
    static inline int asked = 0;
    static inline bool answer = true;
    static bool Ask(const char*) {
        ++asked;
        return answer;
    }
};

class SoundErrorTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        DialogRecorder::asked = 0;
        DialogRecorder::answer = true;
        Err::fn_PlatformYesNoDialog = &DialogRecorder::Ask;
        Err::SND_fn_vInitErrorSnd();
    }
    void TearDown() override {
        Err::SND_fn_vDesInitErrorSnd();
        Err::fn_PlatformYesNoDialog = nullptr;
        SoundBaseTest::TearDown();
    }
};

TEST_F(SoundErrorTest, DialogModeAsksUntilTheUserSilences) {
    sndtest::ErrorWriterRecorder writer;
    Err::SND_fn_vSetDisplayErrorMode(Err::DISPLAY_ERROR_DIALOG);

    Err::SND_fn_vDisplayError("disc slow", nullptr);
    Err::SND_fn_vDisplayError("disc slow", nullptr);
    EXPECT_EQ(DialogRecorder::asked, 2) << "a yes keeps asking";
    EXPECT_TRUE(writer.Seen().empty()) << "a dialog report does not reach the tool console";

    // A no is what silences a message. This report still asks, as the third question, and only the
    // next one with the same text skips the dialog.
    DialogRecorder::answer = false;
    Err::SND_fn_vDisplayError("disc slow", nullptr);
    EXPECT_EQ(DialogRecorder::asked, 3);
    Err::SND_fn_vDisplayError("disc slow", nullptr);
    EXPECT_EQ(DialogRecorder::asked, 3) << "silenced: no dialog";
    // Four reports but one entry: the two answered yes and the one answered no stayed with the
    // dialog.
    ASSERT_EQ(writer.Seen().size(), 1u);
    EXPECT_EQ(writer.Seen()[0], "disc slow");

    // Two messages with one identifier share the silence key.
    Err::SND_fn_vDisplayError("first text", "read-failure");
    EXPECT_EQ(DialogRecorder::asked, 4);
    Err::SND_fn_vDisplayError("second text", "read-failure");
    EXPECT_EQ(DialogRecorder::asked, 4);
    EXPECT_EQ(writer.Seen().back(), "second text");
    // The keys are "disc slow", its own text as it came without an identifier, and "read-failure",
    // which covers both texts reported under it.
    EXPECT_EQ(Err::GetSilencedCount(), 2u);
}

TEST_F(SoundErrorTest, ToolConsoleModesPassTheMessageUnchanged) {
    sndtest::ErrorWriterRecorder writer;
    for (Err::_eDisplayErrorMode mode : {Err::DISPLAY_ERROR_TOOL_CONSOLE, Err::DISPLAY_ERROR_TOOL_CONSOLE_GAME,
                                         Err::DISPLAY_ERROR_PLATFORM_OUTPUT}) {
        SCOPED_TRACE(mode);
        writer.Clear();
        Err::SND_fn_vSetDisplayErrorMode(mode);
        EXPECT_EQ(Err::SND_fn_eGetDisplayErrorMode(), mode);
        Err::SND_fn_vDisplayError("in SND_fn_ulReadFileSnd(): x", nullptr);
        ASSERT_EQ(writer.Seen().size(), 1u);
        EXPECT_EQ(writer.Seen()[0], "in SND_fn_ulReadFileSnd(): x");
    }
    EXPECT_EQ(DialogRecorder::asked, 0);
}

TEST_F(SoundErrorTest, BeforeInitDialogModeGoesToTheWriterAndDeinitForgetsTheSet) {
    sndtest::ErrorWriterRecorder writer;
    Err::SND_fn_vSetDisplayErrorMode(Err::DISPLAY_ERROR_DIALOG);
    DialogRecorder::answer = false;
    Err::SND_fn_vDisplayError("lost voice", nullptr);
    EXPECT_EQ(Err::GetSilencedCount(), 1u);

    // The mode is kept apart from the silenced set, so the next report runs in dialog mode without
    // an initialised layer and falls back to the writer.
    Err::SND_fn_vDesInitErrorSnd();
    EXPECT_FALSE(Err::g_InitDone);
    EXPECT_EQ(Err::SND_fn_eGetDisplayErrorMode(), Err::DISPLAY_ERROR_DIALOG) << "the mode outlives it";
    Err::SND_fn_vDisplayError("lost voice", nullptr);
    EXPECT_EQ(DialogRecorder::asked, 1) << "no dialog before initialisation";
    // This is the report made after de-initialisation; the first one went to the dialog.
    ASSERT_EQ(writer.Seen().size(), 1u);

    Err::SND_fn_vInitErrorSnd();
    EXPECT_EQ(Err::GetSilencedCount(), 0u);
    Err::SND_fn_vDisplayError("lost voice", nullptr);
    EXPECT_EQ(DialogRecorder::asked, 2) << "a new set starts empty";
}

}  // namespace
