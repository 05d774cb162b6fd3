// The console's GX graphics calls, as this program uses them, over two host
// back-ends chosen at start (GXHostSetConfig): a trace that records every
// call with its arguments, and a software rasteriser with the console's state
// and memory: vertex descriptors and formats (direct, indexed arrays, display
// lists), matrices, two lighting channels, texture coordinate generation,
// textures decoded from their tiled layouts, the texture environment, fog,
// alpha compare, depth, blending, the embedded frame buffer (colour, alpha and
// 24-bit depth) and its copies to display buffers and textures. Calls come
// from the thread that owns the GPU (the main thread, or the disc-error
// thread while the others wait); the draw-done callback runs under the
// global interrupt lock.
//
// Byte order, as the console's memory holds it: display lists and the
// immediate vertex stream are big-endian command streams; texel data and
// colour look-up tables are in the console's big-endian tiled layouts;
// vertex arrays are read in host order, a 32-bit colour with red in its most
// significant byte.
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
    GX_VA_TEX1MTXIDX = 2,
    GX_VA_TEX2MTXIDX = 3,
    GX_VA_TEX3MTXIDX = 4,
    GX_VA_TEX4MTXIDX = 5,
    GX_VA_TEX5MTXIDX = 6,
    GX_VA_TEX6MTXIDX = 7,
    GX_VA_TEX7MTXIDX = 8,
    GX_VA_POS = 9,
    GX_VA_NRM = 10,
    GX_VA_CLR0 = 11,
    GX_VA_CLR1 = 12,
    GX_VA_TEX0 = 13,
    GX_VA_TEX1 = 14,
    GX_VA_TEX2 = 15,
    GX_VA_TEX3 = 16,
    GX_VA_TEX4 = 17,
    GX_VA_TEX5 = 18,
    GX_VA_TEX6 = 19,
    GX_VA_TEX7 = 20,
    GX_VA_MAX_ATTR = 26,
    GX_VA_NULL = 0xFF
};
enum GXAttrType : uint32_t { GX_NONE, GX_DIRECT, GX_INDEX8, GX_INDEX16 };
enum GXAlphaOp : uint32_t { GX_AOP_AND, GX_AOP_OR, GX_AOP_XOR, GX_AOP_XNOR };
enum GXBlendMode : uint32_t { GX_BM_NONE, GX_BM_BLEND, GX_BM_LOGIC, GX_BM_SUBTRACT };
// As a source factor 2 and 3 read the destination colour, as a destination
// factor the source colour.
enum GXBlendFactor : uint32_t {
    GX_BL_ZERO, GX_BL_ONE, GX_BL_SRCCLR, GX_BL_INVSRCCLR, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA,
    GX_BL_DSTALPHA, GX_BL_INVDSTALPHA, GX_BL_DSTCLR = GX_BL_SRCCLR,
    GX_BL_INVDSTCLR = GX_BL_INVSRCCLR
};
enum GXLogicOp : uint32_t {
    GX_LO_CLEAR, GX_LO_AND, GX_LO_REVAND, GX_LO_COPY, GX_LO_INVAND, GX_LO_NOOP, GX_LO_XOR,
    GX_LO_OR, GX_LO_NOR, GX_LO_EQUIV, GX_LO_INV, GX_LO_REVOR, GX_LO_INVCOPY, GX_LO_INVOR,
    GX_LO_NAND, GX_LO_SET
};
enum GXChannelID : uint32_t {
    GX_COLOR0, GX_COLOR1, GX_ALPHA0, GX_ALPHA1, GX_COLOR0A0, GX_COLOR1A1, GX_COLOR_ZERO,
    GX_ALPHA_BUMP, GX_ALPHA_BUMPN, GX_COLOR_NULL = 0xFF
};
enum GXColorSrc : uint32_t { GX_SRC_REG, GX_SRC_VTX };
enum GXDiffuseFn : uint32_t { GX_DF_NONE, GX_DF_SIGN, GX_DF_CLAMP };
enum GXAttnFn : uint32_t { GX_AF_SPEC, GX_AF_SPOT, GX_AF_NONE };
enum GXLightID : uint32_t {
    GX_LIGHT0 = 0x001, GX_LIGHT1 = 0x002, GX_LIGHT2 = 0x004, GX_LIGHT3 = 0x008,
    GX_LIGHT4 = 0x010, GX_LIGHT5 = 0x020, GX_LIGHT6 = 0x040, GX_LIGHT7 = 0x080,
    GX_LIGHT_NULL = 0
};
enum GXTexCoordID : uint32_t {
    GX_TEXCOORD0, GX_TEXCOORD1, GX_TEXCOORD2, GX_TEXCOORD3, GX_TEXCOORD4, GX_TEXCOORD5,
    GX_TEXCOORD6, GX_TEXCOORD7, GX_MAX_TEXCOORD, GX_TEXCOORD_NULL = 0xFF
};
enum GXTexMapID : uint32_t {
    GX_TEXMAP0, GX_TEXMAP1, GX_TEXMAP2, GX_TEXMAP3, GX_TEXMAP4, GX_TEXMAP5, GX_TEXMAP6,
    GX_TEXMAP7, GX_MAX_TEXMAP, GX_TEXMAP_NULL = 0xFF
};
enum GXTevStageID : uint32_t {
    GX_TEVSTAGE0, GX_TEVSTAGE1, GX_TEVSTAGE2, GX_TEVSTAGE3, GX_TEVSTAGE4, GX_TEVSTAGE5,
    GX_TEVSTAGE6, GX_TEVSTAGE7, GX_TEVSTAGE8, GX_TEVSTAGE9, GX_TEVSTAGE10, GX_TEVSTAGE11,
    GX_TEVSTAGE12, GX_TEVSTAGE13, GX_TEVSTAGE14, GX_TEVSTAGE15, GX_MAX_TEVSTAGE = 16
};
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
// Operations from GX_TEV_COMP_R8_GT on compare a with b and add c to d where
// the comparison holds (8, 16 or 24 bits of the colour, or each channel).
enum GXTevOp : uint32_t {
    GX_TEV_ADD = 0, GX_TEV_SUB = 1, GX_TEV_COMP_R8_GT = 8, GX_TEV_COMP_R8_EQ = 9,
    GX_TEV_COMP_GR16_GT = 10, GX_TEV_COMP_GR16_EQ = 11, GX_TEV_COMP_BGR24_GT = 12,
    GX_TEV_COMP_BGR24_EQ = 13, GX_TEV_COMP_RGB8_GT = 14, GX_TEV_COMP_RGB8_EQ = 15,
    GX_TEV_COMP_A8_GT = GX_TEV_COMP_RGB8_GT, GX_TEV_COMP_A8_EQ = GX_TEV_COMP_RGB8_EQ
};
enum GXTevBias : uint32_t { GX_TB_ZERO, GX_TB_ADDHALF, GX_TB_SUBHALF };
enum GXTevScale : uint32_t { GX_CS_SCALE_1, GX_CS_SCALE_2, GX_CS_SCALE_4, GX_CS_DIVIDE_2 };
enum GXTevRegID : uint32_t { GX_TEVPREV, GX_TEVREG0, GX_TEVREG1, GX_TEVREG2 };
enum GXTevKColorID : uint32_t { GX_KCOLOR0, GX_KCOLOR1, GX_KCOLOR2, GX_KCOLOR3 };
// Constant selections: fractions k/8 (0 is 8/8), the four constant colours
// whole (colour selection only) or one channel of them spread.
enum GXTevKColorSel : uint32_t {
    GX_TEV_KCSEL_8_8 = 0x00, GX_TEV_KCSEL_7_8, GX_TEV_KCSEL_6_8, GX_TEV_KCSEL_5_8,
    GX_TEV_KCSEL_4_8, GX_TEV_KCSEL_3_8, GX_TEV_KCSEL_2_8, GX_TEV_KCSEL_1_8,
    GX_TEV_KCSEL_1 = GX_TEV_KCSEL_8_8, GX_TEV_KCSEL_1_2 = GX_TEV_KCSEL_4_8,
    GX_TEV_KCSEL_1_4 = GX_TEV_KCSEL_2_8,
    GX_TEV_KCSEL_K0 = 0x0C, GX_TEV_KCSEL_K1, GX_TEV_KCSEL_K2, GX_TEV_KCSEL_K3,
    GX_TEV_KCSEL_K0_R = 0x10, GX_TEV_KCSEL_K1_R, GX_TEV_KCSEL_K2_R, GX_TEV_KCSEL_K3_R,
    GX_TEV_KCSEL_K0_G, GX_TEV_KCSEL_K1_G, GX_TEV_KCSEL_K2_G, GX_TEV_KCSEL_K3_G,
    GX_TEV_KCSEL_K0_B, GX_TEV_KCSEL_K1_B, GX_TEV_KCSEL_K2_B, GX_TEV_KCSEL_K3_B,
    GX_TEV_KCSEL_K0_A, GX_TEV_KCSEL_K1_A, GX_TEV_KCSEL_K2_A, GX_TEV_KCSEL_K3_A
};
enum GXTevKAlphaSel : uint32_t {
    GX_TEV_KASEL_8_8 = 0x00, GX_TEV_KASEL_7_8, GX_TEV_KASEL_6_8, GX_TEV_KASEL_5_8,
    GX_TEV_KASEL_4_8, GX_TEV_KASEL_3_8, GX_TEV_KASEL_2_8, GX_TEV_KASEL_1_8,
    GX_TEV_KASEL_1 = GX_TEV_KASEL_8_8, GX_TEV_KASEL_1_2 = GX_TEV_KASEL_4_8,
    GX_TEV_KASEL_1_4 = GX_TEV_KASEL_2_8,
    GX_TEV_KASEL_K0_R = 0x10, GX_TEV_KASEL_K1_R, GX_TEV_KASEL_K2_R, GX_TEV_KASEL_K3_R,
    GX_TEV_KASEL_K0_G, GX_TEV_KASEL_K1_G, GX_TEV_KASEL_K2_G, GX_TEV_KASEL_K3_G,
    GX_TEV_KASEL_K0_B, GX_TEV_KASEL_K1_B, GX_TEV_KASEL_K2_B, GX_TEV_KASEL_K3_B,
    GX_TEV_KASEL_K0_A, GX_TEV_KASEL_K1_A, GX_TEV_KASEL_K2_A, GX_TEV_KASEL_K3_A
};
enum GXPosNrmMtx : uint32_t {
    GX_PNMTX0 = 0, GX_PNMTX1 = 3, GX_PNMTX2 = 6, GX_PNMTX3 = 9, GX_PNMTX4 = 12, GX_PNMTX5 = 15,
    GX_PNMTX6 = 18, GX_PNMTX7 = 21, GX_PNMTX8 = 24, GX_PNMTX9 = 27
};
enum GXTexMtx : uint32_t {
    GX_TEXMTX0 = 30, GX_TEXMTX1 = 33, GX_TEXMTX2 = 36, GX_TEXMTX3 = 39, GX_TEXMTX4 = 42,
    GX_TEXMTX5 = 45, GX_TEXMTX6 = 48, GX_TEXMTX7 = 51, GX_TEXMTX8 = 54, GX_TEXMTX9 = 57,
    GX_IDENTITY = 60
};
enum GXPTTexMtx : uint32_t { GX_PTTEXMTX0 = 64, GX_PTIDENTITY = 125 };
enum GXTexMtxType : uint32_t { GX_MTX3x4, GX_MTX2x4 };
enum GXTexGenType : uint32_t { GX_TG_MTX3x4, GX_TG_MTX2x4 };
enum GXTexGenSrc : uint32_t {
    GX_TG_POS, GX_TG_NRM, GX_TG_BINRM, GX_TG_TANGENT, GX_TG_TEX0, GX_TG_TEX1, GX_TG_TEX2,
    GX_TG_TEX3, GX_TG_TEX4, GX_TG_TEX5, GX_TG_TEX6, GX_TG_TEX7, GX_TG_TEXCOORD0,
    GX_TG_COLOR0 = 19, GX_TG_COLOR1 = 20
};
enum GXVtxFmt : uint32_t {
    GX_VTXFMT0, GX_VTXFMT1, GX_VTXFMT2, GX_VTXFMT3, GX_VTXFMT4, GX_VTXFMT5, GX_VTXFMT6,
    GX_VTXFMT7, GX_MAX_VTXFMT = 8
};
enum GXCompCnt : uint32_t { GX_POS_XY = 0, GX_POS_XYZ = 1, GX_NRM_XYZ = 0, GX_CLR_RGB = 0,
                            GX_CLR_RGBA = 1, GX_TEX_S = 0, GX_TEX_ST = 1 };
