// GX textures and palettes: the record tables, the tiled layouts the device
// reads, TLUTs and their names, palette binding, animated textures, the
// compressed-texel read and the render-target textures.
#include "render/gx/gxi_texture.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_request.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"

// Turns images and palettes from texture files into the tiled, big-endian data GX reads, and keeps
// them in two tables indexed by the caller's texture and palette numbers. GXI_l_Texture_Init must
// run first, since a texture load without a record is refused; the palette table instead grows on
// demand. Direct-colour and compressed textures get their texture object as they load, while
// indexed ones get it when GXI_Set_Texture_Palette joins image and palette, so the palette has to
// be loaded before the bind. Render targets stand apart: each GXITexture owns its image and TLUT
// and is found through a small handle table. The GXInterface methods at the end only forward to
// these functions.
GXI_tdst_TextureTables_ GXI_gst_Textures{};

namespace {

// The rotating TLUT names: 256-entry palettes 1..15, 0, 1...; 16-entry
// palettes 17, 18, 19, 16, 17...
uint32_t s_bigNames = 0;
// Both counters advance before use, so the first name handed out is 1 or 17, and 0 or 16 comes
// last in the cycle. Only GXI_Palette_ResetNames rewinds them; unloading the textures does not.
uint32_t s_smallNames = 0;

// cleared: the tiles will not cover every byte (a side that is not a whole
// number of tiles).
void* AllocImage(uint32_t bytes, bool cleared = true) {
    // GX addresses texture memory in 32-byte units, hence the alignment. A size of zero still
    // allocates one unit.
    void* p = _MEM_p_AllocAlign2(bytes != 0 ? bytes : 32, 32, "GXI texture");
    // Leaving the clear out is valid only when the tiling that follows writes every byte;
    // otherwise the untouched texels would show old memory.
    if (p != nullptr && cleared) std::memset(p, 0, bytes);
    return p;
}

void Put16(uint8_t* p, uint16_t v) {
    // GX reads 16-bit values high byte first. Writing the bytes one by one gives that order
    // whatever the byte order of the processor.
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

GXI_tdst_Texture_* Record(uint32_t index) {
    GXI_tdst_TextureTables_& t = GXI_gst_Textures;
    // Covers both a table not yet allocated and an index past its end, so callers need only test
    // for null.
    return t.dst_Textures != nullptr && index < t.ul_NbTextures ? &t.dst_Textures[index] : nullptr;
}

GXI_tdst_PaletteSlot_* Slot(uint32_t index) {
    // The pointer is good only until the next GXI_Palette_Load, which may move the whole table.
    return GXI_gpst_Palettes != nullptr && index < GXI_ul_TlutTableSize ? &GXI_gpst_Palettes[index] : nullptr;
}

void FreeRecord(GXI_tdst_Texture_& r) {
    // A record bound to another record's image has uc_OwnsData at 0, so its pointers are dropped
    // without freeing and the owner keeps its data.
    if (r.uc_OwnsData) {
        _MEM_Free(r.p_Data);
        _MEM_Free(r.p_SecondPlane);
    }
    r = GXI_tdst_Texture_{};
    // Palette 0 is a valid index, so an empty record has to carry -1 to say that none is bound.
    r.l_Palette = -1;
}

void ClearWrapWord(uint32_t index) {
    // The comparison is <= because the array holds one word more than there are textures.
    if (GXI_gst_Textures.pul_WrapWords != nullptr && index <= GXI_gst_Textures.ul_NbTextures)
        GXI_gst_Textures.pul_WrapWords[index] = 0;
}

void NoLevels(GXTexObj* object) { GXInitTexObjLOD(object, GX_LINEAR, GX_LINEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1); }

bool Refuse(uint32_t index, const char* why) {
    OSReport("GXI: texture %u not loaded: %s\n", index, why);
    return false;
}

// Where alpha, red, green and blue sit in a source pixel's four bytes.
struct PixelOrder {
    // Each field is a byte offset within the pixel, not a channel value, so one tiling loop serves
    // both source orders.
    uint8_t a, r, g, b;
};
constexpr PixelOrder kBgra{3, 2, 1, 0};  // description pixels
constexpr PixelOrder kArgb{0, 1, 2, 3};  // reloaded pixels

// 32-bit pixels into RGBA8 tiles: 4 x 4 texels, 64 bytes a tile, the
// alpha-red pairs then the green-blue pairs; whole tiles only.
void TileRgba8(const uint8_t* source, uint8_t* out, uint32_t width, uint32_t height, PixelOrder order = kBgra) {
    const uint32_t tilesX = width / 4, tilesY = height / 4;
    // Whole tiles are written, but the stride counts the partial one as well. A width of 10 gives
    // tilesX 2 and rowTiles 3, so the second row of tiles starts at byte 192, where GX looks for
    // it. The skipped tiles keep the zeros from AllocImage.
    const uint32_t rowTiles = (width + 3) / 4;
    for (uint32_t ty = 0; ty < tilesY; ++ty) {
        for (uint32_t tx = 0; tx < tilesX; ++tx) {
            uint8_t* tile = out + (ty * rowTiles + tx) * 64;
            for (uint32_t k = 0; k < 16; ++k) {
                // k walks the 16 texels of the tile row by row: k / 4 is the row and k % 4 the
                // column. Texel 6 is row 1, column 2; its alpha and red go to bytes 12 and 13, its
                // green and blue to bytes 44 and 45.
                const uint8_t* p = source + ((ty * 4 + k / 4) * width + tx * 4 + k % 4) * 4;
                tile[2 * k] = p[order.a];
                tile[2 * k + 1] = p[order.r];
                tile[32 + 2 * k] = p[order.g];
                tile[32 + 2 * k + 1] = p[order.b];
            }
        }
    }
}

// Linear colour indices into C4 (8 x 8 texels, 32 bytes) or C8 (8 x 4)
// tiles; texels past the image stay 0.
void TileIndices(const uint8_t* source, uint8_t* out, uint32_t width, uint32_t height, uint32_t depth) {
    // Both depths fill 32 bytes per tile: 8 rows of 4 bytes for C4, 4 rows of 8 bytes for C8. That
    // is why the output pointer can advance by a fixed 32.
    const uint32_t tileW = 8, tileH = depth == 4 ? 8 : 4;
    const uint32_t rowBytes = (width * depth + 7) / 8;
    const uint32_t tilesX = (width + tileW - 1) / tileW, tilesY = (height + tileH - 1) / tileH;
    const uint32_t tileRowBytes = tileW * depth / 8;
    uint8_t* tile = out;
    for (uint32_t ty = 0; ty < tilesY; ++ty) {
        for (uint32_t tx = 0; tx < tilesX; ++tx, tile += 32) {
            // Take a C4 image 20 texels wide: rowBytes is 10 and tilesX is 3. Tiles 0 and 1 pass
            // this test in a full row, while tile 2 would end at texel 24 and goes through the
            // slower loop below.
            if ((tx + 1) * tileW <= width && (ty + 1) * tileH <= height) {
                // A whole tile: its rows are runs of the source rows.
                // A tile row is 4 bytes (C4) or 8 (C8): copied as one word.
                const uint8_t* in = source + ty * tileH * rowBytes + tx * tileRowBytes;
                for (uint32_t row = 0; row < tileH; ++row, in += rowBytes) {
                    if (depth == 4) std::memcpy(tile + row * 4, in, 4);
                    else std::memcpy(tile + row * 8, in, 8);
                }
                // The loop header still moves tile on by 32, so skipping the rest of the body
                // keeps the output in step.
                continue;
            }
            for (uint32_t row = 0; row < tileH; ++row) {
                const uint32_t y = ty * tileH + row;
                if (y >= height) continue;
                for (uint32_t b = 0; b < tileRowBytes; ++b) {
                    // x is the first texel held by byte b. In the 20-wide C4 example, tile 2 gives
                    // x = 16, 18, 20 and 22; the first two are copied from source bytes 8 and 9,
                    // and the others lie past the edge and are skipped.
                    const uint32_t x = tx * tileW + b * 8 / depth;
                    if (x >= width) continue;
                    tile[row * tileRowBytes + b] = source[y * rowBytes + x * depth / 8];
                }
            }
        }
    }
}

// The four 2-bit indices of a byte in reverse order, and a red of 5 bits
// scaled by 0.97, looked up.
struct BlockTables {
    // For example 0x1B, the indices 0, 1, 2, 3 from the top, becomes 0xE4, which is 3, 2, 1, 0.
    // The source keeps the leftmost texel in the low bits and GX wants it in the high bits.
    uint8_t reversed[256];
    uint16_t red[32];
    BlockTables() {
        for (uint32_t b = 0; b < 256; ++b)
            reversed[b] = static_cast<uint8_t>((b & 3) << 6 | ((b >> 2) & 3) << 4 | ((b >> 4) & 3) << 2 | ((b >> 6) & 3));
        // The product is truncated and stored already shifted into the top five bits of an RGB565
        // colour, ready to be combined with green and blue. Red 31 gives 30.07, so 30, stored as
        // 0xF000.
        for (uint32_t r = 0; r < 32; ++r) red[r] = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(r) * 0.97f) << 11);
    }
};
const BlockTables& Tables() {
    // Built on the first call and shared afterwards, so the float work is done once.
    static const BlockTables tables;
    return tables;
}

