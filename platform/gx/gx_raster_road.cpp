// The pass road: draws whose every pixel is one texel, read along the row,
// through one stage whose colour is the same over the triangle (the
// after-effects' whole-screen passes, the blur's taps, the copies drawn back
// and the fades), written span by span in a tight loop instead of through the
// batches. A span takes this road only when its texel reads are proven to be
// those of the general road (the coordinate's rounding error bounded away
// from every texel edge); otherwise it goes the general way. Called by the
// band workers, each on its own rows; reads only the draw's set-up.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/gx/gx_raster_local.h"

#if GX_RASTER_WIDE
#include <immintrin.h>
#endif

namespace gx_raster {

namespace {

inline int Div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// The stage's result for one channel, as the general road works it out for
// a simple stage: Clamp255(((d << 8) + a (256 - c') + b c' + 128) >> 8).
int StageValue(int a, int b, int c, int d) {
    a &= 255;
    b &= 255;
    c &= 255;
    const int c2 = c + (c >> 7);
    return std::clamp(((d << 8) + a * (256 - c2) + b * c2 + 128) >> 8, 0, 255);
}

// One channel of the stage as m * texel + add (before the shift by 8), with
// every input but the texel constant over the triangle. False when the
// channel is not of that form or could leave 0..65535.
bool ChannelForm(const int in[4], const bool isTex[4], int& m, int& add) {
    if (isTex[2]) return false;  // the weight must not vary
    const int c = in[2] & 255, c2 = c + (c >> 7);
    if (!isTex[0] && !isTex[1] && !isTex[3]) {
        m = 0;
        add = StageValue(in[0], in[1], in[2], in[3]) << 8;
        return true;
    }
    m = (isTex[0] ? 256 - c2 : 0) + (isTex[1] ? c2 : 0) + (isTex[3] ? 256 : 0);
    add = (isTex[3] ? 0 : in[3] << 8) + (isTex[0] ? 0 : (in[0] & 255) * (256 - c2)) +
          (isTex[1] ? 0 : (in[1] & 255) * c2) + 128;
    return add >= 0 && m * 255 + add <= 65535;
}

// The first texel and the step (-1, 0 or 1 texels a pixel) of n pixels whose
// coordinate starts at f0 and grows by g a pixel, scaled by the texture's
// size, as the general road reads them: the coordinate summed in single
// precision pixel after pixel, multiplied by the size and floored. Proven
// by bounding the sum's rounding: false when a read could fall either side
// of a texel edge.
bool TexelSteps(float f0, float g, int64_t n, float size, int64_t& base, int& step) {
    if (!std::isfinite(f0) || !std::isfinite(g)) return false;
    if (g == 0.0f) {
        // f + 0 is f: every pixel reads the first one's texel.
        float u = f0 * size;
        u = std::fabs(u) < 1.0e9f ? u : 0.0f;
        const int iu = static_cast<int>(u);
        base = u < static_cast<float>(iu) ? iu - 1 : iu;
        step = 0;
        return true;
    }
    const double scale = size;
    const double magnitude = std::fabs(static_cast<double>(f0)) + static_cast<double>(n) * std::fabs(static_cast<double>(g));
    if (magnitude * scale > 1.0e8) return false;
    // Each of the k sums rounds by at most 2^-24 of the largest value, and the
    // product once more: twice that, and a little for the doubles here.
    const double error = static_cast<double>(n + 1) * magnitude * scale * 0x1p-23 + 1.0e-6;
    const double t0 = static_cast<double>(f0) * scale, s = static_cast<double>(g) * scale;
    const double rounded = std::nearbyint(s);
    if (std::fabs(rounded) > 1.0) return false;
    step = static_cast<int>(rounded);
    base = static_cast<int64_t>(std::floor(t0));
    const double first = t0 - static_cast<double>(base);
    const double last = first + static_cast<double>(n - 1) * (s - rounded);
    return std::min(first, last) > error && std::max(first, last) < 1.0 - error;
}

// ---- the pixels -------------------------------------------------------------------

template <int kFactor, bool kSource>
[[gnu::always_inline]] inline int Factor(const int* src, const uint8_t* dst, int k) {
    if constexpr (kFactor == GX_BL_ZERO) return 0;
    if constexpr (kFactor == GX_BL_ONE) return 255;
    if constexpr (kFactor == GX_BL_SRCCLR) return kSource ? dst[k] : src[k];
    if constexpr (kFactor == GX_BL_INVSRCCLR) return 255 - (kSource ? dst[k] : src[k]);
    if constexpr (kFactor == GX_BL_SRCALPHA) return src[3];
    if constexpr (kFactor == GX_BL_INVSRCALPHA) return 255 - src[3];
    if constexpr (kFactor == GX_BL_DSTALPHA) return dst[3];
    return 255 - dst[3];
}

// kSource < 0: no blending, the stage's result is written.
template <int kSource, int kDestination>
void PixelsPlain(const PassForm& f, const uint32_t* texels, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t t[4];
        std::memcpy(t, &texels[i], 4);
        uint8_t* px = dst + i * 4;
        int src[4], out[4];
        for (int k = 0; k < 4; ++k) src[k] = (f.m[k] * t[f.channel[k]] + f.add[k]) >> 8;
        if constexpr (kSource < 0) {
            for (int k = 0; k < 4; ++k) out[k] = src[k];
        } else {
            for (int k = 0; k < 4; ++k) {
                const int v = src[k] * Factor<kSource, true>(src, px, k) + px[k] * Factor<kDestination, false>(src, px, k);
                out[k] = std::min(255, Div255(v));
            }
        }
        if (f.colourUpdate) {
            px[0] = static_cast<uint8_t>(out[0]);
            px[1] = static_cast<uint8_t>(out[1]);
            px[2] = static_cast<uint8_t>(out[2]);
        }
        if (f.alphaUpdate) px[3] = f.dstAlphaOn ? f.dstAlpha : static_cast<uint8_t>(out[3]);
    }
}

#if GX_RASTER_WIDE
// The wide loop works in 16-bit lanes. The blend's
// sum fits 16 bits when one factor is zero or the two add up to 255;
// otherwise it is summed in 32-bit lanes.
template <int kSource, int kDestination>
constexpr bool kSmallSum = kSource == GX_BL_ZERO || kDestination == GX_BL_ZERO ||
                           (kSource == GX_BL_SRCALPHA && kDestination == GX_BL_INVSRCALPHA) ||
                           (kSource == GX_BL_INVSRCALPHA && kDestination == GX_BL_SRCALPHA) ||
                           (kSource == GX_BL_DSTALPHA && kDestination == GX_BL_INVDSTALPHA) ||
                           (kSource == GX_BL_INVDSTALPHA && kDestination == GX_BL_DSTALPHA);

template <int kFactor, bool kSource>
GX_RASTER_WIDE_TARGET inline __m256i FactorWide(__m256i src, __m256i dst, __m256i alphaOf) {
    const __m256i full = _mm256_set1_epi16(255);
    if constexpr (kFactor == GX_BL_ZERO) return _mm256_setzero_si256();
    if constexpr (kFactor == GX_BL_ONE) return full;
    if constexpr (kFactor == GX_BL_SRCCLR) return kSource ? dst : src;
    if constexpr (kFactor == GX_BL_INVSRCCLR) return _mm256_sub_epi16(full, kSource ? dst : src);
    if constexpr (kFactor == GX_BL_SRCALPHA) return _mm256_shuffle_epi8(src, alphaOf);
    if constexpr (kFactor == GX_BL_INVSRCALPHA) return _mm256_sub_epi16(full, _mm256_shuffle_epi8(src, alphaOf));
    if constexpr (kFactor == GX_BL_DSTALPHA) return _mm256_shuffle_epi8(dst, alphaOf);
    return _mm256_sub_epi16(full, _mm256_shuffle_epi8(dst, alphaOf));
}

// The four values repeated over the 16-bit lanes.
GX_RASTER_WIDE_TARGET inline __m256i Lanes(const int v[4]) {
    alignas(32) int16_t e[16];
    for (int i = 0; i < 16; ++i) e[i] = static_cast<int16_t>(static_cast<uint16_t>(v[i % 4]));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(e));
}