enum GXCompType : uint32_t { GX_U8, GX_S8, GX_U16, GX_S16, GX_F32, GX_RGB565 = 0, GX_RGB8 = 1,
                             GX_RGBX8 = 2, GX_RGBA4 = 3, GX_RGBA6 = 4, GX_RGBA8 = 5 };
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
enum GXFogType : uint32_t {
    GX_FOG_NONE = 0, GX_FOG_PERSP_LIN = 2, GX_FOG_PERSP_EXP = 4, GX_FOG_PERSP_EXP2 = 5,
    GX_FOG_PERSP_REVEXP = 6, GX_FOG_PERSP_REVEXP2 = 7, GX_FOG_ORTHO_LIN = 10,
    GX_FOG_ORTHO_EXP = 12, GX_FOG_ORTHO_EXP2 = 13, GX_FOG_ORTHO_REVEXP = 14,
    GX_FOG_ORTHO_REVEXP2 = 15, GX_FOG_LIN = GX_FOG_PERSP_LIN, GX_FOG_EXP = GX_FOG_PERSP_EXP,
    GX_FOG_EXP2 = GX_FOG_PERSP_EXP2
};
enum GXCopyClamp : uint32_t { GX_CLAMP_TOP = 1, GX_CLAMP_BOTTOM = 2 };
// Texel formats; copy formats add 0x20 (colour copies) or 0x10 (depth).
enum GXTexFmt : uint32_t {
    GX_TF_I4 = 0x0, GX_TF_I8 = 0x1, GX_TF_IA4 = 0x2, GX_TF_IA8 = 0x3, GX_TF_RGB565 = 0x4,
    GX_TF_RGB5A3 = 0x5, GX_TF_RGBA8 = 0x6, GX_TF_CMPR = 0xE,
    GX_TF_Z8 = 0x11, GX_TF_Z16 = 0x13, GX_TF_Z24X8 = 0x16,
    GX_CTF_R4 = 0x20, GX_CTF_RA4 = 0x22, GX_CTF_RA8 = 0x23, GX_CTF_A8 = 0x27,
    GX_CTF_R8 = 0x28, GX_CTF_G8 = 0x29, GX_CTF_B8 = 0x2A, GX_CTF_RG8 = 0x2B, GX_CTF_GB8 = 0x2C,
    GX_TF_A8 = GX_CTF_A8
};
enum GXCITexFmt : uint32_t { GX_TF_C4 = 0x8, GX_TF_C8 = 0x9, GX_TF_C14X2 = 0xA };
enum GXTlutFmt : uint32_t { GX_TL_IA8, GX_TL_RGB565, GX_TL_RGB5A3 };
enum GXTlut : uint32_t { GX_TLUT0 = 0, GX_BIGTLUT0 = 16 };
enum GXTexWrapMode : uint32_t { GX_CLAMP, GX_REPEAT, GX_MIRROR };
enum GXTexFilter : uint32_t {
    GX_NEAR, GX_LINEAR, GX_NEAR_MIP_NEAR, GX_LIN_MIP_NEAR, GX_NEAR_MIP_LIN, GX_LIN_MIP_LIN
};
enum GXAnisotropy : uint32_t { GX_ANISO_1, GX_ANISO_2, GX_ANISO_4 };
enum GXTexOffset : uint32_t { GX_TO_ZERO, GX_TO_SIXTEENTH, GX_TO_EIGHTH, GX_TO_FOURTH,
                              GX_TO_HALF, GX_TO_ONE };
