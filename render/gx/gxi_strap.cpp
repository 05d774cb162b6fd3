// The start-up warning ("strap") screen: its image file read from the disc
// into a 2 MB buffer, bound as a texture file and drawn full screen. Main
// thread during start-up, between GXI_InitStrapTextures and
// GXI_WiiStrapThread_stop.
#include <cstdio>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/text/language.h"
#include "platform/sc/sc.h"
#include "platform/dvd/dvd.h"
#include "platform/gx/mtx.h"
#include "platform/tpl/tpl.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/model/gdi_hooks.h"

// Loads a full-screen image chosen by language and aspect ratio, and draws it as one textured
// quad. Loading builds a file name, reads the file into a buffer and records its byte count;
// rendering binds the buffer as a texture palette using that count. Two image slots, A and B,
// share one palette object. Stopping frees both buffers and clears the palette, after which
// rendering returns at once.
char* splashMemA = nullptr;
char* splashMemB = nullptr;

namespace {

// Bytes read into each buffer, and the file bound over splashMemA.
uint32_t g_splashBytesA = 0;
uint32_t g_splashBytesB = 0;
TPLPalette g_splashPalette;

// The hook is optional; without one, the calls made before and during a read do nothing.
void CheckMediaError() {
    if (GDI_g_Hooks.pfn_CheckMediaError != nullptr) GDI_g_Hooks.pfn_CheckMediaError();
}

// Reads the whole file at `path` into `buffer`; the byte count, or 0.
uint32_t ReadWhole(const char* path, char* buffer) {
    CheckMediaError();
    DVDFileInfo file{};
    if (!DVDOpen(path, &file)) {
        OSReport("Can't open file '%s'\n", path);
        return 0;
    }
    // Disc reads work in multiples of 32 bytes, so a 1000-byte file reads 1024. The size check
    // uses the rounded figure because that is what lands in the buffer.
    const uint32_t rounded = (DVDGetLength(&file) + 31) & ~31u;
    if (rounded > GXI_Cul_SplashBufferBytes) {
        // The console read past its buffer here; the host refuses the file.
        OSReport("GX: '%s' is larger than the %u-byte strap buffer\n", path, GXI_Cul_SplashBufferBytes);
        DVDClose(&file);
        return 0;
    }
    // Read asynchronously so that the media hook keeps running, about once a millisecond, while
    // the disc works. Fatal and cancelled states end the wait as failures; any other unfinished
    // state keeps waiting.
    bool read = DVDReadAsyncPrio(&file, buffer, static_cast<int32_t>(rounded), 0, nullptr, 2) != 0;
    while (read && DVDGetCommandBlockStatus(&file.cb) != DVD_STATE_END) {
        const int32_t state = DVDGetCommandBlockStatus(&file.cb);
        if (state == DVD_STATE_FATAL_ERROR || state == DVD_STATE_CANCELED) {
            read = false;
            break;
        }
        CheckMediaError();
        OSSleepTicks(OSMillisecondsToTicks(1));
    }
    DVDClose(&file);
    if (!read) {
        OSReport("GX: '%s' could not be read\n", path);
        return 0;
    }
    // The true length, not the rounded one. An empty file therefore gives 0 and counts as a
    // failure for the caller.
    return DVDGetLength(&file);
}

}  // namespace

int32_t GXI_l_CurrentLocaleNumber() {
    const Language::CTerritory* territory = Language::GetCurrentTerritory();
    return territory != nullptr ? static_cast<int32_t>(territory->GetLocaleIndex(territory->GetCurrentLanguage())) : 0;
}

// Image 1, locale 3, wide gives strapA3_16x9.tpl; image 0, locale 0, not wide gives strapB0.tpl.
void GXI_SplashScreenPath(char* path, size_t size, int first, int32_t locale, bool wide) {
    std::snprintf(path, size, "strap%s%d%s.tpl", first != 0 ? "A" : "B", static_cast<int>(locale),
                  wide ? "_16x9" : "");
}

