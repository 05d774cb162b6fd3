// grafile <output> [word=value ...]: writes one grass field file (resource
// header and record, the latest version, binary form) from manifest words.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/grass/gra_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: grafile <output> [patchesx=<n>] [patchesy=<n>] [size=<m>] [mesh=<key>] ... (tools/grass/README.md)\n");
        return 2;
    }
    std::vector<std::string> words(argv + 2, argv + argc);
    GraWriter::Field f;
    std::string why;
    if (!GraWriter::FromWords(words, &f, &why)) {
        std::fprintf(stderr, "grafile: %s\n", why.c_str());
        return 1;
    }
    const std::vector<uint8_t> file = GraWriter::WriteFile(f, GraWriter::kLatestVersion, GraWriter::Form::Binary);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "grafile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