// (v + 128 + ((v + 128) >> 8)) >> 8 held to 255, in 32-bit lanes.
GX_RASTER_WIDE_TARGET inline __m256i Div255Wide(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_set1_epi32(128));
    return _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 8)), 8), _mm256_set1_epi32(255));
}

// The blend of one register of 16-bit lanes (two pixels in each half).
template <int kSource, int kDestination>
GX_RASTER_WIDE_TARGET inline __m256i BlendWide(__m256i src, __m256i d, __m256i alphaOf) {
    if constexpr (kSource < 0) {
        return src;
    } else if constexpr (kSmallSum<kSource, kDestination>) {
        const __m256i fs = FactorWide<kSource, true>(src, d, alphaOf);
        const __m256i fd = FactorWide<kDestination, false>(src, d, alphaOf);
        const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(src, fs), _mm256_mullo_epi16(d, fd)),
                                           _mm256_set1_epi16(128));
        return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
    } else {
        const __m256i fs = FactorWide<kSource, true>(src, d, alphaOf);
        const __m256i fd = FactorWide<kDestination, false>(src, d, alphaOf);
        const __m256i lo = Div255Wide(_mm256_madd_epi16(_mm256_unpacklo_epi16(src, d), _mm256_unpacklo_epi16(fs, fd)));
        const __m256i hi = Div255Wide(_mm256_madd_epi16(_mm256_unpackhi_epi16(src, d), _mm256_unpackhi_epi16(fs, fd)));
        return _mm256_packus_epi32(lo, hi);
    }
}

