// The texture file reader: the trailer, the loader of each kind, the palette
// files and the description's bookkeeping. Every field read is checked
// against the bytes the file holds.
#include "render/model/tex_file.h"

#include "render/model/sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/bfheader.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "render/model/gdi_hooks.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_list.h"

namespace {

// The device takes no side above this; a larger one is refused before its
// pixels are allocated.
constexpr uint32_t kMaxSide = 1024;

// Said with the field that named the key, where the list knows it.
bool Fail(uint32_t key, const char* why) {
    // Stays empty when the list does not know the key or who named it, so the message then ends
    // after the reason.
    char named[192] = "";
    const TEX_tdst_Data_* entry = TEX_pst_List_FindTexture(key);
    if (entry != nullptr && entry->pst_NamedIn != nullptr) {
        char field[160];
        LOA_FormatField(field, sizeof field, *entry->pst_NamedIn, entry->ul_NamedBy);
        std::snprintf(named, sizeof named, " (%s names it)", field);
    } else if (entry != nullptr && entry->ul_NamedBy != BIG_C_InvalidKey && entry->ul_NamedBy != 0) {
        std::snprintf(named, sizeof named, " (file %x names it)", entry->ul_NamedBy);
    }
    // Returns false in each case, so a loader can log and leave in one statement; the int32_t
    // readers pass it on as 0.
    LOG_Msg(0, 2, "TEX: texture file %08x refused: %s%s\n", key, why, named);
    return false;
}

// Reads fields through the loader's swapper, never past the end.
class Cursor {
public:
    // The cast is there because the loader's read functions take a char**. The cursor does not own
    // the bytes, so they must outlive it.
    Cursor(const char* data, uint32_t size) : m_p(const_cast<char*>(data)), m_left(size) {}
    bool Has(uint32_t n) const { return n <= m_left; }
    uint32_t Left() const { return m_left; }
    const char* At() const { return m_p; }
    // Take runs before the read, so a field that does not fit yields 0 and the position stays
    // where it was.
    uint32_t U32() { return Take(4) ? _LOA_ReadULong(&m_p, LOA_eBinFlags_Field) : 0; }
    uint16_t U16() { return Take(2) ? _LOA_ReadUShort(&m_p, LOA_eBinFlags_Field) : 0; }
    uint8_t U8() { return Take(1) ? _LOA_ReadUChar(&m_p, LOA_eBinFlags_Field) : 0; }
    float F32() { return Take(4) ? _LOA_ReadFloat(&m_p, LOA_eBinFlags_Field) : 0.0f; }
    bool Skip(uint32_t n) {
        if (!Take(n)) return false;
        m_p += n;
        return true;
    }
    bool Failed() const { return m_failed; }

private:
    // A failure sticks: the remaining count drops to 0, so later field reads fail as well. Callers
    // can therefore read a whole header and test Failed() once at the end.
    bool Take(uint32_t n) {
        if (n > m_left) {
            m_failed = true;
            m_left = 0;
            return false;
        }
        m_left -= n;
        return true;
    }
    char* m_p;
    uint32_t m_left;
    bool m_failed = false;
};

// High byte first whatever the machine's own order: the bytes 01 00 give 256.
uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t ReadBE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Pixel blocks are aligned to 32 bytes; the caller must test for null.
uint8_t* AllocPixels(uint32_t bytes) {
    return static_cast<uint8_t*>(_MEM_p_AllocAlign2(bytes, 32, "TEX pixels"));
}

// The description owns its bitmap. The old block is released here, so a repeated content read does
// not leak it, and the caller must not free the new one.
void SetBitmap(TEX_tdst_File_Desc_* desc, uint8_t* pixels, uint32_t bytes) {
    if (desc->p_Bitmap != nullptr) _MEM_Free(desc->p_Bitmap);
    desc->p_Bitmap = pixels;
    desc->ul_BitmapBytes = bytes;
}

bool Requested(const TEX_tdst_File_Desc_* desc, uint16_t flag) { return (desc->uw_Flags & flag) != 0; }

// 24-bit pixels as stored (blue, green, red) into 32-bit ones with an opaque
// alpha; the device takes no 24-bit texture.
void Expand24To32(const uint8_t* in, uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
    }
}

// Pixels of fileBpp bits as stored into a fresh block of the description's
// depth: copied, or 24-bit widened to 32.
bool StorePixels(uint32_t key, TEX_tdst_File_Desc_* desc, const uint8_t* pixels, uint32_t count,
                 uint32_t fileBpp) {
    // A depth of 0 in the description means that no depth was asked for, and the file's own is
    // taken.
    uint32_t target = desc->uc_BPP != 0 ? desc->uc_BPP : fileBpp;
    if (target == fileBpp) {
        // The product is made in 64 bits before the division: 1024 x 1024 pixels at 32 bits are
        // 4194304 bytes.
        const uint32_t bytes = static_cast<uint32_t>(uint64_t{count} * fileBpp / 8);
        uint8_t* out = AllocPixels(bytes);
        if (out == nullptr) return Fail(key, "no memory for its pixels");
        std::memcpy(out, pixels, bytes);
        SetBitmap(desc, out, bytes);
        desc->uc_BPP = static_cast<uint8_t>(fileBpp);
        return true;
    }
    // The single conversion offered. The description already says 32 here, so its depth is not
    // written again.
    if (target == 32 && fileBpp == 24) {
        uint8_t* out = AllocPixels(count * 4);
        if (out == nullptr) return Fail(key, "no memory for its pixels");
        Expand24To32(pixels, out, count);
        SetBitmap(desc, out, count * 4);
        return true;
    }
    return Fail(key, "its pixel depth cannot be turned into the one asked");
}

