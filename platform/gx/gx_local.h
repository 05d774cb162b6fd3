// Shared only by platform/gx's own files: the host GX state, the trace, the
// vertex path, the texture cache and the rasteriser.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/gx/gx.h"

// ---- gx_trace.cpp ----
void gx_TraceAppend(std::string line);
std::string gx_TraceArg(double v);
inline std::string gx_TraceArg(const void* p) { return p != nullptr ? "ptr" : "null"; }
inline std::string gx_TraceArg(GXColor c) {
    return "{" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
           "," + std::to_string(c.a) + "}";
}
inline std::string gx_TraceArg(GXColorS10 c) {
    return "{" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
           "," + std::to_string(c.a) + "}";
}
template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
std::string gx_TraceArg(T v) {
    if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(v));
    } else {
        return std::to_string(static_cast<int64_t>(v));
    }
}

// ---- the state ----------------------------------------------------------------

constexpr uint32_t kGXAttrCount = 21;  // GX_VA_PNMTXIDX .. GX_VA_TEX7
constexpr int kGXMtxRows = 64;    // position and texture matrix memory, in rows
constexpr int kGXTluts = 20;      // 16 small and 4 large look-up tables

struct GXHostAttrFmt {
    uint8_t count = 1;  // GXCompCnt
    uint8_t type = GX_F32;
    uint8_t fraction = 0;
};

struct GXHostChanCtrl {
    bool enable = false;
    GXColorSrc ambient = GX_SRC_REG;
    GXColorSrc material = GX_SRC_VTX;
    uint32_t lightMask = 0;
    GXDiffuseFn diffuse = GX_DF_NONE;
    GXAttnFn attenuation = GX_AF_NONE;
};

struct GXHostTexGen {
    GXTexGenType type = GX_TG_MTX2x4;
    GXTexGenSrc source = GX_TG_TEX0;
    uint32_t matrix = GX_IDENTITY;
    bool normalise = false;
    uint32_t postMatrix = GX_PTIDENTITY;
};

struct GXHostTevStage {
    GXTexCoordID coord = GX_TEXCOORD_NULL;
    GXTexMapID map = GX_TEXMAP_NULL;
    GXChannelID channel = GX_COLOR_NULL;
    uint8_t colourIn[4] = {GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_CPREV};
    uint8_t alphaIn[4] = {GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_APREV};
    uint8_t colourOp = GX_TEV_ADD, colourBias = GX_TB_ZERO, colourScale = GX_CS_SCALE_1;
    uint8_t colourClamp = 1, colourOut = GX_TEVPREV;
    uint8_t alphaOp = GX_TEV_ADD, alphaBias = GX_TB_ZERO, alphaScale = GX_CS_SCALE_1;
    uint8_t alphaClamp = 1, alphaOut = GX_TEVPREV;
    uint8_t kcsel = GX_TEV_KCSEL_1_4, kasel = GX_TEV_KASEL_1;
    uint8_t rasSwap = GX_TEV_SWAP0, texSwap = GX_TEV_SWAP0;
    // Indirect texturing of the stage's coordinate (direct when matrix and
    // wraps are off and nothing is added).
    uint8_t indStage = GX_INDTEXSTAGE0, indFormat = GX_ITF_8, indBias = GX_ITB_NONE;
    uint8_t indMatrix = GX_ITM_OFF, indWrapS = GX_ITW_OFF, indWrapT = GX_ITW_OFF;
    uint8_t indAddPrev = 0, indAlpha = GX_ITBA_OFF;
};

// An indirect stage: the coordinate and map it reads, and the coordinate's
// scale-down (a power of two) on each axis.
struct GXHostIndStage {
    GXTexCoordID coord = GX_TEXCOORD0;
    GXTexMapID map = GX_TEXMAP0;
    uint8_t scaleS = GX_ITS_1, scaleT = GX_ITS_1;
};

