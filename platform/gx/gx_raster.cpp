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
#include <cstring>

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
};

struct StageSetup {
    int texture = -1;      // index into DrawSetup::textures, -1 for none
    int coordAttr = -1;    // first attribute of the coordinate (s, t[, q])
    bool projective = false;
    int chan = -1;         // rasterised channel 0 or 1, -1 for zero
    uint8_t rasSwap[4], texSwap[4];
    int kc[3], ka;         // the stage's constants
    const GXHostTevStage* stage = nullptr;
};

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
    bool identity = false;  // nothing is drawn (no stages at all)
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

inline uint32_t Fetch(const TexSetup& t, int x, int y) {
    const GXHostDecodedLevel& l = *t.level;
    const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
    const uint32_t v = l.texels[static_cast<size_t>(Wrap(y, h, t.wrapT)) * l.width + Wrap(x, w, t.wrapS)];
    return t.tlut != nullptr ? t.tlut[v & 0x3FFF] : v;
}

inline int FloorInt(float f) {
    const int i = static_cast<int>(f);
    return f < static_cast<float>(i) ? i - 1 : i;
}

void Sample(const TexSetup& t, float s, float tt, int out[4]) {
    const GXHostDecodedLevel& l = *t.level;
    float u = s * static_cast<float>(l.width), v = tt * static_cast<float>(l.height);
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
    const uint32_t c00 = Fetch(t, x0, y0), c10 = Fetch(t, x0 + 1, y0);
    const uint32_t c01 = Fetch(t, x0, y0 + 1), c11 = Fetch(t, x0 + 1, y0 + 1);
    for (int k = 0; k < 4; ++k) {
        const int sh = 8 * k;
        const int top = static_cast<int>((c00 >> sh) & 255) * (256 - fx) + static_cast<int>((c10 >> sh) & 255) * fx;
        const int bottom = static_cast<int>((c01 >> sh) & 255) * (256 - fx) + static_cast<int>((c11 >> sh) & 255) * fx;
        out[k] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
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

struct Pixel {
    int regs[4][4];  // PREV, REG0, REG1, REG2: r, g, b, a
};

// Runs every stage; leaves the result in out (r, g, b, a, 0..255).
void RunTev(const GXHostState& s, const GXHostDrawSetup& d, const float* attrs, int out[4]) {
    Pixel px;
    std::memcpy(px.regs, s.registers, sizeof px.regs);
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) px.regs[r][k] = s.registers[r][k];
    }
    int ras[2][4];
    for (int chan = 0; chan < 2; ++chan) {
        const int base = d.colourAttr[chan];
        for (int k = 0; k < 4; ++k) {
            ras[chan][k] = base < 0 ? 0 : std::clamp(static_cast<int>(attrs[base + k] + 0.5f), 0, 255);
        }
    }
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        const GXHostTevStage& t = *st.stage;
        int tex[4] = {255, 255, 255, 255};
        if (st.texture >= 0) {
            float u = attrs[st.coordAttr], v = attrs[st.coordAttr + 1];
            if (st.projective) {
                const float q = attrs[st.coordAttr + 2];
                if (q != 0.0f) {
                    u /= q;
                    v /= q;
                }
            }
            int raw[4];
            Sample(d.textures[st.texture], u, v, raw);
            for (int k = 0; k < 4; ++k) tex[k] = raw[st.texSwap[k]];
        }
        int rc[4] = {0, 0, 0, 0};
        if (st.chan >= 0) {
            for (int k = 0; k < 4; ++k) rc[k] = ras[st.chan][st.rasSwap[k]];
        }
        // Colour inputs by GXTevColorArg.
        auto colourIn = [&](int arg, int k) -> int {
            switch (arg) {
            case GX_CC_CPREV: return px.regs[0][k];
            case GX_CC_APREV: return px.regs[0][3];
            case GX_CC_C0: return px.regs[1][k];
            case GX_CC_A0: return px.regs[1][3];
            case GX_CC_C1: return px.regs[2][k];
            case GX_CC_A1: return px.regs[2][3];
            case GX_CC_C2: return px.regs[3][k];
            case GX_CC_A2: return px.regs[3][3];
            case GX_CC_TEXC: return tex[k];
            case GX_CC_TEXA: return tex[3];
            case GX_CC_RASC: return rc[k];
            case GX_CC_RASA: return rc[3];
            case GX_CC_ONE: return 255;
            case GX_CC_HALF: return 128;
            case GX_CC_KONST: return st.kc[k];
            default: return 0;
            }
        };
        auto alphaIn = [&](int arg) -> int {
            switch (arg) {
            case GX_CA_APREV: return px.regs[0][3];
            case GX_CA_A0: return px.regs[1][3];
            case GX_CA_A1: return px.regs[2][3];
            case GX_CA_A2: return px.regs[3][3];
            case GX_CA_TEXA: return tex[3];
            case GX_CA_RASA: return rc[3];
            case GX_CA_KONST: return st.ka;
            default: return 0;
            }
        };
        int a[3], b[3], c[3], dd[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = colourIn(t.colourIn[0], k);
            b[k] = colourIn(t.colourIn[1], k);
            c[k] = colourIn(t.colourIn[2], k);
            dd[k] = colourIn(t.colourIn[3], k);
        }
        int colour[3];
        if (t.colourOp <= GX_TEV_SUB) {
            for (int k = 0; k < 3; ++k) {
                colour[k] = Tev(a[k], b[k], c[k], dd[k], t.colourOp, t.colourBias, t.colourScale,
                                t.colourClamp != 0);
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
                const int v = dd[k] + (pass ? (c[k] & 255) : 0);
                colour[k] = t.colourClamp ? std::clamp(v, 0, 255) : std::clamp(v, -1024, 1023);
            }
        }
        const int aa = alphaIn(t.alphaIn[0]), ab = alphaIn(t.alphaIn[1]);
        const int ac = alphaIn(t.alphaIn[2]), ad = alphaIn(t.alphaIn[3]);
        int alpha;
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
            const int v = ad + (pass ? (ac & 255) : 0);
            alpha = t.alphaClamp ? std::clamp(v, 0, 255) : std::clamp(v, -1024, 1023);
        }
        int* cr = px.regs[t.colourOut];
        cr[0] = colour[0];
        cr[1] = colour[1];
        cr[2] = colour[2];
        px.regs[t.alphaOut][3] = alpha;
    }
    const GXHostTevStage& last = *d.stages[d.stageCount - 1].stage;
    for (int k = 0; k < 3; ++k) out[k] = std::clamp(px.regs[last.colourOut][k], 0, 255);
    out[3] = std::clamp(px.regs[last.alphaOut][3], 0, 255);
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
void ShadePixel(GXHostState& s, const GXHostDrawSetup& d, size_t index, uint32_t depth,
                const float* attrs) {
    const bool zTest = s.zCompare != 0;
    if (zTest && s.zBeforeTexture) {
        if (!Compare(s.zFunction, depth, s.depth[index])) return;
        if (s.zUpdate) s.depth[index] = depth;
    }
    int c[4];
    RunTev(s, d, attrs, c);
    if (!AlphaPasses(s, static_cast<uint32_t>(c[3]))) return;
    if (zTest && !s.zBeforeTexture) {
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
    const double z = static_cast<double>(vp[5]) + static_cast<double>(v.clip[2]) * invW * (vp[5] - vp[4]);
    out.z = std::clamp(z, 0.0, 1.0) * 16777215.0;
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

// Picks each texture's level and filter for one triangle from the ratio of
// its area in texels to its area in pixels.
void ChooseLevels(GXHostDrawSetup& d, const ScreenVertex* v[3], float screenArea) {
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        if (st.texture < 0) continue;
        TexSetup& t = d.textures[st.texture];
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
            t.level = &dec.levels[0];
            t.linear = t.magFilter != GX_NEAR;
            continue;
        }
        const GXTexFilter f = t.minFilter;
        t.linear = !(f == GX_NEAR || f == GX_NEAR_MIP_NEAR || f == GX_NEAR_MIP_LIN);
        int level = 0;
        if (t.mipmap && f >= GX_NEAR_MIP_NEAR) {
            lod = std::clamp(lod, t.minLod, t.maxLod);
            level = std::clamp(static_cast<int>(lod + 0.5f), 0, static_cast<int>(dec.levels.size()) - 1);
        }
        t.level = &dec.levels[static_cast<size_t>(level)];
    }
}

