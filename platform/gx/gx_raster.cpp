// The raster back-end's pixels: triangles (and lines and points drawn as
// small quads) go to the screen through the viewport, are culled, and are
// filled by an edge-function scan converter in fixed point (1/16 pixel,
// top-left rule), one span per row with incremental, perspective-correct
// attributes. Each pixel then runs the pixel pipeline: depth before or after
// texturing, the texture environment stages (textures sampled from their
// decoded forms), alpha compare, fog, blending or logic operations and the
// update masks. The stages and the sampling run over batches of a span's
// pixels, one stage or one texture pass at a time. Nothing here allocates
// per pixel. GPU thread only.
//
// Arithmetic, so that pixel probes can predict it exactly:
// - colours are interpolated as floats and rounded to 0..255;
// - a stage computes d + (a (256 - c') + b c') / 256 with c' = c + c / 128,
//   then bias, scale and rounding to the nearest (halves up), clamped to
//   0..255 or to the signed 11-bit range of the registers;
// - blending rounds (src * sf + dst * df) / 255 to the nearest;
// - textures sampled at texel centres give the texel exactly.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gx/gx_local.h"

namespace {

constexpr int kMaxAttrs = 32;
constexpr int kSub = 16;  // sub-pixel steps of the fixed-point coordinates

struct TexSetup {
    const GXHostDecoded* decoded = nullptr;
    const uint32_t* tlut = nullptr;
    GXTexWrapMode wrapS = GX_CLAMP, wrapT = GX_CLAMP;
    GXTexFilter minFilter = GX_LINEAR, magFilter = GX_LINEAR;
    float minLod = 0, maxLod = 0, bias = 0;
    bool mipmap = false;
    // Per triangle: the level and whether it is read bilinearly.
    const GXHostDecodedLevel* level = nullptr;
    bool linear = true;
    int w = 1, h = 1;        // the level's size
    int wMask = -1, hMask = -1;  // size - 1 for repeated power-of-two sizes, else -1
};

void SetLevel(TexSetup& t, const GXHostDecodedLevel* level) {
    t.level = level;
    t.w = static_cast<int>(level->width);
    t.h = static_cast<int>(level->height);
    auto pow2 = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
    t.wMask = t.wrapS == GX_REPEAT && pow2(t.w) ? t.w - 1 : -1;
    t.hMask = t.wrapT == GX_REPEAT && pow2(t.h) ? t.h - 1 : -1;
}

enum StageKind : uint8_t { kGeneral, kPassD, kModulate };

struct StageSetup {
    int texture = -1;      // index into DrawSetup::textures, -1 for none
    int coordAttr = -1;    // first attribute of the coordinate (s, t[, q])
    bool projective = false;
    int chan = -1;         // rasterised channel 0 or 1, -1 for zero
    uint8_t rasSwap[4], texSwap[4];
    bool texIdentity = false;
    int kc[3], ka;         // the stage's constants
    const GXHostTevStage* stage = nullptr;
    // Inputs as rows of the pixel's source table (Src below); a colour input
    // that reads an alpha spreads channel 3.
    uint8_t cSrc[4], cSpread[4], aSrc[4];
    uint8_t cIndex[4][3];  // channel read for r, g, b: itself, or 3 when spread
    bool simple = false;   // add, no bias, scale 1, clamped, for colour and alpha
    // Within simple stages: a, b and c all zero (d passes), or a and d zero
    // (b times c), which skip the unused inputs.
    uint8_t colourKind = kGeneral, alphaKind = kGeneral;
};

// Rows of the per-pixel source table the stages read.
enum Src : uint8_t { kPrev, kReg0, kReg1, kReg2, kTex, kRas, kKonst, kOne, kHalf, kZero, kSrcCount };

}  // namespace

