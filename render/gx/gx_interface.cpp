// The GX display device: construction, the frame (begin, clear, flip, abort),
// frame memory, ambient colour and the forwarding of requests. Main thread;
// the two callbacks only set atomic flags.
#include "render/gx/gx_interface.h"

#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/loader.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/mem_pages.h"
#include "platform/gx/mtx.h"
#include "render/model/gdi_hooks.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_material.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_request.h"
#include "render/gx/gxi_texture.h"
#include "render/model/light.h"

GXInterface* GXI_pst_Device = nullptr;
std::atomic<uint8_t> gbDrawDoneOccured{0};
GXI_tdst_RenderGlobals_ gs_st_Globals;

void DrawDoneCB() { gbDrawDoneOccured.store(1); }

int32_t GXI_l_DeviceMul2X() { return GXI_pst_Device != nullptr ? GXI_pst_Device->l_Mul2X : 0; }

void GXI_LoadProjection(const Mtx44 matrix, GXProjectionType type) {
    std::memcpy(gs_st_Globals.st_Projection, matrix, sizeof(Mtx44));
    gs_st_Globals.e_ProjectionType = type;
    GXSetProjection(matrix, type);
}

namespace {

GDInterface* CreateGXDevice() { return new GXInterface(); }

GXColor BytesOf(uint32_t colour) { return GXI_ColorFromWord(colour); }

// A quad over the unit square at depth z in the current vertex format.
// The far end of the unit-square projection, where clears leave the depth.
constexpr float kClearedDepth = -0.999f;

void DrawUnitQuad(float z, uint32_t colour, bool withColour) {
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const GXColor c = BytesOf(colour);
    for (const auto& corner : corners) {
        GXPosition3f32(corner[0], corner[1], z);
        if (withColour) GXColor4u8(c.r, c.g, c.b, c.a);
    }
    GXEnd();
}

void LoadIdentityPosition() {
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    std::memcpy(gs_st_Globals.st_CurrentPosMtx, gs_st_Globals.st_Identity, sizeof(Mtx));
}

}  // namespace

void GXI_RegisterDevice() {
    GDI_g_Hooks.pfn_CreateDevice = &CreateGXDevice;
    GDI_g_Hooks.pfn_SetAnimatedTexture = &GXI_SetAnimatedTexture;
    GDI_g_Hooks.pfn_SetupReflectionPlane = &GXI_SetupReflectionPlane;
}

void GXI_UnregisterDevice() {
    GDI_g_Hooks.pfn_CreateDevice = nullptr;
    GDI_g_Hooks.pfn_SetAnimatedTexture = nullptr;
    GDI_g_Hooks.pfn_SetupReflectionPlane = nullptr;
}

GXInterface::GXInterface() : GDInterface(GDI_Cuc_ConsoleAspect_4_3) {
    po_FrameAllocator = new Vorn::MemAllocStack(GXI_Cul_FrameMemoryBytes, 8,
                                                Vorn::MemSecondaryPageAlloc::Instance());
    ul_ScissorWidth = static_cast<uint32_t>(FRAME_BUFFER_WIDTH);
    ul_ScissorHeight = static_cast<uint32_t>(FRAME_BUFFER_HEIGHT);
    p_FrameMarker = po_FrameAllocator->GetMarker();
    auto* block = static_cast<uint8_t*>(
        _MEM_p_AllocAlign2(2 * GXI_MaxExternalFrameBufferSize, 64, "GX frame buffers"));
    if (block == nullptr) {
        OSReport("GX: no memory for the frame buffers\n");
    } else {
        ap_FrameBuffers[0] = block;
        ap_FrameBuffers[1] = block + GXI_MaxExternalFrameBufferSize;
        // Both buffers start as the video's black (luma 0, chroma 128):
        // the start-up screens turn the output on a retrace before their
        // first flip, and the buffer it then shows has never been drawn.
        for (size_t i = 0; i + 4 <= 2 * size_t{GXI_MaxExternalFrameBufferSize}; i += 4) {
            block[i] = 0x00;
            block[i + 1] = 0x80;
            block[i + 2] = 0x00;
            block[i + 3] = 0x80;
        }
    }
    pst_Instance = this;
    GXI_pst_Device = this;
    GXI_Init();
    GXSetDrawDoneCallback(DrawDoneCB);
}

