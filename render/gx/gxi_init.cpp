// GX start-up, the post-retrace callback, the neutral reset for outside
// renderers and the procedural textures. Main thread during start-up, except
// VIPostCallback (interrupt context: it only sets the device's atomic flag).
#include "render/gx/gxi_init.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/mem.h"
#include "platform/gx/mtx.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "platform/sc/sc.h"

// Picks a video mode from the TV format and the console's settings, starts GX with it and brings
// the engine's own GX state to a known point. GXI_SetDefaultFifo has to come before GXI_Init,
// because GXInit receives the stored FIFO there. The mode kept in g_st_mode then feeds the copy
// filter, the viewport and the display copy of the later functions. The effect textures are built
// once and last until GXI_Close, while their texture objects are set up again at each GXI_Init.
// GXI_ResetNeutralStatesForExternalPlugins goes round the shadow with direct GX calls and sets the
// shadow up again at its end.
GXRenderModeObj g_st_mode;
GXRenderModeObj* g_pst_mode = &g_st_mode;
float FRAME_BUFFER_WIDTH = 640.0f;
float FRAME_BUFFER_HEIGHT = 448.0f;
uint32_t GXI_MaxExternalFrameBufferSize = 0;
GXFifoObj* DefaultFifoObj = nullptr;
uint8_t* g_GradientTextureData = nullptr;
uint16_t* g_pusDataNoise = nullptr;
GXTexObj g_TexObjRamp1D;
GXTexObj g_TexObjNoise;
GXTexObj g_GradientTexture;

namespace {

void* g_defaultFifo = nullptr;
uint32_t g_defaultFifoSize = 0x40000;
constexpr uint32_t kProgressivePauseRetraces = 100;
// The ramp's 8 texels in GX I4: one 8 x 8 tile whose first row is used.
alignas(32) uint8_t g_ramp1D[32] = {0x0C, 0xA8, 0x64, 0x42};

// Two bytes a pixel, taken to the next multiple of 64. A size that is already a multiple still
// gains 64 bytes: 640 x 480 needs 614400 and gives 614464.
uint32_t XfbSize(const GXRenderModeObj& mode) {
    return (static_cast<uint32_t>(mode.fbWidth) * mode.xfbHeight * 2 + 64) & ~63u;
}

// Offset of texel (x, y) of a 16-bit texture of the given width in GX 4x4 tiles.
size_t TiledOffset16(uint32_t x, uint32_t y, uint32_t width) {
    // The width must be a multiple of 4, or the tiles of a row are miscounted. For (5, 2) at width
    // 256 there are 64 tiles in a row; the texel is in tile 1, row 2, column 1, so the offset is
    // (16 + 8 + 1) * 2 = 50.
    const uint32_t tilesPerRow = width / 4;
    return ((static_cast<size_t>(y / 4) * tilesPerRow + x / 4) * 16 + (y % 4) * 4 + x % 4) * 2;
}

// GX reads 16-bit texels high byte first, so the bytes are placed one by one and the result does
// not depend on the host's byte order.
void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void BuildProceduralTextures() {
    const uint32_t noiseBytes = GXI_Cul_NoiseSide * GXI_Cul_NoiseSide * 2;
    g_pusDataNoise = static_cast<uint16_t*>(_MEM_p_AllocAlign2(noiseBytes, 32, "GX noise"));
    if (g_pusDataNoise != nullptr) {
        auto* bytes = reinterpret_cast<uint8_t*>(g_pusDataNoise);
        // Both bytes stay within 0 to 89, so the noise is dark and mostly transparent. The texels
        // are written in plain order without TiledOffset16, since random values have no position
        // to keep.
        for (uint32_t i = 0; i < GXI_Cul_NoiseSide * GXI_Cul_NoiseSide; ++i) {
            const int high = std::rand() % 90;
            const int low = std::rand() % 90;
            PutBig16(bytes + i * 2, static_cast<uint16_t>(high * 256 + low));
        }
    }
    const uint32_t side = GXI_Cul_GradientSide;
    g_GradientTextureData =
        static_cast<uint8_t*>(_MEM_p_AllocAlign2(side * side * 2, 32, "GX gradient"));
    if (g_GradientTextureData != nullptr) {
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                // In IA8 the high byte is alpha and the low byte intensity, so intensity grows
                // with x and alpha with y. Texel (3, 2) holds 0x0203. The TEV set-ups for Flash
                // shapes rely on this split to fetch two separate ramps from one texture.
                PutBig16(g_GradientTextureData + TiledOffset16(x, y, side),
                         static_cast<uint16_t>(y * 256 + x));
            }
        }
    }
    if (g_pusDataNoise == nullptr || g_GradientTextureData == nullptr) {
        OSReport("GX: no memory for the effect textures\n");
    }
}