enum GXIndTexStageID : uint32_t { GX_INDTEXSTAGE0, GX_INDTEXSTAGE1, GX_INDTEXSTAGE2,
                                  GX_INDTEXSTAGE3 };
enum GXZTexOp : uint32_t { GX_ZT_DISABLE, GX_ZT_ADD, GX_ZT_REPLACE };
enum GXIndTexFormat : uint32_t { GX_ITF_8, GX_ITF_5, GX_ITF_4, GX_ITF_3 };
enum GXIndTexBiasSel : uint32_t {
    GX_ITB_NONE, GX_ITB_S, GX_ITB_T, GX_ITB_ST, GX_ITB_U, GX_ITB_SU, GX_ITB_TU, GX_ITB_STU
};
enum GXIndTexMtxID : uint32_t { GX_ITM_OFF, GX_ITM_0, GX_ITM_1, GX_ITM_2, GX_ITM_S0 = 5,
                                GX_ITM_S1, GX_ITM_S2, GX_ITM_T0 = 9, GX_ITM_T1, GX_ITM_T2 };
enum GXIndTexWrap : uint32_t { GX_ITW_OFF, GX_ITW_256, GX_ITW_128, GX_ITW_64, GX_ITW_32,
                               GX_ITW_16, GX_ITW_0 };
