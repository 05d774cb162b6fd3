/*
 * Holds the system settings in memory and fills them from a settings text, a file or environment
 * variables. One table ties each setting's name and variable to its accepted spellings and its
 * field, and both ways in look values up through it. Each source is applied to a copy of the
 * settings, which replaces the original only when everything was accepted, so a refused source
 * changes nothing. The sources overlay what is already set: whichever is applied last wins, and
 * settings it does not mention keep their values.
 */
#include "platform/sc/sc.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/os_file.h"

namespace {

// Read from any thread (video set-up, the audio thread, scripts); each field
// on its own is all a reader needs.
struct Settings {
    std::atomic<uint8_t> language{SC_LANG_ENGLISH};
    std::atomic<uint8_t> aspectRatio{SC_ASPECT_RATIO_4x3};
    std::atomic<uint8_t> progressiveMode{0};
    std::atomic<uint8_t> euRgb60Mode{0};
    std::atomic<uint8_t> soundMode{SC_SOUND_MODE_STEREO};
};

Settings g_settings;

// One accepted spelling and the byte it stands for. Spellings are compared exactly, case included.
struct NamedValue {
    std::string_view name;
    uint8_t value;
};

// A language may be given by name or by number, and both end up as the same kind of byte; a number
// past 6 is refused because it has no row.
constexpr NamedValue kLanguages[] = {
    {"japanese", SC_LANG_JAPANESE}, {"english", SC_LANG_ENGLISH}, {"german", SC_LANG_GERMAN},
    {"french", SC_LANG_FRENCH},     {"spanish", SC_LANG_SPANISH}, {"italian", SC_LANG_ITALIAN},
    {"dutch", SC_LANG_DUTCH},       {"0", 0},                     {"1", 1},
    {"2", 2},                       {"3", 3},                     {"4", 4},
    {"5", 5},                       {"6", 6},
};
constexpr NamedValue kAspectRatios[] = {{"4:3", SC_ASPECT_RATIO_4x3}, {"16:9", SC_ASPECT_RATIO_16x9}};
constexpr NamedValue kSwitches[] = {{"0", 0}, {"1", 1}};
constexpr NamedValue kSoundModes[] = {
    {"mono", SC_SOUND_MODE_MONO}, {"stereo", SC_SOUND_MODE_STEREO}, {"surround", SC_SOUND_MODE_SURROUND}};

// One row of the settings table. The member pointer lets Assign write any field without a branch
// for each setting.
struct Setting {
    std::string_view name;
    std::string_view environment;
    const NamedValue* values;
    size_t valueCount;
    uint8_t SCHostSettings::*field;
};

// N is deduced from the array, so the stored count cannot disagree with the table it describes.
template <size_t N>
constexpr Setting MakeSetting(std::string_view name, std::string_view environment, const NamedValue (&values)[N],
                              uint8_t SCHostSettings::*field) {
    return Setting{name, environment, values, N, field};
}

// A new setting needs a row here, and also an atomic in Settings, a getter, and a line in both
// SCHostSetSettings and SCHostGetSettings; without those it would parse and then be lost.
constexpr Setting kSettings[] = {
    MakeSetting("language", "SC_LANGUAGE", kLanguages, &SCHostSettings::language),
    MakeSetting("aspect_ratio", "SC_ASPECT_RATIO", kAspectRatios, &SCHostSettings::aspectRatio),
    MakeSetting("progressive", "SC_PROGRESSIVE", kSwitches, &SCHostSettings::progressiveMode),
    MakeSetting("eurgb60", "SC_EURGB60", kSwitches, &SCHostSettings::euRgb60Mode),
    MakeSetting("sound_mode", "SC_SOUND_MODE", kSoundModes, &SCHostSettings::soundMode),
};

// Stripping '\r' lets files with CRLF line ends parse like the others. Blanks inside the text
// stay.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The format must hold exactly one "%.*s": a view need not end in a NUL, so its length is passed
// as the precision. A message too long for the buffer is cut, and still terminated.
SCHostParseResult Refuse(int line, const char* format, std::string_view what) {
    SCHostParseResult result;
    result.ok = false;
    result.line = line;
    std::snprintf(result.message, sizeof(result.message), format, static_cast<int>(what.size()), what.data());
    return result;
}

// Sets one named setting; false when the name or the value is unknown.
SCHostParseResult Assign(std::string_view name, std::string_view value, int line, SCHostSettings* settings) {
    for (const Setting& setting : kSettings) {
        if (setting.name != name) {
            continue;
        }
        for (size_t i = 0; i < setting.valueCount; ++i) {
            if (setting.values[i].name == value) {
                settings->*setting.field = setting.values[i].value;
                return {};
            }
        }
        // The name was found, so the search ends here and the message blames the value. Nothing
        // has been written to settings.
        return Refuse(line, "unknown value \"%.*s\"", value);
    }
    return Refuse(line, "unknown setting \"%.*s\"", name);
}

}  // namespace

uint8_t SCGetLanguage() { return g_settings.language.load(std::memory_order_relaxed); }
uint8_t SCGetAspectRatio() { return g_settings.aspectRatio.load(std::memory_order_relaxed); }
uint8_t SCGetProgressiveMode() { return g_settings.progressiveMode.load(std::memory_order_relaxed); }
uint8_t SCGetEuRgb60Mode() { return g_settings.euRgb60Mode.load(std::memory_order_relaxed); }
uint8_t SCGetSoundMode() { return g_settings.soundMode.load(std::memory_order_relaxed); }

