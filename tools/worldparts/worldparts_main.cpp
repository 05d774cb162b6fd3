// worldparts: builds grid groups, grids and their compressed data, waypoint
// network lists, networks, link lists, world text files and text strings
// from a readable manifest into a folder, one file per key, ready for
// "bigfile pack".
#include "tools/manifest/manifest_command.h"
#include "tools/worldparts/worldparts_writer.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(argc, argv, "worldparts", "files",
                                    [](const std::string& manifest, bool binary, Manifest::Records* records,
                                       std::string* error) {
                                        return WorldParts::BuildFromManifest(
                                            manifest, binary ? WorldParts::Form::Binary : WorldParts::Form::Ordinary,
                                            records, error);
                                    });
}