GXInterface::~GXInterface() {
    VISetPostRetraceCallback(nullptr);
    GXSetDrawDoneCallback(nullptr);
    GXI_AfterFX_Close();
    // The texture and TLUT tables live as long as the device.
    GXI_Texture_UnloadAll(this);
    GXI_Palette_ResetNames();
    _MEM_Free(ap_FrameBuffers[0]);
    delete po_FrameAllocator;
    if (GXI_pst_Device == this) GXI_pst_Device = nullptr;
    if (pst_Instance == this) pst_Instance = nullptr;
}

void GXInterface::BeforeDisplay() {
    gs_st_Globals.l_AlphaHalving = 0;
    GXI_SwitchVertexSpace();
    GX_GXSetViewport(0, 0, FRAME_BUFFER_WIDTH, FRAME_BUFFER_HEIGHT, 0, 1);
    GXSetScissor(0, 0, static_cast<uint32_t>(FRAME_BUFFER_WIDTH),
                 static_cast<uint32_t>(FRAME_BUFFER_HEIGHT));
    GXInvalidateTexAll();
    GDInterface::BeforeDisplay();
}

void GXInterface::Clear(uint32_t flags, uint32_t colour) {
    if (l_ScissorInset != 0) GXSetScissor(0, 0, ul_ScissorWidth, ul_ScissorHeight);
    const bool colourBit = (flags & GDI_Cul_Clear_Color) != 0;
    const bool depthBit = (flags & GDI_Cul_Clear_Depth) != 0;
    if ((flags & GDI_Cul_Clear_ByQuad) != 0) {
        Mtx44 savedProjection;
        std::memcpy(savedProjection, gs_st_Globals.st_Projection, sizeof(Mtx44));
        const GXProjectionType savedType = gs_st_Globals.e_ProjectionType;
        float savedViewport[6];
        std::memcpy(savedViewport, g_GXI_HW_States.af_Viewport, sizeof savedViewport);
        GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
        GX_GXSetCullMode(GX_CULL_NONE);
        LoadIdentityPosition();
        GXI_DirectPositionColour();
        if (depthBit) {
            GX_GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
            GX_GXSetViewport(0, 0, FRAME_BUFFER_WIDTH, FRAME_BUFFER_HEIGHT, 0, 1);
        } else {
            GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        }
        GX_GXSetColorUpdate(colourBit ? GX_TRUE : GX_FALSE);
        GX_GXSetAlphaUpdate(GX_TRUE);
        GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
        GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
        GXI_OneStagePassColour();
        // A depth clear leaves the far end, as the depth-only clear does: at
        // depth 0 (the near end) every later depth-tested draw would fail.
        DrawUnitQuad(depthBit ? kClearedDepth : 0.0f, colour, true);
        GXI_LoadProjection(savedProjection, savedType);
        GX_GXSetColorUpdate(GX_TRUE);
        GX_GXSetAlphaUpdate(GX_FALSE);
        GX_GXSetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3],
                         savedViewport[4], savedViewport[5]);
    } else if (colourBit) {
        GXSetCopyClear(BytesOf(colour), 0xFFFFFF);
        GX_GXSetZMode(depthBit ? GX_TRUE : GX_FALSE, GXI_Ce_ZFunctionKeep,
                      depthBit ? GX_TRUE : GX_FALSE);
        if (l_FirstFrame != 0) {
            // Both frame buffers get a cleared picture before the output is
            // turned on, so nothing older is ever shown.
            l_FirstFrame = 0;
            VIWaitForRetrace();
            if (GDI_g_Hooks.pfn_CheckMediaError != nullptr) GDI_g_Hooks.pfn_CheckMediaError();
            Flip();
            VIWaitForRetrace();
            Flip();
            VIWaitForRetrace();
            VISetBlack(0);
            VIFlush();
        }
    } else {
        Mtx44 savedProjection;
        std::memcpy(savedProjection, gs_st_Globals.st_Projection, sizeof(Mtx44));
        const GXProjectionType savedType = gs_st_Globals.e_ProjectionType;
        GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
        LoadIdentityPosition();
        GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_CLR0, GX_NONE);
        GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
        GX_GXSetVtxDesc(GX_VA_TEX0, GX_NONE);
        GX_GXSetZMode(depthBit ? GX_TRUE : GX_FALSE, GX_ALWAYS, depthBit ? GX_TRUE : GX_FALSE);
        GX_GXSetColorUpdate(GX_FALSE);
        GX_GXSetAlphaUpdate(GX_FALSE);
        GX_GXSetViewport(0, 0, FRAME_BUFFER_WIDTH, FRAME_BUFFER_HEIGHT, 0, 1);
        GXSetScissor(0, 0, static_cast<uint32_t>(FRAME_BUFFER_WIDTH),
                     static_cast<uint32_t>(FRAME_BUFFER_HEIGHT));
        GX_GXSetNumChans(1);
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
        GX_GXSetChanAmbColor(GX_COLOR0A0, GX_BLACK);
        GX_GXSetChanMatColor(GX_COLOR0A0, GX_BLACK);
        DrawUnitQuad(kClearedDepth, 0, false);
        GXI_LoadProjection(savedProjection, savedType);
        GX_GXSetColorUpdate(GX_TRUE);
        GX_GXSetAlphaUpdate(GX_FALSE);
    }
    if (l_ScissorInset != 0) SetInsetScissor();
}

