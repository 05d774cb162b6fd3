// The console's GX graphics calls, as this program uses them, over two host
// back-ends chosen at start (GXHostSetConfig): a trace that records every
// call with its arguments, and the embedded frame buffer of the host (colour,
// alpha and 24-bit depth) with its copies to the display buffers, peeks and
// draw-done. Calls come from the thread that owns the GPU (the main thread,
// or the disc-error thread while the others wait); the draw-done callback
// runs under the global interrupt lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/vi/vi.h"

using GXBool = uint8_t;
constexpr GXBool GX_FALSE = 0;
constexpr GXBool GX_TRUE = 1;
constexpr GXBool GX_DISABLE = 0;
constexpr GXBool GX_ENABLE = 1;

struct GXColor {
    uint8_t r, g, b, a;
};
constexpr GXColor GX_WHITE = {255, 255, 255, 255};
constexpr GXColor GX_BLACK = {0, 0, 0, 0};

enum GXCompare : uint32_t {
    GX_NEVER, GX_LESS, GX_EQUAL, GX_LEQUAL, GX_GREATER, GX_NEQUAL, GX_GEQUAL, GX_ALWAYS
};
enum GXAttr : uint32_t {
    GX_VA_PNMTXIDX = 0,
    GX_VA_TEX0MTXIDX = 1,
    GX_VA_POS = 9,
    GX_VA_NRM = 10,
    GX_VA_CLR0 = 11,
    GX_VA_CLR1 = 12,
    GX_VA_TEX0 = 13,
    GX_VA_TEX1 = 14,
    GX_VA_TEX7 = 20,
    GX_VA_MAX_ATTR = 26,
    GX_VA_NULL = 0xFF
};
enum GXAttrType : uint32_t { GX_NONE, GX_DIRECT, GX_INDEX8, GX_INDEX16 };
enum GXAlphaOp : uint32_t { GX_AOP_AND, GX_AOP_OR, GX_AOP_XOR, GX_AOP_XNOR };
enum GXBlendMode : uint32_t { GX_BM_NONE, GX_BM_BLEND, GX_BM_LOGIC, GX_BM_SUBTRACT };
enum GXBlendFactor : uint32_t {
    GX_BL_ZERO, GX_BL_ONE, GX_BL_SRCCLR, GX_BL_INVSRCCLR, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA,
    GX_BL_DSTALPHA, GX_BL_INVDSTALPHA
};
enum GXLogicOp : uint32_t {
    GX_LO_CLEAR, GX_LO_AND, GX_LO_REVAND, GX_LO_COPY, GX_LO_INVAND, GX_LO_NOOP, GX_LO_XOR,
    GX_LO_OR, GX_LO_NOR, GX_LO_EQUIV, GX_LO_INV, GX_LO_REVOR, GX_LO_INVCOPY, GX_LO_INVOR,
    GX_LO_NAND, GX_LO_SET
};
enum GXChannelID : uint32_t {
    GX_COLOR0, GX_COLOR1, GX_ALPHA0, GX_ALPHA1, GX_COLOR0A0, GX_COLOR1A1, GX_COLOR_ZERO,
    GX_COLOR_NULL = 0xFF
};
enum GXColorSrc : uint32_t { GX_SRC_REG, GX_SRC_VTX };
enum GXDiffuseFn : uint32_t { GX_DF_NONE, GX_DF_SIGN, GX_DF_CLAMP };
enum GXAttnFn : uint32_t { GX_AF_SPEC, GX_AF_SPOT, GX_AF_NONE };
enum GXTexCoordID : uint32_t { GX_TEXCOORD0, GX_TEXCOORD1, GX_TEXCOORD_NULL = 0xFF };
enum GXTexMapID : uint32_t { GX_TEXMAP0, GX_TEXMAP1, GX_TEXMAP_NULL = 0xFF };
enum GXTevStageID : uint32_t { GX_TEVSTAGE0, GX_MAX_TEVSTAGE = 16 };
enum GXTevMode : uint32_t { GX_MODULATE, GX_DECAL, GX_BLEND, GX_REPLACE, GX_PASSCLR };
enum GXCullMode : uint32_t { GX_CULL_NONE, GX_CULL_FRONT, GX_CULL_BACK, GX_CULL_ALL };
enum GXTevSwapSel : uint32_t { GX_TEV_SWAP0, GX_TEV_SWAP1, GX_TEV_SWAP2, GX_TEV_SWAP3 };
enum GXTevColorChan : uint32_t { GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA };
enum GXTevColorArg : uint32_t {
    GX_CC_CPREV, GX_CC_APREV, GX_CC_C0, GX_CC_A0, GX_CC_C1, GX_CC_A1, GX_CC_C2, GX_CC_A2,
    GX_CC_TEXC, GX_CC_TEXA, GX_CC_RASC, GX_CC_RASA, GX_CC_ONE, GX_CC_HALF, GX_CC_KONST,
    GX_CC_ZERO
};
enum GXTevAlphaArg : uint32_t {
    GX_CA_APREV, GX_CA_A0, GX_CA_A1, GX_CA_A2, GX_CA_TEXA, GX_CA_RASA, GX_CA_KONST, GX_CA_ZERO
};
enum GXTevOp : uint32_t { GX_TEV_ADD, GX_TEV_SUB };
enum GXTevBias : uint32_t { GX_TB_ZERO, GX_TB_ADDHALF, GX_TB_SUBHALF };
enum GXTevScale : uint32_t { GX_CS_SCALE_1, GX_CS_SCALE_2, GX_CS_SCALE_4, GX_CS_DIVIDE_2 };
enum GXTevRegID : uint32_t { GX_TEVPREV, GX_TEVREG0, GX_TEVREG1, GX_TEVREG2 };
enum GXTevKColorID : uint32_t { GX_KCOLOR0, GX_KCOLOR1, GX_KCOLOR2, GX_KCOLOR3 };
enum GXTevKAlphaSel : uint32_t { GX_TEV_KASEL_8_8 = 0, GX_TEV_KASEL_K0_A = 0x1C };
enum GXPosNrmMtx : uint32_t { GX_PNMTX0 = 0, GX_PNMTX1 = 3, GX_PNMTX2 = 6 };
enum GXTexMtx : uint32_t { GX_TEXMTX0 = 30, GX_IDENTITY = 60 };
enum GXPTTexMtx : uint32_t { GX_PTTEXMTX0 = 64, GX_PTIDENTITY = 125 };
enum GXTexMtxType : uint32_t { GX_MTX3x4, GX_MTX2x4 };
enum GXTexGenType : uint32_t { GX_TG_MTX3x4, GX_TG_MTX2x4 };
enum GXTexGenSrc : uint32_t { GX_TG_POS, GX_TG_NRM, GX_TG_BINRM, GX_TG_TANGENT, GX_TG_TEX0 };
enum GXVtxFmt : uint32_t { GX_VTXFMT0, GX_VTXFMT1, GX_VTXFMT7 = 7, GX_MAX_VTXFMT = 8 };
enum GXCompCnt : uint32_t { GX_POS_XY = 0, GX_POS_XYZ = 1, GX_NRM_XYZ = 0, GX_CLR_RGB = 0,
                            GX_CLR_RGBA = 1, GX_TEX_S = 0, GX_TEX_ST = 1 };
