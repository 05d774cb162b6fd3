// worldfile: builds a bigfile of world lists, worlds, their object lists
// and objects from a readable manifest, in ordinary or speed-mode form.
#include <cstdio>
#include <cstring>

#include "tools/world/world_writer.h"

static int Usage() {
    std::fprintf(stderr, "usage: worldfile build <manifest> <archive> [binary]\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "build") != 0) return Usage();
    const bool binary = argc == 5 && std::strcmp(argv[4], "binary") == 0;
    if (argc == 5 && !binary) return Usage();
    WorldWriter::Scene scene;
    std::string error;
    BigWriter::ArchiveWriter archive;
    if (!WorldWriter::BuildFromManifest(argv[2], &scene, &error) ||
        !WorldWriter::AddScene(scene, binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary, &archive, &error) ||
        !archive.WriteFile(argv[3], &error)) {
        std::fprintf(stderr, "worldfile: %s\n", error.c_str());
        return 1;
    }
    size_t objects = 0;
    for (const auto& [key, world] : scene.worlds) objects += world.objects.size();
    std::printf("worldfile: %zu lists, %zu worlds, %zu objects\n", scene.lists.size(), scene.worlds.size(), objects);
    return 0;
}