// With both sides at most 1024 an image has at most 1048576 pixels, which keeps the later 32-bit
// products of count and pixel size from overflowing.
bool SideOk(uint32_t width, uint32_t height) { return width <= kMaxSide && height <= kMaxSide; }

// ---- TGA ---------------------------------------------------------------------

bool LoadTga(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size, bool speedForm) {
    Cursor c(content, size);
    // The whole 18-byte header is checked at once, which also covers the direct look at content[2]
    // below.
    if (!c.Has(18)) return Fail(key, "its TGA header is cut short");
    c.Skip(2);
    const uint8_t imageType = static_cast<uint8_t>(content[2]);
    c.Skip(1);
    c.U16();  // first colour-map index
    const uint16_t mapLength = c.U16();
    const uint8_t mapEntryBits = c.U8();
    c.U16();
    c.U16();  // origin
    const uint16_t width = c.U16();
    const uint16_t height = c.U16();
    const uint8_t depth = c.U8();
    c.U8();  // descriptor
    // The header's size and depth replace what the trailer gave. This happens before the size and
    // depth checks, so an information read succeeds even for an image the content read would
    // refuse.
    if (Requested(desc, TEX_Cuw_DF_Info)) {
        desc->uw_Width = width;
        desc->uw_Height = height;
        desc->uc_BPP = depth;
        if (desc->st_Params.uw_Flags & TEX_Cuw_TF_Mipmaps) desc->uw_SecondFlags |= TEX_Cuw_DF2_Mipmaps;
    }
    if (!Requested(desc, TEX_Cuw_DF_Content)) return true;
    if (width == 0 || height == 0) return Fail(key, "its image is empty");
    if (!SideOk(width, height)) return Fail(key, "its image is larger than the device takes");
    if (depth != 24 && depth != 32) return Fail(key, "its TGA depth is neither 24 nor 32 bits");
    // In the archive's form the colour map lies between header and pixels and is stepped over: 256
    // entries of 24 bits are 768 bytes. The speed form goes straight on to the pixels.
    if (!speedForm && !c.Skip(static_cast<uint32_t>(uint64_t{mapLength} * mapEntryBits / 8)))
        return Fail(key, "its colour map runs past the file's end");
    const uint32_t count = uint32_t{width} * height;
    const uint32_t pixelBytes = depth / 8u;
    const uint32_t bytes = count * pixelBytes;
    const auto* in = reinterpret_cast<const uint8_t*>(c.At());
    // Image types above 8 are run-length coded. They are unpacked into a scratch block first,
    // because StorePixels needs plain pixels to copy or widen.
    if (imageType > 8) {
        auto* decoded = static_cast<uint8_t*>(_MEM_p_Alloc2(bytes, "TEX tga"));
        if (decoded == nullptr) return Fail(key, "no memory for its pixels");
        const bool ok = TEX_b_File_TgaUncompress(in, c.Left(), decoded, bytes, pixelBytes) &&
                        StorePixels(key, desc, decoded, count, depth);
        // StorePixels made its own copy, so the scratch block is released whether or not the
        // decoding worked.
        _MEM_Free(decoded);
        return ok || Fail(key, "its run-length coded pixels end early or overrun the image");
    }
    // Uncompressed pixels are used in place, so the bytes left must cover the image before
    // anything is copied from them.
    if (!c.Has(bytes)) return Fail(key, "its pixels run past the file's end");
    return StorePixels(key, desc, in, count, depth);
}

// ---- BMP ---------------------------------------------------------------------

bool LoadBmp(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size) {
    // Fields are read at fixed offsets inside these 54 bytes, and the subtraction of 54 further
    // down relies on this check too.
    if (size < 54) return Fail(key, "its BMP header is cut short");
    const auto* p = reinterpret_cast<const uint8_t*>(content);
    const uint32_t width = ReadBE32(p + 18);
    const uint32_t height = ReadBE32(p + 22);
    const uint16_t depth = ReadBE16(p + 28);
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return Fail(key, "its BMP depth is not supported");
    // Both sides are still 32 bits wide here; the check has to precede the narrowing to 16 bits,
    // or 65537 would pass as 1.
    if (!SideOk(width, height)) return Fail(key, "its image is larger than the device takes");
    if (Requested(desc, TEX_Cuw_DF_Info)) {
        desc->uw_Width = static_cast<uint16_t>(width);
        desc->uw_Height = static_cast<uint16_t>(height);
        desc->uc_BPP = static_cast<uint8_t>(depth);
        if (desc->st_Params.uw_Flags & TEX_Cuw_TF_Mipmaps) desc->uw_SecondFlags |= TEX_Cuw_DF2_Mipmaps;
    }
    if (!Requested(desc, TEX_Cuw_DF_Content)) return true;
    if (width == 0 || height == 0) return Fail(key, "its image is empty");
    // The device takes no 16-bit texture and the file does not say which
    // 16-bit layout it holds: refused rather than guessed.
    if (depth == 16) return Fail(key, "16-bit BMP pixels are not supported");
    const uint32_t count = width * height;
    // The product is widened to 64 bits, and the pixels have to fit in what follows the header.
    if (uint64_t{count} * depth / 8 > size - 54) return Fail(key, "its pixels run past the file's end");
    return StorePixels(key, desc, p + 54, count, depth);
}

// ---- raw, raw with palette -----------------------------------------------------------