void GXInterface::SetInsetScissor() {
    const uint32_t w = ul_ScissorWidth > 4 ? ul_ScissorWidth - 4 : 0;
    const uint32_t h = ul_ScissorHeight > 4 ? ul_ScissorHeight - 4 : 0;
    GXSetScissor(2, 2, w, h);
}

void GXInterface::Flip() {
    if (GDI_g_Hooks.pfn_HideHomeMenuIcon != nullptr) GDI_g_Hooks.pfn_HideHomeMenuIcon();
    GXI_RectangleBatcher::Flush();
    // The output turns back on with this frame's buffer, in one flush, so
    // that the two make one presentation however the retraces fall.
    const bool fadeIn = l_FadeInCounter != 0 && --l_FadeInCounter == 0;
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_FALSE);
    GXSetScissor(0, 0, static_cast<uint32_t>(FRAME_BUFFER_WIDTH),
                 static_cast<uint32_t>(FRAME_BUFFER_HEIGHT));
    GX_GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    GX_GXSetColorUpdate(GX_TRUE);
    GX_GXSetAlphaUpdate(GX_TRUE);
    GXI_FreeFX();
    // Streamed reads: the world loader gets its slice of the frame here.
    if (LOA_gb_SpeedMode && gpLoader != nullptr) gpLoader->WakeLoader();

    // The retrace waited for is one after the previous frame's flush: that
    // retrace presented it, so no flush replaces a frame not yet shown and a
    // run of a fixed length presents every frame it draws.
    // Once the post-retrace callback is gone (a program that is ending clears
    // it) no flag comes: two retraces without it end the wait, where waiting
    // for the flag would hold an ending program's last frame for ever.
    const uint32_t waitFrom = VIGetRetraceCount();
    while (l_RetraceFlag.load() == 0 && VIGetRetraceCount() - waitFrom < 2) OSSleepTicks(OS_TIMER_CLOCK / 1000);

    GXSetDispCopyGamma(GX_GM_1_0);
    GXCopyDisp(p_CurrentFrameBuffer, GX_TRUE);
    gbDrawDoneOccured.store(0);
    GXSetDrawDone();

    // The console polled with interrupts enabled so that the draw-done
    // interrupt could come in; here the callback sets an atomic flag.
    int32_t polls = 0;
    while (gbDrawDoneOccured.load() == 0) {
        OSSleepTicks(OS_TIMER_CLOCK / 1000);
        if (++polls >= GXI_Cl_DrawDonePolls) {
            OSReport("\nGPU hang !!!!!!!!!!!!");
            AbortFrame();
            break;
        }
    }
    if (fadeIn) VISetBlack(0);
    // After a hang too: the next frame is drawn into the buffer not shown.
    VISetNextFrameBuffer(p_CurrentFrameBuffer);
    {
        // Under the retrace's own lock: no retrace falls between the two.
        const BOOL level = OSDisableInterrupts();
        l_RetraceFlag.store(0);
        VIFlush();
        OSRestoreInterrupts(level);
    }
    p_CurrentFrameBuffer = p_CurrentFrameBuffer == ap_FrameBuffers[0] ? ap_FrameBuffers[1] : ap_FrameBuffers[0];
    GXI_FreeFX();
    GX_GXSetAlphaUpdate(GX_FALSE);
    GXInvalidateTexAll();
    po_FrameAllocator->FreeMarker(p_FrameMarker);
    p_FrameMarker = po_FrameAllocator->GetMarker();
}

