// Binding texture files: every offset and size is checked against the file
// before a descriptor points into it, since the file comes from the disc.
#include "platform/tpl/tpl.h"

#include <cstring>

#include "platform/os/os.h"

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    // The casts come before the shifts because a byte is promoted to a signed int, and one of 0x80
    // or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
float BeFloat(const uint8_t* p) {
    const uint32_t bits = Be32(p);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the language does
    // not allow. For example 0xBF000000 becomes -0.5.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// True when [offset, offset + size) lies inside a file of `length` bytes.
bool Inside(uint64_t offset, uint64_t size, uint32_t length) {
    // The remaining space is compared instead of offset + size. The subtraction cannot wrap
    // because the first test has already passed: with length 100, offset 96 and size 8, 8 <= 4 is
    // false. An empty range at the very end counts as inside.
    return offset <= length && size <= length - offset;
}

// Empties the palette, logs the reason and hands the result back, so that TPLBind can refuse a
// file in one statement. The offset names the field or record at fault, not the place it points
// to.
TPLResult Fail(TPLPalette* palette, TPLResult result, uint64_t offset) {
    *palette = TPLPalette{};
    OSReport("TPL: %s (at byte %llu)\n", TPLResultText(result),
             static_cast<unsigned long long>(offset));
    return result;
}

// Relies on the palette formats being numbered from 0 up with GX_TL_RGB5A3 as the last.
bool KnownTlutFormat(uint32_t f) { return f <= GX_TL_RGB5A3; }

}  // namespace

const char* TPLResultText(TPLResult result) {
    switch (result) {
    case TPLResult::Ok: return "ok";
    case TPLResult::TooShort: return "file shorter than its header";
    case TPLResult::BadVersion: return "not a texture file";
    case TPLResult::BadCount: return "bad texture count";
    case TPLResult::BadTable: return "descriptor table or header outside the file";
    case TPLResult::BadTexture: return "bad texture header";
    case TPLResult::TexelsOutside: return "texels run past the end of the file";
    case TPLResult::BadPalette: return "bad palette header";
    case TPLResult::PaletteOutside: return "palette entries run past the end of the file";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new result lacks its text.
    return "unknown";
}

bool TPLHostFormatTile(uint32_t format, uint32_t* tileWidth, uint32_t* tileHeight,
                       uint32_t* tileBytes) {
    // A tile takes 32 bytes except in RGBA8, where 4 * 4 texels of four bytes make 64. CMPR fits 8
    // * 8 texels into 32 bytes at four bits each.
    uint32_t w = 0, h = 0, bytes = 32;
    switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR: w = 8, h = 8; break;
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8: w = 8, h = 4; break;
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_C14X2: w = 4, h = 4; break;
    case GX_TF_RGBA8: w = 4, h = 4, bytes = 64; break;
    // An unknown format returns before the outputs are written, so the caller's variables keep
    // what they held.
    default: return false;
    }
    *tileWidth = w;
    *tileHeight = h;
    *tileBytes = bytes;
    return true;
}

uint64_t TPLHostTextureBytes(uint32_t format, uint32_t width, uint32_t height, uint8_t minLod,
                             uint8_t maxLod) {
    uint32_t tw, th, tb;
    // A result of 0 stands for an unknown format, or for minLod above maxLod, where the loop does
    // not run. Any other call counts at least one tile.
    if (!TPLHostFormatTile(format, &tw, &th, &tb)) return 0;
    uint64_t total = 0;
    // Both ends are included, so levels 0 to 2 make three images. The level is used as a shift of
    // a 32-bit side and must stay below 32; TPLBind checks maxLOD against TPL_MaxLod before it
    // calls.
    for (uint32_t level = minLod; level <= maxLod; ++level) {
        // A side stops shrinking at 1: a 16x8 image at level 4 is 1x1, although 8 >> 4 is 0.
        const uint64_t w = width >> level > 0 ? width >> level : 1;
        const uint64_t h = height >> level > 0 ? height >> level : 1;
        // Partly filled tiles are stored whole, so both sides round up: a 5x3 image in I4 still
        // takes one 8x8 tile, 32 bytes. The 64-bit operands keep the product from wrapping at 32
        // bits.
        total += ((w + tw - 1) / tw) * ((h + th - 1) / th) * tb;
    }
    return total;
}