bool LoadRaw(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size) {
    // A raw file has no header of its own: size and depth come from the trailer, so an information
    // read has nothing to add here.
    if (!Requested(desc, TEX_Cuw_DF_Content)) return true;
    const uint32_t width = desc->st_Params.uw_Width;
    const uint32_t height = desc->st_Params.uw_Height;
    // The depth is set by TEX_File_DevelopParams during an information read. A content read into a
    // description that still has depth 0 is refused as empty.
    const uint32_t depth = desc->uc_BPP;
    if (width == 0 || height == 0 || depth == 0) return Fail(key, "its image is empty");
    if (!SideOk(width, height)) return Fail(key, "its image is larger than the device takes");
    const uint64_t bytes = uint64_t{width} * height * depth / 8;
    if (bytes > size) return Fail(key, "its pixels run past the file's end");
    uint8_t* out = AllocPixels(static_cast<uint32_t>(bytes));
    if (out == nullptr) return Fail(key, "no memory for its pixels");
    std::memcpy(out, content, static_cast<size_t>(bytes));
    SetBitmap(desc, out, static_cast<uint32_t>(bytes));
    return true;
}

// The file holds only the keys of other files. They are put both in the description's key fields
// and in the reusable trailer slots, and a key that is absent stays TEX_Cul_NoKey.
bool LoadRawPalette(TEX_tdst_File_Desc_* desc, const char* content, uint32_t wholeSize) {
    desc->ul_RawKey = desc->ul_PaletteKey = desc->ul_AlphaKey = TEX_Cul_NoKey;
    // These are whole sizes, trailer included: after its 32 bytes, 8 or 12 remain, enough for two
    // or three keys of 4 bytes. With another size the keys stay unset and the read still succeeds.
    if (wholeSize == 40 || wholeSize == 44) {
        Cursor c(content, wholeSize - TEX_Cul_TrailerSize);
        desc->ul_RawKey = c.U32();
        desc->ul_PaletteKey = c.U32();
        if (wholeSize == 44) desc->ul_AlphaKey = c.U32();
    }
    desc->st_Params.aul_Reused[0] = desc->ul_RawKey;
    desc->st_Params.aul_Reused[1] = desc->ul_PaletteKey;
    desc->st_Params.aul_Reused[2] = desc->ul_AlphaKey;
    return true;
}

// ---- animated -------------------------------------------------------------------------

bool LoadAnimated(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size, bool speedForm) {
    Cursor c(content, size);
    c.U32();
    const uint16_t flags = c.U16();
    const uint8_t count = c.U8();
    if (!speedForm) c.Skip(1);
    // The archive's form pads each frame with 2 bytes that the speed form leaves out: 4 frames
    // take 32 bytes or 24.
    const uint32_t frameBytes = speedForm ? 6 : 8;
    // The whole list is checked before the allocation, so no read in the loop can fail with a
    // block in hand.
    if (c.Failed() || !c.Has(count * frameBytes)) return Fail(key, "its frame list runs past the file's end");
    desc->uw_Flags |= TEX_Cuw_DF_BlankPixels;
    TEX_tdst_AnimFrame_* frames = nullptr;
    if (count != 0) {
        frames = static_cast<TEX_tdst_AnimFrame_*>(_MEM_p_Alloc(count * uint32_t{sizeof(TEX_tdst_AnimFrame_)}, "TEX anim"));
        if (frames == nullptr) return Fail(key, "no memory for its frames");
        for (uint32_t i = 0; i < count; ++i) {
            frames[i].ul_Key = c.U32();
            frames[i].w_Duration = static_cast<int16_t>(c.U16());
            // The file names a frame by key; -1 says that no texture of the list has been assigned
            // to it yet.
            frames[i].w_Texture = -1;
            if (!speedForm) c.Skip(2);
        }
    }
    // The trailer's reusable slots carry the result to the caller: count, frame array and flags.
    // The array was allocated here and the description's free function does not release it.
    desc->st_Params.aul_Reused[0] = count;
    desc->st_Params.aul_Reused[1] = reinterpret_cast<uintptr_t>(frames);
    desc->st_Params.aul_Reused[2] = flags;
    return true;
}

// ---- procedural ------------------------------------------------------------------------

bool LoadProcedural(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size) {
    // These values stand for a file without content: a 128 x 128 texture of type 0 with no flags.
    uint16_t flags = 0, width = 128, height = 128, type = 0;
    const char* data = nullptr;
    uint32_t dataSize = 0;
    if (size != 0) {
        Cursor c(content, size);
        const uint32_t headerLength = c.U32();
        flags = c.U16();
        width = c.U16();
        height = c.U16();
        type = c.U16();
        if (c.Failed()) return Fail(key, "its procedural header is cut short");
        if (headerLength > size) return Fail(key, "its procedural header is longer than the file");
        data = c.At();
        // The smaller of two counts is used, so a header length below the 12 bytes just read
        // cannot make the data seem longer than the file. With size 40 and length 8 it is 28, not
        // 32.
        dataSize = size - headerLength < c.Left() ? size - headerLength : c.Left();
    }
    // The type indexes the interface table below, so it has to be in range before that.
    if (type >= TEX_Cul_ProceduralTypes) return Fail(key, "its procedural type is unknown");
    if (width == 0 || height == 0 || !SideOk(width, height)) return Fail(key, "its procedural size is out of range");
    desc->uw_Width = width;
    desc->uw_Height = height;
    desc->uc_BPP = 32;
    desc->uw_Flags |= TEX_Cuw_DF_BlankPixels;
    if (flags & TEX_Cuw_PrF_DeviceStore) desc->st_Params.uw_Flags |= TEX_Cuw_TF_DeviceStore;
    const TEX_tdst_ProceduralInterface_& interface = TEX_gast_ProceduralInterface[type];
    // The table is filled by TEX_Procedural_Init. Before that its function pointers are null and
    // the texture gets no type data.
    void* typeData = interface.pfn_Load != nullptr ? interface.pfn_Load(data, dataSize, width, height) : nullptr;
    // Type, type data and flags leave through the reusable slots. The type data then has to be
    // released by the same type's free function.
    desc->st_Params.aul_Reused[0] = type;
    desc->st_Params.aul_Reused[1] = reinterpret_cast<uintptr_t>(typeData);
    desc->st_Params.aul_Reused[2] = flags;
    return true;
}

