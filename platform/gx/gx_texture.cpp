// Textures of the raster back-end: texture objects, their sizes in the tiled
// layouts, decoding of every format the engine writes (cached until the
// texture cache is invalidated or a copy writes over the texels), colour
// look-up tables (decoded when loaded, as the console copies them into its
// texture memory) and copies of the embedded frame buffer into textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

constexpr TileShape kTile4{8, 8, 32, 4};
constexpr TileShape kTile8{8, 4, 32, 8};
constexpr TileShape kTile16{4, 4, 32, 16};
constexpr TileShape kTileRgba8{4, 4, 64, 16};

// The tile and texel size of each texel and copy format.
TileShape Tile(uint32_t format) {
    switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR:
    case GX_CTF_R4: return kTile4;
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8:
    case GX_TF_Z8:
    case GX_CTF_RA4:
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8: return kTile8;
    case GX_TF_RGBA8:
    case GX_TF_Z24X8: return kTileRgba8;
    default: return kTile16;  // 16-bit formats
    }
}

uint32_t LevelBytes(uint32_t width, uint32_t height, uint32_t format) {
    const TileShape t = Tile(format);
    return ((width + t.width - 1) / t.width) * ((height + t.height - 1) / t.height) * t.bytes;
}

// Walks row y of a tiled level of width w tile by tile, calling
// visit(texel, x) with the byte that holds texel x (two 4-bit texels share
// one, the even one in the high nibble; RGBA8 gives its first half). The
// shape is a constant so that each format's walk compiles to plain strides.
template <TileShape kShape, class Byte, class Visit>
inline void WalkRow(Byte* level, uint32_t y, uint32_t w, Visit&& visit) {
    const uint32_t tilesAcross = (w + kShape.width - 1) / kShape.width;
    Byte* row = level + size_t{y / kShape.height} * tilesAcross * kShape.bytes +
                (y % kShape.height) * kShape.width * kShape.texelBits / 8;
    for (uint32_t x0 = 0; x0 < w; x0 += kShape.width, row += kShape.bytes) {
        const uint32_t n = std::min(kShape.width, w - x0);
        for (uint32_t i = 0; i < n; ++i) visit(row + i * kShape.texelBits / 8, x0 + i);
    }
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void DecodeLevel(const uint8_t* src, uint32_t format, GXHostDecodedLevel& level) {
    const uint32_t w = level.width, h = level.height;
    // Every texel is written below: a buffer kept from the last decode of
    // the same image is not cleared first.
    level.texels.resize(size_t{w} * h);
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
    const auto rows = [&]<TileShape kShape>(auto texel) {
        for (uint32_t y = 0; y < h; ++y) {
            uint32_t* out = &level.texels[size_t{y} * w];
            WalkRow<kShape>(src, y, w, [&](const uint8_t* p, uint32_t x) { out[x] = texel(p, x); });
        }
    };
    switch (format) {
    case GX_TF_I4:
        rows.operator()<kTile4>([](const uint8_t* p, uint32_t x) {
            const uint32_t i = Expand((x % 2 == 0 ? p[0] >> 4 : p[0]) & 15, 4);
            return Pack(i, i, i, i);
        });
        break;
    case GX_TF_C4:
        rows.operator()<kTile4>([](const uint8_t* p, uint32_t x) { return (x % 2 == 0 ? p[0] >> 4 : p[0]) & 15u; });
        break;
    case GX_TF_I8: rows.operator()<kTile8>([](const uint8_t* p, uint32_t) { return Pack(p[0], p[0], p[0], p[0]); }); break;
    case GX_TF_C8: rows.operator()<kTile8>([](const uint8_t* p, uint32_t) { return uint32_t{p[0]}; }); break;
    case GX_TF_IA4:
        rows.operator()<kTile8>([](const uint8_t* p, uint32_t) {
            const uint32_t i = Expand(p[0] & 15, 4);
            return Pack(i, i, i, Expand(p[0] >> 4, 4));
        });
        break;
    case GX_TF_IA8: rows.operator()<kTile16>([](const uint8_t* p, uint32_t) { return Pack(p[1], p[1], p[1], p[0]); }); break;
    case GX_TF_RGB565: rows.operator()<kTile16>([](const uint8_t* p, uint32_t) { return Rgb565(Be16(p)); }); break;
    case GX_TF_RGB5A3: rows.operator()<kTile16>([](const uint8_t* p, uint32_t) { return Rgb5a3(Be16(p)); }); break;
    case GX_TF_C14X2: rows.operator()<kTile16>([](const uint8_t* p, uint32_t) { return Be16(p) & 0x3FFFu; }); break;
    case GX_TF_RGBA8:
        rows.operator()<kTileRgba8>([](const uint8_t* p, uint32_t) { return Pack(p[1], p[32], p[33], p[0]); });
        break;
    default: break;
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

// Whether a texture is ever read bilinearly, for which its texels are
// spread once (GXHostDecodedLevel::spread); a texture read texel for texel
// does without.
bool Filtered(const GXTexObj& object) { return object.minFilter != GX_NEAR || object.magFilter != GX_NEAR; }

void Spread(GXHostDecoded& d) {
    if (d.indexed) return;
    for (GXHostDecodedLevel& level : d.levels) {
        if (level.spread.size() == level.texels.size()) continue;
        level.spread.resize(level.texels.size());
        std::transform(level.texels.begin(), level.texels.end(), level.spread.begin(), GXHostSpreadTexel);
    }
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
    std::unique_ptr<GXHostDecoded> reused;
    if (found != s.textureCache.end()) {
        GXHostDecoded& d = *found->second;
        if (d.format == object.format && d.width == object.width && d.height == object.height &&
            d.levelCount >= levels &&
            (!d.stale ||
             (d.levelCount == levels && std::memcmp(d.image, d.source.data(), d.source.size()) == 0))) {
            d.stale = false;
            if (Filtered(object)) Spread(d);
            return &d;
        }
        // An image drawn into again (a copy of the frame each frame) is
        // decoded into the buffers of its last decode: fresh ones would be
        // cleared and faulted in, page by page, every time.
        s.textureCacheBytes -= d.bytes;
        reused = std::move(found->second);
        s.textureCache.erase(found);
    }
    if (s.textureCacheBytes > kCacheLimitBytes) {
        s.textureCache.clear();
        s.textureCacheBytes = 0;
    }
    std::vector<GXHostDecodedLevel> kept;
    std::vector<uint8_t> keptSource;
    if (reused != nullptr) {
        kept = std::move(reused->levels);
        keptSource = std::move(reused->source);
    }
    auto decoded = reused != nullptr ? std::move(reused) : std::make_unique<GXHostDecoded>();
    *decoded = GXHostDecoded{};
    decoded->source = std::move(keptSource);
    decoded->image = static_cast<const uint8_t*>(object.image);
    decoded->format = object.format;
    decoded->width = object.width;
    decoded->height = object.height;
    decoded->levelCount = levels;
    decoded->indexed = IsIndexed(object.format);
    const uint8_t* src = decoded->image;
    uint32_t w = object.width, h = object.height;
    for (uint32_t i = 0; i < levels; ++i) {
        GXHostDecodedLevel level = i < kept.size() ? std::move(kept[i]) : GXHostDecodedLevel{};
        level.width = w;
        level.height = h;
        DecodeLevel(src, object.format, level);
        level.spread.clear();
        const uint32_t bytes = LevelBytes(w, h, object.format);
        src += bytes;
        decoded->bytes += bytes;
        decoded->levels.push_back(std::move(level));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    decoded->source.assign(decoded->image, decoded->image + decoded->bytes);
    if (Filtered(object)) Spread(*decoded);
    s.textureCacheBytes += decoded->bytes;
    const GXHostDecoded* result = decoded.get();
    s.textureCache[object.image] = std::move(decoded);
    return result;
}

void gx_InvalidateTextures(GXHostState& s, const void* begin, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(begin);
    for (auto it = s.textureCache.begin(); it != s.textureCache.end();) {
        GXHostDecoded& d = *it->second;
        if (begin != nullptr && d.image < b + bytes && b < d.image + d.bytes) {
            // Kept, to be compared with its bytes when next drawn: decoded
            // again into its own buffers only where they changed.
            d.stale = true;
            ++it;
        } else if (begin == nullptr) {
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

// The rows of the frame under a copy, as the copy unit reads them: with
// mipmap set each texel is the rounded mean of its 2 x 2 pixels (depth the
// truncated mean); pixels past the frame's edge repeat its last ones.
class CopySource {
public:
    CopySource(const GXHostState& s, uint32_t width, bool wantsColour, bool wantsDepth)
        : m_s(s), m_width(width), m_step(s.texCopyMipmap ? 2 : 1), m_wantsColour(wantsColour),
          m_wantsDepth(wantsDepth) {
        const uint32_t left = s.texCopySrc[0];
        m_direct = m_step == 1 && left + width <= GXHostState::kWidth;
        if (!m_direct) {
            if (wantsColour) m_colour.resize(size_t{width} * 4);
            if (wantsDepth) m_depth.resize(width);
        }
    }

    // Points colour (RGBA bytes) and depth at output row y; each holds the
    // row's texels only if the copy's format reads it.
    void Row(uint32_t y, const uint8_t*& colour, const uint32_t*& depth) {
        constexpr uint32_t kW = GXHostState::kWidth, maxX = kW - 1, maxY = GXHostState::kHeight - 1;
        const uint32_t left = m_s.texCopySrc[0], top = m_s.texCopySrc[1];
        if (m_direct) {
            const size_t first = size_t{std::min(maxY, top + y)} * kW + left;
            colour = m_s.colour.data() + first * 4;
            depth = m_s.depth.data() + first;
            return;
        }
        const uint32_t n = m_step * m_step;
        for (uint32_t x = 0; x < m_width; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            uint64_t zsum = 0;
            for (uint32_t dy = 0; dy < m_step; ++dy) {
                const size_t rowStart = size_t{std::min(maxY, top + y * m_step + dy)} * kW;
                for (uint32_t dx = 0; dx < m_step; ++dx) {
                    const size_t index = rowStart + std::min(maxX, left + x * m_step + dx);
                    const uint8_t* c = &m_s.colour[index * 4];
                    for (int k = 0; k < 4; ++k) sum[k] += c[k];
                    zsum += m_s.depth[index];
                }
            }
            if (m_wantsColour) {
                for (int k = 0; k < 4; ++k) m_colour[size_t{x} * 4 + k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
            }
            if (m_wantsDepth) m_depth[x] = static_cast<uint32_t>(zsum / n);
        }
        colour = m_colour.data();
        depth = m_depth.data();
    }

private:
    const GXHostState& m_s;
    uint32_t m_width, m_step;
    bool m_wantsColour, m_wantsDepth, m_direct = false;
    std::vector<uint8_t> m_colour;
    std::vector<uint32_t> m_depth;
};

// Writes the copy row by row in the format's tiles; put(texel, colour, depth,
// x) stores one texel. Only the copy's texels are written: a tile's padding
// past the copy's width, and the other nibble of a 4-bit pair at the right
// edge, keep what they held.
template <TileShape kShape, class Put>
void CopyRows(const GXHostState& s, uint8_t* dest, uint32_t w, uint32_t h, bool colourFormat, Put put) {
    CopySource source(s, w, colourFormat, !colourFormat);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* colour = nullptr;
        const uint32_t* depth = nullptr;
        source.Row(y, colour, depth);
        WalkRow<kShape>(dest, y, w, [&](uint8_t* p, uint32_t x) { put(p, colour + size_t{x} * 4, depth + x, x); });
    }
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutNibble(uint8_t* p, uint32_t x, uint8_t v) {
    const uint8_t n = v >> 4;
    *p = x % 2 == 0 ? static_cast<uint8_t>((*p & 0x0F) | n << 4) : static_cast<uint8_t>((*p & 0xF0) | n);
}

// The RGBA8 copy (each frame's copy for the after-effects) written straight
// into its tiles: alpha and red in a tile's first 32 bytes, green and blue
// in the next, texels past the copy's width untouched.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four texels' bytes rearranged at once: alpha and red pairs, then green and blue.
__attribute__((target("ssse3"))) uint32_t CopyRgba8Quads(const uint8_t* c, uint8_t* row, uint32_t w) {
    const __m128i order = _mm_setr_epi8(3, 0, 7, 4, 11, 8, 15, 12, 1, 2, 5, 6, 9, 10, 13, 14);
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m128i t = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + size_t{x} * 4)), order);
        uint8_t* p = row + size_t{x / 4} * 64;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 32), _mm_unpackhi_epi64(t, t));
    }
    return x;
}

bool Ssse3Present() {
    static const bool present = __builtin_cpu_supports("ssse3");
    return present;
}
#endif

void CopyRgba8(const GXHostState& s, uint8_t* out, uint32_t w, uint32_t h) {
    CopySource source(s, w, true, false);
    const size_t tilesAcross = (w + 3) / 4;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* c = nullptr;
        const uint32_t* depth = nullptr;
        source.Row(y, c, depth);
        uint8_t* row = out + size_t{y / 4} * tilesAcross * 64 + (y % 4) * 8;
        uint32_t x = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (s.config.wideVectors && Ssse3Present()) x = CopyRgba8Quads(c, row, w);
#endif
        for (; x < w; ++x) {
            uint8_t* p = row + size_t{x / 4} * 64 + (x % 4) * 2;
            const uint8_t* colour = c + size_t{x} * 4;
            p[0] = colour[3];
            p[1] = colour[0];
            p[32] = colour[1];
            p[33] = colour[2];
        }
    }
}

// One copy in the given format; formats the copy unit does not write are
// left alone.
void CopyInFormat(const GXHostState& s, uint8_t* out, uint32_t format, uint32_t w, uint32_t h) {
    using C = const uint8_t*;
    using Z = const uint32_t*;
    // One texel of 8 bits from the colour.
    const auto eight = [&](auto value) {
        CopyRows<kTile8>(s, out, w, h, true, [value](uint8_t* p, C c, Z, uint32_t) { *p = value(c); });
    };
    // One texel of 16 bits from the colour.
    const auto sixteen = [&](auto value) {
        CopyRows<kTile16>(s, out, w, h, true, [value](uint8_t* p, C c, Z, uint32_t) { Put16(p, value(c)); });
    };
    switch (format) {
    case GX_TF_I4:
        CopyRows<kTile4>(s, out, w, h, true, [](uint8_t* p, C c, Z, uint32_t x) { PutNibble(p, x, Luma(c)); });
        break;
    case GX_CTF_R4:
        CopyRows<kTile4>(s, out, w, h, true, [](uint8_t* p, C c, Z, uint32_t x) { PutNibble(p, x, c[0]); });
        break;
    case GX_TF_I8: eight([](C c) { return Luma(c); }); break;
    case GX_CTF_R8: eight([](C c) { return c[0]; }); break;
    case GX_CTF_G8: eight([](C c) { return c[1]; }); break;
    case GX_CTF_B8: eight([](C c) { return c[2]; }); break;
    case GX_CTF_A8: eight([](C c) { return c[3]; }); break;
    case GX_TF_IA4: eight([](C c) { return static_cast<uint8_t>((c[3] & 0xF0) | Luma(c) >> 4); }); break;
    case GX_CTF_RA4: eight([](C c) { return static_cast<uint8_t>((c[3] & 0xF0) | c[0] >> 4); }); break;
    case GX_TF_IA8: sixteen([](C c) { return uint32_t{c[3]} << 8 | Luma(c); }); break;
    case GX_CTF_RA8: sixteen([](C c) { return uint32_t{c[3]} << 8 | c[0]; }); break;
    case GX_CTF_RG8: sixteen([](C c) { return uint32_t{c[0]} << 8 | c[1]; }); break;
    case GX_CTF_GB8: sixteen([](C c) { return uint32_t{c[1]} << 8 | c[2]; }); break;
    case GX_TF_RGB565:
        sixteen([](C c) { return uint32_t{c[0]} >> 3 << 11 | uint32_t{c[1]} >> 2 << 5 | uint32_t{c[2]} >> 3; });
        break;
    case GX_TF_RGB5A3:
        sixteen([](C c) {
            if (c[3] >= 0xE0) return 0x8000u | uint32_t{c[0]} >> 3 << 10 | uint32_t{c[1]} >> 3 << 5 | uint32_t{c[2]} >> 3;
            return uint32_t{c[3]} >> 5 << 12 | uint32_t{c[0]} >> 4 << 8 | uint32_t{c[1]} >> 4 << 4 | uint32_t{c[2]} >> 4;
        });
        break;
    case GX_TF_RGBA8: CopyRgba8(s, out, w, h); break;
    case GX_TF_Z24X8:
        CopyRows<kTileRgba8>(s, out, w, h, false, [](uint8_t* p, C, Z z, uint32_t) {
            p[0] = 0xFF;
            p[1] = static_cast<uint8_t>(*z >> 16);
            p[32] = static_cast<uint8_t>(*z >> 8);
            p[33] = static_cast<uint8_t>(*z);
        });
        break;
    case GX_TF_Z16:
        CopyRows<kTile16>(s, out, w, h, false, [](uint8_t* p, C, Z z, uint32_t) { Put16(p, *z >> 8 & 0xFFFF); });
        break;
    case GX_TF_Z8:
        CopyRows<kTile8>(s, out, w, h, false, [](uint8_t* p, C, Z z, uint32_t) { *p = static_cast<uint8_t>(*z >> 16); });
        break;
    default: break;
    }
}

}  // namespace