void FillTriangle(GXHostState& s, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c, bool cullable) {
    GXHostDrawSetup& d = g_setup;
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
    // Edge i runs from vertex i to vertex i + 1; E = ea x + eb y + ec >= 0 inside.
    int64_t ea[3], eb[3], ec[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        ea[i] = y[i] - y[j];
        eb[i] = x[j] - x[i];
        ec[i] = -(ea[i] * x[i] + eb[i] * y[i]);
        const bool topLeft = ea[i] > 0 || (ea[i] == 0 && eb[i] > 0);
        if (!topLeft) ec[i] -= 1;  // pixels exactly on the edge belong to the neighbour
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

    // Attribute planes from the snapped positions: f = f0 + fx (x - x0) + fy (y - y0).
    const double fx0 = static_cast<double>(x[0]) / kSub, fy0 = static_cast<double>(y[0]) / kSub;
    const double dx1 = static_cast<double>(x[1] - x[0]) / kSub, dy1 = static_cast<double>(y[1] - y[0]) / kSub;
    const double dx2 = static_cast<double>(x[2] - x[0]) / kSub, dy2 = static_cast<double>(y[2] - y[0]) / kSub;
    const double inv = 1.0 / (dx1 * dy2 - dy1 * dx2);
    auto plane = [&](double f0, double f1, double f2, double& gx, double& gy) {
        gx = ((f1 - f0) * dy2 - (f2 - f0) * dy1) * inv;
        gy = ((f2 - f0) * dx1 - (f1 - f0) * dx2) * inv;
    };
    double zgx, zgy;
    plane(v[0]->z, v[1]->z, v[2]->z, zgx, zgy);
    double wgx = 0, wgy = 0;
    if (d.perspective) plane(v[0]->invW, v[1]->invW, v[2]->invW, wgx, wgy);
    const int n = d.attrCount;
    float agx[kMaxAttrs], agy[kMaxAttrs];
    for (int i = 0; i < n; ++i) {
        double gx, gy;
        plane(v[0]->attrs[i], v[1]->attrs[i], v[2]->attrs[i], gx, gy);
        agx[i] = static_cast<float>(gx);
        agy[i] = static_cast<float>(gy);
    }
    ChooseLevels(d, v, static_cast<float>(area2) / (2.0f * kSub * kSub));

    float attrs[kMaxAttrs], shaded[kMaxAttrs];
    for (int64_t py = minY; py <= maxY; ++py) {
        const int64_t sy = py * kSub + kSub / 2;
        int64_t x0 = minX, x1 = maxX;
        for (int i = 0; i < 3 && x0 <= x1; ++i) {
            const int64_t step = ea[i] * kSub;
            const int64_t e0 = ea[i] * (kSub / 2) + eb[i] * sy + ec[i];  // at pixel 0
            if (step > 0) {
                x0 = std::max(x0, FloorDiv(-e0 + step - 1, step));
            } else if (step < 0) {
                x1 = std::min(x1, FloorDiv(e0, -step));
            } else if (e0 < 0) {
                x1 = x0 - 1;
            }
        }
        if (x0 > x1) continue;
        const double cx = static_cast<double>(x0) + 0.5 - fx0, cy = static_cast<double>(py) + 0.5 - fy0;
        double z = v[0]->z + zgx * cx + zgy * cy;
        double w = v[0]->invW + wgx * cx + wgy * cy;
        for (int i = 0; i < n; ++i) {
            attrs[i] = static_cast<float>(v[0]->attrs[i] + agx[i] * cx + agy[i] * cy);
        }
        size_t index = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
        for (int64_t px = x0; px <= x1; ++px, ++index) {
            const uint32_t depth = static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0));
            if (d.perspective) {
                const float ww = w != 0.0 ? static_cast<float>(1.0 / w) : 0.0f;
                for (int i = 0; i < n; ++i) shaded[i] = attrs[i] * ww;
                ShadePixel(s, d, index, depth, shaded);
            } else {
                ShadePixel(s, d, index, depth, attrs);
            }
            z += zgx;
            w += wgx;
            for (int i = 0; i < n; ++i) attrs[i] += agx[i];
        }
    }
}

}  // namespace

void gx_BeginDraw(GXHostState& s) {
    GXHostDrawSetup& d = g_setup;
    d = GXHostDrawSetup{};
    d.perspective = s.projectionType == GX_PERSPECTIVE;
    d.stageCount = std::clamp<int>(s.numStages, 1, 16);
    int attr = 0;
    for (int i = 0; i < d.stageCount; ++i) {
        StageSetup& st = d.stages[i];
        const GXHostTevStage& t = s.stages[i];
        st.stage = &t;
        for (int k = 0; k < 4; ++k) {
            st.rasSwap[k] = static_cast<uint8_t>(s.swapTables[t.rasSwap][k]);
            st.texSwap[k] = static_cast<uint8_t>(s.swapTables[t.texSwap][k]);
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
                tex.level = &decoded->levels[0];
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