// ---- TTX ---------------------------------------------------------------------------------

struct TtxFormat {
    uint8_t depth;
    uint8_t code;  // 0: unchanged
    uint32_t palette;  // 0: none; 1: the key in the file
};
// Indexed by the format number in the file. TEX_ul_File_TtxBytes tests 5, 6, 7 and 12 by number,
// so rows must not be moved.
constexpr TtxFormat kTtx[TEX_Cul_TtxFormatCount] = {
    {32, 0, 0},    {8, 0, 1},    {4, 0, 1},
    {8, 0, TEX_Cul_TtxPalette3}, {8, 0, TEX_Cul_TtxPalette4},
    {4, TEX_Cuc_Format_S3TC4, 0}, {8, TEX_Cuc_Format_S3TC8a, 0}, {8, TEX_Cuc_Format_S3TC8b, 0},
    {4, 0, TEX_Cul_TtxPalette8}, {4, 0, TEX_Cul_TtxPalette9}, {8, 0, TEX_Cul_TtxPalette10},
    {4, 0, TEX_Cul_TtxPalette11}, {4, TEX_Cuc_Format_S3TC4, 0},
};

bool LoadTtx(uint32_t key, TEX_tdst_File_Desc_* desc, const char* content, uint32_t size) {
    Cursor c(content, size);
    const uint32_t version = c.U32();
    if (c.Failed()) return Fail(key, "its TTX header is cut short");
    // Version 0 counts as a file without an image: the read succeeds and no pixels are set.
    if (version == 0) return true;
    const uint32_t format = c.U32();
    const uint32_t width = c.U32();
    const uint32_t height = c.U32();
    // Only the low 16 bits are the level count: 0x00010003 means 3 levels. The later limit of 255
    // exists because the description stores it in one byte.
    const uint32_t mips = c.U32() & 0xFFFF;
    // Files before version 3 have no bias field, so reading one would take the first 4 bytes of
    // what follows.
    const float bias = version >= 3 ? c.F32() : -2.0f;
    if (c.Failed()) return Fail(key, "its TTX header is cut short");
    if (format >= TEX_Cul_TtxFormatCount) return Fail(key, "its TTX format is unknown");
    if (!SideOk(width, height)) return Fail(key, "its image is larger than the device takes");
    if (mips > 255) return Fail(key, "it claims more mip levels than a description holds");
    const TtxFormat& f = kTtx[format];
    uint32_t palette = f.palette;
    // The value 1 in the table means that the key comes next in the file. It must be consumed even
    // on an information read that has no use for pixels, since the pixels start after it.
    if (palette == 1) {
        palette = c.U32();
        if (c.Failed()) return Fail(key, "its TTX header is cut short");
    }
    // Every pass reads the trailer again into the parameters: a compressed
    // format must be set on each, or the content pass leaves the trailer's
    // byte, which the device takes for an indexed texture.
    if (f.code != 0) desc->st_Params.uc_Format = f.code;
    if (Requested(desc, TEX_Cuw_DF_Info)) {
        desc->uw_Width = static_cast<uint16_t>(width);
        desc->uw_Height = static_cast<uint16_t>(height);
        desc->uc_BPP = f.depth;
        desc->uc_MipCount = static_cast<uint8_t>(mips);
        desc->f_LodBias = bias;
        if (palette != 0) {
            desc->ul_PaletteKey = palette;
            desc->uc_PaletteBPC = 32;
        }
    }
    if (!Requested(desc, TEX_Cuw_DF_Content)) return true;
    // The size is computed from the header instead of being taken from the file; 0 covers both an
    // empty image and one too large for 32 bits.
    const uint32_t total = TEX_ul_File_TtxBytes(format, width, height, mips);
    if (total == 0) return Fail(key, "its TTX pixels are empty");
    const uint32_t planes = format == 12 ? 2 : 1;
    // The second plane has the same size as the first. Subtracting before comparing avoids
    // doubling total, which could overflow.
    if (!c.Has(total) || (planes == 2 && c.Left() - total < total))
        return Fail(key, "its TTX pixels run past the file's end");
    uint8_t* first = AllocPixels(total);
    uint8_t* second = planes == 2 ? AllocPixels(total) : nullptr;
    // Both blocks are obtained before the description is touched, so on failure it keeps the
    // pixels it had.
    if (first == nullptr || (planes == 2 && second == nullptr)) {
        _MEM_Free(first);
        _MEM_Free(second);
        return Fail(key, "no memory for its pixels");
    }
    std::memcpy(first, c.At(), total);
    if (second != nullptr) std::memcpy(second, c.At() + total, total);
    SetBitmap(desc, first, total);
    // Released even when the new image has one plane, so no second plane of an earlier image stays
    // behind.
    if (desc->p_SecondPlane != nullptr) _MEM_Free(desc->p_SecondPlane);
    desc->p_SecondPlane = second;
    desc->uc_MipCount = static_cast<uint8_t>(mips);
    desc->f_LodBias = bias;
    return true;
}