enum GXCompType : uint32_t { GX_U8, GX_S8, GX_U16, GX_S16, GX_F32, GX_RGB565 = 0,
                             GX_RGBA8 = 5 };
enum GXPrimitive : uint32_t {
    GX_QUADS = 0x80, GX_TRIANGLES = 0x90, GX_TRIANGLESTRIP = 0x98, GX_TRIANGLEFAN = 0xA0,
    GX_LINES = 0xA8, GX_LINESTRIP = 0xB0, GX_POINTS = 0xB8
};
enum GXProjectionType : uint32_t { GX_PERSPECTIVE, GX_ORTHOGRAPHIC };
enum GXGamma : uint32_t { GX_GM_1_0, GX_GM_1_7, GX_GM_2_2 };
enum GXPixelFmt : uint32_t { GX_PF_RGB8_Z24, GX_PF_RGBA6_Z24, GX_PF_RGB565_Z16 };
enum GXZFmt16 : uint32_t { GX_ZC_LINEAR };
enum GXClipMode : uint32_t { GX_CLIP_ENABLE, GX_CLIP_DISABLE };
enum GXMiscToken : uint32_t { GX_MT_XF_FLUSH = 1 };
enum GXFogType : uint32_t { GX_FOG_NONE = 0 };
enum GXCopyClamp : uint32_t { GX_CLAMP_TOP = 1, GX_CLAMP_BOTTOM = 2 };

struct GXFifoObj {
    uint8_t pad[128];
};
struct GXLightObj {
    uint32_t data[16];
};

using GXDrawDoneCallback = void (*)();
using Mtx = float[3][4];
using Mtx44 = float[4][4];

// ---- start-up, flushes, draw-done ------------------------------------------
GXFifoObj* GXInit(void* base, uint32_t size);
void GXFlush();
void GXSetDrawDone();
void GXDrawDone();
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback);
void GXAbortFrame();
void GXSetMisc(GXMiscToken token, uint32_t value);
void GXInvalidateTexAll();
void GXInvalidateVtxCache();
void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t horizontal,
                         uint16_t vertical);

// ---- pixel engine and copies ----------------------------------------------
void GXSetPixelFmt(GXPixelFmt pixel, GXZFmt16 depth);
void GXSetDither(GXBool on);
void GXSetClipMode(GXClipMode mode);
void GXSetCopyClear(GXColor colour, uint32_t depth);
void GXSetCopyClamp(uint32_t clamp);
void GXSetCopyFilter(GXBool aa, const uint8_t samplePattern[12][2], GXBool vertical,
                     const uint8_t vfilter[7]);
