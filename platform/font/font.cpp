// The ROM-font stand-in: renders Latin-1 glyphs with FreeType into 24 x 24
// cells of one 4-bit sheet in the caller's buffer. The last font filled is
// the one OSGetFontTexture reads, as on the console.
#include "platform/font/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

namespace {

// Draws codes 0x20 to 0xFF of one TrueType file into the caller's buffer, laid out as header,
// width table, then sheet. OSInitFont runs Render and, on success, keeps the buffer's address in
// g_font; OSGetFontTexture and OSGetFontWidth then find a character's cell and advance through
// that header. The buffer stays the caller's, so it must outlive the lookups.
constexpr char kDefaultFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr uint16_t kFirstChar = 0x20;
constexpr uint16_t kLastChar = 0xFF;
constexpr uint16_t kCell = 24;
constexpr uint16_t kColumns = 16;
constexpr uint16_t kRows = 14;          // 224 cells: 0x20 to 0xFF
constexpr uint32_t kPixelSize = 18;     // em size: capitals about 13 pixels tall
constexpr uint32_t kGxI4 = 0;

std::string g_fontFile = kDefaultFontFile;
const OSFontHeader* g_font = nullptr;

// Texel (x, y) of an I4 sheet `width` texels wide: 8 x 8 tiles of 32 bytes.
void PutI4(uint8_t* sheet, uint32_t width, uint32_t x, uint32_t y, uint8_t value) {
    // With width 384, texel (25, 48) falls in tile 6 * 48 + 3 = 291 at inside 1, so byte 9312, low
    // half. The width must be a multiple of 8, or the tile rows would overlap.
    const uint32_t tile = (y / 8) * (width / 8) + x / 8;
    const uint32_t inside = (y % 8) * 8 + x % 8;
    uint8_t& byte = sheet[tile * 32 + inside / 2];
    // Two texels share a byte, the even one in the high half, and the mask keeps the other. A
    // value above 15 at an odd texel would spill into its neighbour.
    if (inside % 2 == 0) byte = static_cast<uint8_t>((byte & 0x0F) | value << 4);
    else byte = static_cast<uint8_t>((byte & 0xF0) | value);
}

// Codes 0x7F to 0x9F get a '?' drawn in their own cells, so GlyphIndex needs no special case for
// them.
uint16_t DrawnCode(uint16_t code) {
    return code < kFirstChar || code > kLastChar || (code >= 0x7F && code <= 0x9F) ? '?' : code;
}

bool Render(OSFontHeader* header) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        OSReport("Font: FreeType did not start\n");
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, g_fontFile.c_str(), 0, &face) != 0) {
        OSReport("Font: cannot read '%s'\n", g_fontFile.c_str());
        FT_Done_FreeType(library);
        return false;
    }
    bool ok = FT_Set_Pixel_Sizes(face, 0, kPixelSize) == 0;
    // FreeType gives these in 1/64 pixel; adding 63 before the shift rounds up, so 1100 becomes
    // 18. The descender is negative below the baseline, hence its sign change.
    const uint16_t ascent = static_cast<uint16_t>((face->size->metrics.ascender + 63) >> 6);
    const uint16_t descent = static_cast<uint16_t>((-face->size->metrics.descender + 63) >> 6);
    auto* base = reinterpret_cast<uint8_t*>(header);
    uint8_t* widths = base + sizeof(OSFontHeader);
    // Rounded up to 32 bytes: 64 + 224 = 288 is already a multiple, and the sheet's 64512 bytes
    // then end at 64800.
    const uint32_t sheetAt = (sizeof(OSFontHeader) + (kLastChar - kFirstChar + 1) + 31) & ~31u;
    uint8_t* sheet = base + sheetAt;
    const uint32_t sheetWidth = kColumns * kCell, sheetHeight = kRows * kCell;
    const uint32_t sheetSize = sheetWidth * sheetHeight / 2;
    static_assert((sizeof(OSFontHeader) + 224 + 31) / 32 * 32 + kColumns * kCell * kRows * kCell / 2 <=
                  OS_FONT_SIZE_ANSI);
    // PutI4 touches only texels under a glyph bitmap, so ink from an earlier fill would otherwise
    // remain.
    std::memset(sheet, 0, sheetSize);
    uint16_t widest = 0;
    for (uint16_t code = kFirstChar; ok && code <= kLastChar; ++code) {
        const uint32_t index = code - kFirstChar;
        const uint32_t cellX = (index % kColumns) * kCell, cellY = (index / kColumns) * kCell;
        if (FT_Load_Char(face, DrawnCode(code), FT_LOAD_RENDER) != 0) {
            OSReport("Font: no glyph for 0x%02X in '%s'\n", code, g_fontFile.c_str());
            ok = false;
            break;
        }
        const FT_GlyphSlot glyph = face->glyph;
        const uint16_t advance = static_cast<uint16_t>(
            std::min<long>((glyph->advance.x + 63) >> 6, kCell));
        widths[index] = static_cast<uint8_t>(advance);
        widest = std::max(widest, advance);
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (uint32_t row = 0; row < bitmap.rows; ++row) {
            // The baseline is at row ascent of the cell and the bitmap starts bitmap_top above it:
            // with 17 and 13, row 0 lands on 4. Ink outside the cell is dropped, or it would mark
            // a neighbour.
            const int y = static_cast<int>(ascent) - glyph->bitmap_top + static_cast<int>(row);
            if (y < 0 || y >= kCell) continue;
            for (uint32_t col = 0; col < bitmap.width; ++col) {
                const int x = glyph->bitmap_left + static_cast<int>(col);
                if (x < 0 || x >= kCell) continue;
                const uint8_t grey = bitmap.buffer[static_cast<long>(row) * bitmap.pitch + col];
                PutI4(sheet, sheetWidth, cellX + static_cast<uint32_t>(x),
                      cellY + static_cast<uint32_t>(y), static_cast<uint8_t>(grey >> 4));
            }
        }
    }
    // The face goes first: FT_Done_FreeType also frees the library's faces, so the reverse order
    // would use a freed one.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok) return false;
    OSFontHeader h{};
    h.fontType = OS_FONT_ENCODE_ANSI;
    h.firstChar = kFirstChar;
    h.lastChar = kLastChar;
    h.invalChar = '?';
    h.ascent = ascent;
    h.descent = descent;
    h.width = widest;
    h.leading = static_cast<uint16_t>(ascent + descent);
    h.cellWidth = kCell;
    h.cellHeight = kCell;
    h.sheetSize = sheetSize;
    h.sheetFormat = kGxI4;
    h.sheetColumn = kColumns;
    h.sheetRow = kRows;
    h.sheetWidth = static_cast<uint16_t>(sheetWidth);
    h.sheetHeight = static_cast<uint16_t>(sheetHeight);
    h.sheetCount = 1;
    h.widthTable = sizeof(OSFontHeader);
    h.sheetImage = sheetAt;
    *header = h;
    return true;
}