// Blocks two by two from two block rows into 32-byte tiles; `block` turns
// one 8-byte block.
template <typename Block>
void TileBlocks(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, Block block) {
    // Narrower images have no pair of blocks to fill a tile, so nothing is written and the
    // destination keeps what it held.
    if (width < 8) return;
    const uint32_t blocksX = width / 4, blocksY = height / 4;
    uint8_t* out = destination;
    for (uint32_t by = 0; by < blocksY; by += 2) {
        for (uint32_t bx = 0; bx + 1 < blocksX; bx += 2, out += 32) {
            for (uint32_t k = 0; k < 4; ++k) {
                // k runs top left, top right, bottom left, bottom right, the order of the four
                // blocks within a CMPR tile. With a width of 16 there are 4 blocks a row, and the
                // tile at bx 2, by 0 takes source blocks 2, 3, 6 and 7.
                const uint32_t y = by + k / 2, x = bx + k % 2;
                // An odd number of block rows leaves the lower half of the last tiles unwritten,
                // so the destination should be cleared beforehand.
                if (y < blocksY) block(source + (y * blocksX + x) * 8, out + k * 8);
            }
        }
    }
}

uint32_t CmprLevelBytes(uint32_t width, uint32_t height) {
    // The size is rounded up to whole 8 x 8 tiles of 32 bytes, so even a 4 x 4 image counts as 32.
    return GXGetTexBufferSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height), GX_TF_CMPR, GX_FALSE, 0);
}