void GXInterface::AbortFrame() {
    OSReport("Abort frame...\n");
    VISetBlack(1);
    VIFlush();
    GXSetDrawDoneCallback(nullptr);
    GXAbortFrame();
    VIWaitForRetrace();
    GXSetCopyClear({0, 0, 0, 0}, 0xFFFFFF);
    GXCopyDisp(ap_FrameBuffers[0], GX_TRUE);
    GXCopyDisp(ap_FrameBuffers[1], GX_TRUE);
    GXCopyDisp(ap_FrameBuffers[0], GX_TRUE);
    GXFlush();
    GXSetDrawDone();
    GXSetDrawDoneCallback(DrawDoneCB);
    VISetNextFrameBuffer(p_CurrentFrameBuffer);
    VISetBlack(0);
    VIFlush();
    VIWaitForRetrace();
    GXI_ResetNeutralStatesForExternalPlugins();
    GXI_HW_States_Init();
}

void GXI_DL_FreeData(void** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    _MEM_Free(*buffer);
    *buffer = nullptr;
}

void* GXInterface::GetFrameMemory(uint32_t alignment, uint32_t size) {
    return po_FrameAllocator->AllocAligned(size, alignment);
}

void GXInterface::BeforeDrawObject() {
    if (SOFT_gp_Compute != nullptr) SOFT_gp_Compute->ul_PerObject = 0;
}

void GXInterface::AfterDrawObject() {
    if (SOFT_gp_Compute != nullptr) SOFT_gp_Compute->ul_PerObject = 0;
}

void GXInterface::SetMul2X(int on) {
    GXI_RectangleBatcher::Flush();
    l_Mul2X = on;
    g_bTevDirty = 1;
}

void GXInterface::ResetLights() {
    uc_HardwareLightCount = 0;
    ul_HardwareLightMask = 0;
}

void GXInterface::SetAmbientColor(uint32_t colour) {
    GXColor ambient = BytesOf(colour);
    // White with the colour's alpha, in the word's byte order as GX takes it.
    const GXColor material = BytesOf((colour & 0xFF000000u) | 0x00FFFFFFu);
    for (GXChannelID channel : {GX_COLOR0A0, GX_COLOR1A1}) {
        GX_GXSetChanAmbColor(channel, ambient);
        GX_GXSetChanMatColor(channel, material);
    }
    ul_AmbientColor = colour;
}

void GXInterface::ModulateLightsAndAmbientWithColor(uint32_t colour) {
    uint32_t m = 0;
    LIGHT_MulColorByColor(&ul_AmbientColor, &colour, 0, 1, &m);
    GXColor ambient = BytesOf(m);
    const GXColor material = BytesOf((m & 0xFF000000u) | 0x00FFFFFFu);
    for (GXChannelID channel : {GX_COLOR0A0, GX_COLOR1A1}) {
        GX_GXSetChanAmbColor(channel, ambient);
        GX_GXSetChanMatColor(channel, material);
    }
    // The hardware keeps the product; the light objects keep their colour.
    for (uint32_t n = 0; n < GXI_Cul_HardwareLights; ++n) {
        if ((ul_HardwareLightMask & (1u << n)) == 0) continue;
        GXLightObj& light = ast_HardwareLights[n];
        const GXColor own = light.colour;
        GXColor product = own;
        const uint8_t* c = &own.r;
        const GXColor by = BytesOf(colour);
        const uint8_t* f = &by.r;
        uint8_t* p = &product.r;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(c[i] * f[i] / 255);
        GXInitLightColor(&light, product);
        GXLoadLightObjImm(&light, static_cast<GXLightID>(1u << n));
        GXInitLightColor(&light, own);
    }
}

