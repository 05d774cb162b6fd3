/*
 * Turns a settings struct into "name = value" lines, one setting at a time, through two helpers
 * that check a value before appending its line. The first value out of range stops the chain and
 * leaves its message in the error string.
 */
#include "tools/settings/settings_writer.h"

namespace SettingsWriter {
namespace {

// In these tables the position is the setting's code, so reordering the words would change what a
// code is written as.
const char* const kLanguages[] = {"japanese", "english", "german", "french", "spanish", "italian", "dutch"};
const char* const kAspectRatios[] = {"4:3", "16:9"};
const char* const kSoundModes[] = {"mono", "stereo", "surround"};

// N comes from the table itself, so adding a word also widens the accepted range.
template <size_t N>
bool Word(const char* name, uint8_t value, const char* const (&words)[N], std::string* text, std::string* error) {
    if (value >= N) {
        *error = std::string(name) + ": no value " + std::to_string(value);
        return false;
    }
    *text += std::string(name) + " = " + words[value] + "\n";
    return true;
}

bool Switch(const char* name, uint8_t value, std::string* text, std::string* error) {
    if (value > 1) {
        *error = std::string(name) + ": 0 or 1, not " + std::to_string(value);
        return false;
    }
    *text += std::string(name) + " = " + std::to_string(value) + "\n";
    return true;
}

}  // namespace

bool Write(const SCHostSettings& settings, std::string* text, std::string* error) {
    // Lines gather in a local string, so the caller's text is unchanged when a later setting is
    // refused.
    std::string out = "# console settings\n";
    if (!Word("language", settings.language, kLanguages, &out, error) ||
        !Word("aspect_ratio", settings.aspectRatio, kAspectRatios, &out, error) ||
        !Switch("progressive", settings.progressiveMode, &out, error) ||
        !Switch("eurgb60", settings.euRgb60Mode, &out, error) ||
        !Word("sound_mode", settings.soundMode, kSoundModes, &out, error)) {
        return false;
    }
    *text = out;
    return true;
}

}  // namespace SettingsWriter
