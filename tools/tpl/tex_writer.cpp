// The bigfile texture and palette writer (tex_writer.h).
#include "tools/tpl/tex_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "tools/manifest/manifest_lines.h"

namespace TexWriter {
namespace {

// Builds the stored bytes of textures and palettes from pictures and manifest words. Each texture
// kind has a function that lays out its content and fills a Trailer, and File then joins the two
// in the order the form asks for. ParseManifest checks a line, prepares its pixels once and has
// Both build the normal and the speed form from them. SpeedSection later sorts finished entries
// into the records of one section, telling kinds apart by the trailer bytes File wrote.
void U8(Bytes* out, uint32_t v) { out->push_back(static_cast<uint8_t>(v)); }
// Low byte first, and bits above the sixteenth are dropped: 0x1234 becomes 34 12.
void U16(Bytes* out, uint32_t v) {
    U8(out, v);
    U8(out, v >> 8);
}
void U32(Bytes* out, uint32_t v) {
    U16(out, v);
    U16(out, v >> 16);
}
// High byte first. The big-endian pair serves the BMP header, whose sizes are stored that way
// here.
void BE16(Bytes* out, uint32_t v) {
    U8(out, v >> 8);
    U8(out, v);
}
void BE32(Bytes* out, uint32_t v) {
    BE16(out, v >> 16);
    BE16(out, v);
}
// The source must be a different vector: inserting a vector's own range into itself is undefined.
void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// Counts pixels row by row, four bytes each in the order red, green, blue, alpha.
const uint8_t* Pixel(const Image& image, uint32_t i) { return &image.rgba[4 * i]; }

}  // namespace

// The trailer is 32 bytes, with the kind at offset 6 and the format code at 7. SpeedSection reads
// offset 6 from the speed form, so a change to the field order here must be matched there.
Bytes File(const Trailer& t, const Bytes& content, Form form) {
    Bytes trailer;
    // Four 0xFF bytes mark the start of the trailer; SpeedSection looks for them.
    U32(&trailer, 0xFFFFFFFFu);
    U16(&trailer, t.flags);
    U8(&trailer, t.kind);
    U8(&trailer, t.format);
    U16(&trailer, t.width);
    U16(&trailer, t.height);
    U32(&trailer, t.reserved);
    U32(&trailer, t.word16);
    // The older form has zeros in its last three words but keeps the same length.
    U32(&trailer, t.olderForm ? 0 : 0xCAD01234u);
    U32(&trailer, t.olderForm ? 0 : 0x00FF00FFu);
    U32(&trailer, t.olderForm ? 0 : 0xC0DEC0DEu);
    Bytes out;
    if (form == Form::Speed) {
        out = trailer;
        Append(&out, content);
    } else {
        out = content;
        Append(&out, trailer);
    }
    return out;
}

Bytes Bgra(const Image& image) {
    Bytes out;
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        const uint8_t* p = Pixel(image, i);
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    return out;
}

// Drops alpha and adds no padding at row ends, so a picture takes exactly width * height * 3
// bytes.
Bytes Bgr(const Image& image) {
    Bytes out;
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        const uint8_t* p = Pixel(image, i);
        out.insert(out.end(), {p[2], p[1], p[0]});
    }
    return out;
}

