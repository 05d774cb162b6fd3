// The console's texture files (.tpl) as this program uses them: a file read
// whole into memory is bound (checked and indexed), then its textures become
// GX texture objects. The texels stay in the caller's buffer, which must
// outlive the bound file. Any thread; a bound file is not shared.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gx/gx.h"
#include "platform/gx/gx.h"

// ---------------------------------------------------------------------------
// The file, big-endian throughout:
//
//   offset  size  field
//   0       4     version number, always 0x0020AF30
//   4       4     texture count n (1 to TPL_MaxTextures)
//   8       4     offset of the descriptor table
//   table   8n    per texture: offset of its texture header, offset of its
//                 palette header (0: no palette)
//
//   texture header, 36 bytes:
//   0  u16 height         2  u16 width          4  u32 GX texel format
//   8  u32 texel offset  12  u32 wrap S         16  u32 wrap T
//   20 u32 min filter    24  u32 mag filter     28  f32 LOD bias
//   32 u8 edge LOD       33  u8 min LOD         34  u8 max LOD    35 u8 unpacked
//
//   palette header, 12 bytes:
//   0  u16 entry count    2  u8 unpacked  3 u8 pad
//   4  u32 GX TLUT format 8  u32 entry offset (16-bit entries)
//
// Texels are in the GX tiled layout of their format, levels min LOD to max
// LOD one after the other, each level padded to whole tiles; the writer
// aligns texels and entries to 32 bytes.
// ---------------------------------------------------------------------------

constexpr uint32_t TPL_Version = 0x0020AF30;
constexpr uint32_t TPL_FileHeaderBytes = 12;
constexpr uint32_t TPL_TableEntryBytes = 8;
constexpr uint32_t TPL_TextureHeaderBytes = 36;
constexpr uint32_t TPL_PaletteHeaderBytes = 12;
constexpr uint32_t TPL_MaxTextures = 1024;
constexpr uint32_t TPL_MaxSide = 1024;
constexpr uint32_t TPL_MaxPaletteEntries = 16384;
constexpr uint8_t TPL_MaxLod = 10;

// One texture as bound: the header's fields with the texels located.
struct TPLHeader {
    uint16_t height = 0;
    uint16_t width = 0;
    uint32_t format = 0;  // a GXTexFmt or a GXCITexFmt
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;  // every level
    GXTexWrapMode wrapS = GX_CLAMP;
    GXTexWrapMode wrapT = GX_CLAMP;
    GXTexFilter minFilter = GX_LINEAR;
    GXTexFilter magFilter = GX_LINEAR;
    float LODBias = 0.0f;
    uint8_t edgeLODEnable = 0;
    uint8_t minLOD = 0;
    uint8_t maxLOD = 0;
    uint8_t unpacked = 0;
};

struct TPLClutHeader {
    uint16_t numEntries = 0;
    uint8_t unpacked = 0;
    GXTlutFmt format = GX_TL_RGB565;
    const uint8_t* data = nullptr;
};

struct TPLDescriptor {
    TPLHeader* textureHeader = nullptr;
    TPLClutHeader* CLUTHeader = nullptr;  // null: no palette
};

// A bound texture file.
struct TPLPalette {
    TPLPalette() = default;
    TPLPalette(const TPLPalette&) = delete;  // the descriptors point into it
    TPLPalette& operator=(const TPLPalette&) = delete;
    TPLPalette(TPLPalette&&) = default;
    TPLPalette& operator=(TPLPalette&&) = default;

    uint32_t versionNumber = 0;
    uint32_t numDescriptors = 0;
    TPLDescriptor* descriptorArray = nullptr;
    // Host storage behind the descriptors.
    std::vector<TPLHeader> textures;
    std::vector<TPLClutHeader> palettes;
    std::vector<TPLDescriptor> descriptors;
};

enum class TPLResult {
    Ok,
    TooShort,          // shorter than its header
    BadVersion,        // not a texture file
    BadCount,          // no texture, or more than TPL_MaxTextures
    BadTable,          // the descriptor table or a header lies outside the file
    BadTexture,        // unknown format, wrap, filter or LOD, or a side out of range
    TexelsOutside,     // the texels run past the end of the file
    BadPalette,        // unknown TLUT format or entry count
    PaletteOutside,    // the entries run past the end of the file
};
const char* TPLResultText(TPLResult result);

// Checks the file of `length` bytes at `file` and indexes it into `palette`.
// On failure `palette` is left empty and one log line names the fault and
// its offset. The console bound a file in place and trusted it; the host
// checks every offset first, since the file comes from the disc.
[[nodiscard]] TPLResult TPLBind(TPLPalette* palette, const void* file, uint32_t length);
// Texture `id` of a bound file; null beyond the last.
TPLDescriptor* TPLGet(TPLPalette* palette, uint32_t id);
// Initialises `object` over texture `id` (format, size, wrap, filters and
// LOD range as the file gives them); a missing texture leaves it unchanged
// and returns false.
bool TPLGetGXTexObjFromPalette(TPLPalette* palette, GXTexObj* object, uint32_t id);
// A colour-indexed texture and its palette: the look-up table object over
// the file's entries, and the texture object reading it through `tlutName`.
bool TPLGetGXTexObjFromPaletteCI(TPLPalette* palette, GXTexObj* object, GXTlutObj* tlut,
                                 uint32_t tlutName, uint32_t id);

// Host helpers shared with the texture writer.
// Texel block of a GX format: its width and height in texels and its bytes;
// false for a format the host does not know.
bool TPLHostFormatTile(uint32_t format, uint32_t* tileWidth, uint32_t* tileHeight,
                       uint32_t* tileBytes);
// Bytes of levels minLod..maxLod of a width x height texture, each level
// padded to whole tiles (0 for an unknown format).
uint64_t TPLHostTextureBytes(uint32_t format, uint32_t width, uint32_t height, uint8_t minLod,
                             uint8_t maxLod);