// Copies the header fields but not the texels or palette entries, which stay in the caller's file.
// The file must therefore remain in place, unchanged, for as long as the palette is used. Whatever
// the palette held before is dropped, even when binding fails.
TPLResult TPLBind(TPLPalette* palette, const void* file, uint32_t length) {
    *palette = TPLPalette{};
    const auto* bytes = static_cast<const uint8_t*>(file);
    if (bytes == nullptr || length < TPL_FileHeaderBytes) {
        return Fail(palette, TPLResult::TooShort, 0);
    }
    if (Be32(bytes) != TPL_Version) return Fail(palette, TPLResult::BadVersion, 0);
    const uint32_t count = Be32(bytes + 4);
    if (count == 0 || count > TPL_MaxTextures) return Fail(palette, TPLResult::BadCount, 4);
    const uint32_t table = Be32(bytes + 8);
    // The count is widened first so that the multiplication happens in 64 bits. After this check
    // the entry offsets in the loop cannot wrap either, since the whole table ends within a 32-bit
    // length.
    if (!Inside(table, uint64_t{count} * TPL_TableEntryBytes, length)) {
        return Fail(palette, TPLResult::BadTable, 8);
    }
    // Everything is built in a local palette and moved to the caller at the end, so a fault in a
    // later texture cannot leave the earlier ones bound.
    TPLPalette bound;
    bound.versionNumber = TPL_Version;
    // The vectors get their final size before the loop because descriptors store the addresses of
    // their elements; growing them later could move the elements and leave those pointers
    // dangling.
    bound.textures.resize(count);
    bound.palettes.resize(count);
    bound.descriptors.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = table + i * TPL_TableEntryBytes;
        const uint32_t texOffset = Be32(bytes + entry);
        const uint32_t palOffset = Be32(bytes + entry + 4);
        if (!Inside(texOffset, TPL_TextureHeaderBytes, length)) {
            return Fail(palette, TPLResult::BadTable, entry);
        }
        const uint8_t* h = bytes + texOffset;
        TPLHeader& t = bound.textures[i];
        // Height comes before width in the file.
        t.height = Be16(h);
        t.width = Be16(h + 2);
        t.format = Be32(h + 4);
        const uint32_t dataOffset = Be32(h + 8);
        // The wrap modes and filters stay plain integers until their range is checked below; only
        // then are they converted to the enumerations.
        const uint32_t wrapS = Be32(h + 12), wrapT = Be32(h + 16);
        const uint32_t minFilter = Be32(h + 20), magFilter = Be32(h + 24);
        t.LODBias = BeFloat(h + 28);
        t.edgeLODEnable = h[32];
        t.minLOD = h[33];
        t.maxLOD = h[34];
        t.unpacked = h[35];
        uint32_t tw, th, tb;
        // The format call serves here only to reject unknown formats; the tile sizes are not used.
        // The limits on the sides and on maxLOD also keep the size computed below within what
        // TPLHostTextureBytes can handle.
        if (!TPLHostFormatTile(t.format, &tw, &th, &tb) || t.width == 0 || t.height == 0 ||
            t.width > TPL_MaxSide || t.height > TPL_MaxSide || wrapS > GX_MIRROR ||
            wrapT > GX_MIRROR || minFilter > GX_LIN_MIP_LIN || magFilter > GX_LINEAR ||
            t.minLOD > t.maxLOD || t.maxLOD > TPL_MaxLod) {
            return Fail(palette, TPLResult::BadTexture, texOffset);
        }
        t.wrapS = static_cast<GXTexWrapMode>(wrapS);
        t.wrapT = static_cast<GXTexWrapMode>(wrapT);
        t.minFilter = static_cast<GXTexFilter>(minFilter);
        t.magFilter = static_cast<GXTexFilter>(magFilter);
        // The size covers the levels from minLOD to maxLOD, with the data offset pointing at the
        // first of them.
        const uint64_t size = TPLHostTextureBytes(t.format, t.width, t.height, t.minLOD, t.maxLOD);
        if (!Inside(dataOffset, size, length)) {
            return Fail(palette, TPLResult::TexelsOutside, texOffset + 8);
        }
        t.data = bytes + dataOffset;
        // The narrowing loses nothing, since Inside has shown that size is at most the 32-bit
        // length.
        t.dataBytes = static_cast<uint32_t>(size);
        bound.descriptors[i].textureHeader = &t;
        // An offset of 0 means that the texture has no palette. Its CLUTHeader stays null, which
        // TPLGetGXTexObjFromPaletteCI tests for.
        if (palOffset == 0) continue;
        if (!Inside(palOffset, TPL_PaletteHeaderBytes, length)) {
            return Fail(palette, TPLResult::BadTable, entry + 4);
        }
        const uint8_t* p = bytes + palOffset;
        TPLClutHeader& c = bound.palettes[i];
        c.numEntries = Be16(p);
        c.unpacked = p[2];
        const uint32_t format = Be32(p + 4);
        const uint32_t entries = Be32(p + 8);
        // The entry count is checked before it is used to size the range below; a palette header
        // with no entries is refused, unlike a missing palette.
        if (!KnownTlutFormat(format) || c.numEntries == 0 ||
            c.numEntries > TPL_MaxPaletteEntries) {
            return Fail(palette, TPLResult::BadPalette, palOffset);
        }
        // Each entry is two bytes, so 256 entries need 512 bytes from this offset.
        if (!Inside(entries, uint64_t{c.numEntries} * 2, length)) {
            return Fail(palette, TPLResult::PaletteOutside, palOffset + 8);
        }
        c.format = static_cast<GXTlutFmt>(format);
        c.data = bytes + entries;
        bound.descriptors[i].CLUTHeader = &c;
    }
    bound.numDescriptors = count;
    *palette = std::move(bound);
    // The vectors moved with their storage, so the pointers into them hold.
    palette->descriptorArray = palette->descriptors.data();
    return TPLResult::Ok;
}

