// scsettings: writes a system-settings file for the program's +settings
// option. Usage: scsettings <output> [name=value]...; names and values as
// the file takes them (README.md), the rest at the console's defaults.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/sc/sc.h"
#include "tools/settings/settings_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scsettings <output> [name=value]...\n");
        return 2;
    }
    // Each argument is read as a line of the file, so the command accepts
    // exactly what the file does.
    std::string lines;
    for (int i = 2; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    SCHostSettings settings;
    const SCHostParseResult parsed = SCHostParseSettings(lines.c_str(), &settings);
    if (!parsed.ok) {
        std::fprintf(stderr, "scsettings: argument %d: %s\n", parsed.line, parsed.message);
        return 2;
    }
    std::string text, error;
    if (!SettingsWriter::Write(settings, &text, &error)) {
        std::fprintf(stderr, "scsettings: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "scsettings: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
