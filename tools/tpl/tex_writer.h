// The bigfile texture and palette writer: texture files of every kind the
// program reads (TGA, BMP, raw, raw bound to a palette, animated,
// procedural, TTX with its indexed and compressed formats and mip levels)
// in the bigfile's normal form (content, then the 32-byte trailer) or its
// speed form (trailer first, no editor-only bytes), and palette files in each
// of their sizes; pictures come from PNG files. Multi-byte fields are
// little-endian, as the bigfile holds them (BMP headers big-endian). A host
// tool: the tests, the fuzzer's seeds and the sample disc use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/tpl/tpl_writer.h"

namespace TexWriter {

using Bytes = std::vector<uint8_t>;
using TplWriter::Image;

enum class Form { Normal, Speed };

// Kinds and format codes, as the trailer carries them.
enum Kind : uint8_t { Tga = 1, Bmp = 2, Jpeg = 3, SpriteGen = 4, Procedural = 5, Raw = 6, RawPal = 7, Animated = 9, Ttx = 10 };
constexpr uint8_t kFormat32 = 0x10, kFormat24 = 0x20, kFormat16 = 0x30, kIndex8 = 0x40, kIndex4 = 0x50, kS3tc = 0x60;

struct Trailer {
    uint16_t flags = 0;
    uint8_t kind = Raw;
    uint8_t format = kFormat32;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t reserved = 0;
    uint32_t word16 = 0;
    bool olderForm = false;  // the three magic words left out (zeros)
};

// The content with its trailer, in the form.
Bytes File(const Trailer& trailer, const Bytes& content, Form form);

// ---- pixels -----------------------------------------------------------------

// 32-bit pixels as the program keeps them: blue, green, red, alpha.
Bytes Bgra(const Image& image);
// 24-bit pixels: blue, green, red.
Bytes Bgr(const Image& image);
// S3TC DXT1 blocks of 4 x 4 texels in row order (sides multiples of 8),
// encoded as the device's compressed format is.
[[nodiscard]] bool Dxt1(const Image& image, Bytes* out, std::string* error);
// Colour indices: the picture's distinct colours in order of first
// appearance (at most 16 for 4 bits, 256 for 8); indices in row order,
// 4-bit ones two to a byte, high nibble first.
struct Indexed {
    Bytes indices;
    std::vector<std::array<uint8_t, 4>> colours;  // red, green, blue, alpha
};
[[nodiscard]] bool Index(const Image& image, uint32_t depth, Indexed* out, std::string* error);

// ---- texture kinds ------------------------------------------------------------------

// depth 24 or 32; rle: run-length coded; mapEntries: a colour map of that
// many 24-bit entries, which only the normal form carries.
Bytes TgaFile(const Image& image, uint32_t depth, bool rle, Form form, uint16_t flags = 0, uint16_t mapEntries = 0);
// depth 8 (the picture's red as the index), 16, 24 or 32.
Bytes BmpFile(const Image& image, uint32_t depth, Form form);
Bytes RawFile(const Bytes& pixels, uint8_t formatCode, uint16_t width, uint16_t height, Form form);
// The 8- or 12-byte content; alpha kNoKey leaves it out.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
Bytes RawPalFile(uint32_t rawKey, uint32_t paletteKey, uint32_t alphaKey, uint8_t formatCode, uint16_t width,
                 uint16_t height, Form form);
struct Frame {
    uint32_t key;
    uint16_t duration;  // ticks of 1/60 s
};
Bytes AnimatedFile(const std::vector<Frame>& frames, uint16_t flags, uint8_t formatCode, Form form);
// size 0: the empty content (128 x 128, type 0).
Bytes ProceduralFile(uint16_t type, uint16_t width, uint16_t height, uint16_t flags, Form form, bool empty = false);
struct TtxImage {
    uint32_t version = 3;
    uint32_t format = 0;  // 0 to 12
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mips = 0;
    float bias = 0.0f;
    uint32_t paletteKey = kNoKey;  // formats 1 and 2
    Bytes pixels;                  // base level and mip levels (both planes for format 12)
};
// The trailer's format code: 0x50 for 4-bit indices, 0x40 for 8-bit, 0x10
// for 32 bits, 0x60 compressed.
Bytes TtxFile(const TtxImage& ttx, Form form, uint16_t flags = 0);

// ---- palettes -----------------------------------------------------------------------

// A palette file of the given size (48, 64, 256, 768, 1024 or 2176): the
// colours (red, green, blue, alpha), padded with black; triplets stored
// blue, green, red, words blue, green, red, alpha.
Bytes PaletteFile(const std::vector<std::array<uint8_t, 4>>& colours, uint32_t size);

// ---- manifest -----------------------------------------------------------------------

struct Entry {
    uint32_t key = 0;
    Bytes normal;
    Bytes speed;
};
// One `texture` or `palette` line per file (tools/tpl/README.md); pictures
// relative to folder. The error names the line.
[[nodiscard]] bool ParseManifest(const std::string& text, const std::string& folder, std::vector<Entry>* entries,
                                 std::string* error);
[[nodiscard]] bool ReadManifest(const std::string& path, std::vector<Entry>* entries, std::string* error);

// A world's texture section in the speed form: the records in the order the
// world's texture loading reads them when the world uses every texture of
// the section and none pulls in another (raw with palette, animated and
// indexed TTX textures do; their worlds need their own order): each
// texture's information in key order, the palettes in key order, each
// texture's content in key order (procedural textures have none), then the
// record whose first word ends the section.
constexpr uint32_t kSectionEnd = 0x0FF7C0DE;
std::vector<std::pair<uint32_t, Bytes>> SpeedSection(const std::vector<Entry>& entries);

}  // namespace TexWriter