// Lets the tile encoder do the compression, then puts its blocks into DXT1 order. The output is
// untouched if the size check or the encoder fails.
bool Dxt1(const Image& image, Bytes* out, std::string* error) {
    // A tile of the encoder covers 8x8 texels, two blocks each way, and the loops below step
    // through whole tiles.
    if (image.width % 8 != 0 || image.height % 8 != 0) {
        *error = "compressed pictures need sides that are multiples of 8";
        return false;
    }
    Bytes tiles;
    if (!TplWriter::EncodeTexels(GX_TF_CMPR, image, &tiles, error)) return false;
    // The device's tiles hold four blocks; DXT1 lists blocks row by row,
    // colours little-endian and each row's first texel in the low bits.
    const uint32_t blocksX = image.width / 4, blocksY = image.height / 4;
    // Eight bytes a block of 4x4 texels, so 16 x 8 gives 4 * 2 * 8 = 64 bytes.
    out->assign(size_t{blocksX} * blocksY * 8, 0);
    size_t at = 0;
    for (uint32_t ty = 0; ty < blocksY; ty += 2) {
        for (uint32_t tx = 0; tx < blocksX; tx += 2) {
            // The source is read straight through while the target jumps: k / 2 picks the block
            // row in the tile and k % 2 the column. With four blocks a row, the tile at tx = 2
            // puts its block k = 2 at 1 * 4 + 2 = 6.
            for (uint32_t k = 0; k < 4; ++k, at += 8) {
                const uint8_t* in = &tiles[at];
                uint8_t* block = &(*out)[((ty + k / 2) * blocksX + tx + k % 2) * 8];
                // Swaps the bytes inside each colour but keeps the two colours in order, because
                // which one is larger selects the block's mode.
                block[0] = in[1];
                block[1] = in[0];
                block[2] = in[3];
                block[3] = in[2];
                for (int r = 0; r < 4; ++r) {
                    const uint8_t b = in[4 + r];
                    // Reverses the four 2-bit indices of a row: 0xE4, holding 3 2 1 0 from the
                    // top, becomes 0x1B.
                    block[4 + r] = static_cast<uint8_t>((b & 3) << 6 | ((b >> 2) & 3) << 4 | ((b >> 4) & 3) << 2 | (b >> 6));
                }
            }
        }
    }
    return true;
}

// Numbers the colours in the order they first appear, scanning row by row. The same picture at the
// same depth therefore gives the same numbering each time, which lets a texture and a palette
// written by separate manifest lines fit together. After a failure the output may be partly
// filled.
bool Index(const Image& image, uint32_t depth, Indexed* out, std::string* error) {
    if (depth != 4 && depth != 8) {
        *error = "indices are 4 or 8 bits";
        return false;
    }
    const size_t limit = depth == 4 ? 16 : 256;
    std::map<uint32_t, uint8_t> seen;
    out->colours.clear();
    // Rounds up to a whole byte: 5 pixels of 4 bits are 20 bits and take 3 bytes.
    out->indices.assign((size_t{image.width} * image.height * depth + 7) / 8, 0);
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        const uint8_t* p = Pixel(image, i);
        uint32_t word = 0;
        // The word serves only as a map key, so the machine's byte order doesn't matter. Alpha is
        // part of it, so equal colours with different alpha count as two.
        std::memcpy(&word, p, 4);
        auto it = seen.find(word);
        if (it == seen.end()) {
            // Checked only for a new colour, so a picture with exactly the limit passes. It also
            // keeps the index within a byte.
            if (out->colours.size() == limit) {
                *error = "the picture has more than " + std::to_string(limit) + " colours";
                return false;
            }
            it = seen.emplace(word, static_cast<uint8_t>(out->colours.size())).first;
            out->colours.push_back({p[0], p[1], p[2], p[3]});
        }
        // At 4 bits the even pixel takes the high nibble: indices 3 and 5 make 0x35. Rows aren't
        // padded, so with an odd width a byte can hold the end of one row and the start of the
        // next.
        if (depth == 8) out->indices[i] = it->second;
        else out->indices[i / 2] = static_cast<uint8_t>(out->indices[i / 2] | (i % 2 ? it->second : it->second << 4));
    }
    return true;
}