// An indirect matrix: two rows over (s, t, u) and its power-of-two scale.
struct GXHostIndMtx {
    float m[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int8_t exponent = 0;
};

struct GXHostFog {
    GXFogType type = GX_FOG_NONE;
    float start = 0, end = 0, nearZ = 0, farZ = 0;
    GXColor colour = {0, 0, 0, 0};
};

// A texture decoded once from its tiled bytes: RGBA texels (bytes r, g, b, a)
// level after level, or for colour-indexed formats the indices, looked up in
// the loaded table when sampled.
struct GXHostDecodedLevel {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> texels;   // RGBA, or indices for colour-indexed images
    // RGBA images only: each texel's channels in the 16-bit lanes of a word
    // (red lowest), ready for the bilinear filter to weigh all four at once.
    std::vector<uint64_t> spread;
};

// An RGBA texel's channels moved to the 16-bit lanes of a 64-bit word.
inline uint64_t GXHostSpreadTexel(uint32_t texel) {
    uint64_t x = texel;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    return (x | x << 8) & 0x00FF00FF00FF00FFull;
}
struct GXHostDecoded {
    const uint8_t* image = nullptr;
    uint32_t format = 0;
    uint32_t width = 0, height = 0, levelCount = 0;
    size_t bytes = 0;
    bool indexed = false;
    std::vector<GXHostDecodedLevel> levels;
    // The bytes the levels were decoded from. An invalidate-all only marks
    // the entry stale: the engine invalidates every frame, and most textures
    // are unchanged, so a comparison at memory speed spares their decode.
    std::vector<uint8_t> source;
    bool stale = false;
};

// One loaded look-up table, decoded to RGBA words (bytes r, g, b, a).
struct GXHostTlut {
    GXTlutObj object;
    std::vector<uint32_t> rgba;
};

struct GXHostState {
    GXHostConfig config;
    bool trace = false;
    bool raster = true;
    GXDrawDoneCallback drawDone = nullptr;
    uint32_t errors = 0;
    // Embedded frame buffer: RGBA8 colour and 24-bit depth, 640 x 528 at most.
    static constexpr uint32_t kWidth = GXHostEfbWidth, kHeight = GXHostEfbHeight;
    std::vector<uint8_t> colour = std::vector<uint8_t>(kWidth * kHeight * 4, 0);
    std::vector<uint32_t> depth = std::vector<uint32_t>(kWidth * kHeight, 0xFFFFFF);
    GXColor clearColour{0, 0, 0, 0};
    uint32_t clearDepth = 0xFFFFFF;
    uint16_t copySrc[4] = {0, 0, 640, 480};
    uint16_t copyDst[2] = {640, 480};
    float yScale = 1.0f;
    uint16_t texCopySrc[4] = {0, 0, 0, 0};
    uint16_t texCopyDst[2] = {0, 0};
    uint32_t texCopyFormat = GX_TF_RGBA8;
    bool texCopyMipmap = false;
    uint16_t drawSync = 0;

    // Transform and viewport.
    float viewport[6] = {0, 0, 640, 480, 0, 1};
    float zScale = 1.0f, zOffset = 0.0f;
    uint32_t scissor[4] = {0, 0, 640, 480};
    GXCullMode cull = GX_CULL_BACK;
    float matrices[kGXMtxRows][4] = {};      // position and texture matrices by row
    float normals[10][3][3] = {};            // normal matrix of each position slot
    float postMatrices[kGXMtxRows][4] = {};  // post-transform matrices by row
    uint32_t currentMtx = GX_PNMTX0;
    GXProjectionType projectionType = GX_ORTHOGRAPHIC;
    float projection[6] = {1, 0, 1, 0, 1, 0};  // p00, p02/p03, p11, p12/p13, p22, p23

    // Vertices.
    GXAttrType desc[kGXAttrCount] = {};
    GXHostAttrFmt formats[GX_MAX_VTXFMT][kGXAttrCount];
    const uint8_t* arrays[kGXAttrCount] = {};
    uint8_t strides[kGXAttrCount] = {};
    uint32_t arrayCounts[kGXAttrCount] = {};  // 0: unknown

