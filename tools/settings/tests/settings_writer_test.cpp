// The settings writer against the reader: every written file reads back as
// the settings it was written from; values the reader would refuse are
// refused by the writer too.
#include <gtest/gtest.h>

#include <string>

#include "platform/sc/sc.h"
#include "tools/settings/settings_writer.h"

namespace {

// Loops over language and sound mode only and derives the other fields from them, which varies
// each field without more loops. Language 3, for example, is written with 16:9 and progressive on.
TEST(SettingsWriter, EveryWrittenFileReadsBackAsWritten) {
    for (uint8_t language = 0; language <= SC_LANG_DUTCH; ++language) {
        for (uint8_t sound : {SC_SOUND_MODE_MONO, SC_SOUND_MODE_STEREO, SC_SOUND_MODE_SURROUND}) {
            SCHostSettings settings;
            settings.language = language;
            settings.soundMode = sound;
            settings.aspectRatio = language % 2 ? SC_ASPECT_RATIO_16x9 : SC_ASPECT_RATIO_4x3;
            settings.progressiveMode = language % 3 == 0;
            settings.euRgb60Mode = sound == SC_SOUND_MODE_MONO;
            std::string text, error;
            ASSERT_TRUE(SettingsWriter::Write(settings, &text, &error)) << error;
            SCHostSettings read;
            // The writer refuses 0xFF for each of these fields, so it can't equal a written value:
            // a setting missing from the text would leave 0xFF behind and fail its comparison.
            read.language = 0xFF;  // every field must be overwritten
            read.aspectRatio = read.progressiveMode = read.euRgb60Mode = read.soundMode = 0xFF;
            const SCHostParseResult result = SCHostParseSettings(text.c_str(), &read);
            ASSERT_TRUE(result.ok) << result.message << "\n" << text;
            EXPECT_EQ(read.language, settings.language);
            EXPECT_EQ(read.aspectRatio, settings.aspectRatio);
            EXPECT_EQ(read.progressiveMode, settings.progressiveMode);
            EXPECT_EQ(read.euRgb60Mode, settings.euRgb60Mode);
            EXPECT_EQ(read.soundMode, settings.soundMode);
        }
    }
}

// Each case changes a single field to the first value past its range, such as language 7 where the
// words cover 0 to 6, so an off-by-one in a bound would show.
TEST(SettingsWriter, RefusesWhatTheReaderWouldRefuse) {
    struct Case {
        const char* why;
        SCHostSettings settings;
    };
    Case cases[] = {{"language 7", {}}, {"aspect 2", {}}, {"progressive 2", {}}, {"sound mode 3", {}}};
    cases[0].settings.language = 7;
    cases[1].settings.aspectRatio = 2;
    cases[2].settings.progressiveMode = 2;
    cases[3].settings.soundMode = 3;
    for (const Case& c : cases) {
        // The marker text proves that a refused write leaves the output string alone, even when
        // earlier settings were already formatted.
        std::string text = "untouched", error;
        EXPECT_FALSE(SettingsWriter::Write(c.settings, &text, &error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
        EXPECT_EQ(text, "untouched") << c.why;
    }
}

}  // namespace
