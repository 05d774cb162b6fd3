// sndpackage build <manifest> <data folder>: writes a sound package's files.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/manifest/manifest_command.h"
#include "tools/sndpackage/sndpackage_writer.h"

// Parses the command line, lets BuildFromManifest make the whole package in memory, and only then
// writes the files below the output folder. It returns 2 for a bad command line, 1 when reading,
// building or writing fails, and 0 on success.
int main(int argc, char** argv) {
    Manifest::BuildCommand command;
    if (!Manifest::ParseBuildCommand(argc, argv, "sndpackage", "data folder", &command) || command.binary) {
        if (command.binary) std::fprintf(stderr, "sndpackage: a package has no binary form\n");
        return 2;
    }
    std::ifstream in(command.manifest);
    if (!in) {
        std::fprintf(stderr, "sndpackage: cannot read %s\n", command.manifest);
        return 1;
    }
    namespace fs = std::filesystem;
    SndPackageWriter::Output output;
    std::string error;
    if (!SndPackageWriter::BuildFromManifest(in, fs::path(command.manifest).parent_path().string(), &output, &error)) {
        std::fprintf(stderr, "sndpackage: %s: %s\n", command.manifest, error.c_str());
        return 1;
    }
    // Stops at the first file that cannot be written; files written before it stay on disk.
    for (const auto& [name, bytes] : output.files) {
        const fs::path path = fs::path(command.output) / name;
        std::error_code ec;
        // A name may hold a folder, as in language/name.lpk. The error code is not looked at,
        // because a missing folder makes the open fail and the stream test below reports it.
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "sndpackage: cannot write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("sndpackage: %s: %zu bytes\n", path.string().c_str(), bytes.size());
    }
    return 0;
}