enum GXIndTexAlphaSel : uint32_t { GX_ITBA_OFF, GX_ITBA_S, GX_ITBA_T, GX_ITBA_U };
enum GXIndTexScale : uint32_t { GX_ITS_1, GX_ITS_2, GX_ITS_4, GX_ITS_8, GX_ITS_16, GX_ITS_32,
                                GX_ITS_64, GX_ITS_128, GX_ITS_256 };

struct GXColorS10 {
    int16_t r, g, b, a;
};

// A texture object: where the texels are and how they are read. Initialise
// it with GXInitTexObj or GXInitTexObjCI before use.
struct GXTexObj {
    const void* image = nullptr;
    uint16_t width = 0, height = 0;
    uint32_t format = GX_TF_I8;  // a GXTexFmt or a GXCITexFmt
    bool colourIndexed = false;
    uint32_t tlutName = 0;
    GXTexWrapMode wrapS = GX_CLAMP, wrapT = GX_CLAMP;
    GXBool mipmap = GX_FALSE;
    GXTexFilter minFilter = GX_LINEAR, magFilter = GX_LINEAR;
    float minLod = 0.0f, maxLod = 0.0f, lodBias = 0.0f;
};

// A colour look-up table in memory: 16-bit entries, big-endian.
struct GXTlutObj {
    const void* data = nullptr;
    GXTlutFmt format = GX_TL_RGB565;
    uint16_t entries = 0;
};

