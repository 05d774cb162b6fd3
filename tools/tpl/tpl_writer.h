// The texture-file writer: encodes RGBA pictures into the GX texel formats
// (tiled, big-endian, with box-filtered mip levels and palettes for the
// colour-indexed formats) and lays textures out as a .tpl file that
// platform/tpl binds. A host tool: it allocates with the host's containers.
// The tests and the sample disc's start-up images are made with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tpl/tpl.h"

namespace TplWriter {

using Bytes = std::vector<uint8_t>;

// A picture: RGBA, four bytes a pixel, rows top to bottom.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgba;
};

// One texture of a file and how it is to be read.
struct Texture {
    Image image;
    uint32_t format = GX_TF_RGBA8;  // a GXTexFmt or a GXCITexFmt (C4, C8)
    GXTlutFmt paletteFormat = GX_TL_RGB5A3;  // C4 and C8 only
    GXTexWrapMode wrapS = GX_CLAMP;
    GXTexWrapMode wrapT = GX_CLAMP;
    GXTexFilter minFilter = GX_LINEAR;
    GXTexFilter magFilter = GX_LINEAR;
    float lodBias = 0.0f;
    bool edgeLod = false;
    uint8_t mipLevels = 0;  // levels below the picture (the file's max LOD)
};

// Texel encoding of one level. Intensity is (77 r + 150 g + 29 b + 128) / 256;
// CMPR blocks use the block's two extreme colours (three colours and a
// transparent one when a texel's alpha is below 128).
// The formats: I4 I8 IA4 IA8 RGB565 RGB5A3 RGBA8 CMPR.
[[nodiscard]] bool EncodeTexels(uint32_t format, const Image& image, Bytes* out,
                                std::string* error);
// Colour-indexed encoding: the distinct colours become the palette in order
// of first appearance (at most 16 for C4, 256 for C8), written in the TLUT
// format; `indices` gets the tiled indices.
[[nodiscard]] bool EncodeIndexed(uint32_t format, GXTlutFmt paletteFormat, const Image& image,
                                 Bytes* indices, Bytes* palette, std::string* error);
// The next mip level: each texel the rounded mean of a 2 x 2 block (a side
// of 1 stays 1).
Image HalfSize(const Image& image);

// The file of the textures in order. False (error set) for an empty list, a
// side of 0 or above 1024, an unknown format or too many colours.
[[nodiscard]] bool Build(const std::vector<Texture>& textures, Bytes* out, std::string* error);

// A PNG file as RGBA (libpng).
[[nodiscard]] bool ReadPng(const std::string& path, Image* image, std::string* error);

// A readable manifest (README): one `texture` line per texture. Paths are
// relative to the manifest's folder; the error names the line.
[[nodiscard]] bool ReadManifest(const std::string& path, std::vector<Texture>* textures,
                                std::string* error);
[[nodiscard]] bool ParseManifest(const std::string& text, const std::string& folder,
                                 std::vector<Texture>* textures, std::string* error);
// A manifest file's text and the folder its paths are relative to.
[[nodiscard]] bool ReadManifestText(const std::string& path, std::string* text, std::string* folder,
                                    std::string* error);

// Format names as the manifest writes them ("RGB565", "C8", …); null/false
// when unknown.
const char* FormatName(uint32_t format);
bool FormatFromName(const std::string& name, uint32_t* format);

}  // namespace TplWriter