struct GXHostDrawSetup {
    int attrCount = 0;
    int colourAttr[2] = {-1, -1};
    int texAttr[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool texProjective[8] = {};
    int stageCount = 1;
    StageSetup stages[16];
    TexSetup textures[16];
    int textureCount = 0;
    bool perspective = false;
    bool fog = false;
    // Fog: f = a / (b - z) - c for perspective types, (z - c) * a otherwise.
    float fogA = 0, fogB = 0, fogC = 0;
    bool alphaAlways = true;  // the alpha compare passes every pixel
    int sources[kSrcCount][4] = {};  // constant rows (ONE, HALF, ZERO) ready to copy
    int written[4] = {};             // register rows the stages write
    int writtenCount = 0;
};

namespace {

GXHostDrawSetup g_setup;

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

int KonstColour(const GXHostState& s, int sel, int channel) {
    if (sel < 8) return sel == 0 ? 255 : (8 - sel) * 32;  // k/8 of 256, 1 as 255
    if (sel >= 0x0C && sel <= 0x0F) return (&s.kcolours[sel - 0x0C].r)[channel];
    if (sel >= 0x10) return (&s.kcolours[(sel - 0x10) % 4].r)[(sel - 0x10) / 4];
    return 255;
}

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

// ---- pixels in batches --------------------------------------------------------------
// The pixels of a span that pass the early depth test are gathered into a
// batch; each stage then runs over the whole batch, its inputs chosen once per
// stage as rows of the batch (one row per channel) rather than once per pixel.
constexpr int kBatch = 64;

// Each worker has its own, on cache lines of its own.
struct alignas(64) Batch {
    int count = 0;
    size_t index[kBatch];
    uint32_t depth[kBatch];
    float attrs[kMaxAttrs][kBatch];  // by attribute, divided by w
    int ras[2][4][kBatch];           // rasterised colours, 0..255
    int regs[4][4][kBatch];          // PREV, REG0..REG2 by channel
    int tex[16][4][kBatch];          // each stage's texture sample, before its swap
    int konst[16][4][kBatch];        // each stage's constants
    int one[kBatch], half[kBatch], zero[kBatch];
    int out[4][kBatch];              // the last stage's result, 0..255
    // Sampling: the coordinates, the first texel and its fraction in 1/256,
    // and the texels read (one, or 2 x 2 when filtered).
    float coord[2][kBatch];
    int sx[kBatch], sy[kBatch], fx[kBatch], fy[kBatch];
    uint32_t texel[4][kBatch];
};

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

template <bool kMasked>
void SampleBatch(const TexSetup& t, Batch& b, int (*raw)[kBatch]) {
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
    if (!t.linear) {
        for (int j = 0; j < n; ++j) {
            b.texel[0][j] = texels[static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j])) * w +
                                   static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j]))];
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
    for (int j = 0; j < n; ++j) {
        // The 2 x 2 texels: each coordinate wrapped once.
        const size_t xa = static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j]));
        const size_t xb = static_cast<size_t>(WrapSFast<kMasked>(t, b.sx[j] + 1));
        const uint32_t* rowA = texels + static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j])) * w;
        const uint32_t* rowB = texels + static_cast<size_t>(WrapTFast<kMasked>(t, b.sy[j] + 1)) * w;
        b.texel[0][j] = rowA[xa];
        b.texel[1][j] = rowA[xb];
        b.texel[2][j] = rowB[xa];
        b.texel[3][j] = rowB[xb];
    }
    if (t.tlut != nullptr) {
        for (int q = 0; q < 4; ++q) {
            for (int j = 0; j < n; ++j) b.texel[q][j] = t.tlut[b.texel[q][j] & 0x3FFF];
        }
    }
    // Weights in 1/256: (c00 (256 - fx) + c10 fx) (256 - fy) + (c01 (256 - fx) + c11 fx) fy,
    // rounded, at most 255 * 65536 and so exact in 32 bits.
    for (int k = 0; k < 4; ++k) {
        const uint32_t shift = 8 * static_cast<uint32_t>(k);
        int* out = raw[k];
        for (int j = 0; j < n; ++j) {
            const uint32_t ufx = static_cast<uint32_t>(b.fx[j]), ifx = 256 - ufx;
            const uint32_t ufy = static_cast<uint32_t>(b.fy[j]), ify = 256 - ufy;
            const uint32_t top = ((b.texel[0][j] >> shift) & 255) * ifx + ((b.texel[1][j] >> shift) & 255) * ufx;
            const uint32_t bottom = ((b.texel[2][j] >> shift) & 255) * ifx + ((b.texel[3][j] >> shift) & 255) * ufx;
            out[j] = static_cast<int>((top * ify + bottom * ufy + 0x8000) >> 16);
        }
    }
}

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

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Runs every stage over the batch; leaves the result in b.out.
void RunTev(const GXHostDrawSetup& d, const TexSetup* textures, Batch& b) {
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
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        const GXHostTevStage& t = *st.stage;
        if (st.texture >= 0) {
            const TexSetup& tex = textures[st.texture];
            int (*raw)[kBatch] = b.tex[i];
            const int sAttr = st.coordAttr, tAttr = st.coordAttr + 1, qAttr = st.coordAttr + 2;
            if (st.projective) {
                for (int j = 0; j < n; ++j) {
                    float u = b.attrs[sAttr][j], w = b.attrs[tAttr][j];
                    const float q = b.attrs[qAttr][j];
                    if (q != 0.0f) {
                        u /= q;
                        w /= q;
                    }
                    b.coord[0][j] = u;
                    b.coord[1][j] = w;
                }
            } else {
                for (int j = 0; j < n; ++j) {
                    b.coord[0][j] = b.attrs[sAttr][j];
                    b.coord[1][j] = b.attrs[tAttr][j];
                }
            }
            if (tex.wMask >= 0 && tex.hMask >= 0) {
                SampleBatch<true>(tex, b, raw);
            } else {
                SampleBatch<false>(tex, b, raw);
            }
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

// ---- pixel engine -------------------------------------------------------------------

bool Compare(GXCompare f, uint32_t a, uint32_t b) {
    switch (f) {
    case GX_NEVER: return false;
    case GX_LESS: return a < b;
    case GX_EQUAL: return a == b;
    case GX_LEQUAL: return a <= b;
    case GX_GREATER: return a > b;
    case GX_NEQUAL: return a != b;
    case GX_GEQUAL: return a >= b;
    default: return true;
    }
}

bool AlphaPasses(const GXHostState& s, uint32_t alpha) {
    const bool a = Compare(s.alphaComp[0], alpha, s.alphaRef[0]);
    const bool b = Compare(s.alphaComp[1], alpha, s.alphaRef[1]);
    switch (s.alphaOp) {
    case GX_AOP_AND: return a && b;
    case GX_AOP_OR: return a || b;
    case GX_AOP_XOR: return a != b;
    default: return a == b;
    }
}

inline int Div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

int Factor(GXBlendFactor f, bool source, const int* src, const uint8_t* dst, int k) {
    switch (f) {
    case GX_BL_ZERO: return 0;
    case GX_BL_ONE: return 255;
    case GX_BL_SRCCLR: return source ? dst[k] : src[k];
    case GX_BL_INVSRCCLR: return 255 - (source ? dst[k] : src[k]);
    case GX_BL_SRCALPHA: return src[3];
    case GX_BL_INVSRCALPHA: return 255 - src[3];
    case GX_BL_DSTALPHA: return dst[3];
    default: return 255 - dst[3];
    }
}

uint8_t Logic(GXLogicOp op, uint8_t s, uint8_t d) {
    switch (op) {
    case GX_LO_CLEAR: return 0;
    case GX_LO_AND: return s & d;
    case GX_LO_REVAND: return s & static_cast<uint8_t>(~d);
    case GX_LO_COPY: return s;
    case GX_LO_INVAND: return static_cast<uint8_t>(~s) & d;
    case GX_LO_NOOP: return d;
    case GX_LO_XOR: return s ^ d;
    case GX_LO_OR: return s | d;
    case GX_LO_NOR: return static_cast<uint8_t>(~(s | d));
    case GX_LO_EQUIV: return static_cast<uint8_t>(~(s ^ d));
    case GX_LO_INV: return static_cast<uint8_t>(~d);
    case GX_LO_REVOR: return s | static_cast<uint8_t>(~d);
    case GX_LO_INVCOPY: return static_cast<uint8_t>(~s);
    case GX_LO_INVOR: return static_cast<uint8_t>(~s) | d;
    case GX_LO_NAND: return static_cast<uint8_t>(~(s & d));
    default: return 255;
    }
}

void ApplyFog(const GXHostState& s, const GXHostDrawSetup& d, uint32_t depth, int c[4]) {
    const float z = static_cast<float>(depth) / 16777215.0f;
    float f;
    if (s.fog.type < GX_FOG_ORTHO_LIN) {
        const float denominator = d.fogB - z;
        f = denominator > 0.0f ? d.fogA / denominator - d.fogC : 1.0f;
    } else {
        f = (z - d.fogC) * d.fogA;
    }
    f = std::clamp(f, 0.0f, 1.0f);
    switch (s.fog.type & 7) {
    case 4: f = 1.0f - std::exp2(-8.0f * f); break;
    case 5: f = 1.0f - std::exp2(-8.0f * f * f); break;
    case 6: f = std::exp2(-8.0f * (1.0f - f)); break;
    case 7: f = std::exp2(-8.0f * (1.0f - f) * (1.0f - f)); break;
    default: break;
    }
    const int k = static_cast<int>(f * 256.0f + 0.5f);
    const uint8_t* fc = &s.fog.colour.r;
    for (int i = 0; i < 3; ++i) c[i] = (c[i] * (256 - k) + fc[i] * k + 128) >> 8;
}

// The pixel engine over a batch whose stages have run: alpha compare, late
// depth, fog, blending and the update masks.
void FinishBatch(GXHostState& s, const GXHostDrawSetup& d, const Batch& b) {
    const int n = b.count;
    const bool lateZ = s.zCompare != 0 && !(s.zBeforeTexture || d.alphaAlways);
    // The common case: every pixel written whole, as the stages left it.
    if (d.alphaAlways && !lateZ && !d.fog && s.blend == GX_BM_NONE && s.colourUpdate && s.alphaUpdate &&
        !s.dstAlphaOn) {
        uint8_t* colour = s.colour.data();
        for (int j = 0; j < n; ++j) {
            uint8_t* px = colour + b.index[j] * 4;
            px[0] = static_cast<uint8_t>(b.out[0][j]);
            px[1] = static_cast<uint8_t>(b.out[1][j]);
            px[2] = static_cast<uint8_t>(b.out[2][j]);
            px[3] = static_cast<uint8_t>(b.out[3][j]);
        }
        return;
    }
    for (int j = 0; j < n; ++j) {
        const size_t index = b.index[j];
        const uint32_t depth = b.depth[j];
        int c[4] = {b.out[0][j], b.out[1][j], b.out[2][j], b.out[3][j]};
        if (!d.alphaAlways && !AlphaPasses(s, static_cast<uint32_t>(c[3]))) continue;
        if (lateZ) {
            if (!Compare(s.zFunction, depth, s.depth[index])) continue;
            if (s.zUpdate) s.depth[index] = depth;
        }
        if (d.fog) ApplyFog(s, d, depth, c);
        uint8_t* px = &s.colour[index * 4];
        int out[4];
        switch (s.blend) {
        case GX_BM_BLEND:
            for (int k = 0; k < 4; ++k) {
                const int v = c[k] * Factor(s.blendSrc, true, c, px, k) +
                              px[k] * Factor(s.blendDst, false, c, px, k);
                out[k] = std::min(255, Div255(v));
            }
            break;
        case GX_BM_LOGIC:
            for (int k = 0; k < 4; ++k) out[k] = Logic(s.logicOp, static_cast<uint8_t>(c[k]), px[k]);
            break;
        case GX_BM_SUBTRACT:
            for (int k = 0; k < 4; ++k) out[k] = std::max(0, px[k] - c[k]);
            break;
        default:
            std::copy(c, c + 4, out);
            break;
        }
        if (s.colourUpdate) {
            px[0] = static_cast<uint8_t>(out[0]);
            px[1] = static_cast<uint8_t>(out[1]);
            px[2] = static_cast<uint8_t>(out[2]);
        }
        if (s.alphaUpdate) px[3] = static_cast<uint8_t>(s.dstAlphaOn ? s.dstAlpha : out[3]);
    }
}

// ---- triangles --------------------------------------------------------------------

struct ScreenVertex {
    float x, y;
    double z;      // 0 .. 0xFFFFFF
    float invW;
    float attrs[kMaxAttrs];  // divided by w when the projection is perspective
    float plain[kMaxAttrs];  // as given, for the level-of-detail estimate
};

void ToScreen(const GXHostState& s, const GXHostDrawSetup& d, const GXHostVertex& v,
              ScreenVertex& out) {
    const float w = d.perspective && v.clip[3] != 0.0f ? v.clip[3] : 1.0f;
    const float invW = 1.0f / w;
    const float* vp = s.viewport;
    out.x = vp[0] + vp[2] * 0.5f + v.clip[0] * invW * vp[2] * 0.5f;
    out.y = vp[1] + vp[3] * 0.5f - v.clip[1] * invW * vp[3] * 0.5f;
    // Clip-space depth runs from -1 (near) to 0 (far) on this processor.
    // GXSetZScaleOffset moves the depth (the engine's decals pull it nearer).
    const double z = (static_cast<double>(vp[5]) + static_cast<double>(v.clip[2]) * invW * (vp[5] - vp[4])) *
                         s.zScale + s.zOffset;
    out.z = z > 0.0 ? (z < 1.0 ? z : 1.0) * 16777215.0 : 0.0;  // not a number gives 0
    out.invW = invW;
    int n = 0;
    for (int chan = 0; chan < 2; ++chan) {
        if (d.colourAttr[chan] < 0) continue;
        for (int k = 0; k < 4; ++k) out.plain[n++] = v.colour[chan][k];
    }
    for (int t = 0; t < 8; ++t) {
        if (d.texAttr[t] < 0) continue;
        out.plain[n++] = v.tex[t][0];
        out.plain[n++] = v.tex[t][1];
        if (d.texProjective[t]) out.plain[n++] = v.tex[t][2];
    }
    for (int i = 0; i < n; ++i) out.attrs[i] = out.plain[i] * (d.perspective ? invW : 1.0f);
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// One triangle ready to fill: its edges, bounds, attribute planes and the
// level each texture reads.
struct Tri {
    int64_t ea[3], eb[3], ec[3];
    int64_t minX, maxX, minY, maxY;
    double fx0, fy0, z0, zgx, zgy, w0, wgx, wgy;
    float a0[kMaxAttrs], agx[kMaxAttrs], agy[kMaxAttrs];
    const GXHostDecodedLevel* level[16];
    bool linear[16];
};

std::vector<Tri> g_tris;
uint64_t g_triPixels = 0;

// Picks each texture's level and filter for one triangle from the ratio of
// its area in texels to its area in pixels.
void ChooseLevels(const GXHostDrawSetup& d, const ScreenVertex* v[3], float screenArea, Tri& tri) {
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        if (st.texture < 0) continue;
        const TexSetup& t = d.textures[st.texture];
        float lod = 0.0f;
        if (t.mipmap || t.minFilter != t.magFilter) {
            float uv[3][2];
            for (int k = 0; k < 3; ++k) {
                float q = st.projective ? v[k]->plain[st.coordAttr + 2] : 1.0f;
                if (q == 0.0f) q = 1.0f;
                uv[k][0] = v[k]->plain[st.coordAttr] / q * static_cast<float>(t.decoded->width);
                uv[k][1] = v[k]->plain[st.coordAttr + 1] / q * static_cast<float>(t.decoded->height);
            }
            const float texArea = std::fabs((uv[1][0] - uv[0][0]) * (uv[2][1] - uv[0][1]) -
                                            (uv[1][1] - uv[0][1]) * (uv[2][0] - uv[0][0]));
            lod = screenArea > 0.0f && texArea > 0.0f ? 0.5f * std::log2(texArea / screenArea) : 0.0f;
            lod += t.bias;
        }
        const GXHostDecoded& dec = *t.decoded;
        if (lod <= 0.0f) {
            tri.level[st.texture] = &dec.levels[0];
            tri.linear[st.texture] = t.magFilter != GX_NEAR;
            continue;
        }
        const GXTexFilter f = t.minFilter;
        tri.linear[st.texture] = !(f == GX_NEAR || f == GX_NEAR_MIP_NEAR || f == GX_NEAR_MIP_LIN);
        int level = 0;
        if (t.mipmap && f >= GX_NEAR_MIP_NEAR) {
            lod = std::clamp(lod, t.minLod, t.maxLod);
            level = std::clamp(static_cast<int>(lod + 0.5f), 0, static_cast<int>(dec.levels.size()) - 1);
        }
        tri.level[st.texture] = &dec.levels[static_cast<size_t>(level)];
    }
}

void FillTriangle(GXHostState& s, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c, bool cullable) {
    const GXHostDrawSetup& d = g_setup;
    // Vertices far outside any frame (or not numbers, from bad vertex data)
    // are dropped rather than overflow the fixed-point setup.
    constexpr float kLimit = 1 << 20;
    for (const ScreenVertex* p : {&a, &b, &c}) {
        if (!(std::fabs(p->x) < kLimit && std::fabs(p->y) < kLimit)) return;
    }
    const int64_t X[3] = {std::llround(a.x * kSub), std::llround(b.x * kSub), std::llround(c.x * kSub)};
    const int64_t Y[3] = {std::llround(a.y * kSub), std::llround(b.y * kSub), std::llround(c.y * kSub)};
    int64_t area2 = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area2 == 0) return;
    // On screen (y down) a positive area is clockwise: the front face.
    const bool front = area2 > 0;
    if (cullable && (s.cull == GX_CULL_ALL || (s.cull == GX_CULL_FRONT && front) ||
                     (s.cull == GX_CULL_BACK && !front))) {
        return;
    }
    const ScreenVertex* v[3] = {&a, &b, &c};
    int64_t x[3] = {X[0], X[1], X[2]}, y[3] = {Y[0], Y[1], Y[2]};
    if (area2 < 0) {
        std::swap(v[1], v[2]);
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
        area2 = -area2;
    }
    // Scissor and frame-buffer bounds.
    const int64_t left = std::max<int64_t>(0, s.scissor[0]);
    const int64_t top = std::max<int64_t>(0, s.scissor[1]);
    const int64_t right = std::min<int64_t>(GXHostState::kWidth, int64_t{s.scissor[0]} + s.scissor[2]);
    const int64_t bottom = std::min<int64_t>(GXHostState::kHeight, int64_t{s.scissor[1]} + s.scissor[3]);
    const int64_t minY = std::max(top, FloorDiv(std::min({y[0], y[1], y[2]}), kSub));
    const int64_t maxY = std::min(bottom - 1, FloorDiv(std::max({y[0], y[1], y[2]}), kSub));
    const int64_t minX = std::max(left, FloorDiv(std::min({x[0], x[1], x[2]}), kSub));
    const int64_t maxX = std::min(right - 1, FloorDiv(std::max({x[0], x[1], x[2]}), kSub));
    if (minY > maxY || minX > maxX) return;

    g_tris.emplace_back();
    Tri& t = g_tris.back();
    t.minX = minX;
    t.maxX = maxX;
    t.minY = minY;
    t.maxY = maxY;
    g_triPixels += static_cast<uint64_t>((maxY - minY + 1) * (maxX - minX + 1));
    // Edge i runs from vertex i to vertex i + 1; E = ea x + eb y + ec >= 0 inside.
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        t.ea[i] = y[i] - y[j];
        t.eb[i] = x[j] - x[i];
        t.ec[i] = -(t.ea[i] * x[i] + t.eb[i] * y[i]);
        const bool topLeft = t.ea[i] > 0 || (t.ea[i] == 0 && t.eb[i] > 0);
        if (!topLeft) t.ec[i] -= 1;  // pixels exactly on the edge belong to the neighbour
    }
    // Attribute planes from the snapped positions: f = f0 + fx (x - x0) + fy (y - y0).
    t.fx0 = static_cast<double>(x[0]) / kSub;
    t.fy0 = static_cast<double>(y[0]) / kSub;
    const double dx1 = static_cast<double>(x[1] - x[0]) / kSub, dy1 = static_cast<double>(y[1] - y[0]) / kSub;
    const double dx2 = static_cast<double>(x[2] - x[0]) / kSub, dy2 = static_cast<double>(y[2] - y[0]) / kSub;
    const double inv = 1.0 / (dx1 * dy2 - dy1 * dx2);
    auto plane = [&](double f0, double f1, double f2, double& gx, double& gy) {
        gx = ((f1 - f0) * dy2 - (f2 - f0) * dy1) * inv;
        gy = ((f2 - f0) * dx1 - (f1 - f0) * dx2) * inv;
    };
    t.z0 = v[0]->z;
    plane(v[0]->z, v[1]->z, v[2]->z, t.zgx, t.zgy);
    t.w0 = v[0]->invW;
    t.wgx = t.wgy = 0;
    if (d.perspective) plane(v[0]->invW, v[1]->invW, v[2]->invW, t.wgx, t.wgy);
    for (int i = 0; i < d.attrCount; ++i) {
        double gx, gy;
        plane(v[0]->attrs[i], v[1]->attrs[i], v[2]->attrs[i], gx, gy);
        t.a0[i] = v[0]->attrs[i];
        t.agx[i] = static_cast<float>(gx);
        t.agy[i] = static_cast<float>(gy);
    }
    ChooseLevels(d, v, static_cast<float>(area2) / (2.0f * kSub * kSub), t);
}