struct GXFifoObj {
    uint8_t pad[128];
};
// A light: position and direction in view space, colour, angle and distance
// attenuation (a0 + a1 cos + a2 cos^2) / (k0 + k1 d + k2 d^2).
struct GXLightObj {
    float pos[3] = {0, 0, 0};
    float dir[3] = {0, 0, -1};
    float a[3] = {1, 0, 0};
    float k[3] = {1, 0, 0};
    GXColor colour = {0, 0, 0, 255};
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
void GXPosition3s16(int16_t x, int16_t y, int16_t z);
void GXPosition2s16(int16_t x, int16_t y);
void GXPosition3s8(int8_t x, int8_t y, int8_t z);
void GXPosition1x16(uint16_t index);
void GXPosition1x8(uint8_t index);
void GXNormal3f32(float x, float y, float z);
void GXNormal3s8(int8_t x, int8_t y, int8_t z);
void GXNormal1x16(uint16_t index);
void GXNormal1x8(uint8_t index);
void GXColor3u8(uint8_t r, uint8_t g, uint8_t b);
void GXColor1x16(uint16_t index);
void GXColor1x8(uint8_t index);
void GXTexCoord2s16(int16_t s, int16_t t);
void GXTexCoord2u16(uint16_t s, uint16_t t);
void GXTexCoord1x16(uint16_t index);
void GXTexCoord1x8(uint8_t index);
void GXMatrixIndex1u8(uint8_t index);
// Runs a display list: draw commands (opcode | vertex format, big-endian
// vertex count, then the vertices) and no-operation padding.
void GXCallDisplayList(const void* list, uint32_t bytes);
// Between these two, GXBegin and the vertex calls write their command into
// the list instead of drawing; GXEndDisplayList returns the bytes written
// (padded to 32) or 0 when the list overflowed.
void GXBeginDisplayList(void* list, uint32_t capacity);
uint32_t GXEndDisplayList();
void GXSetProjectionv(const float values[7]);  // type, then the six used entries
void GXGetProjectionv(float values[7]);
void GXGetViewportv(float values[6]);
void GXSetViewportJitter(float x, float y, float width, float height, float nearZ, float farZ,
                         uint32_t field);
void GXSetZScaleOffset(float scale, float offset);
void GXSetCoPlanar(GXBool on);
void GXSetLineWidth(uint8_t sixths, GXTexOffset offset);
void GXSetPointSize(uint8_t sixths, GXTexOffset offset);
void GXSetFieldMask(GXBool odd, GXBool even);
void GXSetFieldMode(GXBool fieldMode, GXBool halfAspect);
void GXClearBoundingBox();
void GXSetDrawSync(uint16_t token);
uint16_t GXReadDrawSync();

// ---- lights ------------------------------------------------------------------
void GXInitLightPos(GXLightObj* light, float x, float y, float z);
void GXInitLightDir(GXLightObj* light, float x, float y, float z);
void GXInitLightColor(GXLightObj* light, GXColor colour);
void GXGetLightColor(const GXLightObj* light, GXColor* colour);
void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1,
                     float k2);
