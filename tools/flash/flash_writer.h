// Writers of the interface's Flash files: SWF movies of the player's subset
// from a readable source, "CLIP" wrappers with their zlib textures, the
// Flash package and the text package of the bigfile.
//
// The movie source, one statement a line ('#' starts a comment; numbers are
// stage pixels, colours RRGGBB or RRGGBBAA):
//   movie <width> <height> <frames-per-second> [compressed]
//   background <colour>
//   shape <id> <colour> | shape <id> bitmap <bitmap-id> <scale>
//     move <x> <y> | line <x> <y> | curve <cx> <cy> <x> <y> | close
//   end
//   bitmap <id> <width> <height> <colour>...       (row after row)
//   font <id> <name> [<TrueType file> <characters...>]   (glyph outlines of
//     those characters, or a name only, for the font map to resolve)
//   text <id> <x0> <y0> <x1> <y1> <height>[:<font-id>] <colour> <left|right|centre> <variable|-> [text...]
//   place <depth> <id> <x> <y> [scale <sx> <sy>] [colour <mr> <mg> <mb> <ma> <ar> <ag> <ab> <aa>]
//   move <depth> <x> <y> [scale <sx> <sy>] [colour ...]   (outside a shape)
//   remove <depth>
//   frame
//   tag <code> <hex bytes>                           (any other tag, as is)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FlashWriter {

using Bytes = std::vector<uint8_t>;

// The SWF file of a source; false with `error` naming the line.
bool CompileMovie(const std::string& source, Bytes* swf, std::string* error);

struct ClipTexture {
    std::string name;
    uint32_t width = 0, height = 0;
    Bytes pixels;  // the unpacked texture data (16-bit words, written little-endian)
};
// A "CLIP" wrapper of a version 1 to 3 around a SWF file.
Bytes BuildClip(uint32_t version, const std::vector<ClipTexture>& textures, const Bytes& swf);

struct PackageEntry {
    std::string name;  // base name, no extension, at most 64 bytes
    Bytes data;
};
// The Flash package's content: package word 1, the table, the data.
Bytes BuildPackage(const std::vector<PackageEntry>& entries);

struct TextEntry {
    std::u16string key;
    std::vector<std::u16string> columns;  // one text a column
};
// The text package's content with `columns` columns.
Bytes BuildTextPackage(uint32_t columns, const std::vector<TextEntry>& entries);
// Texts from a table: a line a key, then one text a column, separated by
// tabs, in UTF-8; empty lines and lines starting with '#' are left out.
std::vector<TextEntry> ParseTextTable(const std::string& table);

}  // namespace FlashWriter