// ---- palettes -----------------------------------------------------------------------------

struct PaletteForm {
    uint32_t size;
    uint32_t colours;
    bool triplets;
    uint16_t flags;
};
// A palette file has no header, so its byte size alone selects the form: 48 is 16 colours of 3
// bytes, 1024 is 256 colours of 4. For 256 and 2176 bytes, only the leading colours are used.
constexpr PaletteForm kPaletteForms[] = {
    {48, 16, true, TEX_Cuw_PF_16},
    {64, 16, false, TEX_Cuw_PF_16 | TEX_Cuw_PF_Alpha},
    {256, 16, false, TEX_Cuw_PF_16 | TEX_Cuw_PF_Alpha},
    {768, 256, true, 0},
    {1024, 256, false, TEX_Cuw_PF_Alpha},
    {2176, 256, false, TEX_Cuw_PF_Alpha},
};

// The key the writer gives the record that ends a world's texture section.
constexpr uint32_t kSectionEndKey = 0x0FF7C0DE;

// While this is null StreamMayHold answers true without looking into the stream.
TEX_tdpfnb_StillToCome s_stillToCome = nullptr;
void* s_stillToComeUser = nullptr;

// A next record of a texture still to be read in this section, or of the
// section's end, says the key is not in the stream: its read must take
// nothing, or it would pass over every later texture looking for it.
bool StreamMayHold(BFManager* manager, BFArchive* archive, uint32_t key) {
    if (s_stillToCome == nullptr || !LOA_gb_SpeedMode || BIG_gi_ReadMode != BIG_C_ReadModeBinary) return true;
    // The next record's header is read as a peek and handed back below, so the real read starts at
    // the same place.
    char* head = manager->IOFetchBuffer(sizeof(LOA_tdstBinFileHeader_), archive);
    if (head == nullptr) return true;
    LOA_tdstBinFileHeader_ record{};
    _LOA_ReadBinFileHeader(&head, &record, LOA_eBinFlags_Field);
    archive->Unread_SpeedMode(sizeof(LOA_tdstBinFileHeader_));
    if (record.ul_Key == key) return true;
    // A record that is neither the section's end nor still awaited can be passed over on the way
    // to the key. An awaited one cannot, because its texture would be lost.
    return record.ul_Key != kSectionEndKey && !s_stillToCome(record.ul_Key, s_stillToComeUser);
}

// The archive's bytes of the key: directly, or in streamed order the record
// of that key (records of other keys on the way are passed over).
const char* ReadFileBytes(uint32_t key, uint32_t* size, bool* speedForm) {
    *size = 0;
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr || !manager->IsFileValid(key)) return nullptr;
    BFArchive* archive = manager->GetDefaultBF();
    if (archive == nullptr) return nullptr;
    if (!StreamMayHold(manager, archive, key)) return nullptr;
    *speedForm = LOA_IsBinaryData();
    // The key override is global, so the previous values are kept and put back after the read.
    // Otherwise a texture read in the middle of another load would leave the outer one with the
    // wrong key.
    const uint32_t savedKey = LOA_g_KeyOverride;
    const bool savedChecks = LOA_g_OverrideKeyChecks;
    LOA_OverrideKeyChecks(false);
    LOA_OverrideCurrentKey(key);
    const char* data = archive->ReadFileTmp(key, size, 1, 0);
    LOA_OverrideCurrentKey(savedKey);
    LOA_OverrideKeyChecks(savedChecks);
    return data;
}

// An information read starts from a clear description (its requests kept).
void ClearForInfo(TEX_tdst_File_Desc_* desc) {
    // A content read keeps the description, because it builds on what the information read found.
    if ((desc->uw_Flags & TEX_Cuw_DF_Info) == 0) return;
    // The request bits live in the description that is about to be reset. Pointers it still holds
    // are overwritten, not freed, so release an earlier image first.
    const uint16_t request = desc->uw_Flags;
    *desc = TEX_tdst_File_Desc_{};
    desc->uw_Flags = request;
    desc->ul_AlphaKey = desc->ul_RawKey = desc->ul_PaletteKey = TEX_Cul_NoKey;
}

}  // namespace

// ---------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------

void TEX_File_SetStillToCome(TEX_tdpfnb_StillToCome stillToCome, void* user) {
    s_stillToCome = stillToCome;
    s_stillToComeUser = user;
}

// Asks for size and format without pixels. With trailerSuffices the read may end after the
// trailer, unless the kind keeps its facts in the content.
int32_t TEX_l_File_GetInfo(uint32_t key, TEX_tdst_File_Desc_* desc, int32_t trailerSuffices) {
    desc->uw_Flags = static_cast<uint16_t>((desc->uw_Flags & ~(TEX_Cuw_DF_Content | TEX_Cuw_DF_TrailerAnswers)) |
                                           TEX_Cuw_DF_Info);
    if (trailerSuffices) desc->uw_Flags |= TEX_Cuw_DF_TrailerAnswers;
    return TEX_l_File_Read(key, desc);
}

// Meant to follow TEX_l_File_GetInfo on the same description: depth and other facts found there
// are kept and decide how the pixels are stored.
int32_t TEX_l_File_GetContent(uint32_t key, TEX_tdst_File_Desc_* desc) {
    desc->uw_Flags = static_cast<uint16_t>((desc->uw_Flags & ~(TEX_Cuw_DF_Info | TEX_Cuw_DF_TrailerAnswers)) |
                                           TEX_Cuw_DF_Content);
    return TEX_l_File_Read(key, desc);
}