namespace {

// A copy into an RGBA8 image that is already decoded (a frame copied each
// frame and drawn back): its texels are the copied colours byte for byte,
// so they are set from the copy's rows, and the image's bytes kept for the
// next comparison, instead of decoding the tiles again when next drawn.
void RefreshCopied(GXHostState& s, const uint8_t* dest, uint32_t w, uint32_t h) {
    const auto found = s.textureCache.find(dest);
    if (found == s.textureCache.end()) return;
    GXHostDecoded& d = *found->second;
    const uint32_t bytes = LevelBytes(w, h, GX_TF_RGBA8);
    if (d.format != GX_TF_RGBA8 || d.width != w || d.height != h || d.levelCount != 1 || d.levels.size() != 1 ||
        d.indexed || d.bytes != bytes) {
        return;
    }
    GXHostDecodedLevel& level = d.levels[0];
    level.texels.resize(size_t{w} * h);
    CopySource source(s, w, true, false);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* colour = nullptr;
        const uint32_t* depth = nullptr;
        source.Row(y, colour, depth);
        std::memcpy(&level.texels[size_t{y} * w], colour, size_t{w} * 4);
    }
    if (!level.spread.empty()) {
        level.spread.resize(level.texels.size());
        std::transform(level.texels.begin(), level.texels.end(), level.spread.begin(), GXHostSpreadTexel);
    }
    d.source.assign(dest, dest + bytes);
    d.stale = false;
}

}  // namespace

void GXCopyTex(void* dest, GXBool clear) {
    gx_Trace("GXCopyTex", dest, clear);
    GXHostState& s = gx_State();
    if (!s.raster || dest == nullptr) return;
    const uint32_t w = s.texCopyDst[0], h = s.texCopyDst[1];
    CopyInFormat(s, static_cast<uint8_t*>(dest), s.texCopyFormat, w, h);
    gx_InvalidateTextures(s, dest, LevelBytes(w, h, s.texCopyFormat));
    if (s.texCopyFormat == GX_TF_RGBA8) RefreshCopied(s, static_cast<uint8_t*>(dest), w, h);
    if (clear) gx_ClearRect(s, s.texCopySrc[0], s.texCopySrc[1], s.texCopySrc[2], s.texCopySrc[3]);
}
