// Fuzzes the system-settings reader. The input is the file's text; read
// over the defaults, a refused text must leave them untouched and an
// accepted one must be written and read back to the same settings. Seeds
// are files from the settings writer, into SC_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "platform/sc/sc.h"
#include "tools/settings/settings_writer.h"

namespace {

bool Same(const SCHostSettings& a, const SCHostSettings& b) {
    return a.language == b.language && a.aspectRatio == b.aspectRatio && a.progressiveMode == b.progressiveMode &&
           a.euRgb60Mode == b.euRgb60Mode && a.soundMode == b.soundMode;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SC_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint8_t language = 0; language <= SC_LANG_DUTCH; ++language) {
        SCHostSettings settings;
        settings.language = language;
        settings.aspectRatio = language & 1;
        settings.progressiveMode = (language >> 1) & 1;
        settings.euRgb60Mode = (language >> 2) & 1;
        settings.soundMode = language % 3;
        std::string text, error;
        if (!SettingsWriter::Write(settings, &text, &error)) std::abort();
        (void)fuzzseeds::Write(folder, "settings" + std::to_string(language), text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SCHostSettings defaults;
    SCHostSettings settings = defaults;
    const SCHostParseResult result = SCHostParseSettings(text.c_str(), &settings);
    if (!result.ok) {
        if (!Same(settings, defaults) || result.line < 0 || std::memchr(result.message, 0, sizeof result.message) == nullptr) {
            std::fprintf(stderr, "settings fuzz: a refused text changed the settings or left no message\n");
            std::abort();
        }
        return 0;
    }
    std::string written, error;
    if (!SettingsWriter::Write(settings, &written, &error)) {
        std::fprintf(stderr, "settings fuzz: the reader accepted what the writer refuses: %s\n", error.c_str());
        std::abort();
    }
    SCHostSettings again;
    if (!SCHostParseSettings(written.c_str(), &again).ok || !Same(again, settings)) {
        std::fprintf(stderr, "settings fuzz: written settings did not read back\n");
        std::abort();
    }
    return 0;
}