// The glyph index of the character at `string`, or -1 at its end.
int32_t GlyphIndex(const OSFontHeader& font, const char* string) {
    if (string == nullptr || *string == '\0') return -1;
    // Through uint8_t because char may be signed: 0xE9 would otherwise become 0xFFE9 and be taken
    // for an invalid code.
    uint16_t code = static_cast<uint8_t>(*string);
    if (code < font.firstChar || code > font.lastChar) code = font.invalChar;
    return code - font.firstChar;
}

}  // namespace

BOOL OSInitFont(OSFontHeader* fontData) {
    if (fontData == nullptr) return 0;
    // Forgets a font about to be overwritten, so a failed refill leaves none loaded. A failure on
    // another buffer keeps the previous font.
    if (g_font == fontData) g_font = nullptr;
    if (!Render(fontData)) {
        std::memset(fontData, 0, sizeof(OSFontHeader));
        return 0;
    }
    g_font = fontData;
    return 1;
}

uint16_t OSGetFontEncode() { return OS_FONT_ENCODE_ANSI; }

const char* OSGetFontTexture(const char* string, void** image, int32_t* x, int32_t* y,
                             int32_t* width) {
    if (g_font == nullptr) return string;
    const OSFontHeader& font = *g_font;
    const int32_t index = GlyphIndex(font, string);
    if (index < 0) return string;
    const auto* base = reinterpret_cast<const uint8_t*>(&font);
    // For 'a' (0x61) the index is 65: column 1 of row 4, so x 24 and y 96, with its width at byte
    // 64 + 65 = 129.
    const int32_t perSheet = font.sheetColumn * font.sheetRow;
    const int32_t cell = index % perSheet;
    if (image != nullptr) {
        *image = const_cast<uint8_t*>(base + font.sheetImage +
                                      static_cast<size_t>(index / perSheet) * font.sheetSize);
    }
    if (x != nullptr) *x = (cell % font.sheetColumn) * font.cellWidth;
    if (y != nullptr) *y = (cell / font.sheetColumn) * font.cellHeight;
    if (width != nullptr) *width = base[font.widthTable + index];
    return string + 1;
}

const char* OSGetFontWidth(const char* string, int32_t* width) {
    return OSGetFontTexture(string, nullptr, nullptr, nullptr, width);
}

void OSHostSetFontFile(const std::string& path) { g_fontFile = path; }

// A reference to the live setting, which the next OSHostSetFontFile changes; copy it to restore it
// later.
const std::string& OSHostGetFontFile() { return g_fontFile; }