// Writes the 18-byte TGA header, an optional colour map and the pixels, then passes them to File.
Bytes TgaFile(const Image& image, uint32_t depth, bool rle, Form form, uint16_t flags, uint16_t mapEntries) {
    Bytes content;
    U8(&content, 0);
    U8(&content, mapEntries != 0 ? 1 : 0);
    // TGA type 10 is run-length coded true colour, and type 2 is the plain form.
    U8(&content, rle ? 10 : 2);
    U16(&content, 0);
    U16(&content, mapEntries);
    U8(&content, mapEntries != 0 ? 24 : 0);
    U16(&content, 0);
    U16(&content, 0);
    U16(&content, image.width);
    U16(&content, image.height);
    U8(&content, depth);
    // Bit 0x20 puts the first row at the top, matching the order of the picture's rows. The low
    // bits give the number of alpha bits, 8 at 32-bit depth.
    U8(&content, 0x20 | (depth == 32 ? 8 : 0));
    // Map bytes, three an entry, are written only in the normal form, while the header fields for
    // the map are the same in both.
    if (form == Form::Normal) content.insert(content.end(), size_t{mapEntries} * 3, 0x55);
    const Bytes pixels = depth == 32 ? Bgra(image) : Bgr(image);
    const uint32_t size = depth / 8;
    if (!rle) {
        Append(&content, pixels);
    } else {
        const uint32_t count = image.width * image.height;
        uint32_t i = 0;
        // Compares whole pixels, so a and b count pixels and not bytes.
        auto same = [&](uint32_t a, uint32_t b) { return std::memcmp(&pixels[a * size], &pixels[b * size], size) == 0; };
        while (i < count) {
            // A packet holds at most 128 pixels, because its count is stored less one in seven
            // bits.
            uint32_t run = 1;
            while (i + run < count && run < 128 && same(i, i + run)) ++run;
            if (run > 1) {
                // The top bit marks a run, and one copy of the pixel follows: five equal pixels
                // store 0x84.
                U8(&content, 0x80 | (run - 1));
                content.insert(content.end(), pixels.begin() + i * size, pixels.begin() + (i + 1) * size);
                i += run;
                continue;
            }
            // Collects pixels until the next one would begin a pair, leaving that pair to a run
            // packet. A B C C C becomes header 1 with A and B, then header 0x82 with C. The first
            // pixel always belongs here, since the run test above just found it unlike the next or
            // the last one.
            uint32_t raw = 1;
            while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
            U8(&content, raw - 1);
            content.insert(content.end(), pixels.begin() + i * size, pixels.begin() + (i + raw) * size);
            i += raw;
        }
    }
    Trailer t;
    t.kind = Tga;
    t.format = depth == 32 ? kFormat32 : kFormat24;
    t.width = static_cast<uint16_t>(image.width);
    t.height = static_cast<uint16_t>(image.height);
    t.flags = flags;
    return File(t, content, form);
}

// The header is 54 bytes and zero except for the magic, the two sides and the depth. The sides, at
// 18 and 22, and the depth, at 28, are big-endian, unlike in an ordinary BMP file.
Bytes BmpFile(const Image& image, uint32_t depth, Form form) {
    Bytes content{'B', 'M'};
    content.resize(54, 0);
    Bytes header;
    BE32(&header, image.width);
    BE32(&header, image.height);
    std::memcpy(&content[18], header.data(), 8);
    content[28] = static_cast<uint8_t>(depth >> 8);
    content[29] = static_cast<uint8_t>(depth);
    if (depth == 32) Append(&content, Bgra(image));
    else if (depth == 24) Append(&content, Bgr(image));
    else if (depth == 16) content.resize(content.size() + size_t{image.width} * image.height * 2, 0);
    else
        for (uint32_t i = 0; i < image.width * image.height; ++i) content.push_back(Pixel(image, i)[0]);
    Trailer t;
    t.kind = Bmp;
    // This choice must split the depths the same way as the pixel branches above, or the trailer
    // would name a format the content doesn't have.
    t.format = depth == 32 ? kFormat32 : depth == 24 ? kFormat24 : depth == 16 ? kFormat16 : kIndex8;
    t.width = static_cast<uint16_t>(image.width);
    t.height = static_cast<uint16_t>(image.height);
    return File(t, content, form);
}

// The pixels come already packed. Their size and format are recorded only in the trailer, so the
// caller must pass a code that fits them.
Bytes RawFile(const Bytes& pixels, uint8_t formatCode, uint16_t width, uint16_t height, Form form) {
    Trailer t;
    t.kind = Raw;
    t.format = formatCode;
    t.width = width;
    t.height = height;
    return File(t, pixels, form);
}

// Holds no pixels, only the keys of the entries it combines. The sides and format come from the
// caller and aren't compared with those entries.
Bytes RawPalFile(uint32_t rawKey, uint32_t paletteKey, uint32_t alphaKey, uint8_t formatCode, uint16_t width,
                 uint16_t height, Form form) {
    Bytes content;
    U32(&content, rawKey);
    U32(&content, paletteKey);
    // Without an alpha key the word is left out altogether, so the content is 8 bytes and not 12.
    if (alphaKey != kNoKey) U32(&content, alphaKey);
    Trailer t;
    t.kind = RawPal;
    t.format = formatCode;
    t.width = width;
    t.height = height;
    return File(t, content, form);
}

