// The screens of the sample disc drawn by the builder: the start-up warning
// screen and the HOME menu's layout and icon from their readable sources (a picture with centred lines of text in
// the disc's font), written as the texture file the program shows before
// the logo, and the pictures of the animated logo video. Host tool.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tools/font/font_writer.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/sampledisc/sampledisc_local.h"
#include "tools/tpl/tpl_writer.h"
#include "tools/video/video_writer.h"

namespace SampleDisc {
namespace {

namespace fs = std::filesystem;

// Paints RGBA pictures in memory and hands them on as a texture file or as a video picture.
// WriteScreen reads a line-based source into a Screen, while DrawLogoPicture fills one in itself
// and works out the animation from the picture's number. Both then call Fill, which must come
// first because it sizes the pixel buffer that the later steps blend into, and DrawLine for the
// text. Colours are 0xRRGGBB throughout. A failing step returns false with its message in *error,
// and the callers stop there.
struct TextLine {
    uint32_t top = 0;
    uint32_t height = 0;
    uint32_t colour = 0;
    std::string words;
};

struct Screen {
    uint32_t width = 0, height = 0;
    uint32_t top = 0, bottom = 0;  // the gradient's colours
    std::vector<std::array<uint32_t, 3>> bands;  // first row, end row, colour
    std::vector<TextLine> lines;
};

// Writes into *screen as the lines are read, so a failure leaves it partly filled. A second 'size'
// or 'gradient' replaces the first, while bands and texts add up in source order.
bool ReadScreen(const fs::path& path, Screen* screen, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path.string() + ": cannot be read";
        return false;
    }
    auto apply = [&](const Manifest::Line& line, std::string* why) {
        const auto& w = line.words;
        // Converts only the first count words, which lets 'text' read its three numbers and leave
        // the words after them alone.
        auto numbers = [&](size_t count, uint32_t* out) {
            if (w.size() < count) return false;
            for (size_t i = 0; i < count; ++i)
                if (!Manifest::Number(w[i], &out[i])) return false;
            return true;
        };
        uint32_t n[3] = {};
        if (line.command == "size") {
            if (w.size() != 2 || !numbers(2, n) || n[0] == 0 || n[1] == 0 || n[0] > 1024 || n[1] > 1024) {
                *why = "'size' takes a width and a height, 1 to 1024";
                return false;
            }
            screen->width = n[0];
            screen->height = n[1];
        } else if (line.command == "gradient") {
            if (w.size() != 2 || !numbers(2, n)) {
                *why = "'gradient' takes the top and the bottom colour";
                return false;
            }
            screen->top = n[0];
            screen->bottom = n[1];
        } else if (line.command == "band") {
            // The end row is exclusive: rows 10 and 12 paint 10 and 11. Rows past the picture's
            // height are accepted and match nothing in Fill.
            if (w.size() != 3 || !numbers(3, n) || n[1] <= n[0]) {
                *why = "'band' takes a first row, an end row after it and a colour";
                return false;
            }
            screen->bands.push_back({n[0], n[1], n[2]});
        } else if (line.command == "text") {
            if (w.size() < 4 || !numbers(3, n) || n[1] < 8 || n[1] > 128) {
                *why = "'text' takes a top row, a height (8 to 128), a colour and words";
                return false;
            }
            std::string words = w[3];
            for (size_t i = 4; i < w.size(); ++i) words += " " + w[i];
            screen->lines.push_back({n[0], n[1], n[2], words});
        } else {
            *why = "unknown command '" + line.command + "'";
            return false;
        }
        return true;
    };
    if (!Manifest::ForEachLine(in, apply, error, path.string() + ": line ")) return false;
    // 'size' refuses zero, so a zero width here means the line never came. Checking after the last
    // line lets 'size' stand anywhere in the source.
    if (screen->width == 0) {
        *error = path.string() + ": no 'size'";
        return false;
    }
    return true;
}

uint8_t Channel(uint32_t colour, int shift) { return uint8_t(colour >> shift); }

// The background: the gradient from top to bottom, then the bands.
void Fill(const Screen& s, TplWriter::Image* image) {
    image->width = s.width;
    image->height = s.height;
    // The 0xFF also sets alpha, which the loops below leave alone, so the background stays opaque.
    image->rgba.assign(size_t{s.width} * s.height * 4, 0xFF);
    for (uint32_t y = 0; y < s.height; ++y) {
        uint32_t colour = 0;
        for (int shift : {16, 8, 0}) {
            const uint32_t a = Channel(s.top, shift), b = Channel(s.bottom, shift);
            // An integer mean weighted by row, rounded down: from 0x08 to 0x18 over 448 rows, row
            // 223 gives (8 * 224 + 24 * 223) / 447 = 15. The max keeps a picture of one row from
            // dividing by zero.
            colour |= ((a * (s.height - 1 - y) + b * y) / std::max(1u, s.height - 1)) << shift;
        }
        // No break, so where bands overlap the last one in the source wins.
        for (const auto& band : s.bands)
            if (y >= band[0] && y < band[1]) colour = band[2];
        for (uint32_t x = 0; x < s.width; ++x) {
            uint8_t* p = &image->rgba[(size_t{y} * s.width + x) * 4];
            p[0] = Channel(colour, 16);
            p[1] = Channel(colour, 8);
            p[2] = Channel(colour, 0);
        }
    }
}

// One line of text, centred, blended over the picture by the glyphs' cover
// times the opacity (0 to 1).
bool DrawLine(const TextLine& line, TplWriter::Image* image, std::string* error, double opacity = 1.0) {
    // The font is rendered afresh for each line at that line's height, with characters 32 to 126
    // only; others find no glyph below and take no room.
    FontWriter::Font font;
    if (!FontWriter::RenderTrueType(FontWriter::kDejaVuSans, line.height, 1024, 1024, 32, 126, &font, error))
        return false;
    struct Cell {
        uint32_t x0, x1, y0, y1;
    };
    std::vector<Cell> cells;
    uint32_t width = 0;
    for (char c : line.words) {
        const auto g = std::find_if(font.descriptor.glyphs.begin(), font.descriptor.glyphs.end(),
                                    [&](const FontWriter::Glyph& glyph) { return glyph.code == uint8_t(c); });
        if (g == font.descriptor.glyphs.end()) continue;
        // Glyph edges are fractions of the 1024-texel sheet, rounded to whole texels. v runs
        // upwards and rows downwards, hence the 1 - v: a vUpper of 0.75 is row 256.
        const Cell cell{uint32_t(g->uLeft * 1024.0f + 0.5f), uint32_t(g->uRight * 1024.0f + 0.5f),
                        uint32_t((1.0f - g->vUpper) * 1024.0f + 0.5f), uint32_t((1.0f - g->vLower) * 1024.0f + 0.5f)};
        cells.push_back(cell);
        width += cell.x1 - cell.x0;
    }
    // The widths are summed first so that the start can be centred: 200 in 640 starts at 220. A
    // line wider than the picture starts at 0 and is cut at the right edge, as the unsigned
    // difference would wrap.
    uint32_t penX = width < image->width ? (image->width - width) / 2 : 0;
    for (const Cell& cell : cells) {
        for (uint32_t y = cell.y0; y < cell.y1; ++y) {
            const uint32_t to = line.top + (y - cell.y0);
            if (to >= image->height) break;
            for (uint32_t x = cell.x0; x < cell.x1 && penX + (x - cell.x0) < image->width; ++x) {
                // The glyph's cover is its alpha byte. Opacity must stay within 0 to 1, or 255 -
                // cover below would wrap.
                const uint32_t cover = uint32_t(font.image.rgba[(size_t{y} * 1024 + x) * 4 + 3] * opacity + 0.5);
                uint8_t* p = &image->rgba[(size_t{to} * image->width + penX + (x - cell.x0)) * 4];
                const int shifts[3] = {16, 8, 0};
                for (int i = 0; i < 3; ++i)
                    p[i] = uint8_t((p[i] * (255 - cover) + Channel(line.colour, shifts[i]) * cover + 127) / 255);
            }
        }
        penX += cell.x1 - cell.x0;
    }
    return true;
}

// A filled disc of the colour, blended by its opacity, its edge smoothed
// over a pixel.
void Dot(TplWriter::Image* image, double cx, double cy, double radius, uint32_t colour, double opacity) {
    for (int y = int(cy - radius - 1); y <= int(cy + radius + 1); ++y) {
        for (int x = int(cx - radius - 1); x <= int(cx + radius + 1); ++x) {
            if (x < 0 || y < 0 || x >= int(image->width) || y >= int(image->height)) continue;
            // Full inside radius - 0.5, nothing beyond radius + 0.5, and one half exactly on the
            // radius.
            const double inside = std::clamp(radius + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0) * opacity;
            uint8_t* p = &image->rgba[(size_t(y) * image->width + size_t(x)) * 4];
            const int shifts[3] = {16, 8, 0};
            for (int i = 0; i < 3; ++i) p[i] = uint8_t(p[i] * (1.0 - inside) + Channel(colour, shifts[i]) * inside + 0.5);
        }
    }
}

// Clamping before the rounding keeps 255.5 as the largest value cast, which truncates to 255.
uint8_t Clamp8(double v) { return uint8_t(std::clamp(v, 0.0, 255.0) + 0.5); }

// An RGBA picture as the video's planar 4:2:0 (studio-range BT.601), each
// chroma sample the mean of its 2 x 2 pixels.
VideoPicture ToVideo(const TplWriter::Image& image) {
    VideoPicture p;
    p.width = image.width;
    p.height = image.height;
    // Rounded up, so an odd last column or row still has a chroma sample: 5 pixels give 3.
    const uint32_t cw = (image.width + 1) / 2, ch = (image.height + 1) / 2;
    p.y.resize(size_t{image.width} * image.height);
    p.cb.assign(size_t{cw} * ch, 128);
    p.cr.assign(size_t{cw} * ch, 128);
    // Coordinates past the edge repeat the last pixel, which completes the 2 x 2 blocks of odd
    // sizes.
    auto rgb = [&](uint32_t x, uint32_t y, int i) {
        return double(image.rgba[(size_t{std::min(y, image.height - 1)} * image.width + std::min(x, image.width - 1)) * 4 + i]);
    };
    // The weights add up to 219, so black gives 16 and white 235.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            p.y[size_t{y} * image.width + x] =
                Clamp8(16.0 + (65.481 * rgb(x, y, 0) + 128.553 * rgb(x, y, 1) + 24.966 * rgb(x, y, 2)) / 255.0);
    for (uint32_t y = 0; y < ch; ++y) {
        for (uint32_t x = 0; x < cw; ++x) {
            double r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                r += rgb(2 * x + k % 2, 2 * y + k / 2, 0) / 4.0;
                g += rgb(2 * x + k % 2, 2 * y + k / 2, 1) / 4.0;
                b += rgb(2 * x + k % 2, 2 * y + k / 2, 2) / 4.0;
            }
            // The weights of each chroma formula add up to zero, so any grey gives 128.
            p.cb[size_t{y} * cw + x] = Clamp8(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
            p.cr[size_t{y} * cw + x] = Clamp8(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
        }
    }
    return p;
}

}  // namespace

// number counts from 1 to count, and each picture depends on its arguments alone, so they can be
// drawn in any order. The stripe is not clipped: width must be at least 340 and height at least
// 92. *picture is set only on success.
bool DrawLogoPicture(uint32_t number, uint32_t count, uint32_t width, uint32_t height, VideoPicture* picture,
                     std::string* error) {
    Screen screen;
    screen.width = width;
    screen.height = height;
    screen.top = 0x080C20;
    screen.bottom = 0x18305C;
    TplWriter::Image image;
    Fill(screen, &image);
    // Eight dots wheel in from the rim and settle on a ring round the name;
    // the name fades in once they are there, and a stripe draws itself under it.
    const double t = count > 1 ? double(number - 1) / double(count - 1) : 1.0;
    // The dots arrive halfway through, slowing as they come: at t = 0.25 settle is 0.5, ease 0.75
    // and the radius 320, on its way from 470 to 270.
    const double settle = std::min(1.0, t / 0.5);
    const double ease = 1.0 - (1.0 - settle) * (1.0 - settle);
    const uint32_t colours[8] = {0xFF40A0, 0xFFD040, 0x40FF80, 0x40C0FF, 0xFF40A0, 0xFFD040, 0x40FF80, 0x40C0FF};
    const double kPi = 3.14159265358979323846;
    for (int k = 0; k < 8; ++k) {
        // The 2.5 radians of extra turn unwind as the dots settle; the t * 1.2 keeps the ring
        // turning to the end.
        const double angle = 2.0 * kPi * k / 8.0 + (1.0 - ease) * 2.5 + t * 1.2;
        const double radius = 270.0 + (1.0 - ease) * 200.0;
        Dot(&image, width / 2.0 + radius * std::cos(angle), height / 2.0 + 0.62 * radius * std::sin(angle),
            10.0 + 6.0 * ease, colours[k], 1.0);
    }
    // Grows from t = 0.45 to 0.8, outwards from the middle: at 0.625 it reaches 85 pixels to each
    // side, at the end 170.
    const double stripe = std::clamp((t - 0.45) / 0.35, 0.0, 1.0);
    for (uint32_t y = height / 2 + 40; y < height / 2 + 46; ++y) {
        const uint32_t half = uint32_t(stripe * 170.0);
        for (uint32_t x = width / 2 - half; x < width / 2 + half; ++x) {
            uint8_t* p = &image.rgba[(size_t{y} * width + x) * 4];
            p[0] = 0xFF;
            p[1] = 0x40;
            p[2] = 0xA0;
        }
    }
    const double fade = std::clamp((t - 0.35) / 0.35, 0.0, 1.0);
    // Until t passes 0.35 there is nothing to blend, so the font is not rendered: of 40 pictures,
    // the first 14 skip this.
    if (fade > 0.0) {
        if (!DrawLine({height / 2 - 44, 60, 0xFFFFFF, "SAMPLE DANCE"}, &image, error, fade)) return false;
        if (!DrawLine({height / 2 + 58, 22, 0xC0C8FF, "a routine for one remote"}, &image, error, fade)) return false;
    }
    *picture = ToVideo(image);
    return true;
}

// The texture is built wholly in memory before WriteBytes, so a bad source or a failed drawing
// leaves the file untouched.
bool WriteScreen(const fs::path& source, const fs::path& file, std::string* error) {
    Screen screen;
    if (!ReadScreen(source, &screen, error)) return false;
    TplWriter::Texture texture;
    texture.format = GX_TF_RGB565;
    Fill(screen, &texture.image);
    for (const TextLine& line : screen.lines)
        if (!DrawLine(line, &texture.image, error)) return false;
    TplWriter::Bytes bytes;
    if (!TplWriter::Build({texture}, &bytes, error)) return false;
    return WriteBytes(file, bytes.data(), bytes.size(), error);
}

}  // namespace SampleDisc