// Eight pixels a step: their bytes widened to 16-bit lanes in two registers
// (pixels 0, 1, 4, 5 and 2, 3, 6, 7), worked on, and narrowed back in order.
template <int kSource, int kDestination>
GX_RASTER_WIDE_TARGET void PixelsWide(const PassForm& f, const uint32_t* texels, uint8_t* dst, size_t n) {
    // Byte p*4+k of each half of the texels gives channel k of pixel p.
    alignas(32) uint8_t pick[32];
    bool identity = true;
    for (int p = 0; p < 8; ++p) {
        for (int k = 0; k < 4; ++k) {
            pick[p * 4 + k] = static_cast<uint8_t>((p % 4) * 4 + f.channel[k]);
            identity = identity && f.channel[k] == k;
        }
    }
    const __m256i channels = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
    const __m256i m = Lanes(f.m), add = Lanes(f.add);
    // Lanes written from the result, lanes set to the destination alpha.
    const int written[4] = {f.colourUpdate ? -1 : 0, f.colourUpdate ? -1 : 0, f.colourUpdate ? -1 : 0,
                            f.alphaUpdate && !f.dstAlphaOn ? -1 : 0};
    const int fixedSel[4] = {0, 0, 0, f.alphaUpdate && f.dstAlphaOn ? -1 : 0};
    const int fixedValue[4] = {0, 0, 0, f.dstAlpha};
    const __m256i write = Lanes(written), fixed = Lanes(fixedSel), fixedAlpha = Lanes(fixedValue);
    const bool writeAll = f.colourUpdate && f.alphaUpdate && !f.dstAlphaOn;
    const bool anyFixed = f.alphaUpdate && f.dstAlphaOn;
    const __m256i alphaOf = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                                             6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + i));
        if (!identity) t = _mm256_shuffle_epi8(t, channels);
        uint8_t* px = dst + i * 4;
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i th = h == 0 ? _mm256_unpacklo_epi8(t, zero) : _mm256_unpackhi_epi8(t, zero);
            const __m256i dh = h == 0 ? _mm256_unpacklo_epi8(d, zero) : _mm256_unpackhi_epi8(d, zero);
            const __m256i src = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(th, m), add), 8);
            __m256i out = BlendWide<kSource, kDestination>(src, dh, alphaOf);
            if (!writeAll) out = _mm256_blendv_epi8(dh, out, write);
            if (anyFixed) out = _mm256_blendv_epi8(out, fixedAlpha, fixed);
            half[h] = out;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), _mm256_packus_epi16(half[0], half[1]));
    }
    if (i < n) PixelsPlain<kSource, kDestination>(f, texels + i, dst + i * 4, n - i);
}
#endif