// The buffer must hold GXI_Cul_SplashBufferBytes, the limit the read checks against.
int GXI_SplashScreenLoadTex(char* buffer, int first) {
    if (buffer == nullptr) return 0;
    char path[64];
    GXI_SplashScreenPath(path, sizeof path, first, GXI_l_CurrentLocaleNumber(),
                         SCGetAspectRatio() == SC_ASPECT_RATIO_16x9);
    uint32_t bytes = ReadWhole(path, buffer);
    // The fallback goes straight to locale 0 in the normal aspect ratio, without trying the
    // normal-ratio file of the current locale.
    if (bytes == 0) {
        GXI_SplashScreenPath(path, sizeof path, first, 0, false);
        bytes = ReadWhole(path, buffer);
        if (bytes == 0) return 0;
    }
    (first != 0 ? g_splashBytesA : g_splashBytesB) = bytes;
    return 1;
}

int GXI_InitStrapTextures() {
    // Disc reads need a 32-byte-aligned destination.
    splashMemA = static_cast<char*>(_MEM_p_AllocAlign(GXI_Cul_SplashBufferBytes, 32, "GX strap"));
    if (splashMemA == nullptr) {
        OSReport("GX: no memory for the strap image\n");
        return 0;
    }
    if (GXI_SplashScreenLoadTex(splashMemA, 1) == 0) {
        // Freed and set to null, so a later render finds no image and draws nothing.
        _MEM_Free(splashMemA);
        splashMemA = nullptr;
        return 0;
    }
    return 1;
}

void GXI_SplashScreenRender(int first, int alreadyBound) {
    char* image = first != 0 ? splashMemA : splashMemB;
    if (image == nullptr) return;
    const GXRenderModeObj& mode = *g_pst_mode;
    GX_GXSetViewport(0, 0, mode.fbWidth, mode.efbHeight, 0, 1);
    GXSetScissor(0, 0, mode.fbWidth, mode.efbHeight);
    GX_GXSetCullMode(GX_CULL_NONE);
    Mtx44 ortho;
    // Top is -1 and bottom is 1, so y grows downwards and the texture's first row, at y = -1,
    // lands at the top of the screen.
    C_MTXOrtho(ortho, -1, 1, -1, 1, 0, 1);
    GXI_LoadProjection(ortho, GX_ORTHOGRAPHIC);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    // Keeps the stored current matrix equal to the one just loaded into GX_PNMTX0.
    std::memcpy(gs_st_Globals.st_CurrentPosMtx, gs_st_Globals.st_Identity, sizeof(Mtx));

    // Positions in GX_VTXFMT0 are now two floats and stay so after this draw; code that sends
    // three must set the format again.
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XY, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GX_GXSetNumChans(1);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_NONE, GX_AF_NONE);
    GX_GXSetChanAmbColor(GX_COLOR0A0, GX_WHITE);
    GX_GXSetChanMatColor(GX_COLOR0A0, GX_WHITE);
    GX_GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GX_GXSetColorUpdate(GX_TRUE);

    // Pass alreadyBound only when the last bind was for this same image, since binding the other
    // one replaces the shared palette.
    if (alreadyBound == 0) {
        const uint32_t bytes = first != 0 ? g_splashBytesA : g_splashBytesB;
        const TPLResult bound = TPLBind(&g_splashPalette, image, bytes);
        if (bound != TPLResult::Ok) OSReport("GX: the strap image is not a texture file\n");
    }
    GXTexObj texture;
    if (!TPLGetGXTexObjFromPalette(&g_splashPalette, &texture, 0)) return;
    GXLoadTexObj(&texture, GX_TEXMAP0);

    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition2f32(-1, -1);
    GXTexCoord2f32(0, 0);
    GXPosition2f32(1, -1);
    GXTexCoord2f32(1, 0);
    GXPosition2f32(1, 1);
    GXTexCoord2f32(1, 1);
    GXPosition2f32(-1, 1);
    GXTexCoord2f32(0, 1);
    GXEnd();
}

void GXI_WiiStrapThread_stop() {
    // The palette was bound over these buffers, so it is cleared along with them.
    g_splashPalette = TPLPalette{};
    _MEM_Free(splashMemA);
    _MEM_Free(splashMemB);
    splashMemA = nullptr;
    splashMemB = nullptr;
    g_splashBytesA = g_splashBytesB = 0;
}
