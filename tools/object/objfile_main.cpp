// objfile: builds game object files, object lists, groups, action kits and
// actions from a readable manifest into a folder, one file per key, ready
// for "bigfile pack".
#include "tools/manifest/manifest_command.h"
#include "tools/object/object_writer.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(argc, argv, "objfile", "records",
                                    [](const std::string& manifest, bool binary, Manifest::Records* records,
                                       std::string* error) {
                                        return ObjWriter::BuildFromManifest(
                                            manifest, binary ? ObjWriter::Form::Binary : ObjWriter::Form::Ordinary,
                                            records, error);
                                    });
}
