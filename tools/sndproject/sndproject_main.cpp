// sndproject build <manifest> <output>: writes a sound project.
#include <cstdio>
#include <fstream>

#include "tools/manifest/manifest_command.h"
#include "tools/sndproject/sndproject_writer.h"

// Exit status 2 stands for a command line that cannot be used and 1 for a manifest or file that
// failed, so a build script can tell them apart.
int main(int argc, char** argv) {
    Manifest::BuildCommand command;
    if (!Manifest::ParseBuildCommand(argc, argv, "sndproject", "project", &command) || command.binary) {
        if (command.binary) std::fprintf(stderr, "sndproject: the project has no binary form\n");
        return 2;
    }
    std::ifstream in(command.manifest);
    if (!in) {
        std::fprintf(stderr, "sndproject: cannot read %s\n", command.manifest);
        return 1;
    }
    SndProjectWriter::Project project;
    SndProjectWriter::Bytes bytes;
    std::string error;
    // Build runs only if the manifest was read, and both share one error text. The output is
    // opened after both succeed, so a bad manifest leaves an earlier output file as it was.
    if (!SndProjectWriter::ReadManifest(in, &project, &error) || !SndProjectWriter::Build(project, &bytes, &error)) {
        std::fprintf(stderr, "sndproject: %s: %s\n", command.manifest, error.c_str());
        return 1;
    }
    std::ofstream out(command.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps, since a failed open leaves the stream in a failed state that the
    // write does not clear.
    if (!out) {
        std::fprintf(stderr, "sndproject: cannot write %s\n", command.output);
        return 1;
    }
    std::printf("sndproject: %s: %zu bytes\n", command.output, bytes.size());
    return 0;
}
