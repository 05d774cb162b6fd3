// scriptdata: writes the script files of a manifest into a folder, one file
// per key ("0f000001.bin"), ready for `bigfile pack`.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_command.h"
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
    if (!Manifest::WriteRecordFiles(argv[2], files, &error)) {
        std::fprintf(stderr, "scriptdata: %s\n", error.c_str());
        return 1;
    }
    std::printf("scriptdata: %zu files\n", files.size());
    return 0;
}