int32_t TEX_l_File_Read(uint32_t key, TEX_tdst_File_Desc_* desc) {
    uint32_t size = 0;
    bool speedForm = false;
    const char* data = ReadFileBytes(key, &size, &speedForm);
    if (data == nullptr) {
        // A missing file still leaves a cleared description after an information read, so no
        // values of an earlier texture remain.
        ClearForInfo(desc);
        return Fail(key, "the archive does not give it");
    }
    return TEX_l_File_ReadBuffer(key, data, size, speedForm, desc);
}

// Parses the trailer, settles which flags hold, then hands the content to the loader of its kind.
// Returns 1 on success and 0 on refusal; each read fills st_Params anew, so results left in its
// slots by an earlier read are replaced.
int32_t TEX_l_File_ReadBuffer(uint32_t key, const char* data, uint32_t size, bool speedForm,
                              TEX_tdst_File_Desc_* desc) {
    ClearForInfo(desc);
    // The pointer arithmetic and the content size below subtract the trailer's size, so a shorter
    // file has to be turned away first.
    if (size < TEX_Cul_TrailerSize) return Fail(key, "it is shorter than its trailer");
    // The speed form puts the trailer in front of the content, the archive's form behind it.
    const char* trailer = speedForm ? data : data + size - TEX_Cul_TrailerSize;
    const char* content = speedForm ? data + TEX_Cul_TrailerSize : data;
    uint32_t contentSize = size - TEX_Cul_TrailerSize;

    Cursor t(trailer, TEX_Cul_TrailerSize);
    TEX_tdst_FileTrailer_& params = desc->st_Params;
    params.ul_Marker = t.U32();
    params.uw_Flags = t.U16();
    params.uc_Kind = t.U8();
    params.uc_Format = t.U8();
    params.uw_Width = t.U16();
    params.uw_Height = t.U16();
    params.ul_Reserved = t.U32();
    params.aul_Reused[0] = t.U32();
    params.aul_Reused[1] = t.U32();
    params.aul_Reused[2] = t.U32();
    params.ul_LastMagic = t.U32();
    if (params.ul_Marker != TEX_Cul_TrailerMarker) return Fail(key, "its trailer has no marker");

    // In the archive's form a TTX file carries a record header before its data. It is stepped
    // over, so LoadTtx starts at the version in both forms.
    if (!speedForm && params.uc_Kind == TEX_Cuc_Kind_Ttx) {
        const uint32_t header = HEAderBFFile::GetHeaderSize(content, contentSize);
        if (header == 0) return Fail(key, "its TTX record header has no end");
        content += header;
        contentSize -= header;
    }
    // Low bits equal to 4 are replaced by the whole value 6, which drops the higher bits as well.
    // Device-stored and font textures keep their flags, since theirs would be lost.
    if ((params.uw_Flags & 7) == 4 && (params.uw_Flags & (TEX_Cuw_TF_DeviceStore | TEX_Cuw_TF_Font)) == 0)
        params.uw_Flags = 6;
    // This has to come before the loaders, which overwrite the same slots with their results.
    if (params.aul_Reused[1] != TEX_Cul_Magic1 || params.aul_Reused[2] != TEX_Cul_Magic2 ||
        params.ul_LastMagic != TEX_Cul_Magic3)
        return Fail(key, "its trailer is of the older form");
    const uint8_t kind = params.uc_Kind;
    // The trailer alone does not describe these kinds, so a request to stop after it is withdrawn
    // and their loader runs.
    if (kind == TEX_Cuc_Kind_SpriteGen || kind == TEX_Cuc_Kind_Procedural || kind == TEX_Cuc_Kind_RawPal ||
        kind == TEX_Cuc_Kind_Animated || kind == TEX_Cuc_Kind_Ttx)
        desc->uw_Flags &= static_cast<uint16_t>(~TEX_Cuw_DF_TrailerAnswers);

    if (desc->uw_Flags & TEX_Cuw_DF_Info) {
        // The trailer's values are set first as a basis; a loader that knows better, such as the
        // TGA one, overwrites them.
        TEX_File_DevelopParams(desc);
        if (desc->uw_Flags & TEX_Cuw_DF_TrailerAnswers) return 1;
    }

    bool ok = false;
    switch (kind) {
        case TEX_Cuc_Kind_Tga: ok = LoadTga(key, desc, content, contentSize, speedForm); break;
        case TEX_Cuc_Kind_Bmp: ok = LoadBmp(key, desc, content, contentSize); break;
        case TEX_Cuc_Kind_Jpeg:
            LOG_Message(0, 3, __FILE__, __LINE__, 0, 0, "TEX: JPEG textures are not supported\n");
            return 0;
        case TEX_Cuc_Kind_SpriteGen: {
            void* record = MAT_pst_SpriteGen_Load(key, content, contentSize);
            desc->st_Params.aul_Reused[0] = reinterpret_cast<uintptr_t>(record);
            ok = record != nullptr || Fail(key, "its sprite generator could not be made");
            break;
        }
        case TEX_Cuc_Kind_Procedural: ok = LoadProcedural(key, desc, content, contentSize); break;
        case TEX_Cuc_Kind_Raw: ok = LoadRaw(key, desc, content, contentSize); break;
        // Gets the whole file size, not the content's, since it tells its two forms apart by that.
        case TEX_Cuc_Kind_RawPal: ok = LoadRawPalette(desc, content, size); break;
        case TEX_Cuc_Kind_Animated: ok = LoadAnimated(key, desc, content, contentSize, speedForm); break;
        case TEX_Cuc_Kind_Ttx: ok = LoadTtx(key, desc, content, contentSize); break;
        default: return Fail(key, "its kind is not one a loader takes");
    }
    if (!ok) return 0;
    // Fonts are announced only after a content read, when the pixels are in the description.
    if ((params.uw_Flags & TEX_Cuw_TF_Font) && (desc->uw_Flags & TEX_Cuw_DF_Content) &&
        GDI_g_Hooks.pfn_FontAdd != nullptr)
        GDI_g_Hooks.pfn_FontAdd(key, desc);
    return 1;
}