// The normal form pads the header to 8 bytes and each frame to 8; the speed form packs them into 7
// and 6. Two frames thus take 7 + 12 = 19 bytes before the trailer is added in the speed form, and
// 8 + 16 = 24 in the normal one.
Bytes AnimatedFile(const std::vector<Frame>& frames, uint16_t flags, uint8_t formatCode, Form form) {
    Bytes content;
    U32(&content, 0);
    U16(&content, flags);
    // The count is a single byte, so callers must keep to 255 frames; ParseManifest refuses more.
    U8(&content, static_cast<uint32_t>(frames.size()));
    if (form == Form::Normal) U8(&content, 0);
    for (const Frame& f : frames) {
        U32(&content, f.key);
        U16(&content, f.duration);
        if (form == Form::Normal) U16(&content, 0);
    }
    Trailer t;
    t.kind = Animated;
    t.format = formatCode;
    return File(t, content, form);
}

Bytes ProceduralFile(uint16_t type, uint16_t width, uint16_t height, uint16_t flags, Form form, bool empty) {
    Bytes content;
    // An empty texture is a trailer alone. Otherwise the content is 12 bytes long, the same number
    // as its first word.
    if (!empty) {
        U32(&content, 12);
        U16(&content, flags);
        U16(&content, width);
        U16(&content, height);
        U16(&content, type);
    }
    Trailer t;
    t.kind = Procedural;
    t.format = kFormat32;
    t.width = width;
    t.height = height;
    return File(t, content, form);
}

// The layout depends on the version: 0 writes the version word alone, 2 and up add a closing zero
// word, and 3 and up add the bias. At version 3 the words before the pixels take 24 bytes, or 28
// for formats 1 and 2, which add a palette key. The normal form puts 16 bytes more in front.
Bytes TtxFile(const TtxImage& ttx, Form form, uint16_t flags) {
    Bytes content;
    if (form == Form::Normal) {
        // The record header the normal form carries before the content.
        U32(&content, 0x54545820);
        U32(&content, 1);
        U32(&content, 0xFFFFFFFFu);
        U32(&content, 0);
    }
    U32(&content, ttx.version);
    if (ttx.version != 0) {
        U32(&content, ttx.format);
        U32(&content, ttx.width);
        U32(&content, ttx.height);
        U32(&content, ttx.mips);
        if (ttx.version >= 3) {
            uint32_t bits = 0;
            // Stores the float's bit pattern as a little-endian word, where a cast would round it
            // to an integer.
            std::memcpy(&bits, &ttx.bias, 4);
            U32(&content, bits);
        }
        if (ttx.format == 1 || ttx.format == 2) U32(&content, ttx.paletteKey);
        Append(&content, ttx.pixels);
        if (ttx.version >= 2) U32(&content, 0);
    }
    // Indexed by the TTX format number. The bounds test below guards the lookup and gives formats
    // from 13 up kFormat32.
    static constexpr uint8_t kCodes[13] = {kFormat32, kIndex8, kIndex4, kIndex8, kIndex8, kS3tc, 0x70,
                                           0x80,      kIndex4, kIndex4, kIndex8, kIndex4, kS3tc};
    Trailer t;
    t.kind = Ttx;
    t.format = ttx.format < 13 ? kCodes[ttx.format] : kFormat32;
    t.width = static_cast<uint16_t>(ttx.width);
    t.height = static_cast<uint16_t>(ttx.height);
    t.flags = flags;
    return File(t, content, form);
}

// Writes colours as blue, green, red, with alpha unless the size is 48 or 768, the two made of
// triplets.
Bytes PaletteFile(const std::vector<std::array<uint8_t, 4>>& colours, uint32_t size) {
    const bool triplets = size == 48 || size == 768;
    // 48 and 64 bytes are 16 colours of three or four bytes, and 768 and 1024 are 256 of them. The
    // 256-byte size also holds only 16 colours.
    const uint32_t count = size == 48 || size == 64 || size == 256 ? 16 : 256;
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        // Missing colours are filled with opaque black, and colours beyond the count are ignored.
        const std::array<uint8_t, 4> c = i < colours.size() ? colours[i] : std::array<uint8_t, 4>{0, 0, 0, 255};
        out.insert(out.end(), {c[2], c[1], c[0]});
        if (!triplets) out.push_back(c[3]);
    }
    // Changes only two sizes: 256 gets 192 zero bytes after its 16 colours, and 2176 gets 1152
    // after its 256. The others are already exact.
    out.resize(size, 0);
    return out;
}