constexpr int kBandShift = 3;  // rows of 8 pixels go to the workers in turn

// One span of a triangle: its pixels gathered into batches (after the early
// depth test when it applies), each batch then shaded whole.
template <bool kPerspective>
void FillSpan(GXHostState& s, const GXHostDrawSetup& d, const TexSetup* textures, const Tri& t,
              int64_t py, int64_t x0, int64_t x1, Batch& b) {
    const int n = d.attrCount;
    // When the alpha compare cannot reject, testing depth first gives the
    // same picture and skips the stages of hidden pixels.
    const bool earlyZ = s.zCompare != 0 && (s.zBeforeTexture || d.alphaAlways);
    const bool zUpdate = s.zUpdate != 0;
    const GXCompare zFunction = s.zFunction;
    uint32_t* depthBuffer = s.depth.data();
    const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
    double z = t.z0 + t.zgx * cx + t.zgy * cy;
    double w = t.w0 + t.wgx * cx + t.wgy * cy;
    float attrs[kMaxAttrs];
    for (int i = 0; i < n; ++i) attrs[i] = static_cast<float>(t.a0[i] + t.agx[i] * cx + t.agy[i] * cy);
    size_t index = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
    b.count = 0;
    for (int64_t px = x0; px <= x1; ++px, ++index) {
        const uint32_t depth = static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0));
        bool visible = true;
        if (earlyZ) {
            visible = Compare(zFunction, depth, depthBuffer[index]);
            if (visible && zUpdate) depthBuffer[index] = depth;
        }
        if (visible) {
            const int j = b.count++;
            b.index[j] = index;
            b.depth[j] = depth;
            if constexpr (kPerspective) {
                const float ww = w != 0.0 ? 1.0f / static_cast<float>(w) : 0.0f;
                for (int i = 0; i < n; ++i) b.attrs[i][j] = attrs[i] * ww;
            } else {
                for (int i = 0; i < n; ++i) b.attrs[i][j] = attrs[i];
            }
            if (b.count == kBatch) {
                RunTev(d, textures, b);
                FinishBatch(s, d, b);
                b.count = 0;
            }
        }
        z += t.zgx;
        if constexpr (kPerspective) w += t.wgx;
        for (int i = 0; i < n; ++i) attrs[i] += t.agx[i];
    }
    if (b.count > 0) {
        RunTev(d, textures, b);
        FinishBatch(s, d, b);
        b.count = 0;
    }
}

