// The texture environment over a batch of pixels: the rasterised colours,
// texture sampling (nearest or bilinear, wrapped, through the look-up table
// for indexed images) and the stages, each run over the whole batch.
// Called by the band workers, each on its own batch; reads only the draw's
// set-up and the decoded textures.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

namespace {

// ---- sampling -------------------------------------------------------------------

int Wrap(int x, int size, GXTexWrapMode mode) {
    switch (mode) {
    case GX_REPEAT: {
        const int m = x % size;
        return m < 0 ? m + size : m;
    }
    case GX_MIRROR: {
        const int period = 2 * size;
        int m = x % period;
        if (m < 0) m += period;
        return m < size ? m : period - 1 - m;
    }
    default: return x < 0 ? 0 : (x >= size ? size - 1 : x);
    }
}

inline int WrapS(const TexSetup& t, int x) {
    if (t.wMask >= 0) return x & t.wMask;
    return t.wrapS == GX_CLAMP ? (x < 0 ? 0 : (x >= t.w ? t.w - 1 : x)) : Wrap(x, t.w, t.wrapS);
}

inline int WrapT(const TexSetup& t, int y) {
    if (t.hMask >= 0) return y & t.hMask;
    return t.wrapT == GX_CLAMP ? (y < 0 ? 0 : (y >= t.h ? t.h - 1 : y)) : Wrap(y, t.h, t.wrapT);
}

// ---- texture environment ----------------------------------------------------------

inline int Tev(int a, int b, int c, int d, int op, int bias, int scale, bool clamp) {
    a &= 255;
    b &= 255;
    c &= 255;
    const int cc = c + (c >> 7);
    const int lerp = a * (256 - cc) + b * cc;
    int v = op == GX_TEV_SUB ? (d << 8) - lerp : (d << 8) + lerp;
    if (bias == GX_TB_ADDHALF) v += 128 << 8;
    else if (bias == GX_TB_SUBHALF) v -= 128 << 8;
    switch (scale) {
    case GX_CS_SCALE_2: v *= 2; break;
    case GX_CS_SCALE_4: v *= 4; break;
    case GX_CS_DIVIDE_2: v /= 2; break;
    default: break;
    }
    v = (v + 128) >> 8;
    return clamp ? std::clamp(v, 0, 255) : std::clamp(v, -1024, 1023);
}

// Tev over a row of pixels with the operation's settings fixed: the same
// arithmetic, in the same order, as Tev.
template <int kScale, bool kClamp>
[[gnu::always_inline]] inline void TevRowAs(const int* pa, const int* pb, const int* pc, const int* pd, int* out, int n,
                                            bool subtract, int bias) {
    for (int j = 0; j < n; ++j) {
        const int c = pc[j] & 255, cc = c + (c >> 7);
        const int lerp = (pa[j] & 255) * (256 - cc) + (pb[j] & 255) * cc;
        int v = (subtract ? (pd[j] << 8) - lerp : (pd[j] << 8) + lerp) + bias;
        if constexpr (kScale == GX_CS_SCALE_2) v *= 2;
        if constexpr (kScale == GX_CS_SCALE_4) v *= 4;
        if constexpr (kScale == GX_CS_DIVIDE_2) v /= 2;
        v = (v + 128) >> 8;
        out[j] = kClamp ? (v < 0 ? 0 : (v > 255 ? 255 : v)) : (v < -1024 ? -1024 : (v > 1023 ? 1023 : v));
    }
}

template <bool kClamp>
[[gnu::always_inline]] inline void TevRowClamped(const int* pa, const int* pb, const int* pc, const int* pd, int* out,
                                                 int n, int op, int bias, int scale) {
    const bool subtract = op == GX_TEV_SUB;
    const int biasValue = bias == GX_TB_ADDHALF ? 128 << 8 : (bias == GX_TB_SUBHALF ? -(128 << 8) : 0);
    switch (scale) {
    case GX_CS_SCALE_2: TevRowAs<GX_CS_SCALE_2, kClamp>(pa, pb, pc, pd, out, n, subtract, biasValue); break;
    case GX_CS_SCALE_4: TevRowAs<GX_CS_SCALE_4, kClamp>(pa, pb, pc, pd, out, n, subtract, biasValue); break;
    case GX_CS_DIVIDE_2: TevRowAs<GX_CS_DIVIDE_2, kClamp>(pa, pb, pc, pd, out, n, subtract, biasValue); break;
    default: TevRowAs<GX_CS_SCALE_1, kClamp>(pa, pb, pc, pd, out, n, subtract, biasValue); break;
    }
}

[[gnu::always_inline]] inline void TevRow(const int* pa, const int* pb, const int* pc, const int* pd, int* out, int n,
                                          int op, int bias, int scale, bool clamp) {
    if (clamp) {
        TevRowClamped<true>(pa, pb, pc, pd, out, n, op, bias, scale);
    } else {
        TevRowClamped<false>(pa, pb, pc, pd, out, n, op, bias, scale);
    }
}

// Compare operations: d + (a op b ? c : 0), on 8, 16 or 24 bits of the red,
// green and blue inputs, or per channel.
bool CompareBits(const int* a, const int* b, int op) {
    auto value = [](const int* v, int bytes) {
        int r = 0;
        for (int i = bytes - 1; i >= 0; --i) r = r << 8 | (v[i] & 255);
        return r;
    };
    const int bytes = op <= int{GX_TEV_COMP_R8_EQ} ? 1 : (op <= int{GX_TEV_COMP_GR16_EQ} ? 2 : 3);
    const int va = value(a, bytes), vb = value(b, bytes);
    return (op & 1) ? va == vb : va > vb;
}

// ---- sampling a batch -------------------------------------------------------------


// Samples one texture for every pixel of a batch, as Sample does pixel by
// pixel, in three passes: the coordinates (floating point, the same
// operations in the same order), the texel reads, and the filter (integer).
// The first and last passes have no branches per pixel.
template <bool kMasked>
inline int WrapSFast(const TexSetup& t, int x) {
    if constexpr (kMasked) return x & t.wMask;
    return WrapS(t, x);
}
template <bool kMasked>
inline int WrapTFast(const TexSetup& t, int y) {
    if constexpr (kMasked) return y & t.hMask;
    return WrapT(t, y);
}

template <bool kMasked, bool kWide>
[[gnu::always_inline]] inline void SampleBatch(const TexSetup& t, Batch& b, int (*raw)[kBatch]) {
    const int n = b.count;
    const float fw = static_cast<float>(t.w), fh = static_cast<float>(t.h);
    const float offset = t.linear ? 0.5f : 0.0f;
    for (int j = 0; j < n; ++j) {
        float u = b.coord[0][j] * fw, v = b.coord[1][j] * fh;
        u = std::fabs(u) < 1.0e9f ? u : 0.0f;  // far outside, or not a number
        v = std::fabs(v) < 1.0e9f ? v : 0.0f;
        u -= offset;
        v -= offset;
        const int iu = static_cast<int>(u), iv = static_cast<int>(v);
        const int x0 = u < static_cast<float>(iu) ? iu - 1 : iu;
        const int y0 = v < static_cast<float>(iv) ? iv - 1 : iv;
        b.sx[j] = x0;
        b.sy[j] = y0;
        b.fx[j] = static_cast<int>((u - static_cast<float>(x0)) * 256.0f);
        b.fy[j] = static_cast<int>((v - static_cast<float>(y0)) * 256.0f);
    }
    const uint32_t* texels = t.level->texels.data();
    const size_t w = static_cast<size_t>(t.w);
    // A filtered read that lands on texel centres in every pixel of the
    // batch (a full-screen copy drawn back shifted by whole pixels) weighs
    // its first texel by all of 256: read that texel alone.
    bool centred = t.linear;
    if (centred) {
        int fractions = 0;
        for (int j = 0; j < n; ++j) fractions |= b.fx[j] | b.fy[j];
        centred = fractions == 0;
    }
    if (!t.linear || centred) {
        if (!kMasked && t.wrapS == GX_CLAMP && t.wrapT == GX_CLAMP) {
            // Clamped both ways: no branch per pixel.
            const int right = t.w - 1, bottom = t.h - 1;
            for (int j = 0; j < n; ++j) {
                const int x = std::min(std::max(b.sx[j], 0), right), y = std::min(std::max(b.sy[j], 0), bottom);
                b.texel[0][j] = texels[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
            }
        } else {
            for (int j = 0; j < n; ++j) {
                b.texel[0][j] = texels[static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j])) * w +
                                       static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j]))];
            }
        }
        if (t.tlut != nullptr) {
            for (int j = 0; j < n; ++j) b.texel[0][j] = t.tlut[b.texel[0][j] & 0x3FFF];
        }
        for (int k = 0; k < 4; ++k) {
            const int shift = 8 * k;
            for (int j = 0; j < n; ++j) raw[k][j] = static_cast<int>((b.texel[0][j] >> shift) & 255);
        }
        return;
    }