uint16_t Rgb5a3Alpha(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
    // The top bit stays clear, which selects the RGB5A3 form with 3 bits of alpha and 4 bits per
    // colour. Four inputs of 255 give 0x7FFF; an alpha below 32 becomes fully transparent.
    return static_cast<uint16_t>((alpha >> 5) << 12 | (red >> 4) << 8 | (green >> 4) << 4 | (blue >> 4));
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

int GXI_l_Texture_Init(GXInterface* device, uint32_t textureCount, uint32_t) {
    if (textureCount == 0) textureCount = 1;
    // Calling this again starts over: textures and palettes of the previous tables are all
    // released before the new ones are made. The third argument is not used, since
    // GXI_Palette_Load sizes the palette table itself.
    GXI_Texture_UnloadAll(device);
    GXI_tdst_TextureTables_& t = GXI_gst_Textures;
    t.dst_Textures = static_cast<GXI_tdst_Texture_*>(
        _MEM_p_AllocAlign2(textureCount * uint32_t{sizeof(GXI_tdst_Texture_)}, 32, "GXI textures"));
    for (uint32_t i = 0; i < textureCount; ++i) {
        t.dst_Textures[i] = GXI_tdst_Texture_{};
        t.dst_Textures[i].l_Palette = -1;
    }
    t.ul_NbTextures = textureCount;
    t.pul_WrapWords = static_cast<uint32_t*>(_MEM_p_Alloc2((textureCount + 1) * 4, "GXI wrap words"));
    std::memset(t.pul_WrapWords, 0, (textureCount + 1) * 4);
    return 1;
}

void GXI_Texture_UnloadAll(GXInterface*) {
    GXI_tdst_TextureTables_& t = GXI_gst_Textures;
    // The records go before the table that holds them, because FreeRecord reads the ownership flag
    // and the pointers from it.
    for (uint32_t i = 0; i < t.ul_NbTextures; ++i) FreeRecord(t.dst_Textures[i]);
    _MEM_Free(t.dst_Textures);
    _MEM_Free(t.pul_WrapWords);
    for (uint32_t i = 0; i < GXI_ul_TlutTableSize; ++i) _MEM_Free(GXI_gpst_Palettes[i].p_TlutData);
    _MEM_Free(GXI_gpst_Palettes);
    GXI_gpst_Palettes = nullptr;
    GXI_ul_TlutTableSize = 0;
    // Resetting the count and pointers makes Record return null from here on and lets a second
    // call find nothing to free.
    t = GXI_tdst_TextureTables_{};
}

void GXI_Texture_Unload(GXInterface*, uint32_t index) {
    GXI_tdst_Texture_* r = Record(index);
    if (r == nullptr) return;
    FreeRecord(*r);
    ClearWrapWord(index);
}

// ---------------------------------------------------------------------------
// Loading a texture
// ---------------------------------------------------------------------------

void GXI_Texture_Load(GXInterface*, TEX_tdst_Data_*, TEX_tdst_File_Desc_* desc, uint32_t index) {
    GXI_tdst_Texture_* r = Record(index);
    if (r == nullptr) {
        Refuse(index, "outside the texture table");
        return;
    }
    // Loading over an occupied index is allowed: the old image is released first and its wrap word
    // cleared with it.
    FreeRecord(*r);
    ClearWrapWord(index);
    // Set before anything is allocated, so the failure paths below can hand the record to
    // FreeRecord at any point.
    r->uc_OwnsData = 1;
    const uint32_t width = desc->uw_Width, height = desc->uw_Height;
    r->uw_Width = static_cast<uint16_t>(width);
    r->uw_Height = static_cast<uint16_t>(height);
    const bool compressed = desc->st_Params.uc_Format == TEX_Cuc_Format_S3TC4;
    r->uc_Mipmap = desc->uc_MipCount != 0 && compressed ? 1 : 0;
    const auto* source = static_cast<const uint8_t*>(desc->p_Bitmap);
    if (source == nullptr || width == 0 || height == 0) {
        Refuse(index, "its description holds no pixels");
        FreeRecord(*r);
        return;
    }

    const uint8_t code = desc->st_Params.uc_Format;
    if (code == TEX_Cuc_Format_S3TC8a || code == TEX_Cuc_Format_S3TC8b) {
        // Their depth of 8 would make an indexed texture that no palette is
        // ever bound to: it would never draw, and nothing would say why.
        OSReport("GXI: texture %u not loaded: its compressed format 0x%02X is not one the device makes\n", index, code);
        FreeRecord(*r);
        return;
    }
    if (desc->uc_BPP == 32) {
        // The product is taken in 64 bits because two 16-bit sides times 4 can pass the range of
        // 32 bits, and a wrapped result would let a short bitmap through.
        if (uint64_t{width} * height * 4 > desc->ul_BitmapBytes) {
            Refuse(index, "its pixels are fewer than its size says");
            FreeRecord(*r);
            return;
        }
        r->ul_Format = GX_TF_RGBA8;
        r->ul_DataBytes = GXGetTexBufferSize(r->uw_Width, r->uw_Height, GX_TF_RGBA8, GX_FALSE, 0);
        // TileRgba8 leaves partial tiles alone, so the buffer is cleared only when a side is not a
        // multiple of 4.
        r->p_Data = AllocImage(r->ul_DataBytes, width % 4 != 0 || height % 4 != 0);
        TileRgba8(source, static_cast<uint8_t*>(r->p_Data), width, height);
    } else if (compressed) {
        uint32_t mips = desc->uc_MipCount;
        // A strongly negative bias turns the smaller levels off altogether, and the texture is
        // then set up as a single level.
        if (desc->f_LodBias == -2.0f || desc->f_LodBias < -1.5f) mips = 0;
        uint32_t limit = 0;
        // Counts how often both sides can be halved while each is above 16. A 64 x 64 image passes
        // at 64 and 32 and stops at 16, so limit is 2. No smaller level therefore falls below 8
        // texels a side, the least TileBlocks can handle.
        for (uint32_t w = width, h = height; w > 16 && h > 16; w /= 2, h /= 2) ++limit;
        if (mips > limit) mips = limit;
        r->uc_Mipmap = mips != 0 ? 1 : 0;
        r->ul_Format = GX_TF_CMPR;
        r->ul_DataBytes = GXGetTexBufferSize(r->uw_Width, r->uw_Height, GX_TF_CMPR, r->uc_Mipmap ? GX_TRUE : GX_FALSE,
                                             static_cast<uint8_t>(mips + 1));
        uint32_t needed = 0;
        // Sums all levels before any is read. For 64 x 64 with two smaller levels that is 2048 +
        // 512 + 128 = 2688 bytes, which the bitmap has to hold.
        for (uint32_t level = 0, w = width, h = height; level <= mips; ++level, w /= 2, h /= 2) needed += CmprLevelBytes(w, h);
        if (needed > desc->ul_BitmapBytes || (desc->p_SecondPlane != nullptr && CmprLevelBytes(width, height) > desc->ul_BitmapBytes)) {
            Refuse(index, "its compressed levels are fewer than its size says");
            FreeRecord(*r);
            return;
        }
        r->p_Data = AllocImage(r->ul_DataBytes, width % 8 != 0 || height % 8 != 0 || mips != 0);
        const uint8_t* in = source;
        auto* out = static_cast<uint8_t*>(r->p_Data);
        for (uint32_t level = 0, w = width, h = height; level <= mips; ++level, w /= 2, h /= 2) {
            GXI_Texture_Load_S3TC(in, out, w, h);
            in += CmprLevelBytes(w, h);
            // Source and destination advance by the same amount, since a level takes equal room in
            // both; the levels lie back to back, largest first.
            out += CmprLevelBytes(w, h);
        }
        if (desc->p_SecondPlane != nullptr) {
            // The second plane has the full size but no smaller levels, so it gets its own
            // single-level object further down.
            r->p_SecondPlane = AllocImage(CmprLevelBytes(width, height));
            GXI_Texture_Load_S3TC(static_cast<const uint8_t*>(desc->p_SecondPlane), static_cast<uint8_t*>(r->p_SecondPlane),
                                  width, height);
        }
        if (r->uc_Mipmap) {
            // Only the mipmapped case is set up here. Single-level compressed textures fall
            // through to the shared setup after the branches, which would otherwise overwrite the
            // level settings.
            GXInitTexObj(&r->st_Object, r->p_Data, r->uw_Width, r->uw_Height, GX_TF_CMPR, GX_CLAMP, GX_CLAMP, GX_TRUE);
            GXInitTexObjLOD(&r->st_Object, GX_LIN_MIP_LIN, GX_LINEAR, 0, static_cast<float>(mips), desc->f_LodBias, GX_TRUE,
                            GX_TRUE, GX_ANISO_1);
        }
    } else if (desc->uc_BPP == 4 || desc->uc_BPP == 8) {
        const uint32_t depth = desc->uc_BPP;
        if (uint64_t{(width * depth + 7) / 8} * height > desc->ul_BitmapBytes) {
            Refuse(index, "its indices are fewer than its size says");
            FreeRecord(*r);
            return;
        }
        r->ul_Format = depth == 4 ? GXI_Cul_TexFormat_Index4 : GXI_Cul_TexFormat_Index8;
        // A nonzero ul_CIFormat is what marks the record as an indexed image:
        // GXI_Set_Texture_Palette refuses a source without it, and it survives the bind, when
        // ul_Format changes.
        r->ul_CIFormat = depth == 4 ? GX_TF_C4 : GX_TF_C8;
        r->ul_DataBytes = GXGetTexBufferSize(r->uw_Width, r->uw_Height, r->ul_CIFormat, GX_FALSE, 0);
        r->p_Data = AllocImage(r->ul_DataBytes, width % 8 != 0 || height % (depth == 4 ? 8 : 4) != 0);
        TileIndices(source, static_cast<uint8_t*>(r->p_Data), width, height, depth);
        // The object is made when the palette is bound.
        return;
    } else {
        // The console stopped here; a file can bring such a depth (a TTX of
        // version 0 has none), so the texture is refused instead.
        Refuse(index, "Unrecognize texture type");
        FreeRecord(*r);
        return;
    }
    if (r->ul_Format == GX_TF_RGBA8 || !r->uc_Mipmap) {
        GXInitTexObj(&r->st_Object, r->p_Data, r->uw_Width, r->uw_Height, static_cast<GXTexFmt>(r->ul_Format), GX_CLAMP,
                     GX_CLAMP, GX_FALSE);
        NoLevels(&r->st_Object);
    }
    if (r->p_SecondPlane != nullptr) {
        GXInitTexObj(&r->st_Object2, r->p_SecondPlane, r->uw_Width, r->uw_Height, GX_TF_CMPR, GX_CLAMP, GX_CLAMP, GX_FALSE);
        NoLevels(&r->st_Object2);
    }
}

// A reload keeps the record's size and format: only its image changes.
void GXI_ReloadTexture(const GDI_tdst_Request_ReloadTextureParams_* params) {
    GXI_tdst_Texture_* r = params != nullptr ? Record(params->ul_Texture) : nullptr;
    // Other formats are ignored silently. The new pixels must cover the record's full width and
    // height at 4 bytes each.
    if (r == nullptr || params->p_Data == nullptr || r->p_Data == nullptr || r->ul_Format != GX_TF_RGBA8) return;
    TileRgba8(static_cast<const uint8_t*>(params->p_Data), static_cast<uint8_t*>(r->p_Data), r->uw_Width, r->uw_Height,
              kArgb);
    // The tiles were written through the processor's cache while GX reads main memory, so without
    // the flush it could draw the old image.
    DCFlushRange(r->p_Data, r->ul_DataBytes);
    GXInitTexObjData(&r->st_Object, r->p_Data);
}

void GXI_ReloadTexture2(const GDI_tdst_Request_ReloadTextureParams_* params) {
    GXI_tdst_Texture_* r = params != nullptr ? Record(params->ul_Texture) : nullptr;
    // Tests ul_CIFormat rather than ul_Format because binding a palette replaces the latter.
    // Records that borrow this image show the new indices too, since they share the same memory.
    if (r == nullptr || params->p_Data == nullptr || r->p_Data == nullptr || r->ul_CIFormat != GX_TF_C8) return;
    TileIndices(static_cast<const uint8_t*>(params->p_Data), static_cast<uint8_t*>(r->p_Data), r->uw_Width,
                r->uw_Height, 8);
    DCFlushRange(r->p_Data, r->ul_DataBytes);
    GXInitTexObjData(&r->st_Object, r->p_Data);
}

void GXI_Texture_Load_S3TC(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
    const BlockTables& tables = Tables();
    TileBlocks(source, destination, width, height, [&tables](const uint8_t* in, uint8_t* out) {
        for (int c = 0; c < 2; ++c) {
            // The source stores each colour low byte first. White, 0xFFFF, has its red cut to 30
            // and goes out as 0xF7FF, high byte first.
            const auto colour = static_cast<uint16_t>(in[2 * c] | in[2 * c + 1] << 8);
            Put16(out + 2 * c, static_cast<uint16_t>(tables.red[colour >> 11] | (colour & 0x7FF)));
        }
        for (int k = 0; k < 4; ++k) out[4 + k] = tables.reversed[in[4 + k]];
    });
}

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

void GXI_Palette_ResetNames() { s_bigNames = s_smallNames = 0; }

void GXI_Palette_Load(GXInterface*, TEX_tdst_Palette_* palette, uint32_t index) {
    if (palette == nullptr) return;
    if (GXI_gpst_Palettes == nullptr || index >= GXI_ul_TlutTableSize) {
        // The first table has at least the standard size; later growth reaches 16 entries from the
        // requested index, so neighbouring palettes loaded next do not each force a copy.
        const uint32_t size = GXI_gpst_Palettes == nullptr && index < GXI_Cul_TlutTableStart ? GXI_Cul_TlutTableStart : index + 16;
        auto* table = static_cast<GXI_tdst_PaletteSlot_*>(_MEM_p_Alloc2(size * uint32_t{sizeof(GXI_tdst_PaletteSlot_)}, "GXI tluts"));
        for (uint32_t i = 0; i < size; ++i) table[i] = GXI_tdst_PaletteSlot_{};
        // The copied slots take over the TLUT memory of the old ones, which is why only the old
        // table itself is freed afterwards.
        if (GXI_gpst_Palettes != nullptr) std::memcpy(static_cast<void*>(table), GXI_gpst_Palettes, GXI_ul_TlutTableSize * sizeof(GXI_tdst_PaletteSlot_));
        _MEM_Free(GXI_gpst_Palettes);
        GXI_gpst_Palettes = table;
        GXI_ul_TlutTableSize = size;
    }
    GXI_tdst_PaletteSlot_& slot = GXI_gpst_Palettes[index];
    const bool small = (palette->uw_Flags & TEX_Cuw_PF_16) != 0;
    // The slot keeps the caller's pointer, not a copy, and GXI_Palette_LoadData reads it again on
    // each call. The colours must stay in place as long as the slot may be reloaded.
    slot.p_Colors = palette->puc_Colours;
    slot.ul_Entries = small ? 16 : 256;
    slot.ul_Format = (palette->uw_Flags & TEX_Cuw_PF_Alpha) ? GX_TL_RGB5A3 : GX_TL_RGB565;
    // Names are reused after 4 small or 16 large palettes, and loading one replaces whatever that
    // name held. Reloading a palette also gives it a new name, so textures bound to it earlier
    // need binding again.
    if (small) slot.ul_Name = 16 + (++s_smallNames % 4);
    else slot.ul_Name = ++s_bigNames % 16;
    if (slot.p_Colors == nullptr) {
        OSReport("GXI: palette %u has no colours\n", index);
        return;
    }
    GXI_Palette_LoadData(index, slot.ul_Entries);
}

void GXI_Palette_LoadData(uint32_t palette, uint32_t entries) {
    GXI_tdst_PaletteSlot_* slot = Slot(palette);
    if (slot == nullptr || slot->p_Colors == nullptr) return;
    // A caller may load fewer colours than the palette has, but never more, since the source is
    // only known to hold ul_Entries of them.
    if (entries > slot->ul_Entries) entries = slot->ul_Entries;
    _MEM_Free(slot->p_TlutData);
    slot->p_TlutData = _MEM_p_AllocAlign2(entries * 2, 32, "GXI tlut");
    const auto* colours = static_cast<const uint8_t*>(slot->p_Colors);
    auto* out = static_cast<uint8_t*>(slot->p_TlutData);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* c = colours + 4 * i;
        const uint16_t value = slot->ul_Format == GX_TL_RGB565
                                   ? static_cast<uint16_t>((c[1] >> 3) << 11 | (c[2] >> 2) << 5 | (c[3] >> 3))
                                   : Rgb5a3Alpha(c[3], c[2], c[1], c[0]);
        Put16(out + 2 * i, value);
    }
    // The TLUT object points at p_TlutData, so that buffer stays with the slot until the next load
    // or unload.
    GXInitTlutObj(&slot->st_Tlut, slot->p_TlutData, static_cast<GXTlutFmt>(slot->ul_Format), static_cast<uint16_t>(entries));
    GXLoadTlut(&slot->st_Tlut, slot->ul_Name);
}

