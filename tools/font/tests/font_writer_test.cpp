// The font writer: DejaVu Sans renders into a texture whose glyph cells hold
// coverage where the descriptor says, and the descriptor's layout.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "tools/font/font_writer.h"

namespace {

// Checks the descriptor bytes at fixed offsets, then renders a real font and compares the image
// with the descriptor that came with it. This helper reads little-endian words, the order
// WriteDescriptor uses by default. The rendering test needs the DejaVu Sans file at the path in
// kDejaVuSans.
uint32_t Le32(const FontWriter::Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(FontWriter, DescriptorLayoutHasGlyphsThenSpacingsBetweenMarkers) {
    FontWriter::Descriptor d;
    d.version = 1;
    d.glyphs = {{65, 0.25f, 0.5f, 0.375f, 0.75f}};
    d.spacings = {{97, 0.01f, 0.1f}};
    const FontWriter::Bytes b = FontWriter::WriteDescriptor(d);
    ASSERT_EQ(b.size(), 8u + 4 + 20 + 4 + 12 + 4);
    EXPECT_EQ(std::memcmp(b.data(), "FONTDESC", 8), 0);
    EXPECT_EQ(Le32(b, 8), 1u);
    EXPECT_EQ(Le32(b, 12), 65u);
    EXPECT_EQ(std::bit_cast<float>(Le32(b, 16)), 0.25f);
    EXPECT_EQ(std::bit_cast<float>(Le32(b, 20)), 0.5f);  // v lower before u right
    // The glyph record starts at 12 and takes 20 bytes, so the first marker is at 32.
    EXPECT_EQ(Le32(b, 32), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(b, 36), 97u);
    EXPECT_EQ(Le32(b, b.size() - 4), 0xFFFFFFFFu);
}

TEST(FontWriter, DejaVuGlyphCellsHoldTheirCoverage) {
    FontWriter::Font font;
    std::string error;
    ASSERT_TRUE(FontWriter::RenderTrueType(FontWriter::kDejaVuSans, 24, 256, 256, 32, 127, &font, &error)) << error;
    // Codes 32 to 127 inclusive make 96 glyphs.
    ASSERT_EQ(font.descriptor.glyphs.size(), 96u);
    const auto coverage = [&](const FontWriter::Glyph& g) {
        uint32_t sum = 0;
        // Dividing by 256 is exact in a float, so multiplying back gives whole texels and the cast
        // loses nothing. The image has its top row first, hence 1 - v for the rows.
        const uint32_t x0 = uint32_t(g.uLeft * 256), x1 = uint32_t(g.uRight * 256);
        const uint32_t y0 = uint32_t((1 - g.vUpper) * 256), y1 = uint32_t((1 - g.vLower) * 256);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) sum += font.image.rgba[(y * 256 + x) * 4 + 3];
        return sum;
    };
    for (const FontWriter::Glyph& g : font.descriptor.glyphs) {
        SCOPED_TRACE(g.code);
        EXPECT_LT(g.uLeft, g.uRight);
        EXPECT_LT(g.vLower, g.vUpper);
        if (g.code == ' ') {
            // A space has an advance but no ink, so this also shows that no neighbour spills into
            // its cell.
            EXPECT_EQ(coverage(g), 0u);
        } else if (g.code < 127) {
            // Code 127 is a control code, so its cell is not checked for ink.
            EXPECT_GT(coverage(g), 0u);
        }
    }
    // Not past the texture: a second, wider glyph set needs more room.
    EXPECT_FALSE(FontWriter::RenderTrueType(FontWriter::kDejaVuSans, 96, 64, 64, 32, 127, &font, &error));
}

}  // namespace