// ---------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------

namespace {

bool Picture(const Manifest::Line& line, const std::string& folder, Image* image, std::string* why) {
    std::string name;
    if (!line.Get("picture", &name)) {
        *why = "the line needs picture=<file.png>";
        return false;
    }
    // A name starting with a slash is used as it stands; other names are joined to the manifest's
    // folder if there is one.
    return TplWriter::ReadPng(folder.empty() || name.front() == '/' ? name : folder + "/" + name, image, why);
}

bool Number(const Manifest::Line& line, const char* name, uint32_t fallback, uint32_t* out, std::string* why) {
    std::string text;
    *out = fallback;
    // A missing word is no error and leaves the fallback in place; only a word that doesn't parse
    // makes the line fail.
    if (!line.Get(name, &text)) return true;
    if (Manifest::Number(text, out)) return true;
    *why = std::string("bad ") + name + " '" + text + "'";
    return false;
}

// Calls make at once, for the normal form and then the speed form, so a lambda that refers to the
// caller's locals is fine. Returns true so that a branch can end with it. Entries with an equal
// key are both kept.
bool Both(std::vector<Entry>* entries, uint32_t key, const std::function<Bytes(Form)>& make) {
    entries->push_back({key, make(Form::Normal), make(Form::Speed)});
    return true;
}

}  // namespace