void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetDispCopyDst(uint16_t width, uint16_t height);
float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight);
uint32_t GXSetDispCopyYScale(float scale);
void GXSetDispCopyGamma(GXGamma gamma);
// Copies the source rectangle of the embedded buffer into dest (YUV 4:2:2),
// then clears it to the copy-clear colour and depth when clear is set.
void GXCopyDisp(void* dest, GXBool clear);
void GXPeekARGB(uint16_t x, uint16_t y, uint32_t* colour);
void GXPeekZ(uint16_t x, uint16_t y, uint32_t* depth);

// ---- state -------------------------------------------------------------------
void GXSetViewport(float x, float y, float width, float height, float nearZ, float farZ);
void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GXSetZMode(GXBool compare, GXCompare function, GXBool update);
void GXSetZCompLoc(GXBool beforeTexture);
void GXSetAlphaCompare(GXCompare comp0, uint8_t ref0, GXAlphaOp op, GXCompare comp1,
                       uint8_t ref1);
void GXSetBlendMode(GXBlendMode type, GXBlendFactor source, GXBlendFactor destination,
                    GXLogicOp op);
void GXSetColorUpdate(GXBool on);
void GXSetAlphaUpdate(GXBool on);
void GXSetCullMode(GXCullMode mode);
void GXSetNumChans(uint8_t count);
void GXSetNumTexGens(uint8_t count);
void GXSetNumTevStages(uint8_t count);
void GXSetChanCtrl(GXChannelID channel, GXBool enable, GXColorSrc ambient, GXColorSrc material,
                   uint32_t lightMask, GXDiffuseFn diffuse, GXAttnFn attenuation);
void GXSetChanMatColor(GXChannelID channel, GXColor colour);
void GXSetChanAmbColor(GXChannelID channel, GXColor colour);
void GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map, GXChannelID channel);
void GXSetTevOp(GXTevStageID stage, GXTevMode mode);
void GXSetTevColorIn(GXTevStageID stage, GXTevColorArg a, GXTevColorArg b, GXTevColorArg c,
                     GXTevColorArg d);
void GXSetTevAlphaIn(GXTevStageID stage, GXTevAlphaArg a, GXTevAlphaArg b, GXTevAlphaArg c,
                     GXTevAlphaArg d);
void GXSetTevColorOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out);
void GXSetTevAlphaOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out);
void GXSetTevKColor(GXTevKColorID id, GXColor colour);
void GXSetTevKAlphaSel(GXTevStageID stage, GXTevKAlphaSel select);
void GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterised, GXTevSwapSel texture);
void GXSetTevSwapModeTable(GXTevSwapSel table, GXTevColorChan red, GXTevColorChan green,
                           GXTevColorChan blue, GXTevColorChan alpha);
void GXSetTexCoordGen2(GXTexCoordID coord, GXTexGenType type, GXTexGenSrc source,
                       uint32_t matrix, GXBool normalise, uint32_t postMatrix);
inline void GXSetTexCoordGen(GXTexCoordID coord, GXTexGenType type, GXTexGenSrc source,
                             uint32_t matrix) {
    GXSetTexCoordGen2(coord, type, source, matrix, GX_FALSE, GX_PTIDENTITY);
}

// ---- vertices and matrices ---------------------------------------------------
void GXClearVtxDesc();
void GXSetVtxDesc(GXAttr attr, GXAttrType type);
void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type,
                     uint8_t fraction);
void GXSetArray(GXAttr attr, const void* base, uint8_t stride);
void GXSetCurrentMtx(uint32_t matrix);
void GXLoadPosMtxImm(const Mtx matrix, uint32_t id);
void GXLoadNrmMtxImm(const Mtx matrix, uint32_t id);
void GXLoadTexMtxImm(const float matrix[][4], uint32_t id, GXTexMtxType type);
void GXSetProjection(const Mtx44 matrix, GXProjectionType type);
void GXBegin(GXPrimitive primitive, GXVtxFmt format, uint16_t vertices);
void GXEnd();
void GXPosition2f32(float x, float y);
void GXPosition3f32(float x, float y, float z);
void GXColor1u32(uint32_t rgba);  // red in the most significant byte
void GXColor4u8(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void GXTexCoord2f32(float s, float t);

// ---------------------------------------------------------------------------
// Host control (not part of the console's library).
// ---------------------------------------------------------------------------

enum class GXHostBackEnd {
    Trace,           // record every call; no pixels
    Raster,          // embedded frame buffer and copies
    TraceAndRaster,  // both (tests of the display device)
};

struct GXHostConfig {
    GXHostBackEnd backEnd = GXHostBackEnd::Raster;
    // Deterministic hang: GXSetDrawDone never completes while set.
    bool withholdDrawDone = false;
};

// Resets every GX state, the embedded frame buffer and the trace.
void GXHostSetConfig(const GXHostConfig& config);
void GXHostWithholdDrawDone(bool withhold);
// The recorded calls, one "GXName(arg, arg, ...)" string each; pointers as
// "ptr" (null as "null") so that traces compare across runs.
const std::vector<std::string>& GXHostTrace();
void GXHostClearTrace();
// Recorded calls whose text starts with the prefix.
size_t GXHostCountCalls(const std::string& prefix);
