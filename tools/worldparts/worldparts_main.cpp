// worldparts: builds grid groups, grids and their compressed data, waypoint
// network lists, networks, link lists, world text files and text strings
// from a readable manifest into a folder, one file per key, ready for
// "bigfile pack".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/worldparts/worldparts_writer.h"

static int Usage() {
    std::fprintf(stderr, "usage: worldparts build <manifest> <folder> [binary]\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "build") != 0) return Usage();
    const bool binary = argc == 5 && std::strcmp(argv[4], "binary") == 0;
    if (argc == 5 && !binary) return Usage();
    std::vector<std::pair<uint32_t, WorldParts::Bytes>> records;
    std::string error;
    if (!WorldParts::BuildFromManifest(argv[2], binary ? WorldParts::Form::Binary : WorldParts::Form::Ordinary, &records,
                                       &error)) {
        std::fprintf(stderr, "worldparts: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [key, bytes] : records) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%08x.bin", key);
        const std::string path = std::string(argv[3]) + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "worldparts: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("worldparts: %zu files\n", records.size());
    return 0;
}
