// The bitmap-font writer: a font for the text visuals is a texture holding
// the glyphs (marked as a font, its trailer's reserved word naming the
// descriptor file) and a "FONTDESC" descriptor file saying which part of
// the texture each character code uses. Glyphs are rendered from a
// TrueType font through FreeType. Multi-byte fields are in the bigfile's
// byte order (little-endian) unless asked otherwise. A host tool: the tests,
// the fuzzer's seeds and the sample disc use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tpl/tex_writer.h"

namespace FontWriter {

using Bytes = std::vector<uint8_t>;

struct Glyph {
    uint32_t code = 32;  // 32 to 255 in a valid file
    float uLeft = 0, vLower = 0, uRight = 0, vUpper = 0;
};
struct Spacing {
    uint32_t code = 32;
    float left = 0, right = 0;  // u units
};
struct Descriptor {
    uint32_t version = 1;
    std::vector<Glyph> glyphs;
    std::vector<Spacing> spacings;  // written only from version 1
};

// "FONTDESC", the version, the glyph records, (version >= 1) an end marker
// and the spacing records, then the end marker 0xFFFFFFFF.
Bytes WriteDescriptor(const Descriptor& descriptor, bool bigEndian = false);

struct Font {
    TplWriter::Image image;  // white glyphs, coverage in alpha
    Descriptor descriptor;
};

// Renders the codes [first, last] of a TrueType font at a pixel height into a
// texture of width x height texels, one row of cells after the other; v
// runs upward (v upper is the cell's top row). False (error set) when the
// font cannot be read or the glyphs do not fit.
[[nodiscard]] bool RenderTrueType(const std::string& path, uint32_t pixelHeight, uint32_t width, uint32_t height,
                                  uint32_t first, uint32_t last, Font* font, std::string* error);

// The font's texture file: 32-bit raw pixels stored from the bottom row up
// (v grows upward), the font flag, the descriptor's key in the trailer's
// reserved word.
Bytes TextureFile(const Font& font, uint32_t descriptorKey, TexWriter::Form form);

// Debian's DejaVu Sans, the sample disc's font.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace FontWriter