TPLDescriptor* TPLGet(TPLPalette* palette, uint32_t id) {
    // An empty or refused palette has a count of 0, so every id is turned away before
    // descriptorArray is read.
    if (palette == nullptr || id >= palette->numDescriptors) return nullptr;
    return &palette->descriptorArray[id];
}

namespace {

// Shared by both kinds of texture object. It runs after the object's own initialisation, because
// GX sets default filter and LOD values there that would overwrite these.
void InitLod(GXTexObj* object, const TPLHeader& t) {
    GXInitTexObjLOD(object, t.minFilter, t.magFilter, t.minLOD, t.maxLOD, t.LODBias, GX_FALSE,
                    t.edgeLODEnable != 0 ? GX_TRUE : GX_FALSE, GX_ANISO_1);
}

}  // namespace

bool TPLGetGXTexObjFromPalette(TPLPalette* palette, GXTexObj* object, uint32_t id) {
    const TPLDescriptor* d = TPLGet(palette, id);
    if (d == nullptr || object == nullptr) return false;
    // This pointer needs no test: TPLBind sets it for each descriptor or refuses the file.
    const TPLHeader& t = *d->textureHeader;
    // GX takes a non-const pointer, hence the cast; the file was bound as const and may be
    // read-only memory. The mipmap flag is set only when there is more than one level, so minLOD =
    // maxLOD gives a plain texture.
    GXInitTexObj(object, const_cast<uint8_t*>(t.data), t.width, t.height,
                 static_cast<GXTexFmt>(t.format), t.wrapS, t.wrapT,
                 t.maxLOD > t.minLOD ? GX_TRUE : GX_FALSE);
    InitLod(object, t);
    return true;
}

bool TPLGetGXTexObjFromPaletteCI(TPLPalette* palette, GXTexObj* object, GXTlutObj* tlut,
                                 uint32_t tlutName, uint32_t id) {
    const TPLDescriptor* d = TPLGet(palette, id);
    // Everything is checked before the first write, so on false neither object nor tlut has been
    // touched. A texture without a palette also ends here.
    if (d == nullptr || object == nullptr || tlut == nullptr || d->CLUTHeader == nullptr) {
        return false;
    }
    const TPLHeader& t = *d->textureHeader;
    const TPLClutHeader& c = *d->CLUTHeader;
    // The texture object receives tlutName but not tlut, so the caller has to load the palette
    // under that same name before drawing with it.
    GXInitTlutObj(tlut, const_cast<uint8_t*>(c.data), c.format, c.numEntries);
    GXInitTexObjCI(object, const_cast<uint8_t*>(t.data), t.width, t.height,
                   static_cast<GXCITexFmt>(t.format), t.wrapS, t.wrapT,
                   t.maxLOD > t.minLOD ? GX_TRUE : GX_FALSE, tlutName);
    InitLod(object, t);
    return true;
}