using PixelsFn = void (*)(const PassForm&, const uint32_t*, uint8_t*, size_t);
constexpr int kFactors = 8;

// Indexed by source factor times 8 plus destination factor, the last entry
// without blending.
template <bool kWide>
constexpr auto MakeTable() {
    return []<size_t... I>(std::index_sequence<I...>) {
        constexpr auto pick = []<int kS, int kD>() -> PixelsFn {
#if GX_RASTER_WIDE
            if constexpr (kWide) return &PixelsWide<kS, kD>;
#endif
            return &PixelsPlain<kS, kD>;
        };
        return std::array<PixelsFn, sizeof...(I) + 1>{
            pick.template operator()<static_cast<int>(I) / kFactors, static_cast<int>(I) % kFactors>()...,
            pick.template operator()<-1, 0>()};
    }(std::make_index_sequence<kFactors * kFactors>{});
}
constexpr auto kPlainTable = MakeTable<false>();
#if GX_RASTER_WIDE
constexpr auto kWideTable = MakeTable<true>();
#endif

// Texels standing for a flat triangle's, whose form reads none.
constexpr uint32_t kNoTexels[GXHostState::kWidth] = {};

}  // namespace

bool PassRoadOf(const GXHostState& s, const GXHostDrawSetup& d, PassRoad& road) {
    road = PassRoad{};
    if (!s.config.specialisedRoads || d.perspective || d.fog || !d.alphaAlways || d.stageCount != 1) return false;
    // No depth to test or write.
    if (s.zCompare != 0 && (s.zFunction != GX_ALWAYS || s.zUpdate != 0)) return false;
    if (s.blend == GX_BM_BLEND) {
        if (s.blendSrc >= kFactors || s.blendDst >= kFactors) return false;
        road.pixels = static_cast<int>(s.blendSrc) * kFactors + static_cast<int>(s.blendDst);
    } else if (s.blend == GX_BM_NONE) {
        road.pixels = kFactors * kFactors;
    } else {
        return false;
    }
    const StageSetup& st = d.stages[0];
    if (!st.simple || st.indTexture >= 0 || st.projective) return false;
    if (st.texture >= 0) {
        const TexSetup& tex = d.textures[st.texture];
        if (tex.tlut != nullptr || tex.wrapS != GX_CLAMP || tex.wrapT != GX_CLAMP || st.coordAttr < 0) return false;
        road.texture = st.texture;
        road.coordAttr = st.coordAttr;
    }
    road.colourAttr = st.chan >= 0 ? d.colourAttr[st.chan] : -1;
    road.form.colourUpdate = s.colourUpdate != 0;
    road.form.alphaUpdate = s.alphaUpdate != 0;
    road.form.dstAlphaOn = s.dstAlphaOn != 0;
    road.form.dstAlpha = s.dstAlpha;
    road.wide = d.wide;
    road.usable = true;
    return true;
}