void GXI_Palette_Unload(GXInterface*, uint32_t index) {
    GXI_tdst_PaletteSlot_* slot = Slot(index);
    if (slot == nullptr) return;
    _MEM_Free(slot->p_TlutData);
    *slot = GXI_tdst_PaletteSlot_{};
}

void GXI_Set_Texture_Palette(GXInterface*, uint32_t texture, uint32_t raw, uint32_t palette, uint32_t alpha) {
    // The index is also compared as 16 bits, so 0xFFFF means no palette just as 0xFFFFFFFF does.
    if (palette == 0xFFFFFFFFu || static_cast<int16_t>(palette) == -1) return;
    GXI_tdst_Texture_* destination = Record(texture);
    // The alpha texture, when given, supplies the image instead of the raw one; -1 in its low 16
    // bits means there is none.
    GXI_tdst_Texture_* source = Record(static_cast<int16_t>(alpha) != -1 ? alpha : raw);
    const GXI_tdst_PaletteSlot_* slot = Slot(palette);
    if (destination == nullptr || source == nullptr || slot == nullptr) return;
    void* image = source->p_Data != nullptr ? source->p_Data : const_cast<void*>(source->st_Object.image);
    if (image == nullptr || source->ul_CIFormat == 0) {
        OSReport("GXI: texture %u has no colour-indexed image to bind\n", texture);
        return;
    }
    // A destination with an image of its own must release it before the pointer is replaced below,
    // or that memory would be lost. When source and destination are the same record the image
    // stays and so does its ownership.
    if (destination != source && destination->uc_OwnsData) {
        _MEM_Free(destination->p_Data);
        _MEM_Free(destination->p_SecondPlane);
        destination->p_SecondPlane = nullptr;
    }
    ClearWrapWord(texture);
    destination->l_Palette = static_cast<int32_t>(palette);
    destination->p_Data = image;
    // A different destination only borrows the image, so the source has to stay loaded for as long
    // as the destination is drawn.
    destination->uc_OwnsData = destination == source ? destination->uc_OwnsData : 0;
    destination->uw_Width = source->uw_Width;
    destination->uw_Height = source->uw_Height;
    destination->ul_DataBytes = source->ul_DataBytes;
    destination->ul_CIFormat = source->ul_CIFormat;
    destination->ul_WrapS = source->ul_WrapS;
    destination->ul_WrapT = source->ul_WrapT;
    destination->ul_Format = GXI_Cul_TexFormat_Bound;
    destination->uc_Mipmap = 0;
    // The object stores the TLUT name the palette has at this moment, not the palette index, so
    // later changes of name do not reach it.
    GXInitTexObjCI(&destination->st_Object, image, destination->uw_Width, destination->uw_Height,
                   static_cast<GXCITexFmt>(destination->ul_CIFormat), static_cast<GXTexWrapMode>(destination->ul_WrapS),
                   static_cast<GXTexWrapMode>(destination->ul_WrapT), GX_FALSE, slot->ul_Name);
    NoLevels(&destination->st_Object);
}