// One batch per worker, kept from draw to draw; each is made before the
// workers start.
std::vector<std::unique_ptr<Batch>> g_batches;

// Fills the rows of every queued triangle that belong to this worker.
void RasterBand(GXHostState& s, int worker, int workers, Batch& b) {
    const GXHostDrawSetup& d = g_setup;
    TexSetup textures[16];
    std::copy(d.textures, d.textures + d.textureCount, textures);
    PrepareBatch(d, b);
    for (const Tri& t : g_tris) {
        for (int i = 0; i < d.textureCount; ++i) {
            if (t.level[i] == nullptr) continue;
            SetLevel(textures[i], t.level[i]);
            textures[i].linear = t.linear[i];
        }
        for (int64_t py = t.minY; py <= t.maxY; ++py) {
            if (workers > 1 && static_cast<int>((py >> kBandShift) % workers) != worker) {
                py |= (1 << kBandShift) - 1;  // on to the next band
                continue;
            }
            const int64_t sy = py * kSub + kSub / 2;
            int64_t x0 = t.minX, x1 = t.maxX;
            for (int i = 0; i < 3 && x0 <= x1; ++i) {
                const int64_t step = t.ea[i] * kSub;
                const int64_t e0 = t.ea[i] * (kSub / 2) + t.eb[i] * sy + t.ec[i];  // at pixel 0
                if (step > 0) {
                    x0 = std::max(x0, FloorDiv(-e0 + step - 1, step));
                } else if (step < 0) {
                    x1 = std::min(x1, FloorDiv(e0, -step));
                } else if (e0 < 0) {
                    x1 = x0 - 1;
                }
            }
            if (x0 > x1) continue;
            if (d.perspective) {
                FillSpan<true>(s, d, textures, t, py, x0, x1, b);
            } else {
                FillSpan<false>(s, d, textures, t, py, x0, x1, b);
            }
        }
    }
}

