// matfile: builds material, light and texture-projector files from a readable
// manifest into a folder, one file per key, ready for "bigfile pack".
#include "tools/manifest/manifest_command.h"
#include "tools/material/material_writer.h"

int main(int argc, char** argv) {
    return Manifest::RecordsCommand(
        argc, argv, "matfile", "materials, lights and texture projectors",
        [](const std::string& manifest, bool binary, Manifest::Records* records, std::string* error) {
            MatWriter::Look look;
            if (!MatWriter::ReadLooks(manifest, &look, error)) return false;
            const auto form = binary ? MatWriter::Form::Binary : MatWriter::Form::Ordinary;
            records->clear();
            for (const auto& [key, m] : look.materials) records->emplace_back(key, MatWriter::WriteMultiTexture(m, form));
            for (const auto& [key, l] : look.lights) records->emplace_back(key, MatWriter::WriteLight(l, form));
            for (const auto& [key, p] : look.projectors) records->emplace_back(key, MatWriter::WriteTextureProjector(p));
            return true;
        });
}