// Collects entries in a local list and hands it over only when all lines were good. On an error
// the caller's list stays as it was; on success its old content is replaced.
bool ParseManifest(const std::string& text, const std::string& folder, std::vector<Entry>* entries, std::string* error) {
    std::vector<Entry> parsed;
    std::istringstream lines(text);
    auto apply = [&](const Manifest::Line& line, std::string* why) -> bool {
        if (line.words.empty()) {
            *why = "the line needs a key";
            return false;
        }
        uint32_t key = 0;
        // kNoKey can't name an entry, because the palette and alpha fields use it to mean that
        // there is none.
        if (!Manifest::Number(line.words[0], &key) || key == kNoKey) {
            *why = "bad key '" + line.words[0] + "'";
            return false;
        }
        if (line.command == "palette") {
            Image image;
            Indexed indexed;
            uint32_t size = 0;
            // The picture is loaded first, so a missing file is reported ahead of a bad size.
            if (!Picture(line, folder, &image, why) || !Number(line, "size", 1024, &size, why)) return false;
            if (size != 48 && size != 64 && size != 256 && size != 768 && size != 1024 && size != 2176) {
                *why = "a palette is 48, 64, 256, 768, 1024 or 2176 bytes";
                return false;
            }
            // Only the colour list is used here. The depth sets the limit: the sizes with room for
            // 16 colours refuse a picture with more.
            if (!Index(image, size == 48 || size == 64 || size == 256 ? 4 : 8, &indexed, why)) return false;
            const Bytes file = PaletteFile(indexed.colours, size);
            parsed.push_back({key, file, file});
            return true;
        }
        if (line.command != "texture") {
            *why = "unknown command '" + line.command + "'";
            return false;
        }
        std::string kind;
        if (!line.Get("kind", &kind)) {
            *why = "the line needs kind=<kind>";
            return false;
        }
        uint32_t depth = 0, flags = 0;
        // Read before the kind is looked at, so a malformed flags= is refused even for kinds that
        // don't store it.
        if (!Number(line, "flags", 0, &flags, why)) return false;
        if (kind == "tga" || kind == "bmp") {
            Image image;
            uint32_t rle = 0;
            if (!Picture(line, folder, &image, why) || !Number(line, "depth", 32, &depth, why) ||
                !Number(line, "rle", 0, &rle, why))
                return false;
            if (kind == "tga" && depth != 24 && depth != 32) {
                *why = "a TGA texture is 24 or 32 bits";
                return false;
            }
            // One set of pixels serves both forms; the lambda runs again for each, with only the
            // form changed.
            return Both(&parsed, key, [&](Form f) {
                return kind == "tga" ? TgaFile(image, depth, rle != 0, f, static_cast<uint16_t>(flags)) : BmpFile(image, depth, f);
            });
        }
        if (kind == "raw") {
            Image image;
            if (!Picture(line, folder, &image, why) || !Number(line, "depth", 32, &depth, why)) return false;
            Bytes pixels;
            uint8_t code = kFormat32;
            if (depth == 32) {
                pixels = Bgra(image);
            } else {
                Indexed indexed;
                // Index takes depths 4 and 8 only, so any depth besides those and 32 is refused
                // here.
                if (!Index(image, depth, &indexed, why)) return false;
                pixels = indexed.indices;
                code = depth == 4 ? kIndex4 : kIndex8;
            }
            return Both(&parsed, key, [&](Form f) {
                return RawFile(pixels, code, static_cast<uint16_t>(image.width), static_cast<uint16_t>(image.height), f);
            });
        }
        if (kind == "rawpal") {
            // Keys left out of the line become kNoKey. For alpha this makes RawPalFile omit the
            // word, while the raw and palette words are written with that value.
            uint32_t raw = 0, palette = 0, alpha = kNoKey, width = 0, height = 0;
            if (!Number(line, "raw", kNoKey, &raw, why) || !Number(line, "palette", kNoKey, &palette, why) ||
                !Number(line, "alpha", kNoKey, &alpha, why) || !Number(line, "depth", 8, &depth, why) ||
                !Number(line, "width", 0, &width, why) || !Number(line, "height", 0, &height, why))
                return false;
            return Both(&parsed, key, [&](Form f) {
                return RawPalFile(raw, palette, alpha, depth == 4 ? kIndex4 : kIndex8, static_cast<uint16_t>(width),
                                  static_cast<uint16_t>(height), f);
            });
        }
        if (kind == "animated") {
            std::string list;
            std::vector<Frame> frames;
            // Without frames= the list stays empty and the texture is written with a count of
            // zero.
            if (line.Get("frames", &list)) {
                std::istringstream items(list);
                // Splits at commas, so 0x10:5,0x11:7 gives two frames. An empty item between two
                // commas has no colon and is refused.
                for (std::string item; std::getline(items, item, ',');) {
                    const size_t colon = item.find(':');
                    uint32_t frameKey = 0, ticks = 0;
                    // The duration must fit in 15 bits, so 32767 ticks is the most a frame can
                    // last.
                    if (colon == std::string::npos || !Manifest::Number(item.substr(0, colon), &frameKey) ||
                        !Manifest::Number(item.substr(colon + 1), &ticks) || ticks > 0x7FFF) {
                        *why = "bad frame '" + item + "' (key:ticks)";
                        return false;
                    }
                    frames.push_back({frameKey, static_cast<uint16_t>(ticks)});
                }
            }
            // AnimatedFile stores the count in one byte, so 256 frames would read as zero.
            if (frames.size() > 255) {
                *why = "an animated texture has at most 255 frames";
                return false;
            }
            return Both(&parsed, key, [&](Form f) { return AnimatedFile(frames, 0, kFormat32, f); });
        }
        if (kind == "procedural") {
            // Repeats the fallbacks passed to Number below, which are what applies when a side
            // isn't given.
            uint32_t type = 0, width = 128, height = 128;
            if (!Number(line, "type", 0, &type, why) || !Number(line, "width", 128, &width, why) ||
                !Number(line, "height", 128, &height, why))
                return false;
            return Both(&parsed, key, [&](Form f) {
                return ProceduralFile(static_cast<uint16_t>(type), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                      static_cast<uint16_t>(flags), f);
            });
        }
        if (kind == "ttx") {
            Image image;
            TtxImage ttx;
            std::string bias;
            if (!Picture(line, folder, &image, why) || !Number(line, "format", 0, &ttx.format, why) ||
                !Number(line, "mips", 0, &ttx.mips, why) || !Number(line, "palette", kNoKey, &ttx.paletteKey, why) ||
                !Number(line, "version", 3, &ttx.version, why))
                return false;
            if (line.Get("bias", &bias) && !Manifest::Float(bias, &ttx.bias)) {
                *why = "bad bias '" + bias + "'";
                return false;
            }
            // Recorded before the mip levels, because the format 0 loop shrinks the picture in
            // place and the file needs the full size.
            ttx.width = image.width;
            ttx.height = image.height;
            if (ttx.format == 0) {
                ttx.pixels = Bgra(image);
                // Each level is stored after the full picture. With 32 x 32 and mips=3 the levels
                // are 16 x 16, 8 x 8 and 8 x 8 again, since sides of 8 aren't halved further. A 16
                // x 8 picture with any level is refused.
                for (uint32_t level = 0; level < ttx.mips; ++level) {
                    // The reader halves each side above 8 before a level.
                    if (image.width > 8 && image.height > 8) {
                        image = TplWriter::HalfSize(image);
                    } else if (image.width > 8 || image.height > 8) {
                        *why = "mip levels of a TTX picture need both sides above 8 or neither";
                        return false;
                    }
                    Append(&ttx.pixels, Bgra(image));
                }
            } else if (ttx.format == 5) {
                Image level = image;
                // Runs once more than mips, because the first pass is the full picture. Dxt1
                // checks the sides at every level, so 32 x 32 allows mips=2, ending at 8 x 8,
                // while mips=3 would reach 4 x 4 and fail.
                for (uint32_t i = 0; i <= ttx.mips; ++i) {
                    Bytes blocks;
                    if (!Dxt1(level, &blocks, why)) return false;
                    Append(&ttx.pixels, blocks);
                    level = TplWriter::HalfSize(level);
                }
            } else if (ttx.format == 1 || ttx.format == 2) {
                Indexed indexed;
                if (ttx.mips != 0) {
                    *why = "indexed TTX textures are written without mip levels";
                    return false;
                }
                // Format 2 has 4-bit indices and format 1 has 8-bit ones. The colours found here
                // are dropped, so the entry named by palette= must list them in the same order, as
                // a palette line for the same picture does if it allows as many colours.
                if (!Index(image, ttx.format == 2 ? 4 : 8, &indexed, why)) return false;
                ttx.pixels = indexed.indices;
            } else {
                *why = "the TTX writer takes formats 0, 1, 2 and 5";
                return false;
            }
            return Both(&parsed, key, [&](Form f) { return TtxFile(ttx, f, static_cast<uint16_t>(flags)); });
        }
        *why = "unknown kind '" + kind + "'";
        return false;
    };
    // The lambda gives only the reason; the line number in the final message is added by
    // ForEachLine.
    if (!Manifest::ForEachLine(lines, apply, error)) return false;
    *entries = std::move(parsed);
    return true;
}