void TEX_File_DevelopParams(TEX_tdst_File_Desc_* desc) {
    desc->uw_Width = desc->st_Params.uw_Width;
    desc->uw_Height = desc->st_Params.uw_Height;
    switch (desc->st_Params.uc_Format) {
        case TEX_Cuc_Format_32: desc->uc_BPP = 32; break;
        case TEX_Cuc_Format_24: desc->uc_BPP = 24; break;
        case TEX_Cuc_Format_16:
        case TEX_Cuc_Format_16b: desc->uc_BPP = 16; break;
        case TEX_Cuc_Format_Index8: desc->uc_BPP = 8; break;
        case TEX_Cuc_Format_Index4: desc->uc_BPP = 4; break;
        // An unlisted format leaves the depth as it was, for the kind's loader to set.
        default: break;
    }
}

// Estimates the bytes of the image with its mip chain. For 64 x 4 at 8 bits the levels are 256, 64
// and 16, then 8 and 4, 348 in all.
uint32_t TEX_l_MemoryNeeded(const TEX_tdst_File_Desc_* desc) {
    uint32_t level = uint32_t{desc->uw_Width} * desc->uw_Height * desc->uc_BPP / 8;
    uint32_t total = level;
    if (desc->st_Params.uw_Flags & TEX_Cuw_TF_Mipmaps) {
        // While both sides can be halved a level is a quarter of the one before; the shorter side
        // says how often that works.
        uint32_t side = desc->uw_Width < desc->uw_Height ? desc->uw_Width : desc->uw_Height;
        while (side > 1) {
            side /= 2;
            level /= 4;
            total += level;
        }
        // After that only the longer side shrinks, so each level is half of the last, down to 4
        // bytes.
        while (level > 4) {
            level /= 2;
            total += level;
        }
    }
    return total;
}

// Returns 0 for an unknown format and for a total that does not fit 32 bits; LoadTtx refuses both.
// For format 5 at 64 x 64 with one extra level it is 2048 + 512 = 2560.
uint32_t TEX_ul_File_TtxBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t mipCount) {
    if (format >= TEX_Cul_TtxFormatCount) return 0;
    const uint32_t depth = kTtx[format].depth;
    double base = 0.0;
    double perTexel = 0.0;
    if (format == 5 || format == 12) {
        // Whole blocks of 4 x 4 texels are counted, 8 bytes each, so a side below 4 gives a base
        // of 0.
        base = double(width / 4) * (height / 4) * 8;
        perTexel = 0.5;
    } else if (format == 6 || format == 7) {
        base = double(width / 4) * (height / 4) * 16;
        perTexel = 1.0;
    } else {
        base = double(width) * height * depth / 8;
        perTexel = format == 0 ? 4.0 : depth / 8.0;
    }
    double total = base;
    // mipCount is the number of levels beyond the base. A side of 8 or less is not halved further,
    // so small levels repeat their size: from 16 the sides run 8, 8, 8.
    for (uint32_t level = 0; level < mipCount; ++level) {
        if (width > 8) width /= 2;
        if (height > 8) height /= 2;
        total = std::floor(total + double(width) * height * perTexel);
    }
    return total > 4294967295.0 ? 0 : static_cast<uint32_t>(total);
}

// Releases what the description owns and clears the pointers. Data that a loader left in the
// reusable slots, such as frame lists, is not touched.
void TEX_File_FreeDescription(TEX_tdst_File_Desc_* desc) {
    // A palette is freed only if its length is set; with length 0 the pointer is simply dropped.
    if (desc->uw_PaletteLength != 0) _MEM_Free(desc->p_Palette);
    _MEM_Free(desc->p_Bitmap);
    _MEM_Free(desc->p_SecondPlane);
    desc->p_Palette = desc->p_Bitmap = desc->p_SecondPlane = nullptr;
    desc->ul_BitmapBytes = 0;
}

