// The error screen and its debug text. The ROM font is not loaded on the host
// yet, so only the black cover and the text set-up reach GX; the cursor
// moves exactly as with the font.
#include "render/gx/gxi_err.h"

#include <cstring>
#include <string>

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

void* FontData = nullptr;
float g_FontScale = 1.0f;
uint32_t packed_color = 0;
OSMutex gGXI_GPMutex{};
int32_t gi_crash = 0;
int32_t gi_crashX = 0;
int32_t gi_crashY = 0;
int32_t gi_crashH = GXI_Cl_ErrLineHeight;

namespace {

bool ThreadsRun() { return OSGetCurrentThread() != nullptr; }

}  // namespace

void GXI_ErrBegin() {
    if (ThreadsRun()) {
        if (!gGXI_GPMutex.initialised) OSInitMutex(&gGXI_GPMutex);
        OSLockMutex(&gGXI_GPMutex);
    }
    if (GXI_pst_Device != nullptr) GXI_pst_Device->BeforeDisplay();
    gs_st_Globals.f_ScreenWidth = FRAME_BUFFER_WIDTH;
    gs_st_Globals.f_ScreenHeight = FRAME_BUFFER_HEIGHT;
    gi_crash = 1;
    gi_crashX = static_cast<int32_t>(FRAME_BUFFER_WIDTH * 0.05f);
    gi_crashY = 0;
    gi_crashH = GXI_Cl_ErrLineHeight;
    VISetBlack(0);
    VIFlush();
    GXI_DrawRectangle(0, 0, 1, 1, 0, 0);
}

void GXI_ErrEnd() {
    if (GXI_pst_Device != nullptr) GXI_pst_Device->Flip();
    if (ThreadsRun() && gGXI_GPMutex.initialised) OSUnlockMutex(&gGXI_GPMutex);
}

void GXI_ErrPrint(const char* text) {
    if (text == nullptr) return;
    const std::string all(text);
    for (size_t at = 0; at < all.size(); at += GXI_Cl_ErrLineChars) {
        const std::string piece = all.substr(at, GXI_Cl_ErrLineChars);
        GXI_DrawText(gi_crashX, gi_crashY, piece.c_str(), 0, 0, 0, 0);
        gi_crashY += gi_crashH;
    }
}

void GXI_ErrPrintVC(const char* text) {
    if (text == nullptr) {
        gi_crashY -= gi_crashH;
        return;
    }
    // Without the ROM font every glyph is 0 wide: the text centres on x.
    const int32_t width = 0;
    gi_crashX = static_cast<int32_t>((gs_st_Globals.f_ScreenWidth - width) * 0.5f);
    GXI_DrawText(gi_crashX, gi_crashY, text, 0, 0, 4, 4);
    gi_crashY += gi_crashH;
}

void GXI_DrawText(int x, int y, const char* text, long, long colour, long tevKind,
                  long blendKind) {
    if (text == nullptr || text[0] == '\0') return;
    packed_color = (static_cast<uint32_t>(colour) & ~0xFFu) | 0xFFu;
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    Mtx44 saved;
    std::memcpy(saved, gs_st_Globals.st_Projection, sizeof saved);
    const GXProjectionType savedType = gs_st_Globals.e_ProjectionType;
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GX_GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_FALSE);
    GX_GXSetCullMode(GX_CULL_NONE);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_POS, GX_POS_XY, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    switch (blendKind) {
    case 0: GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP); break;
    case 1: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP); break;
    case 4: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); break;
    case 5: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_EQUIV); break;
    default: break;
    }
    gs_st_Globals.l_FogEnabled = 0;
    GX_GXSetNumChans(1);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GX_GXSetNumTexGens(1);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    const bool blendOp = tevKind == 0 || tevKind == 1 || tevKind == 4 || tevKind == 5;
    GX_GXSetTevOp(GX_TEVSTAGE0, blendOp ? GX_BLEND : GX_MODULATE);
    // The glyphs are drawn only with the ROM font loaded (not on the host yet).
    (void)x;
    (void)y;
    GXI_LoadProjection(saved, savedType);
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
}

void DrawCell(int, int, int, int) {
    // Nothing without the ROM font.
}