void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2);
void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2);
void GXLoadLightObjImm(const GXLightObj* light, GXLightID id);

// ---- textures ----------------------------------------------------------------
void GXInitTexObj(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                  GXTexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap);
void GXInitTexObjCI(GXTexObj* object, void* image, uint16_t width, uint16_t height,
                    GXCITexFmt format, GXTexWrapMode wrapS, GXTexWrapMode wrapT, GXBool mipmap,
                    uint32_t tlutName);
void GXInitTexObjLOD(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter,
                     float minLod, float maxLod, float lodBias, GXBool biasClamp,
                     GXBool edgeLod, GXAnisotropy anisotropy);
void GXInitTexObjData(GXTexObj* object, void* image);
void GXInitTexObjWrapMode(GXTexObj* object, GXTexWrapMode wrapS, GXTexWrapMode wrapT);
void GXInitTexObjFilter(GXTexObj* object, GXTexFilter minFilter, GXTexFilter magFilter);
void GXInitTexObjTlut(GXTexObj* object, uint32_t tlutName);
void* GXGetTexObjData(const GXTexObj* object);
uint16_t GXGetTexObjWidth(const GXTexObj* object);
uint16_t GXGetTexObjHeight(const GXTexObj* object);
uint32_t GXGetTexObjFmt(const GXTexObj* object);
void GXLoadTexObj(const GXTexObj* object, GXTexMapID map);
// Bytes of a texture in its tiled layout, with maxLod further levels when
// mipmapped (each level padded to whole tiles).
uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, GXBool mipmap,
                            uint8_t maxLod);
