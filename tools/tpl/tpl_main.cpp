// The texture-file command: builds a .tpl file from a manifest of PNG
// pictures, or lists a file through the program's own reader.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/tpl/tex_writer.h"
#include "tools/tpl/tpl_writer.h"

namespace {

// Picks one of three commands from the first argument and the argument count, and hands its result
// to the shell as the exit code: 0 for success, 1 for a failed command, 2 for wrong usage.
// Building and texture export both read a manifest into memory before they open an output file.
// Listing runs the other way: it loads a whole file and binds it with TPLBind before printing.
// Messages about failures go to stderr, results to stdout.
int Usage() {
    std::fprintf(stderr,
                 "usage: tpl build <manifest> <file.tpl>\n"
                 "       tpl list <file.tpl>\n"
                 "       tpl textures <manifest> <folder>   (bigfile texture and palette files)\n");
    return 2;
}

int BuildCommand(const std::string& manifest, const std::string& output) {
    std::vector<TplWriter::Texture> textures;
    std::string error;
    TplWriter::Bytes file;
    // Build runs only after the manifest was read, and both report through the same string. The
    // output is opened later, so a bad manifest leaves an existing file as it was.
    if (!TplWriter::ReadManifest(manifest, &textures, &error) ||
        !TplWriter::Build(textures, &file, &error)) {
        std::fprintf(stderr, "tpl: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A failed open ends here too, since the stream stays failed through the write.
    if (!out) {
        std::fprintf(stderr, "tpl: %s: cannot be written\n", output.c_str());
        return 1;
    }
    std::printf("%s: %zu textures, %zu bytes\n", output.c_str(), textures.size(), file.size());
    return 0;
}

// Each file of the manifest as <key>.tex (the bigfile's normal form) and
// <key>.stex (its speed form) in the folder.
int TexturesCommand(const std::string& manifest, const std::string& folder) {
    std::vector<TexWriter::Entry> entries;
    std::string error;
    if (!TexWriter::ReadManifest(manifest, &entries, &error)) {
        std::fprintf(stderr, "tpl: %s\n", error.c_str());
        return 1;
    }
    for (const TexWriter::Entry& e : entries) {
        char name[16];
        // Eight hex digits and the terminator take 9 of the 16 bytes; key 0x1234 gives 00001234.
        std::snprintf(name, sizeof name, "%08x", e.key);
        // The pairs hold pointers into the entry, so the texel bytes are not copied.
        for (const auto& [suffix, bytes] : {std::pair{".tex", &e.normal}, std::pair{".stex", &e.speed}}) {
            const std::string path = folder + "/" + name + suffix;
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
            if (!out) {
                std::fprintf(stderr, "tpl: %s: cannot be written\n", path.c_str());
                // Files written before the failure stay in the folder.
                return 1;
            }
        }
        std::printf("%s: %zu bytes (speed form %zu)\n", name, e.normal.size(), e.speed.size());
    }
    return 0;
}

int ListCommand(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const TplWriter::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit and is caught here; an empty file passes and is
    // left to TPLBind to judge.
    if (!in.eof() && !in) {
        std::fprintf(stderr, "tpl: %s: cannot be read\n", path.c_str());
        return 1;
    }
    TPLPalette palette;
    const TPLResult result = TPLBind(&palette, file.data(), static_cast<uint32_t>(file.size()));
    if (result != TPLResult::Ok) {
        std::fprintf(stderr, "tpl: %s: %s\n", path.c_str(), TPLResultText(result));
        return 1;
    }
    for (uint32_t i = 0; i < palette.numDescriptors; ++i) {
        const TPLDescriptor* d = TPLGet(&palette, i);
        const TPLHeader& t = *d->textureHeader;
        const char* name = TplWriter::FormatName(t.format);
        std::printf("%u: %u x %u %s, levels %u-%u, %u bytes", i, t.width, t.height,
                    name != nullptr ? name : "?", t.minLOD, t.maxLOD, t.dataBytes);
        if (d->CLUTHeader != nullptr) std::printf(", palette of %u", d->CLUTHeader->numEntries);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

// argc counts the program name, so 4 means a command and two operands. It is tested first, which
// keeps argv[1] from being read when no argument was given.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "build") return BuildCommand(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "list") return ListCommand(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "textures") return TexturesCommand(argv[2], argv[3]);
    return Usage();
}