// Runs after BuildProceduralTextures, because each object records the address of its texels at
// this moment. After GXI_Close the objects must not be bound again until GXI_Init has renewed
// them.
void InitProceduralTextureObjects() {
    GXInitTexObj(&g_TexObjRamp1D, g_ramp1D, 8, 1, GX_TF_I4, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObj(&g_TexObjNoise, g_pusDataNoise, GXI_Cul_NoiseSide, GXI_Cul_NoiseSide, GX_TF_IA8,
                 GX_REPEAT, GX_REPEAT, GX_FALSE);
    GXInitTexObjLOD(&g_TexObjNoise, GX_LINEAR, GX_LINEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    GXInitTexObj(&g_GradientTexture, g_GradientTextureData, GXI_Cul_GradientSide,
                 GXI_Cul_GradientSide, GX_TF_IA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
}

void SetEngineSwapTables(GXTevColorChan table3Red, GXTevColorChan table3Green,
                         GXTevColorChan table3Blue, GXTevColorChan table3Alpha) {
    // Table 2 reverses the four channels: a colour sent as A, B, G, R leaves as R, G, B, A. Table
    // 1 spreads green over all four, which lets a stage use a texture's green as alpha. Table 0 is
    // not touched and must stay the plain order.
    GXSetTevSwapModeTable(GX_TEV_SWAP2, GX_CH_ALPHA, GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED);
    GXSetTevSwapModeTable(GX_TEV_SWAP3, table3Red, table3Green, table3Blue, table3Alpha);
    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN);
}

}  // namespace

void GXI_ComputeXFBSize() {
    switch (VIGetTvFormat()) {
    case VI_PAL: GXI_MaxExternalFrameBufferSize = XfbSize(GXPal528IntDf); break;
    case VI_MPAL: GXI_MaxExternalFrameBufferSize = XfbSize(GXMpal480IntDf); break;
    case VI_EURGB60: GXI_MaxExternalFrameBufferSize = XfbSize(GXEurgb60Hz480IntDf); break;
    // NTSC, and the NTSC size for any other format.
    default: GXI_MaxExternalFrameBufferSize = XfbSize(GXNtsc480IntDf); break;
    }
}

void GXI_SetDefaultFifo(void* fifo, uint32_t size) {
    g_defaultFifo = fifo;
    g_defaultFifoSize = size;
}

void VIPostCallback(uint32_t) {
    // The flag is set to 1 and not counted up, so several retraces between two reads look like
    // one. The test covers a retrace that comes while there is no device.
    if (GXI_pst_Device != nullptr) GXI_pst_Device->l_RetraceFlag.store(1);
}

void GXI_Init() {
    const bool progressive = SCGetProgressiveMode() == 1 && VIGetDTVStatus() != 0;
    // Must be read before VIConfigure, which changes the scan mode this compares with. The pause
    // is needed only when the picture really switches to progressive.
    const bool needsPause = progressive && VIGetScanMode() != VI_PROGRESSIVE;
    const GXRenderModeObj* base = progressive ? &GXNtsc480ProgSoft : &GXNtsc480IntDf;
    uint16_t overscanV = 16;
    switch (VIGetTvFormat()) {
    case VI_PAL:
    case VI_EURGB60:
        if (SCGetEuRgb60Mode() != 0) {
            base = progressive ? &GXEurgb60Hz480ProgSoft : &GXEurgb60Hz480IntDf;
        } else {
            // Without the 60 Hz setting a PAL console gets the 528-line interlaced mode, whatever
            // the progressive setting says.
            base = &GXPal528IntDf;
        }
        overscanV = 0;
        break;
    case VI_MPAL: base = progressive ? &GXMpal480ProgSoft : &GXMpal480IntDf; break;
    default: break;
    }
    // Writes an adjusted copy, so the library's own mode stays as it was. The vertical margin is
    // taken off at top and bottom: 480 lines with 16 become 448.
    GXAdjustForOverscan(base, &g_st_mode, 0, overscanV);
    g_pst_mode = &g_st_mode;
    FRAME_BUFFER_WIDTH = g_st_mode.fbWidth;
    FRAME_BUFFER_HEIGHT = g_st_mode.efbHeight;
    GXInterface* device = GXI_pst_Device;
    // Drawing starts with buffer 1 while buffer 0 is handed to the display further down, so the
    // first copy does not go into the picture being shown.
    if (device != nullptr) device->p_CurrentFrameBuffer = device->ap_FrameBuffers[1];
    VIConfigure(g_pst_mode);
    // A display needs time to lock on to the progressive signal. The screen is held black for 100
    // retraces, about 1.7 seconds at 60 Hz, so that the switch is not seen.
    if (needsPause) {
        for (uint32_t i = 0; i < kProgressivePauseRetraces; ++i) {
            VISetBlack(1);
            VIFlush();
            VIWaitForRetrace();
        }
    }
    // No GX call may come before this one; the video calls above do not need it.
    DefaultFifoObj = GXInit(g_defaultFifo, g_defaultFifoSize);

    const GXRenderModeObj& m = g_st_mode;
    GXSetDispCopyYScale(GXGetYScaleFactor(m.efbHeight, m.xfbHeight));
    GX_GXSetViewport(0, 0, FRAME_BUFFER_WIDTH, m.xfbHeight, 0, 1);
    GXSetScissor(0, 0, static_cast<uint32_t>(FRAME_BUFFER_WIDTH) - 1, m.efbHeight);
    GXSetDispCopySrc(0, 0, m.fbWidth, m.efbHeight);
    GXSetDispCopyDst(m.fbWidth, m.xfbHeight);
    GXSetCopyFilter(m.aa, m.sample_pattern, GX_TRUE, m.vfilter);
    GXSetPixelFmt(GX_PF_RGB8_Z24, GX_ZC_LINEAR);
    GXSetDither(GX_TRUE);
    GXSetClipMode(GX_CLIP_ENABLE);
    GXSetMisc(GX_MT_XF_FLUSH, 0);

    if (device != nullptr) {
        // The copy also clears the embedded frame buffer, so the first real frame does not start
        // on leftover pixels.
        GXCopyDisp(device->p_CurrentFrameBuffer, GX_TRUE);
        GXSetDispCopyGamma(GX_GM_1_0);
        VISetNextFrameBuffer(device->ap_FrameBuffers[0]);
    }
    VISetBlack(1);
    VIFlush();
    // Two retraces let both fields of an interlaced picture pass with the new settings. GXI_Init
    // itself does not lift the black again.
    VIWaitForRetrace();
    VIWaitForRetrace();
    VISetPostRetraceCallback(VIPostCallback);

    // Top is 0 and bottom is 1, so y grows downwards: (0, 0) is the upper left corner of the
    // screen and (1, 1) the lower right. The rectangle functions give their positions in these
    // units.
    C_MTXOrtho(gs_st_Globals.st_UnitOrtho, 0, 1, 0, 1, 0, 1);
    PSMTXIdentity(gs_st_Globals.st_Identity);
    PSMTXIdentity(gs_st_Globals.st_CurrentPosMtx);
    // Has to precede the swap modes below, whose setter compares with the shadow.
    GXI_HW_States_Init();

    SetEngineSwapTables(GX_CH_BLUE, GX_CH_GREEN, GX_CH_RED, GX_CH_ALPHA);
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        GX_GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP2, GX_TEV_SWAP0);
    }
    GXI_AfterFX_Init();
    GXSetCopyClamp(GX_CLAMP_TOP | GX_CLAMP_BOTTOM);
    // The gradient's pointer stands for both textures here: a second GXI_Init without GXI_Close
    // keeps the texels it finds.
    if (g_GradientTextureData == nullptr) BuildProceduralTextures();
    InitProceduralTextureObjects();
}

