// sampledisc: builds the sample disc from its routine manifest (README.md).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sampledisc/sampledisc.h"

// Runs one build from the command line and prints what it made to standard output. The argument
// count of 5 is the program's name, the word build and three paths. The exit code is 2 for wrong
// usage, 1 for a failed build and 0 for success.
int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "build") != 0) {
        std::fprintf(stderr, "usage: sampledisc build <routine manifest> <disc folder> <recording file>\n");
        return 2;
    }
    SampleDisc::Built built;
    std::string error;
    if (!SampleDisc::Build(argv[2], argv[3], argv[4], &built, &error)) {
        std::fprintf(stderr, "sampledisc: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& path : built.classifiers) std::printf("classifier %s\n", path.c_str());
    // Moves are printed counting from 1, the numbering 'homemenu' uses in the manifest.
    for (size_t m = 0; m < built.moves.size(); ++m) {
        std::printf("move %zu %s: frames %u to %u%s\n", m + 1, built.moves[m].name.c_str(), built.moves[m].start,
                    built.moves[m].end, built.moves[m].performed ? "" : " (missed on purpose: the remote rests)");
    }
    std::printf("frames=%u\n", built.frames);
    return 0;
}
