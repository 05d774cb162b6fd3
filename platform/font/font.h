// The console's ROM font as this program reads it: OSInitFont fills the
// caller's buffer with a header, a width table and one sheet of glyph cells
// in GX 4-bit intensity, and OSGetFontTexture / OSGetFontWidth walk a string
// one character at a time. The host has no ROM: the sheet is rendered at
// OSInitFont from a TrueType font of the Debian system through FreeType
// (the file is OSHostSetFontFile's, DejaVu Sans by default). Any thread once
// the buffer is filled; OSInitFont itself is not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/os.h"

// Bytes the caller allocates for the font (32-byte aligned).
constexpr uint32_t OS_FONT_SIZE_ANSI = 131360;
constexpr uint16_t OS_FONT_ENCODE_ANSI = 0;

// The font in the caller's buffer:
//
//   offset  size  field
//   0       64    OSFontHeader
//   64      n     width table: one byte a character, firstChar to lastChar
//   (32-aligned)  the sheet: sheetRow x sheetColumn cells of cellWidth x
//                 cellHeight texels, row after row of cells, GX I4 tiles
//
// Offsets in the header count from the header's first byte.
struct OSFontHeader {
    uint16_t fontType;     // OS_FONT_ENCODE_ANSI
    uint16_t firstChar;    // first code with a glyph
    uint16_t lastChar;     // last code with a glyph
    uint16_t invalChar;    // drawn for codes outside, and for 0x7F to 0x9F
    uint16_t ascent;       // pixels above the baseline
    uint16_t descent;      // pixels below it
    uint16_t width;        // the widest glyph's advance
    uint16_t leading;      // line height
    uint16_t cellWidth;
    uint16_t cellHeight;
    uint32_t sheetSize;    // bytes of one sheet
    uint16_t sheetFormat;  // a GX texel format: 0, 4-bit intensity
    uint16_t sheetColumn;  // cells a row
    uint16_t sheetRow;     // rows of cells
    uint16_t sheetWidth;   // texels
    uint16_t sheetHeight;
    uint16_t sheetCount;
    uint32_t widthTable;   // offset of the width table
    uint32_t sheetImage;   // offset of the first sheet
    uint8_t reserved[20];
};
static_assert(sizeof(OSFontHeader) == 64);
static_assert(offsetof(OSFontHeader, sheetSize) == 20);
static_assert(offsetof(OSFontHeader, widthTable) == 36);

// Fills `fontData` (OS_FONT_SIZE_ANSI bytes). FALSE, with a log line and the
// header zeroed, when the font file cannot be read or rendered.
BOOL OSInitFont(OSFontHeader* fontData);
uint16_t OSGetFontEncode();
// The character at `string`: its sheet, its cell's top-left texel in the
// sheet and its advance in pixels. Returns the next character; at the end of
// the string (or without a loaded font) returns `string` and leaves the
// outputs unchanged.
const char* OSGetFontTexture(const char* string, void** image, int32_t* x, int32_t* y,
                             int32_t* width);
// The advance of the character at `string` only; returns the next character.
const char* OSGetFontWidth(const char* string, int32_t* width);

// Host control: the TrueType file the font is rendered from (takes effect at
// the next OSInitFont).
void OSHostSetFontFile(const std::string& path);
const std::string& OSHostGetFontFile();
