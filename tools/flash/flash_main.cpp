// The Flash file command:
//   flash movie <source.txt> <out.swf>
//   flash clip <version> <movie.swf> <out.clip> [<name> <width> <height> <pixels.bin>]...
//   flash package <out.bin> <name>=<file>...
//   flash texts <out.bin> <columns> <texts.tsv>   (key, then one text a column, tab-separated, UTF-8)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/flash/flash_writer.h"

namespace {

// Loads the whole file in binary mode, replacing whatever `out` held. False means the file could
// not be opened; an empty file succeeds and leaves `out` empty.
bool ReadFile(const std::string& path, FlashWriter::Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Binary mode keeps the platform from translating newline bytes inside the data. One check at the
// end also covers a path that cannot be opened, since the stream is then already in a failed
// state.
bool WriteFile(const std::string& path, const FlashWriter::Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// Exit code 2 marks a wrong command line; Fail returns 1 for a command that was understood but did
// not succeed.
int Usage() {
    std::fprintf(stderr,
                 "usage: flash movie <source> <out.swf>\n"
                 "       flash clip <version> <movie.swf> <out> [<name> <width> <height> <pixels>]...\n"
                 "       flash package <out> <name>=<file>...\n"
                 "       flash texts <out> <columns> <texts.tsv>\n");
    return 2;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "flash: %s\n", what.c_str());
    return 1;
}

}  // namespace

// Each command tests its name and its argument count together, so a known command with the wrong
// count falls through to the usage text at the end.
int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    FlashWriter::Bytes out;
    if (command == "movie" && argc == 4) {
        FlashWriter::Bytes source;
        if (!ReadFile(argv[2], &source)) return Fail(std::string("cannot read ") + argv[2]);
        std::string error;
        // The output path is opened only after the compile succeeds, so an error in the source
        // leaves an earlier output file as it was.
        if (!FlashWriter::CompileMovie(std::string(source.begin(), source.end()), &out, &error)) {
            return Fail(std::string(argv[2]) + ": " + error);
        }
        return WriteFile(argv[3], out) ? 0 : Fail(std::string("cannot write ") + argv[3]);
    }
    // Textures come in groups of four arguments after the first five: argc 5 means no texture, 9
    // means one, 13 means two. Any other count is a usage error.
    if (command == "clip" && argc >= 5 && (argc - 5) % 4 == 0) {
        FlashWriter::Bytes swf;
        if (!ReadFile(argv[3], &swf)) return Fail(std::string("cannot read ") + argv[3]);
        std::vector<FlashWriter::ClipTexture> textures;
        for (int i = 5; i + 3 < argc; i += 4) {
            FlashWriter::ClipTexture t;
            t.name = argv[i];
            t.width = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
            t.height = static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
            if (!ReadFile(argv[i + 3], &t.pixels)) return Fail(std::string("cannot read ") + argv[i + 3]);
            textures.push_back(std::move(t));
        }
        out = FlashWriter::BuildClip(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), textures, swf);
        return WriteFile(argv[4], out) ? 0 : Fail(std::string("cannot write ") + argv[4]);
    }
    if (command == "package" && argc >= 3) {
        std::vector<FlashWriter::PackageEntry> entries;
        // With no entries the loop does not run and a package with an empty table is written.
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            // The position of the first '=' is also the length of the name, which must be 1 to 64
            // bytes to fit the fixed 64-byte field of the package table. Later '=' signs belong to
            // the file path.
            if (eq == std::string::npos || eq == 0 || eq > 64) return Fail("bad entry " + arg);
            FlashWriter::PackageEntry e;
            e.name = arg.substr(0, eq);
            if (!ReadFile(arg.substr(eq + 1), &e.data)) return Fail("cannot read " + arg.substr(eq + 1));
            entries.push_back(std::move(e));
        }
        return WriteFile(argv[2], FlashWriter::BuildPackage(entries)) ? 0 : Fail(std::string("cannot write ") + argv[2]);
    }
    if (command == "texts" && argc == 5) {
        FlashWriter::Bytes tsv;
        if (!ReadFile(argv[4], &tsv)) return Fail(std::string("cannot read ") + argv[4]);
        const std::vector<FlashWriter::TextEntry> entries =
            FlashWriter::ParseTextTable(std::string(tsv.begin(), tsv.end()));
        // This count, not the table, fixes how many texts each key gets in the output.
        const auto columns = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        return WriteFile(argv[2], FlashWriter::BuildTextPackage(columns, entries)) ? 0
                                                                                   : Fail(std::string("cannot write ") + argv[2]);
    }
    return Usage();
}