// Workers that fill bands of rows in parallel. Each band sees every triangle
// in the order it was sent, so the picture does not depend on the threads.
class BandPool {
public:
    ~BandPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_start.notify_all();
        for (std::thread& t : m_threads) t.join();
    }

    void Run(GXHostState& s, int workers) {
        while (static_cast<int>(m_threads.size()) < workers - 1) {
            const int index = static_cast<int>(m_threads.size()) + 1;
            m_threads.emplace_back([this, index] { Loop(index); });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = &s;
            m_workers = workers;
            m_pending = workers - 1;
            ++m_generation;
        }
        m_start.notify_all();
        RasterBand(s, 0, workers, *g_batches[0]);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void Loop(int index) {
        uint64_t seen = 0;
        for (;;) {
            GXHostState* s;
            int workers;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop) return;
                seen = m_generation;
                s = m_state;
                workers = m_workers;
            }
            if (index < workers) RasterBand(*s, index, workers, *g_batches[static_cast<size_t>(index)]);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (index < workers && --m_pending == 0) m_done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    std::vector<std::thread> m_threads;
    GXHostState* m_state = nullptr;
    int m_workers = 1, m_pending = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

BandPool& Pool() {
    static BandPool pool;
    return pool;
}

}  // namespace

void gx_BeginDraw(GXHostState& s) {
    GXHostDrawSetup& d = g_setup;
    d = GXHostDrawSetup{};
    g_tris.clear();
    g_triPixels = 0;
    d.perspective = s.projectionType == GX_PERSPECTIVE;
    d.stageCount = std::clamp<int>(s.numStages, 1, 16);
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) d.sources[kPrev + r][k] = s.registers[r][k];
    }
    for (int k = 0; k < 4; ++k) {
        d.sources[kOne][k] = 255;
        d.sources[kHalf][k] = 128;
        d.sources[kTex][k] = 255;
    }
    d.alphaAlways = s.alphaOp == GX_AOP_AND ? (s.alphaComp[0] == GX_ALWAYS && s.alphaComp[1] == GX_ALWAYS)
                  : s.alphaOp == GX_AOP_OR ? (s.alphaComp[0] == GX_ALWAYS || s.alphaComp[1] == GX_ALWAYS)
                                           : false;
    int attr = 0;
    for (int i = 0; i < d.stageCount; ++i) {
        StageSetup& st = d.stages[i];
        const GXHostTevStage& t = s.stages[i];
        st.stage = &t;
        for (int k = 0; k < 4; ++k) {
            st.rasSwap[k] = static_cast<uint8_t>(s.swapTables[t.rasSwap][k]);
            st.texSwap[k] = static_cast<uint8_t>(s.swapTables[t.texSwap][k]);
        }
        st.texIdentity = st.texSwap[0] == 0 && st.texSwap[1] == 1 && st.texSwap[2] == 2 && st.texSwap[3] == 3;
        static const uint8_t colourSrc[16] = {kPrev, kPrev, kReg0, kReg0, kReg1, kReg1, kReg2, kReg2,
                                              kTex, kTex, kRas, kRas, kOne, kHalf, kKonst, kZero};
        static const uint8_t alphaSrc[8] = {kPrev, kReg0, kReg1, kReg2, kTex, kRas, kKonst, kZero};
        for (int k = 0; k < 4; ++k) {
            const uint8_t arg = t.colourIn[k] & 15;
            st.cSrc[k] = colourSrc[arg];
            // Odd arguments below ONE read an alpha; ONE and HALF are grey.
            st.cSpread[k] = arg < GX_CC_ONE && (arg & 1) != 0;
            for (int ch = 0; ch < 3; ++ch) st.cIndex[k][ch] = static_cast<uint8_t>(st.cSpread[k] ? 3 : ch);
            st.aSrc[k] = alphaSrc[t.alphaIn[k] & 7];
        }
        for (int out : {static_cast<int>(t.colourOut), static_cast<int>(t.alphaOut)}) {
            if (std::find(d.written, d.written + d.writtenCount, out) == d.written + d.writtenCount) {
                d.written[d.writtenCount++] = out;
            }
        }
        st.simple = t.colourOp == GX_TEV_ADD && t.colourBias == GX_TB_ZERO &&
                    t.colourScale == GX_CS_SCALE_1 && t.colourClamp && t.alphaOp == GX_TEV_ADD &&
                    t.alphaBias == GX_TB_ZERO && t.alphaScale == GX_CS_SCALE_1 && t.alphaClamp;
        if (st.simple) {
            const uint8_t* ci = t.colourIn;
            if (ci[0] == GX_CC_ZERO && ci[1] == GX_CC_ZERO && ci[2] == GX_CC_ZERO) st.colourKind = kPassD;
            else if (ci[0] == GX_CC_ZERO && ci[3] == GX_CC_ZERO) st.colourKind = kModulate;
            const uint8_t* ai = t.alphaIn;
            if (ai[0] == GX_CA_ZERO && ai[1] == GX_CA_ZERO && ai[2] == GX_CA_ZERO) st.alphaKind = kPassD;
        }
        for (int k = 0; k < 3; ++k) st.kc[k] = KonstColour(s, t.kcsel, k);
        st.ka = t.kasel < 8 ? KonstColour(s, t.kasel, 0) : KonstColour(s, t.kasel, 3);
        if (t.kasel >= 0x10) st.ka = (&s.kcolours[(t.kasel - 0x10) % 4].r)[(t.kasel - 0x10) / 4];
        switch (t.channel) {
        case GX_COLOR0: case GX_ALPHA0: case GX_COLOR0A0: st.chan = 0; break;
        case GX_COLOR1: case GX_ALPHA1: case GX_COLOR1A1: st.chan = 1; break;
        default: st.chan = -1; break;
        }
        if (st.chan >= s.numChans) st.chan = -1;
        if (st.chan >= 0 && d.colourAttr[st.chan] < 0) {
            d.colourAttr[st.chan] = 0;  // numbered below
        }
        if (t.map < GX_MAX_TEXMAP && t.coord < s.numTexGens && s.texMapLoaded[t.map]) {
            const GXTexObj& object = s.texMaps[t.map];
            const GXHostDecoded* decoded = gx_DecodedTexture(s, object);
            if (decoded != nullptr && !decoded->levels.empty()) {
                TexSetup& tex = d.textures[d.textureCount];
                tex.decoded = decoded;
                if (decoded->indexed) {
                    const GXHostTlut& tlut = s.tluts[std::min<uint32_t>(object.tlutName, kGXTluts - 1)];
                    tex.tlut = tlut.rgba.empty() ? nullptr : tlut.rgba.data();
                    if (tex.tlut == nullptr) {
                        static const std::vector<uint32_t> black(16384, 0);
                        tex.tlut = black.data();
                    }
                }
                tex.wrapS = object.wrapS;
                tex.wrapT = object.wrapT;
                tex.minFilter = object.minFilter;
                tex.magFilter = object.magFilter;
                tex.minLod = object.minLod;
                tex.maxLod = object.maxLod;
                tex.bias = object.lodBias;
                tex.mipmap = object.mipmap != 0 && decoded->levels.size() > 1;
                SetLevel(tex, &decoded->levels[0]);
                st.texture = d.textureCount++;
                d.texAttr[t.coord] = 0;
                d.texProjective[t.coord] = s.texGens[t.coord].type == GX_TG_MTX3x4;
            }
        }
    }
    // Number the attributes: channel 0 and 1 colours, then the coordinates.
    for (int chan = 0; chan < 2; ++chan) {
        if (d.colourAttr[chan] < 0) continue;
        d.colourAttr[chan] = attr;
        attr += 4;
    }
    for (int t = 0; t < 8; ++t) {
        if (d.texAttr[t] < 0) continue;
        d.texAttr[t] = attr;
        attr += d.texProjective[t] ? 3 : 2;
    }
    d.attrCount = attr;
    for (int i = 0; i < d.stageCount; ++i) {
        StageSetup& st = d.stages[i];
        if (st.texture < 0) continue;
        const GXHostTevStage& t = s.stages[i];
        st.coordAttr = d.texAttr[t.coord];
        st.projective = d.texProjective[t.coord];
    }
    const GXHostFog& f = s.fog;
    d.fog = f.type != GX_FOG_NONE && f.end != f.start;
    if (d.fog) {
        if (f.type < GX_FOG_ORTHO_LIN) {
            const float range = f.farZ - f.nearZ;
            d.fogA = range != 0.0f ? f.farZ * f.nearZ / (range * (f.end - f.start)) : 0.0f;
            d.fogB = range != 0.0f ? f.farZ / range : 1.0f;
            d.fogC = f.start / (f.end - f.start);
        } else {
            // Orthographic depth is linear between near and far.
            const float range = f.farZ - f.nearZ;
            d.fogA = range / (f.end - f.start);
            d.fogC = range != 0.0f ? (f.start - f.nearZ) / range : 0.0f;
        }
    }
}