// Decodes packets until the output is exactly full and returns false if the input ends first or a
// packet would overrun. Input left over after that is ignored.
bool TEX_b_File_TgaUncompress(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outBytes,
                              uint32_t pixelBytes) {
    const uint8_t* end = in + inSize;
    uint32_t written = 0;
    while (written < outBytes) {
        if (in == end) return false;
        const uint8_t packet = *in++;
        // The low 7 bits hold the count less one, the top bit the packet's kind: 0x83 repeats the
        // next pixel 4 times, 0x03 copies 4 pixels as they are.
        const uint32_t count = (packet & 0x7Fu) + 1;
        const uint32_t bytes = count * pixelBytes;
        // Compared against the space left before any write, so a packet may cross a row but not
        // the image's end.
        if (bytes > outBytes - written) return false;
        if (packet & 0x80) {
            if (static_cast<uint32_t>(end - in) < pixelBytes) return false;
            for (uint32_t i = 0; i < count; ++i) std::memcpy(out + written + i * pixelBytes, in, pixelBytes);
            in += pixelBytes;
        } else {
            if (static_cast<uint32_t>(end - in) < bytes) return false;
            std::memcpy(out + written, in, bytes);
            in += bytes;
        }
        written += bytes;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

int32_t TEX_File_LoadPalette(TEX_tdst_Palette_* palette, int32_t swapRedBlue) {
    uint32_t size = 0;
    bool speedForm = false;
    const char* data = ReadFileBytes(palette->ul_Key, &size, &speedForm);
    if (data == nullptr) {
        LOG_Msg(0, 2, "TEX: palette file %08x is not in the archive\n", palette->ul_Key);
        return 0;
    }
    // The buffer form does not need to know which form the archive delivered, since the size
    // decides everything.
    return TEX_File_LoadPaletteBuffer(palette, data, size, swapRedBlue);
}

int32_t TEX_File_LoadPaletteBuffer(TEX_tdst_Palette_* palette, const char* data, uint32_t size,
                                   int32_t swapRedBlue) {
    const PaletteForm* form = nullptr;
    for (const PaletteForm& f : kPaletteForms)
        if (f.size == size) form = &f;
    // An unknown size is recorded in the flags, and colours loaded earlier stay in place.
    if (form == nullptr) {
        palette->uw_Flags |= TEX_Cuw_PF_UnknownSize;
        LOG_Msg(0, 2, "TEX: palette file %08x of %u bytes has no known form\n", palette->ul_Key, size);
        return 0;
    }
    // Four bytes per colour in each form, even when the file holds triplets.
    auto* colours = static_cast<uint8_t*>(_MEM_p_AllocAlign2(form->colours * 4, 32, "TEX palette"));
    if (colours == nullptr) return 0;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < form->colours; ++i) {
        uint8_t* out = colours + 4 * i;
        // Triplets gain a full first byte, and swapRedBlue chooses the order of the outer two. The
        // bytes 10 20 30 become FF 30 20 10 without the swap and FF 10 20 30 with it.
        if (form->triplets) {
            const uint8_t b = in[3 * i], g = in[3 * i + 1], r = in[3 * i + 2];
            out[0] = 0xFF;
            out[1] = swapRedBlue ? b : r;
            out[2] = g;
            out[3] = swapRedBlue ? r : b;
        } else if (swapRedBlue) {
            // The fourth byte moves to the front and the other three follow in order: 10 20 30 40
            // becomes 40 10 20 30.
            const uint8_t* w = in + 4 * i;
            out[0] = w[3];
            out[1] = w[0];
            out[2] = w[1];
            out[3] = w[2];
        } else {
            std::memcpy(out, in + 4 * i, 4);
        }
    }
    // The old colours go only after the new ones are complete, and only if the palette owns them;
    // borrowed ones are left alone.
    if (palette->puc_Colours != nullptr && (palette->uw_Flags & TEX_Cuw_PF_OwnColours)) _MEM_Free(palette->puc_Colours);
    palette->puc_Colours = colours;
    // The form's bits are cleared before the new ones are set, so a 16-colour palette reloaded
    // with 256 colours does not keep the old mark.
    palette->uw_Flags = static_cast<uint16_t>((palette->uw_Flags & ~(TEX_Cuw_PF_16 | TEX_Cuw_PF_Alpha | TEX_Cuw_PF_UnknownSize)) |
                                              form->flags | TEX_Cuw_PF_Loaded | TEX_Cuw_PF_OwnColours);
    return 1;
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

namespace {

// With swap set, bytes 0 and 2 change places; 1 and 3 stay.
void Put(uint8_t* dst, const uint8_t* colour, bool swap) {
    dst[0] = colour[swap ? 2 : 0];
    dst[1] = colour[1];
    dst[2] = colour[swap ? 0 : 2];
    dst[3] = colour[3];
}

// Both pointers belong to the caller and are moved past what was used, so successive calls
// continue through an image. Each source byte selects a 4-byte colour, so the table must reach the
// highest index present.
void Convert8(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count, bool swap) {
    // Without a palette nothing is written and neither pointer moves.
    if (colours == nullptr || count == 0) return;
    for (uint32_t i = 0; i < count; ++i, *dst += 4) Put(*dst, colours + 4u * (*src)[i], swap);
    *src += count;
}

// Two pixels share a source byte. An odd count uses up its last byte whole: 5 pixels advance the
// source by 3 bytes, so each call starts on a byte boundary.
void Convert4(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count, bool swap) {
    if (colours == nullptr || count == 0) return;
    for (uint32_t i = 0; i < count; ++i, *dst += 4) {
        const uint8_t byte = (*src)[i / 2];
        // The high half comes first: the byte 0x2F gives colour 2, then colour 15.
        Put(*dst, colours + 4u * ((i & 1) ? byte & 0xF : byte >> 4), swap);
    }
    *src += (count + 1) / 2;
}

}  // namespace

void TEX_Convert_8To32(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count) {
    Convert8(dst, src, colours, count, false);
}
void TEX_Convert_4To32(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count) {
    Convert4(dst, src, colours, count, false);
}
void TEX_Convert_8To32SwapRB(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count) {
    Convert8(dst, src, colours, count, true);
}
void TEX_Convert_4To32SwapRB(uint8_t** dst, const uint8_t** src, const uint8_t* colours, uint32_t count) {
    Convert4(dst, src, colours, count, true);
}
// Works in place, and a second call restores the original pixels.
void TEX_Convert_32SwapRB(uint8_t* pixels, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, pixels += 4) {
        const uint8_t first = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = first;
    }
}