void GXI_SetAnimatedTexture(uint32_t texture, uint32_t frame) {
    GXI_tdst_Texture_* animated = Record(texture);
    const GXI_tdst_Texture_* image = Record(frame);
    if (animated == nullptr || image == nullptr || image->p_Data == nullptr) return;
    // The record was never loaded itself: it shows its frames' images.
    if (animated->st_Object.image == nullptr) {
        // Taken from the first frame shown and kept from then on. Later frames only swap the image
        // address, so they need the same size and format as the first. The record does not become
        // an owner of any frame.
        animated->st_Object = image->st_Object;
        animated->uw_Width = image->uw_Width;
        animated->uw_Height = image->uw_Height;
        animated->ul_Format = image->ul_Format;
    }
    GXInitTexObjData(&animated->st_Object, image->p_Data);
    if (image->p_SecondPlane != nullptr) GXInitTexObjData(&animated->st_Object2, image->p_SecondPlane);
}

uint32_t GXI_ul_GetTexel(uint32_t texture, float u, float v) {
    const GXI_tdst_Texture_* r = Record(texture);
    if (r == nullptr || r->ul_Format != GX_TF_CMPR || r->p_Data == nullptr || r->uw_Width == 0 || r->uw_Height == 0) return 0;
    // Wraps coordinates into one repeat of the texture: -0.25 becomes 0.75 and 2.5 becomes 0.5.
    u -= std::floor(u);
    v -= std::floor(v);
    auto x = static_cast<uint32_t>(u * r->uw_Width);
    auto y = static_cast<uint32_t>(v * r->uw_Height);
    // A tiny negative coordinate can round to exactly 1.0 after wrapping, which would land one
    // texel past the edge.
    if (x >= r->uw_Width) x = r->uw_Width - 1u;
    if (y >= r->uw_Height) y = r->uw_Height - 1u;
    const uint32_t tilesPerRow = (r->uw_Width + 7u) / 8u;
    // Finds the 32-byte tile, then the 8-byte block inside it. With a width of 16, texel (13, 6)
    // lies in tile 1, lower right block: 32 + (1 * 2 + 1) * 8 = 56.
    const uint32_t offset = ((y / 8) * tilesPerRow + x / 8) * 32 + (((y % 8) / 4) * 2 + (x % 8) / 4) * 8;
    if (offset + 8 > r->ul_DataBytes) return 0;
    const uint8_t* block = static_cast<const uint8_t*>(r->p_Data) + offset;
    const uint16_t c0 = static_cast<uint16_t>(block[0] << 8 | block[1]);
    const uint16_t c1 = static_cast<uint16_t>(block[2] << 8 | block[3]);
    auto expand = [](uint16_t c, uint32_t out[3]) {
        const uint32_t r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
        // Repeating the high bits at the bottom spreads the value over the full range: 31 becomes
        // 255 and 0 stays 0, while a plain shift would end at 248.
        out[0] = r5 << 3 | r5 >> 2;
        out[1] = g6 << 2 | g6 >> 4;
        out[2] = b5 << 3 | b5 >> 2;
    };
    uint32_t colours[4][4] = {};
    expand(c0, colours[0]);
    expand(c1, colours[1]);
    colours[0][3] = colours[1][3] = colours[2][3] = colours[3][3] = 255;
    for (int k = 0; k < 3; ++k) {
        // The order of the two colours selects the block's mode: first greater than second gives
        // two blends at thirds, otherwise one midpoint and a transparent fourth entry.
        if (c0 > c1) {
            colours[2][k] = (2 * colours[0][k] + colours[1][k]) / 3;
            colours[3][k] = (colours[0][k] + 2 * colours[1][k]) / 3;
        } else {
            colours[2][k] = (colours[0][k] + colours[1][k]) / 2;
            colours[3][k] = 0;
        }
    }
    if (c0 <= c1) colours[3][3] = 0;
    // Each row is one byte with the leftmost texel in the top two bits, the order
    // GXI_Texture_Load_S3TC writes. Column 1 is therefore shifted down by 4.
    const uint32_t select = (block[4 + y % 4] >> (6 - 2 * (x % 4))) & 3;
    const uint32_t* c = colours[select];
    // The result holds blue in the top byte, then green, red, and alpha in the lowest.
    return c[2] << 24 | c[1] << 16 | c[0] << 8 | c[3];
}

