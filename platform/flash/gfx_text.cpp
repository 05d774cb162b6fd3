// Text fields: every field shows its text on one line in the field's colour,
// in the glyph outlines of its font when one is found, else in the console's
// ROM font (platform/font) scaled from the font's line height to the field's
// font height. The ROM font is filled once, on the first text drawn, into a
// buffer the player keeps for the process.
#include <cstdlib>
#include <vector>

#include "platform/flash/gfx.h"
#include "platform/flash/gfx_local.h"
#include "platform/font/font.h"

std::string flash_Utf8(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) flash_AppendUtf8(&out, c);
    return out;
}

namespace {

const OSFontHeader* RomFont() {
    static std::vector<uint8_t>* buffer = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        buffer = new std::vector<uint8_t>(OS_FONT_SIZE_ANSI + 32);
        auto* header = reinterpret_cast<OSFontHeader*>((reinterpret_cast<uintptr_t>(buffer->data()) + 31) & ~uintptr_t(31));
        if (!OSInitFont(header)) {
            delete buffer;
            buffer = nullptr;
        }
    }
    if (buffer == nullptr) return nullptr;
    return reinterpret_cast<const OSFontHeader*>((reinterpret_cast<uintptr_t>(buffer->data()) + 31) & ~uintptr_t(31));
}

}  // namespace

// A line of glyph outlines, the font's height the field's, on a baseline
// one ascent below the field's top.
static void flash_DrawGlyphs(GRenderer* renderer, const swf::EditText& field, const std::u16string& text,
                             const swf::Font& font, const swf::Matrix& matrix, GColor colour) {
    const float size = field.height;
    const swf::Glyph* space = font.Find(u' ');
    const float missing = space != nullptr ? space->advance : 0.5f;
    float width = 0;
    for (const char16_t c : text) {
        const swf::Glyph* glyph = font.Find(c);
        width += (glyph != nullptr ? glyph->advance : missing) * size;
    }
    float x = field.xMin;
    if (field.align == 1) x = field.xMax - width;
    else if (field.align == 2) x = (field.xMin + field.xMax - width) * 0.5f;
    const float baseline = field.yMin + font.ascent * size;
    const GRenderer::Frame& f = renderer->GetFrame();
    const swf::Matrix toBuffer = matrix.Then(flash_FrameMatrix(f));
    std::vector<GRenderer::Span> spans;
    for (const char16_t c : text) {
        const swf::Glyph* glyph = font.Find(c);
        if (glyph == nullptr) {
            x += missing * size;
            continue;
        }
        swf::Matrix place;
        place.a = size;
        place.d = size;
        place.tx = x;
        place.ty = baseline;
        flash_CollectSpans(f, glyph->edges, 1, place.Then(toBuffer), &spans);
        x += glyph->advance * size;
    }
    if (!spans.empty()) renderer->FillSpans(spans, colour);
}

void flash_DrawText(GRenderer* renderer, const swf::EditText& field, const std::string& utf8, const swf::Font* glyphs,
                    const swf::Matrix& matrix, const swf::ColorTransform& colour) {
    if (utf8.empty()) return;
    if (glyphs != nullptr) {
        const uint8_t in[4] = {field.colour.r, field.colour.g, field.colour.b, field.colour.a};
        uint8_t out[4];
        colour.Apply(in, out);
        flash_DrawGlyphs(renderer, field, swf::Utf16(utf8), *glyphs, matrix, GColor{out[0], out[1], out[2], out[3]});
        return;
    }
    const OSFontHeader* font = RomFont();
    if (font == nullptr || font->leading == 0) return;
    // Latin-1, as the font holds it.
    std::string text;
    for (const char16_t c : swf::Utf16(utf8)) text.push_back(c < 256 ? static_cast<char>(c) : '?');
    const GRenderer::Frame& f = renderer->GetFrame();
    // The field's box and height in buffer pixels (texts are not rotated).
    float left, top, right, bottom;
    matrix.Apply(field.xMin, field.yMin, &left, &top);
    matrix.Apply(field.xMax, field.yMax, &right, &bottom);
    left = left * f.sx + f.tx;
    right = right * f.sx + f.tx;
    top = top * f.sy + f.ty;
    const float scaleY = field.height * std::abs(matrix.d) * f.sy / float(font->leading);
    const float scaleX = field.height * std::abs(matrix.a) * f.sx / float(font->leading);
    float width = 0;
    for (const char* p = text.c_str(); *p != 0;) {
        int32_t advance = 0;
        const char* next = OSGetFontWidth(p, &advance);
        if (next == p) break;
        width += float(advance) * scaleX;
        p = next;
    }
    float x = left;
    if (field.align == 1) x = right - width;
    else if (field.align == 2) x = (left + right - width) * 0.5f;
    const uint8_t in[4] = {field.colour.r, field.colour.g, field.colour.b, field.colour.a};
    uint8_t out[4];
    colour.Apply(in, out);
    GXTexObj sheet;
    const auto* base = reinterpret_cast<const uint8_t*>(font);
    GXInitTexObj(&sheet, const_cast<uint8_t*>(base + font->sheetImage), font->sheetWidth, font->sheetHeight, GX_TF_I4,
                 GX_CLAMP, GX_CLAMP, GX_FALSE);
    const float sw = float(font->sheetWidth), sh = float(font->sheetHeight);
    for (const char* p = text.c_str(); *p != 0;) {
        void* image = nullptr;
        int32_t cx = 0, cy = 0, advance = 0;
        const char* next = OSGetFontTexture(p, &image, &cx, &cy, &advance);
        if (next == p) break;
        if (*p != ' ') {
            renderer->DrawGlyph(&sheet, x, top, float(font->cellWidth) * scaleX, float(font->cellHeight) * scaleY,
                                float(cx) / sw, float(cy) / sh, float(cx + font->cellWidth) / sw,
                                float(cy + font->cellHeight) / sh, GColor{out[0], out[1], out[2], out[3]});
        }
        x += float(advance) * scaleX;
        p = next;
    }
}
