// Texel encoders for the GX formats the program uses: tiles in row order,
// texels in row order inside a tile, big-endian 16-bit words. Texels past
// the picture's edge (a side that is not a whole number of tiles) repeat
// the edge.
#include <algorithm>
#include <array>
#include <functional>

#include "tools/tpl/tpl_writer.h"

namespace TplWriter {
namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// Coordinates past the right or bottom edge are clamped: in a picture 5 wide, x = 7 reads column
// 4. The subtraction needs sides of at least 1, as a width of 0 would wrap to the largest unsigned
// value; EncodeTexels and EncodeIndexed call ValidImage first for this reason.
Rgba At(const Image& image, uint32_t x, uint32_t y) {
    x = std::min(x, image.width - 1);
    y = std::min(y, image.height - 1);
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The weights add up to 256, so the shift by 8 divides by their sum and the 128 rounds to nearest.
// White gives (65280 + 128) >> 8 = 255, so the result fits a byte without a clamp.
uint8_t Intensity(Rgba c) { return static_cast<uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8); }

uint16_t Rgb565(Rgba c) {
    return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}

// The top bit tells two layouts apart: set for opaque with 5 bits a colour, clear for 3 bits of
// alpha and 4 bits a colour. Alpha from 0xE0 up would be 7 in 3 bits and takes the opaque layout
// instead. White with alpha 128 becomes 0x4FFF.
uint16_t Rgb5a3(Rgba c) {
    if (c.a >= 0xE0) return static_cast<uint16_t>(0x8000 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
    return static_cast<uint16_t>((c.a >> 5) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | (c.b >> 4));
}

uint16_t Ia8(Rgba c) { return static_cast<uint16_t>(c.a << 8 | Intensity(c)); }

void Put16(Bytes* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

// Visits every texel slot in storage order.
void ForEachTexel(const Image& image, uint32_t tw, uint32_t th,
                  const std::function<void(uint32_t, uint32_t)>& visit) {
    // Whole tiles are visited even where they overhang the picture, so the callback gets
    // coordinates beyond the sides and must clamp them itself. A 5 x 5 picture in 4 x 4 tiles
    // makes 64 calls.
    for (uint32_t ty = 0; ty < image.height; ty += th) {
        for (uint32_t tx = 0; tx < image.width; tx += tw) {
            for (uint32_t y = ty; y < ty + th; ++y) {
                for (uint32_t x = tx; x < tx + tw; ++x) visit(x, y);
            }
        }
    }
}

// 4-bit values, two a byte, the first texel in the high nibble.
void EncodeNibbles(const Image& image, const std::function<uint8_t(uint32_t, uint32_t)>& value,
                   Bytes* out) {
    // The flag lives across the callback's calls. A tile has 64 texels, an even number, so it ends
    // on a full byte; the low nibble is merged into the byte that the texel before it pushed.
    bool high = true;
    ForEachTexel(image, 8, 8, [&](uint32_t x, uint32_t y) {
        const uint8_t v = value(x, y) & 0x0F;
        if (high) out->push_back(static_cast<uint8_t>(v << 4));
        else out->back() |= v;
        high = !high;
    });
}

// A tile is 64 bytes in two halves, first alpha and red for its 16 texels, then green and blue.
// Each texel is needed twice, so the tile is gathered first instead of going through ForEachTexel.
void EncodeRgba8(const Image& image, Bytes* out) {
    for (uint32_t ty = 0; ty < image.height; ty += 4) {
        for (uint32_t tx = 0; tx < image.width; tx += 4) {
            std::array<Rgba, 16> tile;
            for (uint32_t i = 0; i < 16; ++i) tile[i] = At(image, tx + i % 4, ty + i / 4);
            for (const Rgba& c : tile) {
                out->push_back(c.a);
                out->push_back(c.r);
            }
            for (const Rgba& c : tile) {
                out->push_back(c.g);
                out->push_back(c.b);
            }
        }
    }
}

// The top bits are repeated in the freed low bits, so the full range is reached: 31 becomes 248 |
// 7 = 255, and 0 stays 0.
Rgba From565(uint16_t v) {
    const uint8_t r = static_cast<uint8_t>((v >> 11) & 31), g = static_cast<uint8_t>((v >> 5) & 63),
                  b = static_cast<uint8_t>(v & 31);
    return {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
            static_cast<uint8_t>(b << 3 | b >> 2), 255};
}

// A squared distance is enough for comparing. Alpha plays no part, so the caller must sort out
// transparent texels itself.
int Distance(Rgba a, Rgba b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// One 4 x 4 block: two RGB565 colours and 2-bit indices, a byte a row with
// the leftmost texel in the top bits.
void EncodeCmprBlock(const Image& image, uint32_t bx, uint32_t by, Bytes* out) {
    std::array<Rgba, 16> texels;
    bool transparent = false;
    for (uint32_t i = 0; i < 16; ++i) {
        texels[i] = At(image, bx + i % 4, by + i / 4);
        transparent = transparent || texels[i].a < 128;
    }
    // The two opaque texels farthest apart in luminance span the block.
    int lo = 256 * 256, hi = -1;
    // These stay black if the block has no opaque texel; both colours are then 0 and every index
    // is 3, so the block is four zero bytes and four of 0xFF.
    Rgba minC{0, 0, 0, 255}, maxC{0, 0, 0, 255};
    for (const Rgba& c : texels) {
        if (c.a < 128) continue;
        const int l = Intensity(c);
        if (l < lo) lo = l, minC = c;
        if (l > hi) hi = l, maxC = c;
    }
    // Which word is larger selects the decoder's mode, and luminance order does not settle that.
    // Pure green (luminance 149) is brighter than pure red (77), yet packs to 0x07E0 against
    // 0xF800, so an opaque block of the two is swapped. After these branches c0 <= c1 holds
    // exactly when the block has a transparent texel.
    uint16_t c0 = Rgb565(maxC), c1 = Rgb565(minC);
    if (transparent) {
        if (c0 > c1) std::swap(c0, c1);  // three colours and transparent
    } else if (c0 < c1) {
        std::swap(c0, c1);
    } else if (c0 == c1) {
        // One colour: four-colour mode needs c0 > c1; index 0 is exact.
        if (c1 > 0) --c1;
        else ++c0;
    }
    // The palette is built from the packed words, so the index search works with the colours as
    // stored. In an all-black opaque block c0 was raised to 1, and the search finds exact black at
    // index 1.
    const Rgba p0 = From565(c0), p1 = From565(c1);
    std::array<Rgba, 4> palette;
    palette[0] = p0;
    palette[1] = p1;
    if (c0 > c1) {
        palette[2] = {static_cast<uint8_t>((2 * p0.r + p1.r) / 3), static_cast<uint8_t>((2 * p0.g + p1.g) / 3),
                      static_cast<uint8_t>((2 * p0.b + p1.b) / 3), 255};
        palette[3] = {static_cast<uint8_t>((p0.r + 2 * p1.r) / 3), static_cast<uint8_t>((p0.g + 2 * p1.g) / 3),
                      static_cast<uint8_t>((p0.b + 2 * p1.b) / 3), 255};
    } else {
        palette[2] = {static_cast<uint8_t>((p0.r + p1.r) / 2), static_cast<uint8_t>((p0.g + p1.g) / 2),
                      static_cast<uint8_t>((p0.b + p1.b) / 2), 255};
        palette[3] = {0, 0, 0, 0};
    }
    Put16(out, c0);
    Put16(out, c1);
    for (uint32_t row = 0; row < 4; ++row) {
        uint8_t bits = 0;
        for (uint32_t col = 0; col < 4; ++col) {
            const Rgba& c = texels[row * 4 + col];
            uint32_t best = 0;
            if (c0 <= c1 && c.a < 128) {
                best = 3;
            } else {
                // Index 3 is left out of the three-colour search: its entry is stored as black and
                // Distance ignores alpha, so a dark opaque texel could otherwise come out
                // transparent.
                const uint32_t choices = c0 > c1 ? 4 : 3;
                for (uint32_t k = 1; k < choices; ++k) {
                    if (Distance(c, palette[k]) < Distance(c, palette[best])) best = k;
                }
            }
            bits = static_cast<uint8_t>(bits | best << (6 - 2 * col));
        }
        out->push_back(bits);
    }
}

// The 8 x 8 tile is split into four 4 x 4 blocks of 8 bytes each, stored upper left, upper right,
// lower left, lower right.
void EncodeCmpr(const Image& image, Bytes* out) {
    for (uint32_t ty = 0; ty < image.height; ty += 8) {
        for (uint32_t tx = 0; tx < image.width; tx += 8) {
            EncodeCmprBlock(image, tx, ty, out);
            EncodeCmprBlock(image, tx + 4, ty, out);
            EncodeCmprBlock(image, tx, ty + 4, out);
            EncodeCmprBlock(image, tx + 4, ty + 4, out);
        }
    }
}

bool ValidImage(const Image& image, std::string* error) {
    if (image.width == 0 || image.height == 0 || image.width > TPL_MaxSide ||
        image.height > TPL_MaxSide) {
        *error = "picture side out of range (1 to 1024): " + std::to_string(image.width) + " x " +
                 std::to_string(image.height);
        return false;
    }
    if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        *error = "picture data does not match its size";
        return false;
    }
    return true;
}

}  // namespace

bool EncodeTexels(uint32_t format, const Image& image, Bytes* out, std::string* error) {
    if (!ValidImage(image, error)) return false;
    out->clear();
    switch (format) {
    case GX_TF_I4:
        EncodeNibbles(
            image,
            [&](uint32_t x, uint32_t y) {
                return static_cast<uint8_t>(Intensity(At(image, x, y)) >> 4);
            },
            out);
        return true;
    case GX_TF_I8:
        ForEachTexel(image, 8, 4, [&](uint32_t x, uint32_t y) { out->push_back(Intensity(At(image, x, y))); });
        return true;
    case GX_TF_IA4:
        ForEachTexel(image, 8, 4, [&](uint32_t x, uint32_t y) {
            const Rgba c = At(image, x, y);
            out->push_back(static_cast<uint8_t>((c.a >> 4) << 4 | Intensity(c) >> 4));
        });
        return true;
    case GX_TF_IA8:
        ForEachTexel(image, 4, 4, [&](uint32_t x, uint32_t y) { Put16(out, Ia8(At(image, x, y))); });
        return true;
    case GX_TF_RGB565:
        ForEachTexel(image, 4, 4, [&](uint32_t x, uint32_t y) { Put16(out, Rgb565(At(image, x, y))); });
        return true;
    case GX_TF_RGB5A3:
        ForEachTexel(image, 4, 4, [&](uint32_t x, uint32_t y) { Put16(out, Rgb5a3(At(image, x, y))); });
        return true;
    case GX_TF_RGBA8: EncodeRgba8(image, out); return true;
    case GX_TF_CMPR: EncodeCmpr(image, out); return true;
    default: break;
    }
    *error = "format cannot be encoded from a picture: " + std::to_string(format);
    return false;
}

// The picture is first turned into one index a texel, with its colours in order of first
// appearance, and then laid out in tiles. Both outputs are touched only once the colour count has
// passed, so a failure leaves them as they were.
bool EncodeIndexed(uint32_t format, GXTlutFmt paletteFormat, const Image& image, Bytes* indices,
                   Bytes* palette, std::string* error) {
    if (!ValidImage(image, error)) return false;
    if (format != GX_TF_C4 && format != GX_TF_C8) {
        *error = "not a colour-indexed format: " + std::to_string(format);
        return false;
    }
    const size_t limit = format == GX_TF_C4 ? 16 : 256;
    std::vector<uint32_t> colours;
    std::vector<uint8_t> index(static_cast<size_t>(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const Rgba c = At(image, x, y);
            // Alpha is part of the key, and colours are compared before they are packed. (8, 0, 0)
            // and (9, 0, 0) take two entries and both count towards the limit, though both become
            // 0x0800 in RGB565.
            const uint32_t key = static_cast<uint32_t>(c.r) << 24 | c.g << 16 | c.b << 8 | c.a;
            auto it = std::find(colours.begin(), colours.end(), key);
            if (it == colours.end()) {
                if (colours.size() == limit) {
                    *error = "more than " + std::to_string(limit) + " colours for a " +
                             FormatName(format) + " texture";
                    return false;
                }
                colours.push_back(key);
                it = colours.end() - 1;
            }
            index[static_cast<size_t>(y) * image.width + x] = static_cast<uint8_t>(it - colours.begin());
        }
    }
    auto indexAt = [&](uint32_t x, uint32_t y) {
        return index[static_cast<size_t>(std::min(y, image.height - 1)) * image.width +
                     std::min(x, image.width - 1)];
    };
    indices->clear();
    if (format == GX_TF_C4) {
        EncodeNibbles(image, indexAt, indices);
    } else {
        ForEachTexel(image, 8, 4, [&](uint32_t x, uint32_t y) { indices->push_back(indexAt(x, y)); });
    }
    palette->clear();
    for (uint32_t key : colours) {
        const Rgba c{static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                     static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
        Put16(palette, paletteFormat == GX_TL_IA8 ? Ia8(c)
                       : paletteFormat == GX_TL_RGB565 ? Rgb565(c) : Rgb5a3(c));
    }
    return true;
}

// Each result texel is the rounded mean of a 2 x 2 group. An odd side above 1 drops its last row
// or column (5 becomes 2), while a side of 1 stays 1 and At supplies the same texel twice. The
// picture must have sides of at least 1.
Image HalfSize(const Image& image) {
    Image half;
    half.width = std::max(1u, image.width / 2);
    half.height = std::max(1u, image.height / 2);
    half.rgba.resize(static_cast<size_t>(half.width) * half.height * 4);
    for (uint32_t y = 0; y < half.height; ++y) {
        for (uint32_t x = 0; x < half.width; ++x) {
            uint32_t sum[4] = {};
            for (uint32_t k = 0; k < 4; ++k) {
                const Rgba c = At(image, x * 2 + k % 2, y * 2 + k / 2);
                sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, sum[3] += c.a;
            }
            uint8_t* p = &half.rgba[(static_cast<size_t>(y) * half.width + x) * 4];
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((sum[i] + 2) / 4);
        }
    }
    return half;
}

}  // namespace TplWriter