// ---------------------------------------------------------------------------
// Render targets
// ---------------------------------------------------------------------------

GXITexture::GXITexture(uint32_t width, uint32_t height, const void* data, uint8_t format, const void* palette)
    : m_uwWidth(static_cast<uint16_t>(width)), m_uwHeight(static_cast<uint16_t>(height)) {
    Register();
    if (format == TEX_Cuc_Format_S3TC4 && data != nullptr) {
        m_pImage = AllocImage(CmprLevelBytes(width, height));
        TileBlocks(static_cast<const uint8_t*>(data), static_cast<uint8_t*>(m_pImage), width, height,
                   [](const uint8_t* in, uint8_t* out) {
                       // Here the colours are copied as they stand, without the byte swap and red
                       // scaling of GXI_Texture_Load_S3TC.
                       std::memcpy(out, in, 4);
                       for (int half = 0; half < 2; ++half) {
                           const uint16_t word = static_cast<uint16_t>(in[4 + 2 * half] << 8 | in[5 + 2 * half]);
                           uint16_t reversed = 0;
                           // Reverses the eight 2-bit indices across the whole 16-bit word, so the
                           // two rows in it change places as well. A word of 0x0001 comes out as
                           // 0x4000.
                           for (int k = 0; k < 8; ++k) reversed = static_cast<uint16_t>(reversed | ((word >> (2 * k)) & 3) << (14 - 2 * k));
                           Put16(out + 4 + 2 * half, reversed);
                       }
                   });
        GXInitTexObj(&m_Object, m_pImage, m_uwWidth, m_uwHeight, GX_TF_CMPR, GX_CLAMP, GX_CLAMP, GX_FALSE);
        GXInitTexObjLOD(&m_Object, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    } else if (format == TEX_Cuc_Format_Index8 && data != nullptr && palette != nullptr) {
        m_pTlutData = _MEM_p_AllocAlign2(512, 32, "GXI custom tlut");
        const auto* colours = static_cast<const uint8_t*>(palette);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t* c = colours + 4 * i;
            Put16(static_cast<uint8_t*>(m_pTlutData) + 2 * i, Rgb5a3Alpha(c[3], c[0], c[1], c[2]));
        }
        GXInitTlutObj(&m_Tlut, m_pTlutData, GX_TL_RGB5A3, 256);
        m_pImage = AllocImage(GXGetTexBufferSize(m_uwWidth, m_uwHeight, GX_TF_C8, GX_FALSE, 0));
        TileIndices(static_cast<const uint8_t*>(data), static_cast<uint8_t*>(m_pImage), width, height, 8);
        // The last argument is the TLUT name, 0, and has to match the name Apply loads the palette
        // under.
        GXInitTexObjCI(&m_Object, m_pImage, m_uwWidth, m_uwHeight, GX_TF_C8, GX_CLAMP, GX_CLAMP, GX_FALSE, 0);
        NoLevels(&m_Object);
    }
}

