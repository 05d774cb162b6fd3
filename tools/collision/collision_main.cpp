// colfile: writes collision files for the sample disc and by hand.
//   colfile grid <out> <cells> <size> [binary]   a flat triangle cob
//   colfile map <out> <cob key, hex>             a one-cob map (4-byte form)
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/collision/collision_writer.h"

namespace {

// Success needs both a complete fwrite and a clean fclose. The fclose call stands first in the
// expression so the file is closed even after a short write, and its result reports buffered bytes
// that could not be flushed.
bool Save(const char* path, const ColWriter::Bytes& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int Usage() {
    std::fprintf(stderr, "usage: colfile grid <out> <cells> <size> [binary]\n       colfile map <out> <cob key, hex>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "grid") == 0) {
        uint32_t cells = 0;
        const std::string count = argv[3];
        // The limit keeps GridCob within 16-bit fields: 180 cells give 181 x 181 = 32761 points
        // and 2 x 180 x 180 = 64800 triangles in one element, whose triangle count is a 16-bit
        // field. At 182 cells the triangles would number 66248, past 65535.
        if (std::from_chars(count.data(), count.data() + count.size(), cells).ec != std::errc{} || cells == 0 ||
            cells > 180) {
            std::fprintf(stderr, "colfile: cells must be 1 to 180\n");
            return 2;
        }
        const float size = std::strtof(argv[4], nullptr);
        const auto form = argc > 5 && std::strcmp(argv[5], "binary") == 0 ? ColWriter::Form::Binary
                                                                          : ColWriter::Form::Ordinary;
        if (!Save(argv[2], ColWriter::WriteCob(ColWriter::GridCob(cells, size), form))) {
            std::fprintf(stderr, "colfile: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "map") == 0) {
        uint32_t key = 0;
        const std::string text = argv[3];
        // The key is bare hex digits, so 1F gives 31; from_chars takes no 0x prefix. A key wider
        // than 32 bits is an error and ends in the usage text.
        if (std::from_chars(text.data(), text.data() + text.size(), key, 16).ec != std::errc{}) return Usage();
        ColWriter::ColMap map;
        // In the short form WriteColMap writes the first key and nothing else, so the file is four
        // bytes long.
        map.shortForm = true;
        map.cobKeys = {key};
        if (!Save(argv[2], ColWriter::WriteColMap(map))) {
            std::fprintf(stderr, "colfile: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    return Usage();
}