#if GX_RASTER_WIDE
    if constexpr (kWide) {
        // With wide vector units the passes other than the reads run over
        // the batch several pixels at a time: the indices of the 2 x 2
        // texels, the texels, then the filter channel by channel.
        const uint32_t width = static_cast<uint32_t>(t.w);
        for (int j = 0; j < n; ++j) {
            const uint32_t xa = static_cast<uint32_t>(WrapSFast<kMasked>(t, b.sx[j]));
            const uint32_t xb = static_cast<uint32_t>(WrapSFast<kMasked>(t, b.sx[j] + 1));
            const uint32_t ya = static_cast<uint32_t>(WrapTFast<kMasked>(t, b.sy[j])) * width;
            const uint32_t yb = static_cast<uint32_t>(WrapTFast<kMasked>(t, b.sy[j] + 1)) * width;
            b.texel[0][j] = ya + xa;
            b.texel[1][j] = ya + xb;
            b.texel[2][j] = yb + xa;
            b.texel[3][j] = yb + xb;
        }
        for (int q = 0; q < 4; ++q) {
            uint32_t* row = b.texel[q];
            for (int j = 0; j < n; ++j) row[j] = texels[row[j]];
        }
        if (t.tlut != nullptr) {
            for (int q = 0; q < 4; ++q) {
                uint32_t* row = b.texel[q];
                for (int j = 0; j < n; ++j) row[j] = t.tlut[row[j] & 0x3FFF];
            }
        }
        for (int k = 0; k < 4; ++k) {
            const uint32_t shift = 8 * static_cast<uint32_t>(k);
            int* out = raw[k];
            for (int j = 0; j < n; ++j) {
                const int ufx = b.fx[j], ifx = 256 - ufx, ufy = b.fy[j], ify = 256 - ufy;
                auto channel = [&](int q) { return static_cast<int>((b.texel[q][j] >> shift) & 255); };
                const int top = channel(0) * ifx + channel(1) * ufx;
                const int bottom = channel(2) * ifx + channel(3) * ufx;
                out[j] = (top * ify + bottom * ufy + 32768) >> 16;
            }
        }
        return;
    }
