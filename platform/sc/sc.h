// The console's system settings on the host: the language, the screen's
// aspect ratio, progressive scan, the 60 Hz mode of PAL sets and the sound
// mode, read by the program through the console's calls. On the host they
// come from a settings file, the environment or the test that fixes them;
// the values are the console's codes.
#pragma once

#include <cstdint>

// Console language codes.
constexpr uint8_t SC_LANG_JAPANESE = 0;
constexpr uint8_t SC_LANG_ENGLISH = 1;
constexpr uint8_t SC_LANG_GERMAN = 2;
constexpr uint8_t SC_LANG_FRENCH = 3;
constexpr uint8_t SC_LANG_SPANISH = 4;
constexpr uint8_t SC_LANG_ITALIAN = 5;
constexpr uint8_t SC_LANG_DUTCH = 6;

constexpr uint8_t SC_ASPECT_RATIO_4x3 = 0;
constexpr uint8_t SC_ASPECT_RATIO_16x9 = 1;

constexpr uint8_t SC_SOUND_MODE_MONO = 0;
constexpr uint8_t SC_SOUND_MODE_STEREO = 1;
constexpr uint8_t SC_SOUND_MODE_SURROUND = 2;

uint8_t SCGetLanguage();
uint8_t SCGetAspectRatio();
uint8_t SCGetProgressiveMode();  // 1 when the console asks for progressive output
uint8_t SCGetEuRgb60Mode();      // 1 when a PAL console runs at 60 Hz
uint8_t SCGetSoundMode();

// Host control. The settings in force until changed: English, 4:3,
// interlaced, 50 Hz on PAL, stereo.
struct SCHostSettings {
    uint8_t language = SC_LANG_ENGLISH;
    uint8_t aspectRatio = SC_ASPECT_RATIO_4x3;
    uint8_t progressiveMode = 0;
    uint8_t euRgb60Mode = 0;
    uint8_t soundMode = SC_SOUND_MODE_STEREO;
};

void SCHostSetSettings(const SCHostSettings& settings);
SCHostSettings SCHostGetSettings();

// Why a settings text was refused.
struct SCHostParseResult {
    bool ok = true;
    int line = 0;  // 1-based line of the first error; 0 when ok
    char message[96] = {};
};

// Reads "name = value" lines ('#' starts a comment) over `settings`:
// language (a code 0-6 or japanese, english, german, french, spanish,
// italian, dutch), aspect_ratio (4:3 or 16:9), progressive (0/1),
// eurgb60 (0/1), sound_mode (mono, stereo, surround). An unknown name or
// value refuses the whole text and leaves `settings` as it was.
[[nodiscard]] SCHostParseResult SCHostParseSettings(const char* text, SCHostSettings* settings);
// Reads the settings file at `path` and puts it in force; an unreadable or
// refused file leaves the settings in force as they were. Only a regular
// file of at most SC_HOST_SETTINGS_FILE_MAX bytes without a NUL byte is read
// (a pipe, a device or a huge file is refused before any read).
constexpr uint32_t SC_HOST_SETTINGS_FILE_MAX = 64u << 10;
[[nodiscard]] SCHostParseResult SCHostLoadSettingsFile(const char* path);
// Applies SC_LANGUAGE, SC_ASPECT_RATIO, SC_PROGRESSIVE, SC_EURGB60 and
// SC_SOUND_MODE from the environment, each with the file's values.
[[nodiscard]] SCHostParseResult SCHostApplyEnvironment();
