// Textures of the raster back-end: texture objects, their sizes in the tiled
// layouts, decoding of every format the engine writes (cached until the
// texture cache is invalidated or a copy writes over the texels), colour
// look-up tables (decoded when loaded, as the console copies them into its
// texture memory) and copies of the embedded frame buffer into textures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gx/gx_local.h"

namespace {

constexpr size_t kCacheLimitBytes = size_t{256} << 20;

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

uint8_t Expand(uint32_t v, int bits) {
    switch (bits) {
    case 3: return static_cast<uint8_t>(v << 5 | v << 2 | v >> 1);
    case 4: return static_cast<uint8_t>(v * 17);
    case 5: return static_cast<uint8_t>(v << 3 | v >> 2);
    case 6: return static_cast<uint8_t>(v << 2 | v >> 4);
    default: return static_cast<uint8_t>(v);
    }
}

uint32_t Rgb565(uint16_t v) {
    return Pack(Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5), 255);
}

uint32_t Rgb5a3(uint16_t v) {
    if (v & 0x8000) return Pack(Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5), 255);
    return Pack(Expand((v >> 8) & 15, 4), Expand((v >> 4) & 15, 4), Expand(v & 15, 4),
                Expand((v >> 12) & 7, 3));
}

struct TileShape {
    uint32_t width, height, bytes;  // texels across, down, bytes of one tile
    uint32_t texelBits;             // RGBA8 and Z24X8 store 16 bits in each half
};

// The tile and texel size of each texel and copy format.
TileShape Tile(uint32_t format) {
    switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR:
    case GX_CTF_R4: return {8, 8, 32, 4};
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8:
    case GX_TF_Z8:
    case GX_CTF_RA4:
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8: return {8, 4, 32, 8};
    case GX_TF_RGBA8:
    case GX_TF_Z24X8: return {4, 4, 64, 16};
    default: return {4, 4, 32, 16};  // 16-bit formats
    }
}

uint32_t LevelBytes(uint32_t width, uint32_t height, uint32_t format) {
    const TileShape t = Tile(format);
    return ((width + t.width - 1) / t.width) * ((height + t.height - 1) / t.height) * t.bytes;
}

// Byte offset of texel (x, y) inside a level of the given width: the tile,
// then the texel inside it (RGBA8 counts the first half).
size_t TexelOffset(uint32_t x, uint32_t y, uint32_t width, const TileShape& t) {
    const uint32_t tilesAcross = (width + t.width - 1) / t.width;
    const size_t tile = size_t{y / t.height} * tilesAcross + x / t.width;
    const uint32_t inTile = (y % t.height) * t.width + x % t.width;
    return tile * t.bytes + inTile * t.texelBits / 8;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void DecodeLevel(const uint8_t* src, uint32_t format, GXHostDecodedLevel& level) {
    const uint32_t w = level.width, h = level.height;
    level.texels.assign(size_t{w} * h, 0);
    if (format == GX_TF_CMPR) {
        const uint32_t tilesAcross = (w + 7) / 8;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* tile = src + (size_t{y / 8} * tilesAcross + x / 8) * 32;
                const uint8_t* block = tile + ((y % 8) / 4 * 2 + (x % 8) / 4) * 8;
                const uint16_t c0 = Be16(block), c1 = Be16(block + 2);
                const uint32_t index = (block[4 + y % 4] >> (6 - 2 * (x % 4))) & 3;
                uint32_t colour;
                if (index < 2) {
                    colour = Rgb565(index == 0 ? c0 : c1);
                } else {
                    const uint32_t a = Rgb565(c0), b = Rgb565(c1);
                    uint32_t out = 0;
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t ca = (a >> (8 * k)) & 255, cb = (b >> (8 * k)) & 255;
                        uint32_t v;
                        if (c0 > c1) v = index == 2 ? (2 * ca + cb) / 3 : (ca + 2 * cb) / 3;
                        else v = index == 2 ? (ca + cb) / 2 : 0;
                        out |= v << (8 * k);
                    }
                    const bool transparent = c0 <= c1 && index == 3;
                    colour = out | (transparent ? 0u : 255u << 24);
                }
                level.texels[size_t{y} * w + x] = colour;
            }
        }
        return;
    }
    const TileShape t = Tile(format);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t offset = TexelOffset(x, y, w, t);
            const uint8_t* p = src + offset;
            uint32_t v = 0;
            switch (format) {
            case GX_TF_I4: {
                const uint32_t i = Expand((x % 2 == 0 ? p[0] >> 4 : p[0]) & 15, 4);
                v = Pack(i, i, i, i);
                break;
            }
            case GX_TF_C4: v = (x % 2 == 0 ? p[0] >> 4 : p[0]) & 15; break;
            case GX_TF_I8: v = Pack(p[0], p[0], p[0], p[0]); break;
            case GX_TF_C8: v = p[0]; break;
            case GX_TF_IA4: {
                const uint32_t i = Expand(p[0] & 15, 4);
                v = Pack(i, i, i, Expand(p[0] >> 4, 4));
                break;
            }
            case GX_TF_IA8: v = Pack(p[1], p[1], p[1], p[0]); break;
            case GX_TF_RGB565: v = Rgb565(Be16(p)); break;
            case GX_TF_RGB5A3: v = Rgb5a3(Be16(p)); break;
            case GX_TF_C14X2: v = Be16(p) & 0x3FFFu; break;
            case GX_TF_RGBA8: v = Pack(p[1], p[32], p[33], p[0]); break;
            default: v = 0; break;
            }
            level.texels[size_t{y} * w + x] = v;
        }
    }
}