void GXInitTlutObj(GXTlutObj* tlut, void* entries, GXTlutFmt format, uint16_t count);
void GXLoadTlut(const GXTlutObj* tlut, uint32_t name);

// ---- texture environment (further stages and registers) -----------------------
void GXSetTevColor(GXTevRegID reg, GXColor colour);
void GXSetTevColorS10(GXTevRegID reg, GXColorS10 colour);
void GXSetTevKColorSel(GXTevStageID stage, GXTevKColorSel select);
void GXSetTevDirect(GXTevStageID stage);
void GXSetNumIndStages(uint8_t count);
// Indirect texturing is recorded but not drawn by the host (see porting notes).
void GXSetTevIndirect(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexFormat format,
                      GXIndTexBiasSel bias, GXIndTexMtxID matrix, GXIndTexWrap wrapS,
                      GXIndTexWrap wrapT, GXBool addPrevious, GXBool unmodifiedLod,
                      GXIndTexAlphaSel alpha);
void GXSetIndTexOrder(GXIndTexStageID indStage, GXTexCoordID coord, GXTexMapID map);
void GXSetIndTexCoordScale(GXIndTexStageID indStage, GXIndTexScale scaleS,
                           GXIndTexScale scaleT);
void GXSetIndTexMtx(GXIndTexMtxID matrix, const float offsets[2][3], int8_t scaleExponent);
void GXSetZTexture(GXZTexOp op, GXTexFmt format, uint32_t bias);

// ---- fog, destination alpha, pixel engine ---------------------------------------
void GXSetFog(GXFogType type, float startZ, float endZ, float nearZ, float farZ,
              GXColor colour);
void GXSetFogRangeAdj(GXBool on, uint16_t centre, const void* table);
void GXSetDstAlpha(GXBool on, uint8_t alpha);

// ---- copies to textures ----------------------------------------------------------
void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
// With mipmap set, the copy averages 2 x 2 pixels (width and height are then
// the halved sizes).
void GXSetTexCopyDst(uint16_t width, uint16_t height, GXTexFmt format, GXBool mipmap);
// Writes the source rectangle into dest in the destination's tiled format,
// then clears the rectangle when clear is set.
void GXCopyTex(void* dest, GXBool clear);
void GXPixModeSync();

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
    // Threads filling large draws, which take bands of rows in turn (the
    // picture is the same for any count); 0 picks up to 4 from the host's cores.
    uint32_t rasterThreads = 0;
    // Whether the rasteriser uses the processor's wide vector units when it
    // has them (the picture is the same either way).
    bool wideVectors = true;
    // Whether draws whose state has a specialised road (a textured pass
    // with constant colour, read texel for texel) take it; off, every draw
    // runs the general per-pixel road (the picture is the same either way).
    bool specialisedRoads = true;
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
// The embedded frame buffer: RGBA8 pixels, rows of GXHostEfbWidth.
constexpr uint32_t GXHostEfbWidth = 640;
constexpr uint32_t GXHostEfbHeight = 528;
const uint8_t* GXHostEfbColour();
// Running totals of the rasteriser's work since the process started (every
// thread's share, read between frames): draws filled, triangles queued, the
// pixels of their bounding boxes, the pixels the traversal stepped over (the
// spans walked), the rows it examined and the pixels written by a
// specialised road.
struct GXHostRasterStats {
    uint64_t draws = 0;
    uint64_t triangles = 0;
    uint64_t boxPixels = 0;
    uint64_t visitedPixels = 0;
    uint64_t rows = 0;
    uint64_t roadPixels = 0;
};
GXHostRasterStats GXHostGetRasterStats();
// Problems the raster back-end met in the command stream or the state
// (unknown display-list command, truncated vertices...), each logged once.
uint32_t GXHostErrorCount();
// Host only: how many entries an attribute's array holds, so that a display
// list's index past the end is refused (reported, the attribute left at its
// default) instead of read. 0: not told, indices unchecked. GXSetArray
// forgets the count of the attribute it sets.
void GXHostSetArrayCount(GXAttr attr, uint32_t count);
