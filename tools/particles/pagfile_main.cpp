// pagfile <output> [word=value ...]: writes one particle generator file
// (resource header and record, the latest version) from manifest words.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/particles/pag_writer.h"

// Turns command-line words into a generator and writes it as one file. The words are parsed before
// the output is opened, so a bad word leaves an existing file intact. Closing is checked too,
// since buffered bytes may fail only then. Exit code 2 means missing arguments, 1 any other
// failure.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pagfile <output> [max=<n>] [rate=<per s>] [lifemin=<s>] ... (tools/particles/README.md)\n");
        return 2;
    }
    std::vector<std::string> words(argv + 2, argv + argc);
    PagWriter::Generator g;
    std::string why;
    if (!PagWriter::FromWords(words, &g, &why)) {
        std::fprintf(stderr, "pagfile: %s\n", why.c_str());
        return 1;
    }
    const std::vector<uint8_t> file = PagWriter::WriteFile(g, PagWriter::kLatestVersion);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "pagfile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
