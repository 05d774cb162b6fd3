// scriptdata: writes the script files of a manifest into a folder, one file
// per key ("0f000001.bin"), ready for `bigfile pack`.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/script/script_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scriptdata <manifest> <folder>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "scriptdata: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::pair<uint32_t, ScriptWriter::Bytes>> files;
    std::string error;
    if (!ScriptWriter::BuildFromManifest(text.str(), &files, &error)) {
        std::fprintf(stderr, "scriptdata: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const auto& [key, bytes] : files) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%08x.bin", key);
        const std::string path = std::string(argv[2]) + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "scriptdata: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("scriptdata: %zu files\n", files.size());
    return 0;
}
