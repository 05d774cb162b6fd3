// The bigfile command-line tool: builds an archive from a manifest or a
// folder, and lists an archive through the engine's own reader.
#include <cstdio>
#include <string>

#include "tools/bigfile/bigfile_cli_local.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: bigfile build <manifest> <archive>\n"
                 "       bigfile pack <folder> <archive> [42|43]\n"
                 "       bigfile list <archive>\n");
    // Status 2 stands for a wrong command line; work that fails returns 1.
    return 2;
}

int Write(const BigWriter::ArchiveWriter& writer, const char* path) {
    std::string error;
    // The message may come from laying out the archive or from writing the file; WriteFile fills
    // it in for both.
    if (!writer.WriteFile(path, &error)) {
        std::fprintf(stderr, "bigfile: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "build" && argc == 4) {
        BigWriter::ArchiveWriter writer;
        std::string error;
        // The writer is filled completely before the archive path is used, so a bad manifest
        // leaves an existing archive untouched.
        if (!BigWriter::BuildFromManifest(argv[2], &writer, &error)) {
            std::fprintf(stderr, "bigfile: %s\n", error.c_str());
            return 1;
        }
        return Write(writer, argv[3]);
    }
    if (command == "pack" && (argc == 4 || argc == 5)) {
        // The version is compared as text, so "043" or "44" gets the usage message; without the
        // argument the archive is version 43.
        const std::string asked = argc == 5 ? argv[4] : "43";
        if (asked != "42" && asked != "43") return Usage();
        const uint32_t version = asked == "42" ? 42 : 43;
        BigWriter::ArchiveWriter writer(version);
        std::string error;
        if (!BigWriter::BuildFromFolder(argv[2], &writer, &error)) {
            std::fprintf(stderr, "bigfile: %s\n", error.c_str());
            return 1;
        }
        return Write(writer, argv[3]);
    }
    // The listing returns its own status, which becomes the exit code.
    if (command == "list" && argc == 3) return BigfileList(argv[2]);
    // Reached by an unknown command and by a known one with the wrong number of arguments.
    return Usage();
}
