// The command line the writers' commands share, "<tool> build <manifest>
// <output> [binary]", and the folder of one file per key that the writers
// whose manifests build keyed records leave for "bigfile pack".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace Manifest {

struct BuildCommand {
    const char* manifest = nullptr;
    const char* output = nullptr;
    bool binary = false;  // the speed-mode form
};

// False, with the usage line on stderr, when the arguments are not
// "build <manifest> <output> [binary]"; outputName names the output in it.
inline bool ParseBuildCommand(int argc, char** argv, const char* tool, const char* outputName, BuildCommand* command) {
    const bool shaped = argc >= 4 && argc <= 5 && std::strcmp(argv[1], "build") == 0 &&
                        (argc == 4 || std::strcmp(argv[4], "binary") == 0);
    if (!shaped) {
        std::fprintf(stderr, "usage: %s build <manifest> <%s> [binary]\n", tool, outputName);
        return false;
    }
    command->manifest = argv[2];
    command->output = argv[3];
    command->binary = argc == 5;
    return true;
}

using Records = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Writes each record to "<folder>/<key in 8 hex digits>.bin"; false with
// "cannot write <path>" in *error at the first file that fails.
inline bool WriteRecordFiles(const std::string& folder, const Records& records, std::string* error) {
    for (const auto& [key, bytes] : records) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%08x.bin", key);
        const std::string path = folder + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

// The whole command of a writer whose manifest builds keyed records:
// build(manifest, binary, &records, &error) then one file per record.
// Returns 0 when done ("<tool>: N <counted>"), 1 on a failure (one line
// "<tool>: why" on stderr), 2 for a bad command line.
template <class Build>
int RecordsCommand(int argc, char** argv, const char* tool, const char* counted, Build build) {
    BuildCommand command;
    if (!ParseBuildCommand(argc, argv, tool, "folder", &command)) return 2;
    Records records;
    std::string error;
    if (!build(std::string(command.manifest), command.binary, &records, &error) ||
        !WriteRecordFiles(command.output, records, &error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 1;
    }
    std::printf("%s: %zu %s\n", tool, records.size(), counted);
    return 0;
}

}  // namespace Manifest