void GXInterface::SetLight(LIGHT_tdst_Light_* light, GDI_LightType type) {
    if (light == nullptr || uc_HardwareLightCount >= GXI_Cul_HardwareLights) return;
    const uint8_t number = uc_HardwareLightCount++;
    light->uc_HardwareNumber = number;
    ul_HardwareLightMask |= 1u << number;
    GXLightObj& hw = ast_HardwareLights[number];
    const MATH_tdst_Matrix_& m = LIGHT_gst_Current.st_Matrix;
    if (static_cast<int32_t>(type) == LIGHT_Cl_SendOmni) {
        const float scale = (m.lType & MATH_Ci_Scale) != 0 ? (m.Sx + m.Sy + m.Sz) / 3.0f : 1.0f;
        const float r = light->f_Far * scale * 20.0f;
        GXInitLightAttn(&hw, 1, 0, 0, 1, 0, r > 0.0f ? 4.0f / (r * r) : 0.0f);
    } else {
        GXInitLightAttn(&hw, 1, 0, 0, 1, 0, 0);
    }
    uint32_t colour = LIGHT_gst_Current.ul_Color | 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = ((colour >> shift) & 0xFF) + 20;
        colour = (colour & ~(0xFFu << shift)) | ((v > 255 ? 255 : v) << shift);
    }
    GXInitLightColor(&hw, BytesOf(colour));
    float p[3] = {m.T.x, m.T.y, m.T.z};
    if (static_cast<int32_t>(type) == LIGHT_Cl_SendDirect) {
        // Toward the light: the reversed second axis.
        p[0] -= 100000.0f * m.Jx;
        p[1] -= 100000.0f * m.Jy;
        p[2] -= 100000.0f * m.Jz;
    }
    const Mtx& v = gs_st_Globals.st_CurrentPosMtx;
    float q[3];
    for (int r = 0; r < 3; ++r) q[r] = v[r][0] * p[0] + v[r][1] * p[1] + v[r][2] * p[2] + v[r][3];
    GXInitLightPos(&hw, q[0], q[1], q[2]);
    GXLoadLightObjImm(&hw, static_cast<GXLightID>(1u << number));
}

void GXInterface::ChangeLightColorForCartoon(LIGHT_tdst_Light_* light) {
    if (light == nullptr || light->uc_HardwareNumber >= GXI_Cul_HardwareLights) return;
    GXLightObj& hw = ast_HardwareLights[light->uc_HardwareNumber];
    GXColor own{};
    GXGetLightColor(&hw, &own);
    GXInitLightColor(&hw, GX_BLACK);
    GXLoadLightObjImm(&hw, static_cast<GXLightID>(1u << light->uc_HardwareNumber));
    // own holds the engine word's bytes from the high one down.
    const uint32_t word = static_cast<uint32_t>(own.r) << 24 | static_cast<uint32_t>(own.g) << 16 |
                          static_cast<uint32_t>(own.b) << 8 | own.a;
    uint32_t constant = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = ((word >> shift) & 0xFF) * ((ul_ObjectAmbientColor >> shift) & 0xFF) / 255;
        constant |= (c > 255 ? 255 : c) << shift;
    }
    if (pst_ComputingBuffers != nullptr) pst_ComputingBuffers->ul_ConstantColor = constant;
    ul_VertexColorMode = 0;
    ul_ConstantColorFlag = 1;
}

void GXInterface::SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t flags, int extra) {
    GXI_SetTextureBlending(texture, blending, flags, extra != 0);
}

void GXInterface::DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t flags) {
    GXI_DrawRectangle(x, y, width, height, colour, flags);
}

void GXInterface::DrawRectangle(const GDI_tdst_RectExInfo_& info) { GXI_DrawRectangleEx(info); }

void GXInterface::DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_*, MATH_tdst_Vector_*, GEO_tdst_UV_*, uint32_t) {
    (void)GXI_l_DrawElementIndexedTriangles();
}

uintptr_t GXInterface::Request(uint32_t id, uintptr_t parameter) {
    return GXI_l_Request(id, parameter);
}

void GXInterface::DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour,
                                 uint32_t flags, uint32_t extra, float width) {
    GXI_DrawLineStrips(points, count, colour, flags, extra, width);
}
