// The ROM-font stand-in: the layout the error screen reads, glyph cells with
// their ink, widths, the walk along a string, and a
// missing font file refused.
#include <gtest/gtest.h>

#include <vector>

#include "platform/font/font.h"

namespace {

// Renders the font into aligned heap buffers and checks the result through the public calls and by
// reading texels back from the sheet. TexelI4 undoes the tiling and InkInRect sums a cell, so
// glyphs are compared by total ink, not by exact shape. The tests share the process-wide font path
// and loaded font, so each fills its own buffer and the second puts the path back.
struct FontBuffer {
    // The 32 spare bytes leave room for Header to move the start up by as much as 31.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(OS_FONT_SIZE_ANSI + 32);
    OSFontHeader* Header() {
        auto at = reinterpret_cast<uintptr_t>(bytes.data());
        return reinterpret_cast<OSFontHeader*>((at + 31) & ~uintptr_t{31});
    }
};

// The 4-bit intensity of texel (x, y) of an I4 sheet.
uint8_t TexelI4(const uint8_t* sheet, uint32_t width, uint32_t x, uint32_t y) {
    const uint32_t tile = (y / 8) * (width / 8) + x / 8, inside = (y % 8) * 8 + x % 8;
    const uint8_t byte = sheet[tile * 32 + inside / 2];
    return inside % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

uint32_t InkInRect(const uint8_t* sheet, uint32_t width, uint32_t x0, uint32_t y0, uint32_t w,
                   uint32_t h) {
    uint32_t ink = 0;
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) ink += TexelI4(sheet, width, x, y);
    }
    return ink;
}

TEST(FontTest, InitFillsTheLayoutAndGlyphsStayInTheirCells) {
    FontBuffer buffer;
    OSFontHeader* font = buffer.Header();
    // An assertion, since the checks below read a header that a failed fill leaves zeroed.
    ASSERT_TRUE(OSInitFont(font));
    EXPECT_EQ(font->firstChar, 0x20);
    EXPECT_EQ(font->lastChar, 0xFF);
    EXPECT_EQ(font->cellWidth, 24);
    EXPECT_EQ(font->cellHeight, 24);
    EXPECT_EQ(font->sheetFormat, 0) << "GX 4-bit intensity";
    EXPECT_EQ(font->sheetWidth, 16 * 24);
    EXPECT_EQ(font->sheetImage % 32, 0u);
    EXPECT_LE(font->sheetImage + font->sheetSize, OS_FONT_SIZE_ANSI);

    void* image = nullptr;
    int32_t x = -1, y = -1, width = -1;
    const char text[] = "A ";
    const char* next = OSGetFontTexture(text, &image, &x, &y, &width);
    EXPECT_EQ(next, text + 1);
    // 'A' is code 0x41, glyph 33: column 1 of row 2.
    EXPECT_EQ(x, 24);
    EXPECT_EQ(y, 48);
    EXPECT_GT(width, 8);
    EXPECT_LE(width, 24);
    const auto* sheet = static_cast<const uint8_t*>(image);
    EXPECT_EQ(sheet, reinterpret_cast<uint8_t*>(font) + font->sheetImage);
    EXPECT_GT(InkInRect(sheet, font->sheetWidth, 24, 48, 24, 24), 100u) << "'A' has ink";
    // Also shows that '!' to the right and '0' below did not spill into this cell.
    EXPECT_EQ(InkInRect(sheet, font->sheetWidth, 0, 0, 24, 24), 0u) << "the space has none";
    int32_t spaceWidth = 0;
    EXPECT_EQ(OSGetFontWidth(next, &spaceWidth), text + 2);
    EXPECT_GT(spaceWidth, 0);
    EXPECT_LT(spaceWidth, width);
    int32_t narrow = 0, wide = 0;
    OSGetFontWidth("i", &narrow);
    OSGetFontWidth("W", &wide);
    EXPECT_LT(narrow, wide);

    // The end of the string changes nothing.
    x = -7;
    // The -7 differs from the 24 stored earlier, so a write at the terminator would show.
    EXPECT_EQ(OSGetFontTexture(text + 2, &image, &x, &y, &width), text + 2);
    EXPECT_EQ(x, -7);
    // Codes without a glyph of their own are drawn as '?'.
    int32_t qx = 0, qy = 0, cx = 0, cy = 0;
    OSGetFontTexture("?", nullptr, &qx, &qy, nullptr);
    // Code 0x85 is index 101, cell (120, 144), while '?' is index 31, cell (360, 24): equal ink
    // comes from two separate drawings.
    const char control[] = {static_cast<char>(0x85), 0};
    OSGetFontTexture(control, &image, &cx, &cy, nullptr);
    EXPECT_EQ(InkInRect(sheet, font->sheetWidth, static_cast<uint32_t>(qx), static_cast<uint32_t>(qy), 24, 24),
              InkInRect(sheet, font->sheetWidth, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), 24, 24));
}

TEST(FontTest, MissingFontFileIsRefused) {
    // Held as a copy, since a reference would follow the change on the next line.
    const std::string previous = OSHostGetFontFile();
    OSHostSetFontFile("/nonexistent/font.ttf");
    FontBuffer buffer;
    // The buffer starts as zeros, so a non-zero value is needed to prove the clearing.
    buffer.Header()->cellWidth = 99;
    EXPECT_FALSE(OSInitFont(buffer.Header()));
    EXPECT_EQ(buffer.Header()->cellWidth, 0) << "the header is cleared";
    // Restored before the last check, which shows that a failed fill does not prevent a later one.
    OSHostSetFontFile(previous);
    FontBuffer good;
    EXPECT_TRUE(OSInitFont(good.Header()));
}

}  // namespace