#endif
    // Weights in 1/256: (c00 (256 - fx) + c10 fx) (256 - fy) + (c01 (256 - fx) + c11 fx) fy,
    // rounded. The channels of a texel are spread over the 16-bit lanes of
    // one 64-bit word, so one multiplication weighs all four: a row's sum is
    // at most 255 * 256 and fits its lane. The rows' sum needs 24 bits, so
    // red and blue, then green and alpha, are weighed in 32-bit lanes.
    constexpr uint64_t kLanes16 = 0x0000FFFF0000FFFFull;
    const uint64_t* spread = t.level->spread.empty() ? nullptr : t.level->spread.data();
    for (int j = 0; j < n; ++j) {
        // The 2 x 2 texels: each coordinate wrapped once.
        const size_t xa = static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j]));
        const size_t xb = static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j] + 1));
        const size_t rowA = static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j])) * w;
        const size_t rowB = static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j] + 1)) * w;
        uint64_t c00, c10, c01, c11;
        if (spread != nullptr) {
            c00 = spread[rowA + xa];
            c10 = spread[rowA + xb];
            c01 = spread[rowB + xa];
            c11 = spread[rowB + xb];
        } else {
            const uint32_t* lut = t.tlut;
            auto read = [&](size_t at) {
                const uint32_t texel = texels[at];
                return GXHostSpreadTexel(lut != nullptr ? lut[texel & 0x3FFF] : texel);
            };
            c00 = read(rowA + xa);
            c10 = read(rowA + xb);
            c01 = read(rowB + xa);
            c11 = read(rowB + xb);
        }
        const uint64_t ufx = static_cast<uint64_t>(b.fx[j]), ifx = 256 - ufx;
        const uint64_t ufy = static_cast<uint64_t>(b.fy[j]), ify = 256 - ufy;
        const uint64_t top = c00 * ifx + c10 * ufx;
        const uint64_t bottom = c01 * ifx + c11 * ufx;
        constexpr uint64_t kHalf = 0x0000800000008000ull;
        const uint64_t rb = (top & kLanes16) * ify + (bottom & kLanes16) * ufy + kHalf;
        const uint64_t ga = (top >> 16 & kLanes16) * ify + (bottom >> 16 & kLanes16) * ufy + kHalf;
        raw[0][j] = static_cast<int>(rb >> 16 & 255);
        raw[1][j] = static_cast<int>(ga >> 16 & 255);
        raw[2][j] = static_cast<int>(rb >> 48 & 255);
        raw[3][j] = static_cast<int>(ga >> 48 & 255);
    }
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Loads the batch's coordinates of one attribute, divided by q when
// projective and multiplied by the scale.
void LoadCoords(Batch& b, int attr, bool projective, float scaleS, float scaleT) {
    for (int j = 0; j < b.count; ++j) {
        float u = b.attrs[attr][j], w = b.attrs[attr + 1][j];
        if (projective) {
            const float q = b.attrs[attr + 2][j];
            if (q != 0.0f) {
                u /= q;
                w /= q;
            }
        }
        b.coord[0][j] = u * scaleS;
        b.coord[1][j] = w * scaleT;
    }
}

