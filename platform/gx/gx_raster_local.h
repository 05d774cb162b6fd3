// Shared only by the rasteriser's files (gx_raster*.cpp): the per-draw set-up
// of the pixel pipeline, the queued triangles and the batch of pixels the
// stages run over. The set-up and the queue are written on the GPU thread and
// only read while gx_EndDraw's band workers run; each worker has its own batch.
//
// Triangles (and lines and points drawn as small quads) go to the screen
// through the viewport, are culled, and are filled by an edge-function scan
// converter in fixed point (1/16 pixel, top-left rule), one span per row with
// incremental, perspective-correct attributes. Each pixel then runs the pixel
// pipeline: depth before or after texturing, the texture environment stages
// (textures sampled from their decoded forms), alpha compare, fog, blending or
// logic operations and the update masks. The stages and the sampling run over
// batches of a span's pixels, one stage or one texture pass at a time. A
// triangle without textures whose corners share their colours is shaded
// once when queued; its spans only test depth and write that result (or hand
// it to the pixel engine where blending, fog or a late test needs it).
// Nothing here allocates per pixel.
//
// Arithmetic, so that pixel probes can predict it exactly:
// - colours are interpolated as floats and rounded to 0..255;
// - a stage computes d + (a (256 - c') + b c') / 256 with c' = c + c / 128,
//   then bias, scale and rounding to the nearest (halves up), clamped to
//   0..255 or to the signed 11-bit range of the registers;
// - blending rounds (src * sf + dst * df) / 255 to the nearest;
// - textures sampled at texel centres give the texel exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gx/gx_local.h"

// The hot loops are also built for processors with wide vector units (AVX2);
// each draw picks one form (see GXHostDrawSetup::wide). The arithmetic is the
// same in both (no fused multiply-add), so are the pictures. The choice is
// made by the program rather than by the loader, which would call it before
// a sanitiser's run-time is ready.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GX_RASTER_WIDE 1
#define GX_RASTER_WIDE_TARGET __attribute__((target("avx2")))
#else
#define GX_RASTER_WIDE 0
#define GX_RASTER_WIDE_TARGET
#endif

namespace gx_raster {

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

// Points a texture at the level one triangle reads.
inline void SetLevel(TexSetup& t, const GXHostDecodedLevel* level) {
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
    // Indirect texturing: the offset texture (index into textures, -1 when
    // the stage reads its coordinate directly), its coordinate attribute and
    // the coordinate's scale-down.
    int indTexture = -1;
    int indCoordAttr = -1;
    bool indProjective = false;
    float indScale[2] = {1, 1};
    const GXHostIndMtx* indMatrix = nullptr;  // null: no offset from the texel
    int indCoord = -1;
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
    // Not simple, but both operations arithmetic (add or subtract, any bias,
    // scale and clamp): run channel by channel with the operation's settings
    // chosen once, rather than pixel by pixel (a specialised road, so off
    // with them).
    bool arithmetic = false;
};

// Rows of the per-pixel source table the stages read.
enum Src : uint8_t { kPrev, kReg0, kReg1, kReg2, kTex, kRas, kKonst, kOne, kHalf, kZero, kSrcCount };

}  // namespace gx_raster