bool PassRoadTriangle(const GXHostDrawSetup& d, const PassRoad& road, const Tri& t, PassForm& form) {
    if (!road.usable) return false;
    form = road.form;
    if (t.flat) {
        // The stage's result is already worked out; only blending needs a road.
        if (road.pixels == kFactors * kFactors) return false;
        for (int k = 0; k < 4; ++k) {
            form.m[k] = 0;
            form.add[k] = t.flatColour[k] << 8;
            form.channel[k] = 0;
        }
        return true;
    }
    if (road.texture < 0 || t.linear[road.texture] || t.level[road.texture] == nullptr) return false;
    // The rasterised colour, the same at every pixel as the general road
    // rounds it.
    int ras[4] = {0, 0, 0, 0};
    if (road.colourAttr >= 0) {
        for (int k = 0; k < 4; ++k) {
            const int a = road.colourAttr + k;
            if (t.agx[a] != 0.0f || t.agy[a] != 0.0f) return false;
            const float f = t.a0[a];
            const float g = f >= 0.0f ? (f < 255.0f ? f : 255.0f) : 0.0f;
            ras[k] = static_cast<int>(g + 0.5f);
        }
    }
    const StageSetup& st = d.stages[0];
    // Each input of each channel: a constant, or a channel of the texel.
    auto input = [&](uint8_t src, int channel, int& value, int& texChannel) {
        texChannel = -1;
        switch (src) {
        case kPrev: case kReg0: case kReg1: case kReg2: value = d.sources[src][channel]; break;
        case kTex: value = 0; texChannel = st.texSwap[channel]; break;
        case kRas: value = st.chan >= 0 ? ras[st.rasSwap[channel]] : 0; break;
        case kKonst: value = channel < 3 ? st.kc[channel] : st.ka; break;
        case kOne: value = 255; break;
        case kHalf: value = 128; break;
        default: value = 0; break;
        }
    };
    for (int k = 0; k < 4; ++k) {
        int in[4];
        bool isTex[4];
        int texChannel = -1;
        for (int i = 0; i < 4; ++i) {
            int channel;
            if (k < 3) {
                input(st.cSrc[i], st.cIndex[i][k], in[i], channel);
            } else {
                input(st.aSrc[i], 3, in[i], channel);
            }
            isTex[i] = channel >= 0;
            if (channel < 0) continue;
            if (texChannel >= 0 && texChannel != channel) return false;  // two channels of the texel
            texChannel = channel;
        }
        if (!ChannelForm(in, isTex, form.m[k], form.add[k])) return false;
        form.channel[k] = static_cast<uint8_t>(texChannel >= 0 ? texChannel : 0);
    }
    return true;
}

bool PassRoadSpan(GXHostState& s, const PassRoad& road, const PassForm& form, const Tri& t, int64_t py, int64_t x0,
                  int64_t x1) {
    const size_t n = static_cast<size_t>(x1 - x0 + 1);
    uint8_t* dst = s.colour.data() + (static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0)) * 4;
#if GX_RASTER_WIDE
    const PixelsFn pixels = road.wide ? kWideTable[static_cast<size_t>(road.pixels)]
                                      : kPlainTable[static_cast<size_t>(road.pixels)];
#else
    const PixelsFn pixels = kPlainTable[static_cast<size_t>(road.pixels)];
#endif
    if (t.flat) {
        pixels(form, kNoTexels, dst, n);
        return true;
    }
    // The coordinates at the span's first pixel, as the general road starts them.
    const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
    const int ua = road.coordAttr, va = road.coordAttr + 1;
    const float u0 = static_cast<float>(t.a0[ua] + t.agx[ua] * cx + t.agy[ua] * cy);
    const float v0 = static_cast<float>(t.a0[va] + t.agx[va] * cx + t.agy[va] * cy);
    const GXHostDecodedLevel& level = *t.level[road.texture];
    const int64_t w = level.width, h = level.height;
    int64_t sx, sy;
    int stepX, stepY;
    if (!TexelSteps(u0, t.agx[ua], static_cast<int64_t>(n), static_cast<float>(w), sx, stepX) ||
        !TexelSteps(v0, t.agx[va], static_cast<int64_t>(n), static_cast<float>(h), sy, stepY) || stepY != 0) {
        return false;
    }
    const uint32_t* row = level.texels.data() + static_cast<size_t>(std::clamp<int64_t>(sy, 0, h - 1) * w);
    if (stepX == 1 && sx >= 0 && sx + static_cast<int64_t>(n) <= w) {
        pixels(form, row + sx, dst, n);  // the common case: the texels in place
        return true;
    }
    uint32_t texels[GXHostState::kWidth];
    for (size_t i = 0; i < n; ++i) {
        texels[i] = row[std::clamp<int64_t>(sx + static_cast<int64_t>(i) * stepX, 0, w - 1)];
    }
    pixels(form, texels, dst, n);
    return true;
}

}  // namespace gx_raster
