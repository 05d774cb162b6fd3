// The bitmap-font writer (see font_writer.h).
#include "tools/font/font_writer.h"

#include <bit>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace FontWriter {
namespace {

// Turns a TrueType font into two byte buffers, a texture and a descriptor, that agree on where
// each glyph lies. RenderTrueType has to run first: it lays out glyph cells left to right and top
// to bottom, draws coverage into the image's alpha and records each cell's texture coordinates.
// WriteDescriptor then serialises the coordinates and TextureFile the pixels. The image in memory
// keeps its top row first while v grows upward, so the coordinates match the texture only because
// TextureFile reverses the rows.
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;
constexpr uint16_t kFontFlag = 0x0040;
constexpr uint32_t kPadding = 1;  // empty texels around each cell

void Put32(Bytes& out, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 otherwise, so 1 comes out as
        // 00 00 00 01 or 01 00 00 00 whatever the host's own order is.
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}
void PutFloat(Bytes& out, float value, bool bigEndian) { Put32(out, std::bit_cast<uint32_t>(value), bigEndian); }

}  // namespace

Bytes WriteDescriptor(const Descriptor& d, bool bigEndian) {
    Bytes out = {'F', 'O', 'N', 'T', 'D', 'E', 'S', 'C'};
    Put32(out, d.version, bigEndian);
    for (const Glyph& g : d.glyphs) {
        Put32(out, g.code, bigEndian);
        PutFloat(out, g.uLeft, bigEndian);
        PutFloat(out, g.vLower, bigEndian);
        PutFloat(out, g.uRight, bigEndian);
        PutFloat(out, g.vUpper, bigEndian);
    }
    // Without spacings the extra marker is left out as well: one glyph alone takes 12 + 20 + 4 =
    // 36 bytes, and one spacing adds 4 + 12. Version 0 drops the spacings without an error.
    if (d.version >= 1 && !d.spacings.empty()) {
        Put32(out, kEndMarker, bigEndian);
        for (const Spacing& s : d.spacings) {
            Put32(out, s.code, bigEndian);
            PutFloat(out, s.left, bigEndian);
            PutFloat(out, s.right, bigEndian);
        }
    }
    Put32(out, kEndMarker, bigEndian);
    return out;
}

bool RenderTrueType(const std::string& path, uint32_t pixelHeight, uint32_t width, uint32_t height, uint32_t first,
                    uint32_t last, Font* font, std::string* error) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        *error = "FreeType does not start";
        return false;
    }
    FT_Face face = nullptr;
    bool ok = false;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        *error = "cannot read the font " + path;
    } else if (FT_Set_Pixel_Sizes(face, 0, pixelHeight) != 0) {
        *error = "the font has no size " + std::to_string(pixelHeight);
    } else {
        // White also fills the transparent texels, so alpha alone tells a glyph from the
        // background.
        font->image = {width, height, Bytes(size_t{width} * height * 4, 0)};
        for (size_t i = 0; i < font->image.rgba.size(); i += 4) font->image.rgba[i] = font->image.rgba[i + 1] =
            font->image.rgba[i + 2] = 255;
        font->descriptor = Descriptor{};
        // FreeType's metrics are in 1/64 pixel, so the shift by 6 leaves whole pixels: 1472
        // becomes 23.
        const int32_t ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
        const uint32_t cellHeight = static_cast<uint32_t>((face->size->metrics.height >> 6)) + 2 * kPadding;
        uint32_t penX = 0, penY = 0;
        ok = true;
        for (uint32_t code = first; code <= last && ok; ++code) {
            // Codes 128 to 255 are Latin-1, which Unicode keeps at the same numbers.
            if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) continue;
            // The slot belongs to the face and the next FT_Load_Char overwrites it, so its
            // contents are used up within this pass.
            const FT_GlyphSlot slot = face->glyph;
            const uint32_t advance = static_cast<uint32_t>(slot->advance.x >> 6);
            const uint32_t cellWidth = advance + 2 * kPadding;
            // A cell that ends exactly at the right edge still fits. In a width of 64, a 16-texel
            // cell at 48 stays, and one at 50 starts the next row.
            if (penX + cellWidth > width) {
                penX = 0;
                penY += cellHeight;
            }
            if (penY + cellHeight > height) {
                *error = "the glyphs do not fit " + std::to_string(width) + " x " + std::to_string(height);
                ok = false;
                break;
            }
            const FT_Bitmap& bitmap = slot->bitmap;
            for (uint32_t row = 0; row < bitmap.rows; ++row) {
                for (uint32_t col = 0; col < bitmap.width; ++col) {
                    // Signed arithmetic is needed because bitmap_left is negative for glyphs that
                    // reach left of their origin.
                    const int32_t x = static_cast<int32_t>(penX + kPadding) + slot->bitmap_left + static_cast<int32_t>(col);
                    // bitmap_top counts up from the baseline. With an ascender of 23 and a top of
                    // 18, the bitmap's first row lands 5 texels below the cell's padding.
                    const int32_t y = static_cast<int32_t>(penY + kPadding) + ascender - slot->bitmap_top + static_cast<int32_t>(row);
                    if (x < 0 || y < 0 || x >= static_cast<int32_t>(width) || y >= static_cast<int32_t>(height)) continue;
                    const uint8_t coverage = bitmap.buffer[row * static_cast<uint32_t>(bitmap.pitch) + col];
                    uint8_t& alpha = font->image.rgba[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4 + 3];
                    // Glyphs may hang over into a neighbour's cell, and keeping the larger
                    // coverage stops a faint edge from erasing what is already drawn.
                    if (coverage > alpha) alpha = coverage;
                }
            }
            Glyph g;
            g.code = code;
            // The coordinates leave out the padding: at penX 0, an advance of 8 in a width of 256
            // gives 1/256 to 9/256.
            g.uLeft = static_cast<float>(penX + kPadding) / static_cast<float>(width);
            g.uRight = static_cast<float>(penX + kPadding + advance) / static_cast<float>(width);
            // v grows upward: the cell's top row has the larger v.
            g.vUpper = 1.0f - static_cast<float>(penY + kPadding) / static_cast<float>(height);
            g.vLower = 1.0f - static_cast<float>(penY + cellHeight - kPadding) / static_cast<float>(height);
            font->descriptor.glyphs.push_back(g);
            penX += cellWidth;
        }
    }
    // The face goes before its library, because FT_Done_FreeType also destroys the faces still
    // open.
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

Bytes TextureFile(const Font& font, uint32_t descriptorKey, TexWriter::Form form) {
    TexWriter::Trailer trailer;
    trailer.flags = kFontFlag;
    trailer.kind = TexWriter::Raw;
    trailer.format = TexWriter::kFormat32;
    // The trailer holds 16-bit sizes, so the image must stay below 65536 texels each way.
    trailer.width = static_cast<uint16_t>(font.image.width);
    trailer.height = static_cast<uint16_t>(font.image.height);
    trailer.reserved = descriptorKey;
    // Rows from the bottom up, so that v grows upward in the texture as it
    // does in the descriptor.
    TplWriter::Image flipped = font.image;
    const size_t row = size_t{font.image.width} * 4;
    for (uint32_t y = 0; y < font.image.height; ++y)
        std::memcpy(flipped.rgba.data() + y * row, font.image.rgba.data() + (font.image.height - 1 - y) * row, row);
    return TexWriter::File(trailer, TexWriter::Bgra(flipped), form);
}

}  // namespace FontWriter