GXITexture::GXITexture(uint32_t width, uint32_t height)
    : m_uwWidth(static_cast<uint16_t>(width)), m_uwHeight(static_cast<uint16_t>(height)) {
    Register();
    m_pTlutData = _MEM_p_AllocAlign2(32, 32, "GXI shadow tlut");
    for (uint32_t k = 0; k < 16; ++k) {
        // A grey ramp whose ends are doubled: entries 0 and 1 are both 0, entries 14 and 15 both
        // 255, and those between rise evenly, entry 8 being 255 * 7 / 13 = 137. The same level
        // goes into alpha and intensity.
        const uint32_t level = k == 0 ? 0 : k == 15 ? 255 : 255 * (k - 1) / 13;
        Put16(static_cast<uint8_t*>(m_pTlutData) + 2 * k, static_cast<uint16_t>(level << 8 | level));
    }
    GXInitTlutObj(&m_Tlut, m_pTlutData, GX_TL_IA8, 16);
    // The image starts as zeros, so until the first copy every texel selects entry 0 of the ramp.
    m_pImage = AllocImage(GXGetTexBufferSize(m_uwWidth, m_uwHeight, GX_TF_C4, GX_FALSE, 0));
    GXInitTexObjCI(&m_Object, m_pImage, m_uwWidth, m_uwHeight, GX_TF_C4, GX_CLAMP, GX_CLAMP, GX_FALSE, 0);
}