struct GXHostDrawSetup {
    int attrCount = 0;
    int colourAttr[2] = {-1, -1};
    int texAttr[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool texProjective[8] = {};
    int stageCount = 1;
    gx_raster::StageSetup stages[16];
    gx_raster::TexSetup textures[16];
    int textureCount = 0;
    bool perspective = false;
    bool fog = false;
    // Fog: f = a / (b - z) - c for perspective types, (z - c) * a otherwise.
    float fogA = 0, fogB = 0, fogC = 0;
    bool alphaAlways = true;  // the alpha compare passes every pixel
    int sources[gx_raster::kSrcCount][4] = {};  // constant rows (ONE, HALF, ZERO) ready to copy
    int written[4] = {};                        // register rows the stages write
    int writtenCount = 0;
    bool wide = false;  // the loops built for wide vector units run this draw
};

namespace gx_raster {

// Made by gx_BeginDraw (gx_raster.cpp) for the draw being sent.
extern GXHostDrawSetup g_setup;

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
    // The offsets (in texels) the last indirect stage added, for the next
    // stage that adds the previous one.
    float indOff[2][kBatch];
};

// One triangle ready to fill: its edges, bounds, attribute planes and the
// level each texture reads.
struct Tri {
    int64_t ea[3], eb[3], ec[3];
    double stepInverse[3];  // 1 / |ea kSub|, 0 where ea is 0
    int64_t minX, maxX, minY, maxY;
    uint64_t area;  // its pixels, from its area (at most its bounds')
    double fx0, fy0, z0, zgx, zgy, w0, wgx, wgy;
    float a0[kMaxAttrs], agx[kMaxAttrs], agy[kMaxAttrs];
    const GXHostDecodedLevel* level[16];
    bool linear[16];
    // Set when nothing varies across the triangle but depth (no texture,
    // the same colours at the three corners): the stages' result, worked
    // out once when the triangle is queued.
    bool flat = false;
    int flatColour[4] = {};
};

// The triangles queued since gx_BeginDraw (by gx_raster_triangle.cpp) and the
// pixels of their bounds, which decide whether the band workers wake.
extern std::vector<Tri> g_tris;
extern uint64_t g_triPixels;
// The pixels the queued triangles cover, from their areas: whether the
// band workers wake.
extern uint64_t g_triArea;
// Whether the GPU thread's batch for flat triangles holds this draw's rows.
extern bool g_setupBatchReady;

// Stores one RGBA word into count pixels of the colour buffer.
inline void FillPixels(uint8_t* colour, size_t count, uint32_t word) {
    for (size_t i = 0; i < count; ++i) std::memcpy(colour + i * 4, &word, 4);
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// FloorDiv by a divisor whose reciprocal is at hand: a multiplication in
// place of a division on every row, corrected to the exact quotient (the
// product is within one of it for the sizes a triangle's set-up allows).
inline int64_t FloorDivBy(int64_t a, int64_t b, double inverse) {  // b > 0
    int64_t q = static_cast<int64_t>(std::floor(static_cast<double>(a) * inverse));
    const int64_t r = a - q * b;
    if (r < 0) --q;
    else if (r >= b) ++q;
    return q;
}

// The depth and alpha compare functions. The span walk calls it for every
// pixel, so it stays inline and without branches: the function's value is a
// mask of the outcomes it accepts (1 less, 2 equal, 4 greater), and any
// other value passes.
inline bool Compare(GXCompare f, uint32_t a, uint32_t b) {
    const uint32_t outcome = (a < b ? 1u : 0u) | (a == b ? 2u : 0u) | (a > b ? 4u : 0u);
    return f > GX_ALWAYS || (f & outcome) != 0;
}

// ---- gx_raster.cpp ----
// Whether this processor has the wide vector units the wide loops use.
bool WideVectorsPresent();

// ---- gx_raster_tev.cpp ----
// Rows that hold the same value for the whole draw, filled once per band.
void PrepareBatch(const GXHostDrawSetup& d, Batch& b);
// Runs every stage over the batch; leaves the result in b.out.
void RunTev(const GXHostDrawSetup& d, const TexSetup* textures, Batch& b);

// ---- gx_raster_pixel.cpp ----
// The pixel engine over a batch whose stages have run: alpha compare, late
// depth, fog, blending and the update masks.
void FinishBatch(GXHostState& s, const GXHostDrawSetup& d, const Batch& b);

// ---- gx_raster_road.cpp ----
// One triangle's pixels on the pass road: channel k of the stage's result is
// (m[k] * texel channel[k] + add[k]) >> 8, within 0..255 by construction
// (m 0 for a constant channel), then blended and masked as the pixel engine
// does.
struct PassForm {
    int m[4] = {}, add[4] = {};
    uint8_t channel[4] = {};
    bool colourUpdate = true, alphaUpdate = true, dstAlphaOn = false;
    uint8_t dstAlpha = 0;
};

// Whether a draw's state lets its triangles take the pass road, and how.
struct PassRoad {
    bool usable = false;
    bool wide = false;
    int pixels = 0;       // the loop: source factor * 8 + destination factor, 64 without blending
    int texture = -1;     // the texture read, -1 for none (flat triangles only)
    int coordAttr = -1;   // its coordinate's first attribute
    int colourAttr = -1;  // the rasterised colour's first attribute, -1 for none
    PassForm form;        // the draw's masks
};

// Made once a draw; false when the draw's state has no road.
bool PassRoadOf(const GXHostState& s, const GXHostDrawSetup& d, PassRoad& road);
// A triangle's form; false when it has to take the general road.
bool PassRoadTriangle(const GXHostDrawSetup& d, const PassRoad& road, const Tri& t, PassForm& form);
// Writes one span; false (nothing written) when its texel reads cannot be
// proven to be the general road's.
bool PassRoadSpan(GXHostState& s, const PassRoad& road, const PassForm& form, const Tri& t, int64_t py, int64_t x0,
                  int64_t x1);

}  // namespace gx_raster