    // Lighting and texture coordinates.
    uint8_t numChans = 0;
    GXHostChanCtrl chans[4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
    GXColor materialColour[2] = {GX_WHITE, GX_WHITE};
    GXColor ambientColour[2] = {GX_BLACK, GX_BLACK};
    GXLightObj lights[8];
    uint8_t numTexGens = 0;
    GXHostTexGen texGens[8];

    // Texture environment.
    uint8_t numStages = 1;
    GXHostTevStage stages[16];
    GXColor kcolours[4] = {GX_WHITE, GX_WHITE, GX_WHITE, GX_WHITE};
    int16_t registers[4][4] = {};  // PREV, REG0..REG2: r, g, b, a (signed 11-bit)
    GXTevColorChan swapTables[4][4] = {{GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA},
                                       {GX_CH_RED, GX_CH_RED, GX_CH_RED, GX_CH_ALPHA},
                                       {GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_ALPHA},
                                       {GX_CH_BLUE, GX_CH_BLUE, GX_CH_BLUE, GX_CH_ALPHA}};
    uint8_t numIndStages = 0;
    GXHostIndStage indStages[4];
    GXHostIndMtx indMatrices[3];
    GXTexObj texMaps[8];
    bool texMapLoaded[8] = {};
    GXHostTlut tluts[kGXTluts];
    std::unordered_map<const void*, std::unique_ptr<GXHostDecoded>> textureCache;
    size_t textureCacheBytes = 0;

    // Pixel engine.
    GXHostFog fog;
    GXBool zCompare = 1, zUpdate = 1;
    GXCompare zFunction = GX_LEQUAL;
    GXBool zBeforeTexture = 0;
    GXBool colourUpdate = 1, alphaUpdate = 1;
    GXBool dstAlphaOn = 0;
    uint8_t dstAlpha = 0;
    GXCompare alphaComp[2] = {GX_ALWAYS, GX_ALWAYS};
    uint8_t alphaRef[2] = {0, 0};
    GXAlphaOp alphaOp = GX_AOP_AND;
    GXBlendMode blend = GX_BM_NONE;
    GXBlendFactor blendSrc = GX_BL_ONE, blendDst = GX_BL_ZERO;
    GXLogicOp logicOp = GX_LO_COPY;
    uint8_t lineWidth = 6, pointSize = 6;

    // The command being sent between GXBegin and GXEnd (big-endian, as the
    // FIFO carries it), and the display list being recorded.
    GXPrimitive primitive = GX_QUADS;
    uint32_t vertexFormat = GX_VTXFMT0;
    uint16_t vertexCount = 0;
    std::vector<uint8_t> fifo;
    uint8_t* listBase = nullptr;
    uint32_t listCapacity = 0, listSize = 0;
    bool listOverflow = false;
    size_t listCommandStart = 0;

    GXHostState();
};
GXHostState& gx_State();
void gx_Error(GXHostState& s, const char* what);

// ---- gx_vertex.cpp ----
// Decodes count vertices of one draw command from a big-endian stream and
// draws them; returns the bytes the vertices took, or 0 when the stream ends
// before the last vertex.
size_t gx_DrawCommand(GXHostState& s, uint32_t primitive, uint32_t format, uint32_t count,
                      const uint8_t* data, size_t size);

// ---- gx_texture.cpp ----
// The decoded texture of a map, from the cache (decoded on first use).
const GXHostDecoded* gx_DecodedTexture(GXHostState& s, const GXTexObj& object);
void gx_InvalidateTextures(GXHostState& s, const void* begin, size_t bytes);
// Decodes one look-up table entry into RGBA bytes (r, g, b, a) as a word.
uint32_t gx_DecodeTlutEntry(GXTlutFmt format, uint16_t entry);

// ---- gx_raster*.cpp (their own shared parts are in gx_raster_local.h) ----
// A vertex after transform and lighting, in clip space.
struct GXHostVertex {
    float clip[4];
    float colour[2][4];  // channel 0 and 1, 0..255
    float tex[8][3];     // s, t, q of each generated coordinate
};
// Per-draw set-up of the pixel pipeline (textures, constants), made from the
// state before the triangles of one command are filled.
struct GXHostDrawSetup;
void gx_BeginDraw(GXHostState& s);
// Fills the triangles queued since gx_BeginDraw (on the raster workers).
void gx_EndDraw(GXHostState& s);
void gx_DrawTriangle(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b,
                     const GXHostVertex& c);
void gx_DrawLine(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b);
void gx_DrawPoint(GXHostState& s, const GXHostVertex& a);
void gx_ClearRect(GXHostState& s, uint32_t left, uint32_t top, uint32_t width,
                  uint32_t height);

// Records the call when the trace back-end is on.
template <class... Args>
void gx_Trace(const char* name, Args... args) {
    if (!gx_State().trace) return;
    std::string line = name;
    line += '(';
    bool first = true;
    ((line += (first ? "" : ", ") + gx_TraceArg(args), first = false), ...);
    line += ')';
    gx_TraceAppend(std::move(line));
}