void GXI_Close() {
    _MEM_Free(g_GradientTextureData);
    _MEM_Free(g_pusDataNoise);
    // The null pointer is what makes the next GXI_Init build the textures again.
    g_GradientTextureData = nullptr;
    g_pusDataNoise = nullptr;
}

void GXI_Swap() {
    GXSetScissor(0, 0, static_cast<uint32_t>(FRAME_BUFFER_WIDTH),
                 static_cast<uint32_t>(FRAME_BUFFER_HEIGHT));
    gs_st_Globals.l_FogEnabled = 0;
}

void GXI_FreeFX() {
    GXSetCopyFilter(g_pst_mode->aa, g_pst_mode->sample_pattern, GX_TRUE, g_pst_mode->vfilter);
}

// Sends nearly everything by direct GX calls, since a setter that trusts the shadow could skip a
// state the outside code needs. Until GXI_HW_States_Init near the end, the shadow may therefore
// differ from the hardware.
void GXI_ResetNeutralStatesForExternalPlugins() {
    const GXRenderModeObj& m = *g_pst_mode;
    for (uint32_t i = 0; i < 8; ++i) {
        GXSetTexCoordGen(static_cast<GXTexCoordID>(i), GX_TG_MTX2x4,
                         static_cast<GXTexGenSrc>(GX_TG_TEX0 + i), GX_IDENTITY);
    }
    GXSetNumTexGens(1);
    GXClearVtxDesc();
    GXInvalidateVtxCache();
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    GXLoadNrmMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    GXLoadTexMtxImm(gs_st_Globals.st_Identity, GX_IDENTITY, GX_MTX3x4);
    GX_GXSetCurrentMtx(GX_PNMTX0);
    GXSetViewport(0, 0, m.fbWidth, m.xfbHeight, 0, 1);
    GXSetCullMode(GX_CULL_BACK);
    GXSetClipMode(GX_CLIP_ENABLE);
    GXSetScissor(0, 0, m.fbWidth, m.efbHeight);
    GXSetNumChans(0);
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetChanCtrl(GX_COLOR1A1, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetChanAmbColor(GX_COLOR0A0, GX_BLACK);
    GXSetChanMatColor(GX_COLOR0A0, GX_WHITE);
    GXInvalidateTexAll();
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        // GX has eight texture coordinates and eight texture maps, so stages 0 to 7 take the pair
        // with their own number and stages 8 to 15 take none.
        const bool mapped = stage < 8;
        GXSetTevOrder(static_cast<GXTevStageID>(stage),
                      mapped ? static_cast<GXTexCoordID>(stage) : GX_TEXCOORD_NULL,
                      mapped ? static_cast<GXTexMapID>(stage) : GX_TEXMAP_NULL,
                      mapped ? GX_COLOR0A0 : GX_COLOR_NULL);
    }
    GXSetNumTevStages(1);
    GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP0, GX_TEV_SWAP0);
    }
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP1, GX_CH_RED, GX_CH_RED, GX_CH_RED, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP2, GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_ALPHA);
    GXSetTevSwapModeTable(GX_TEV_SWAP3, GX_CH_BLUE, GX_CH_BLUE, GX_CH_BLUE, GX_CH_ALPHA);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    GXSetColorUpdate(GX_TRUE);
    GXSetAlphaUpdate(GX_TRUE);
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    GXSetZCompLoc(GX_TRUE);
    GXSetDither(GX_TRUE);
    GXSetPixelFmt(GX_PF_RGB8_Z24, GX_ZC_LINEAR);
    GXSetDispCopySrc(0, 0, m.fbWidth, m.efbHeight);
    GXSetDispCopyDst(m.fbWidth, m.xfbHeight);
    GXSetDispCopyYScale(GXGetYScaleFactor(m.efbHeight, m.xfbHeight));
    GXSetCopyClamp(GX_CLAMP_TOP | GX_CLAMP_BOTTOM);
    GXSetCopyFilter(m.aa, m.sample_pattern, GX_TRUE, m.vfilter);
    GXSetDispCopyGamma(GX_GM_1_0);

    GXI_HW_States_Init();
    GXSetPixelFmt(GX_PF_RGB8_Z24, GX_ZC_LINEAR);
    // Replaces the plain tables 1 to 3 set above with the engine's; table 0 keeps the plain order.
    // Table 3 gives alpha in every channel here, whereas GXI_Init makes it exchange red and blue.
    SetEngineSwapTables(GX_CH_ALPHA, GX_CH_ALPHA, GX_CH_ALPHA, GX_CH_ALPHA);
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        GX_GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP2, GX_TEV_SWAP0);
    }
}