// Each field is stored on its own, so a reader on another thread may see the new language beside
// the old sound mode. Values are stored as given, with no range check.
void SCHostSetSettings(const SCHostSettings& settings) {
    g_settings.language.store(settings.language, std::memory_order_relaxed);
    g_settings.aspectRatio.store(settings.aspectRatio, std::memory_order_relaxed);
    g_settings.progressiveMode.store(settings.progressiveMode, std::memory_order_relaxed);
    g_settings.euRgb60Mode.store(settings.euRgb60Mode, std::memory_order_relaxed);
    g_settings.soundMode.store(settings.soundMode, std::memory_order_relaxed);
}

SCHostSettings SCHostGetSettings() {
    SCHostSettings settings;
    settings.language = SCGetLanguage();
    settings.aspectRatio = SCGetAspectRatio();
    settings.progressiveMode = SCGetProgressiveMode();
    settings.euRgb60Mode = SCGetEuRgb60Mode();
    settings.soundMode = SCGetSoundMode();
    return settings;
}

SCHostParseResult SCHostParseSettings(const char* text, SCHostSettings* settings) {
    SCHostSettings parsed = *settings;
    std::string_view rest = text ? text : "";
    int line = 0;
    while (!rest.empty()) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++line;
        size_t end = rest.find('\n');
        std::string_view current = rest.substr(0, end);
        // A last line without a newline is taken whole, and the empty rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A '#' starts a comment anywhere in the line: "language = dutch # note" becomes "language
        // = dutch".
        if (size_t hash = current.find('#'); hash != std::string_view::npos) {
            current = current.substr(0, hash);
        }
        current = Trim(current);
        if (current.empty()) {
            continue;
        }
        size_t equals = current.find('=');
        if (equals == std::string_view::npos) {
            return Refuse(line, "expected \"name = value\", found \"%.*s\"", current);
        }
        // Only the first '=' splits the line, so "language = a=b" looks for the value "a=b" and is
        // refused.
        SCHostParseResult result = Assign(Trim(current.substr(0, equals)), Trim(current.substr(equals + 1)), line,
                                          &parsed);
        if (!result.ok) {
            return result;
        }
    }
    *settings = parsed;
    return {};
}

SCHostParseResult SCHostLoadSettingsFile(const char* path) {
    int fd = -1;
    switch (OSHostOpenRegularFile(path, SC_HOST_SETTINGS_FILE_MAX, &fd)) {
        case OSHostFileResult::Ok: break;
        case OSHostFileResult::CannotOpen: return Refuse(0, "cannot open the settings file \"%.*s\"", path);
        case OSHostFileResult::NotAFile:
            return Refuse(0, "the settings file is not a regular file: \"%.*s\"", path);
        case OSHostFileResult::TooLarge:
            return Refuse(0, "the settings file is larger than 65536 bytes: \"%.*s\"", path);
    }
    static_assert(SC_HOST_SETTINGS_FILE_MAX == 65536, "the refusal above quotes the cap");
    // One byte more than the cap shows a file that grew after it was checked.
    std::string text(SC_HOST_SETTINGS_FILE_MAX + 1, '\0');
    // read may return fewer bytes than asked for, so the loop goes on until the end of the file or
    // a full buffer.
    size_t got = 0;
    bool failed = false;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            // Leaves the loop instead of returning, so that the descriptor is closed below in this
            // case too.
            failed = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (failed) {
        return Refuse(0, "cannot read the settings file \"%.*s\"", path);
    }
    if (got > SC_HOST_SETTINGS_FILE_MAX) {
        return Refuse(0, "the settings file is larger than 65536 bytes: \"%.*s\"", path);
    }
    // Drops the unused zero bytes of the buffer; otherwise the search below would take them for
    // NULs in the file.
    text.resize(got);
    // The parser reads a C string: a NUL would silently end the text there.
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
        return Refuse(line, "the settings file holds a NUL byte: \"%.*s\"", path);
    }
    SCHostSettings settings = SCHostGetSettings();
    SCHostParseResult result = SCHostParseSettings(text.c_str(), &settings);
    if (result.ok) {
        SCHostSetSettings(settings);
    }
    return result;
}

// Starts from the current settings, so it must run after the settings file is loaded for the
// environment to win. One bad variable discards the others as well.
SCHostParseResult SCHostApplyEnvironment() {
    SCHostSettings settings = SCHostGetSettings();
    for (const Setting& setting : kSettings) {
        // getenv needs a terminated string, which a string_view does not promise.
        std::string variable(setting.environment);
        const char* value = std::getenv(variable.c_str());
        // An unset variable is skipped, but one set to an empty string goes on to Assign and is
        // refused, as no table has an empty spelling.
        if (!value) {
            continue;
        }
        SCHostParseResult result = Assign(setting.name, Trim(value), 0, &settings);
        if (!result.ok) {
            std::snprintf(result.message, sizeof(result.message), "%s: unknown value \"%s\"", variable.c_str(),
                          value);
            return result;
        }
    }
    SCHostSetSettings(settings);
    return {};
}