// Works on a sorted copy in three passes, then adds the end record. Textures 0x10, 0x11 and
// procedural 0x15 with palette 0x20 come out as 0x10, 0x11, 0x15, 0x20, 0x10, 0x11, end. Entries
// that share a key may come out in either order.
std::vector<std::pair<uint32_t, Bytes>> SpeedSection(const std::vector<Entry>& entries) {
    std::vector<Entry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // A texture file's speed form starts with its trailer's marker; a
    // palette file is colours only.
    auto isTexture = [](const Entry& e) {
        // The length is tested first, so the byte reads stay inside short files; 32 is the size of
        // the trailer.
        return e.speed.size() >= 32 && e.speed[0] == 0xFF && e.speed[1] == 0xFF && e.speed[2] == 0xFF && e.speed[3] == 0xFF;
    };
    std::vector<std::pair<uint32_t, Bytes>> records;
    // This pass takes every texture, including the kinds the last pass leaves out.
    for (const Entry& e : sorted)
        if (isTexture(e)) records.emplace_back(e.key, e.speed);
    for (const Entry& e : sorted)
        if (!isTexture(e)) records.emplace_back(e.key, e.speed);
    // Offset 6 is the kind, after the four marker bytes and two flag bytes. Procedural and
    // animated textures get no second record.
    for (const Entry& e : sorted)
        if (isTexture(e) && e.speed[6] != Procedural && e.speed[6] != Animated) records.emplace_back(e.key, e.speed);
    Bytes end;
    // The end record's content is its own key, low byte first.
    U32(&end, kSectionEnd);
    records.emplace_back(kSectionEnd, end);
    return records;
}

bool ReadManifest(const std::string& path, std::vector<Entry>* entries, std::string* error) {
    std::string text, folder;
    // Also yields the folder that relative picture names are resolved against.
    if (!TplWriter::ReadManifestText(path, &text, &folder, error)) return false;
    // A parse error gets the path in front, so it reads as the path, then the line number, then
    // the reason.
    if (!ParseManifest(text, folder, entries, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace TexWriter