template <bool kWide>
[[gnu::always_inline]] inline void SampleAs(const TexSetup& tex, Batch& b, int (*raw)[kBatch]) {
    if (tex.wMask >= 0 && tex.hMask >= 0) {
        SampleBatch<true, kWide>(tex, b, raw);
    } else {
        SampleBatch<false, kWide>(tex, b, raw);
    }
}

#if GX_RASTER_WIDE
GX_RASTER_WIDE_TARGET void SampleWide(const TexSetup& tex, Batch& b, int (*raw)[kBatch]) {
    SampleAs<true>(tex, b, raw);
}
#endif

void Sample(bool wide, const TexSetup& tex, Batch& b, int (*raw)[kBatch]) {
#if GX_RASTER_WIDE
    if (wide) {
        SampleWide(tex, b, raw);
        return;
    }
#endif
    (void)wide;
    SampleAs<false>(tex, b, raw);
}

// Indirect texturing: the offset texel's red, green and blue (s, t, u; the
// low bits the format keeps, biased where asked) through the matrix give an
// offset in texels of the stage's texture, added to its wrapped coordinate
// (and to the previous stage's offset when asked). Leaves the stage's
// coordinates in b.coord and its offsets in b.indOff.
void IndirectCoords(bool wide, const StageSetup& st, const TexSetup* textures, Batch& b, int (*scratch)[kBatch]) {
    const GXHostTevStage& t = *st.stage;
    const int n = b.count;
    static const int kMask[4] = {255, 31, 15, 7};
    const int mask = kMask[t.indFormat & 3];
    const int biasValue = (t.indFormat & 3) == GX_ITF_8 ? -128 : 1;
    float offS[kBatch], offT[kBatch];
    std::fill(offS, offS + n, 0.0f);
    std::fill(offT, offT + n, 0.0f);
    if (st.indMatrix != nullptr) {
        LoadCoords(b, st.indCoordAttr, st.indProjective, st.indScale[0], st.indScale[1]);
        Sample(wide, textures[st.indTexture], b, scratch);
        const GXHostIndMtx& m = *st.indMatrix;
        const float scale = std::ldexp(1.0f, m.exponent);
        for (int j = 0; j < n; ++j) {
            float v[3];
            for (int k = 0; k < 3; ++k) {
                int c = scratch[k][j] & mask;
                if ((t.indBias >> k) & 1) c += biasValue;
                v[k] = static_cast<float>(c);
            }
            offS[j] = (m.m[0][0] * v[0] + m.m[0][1] * v[1] + m.m[0][2] * v[2]) * scale;
            offT[j] = (m.m[1][0] * v[0] + m.m[1][1] * v[1] + m.m[1][2] * v[2]) * scale;
        }
    }
    if (t.indAddPrev) {
        for (int j = 0; j < n; ++j) {
            offS[j] += b.indOff[0][j];
            offT[j] += b.indOff[1][j];
        }
    }
    LoadCoords(b, st.coordAttr, st.projective, 1.0f, 1.0f);
    const TexSetup& tex = textures[st.texture];
    const float w = static_cast<float>(tex.decoded->width), h = static_cast<float>(tex.decoded->height);
    static const float kWrap[7] = {0, 256, 128, 64, 32, 16, 0};
    for (int j = 0; j < n; ++j) {
        float s = b.coord[0][j] * w, tt = b.coord[1][j] * h;
        if (t.indWrapS == GX_ITW_0) s = 0;
        else if (t.indWrapS != GX_ITW_OFF) s = std::fmod(s, kWrap[t.indWrapS]);
        if (t.indWrapT == GX_ITW_0) tt = 0;
        else if (t.indWrapT != GX_ITW_OFF) tt = std::fmod(tt, kWrap[t.indWrapT]);
        b.coord[0][j] = (s + offS[j]) / w;
        b.coord[1][j] = (tt + offT[j]) / h;
        b.indOff[0][j] = offS[j];
        b.indOff[1][j] = offT[j];
    }
}

}  // namespace