void GXI_AE_PrepareBlending(GXColorSrc colourSource, uint32_t useTexture, uint32_t depthTest,
                            GXTevMode mode, GXBlendFactor source, GXBlendFactor destination) {
    // The projection is replaced and not restored, so the caller has to load its own again after
    // the effect. Positions are in unit-screen coordinates.
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(useTexture != 0 ? 1 : 0);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, useTexture != 0 ? GX_TEXCOORD0 : GX_TEXCOORD_NULL,
                     useTexture != 0 ? GX_TEXMAP0 : GX_TEXMAP_NULL, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, mode);
    if (useTexture != 0) GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetBlendMode(GX_BM_BLEND, source, destination, GX_LO_NOOP);
    // The vertices that follow must send exactly what is switched on here, in GX order: position,
    // then colour if it comes from the vertex, then the texture coordinate if there is a texture.
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR0, colourSource == GX_SRC_VTX ? GX_DIRECT : GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX0, useTexture != 0 ? GX_DIRECT : GX_NONE);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, colourSource, colourSource, 0, GX_DF_NONE,
                     GX_AF_NONE);
    if (depthTest != 0) {
        // Passes where the drawn depth is equal to or beyond the stored one, the reverse of the
        // usual test, and leaves the stored depth alone.
        GX_GXSetZMode(GX_TRUE, GX_GEQUAL, GX_FALSE);
    } else {
        GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    }
}
