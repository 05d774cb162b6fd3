// trackfile: builds track-list files from a readable manifest into a folder,
// one file per key, ready for "bigfile pack".
#include "tools/manifest/manifest_command.h"
#include "tools/tracks/tracks_writer.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(argc, argv, "trackfile", "track lists",
                                    [](const std::string& manifest, bool binary, Manifest::Records* records,
                                       std::string* error) {
                                        return TrackWriter::BuildFromManifest(
                                            manifest, binary ? TrackWriter::Form::Binary : TrackWriter::Form::Portable,
                                            records, error);
                                    });
}
