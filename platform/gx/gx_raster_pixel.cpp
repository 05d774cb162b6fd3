// The pixel engine over a batch whose stages have run: alpha compare, late
// depth, fog, blending or logic operations and the update masks. Called by
// the band workers; each writes only the pixels of its own bands.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

namespace {

// Both compares are worked out, then joined by the operation. The default case, which also takes
// any value not named above, passes when the two agree, so two failures pass as well.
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

// Rounds x / 255 to the nearest without dividing: 127 gives 255 >> 8 = 0, while 128 gives (256 +
// 1) >> 8 = 1. Sums beyond 255 * 255 come out above 255, so the caller has to clamp.
inline int Div255(int x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// The two colour factors read the opposite operand: as a source factor they take the destination's
// channel k, as a destination factor the source's. The alpha factors use channel 3 for every k.
// Values not named here fall to the default, one minus destination alpha.
[[gnu::always_inline]] inline int Factor(int f, bool source, const int* src, const uint8_t* dst, int k) {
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

// The result goes to out rather than px, so the caller can still apply the update masks.
[[gnu::always_inline]] inline void Blend(int source, int destination, const int* c, const uint8_t* px, int* out) {
    for (int k = 0; k < 4; ++k) {
        // With source 200 at alpha 128 over 100, source alpha and its inverse give 200 * 128 + 100
        // * 127 = 38300, stored as 150. The factors may add up to more than 255 (one and one),
        // hence the upper clamp; no term is negative, so none is needed below.
        const int v = c[k] * Factor(source, true, c, px, k) + px[k] * Factor(destination, false, c, px, k);
        out[k] = std::min(255, Div255(v));
    }
}

// A blended batch whose every pixel passes (no alpha compare, late depth or
// fog), with both factors fixed at compile time: the after-effects blend whole
// screens, where choosing the factors per pixel and channel cost more than the
// blend itself.
template <int kSource, int kDestination>
void BlendBatch(GXHostState& s, const Batch& b) {
    uint8_t* colour = s.colour.data();
    // Held in locals because px is a byte pointer that may alias s: read through s, the masks
    // would have to be loaded again after each store.
    const bool colourUpdate = s.colourUpdate != 0, alphaUpdate = s.alphaUpdate != 0, dstAlphaOn = s.dstAlphaOn != 0;
    const uint8_t dstAlpha = s.dstAlpha;
    for (int j = 0; j < b.count; ++j) {
        uint8_t* px = colour + b.index[j] * 4;
        const int c[4] = {b.out[0][j], b.out[1][j], b.out[2][j], b.out[3][j]};
        int out[4];
        Blend(kSource, kDestination, c, px, out);
        if (colourUpdate) {
            px[0] = static_cast<uint8_t>(out[0]);
            px[1] = static_cast<uint8_t>(out[1]);
            px[2] = static_cast<uint8_t>(out[2]);
        }
        // The fixed alpha replaces only what is stored; the blend above has already used the
        // stage's own alpha.
        if (alphaUpdate) px[3] = dstAlphaOn ? dstAlpha : static_cast<uint8_t>(out[3]);
    }
}

using BlendBatchFn = void (*)(GXHostState&, const Batch&);
constexpr int kFactors = 8;
// Indexed by source factor times 8 plus destination factor.
constexpr auto kBlendBatches = []<size_t... I>(std::index_sequence<I...>) {
    // Entry 37, for example, is BlendBatch<4, 5>. The order must match the index FinishBatch
    // computes.
    return std::array<BlendBatchFn, sizeof...(I)>{&BlendBatch<static_cast<int>(I) / kFactors, static_cast<int>(I) % kFactors>...};
}(std::make_index_sequence<kFactors * kFactors>{});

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

// Changes only the three colours; alpha passes through to the blend.
void ApplyFog(const GXHostState& s, const GXHostDrawSetup& d, uint32_t depth, int c[4]) {
    const float z = static_cast<float>(depth) / 16777215.0f;
    float f;
    if (s.fog.type < GX_FOG_ORTHO_LIN) {
        const float denominator = d.fogB - z;
        // At or beyond the pole of the curve the fog is full, which also avoids dividing by zero.
        f = denominator > 0.0f ? d.fogA / denominator - d.fogC : 1.0f;
    } else {
        f = (z - d.fogC) * d.fogA;
    }
    f = std::clamp(f, 0.0f, 1.0f);
    // Only the low three bits choose the curve, so types that differ above them share it. From f =
    // 0.5, cases 4 to 7 give 0.9375, 0.75, 0.0625 and 0.25; the others stay linear.
    switch (s.fog.type & 7) {
    case 4: f = 1.0f - std::exp2(-8.0f * f); break;
    case 5: f = 1.0f - std::exp2(-8.0f * f * f); break;
    case 6: f = std::exp2(-8.0f * (1.0f - f)); break;
    case 7: f = std::exp2(-8.0f * (1.0f - f) * (1.0f - f)); break;
    default: break;
    }
    // The weight runs to 256, not 255, so that f = 1 gives exactly the fog colour and f = 0 leaves
    // c unchanged.
    const int k = static_cast<int>(f * 256.0f + 0.5f);
    const uint8_t* fc = &s.fog.colour.r;
    for (int i = 0; i < 3; ++i) c[i] = (c[i] * (256 - k) + fc[i] * k + 128) >> 8;
}

}  // namespace

// The pixel engine over a batch whose stages have run: alpha compare, late
// depth, fog, blending and the update masks.
void FinishBatch(GXHostState& s, const GXHostDrawSetup& d, const Batch& b) {
    const int n = b.count;
    // Depth waits until here only when the alpha compare can still reject a pixel, since a
    // rejected pixel must not write its depth.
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
    // The bounds on both factors keep the index within the table's 64 entries; larger values go
    // through the loop below.
    if (d.alphaAlways && !lateZ && !d.fog && s.blend == GX_BM_BLEND && s.blendSrc < kFactors &&
        s.blendDst < kFactors) {
        kBlendBatches[static_cast<size_t>(s.blendSrc) * kFactors + s.blendDst](s, b);
        return;
    }
    for (int j = 0; j < n; ++j) {
        const size_t index = b.index[j];
        const uint32_t depth = b.depth[j];
        int c[4] = {b.out[0][j], b.out[1][j], b.out[2][j], b.out[3][j]};
        // Comes before the depth test, so a rejected pixel touches neither buffer.
        if (!d.alphaAlways && !AlphaPasses(s, static_cast<uint32_t>(c[3]))) continue;
        if (lateZ) {
            if (!Compare(s.zFunction, depth, s.depth[index])) continue;
            // Depth is stored even if the colour and alpha masks are both off.
            if (s.zUpdate) s.depth[index] = depth;
        }
        if (d.fog) ApplyFog(s, d, depth, c);
        uint8_t* px = &s.colour[index * 4];
        int out[4];
        switch (s.blend) {
        case GX_BM_BLEND: Blend(s.blendSrc, s.blendDst, c, px, out); break;
        case GX_BM_LOGIC:
            for (int k = 0; k < 4; ++k) out[k] = Logic(s.logicOp, static_cast<uint8_t>(c[k]), px[k]);
            break;
        case GX_BM_SUBTRACT:
            // Destination minus source, without factors and held at 0: 50 less 80 stores 0. Alpha
            // is subtracted too.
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

}  // namespace gx_raster