bool IsIndexed(uint32_t format) {
    return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

bool KnownFormat(uint32_t format) {
    switch (format) {
    case GX_TF_I4: case GX_TF_I8: case GX_TF_IA4: case GX_TF_IA8: case GX_TF_RGB565:
    case GX_TF_RGB5A3: case GX_TF_RGBA8: case GX_TF_CMPR: case GX_TF_C4: case GX_TF_C8:
    case GX_TF_C14X2: return true;
    default: return false;
    }
}

uint32_t LevelCount(const GXTexObj& t) {
    if (!t.mipmap) return 1;
    uint32_t levels = 1 + static_cast<uint32_t>(std::max(0.0f, t.maxLod));
    uint32_t w = t.width, h = t.height, n = 1;
    while (n < levels && (w > 1 || h > 1)) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

}  // namespace

uint32_t gx_DecodeTlutEntry(GXTlutFmt format, uint16_t entry) {
    switch (format) {
    case GX_TL_IA8: {
        const uint32_t i = entry & 255u;
        return Pack(i, i, i, entry >> 8);
    }
    case GX_TL_RGB565: return Rgb565(entry);
    default: return Rgb5a3(entry);
    }
}

const GXHostDecoded* gx_DecodedTexture(GXHostState& s, const GXTexObj& object) {
    if (object.image == nullptr || object.width == 0 || object.height == 0 ||
        !KnownFormat(object.format)) {
        return nullptr;
    }
    const uint32_t levels = LevelCount(object);
    auto found = s.textureCache.find(object.image);
    if (found != s.textureCache.end()) {
        GXHostDecoded& d = *found->second;
        if (d.format == object.format && d.width == object.width && d.height == object.height &&
            d.levelCount >= levels &&
            (!d.stale ||
             (d.levelCount == levels && std::memcmp(d.image, d.source.data(), d.source.size()) == 0))) {
            d.stale = false;
            return &d;
        }
        s.textureCacheBytes -= d.bytes;
        s.textureCache.erase(found);
    }
    if (s.textureCacheBytes > kCacheLimitBytes) {
        s.textureCache.clear();
        s.textureCacheBytes = 0;
    }
    auto decoded = std::make_unique<GXHostDecoded>();
    decoded->image = static_cast<const uint8_t*>(object.image);
    decoded->format = object.format;
    decoded->width = object.width;
    decoded->height = object.height;
    decoded->levelCount = levels;
    decoded->indexed = IsIndexed(object.format);
    const uint8_t* src = decoded->image;
    uint32_t w = object.width, h = object.height;
    for (uint32_t i = 0; i < levels; ++i) {
        GXHostDecodedLevel level;
        level.width = w;
        level.height = h;
        DecodeLevel(src, object.format, level);
        if (!decoded->indexed) {
            level.spread.resize(level.texels.size());
            std::transform(level.texels.begin(), level.texels.end(), level.spread.begin(), GXHostSpreadTexel);
        }
        const uint32_t bytes = LevelBytes(w, h, object.format);
        src += bytes;
        decoded->bytes += bytes;
        decoded->levels.push_back(std::move(level));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    decoded->source.assign(decoded->image, decoded->image + decoded->bytes);
    s.textureCacheBytes += decoded->bytes;
    const GXHostDecoded* result = decoded.get();
    s.textureCache[object.image] = std::move(decoded);
    return result;
}

void gx_InvalidateTextures(GXHostState& s, const void* begin, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(begin);
    for (auto it = s.textureCache.begin(); it != s.textureCache.end();) {
        const GXHostDecoded& d = *it->second;
        if (begin == nullptr || (d.image < b + bytes && b < d.image + d.bytes)) {
            s.textureCacheBytes -= d.bytes;
            it = s.textureCache.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- texture objects -------------------------------------------------------------

void GXInitTexObj(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                  GXTexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap) {
    if (object == nullptr) return;
    *object = GXTexObj{};
    object->image = image;
    object->width = width;
    object->height = height;
    object->format = format;
    object->wrapS = wrapS;
    object->wrapT = wrapT;
    object->mipmap = mipmap;
    object->minFilter = mipmap ? GX_LIN_MIP_LIN : GX_LINEAR;
    object->magFilter = GX_LINEAR;
    object->maxLod = mipmap ? 10.0f : 0.0f;
}

void GXInitTexObjCI(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                    GXCITexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap,
                    uint32_t tlutName) {
    GXInitTexObj(object, image, width, height, static_cast<GXTexFmt>(format), wrapS, wrapT,
                 mipmap);
    if (object == nullptr) return;
    object->colourIndexed = true;
    object->tlutName = tlutName;
}

void GXInitTexObjLOD(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter,
                     float minLod, float maxLod, float lodBias, GXBool, GXBool, GXAnisotropy) {
    if (object == nullptr) return;
    object->minFilter = minFilter;
    object->magFilter = magFilter;
    object->minLod = minLod;
    object->maxLod = maxLod;
    object->lodBias = lodBias;
}

void GXInitTexObjData(GXTexObj* object, void* image) {
    if (object != nullptr) object->image = image;
}

void GXInitTexObjWrapMode(GXTexObj* object, GXTexWrapMode wrapS, GXTexWrapMode wrapT) {
    if (object == nullptr) return;
    object->wrapS = wrapS;
    object->wrapT = wrapT;
}

void GXInitTexObjFilter(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter) {
    if (object == nullptr) return;
    object->minFilter = minFilter;
    object->magFilter = magFilter;
}

void GXInitTexObjTlut(GXTexObj* object, uint32_t tlutName) {
    if (object != nullptr) object->tlutName = tlutName;
}

void* GXGetTexObjData(const GXTexObj* object) {
    return object != nullptr ? const_cast<void*>(object->image) : nullptr;
}
uint16_t GXGetTexObjWidth(const GXTexObj* object) { return object != nullptr ? object->width : 0; }
uint16_t GXGetTexObjHeight(const GXTexObj* object) {
    return object != nullptr ? object->height : 0;
}
uint32_t GXGetTexObjFmt(const GXTexObj* object) { return object != nullptr ? object->format : 0; }

void GXLoadTexObj(const GXTexObj* object, GXTexMapID map) {
    gx_Trace("GXLoadTexObj", object, map);
    if (object == nullptr || map >= GX_MAX_TEXMAP) return;
    gx_State().texMaps[map] = *object;
    gx_State().texMapLoaded[map] = true;
}

uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, GXBool mipmap,
                            uint8_t maxLod) {
    uint32_t w = width, h = height, total = 0;
    const uint32_t levels = mipmap ? std::max<uint32_t>(1, maxLod) : 1;
    for (uint32_t i = 0; i < levels; ++i) {
        total += LevelBytes(w, h, format);
        if (w == 1 && h == 1) break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return total;
}

void GXInitTlutObj(GXTlutObj* tlut, void* entries, GXTlutFmt format, uint16_t count) {
    if (tlut == nullptr) return;
    tlut->data = entries;
    tlut->format = format;
    tlut->entries = count;
}

void GXLoadTlut(const GXTlutObj* tlut, uint32_t name) {
    gx_Trace("GXLoadTlut", tlut, name);
    if (tlut == nullptr || name >= kGXTluts) return;
    GXHostTlut& slot = gx_State().tluts[name];
    slot.object = *tlut;
    // Room for every index of the widest format, unloaded entries black.
    slot.rgba.assign(16384, 0);
    const auto* p = static_cast<const uint8_t*>(tlut->data);
    if (p == nullptr) return;
    const uint32_t n = std::min<uint32_t>(tlut->entries, 16384);
    for (uint32_t i = 0; i < n; ++i) slot.rgba[i] = gx_DecodeTlutEntry(tlut->format, Be16(p + 2 * i));
}

void GXInvalidateTexAll() {
    gx_Trace("GXInvalidateTexAll");
    for (auto& entry : gx_State().textureCache) entry.second->stale = true;
}

// ---- copies into textures --------------------------------------------------------

void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    gx_Trace("GXSetTexCopySrc", left, top, width, height);
    GXHostState& s = gx_State();
    s.texCopySrc[0] = left;
    s.texCopySrc[1] = top;
    s.texCopySrc[2] = width;
    s.texCopySrc[3] = height;
}

void GXSetTexCopyDst(uint16_t width, uint16_t height, GXTexFmt format, GXBool mipmap) {
    gx_Trace("GXSetTexCopyDst", width, height, format, mipmap);
    GXHostState& s = gx_State();
    s.texCopyDst[0] = width;
    s.texCopyDst[1] = height;
    s.texCopyFormat = format;
    s.texCopyMipmap = mipmap != 0;
}

void GXPixModeSync() { gx_Trace("GXPixModeSync"); }

namespace {

// Intensity of a copied colour, as the copy unit converts it (studio-range
// luma of the RGB).
uint8_t Luma(const uint8_t* c) {
    const int y = (66 * c[0] + 129 * c[1] + 25 * c[2] + 128) / 256 + 16;
    return static_cast<uint8_t>(std::clamp(y, 0, 255));
}

void WriteCopyTexel(uint8_t* dest, uint32_t format, uint32_t x, uint32_t y, uint32_t width,
                    const uint8_t* c, uint32_t z) {
    uint8_t* p = dest + TexelOffset(x, y, width, Tile(format));
    auto nibble = [&](uint8_t v) {
        const uint8_t n = v >> 4;
        *p = x % 2 == 0 ? static_cast<uint8_t>((*p & 0x0F) | n << 4) : static_cast<uint8_t>((*p & 0xF0) | n);
    };
    auto put16 = [&](uint16_t v) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    };
    switch (format) {
    case GX_TF_I4: nibble(Luma(c)); break;
    case GX_CTF_R4: nibble(c[0]); break;
    case GX_TF_I8: *p = Luma(c); break;
    case GX_CTF_R8: *p = c[0]; break;
    case GX_CTF_G8: *p = c[1]; break;
    case GX_CTF_B8: *p = c[2]; break;
    case GX_CTF_A8: *p = c[3]; break;
    case GX_TF_IA4: *p = static_cast<uint8_t>((c[3] & 0xF0) | Luma(c) >> 4); break;
    case GX_CTF_RA4: *p = static_cast<uint8_t>((c[3] & 0xF0) | c[0] >> 4); break;
    case GX_TF_IA8: p[0] = c[3]; p[1] = Luma(c); break;
    case GX_CTF_RA8: p[0] = c[3]; p[1] = c[0]; break;
    case GX_CTF_RG8: p[0] = c[0]; p[1] = c[1]; break;
    case GX_CTF_GB8: p[0] = c[1]; p[1] = c[2]; break;
    case GX_TF_RGB565:
        put16(static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3));
        break;
    case GX_TF_RGB5A3:
        if (c[3] >= 0xE0) {
            put16(static_cast<uint16_t>(0x8000 | (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3));
        } else {
            put16(static_cast<uint16_t>((c[3] >> 5) << 12 | (c[0] >> 4) << 8 | (c[1] >> 4) << 4 | c[2] >> 4));
        }
        break;
    case GX_TF_RGBA8:
        p[0] = c[3];
        p[1] = c[0];
        p[32] = c[1];
        p[33] = c[2];
        break;
    case GX_TF_Z24X8:
        p[0] = 0xFF;
        p[1] = static_cast<uint8_t>(z >> 16);
        p[32] = static_cast<uint8_t>(z >> 8);
        p[33] = static_cast<uint8_t>(z);
        break;
    case GX_TF_Z16: put16(static_cast<uint16_t>(z >> 8)); break;
    case GX_TF_Z8: *p = static_cast<uint8_t>(z >> 16); break;
    default: break;
    }
}

}  // namespace

void GXCopyTex(void* dest, GXBool clear) {
    gx_Trace("GXCopyTex", dest, clear);
    GXHostState& s = gx_State();
    if (!s.raster || dest == nullptr) return;
    const uint32_t w = s.texCopyDst[0], h = s.texCopyDst[1];
    const uint32_t format = s.texCopyFormat;
    const uint32_t step = s.texCopyMipmap ? 2 : 1;
    auto* out = static_cast<uint8_t*>(dest);
    const uint32_t maxX = GXHostState::kWidth - 1, maxY = GXHostState::kHeight - 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            uint64_t zsum = 0;
            for (uint32_t dy = 0; dy < step; ++dy) {
                for (uint32_t dx = 0; dx < step; ++dx) {
                    const uint32_t sx = std::min(maxX, s.texCopySrc[0] + x * step + dx);
                    const uint32_t sy = std::min(maxY, s.texCopySrc[1] + y * step + dy);
                    const size_t index = size_t{sy} * GXHostState::kWidth + sx;
                    for (int k = 0; k < 4; ++k) sum[k] += s.colour[index * 4 + k];
                    zsum += s.depth[index];
                }
            }
            const uint32_t n = step * step;
            uint8_t c[4];
            for (int k = 0; k < 4; ++k) c[k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
            WriteCopyTexel(out, format, x, y, w, c, static_cast<uint32_t>(zsum / n));
        }
    }
    gx_InvalidateTextures(s, dest, LevelBytes(w, h, format));
    if (clear) gx_ClearRect(s, s.texCopySrc[0], s.texCopySrc[1], s.texCopySrc[2], s.texCopySrc[3]);
}
