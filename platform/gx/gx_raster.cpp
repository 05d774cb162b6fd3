// The raster back-end's pixels: triangles (and lines and points drawn as
// small quads) go to the screen through the viewport, are culled, and are
// filled by an edge-function scan converter in fixed point (1/16 pixel,
// top-left rule), one span per row with incremental, perspective-correct
// attributes. Each pixel then runs the pixel pipeline: depth before or after
// texturing, the texture environment stages (textures sampled from their
// decoded forms), alpha compare, fog, blending or logic operations and the
// update masks. Nothing here allocates per pixel. GPU thread only.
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

inline uint32_t Fetch(const TexSetup& t, int x, int y) {
    const uint32_t v = t.level->texels[static_cast<size_t>(WrapT(t, y)) * static_cast<size_t>(t.w) +
                                       static_cast<size_t>(WrapS(t, x))];
    return t.tlut != nullptr ? t.tlut[v & 0x3FFF] : v;
}

inline int FloorInt(float f) {
    const int i = static_cast<int>(f);
    return f < static_cast<float>(i) ? i - 1 : i;
}

void Sample(const TexSetup& t, float s, float tt, int out[4]) {
    float u = s * static_cast<float>(t.w), v = tt * static_cast<float>(t.h);
    if (!(std::fabs(u) < 1.0e9f)) u = 0.0f;  // far outside, or not a number
    if (!(std::fabs(v) < 1.0e9f)) v = 0.0f;
    if (!t.linear) {
        const uint32_t c = Fetch(t, FloorInt(u), FloorInt(v));
        out[0] = c & 255;
        out[1] = (c >> 8) & 255;
        out[2] = (c >> 16) & 255;
        out[3] = c >> 24;
        return;
    }
    u -= 0.5f;
    v -= 0.5f;
    const int x0 = FloorInt(u), y0 = FloorInt(v);
    const int fx = static_cast<int>((u - static_cast<float>(x0)) * 256.0f);
    const int fy = static_cast<int>((v - static_cast<float>(y0)) * 256.0f);
    // The 2 x 2 texels: each coordinate wrapped once.
    const size_t xa = static_cast<size_t>(WrapS(t, x0)), xb = static_cast<size_t>(WrapS(t, x0 + 1));
    const uint32_t* rowA = t.level->texels.data() + static_cast<size_t>(WrapT(t, y0)) * static_cast<size_t>(t.w);
    const uint32_t* rowB = t.level->texels.data() + static_cast<size_t>(WrapT(t, y0 + 1)) * static_cast<size_t>(t.w);
    uint32_t c00 = rowA[xa], c10 = rowA[xb], c01 = rowB[xa], c11 = rowB[xb];
    if (t.tlut != nullptr) {
        c00 = t.tlut[c00 & 0x3FFF];
        c10 = t.tlut[c10 & 0x3FFF];
        c01 = t.tlut[c01 & 0x3FFF];
        c11 = t.tlut[c11 & 0x3FFF];
    }
    // Two channels at a time in 32-bit lanes (red and blue, green and alpha).
    const uint32_t ifx = static_cast<uint32_t>(256 - fx), ufx = static_cast<uint32_t>(fx);
    const uint32_t ify = static_cast<uint32_t>(256 - fy), ufy = static_cast<uint32_t>(fy);
    for (int half = 0; half < 2; ++half) {
        const int sh = 8 * half;
        const uint64_t m = 0x000000FF000000FFull;
        auto lanes = [&](uint32_t c) { return (uint64_t{c >> sh} | uint64_t{c >> sh} << 16) & m; };
        const uint64_t top = lanes(c00) * ifx + lanes(c10) * ufx;
        const uint64_t bottom = lanes(c01) * ifx + lanes(c11) * ufx;
        const uint64_t mix = top * ify + bottom * ufy + 0x0000800000008000ull;
        out[half] = static_cast<int>((mix >> 16) & 0xFFFF);
        out[half + 2] = static_cast<int>((mix >> 48) & 0xFFFF);
    }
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

// Runs every stage; leaves the result in out (r, g, b, a, 0..255).
// v is the caller's source table, filled from d.sources once per span; each
// pixel resets only the registers the stages write.
void RunTev(const GXHostDrawSetup& d, const TexSetup* textures, const float* attrs, int (*v)[4],
            int out[4]) {
    for (int r = 0; r < d.writtenCount; ++r) {
        const int row = d.written[r];
        std::memcpy(v[row], d.sources[row], sizeof v[row]);
    }
    int ras[2][4];
    for (int chan = 0; chan < 2; ++chan) {
        const int base = d.colourAttr[chan];
        if (base < 0) continue;
        for (int k = 0; k < 4; ++k) {
            const float f = attrs[base + k];
            // Written so that a not-a-number colour reads as 0.
            ras[chan][k] = f >= 0.0f ? (f < 255.0f ? static_cast<int>(f + 0.5f) : 255) : 0;
        }
    }
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        const GXHostTevStage& t = *st.stage;
        if (st.texture >= 0) {
            float u = attrs[st.coordAttr], w = attrs[st.coordAttr + 1];
            if (st.projective) {
                const float q = attrs[st.coordAttr + 2];
                if (q != 0.0f) {
                    u /= q;
                    w /= q;
                }
            }
            if (st.texIdentity) {
                Sample(textures[st.texture], u, w, v[kTex]);
            } else {
                int raw[4];
                Sample(textures[st.texture], u, w, raw);
                for (int k = 0; k < 4; ++k) v[kTex][k] = raw[st.texSwap[k]];
            }
        }
        if (st.chan >= 0) {
            for (int k = 0; k < 4; ++k) v[kRas][k] = ras[st.chan][st.rasSwap[k]];
        } else {
            v[kRas][0] = v[kRas][1] = v[kRas][2] = v[kRas][3] = 0;
        }
        v[kKonst][0] = st.kc[0];
        v[kKonst][1] = st.kc[1];
        v[kKonst][2] = st.kc[2];
        v[kKonst][3] = st.ka;
        int a[3], b[3], c[3], dd[3];
        const int* in[4] = {v[st.cSrc[0]], v[st.cSrc[1]], v[st.cSrc[2]], v[st.cSrc[3]]};
        for (int k = 0; k < 3; ++k) {
            a[k] = in[0][st.cIndex[0][k]];
            b[k] = in[1][st.cIndex[1][k]];
            c[k] = in[2][st.cIndex[2][k]];
            dd[k] = in[3][st.cIndex[3][k]];
        }
        const int aa = v[st.aSrc[0]][3], ab = v[st.aSrc[1]][3];
        const int ac = v[st.aSrc[2]][3], ad = v[st.aSrc[3]][3];
        int colour[3], alpha;
        if (st.simple) {
            if (st.colourKind == kPassD) {
                for (int k = 0; k < 3; ++k) colour[k] = dd[k] < 0 ? 0 : (dd[k] > 255 ? 255 : dd[k]);
            } else if (st.colourKind == kModulate) {
                for (int k = 0; k < 3; ++k) {
                    const int ck = c[k] & 255;
                    colour[k] = ((b[k] & 255) * (ck + (ck >> 7)) + 128) >> 8;
                }
            } else {
                for (int k = 0; k < 3; ++k) {
                    const int ck = c[k] & 255, cc = ck + (ck >> 7);
                    const int r = ((dd[k] << 8) + (a[k] & 255) * (256 - cc) + (b[k] & 255) * cc + 128) >> 8;
                    colour[k] = r < 0 ? 0 : (r > 255 ? 255 : r);
                }
            }
            if (st.alphaKind == kPassD) {
                alpha = ad < 0 ? 0 : (ad > 255 ? 255 : ad);
            } else {
                const int ck = ac & 255, cc = ck + (ck >> 7);
                const int r = ((ad << 8) + (aa & 255) * (256 - cc) + (ab & 255) * cc + 128) >> 8;
                alpha = r < 0 ? 0 : (r > 255 ? 255 : r);
            }
        } else {
            if (t.colourOp <= GX_TEV_SUB) {
                for (int k = 0; k < 3; ++k) {
                    colour[k] = Tev(a[k], b[k], c[k], dd[k], t.colourOp, t.colourBias,
                                    t.colourScale, t.colourClamp != 0);
                }
            } else {
                const int op = t.colourOp;
                for (int k = 0; k < 3; ++k) {
                    bool pass;
                    if (op >= int{GX_TEV_COMP_RGB8_GT}) {
                        pass = (op & 1) ? (a[k] & 255) == (b[k] & 255) : (a[k] & 255) > (b[k] & 255);
                    } else {
                        pass = CompareBits(a, b, op);
                    }
                    const int r = dd[k] + (pass ? (c[k] & 255) : 0);
                    colour[k] = t.colourClamp ? std::clamp(r, 0, 255) : std::clamp(r, -1024, 1023);
                }
            }
            if (t.alphaOp <= GX_TEV_SUB) {
                alpha = Tev(aa, ab, ac, ad, t.alphaOp, t.alphaBias, t.alphaScale, t.alphaClamp != 0);
            } else {
                bool pass;
                if (t.alphaOp >= GX_TEV_COMP_A8_GT) {
                    pass = (t.alphaOp & 1) ? (aa & 255) == (ab & 255) : (aa & 255) > (ab & 255);
                } else {
                    // The narrower comparisons read the colour inputs a and b.
                    pass = CompareBits(a, b, t.alphaOp);
                }
                const int r = ad + (pass ? (ac & 255) : 0);
                alpha = t.alphaClamp ? std::clamp(r, 0, 255) : std::clamp(r, -1024, 1023);
            }
        }
        int* cr = v[t.colourOut];
        cr[0] = colour[0];
        cr[1] = colour[1];
        cr[2] = colour[2];
        v[t.alphaOut][3] = alpha;
    }
    const GXHostTevStage& last = *d.stages[d.stageCount - 1].stage;
    for (int k = 0; k < 3; ++k) out[k] = std::clamp(v[last.colourOut][k], 0, 255);
    out[3] = std::clamp(v[last.alphaOut][3], 0, 255);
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

// One pixel of a span; attrs are already divided by w.
void ShadePixel(GXHostState& s, const GXHostDrawSetup& d, const TexSetup* textures, size_t index,
                uint32_t depth, const float* attrs, int (*sources)[4]) {
    const bool zTest = s.zCompare != 0;
    // When the alpha compare cannot reject, testing depth first gives the
    // same picture and skips the stages of hidden pixels.
    const bool early = s.zBeforeTexture || d.alphaAlways;
    if (zTest && early) {
        if (!Compare(s.zFunction, depth, s.depth[index])) return;
        if (s.zUpdate) s.depth[index] = depth;
    }
    int c[4];
    RunTev(d, textures, attrs, sources, c);
    if (!d.alphaAlways && !AlphaPasses(s, static_cast<uint32_t>(c[3]))) return;
    if (zTest && !early) {
        if (!Compare(s.zFunction, depth, s.depth[index])) return;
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

// Fills the rows of every queued triangle that belong to this worker.
void RasterBand(GXHostState& s, int worker, int workers) {
    const GXHostDrawSetup& d = g_setup;
    TexSetup textures[16];
    std::copy(d.textures, d.textures + d.textureCount, textures);
    const int n = d.attrCount;
    float attrs[kMaxAttrs], shaded[kMaxAttrs];
    int sources[kSrcCount][4];
    std::memcpy(sources, d.sources, sizeof sources);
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
            const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
            double z = t.z0 + t.zgx * cx + t.zgy * cy;
            double w = t.w0 + t.wgx * cx + t.wgy * cy;
            for (int i = 0; i < n; ++i) {
                attrs[i] = static_cast<float>(t.a0[i] + t.agx[i] * cx + t.agy[i] * cy);
            }
            size_t index = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
            for (int64_t px = x0; px <= x1; ++px, ++index) {
                const uint32_t depth = static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0));
                if (d.perspective) {
                    const float ww = w != 0.0 ? 1.0f / static_cast<float>(w) : 0.0f;
                    for (int i = 0; i < n; ++i) shaded[i] = attrs[i] * ww;
                    ShadePixel(s, d, textures, index, depth, shaded, sources);
                } else {
                    ShadePixel(s, d, textures, index, depth, attrs, sources);
                }
                z += t.zgx;
                w += t.wgx;
                for (int i = 0; i < n; ++i) attrs[i] += t.agx[i];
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
        RasterBand(s, 0, workers);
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
            if (index < workers) RasterBand(*s, index, workers);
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
    if (workers > 1 && g_triPixels >= kParallelPixels) {
        Pool().Run(s, static_cast<int>(std::min<uint32_t>(workers, 16)));
    } else {
        RasterBand(s, 0, 1);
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
