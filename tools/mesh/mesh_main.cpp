// meshfile: builds mesh files (boxes, grid floors, skinned figures) from a
// readable manifest into a folder, one file per key, ready for
// "bigfile pack".
#include "tools/manifest/manifest_command.h"
#include "tools/mesh/mesh_writer.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(argc, argv, "meshfile", "meshes",
                                    [](const std::string& manifest, bool binary, Manifest::Records* records,
                                       std::string* error) {
                                        return MeshWriter::BuildFromManifest(
                                            manifest, binary ? MeshWriter::Form::Binary : MeshWriter::Form::Ordinary,
                                            records, error);
                                    });
}
