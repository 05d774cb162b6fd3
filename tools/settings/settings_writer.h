// The system-settings writer: the text file that platform/sc reads in place
// of the console's own settings ("name = value" lines). The tests, the
// fuzz seeds and the `scsettings` command write settings files with it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sc/sc.h"

namespace SettingsWriter {

// Every setting on its own line, by its word where it has one (languages,
// aspect ratios, sound modes) and by its code otherwise. A value with no
// word (a language code above 6, say) is written as its code; false (error
// set) for a value the reader would refuse.
[[nodiscard]] bool Write(const SCHostSettings& settings, std::string* text, std::string* error);

}  // namespace SettingsWriter