// Rows that hold the same value for the whole draw, filled once per band.
void PrepareBatch(const GXHostDrawSetup& d, Batch& b) {
    std::fill(b.one, b.one + kBatch, 255);
    std::fill(b.half, b.half + kBatch, 128);
    std::fill(b.zero, b.zero + kBatch, 0);
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        for (int k = 0; k < 3; ++k) std::fill(b.konst[i][k], b.konst[i][k] + kBatch, st.kc[k]);
        std::fill(b.konst[i][3], b.konst[i][3] + kBatch, st.ka);
    }
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) std::fill(b.regs[r][k], b.regs[r][k] + kBatch, d.sources[kPrev + r][k]);
    }
}

// Runs every stage over the batch; leaves the result in b.out.
template <bool kWide>
[[gnu::always_inline]] inline void RunTevAs(const GXHostDrawSetup& d, const TexSetup* textures, Batch& b) {
    const int n = b.count;
    // Each pixel starts from the registers as set; only the written ones change.
    for (int r = 0; r < d.writtenCount; ++r) {
        const int row = d.written[r];
        for (int k = 0; k < 4; ++k) std::fill(b.regs[row][k], b.regs[row][k] + n, d.sources[row][k]);
    }
    for (int chan = 0; chan < 2; ++chan) {
        const int base = d.colourAttr[chan];
        if (base < 0) continue;
        for (int k = 0; k < 4; ++k) {
            int* out = b.ras[chan][k];
            for (int j = 0; j < n; ++j) {
                // Written so that a not-a-number colour reads as 0.
                const float f = b.attrs[base + k][j];
                const float g = f >= 0.0f ? (f < 255.0f ? f : 255.0f) : 0.0f;
                out[j] = static_cast<int>(g + 0.5f);
            }
        }
    }
    // Before any stage samples, the texture inputs read white.
    static const int kWhite[kBatch] = {
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const int* texRow[4] = {kWhite, kWhite, kWhite, kWhite};
    std::fill(b.indOff[0], b.indOff[0] + n, 0.0f);
    std::fill(b.indOff[1], b.indOff[1] + n, 0.0f);
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        const GXHostTevStage& t = *st.stage;
        if (st.texture >= 0) {
            const TexSetup& tex = textures[st.texture];
            int (*raw)[kBatch] = b.tex[i];
            if (st.indTexture >= 0) {
                IndirectCoords(kWide, st, textures, b, raw);
            } else {
                LoadCoords(b, st.coordAttr, st.projective, 1.0f, 1.0f);
            }
            SampleAs<kWide>(tex, b, raw);
            for (int k = 0; k < 4; ++k) texRow[k] = raw[st.texSwap[k]];
        }
        const int* rasRow[4];
        for (int k = 0; k < 4; ++k) rasRow[k] = st.chan >= 0 ? b.ras[st.chan][st.rasSwap[k]] : b.zero;
        auto row = [&](uint8_t src, int channel) -> const int* {
            switch (src) {
            case kPrev: case kReg0: case kReg1: case kReg2: return b.regs[src - kPrev][channel];
            case kTex: return texRow[channel];
            case kRas: return rasRow[channel];
            case kKonst: return b.konst[i][channel];
            case kOne: return b.one;
            case kHalf: return b.half;
            default: return b.zero;
            }
        };
        // A stage writes a pixel's column only after reading that column's
        // inputs, and a colour channel reads only itself or alpha, so the
        // results go straight to the registers.
        const int* ca[3];
        const int* cb[3];
        const int* cc[3];
        const int* cd[3];
        for (int k = 0; k < 3; ++k) {
            ca[k] = row(st.cSrc[0], st.cIndex[0][k]);
            cb[k] = row(st.cSrc[1], st.cIndex[1][k]);
            cc[k] = row(st.cSrc[2], st.cIndex[2][k]);
            cd[k] = row(st.cSrc[3], st.cIndex[3][k]);
        }
        const int* aa = row(st.aSrc[0], 3);
        const int* ab = row(st.aSrc[1], 3);
        const int* ac = row(st.aSrc[2], 3);
        const int* ad = row(st.aSrc[3], 3);
        int* alphaOut = b.regs[t.alphaOut][3];
        if (st.simple) {
            for (int k = 0; k < 3; ++k) {
                int* out = b.regs[t.colourOut][k];
                const int *pa = ca[k], *pb = cb[k], *pc = cc[k], *pd = cd[k];
                if (st.colourKind == kPassD) {
                    for (int j = 0; j < n; ++j) out[j] = Clamp255(pd[j]);
                } else if (st.colourKind == kModulate) {
                    for (int j = 0; j < n; ++j) {
                        const int ck = pc[j] & 255;
                        out[j] = ((pb[j] & 255) * (ck + (ck >> 7)) + 128) >> 8;
                    }
                } else {
                    for (int j = 0; j < n; ++j) {
                        const int ck = pc[j] & 255, c2 = ck + (ck >> 7);
                        out[j] = Clamp255(((pd[j] << 8) + (pa[j] & 255) * (256 - c2) + (pb[j] & 255) * c2 + 128) >> 8);
                    }
                }
            }
            if (st.alphaKind == kPassD) {
                for (int j = 0; j < n; ++j) alphaOut[j] = Clamp255(ad[j]);
            } else {
                for (int j = 0; j < n; ++j) {
                    const int ck = ac[j] & 255, c2 = ck + (ck >> 7);
                    alphaOut[j] = Clamp255(((ad[j] << 8) + (aa[j] & 255) * (256 - c2) + (ab[j] & 255) * c2 + 128) >> 8);
                }
            }
            continue;
        }
        if (st.arithmetic) {
            // As in the simple stages, colour first: a colour channel reads
            // only itself or alpha, and alpha is written last.
            for (int k = 0; k < 3; ++k) {
                TevRow(ca[k], cb[k], cc[k], cd[k], b.regs[t.colourOut][k], n, t.colourOp, t.colourBias,
                       t.colourScale, t.colourClamp != 0);
            }
            TevRow(aa, ab, ac, ad, alphaOut, n, t.alphaOp, t.alphaBias, t.alphaScale, t.alphaClamp != 0);
            continue;
        }
        int* colourOut[3] = {b.regs[t.colourOut][0], b.regs[t.colourOut][1], b.regs[t.colourOut][2]};
        for (int j = 0; j < n; ++j) {
            const int a[3] = {ca[0][j], ca[1][j], ca[2][j]};
            const int bb[3] = {cb[0][j], cb[1][j], cb[2][j]};
            const int c[3] = {cc[0][j], cc[1][j], cc[2][j]};
            const int dd[3] = {cd[0][j], cd[1][j], cd[2][j]};
            const int va = aa[j], vb = ab[j], vc = ac[j], vd = ad[j];
            int colour[3], alpha;
            if (t.colourOp <= GX_TEV_SUB) {
                for (int k = 0; k < 3; ++k) {
                    colour[k] = Tev(a[k], bb[k], c[k], dd[k], t.colourOp, t.colourBias,
                                    t.colourScale, t.colourClamp != 0);
                }
            } else {
                const int op = t.colourOp;
                for (int k = 0; k < 3; ++k) {
                    bool pass;
                    if (op >= int{GX_TEV_COMP_RGB8_GT}) {
                        pass = (op & 1) ? (a[k] & 255) == (bb[k] & 255) : (a[k] & 255) > (bb[k] & 255);
                    } else {
                        pass = CompareBits(a, bb, op);
                    }
                    const int r = dd[k] + (pass ? (c[k] & 255) : 0);
                    colour[k] = t.colourClamp ? std::clamp(r, 0, 255) : std::clamp(r, -1024, 1023);
                }
            }
            if (t.alphaOp <= GX_TEV_SUB) {
                alpha = Tev(va, vb, vc, vd, t.alphaOp, t.alphaBias, t.alphaScale, t.alphaClamp != 0);
            } else {
                bool pass;
                if (t.alphaOp >= GX_TEV_COMP_A8_GT) {
                    pass = (t.alphaOp & 1) ? (va & 255) == (vb & 255) : (va & 255) > (vb & 255);
                } else {
                    // The narrower comparisons read the colour inputs a and b.
                    pass = CompareBits(a, bb, t.alphaOp);
                }
                const int r = vd + (pass ? (vc & 255) : 0);
                alpha = t.alphaClamp ? std::clamp(r, 0, 255) : std::clamp(r, -1024, 1023);
            }
            colourOut[0][j] = colour[0];
            colourOut[1][j] = colour[1];
            colourOut[2][j] = colour[2];
            alphaOut[j] = alpha;
        }
    }
    const GXHostTevStage& last = *d.stages[d.stageCount - 1].stage;
    for (int k = 0; k < 3; ++k) {
        const int* in = b.regs[last.colourOut][k];
        for (int j = 0; j < n; ++j) b.out[k][j] = Clamp255(in[j]);
    }
    const int* in = b.regs[last.alphaOut][3];
    for (int j = 0; j < n; ++j) b.out[3][j] = Clamp255(in[j]);
}

#if GX_RASTER_WIDE
GX_RASTER_WIDE_TARGET void RunTevWide(const GXHostDrawSetup& d, const TexSetup* textures, Batch& b) {
    RunTevAs<true>(d, textures, b);
}
#endif

void RunTev(const GXHostDrawSetup& d, const TexSetup* textures, Batch& b) {
#if GX_RASTER_WIDE
    if (d.wide) {
        RunTevWide(d, textures, b);
        return;
    }
#endif
    RunTevAs<false>(d, textures, b);
}

}  // namespace gx_raster
