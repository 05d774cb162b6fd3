// worldfile: builds a bigfile of world lists, worlds, their object lists
// and objects from a readable manifest, in ordinary or speed-mode form.
#include <cstdio>

#include "tools/manifest/manifest_command.h"
#include "tools/world/world_writer.h"

int main(int argc, char** argv) {
    Manifest::BuildCommand command;
    if (!Manifest::ParseBuildCommand(argc, argv, "worldfile", "archive", &command)) return 2;
    const bool binary = command.binary;
    WorldWriter::Scene scene;
    std::string error;
    BigWriter::ArchiveWriter archive;
    if (!WorldWriter::BuildFromManifest(command.manifest, &scene, &error) ||
        !WorldWriter::AddScene(scene,
                               binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary,
                               &archive, &error) ||
        !archive.WriteFile(command.output, &error)) {
        std::fprintf(stderr, "worldfile: %s\n", error.c_str());
        return 1;
    }
    size_t objects = 0;
    for (const auto& [key, world] : scene.worlds) objects += world.objects.size();
    std::printf("worldfile: %zu lists, %zu worlds, %zu objects\n", scene.lists.size(), scene.worlds.size(), objects);
    return 0;
}
