// graphfile: builds animation-graph and fight-matrix files from a readable
// manifest into a folder, one file per key, ready for "bigfile pack".
#include "tools/graphs/graph_writer.h"
#include "tools/manifest/manifest_command.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(argc, argv, "graphfile", "graph and fight-matrix files",
                                    [](const std::string& manifest, bool binary, Manifest::Records* records,
                                       std::string* error) {
                                        return GraphWriter::BuildFromManifest(
                                            manifest, binary ? GraphWriter::Form::Binary : GraphWriter::Form::Portable,
                                            records, error);
                                    });
}