void gx_EndDraw(GXHostState& s) {
    if (g_tris.empty()) return;
    uint32_t workers = s.config.rasterThreads;
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Small draws (rectangles, text) are not worth waking the workers.
    constexpr uint64_t kParallelPixels = 16384;
    const size_t batches = workers > 1 && g_triPixels >= kParallelPixels ? std::min<uint32_t>(workers, 16) : 1;
    while (g_batches.size() < batches) g_batches.push_back(std::make_unique<Batch>());
    if (workers > 1 && g_triPixels >= kParallelPixels) {
        Pool().Run(s, static_cast<int>(std::min<uint32_t>(workers, 16)));
    } else {
        RasterBand(s, 0, 1, *g_batches[0]);
    }
    g_tris.clear();
    g_triPixels = 0;
}

void gx_DrawTriangle(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b,
                     const GXHostVertex& c) {
    ScreenVertex sa, sb, sc;
    ToScreen(s, g_setup, a, sa);
    ToScreen(s, g_setup, b, sb);
    ToScreen(s, g_setup, c, sc);
    FillTriangle(s, sa, sb, sc, true);
}

// Lines are quads as wide as the line width (in sixths of a pixel), widened
// across their minor axis; points are squares of the point size.
void gx_DrawLine(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b) {
    ScreenVertex p[2];
    ToScreen(s, g_setup, a, p[0]);
    ToScreen(s, g_setup, b, p[1]);
    const float half = std::max(1.0f, s.lineWidth / 6.0f) * 0.5f;
    const bool steep = std::fabs(p[1].y - p[0].y) > std::fabs(p[1].x - p[0].x);
    ScreenVertex q[4] = {p[0], p[0], p[1], p[1]};
    for (int i = 0; i < 4; ++i) {
        const float offset = (i == 0 || i == 3) ? -half : half;
        if (steep) q[i].x += offset;
        else q[i].y += offset;
    }
    FillTriangle(s, q[0], q[1], q[2], false);
    FillTriangle(s, q[0], q[2], q[3], false);
}

void gx_DrawPoint(GXHostState& s, const GXHostVertex& a) {
    ScreenVertex p;
    ToScreen(s, g_setup, a, p);
    const float half = std::max(1.0f, s.pointSize / 6.0f) * 0.5f;
    ScreenVertex q[4] = {p, p, p, p};
    q[0].x -= half; q[0].y -= half;
    q[1].x += half; q[1].y -= half;
    q[2].x += half; q[2].y += half;
    q[3].x -= half; q[3].y += half;
    FillTriangle(s, q[0], q[1], q[2], false);
    FillTriangle(s, q[0], q[2], q[3], false);
}

void gx_ClearRect(GXHostState& s, uint32_t left, uint32_t top, uint32_t width,
                  uint32_t height) {
    const uint32_t right = std::min(GXHostState::kWidth, left + width);
    const uint32_t bottom = std::min(GXHostState::kHeight, top + height);
    for (uint32_t y = top; y < bottom; ++y) {
        for (uint32_t x = left; x < right; ++x) {
            const size_t i = size_t{y} * GXHostState::kWidth + x;
            std::memcpy(&s.colour[i * 4], &s.clearColour, 4);
            s.depth[i] = s.clearDepth;
        }
    }
}