GXITexture::GXITexture(uint32_t width, uint32_t height, int)
    : m_uwWidth(static_cast<uint16_t>(width)), m_uwHeight(static_cast<uint16_t>(height)) {
    Register();
    m_pImage = AllocImage(GXGetTexBufferSize(m_uwWidth, m_uwHeight, GX_TF_RGBA8, GX_FALSE, 0));
    GXInitTexObj(&m_Object, m_pImage, m_uwWidth, m_uwHeight, GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
}

// Live render targets by handle (handle = slot + 1; 0 names none).
namespace {
constexpr uint32_t kRenderTargets = 64;
GXITexture* s_renderTargets[kRenderTargets] = {};
}  // namespace

void GXITexture::Register() {
    for (uint32_t i = 0; i < kRenderTargets; ++i) {
        // Takes the lowest free slot, so a handle is used again once its texture is destroyed and
        // should not be kept beyond that. When all 64 are taken no handle is assigned.
        if (s_renderTargets[i] != nullptr) continue;
        s_renderTargets[i] = this;
        m_ulHandle = i + 1;
        return;
    }
}

GXITexture* GXI_pst_RenderTargetOf(uint32_t handle) {
    return handle >= 1 && handle <= kRenderTargets ? s_renderTargets[handle - 1] : nullptr;
}

GXITexture::~GXITexture() {
    // Clearing the slot first means a lookup by this handle gives null and not a destroyed object.
    if (m_ulHandle != 0) s_renderTargets[m_ulHandle - 1] = nullptr;
    _MEM_Free(m_pTlutData);
    _MEM_Free(m_pImage);
}

void GXITexture::Apply() {
    // TLUT name 0 also belongs to the rotating names of the 256-entry palettes, so this replaces
    // any palette held there.
    if (m_pTlutData != nullptr) GXLoadTlut(&m_Tlut, 0);
    GXLoadTexObj(&m_Object, GX_TEXMAP0);
}

void GXITexture::CopyFromFB() {
    if (m_pImage == nullptr) return;
    GXSetTexCopySrc(0, 0, m_uwWidth, m_uwHeight);
    // I4 and C4 share one layout, 8 x 8 texels of 4 bits in 32 bytes. In a shadow texture the
    // copied intensity is thus read back as an index into the ramp.
    GXSetTexCopyDst(m_uwWidth, m_uwHeight, GX_TF_I4, GX_FALSE);
    // The second argument also clears the copied area of the frame buffer, so anything still
    // needed from it must be used before this call.
    GXCopyTex(m_pImage, GX_TRUE);
    // Keeps later drawing from sampling the texture before the copy has finished.
    GXPixModeSync();
}

// ---------------------------------------------------------------------------
// The device's texture slots
// ---------------------------------------------------------------------------

int GXInterface::InitTexture(uint32_t textures, uint32_t palettes) { return GXI_l_Texture_Init(this, textures, palettes); }
void GXInterface::LoadTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) {
    GXI_Texture_Load(this, data, desc, index);
}
void GXInterface::LoadPalette(TEX_tdst_Palette_* palette, uint32_t index) { GXI_Palette_Load(this, palette, index); }
void GXInterface::SetTexturePalette(uint32_t texture, uint32_t rawTexture, uint32_t palette, uint32_t alphaTexture) {
    GXI_Set_Texture_Palette(this, texture, rawTexture, palette, alphaTexture);
}
void GXInterface::UnloadAllTextures() { GXI_Texture_UnloadAll(this); }
void GXInterface::UnloadTexture(uint32_t index) { GXI_Texture_Unload(this, index); }
void GXInterface::UnloadPalette(uint32_t index) { GXI_Palette_Unload(this, index); }
// A UV pair is two floats, u then v.
uint32_t GXInterface::GetTexel(uint32_t texture, const GEO_tdst_UV_& uv) {
    const auto* pair = reinterpret_cast<const float*>(&uv);
    return GXI_ul_GetTexel(texture, pair[0], pair[1]);
}
void* GXInterface::CreateCustomTexture(uint32_t width, uint32_t height, void* data, unsigned char format, void* palette) {
    // The caller owns the returned object and gives it back through FreeCustomTexture, as with the
    // other Create methods.
    return new GXITexture(width, height, data, format, palette);
}
void* GXInterface::CreateShadowTexture(uint32_t width, uint32_t height) { return new GXITexture(width, height); }
void* GXInterface::CreateFlashTexture(uint32_t width, uint32_t height) { return new GXITexture(width, height, 0); }
// The third argument only picks the RGBA8 constructor, which ignores its value, so this texture is
// set up just like the one from CreateFlashTexture.
void* GXInterface::CreateBinkTexture(uint32_t width, uint32_t height) { return new GXITexture(width, height, 1); }
void GXInterface::FreeCustomTexture(void* texture) { delete static_cast<GXITexture*>(texture); }
void GXInterface::CopyToTexture(void* texture) {
    if (texture != nullptr) static_cast<GXITexture*>(texture)->CopyFromFB();
}
