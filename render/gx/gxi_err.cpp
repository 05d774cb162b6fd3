// The error screen and its debug text in the ROM font (platform/font's
// stand-in on the host): one textured quad per character, the glyph's
// intensity blending the vertex colour towards white.
#include "render/gx/gxi_err.h"

#include <cstring>
#include <string>

#include "engine/base/mem.h"
#include "platform/font/font.h"
#include "platform/tpl/tpl.h"

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

// Draws an error screen and its text with the console's ROM font. GXI_ErrBegin takes the mutex,
// prepares the frame and resets the text cursor; the print calls draw at that cursor and move it;
// GXI_ErrEnd flips the frame and releases the mutex, so they belong in that order. GXI_DrawText
// sets up GX and hands each character to DrawCell, which reads the vertex colour and the font
// scale from globals. Glyphs appear only once GXI_alloc_font has loaded the font.
void* FontData = nullptr;
float g_FontScale = 1.0f;
uint32_t packed_color = 0;
OSMutex gGXI_GPMutex{};
int32_t gi_crash = 0;
int32_t gi_crashX = 0;
int32_t gi_crashY = 0;
int32_t gi_crashH = GXI_Cl_ErrLineHeight;
GXTexObj g_TexObj;
static_assert(GXI_Cul_FontBytes == OS_FONT_SIZE_ANSI);

namespace {

// A mutex is owned by a thread, so without a current thread GXI_ErrBegin and GXI_ErrEnd leave the
// lock out.
bool ThreadsRun() { return OSGetCurrentThread() != nullptr; }

const OSFontHeader* Font() { return static_cast<const OSFontHeader*>(FontData); }

// A glyph's advance in pixels at the current scale, before truncation.
float Advance(int32_t glyphWidth) { return static_cast<float>(glyphWidth) * g_FontScale * 0.92f; }

}  // namespace

void GXI_alloc_font() {
    // A repeated call keeps the loaded font. After a failure the pointer is null again, so a later
    // call retries.
    if (FontData != nullptr) return;
    FontData = _MEM_p_AllocAlign(GXI_Cul_FontBytes, 32, "ROM font");
    if (FontData == nullptr) {
        OSReport("GX: no memory for the ROM font\n");
        return;
    }
    if (!OSInitFont(static_cast<OSFontHeader*>(FontData))) {
        // Without the font the error screens show their black cover only.
        _MEM_Free(FontData);
        FontData = nullptr;
    }
}

void GXI_free_font() {
    _MEM_Free(FontData);
    // Null makes later text draw nothing and lets GXI_alloc_font load the font again.
    FontData = nullptr;
}

void GXI_ErrBegin() {
    if (ThreadsRun()) {
        if (!gGXI_GPMutex.initialised) OSInitMutex(&gGXI_GPMutex);
        OSLockMutex(&gGXI_GPMutex);
    }
    if (GXI_pst_Device != nullptr) GXI_pst_Device->BeforeDisplay();
    // DrawCell divides pixel positions by this size, so it has to match the frame buffer being
    // drawn.
    gs_st_Globals.f_ScreenWidth = FRAME_BUFFER_WIDTH;
    gs_st_Globals.f_ScreenHeight = FRAME_BUFFER_HEIGHT;
    gi_crash = 1;
    gi_crashX = static_cast<int32_t>(FRAME_BUFFER_WIDTH * 0.05f);
    gi_crashY = 0;
    gi_crashH = GXI_Cl_ErrLineHeight;
    VISetBlack(0);
    // The VISetBlack change takes effect only after a flush.
    VIFlush();
    GXI_DrawRectangle(0, 0, 1, 1, 0, 0);
}

void GXI_ErrEnd() {
    // Flipped while the mutex is still held, so no other holder can start its screen before this
    // one is out.
    if (GXI_pst_Device != nullptr) GXI_pst_Device->Flip();
    if (ThreadsRun() && gGXI_GPMutex.initialised) OSUnlockMutex(&gGXI_GPMutex);
}

void GXI_ErrPrint(const char* text) {
    if (text == nullptr) return;
    const std::string all(text);
    // Cut by count, not at words: 130 characters give pieces of 60, 60 and 10 and move the cursor
    // down 3 lines. An empty string takes no line.
    for (size_t at = 0; at < all.size(); at += GXI_Cl_ErrLineChars) {
        const std::string piece = all.substr(at, GXI_Cl_ErrLineChars);
        GXI_DrawText(gi_crashX, gi_crashY, piece.c_str(), 0, 0, 0, 0);
        gi_crashY += gi_crashH;
    }
}

void GXI_ErrPrintVC(const char* text) {
    if (text == nullptr) {
        // Null steps back up a line, so the next print lands on the row of the previous one.
        gi_crashY -= gi_crashH;
        return;
    }
    // Without the ROM font every glyph is 0 wide: the text centres on x.
    float sum = 0.0f;
    if (Font() != nullptr) {
        for (const char* p = text; *p != '\0';) {
            int32_t glyph = 0;
            p = OSGetFontWidth(p, &glyph);
            sum += Advance(glyph);
        }
    }
    const int32_t width = static_cast<int32_t>(sum);
    // A text 184 pixels wide on a 640 pixel screen starts at (640 - 184) / 2 = 228.
    gi_crashX = static_cast<int32_t>((gs_st_Globals.f_ScreenWidth - width) * 0.5f);
    // Blend kind 4 adds to the picture, so the black around the glyphs leaves it unchanged.
    GXI_DrawText(gi_crashX, gi_crashY, text, 0, 0, 4, 4);
    gi_crashY += gi_crashH;
}

void GXI_DrawText(int x, int y, const char* text, long, long colour, long tevKind,
                  long blendKind) {
    if (text == nullptr || text[0] == '\0') return;
    // The low byte is alpha and is forced opaque: colour 0 becomes 0x000000FF, a black that the
    // glyph intensity then lightens.
    packed_color = (static_cast<uint32_t>(colour) & ~0xFFu) | 0xFFu;
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    Mtx44 saved;
    // GXI_LoadProjection overwrites the recorded projection, so matrix and type are copied before
    // the unit one goes in.
    std::memcpy(saved, gs_st_Globals.st_Projection, sizeof saved);
    const GXProjectionType savedType = gs_st_Globals.e_ProjectionType;
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GX_GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_FALSE);
    GX_GXSetCullMode(GX_CULL_NONE);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    // Format 7 lies outside the six that GXI_HW_States_Init fills, so changing it leaves those
    // alone. It must match what DrawCell writes for each vertex: two floats, a colour word, two
    // floats.
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_POS, GX_POS_XY, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(GX_VTXFMT7, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    switch (blendKind) {
    case 0: GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP); break;
    case 1: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP); break;
    case 4: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); break;
    case 5: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_EQUIV); break;
    // Other kinds keep the blend mode already in force.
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
    if (const OSFontHeader* font = Font()) {
        int32_t advance = 0;
        for (const char* p = text; *p != '\0';) {
            void* sheet = nullptr;
            int32_t cellX = 0, cellY = 0, glyph = 0;
            p = OSGetFontTexture(p, &sheet, &cellX, &cellY, &glyph);
            // Characters may lie on different sheets, so the texture is bound anew for each one.
            GXInitTexObj(&g_TexObj, sheet, font->sheetWidth, font->sheetHeight,
                         static_cast<GXTexFmt>(font->sheetFormat), GX_CLAMP, GX_CLAMP, GX_FALSE);
            GXLoadTexObj(&g_TexObj, GX_TEXMAP0);
            GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
            DrawCell(x + advance, y, cellX, cellY);
            // Truncated per glyph: a width of 20 at scale 1 gives 18.4 and steps 18, so a line can
            // end a little short of the width GXI_ErrPrintVC measured.
            advance += static_cast<int32_t>(Advance(glyph));
        }
    }
    GXI_LoadProjection(saved, savedType);
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
}

// Turns pixels into fractions of the screen to suit the unit projection: x 320 of 640 becomes 0.5.
// The sheet, packed_color and vertex format 7 must be set up beforehand, as GXI_DrawText does.
void DrawCell(int x, int y, int cellX, int cellY) {
    const OSFontHeader* font = Font();
    if (font == nullptr) return;
    const float sw = gs_st_Globals.f_ScreenWidth, sh = gs_st_Globals.f_ScreenHeight;
    const float x0 = static_cast<float>(x) / sw, y0 = static_cast<float>(y) / sh;
    const float x1 = (static_cast<float>(x) + font->cellWidth * g_FontScale) / sw;
    // The texture still spans the full cell, so 0.8 squeezes the glyph instead of cropping it: a
    // cell 24 high covers 19.2 pixels at scale 1.
    const float y1 = (static_cast<float>(y) + 0.8f * font->cellHeight * g_FontScale) / sh;
    const float u0 = static_cast<float>(cellX) / font->sheetWidth;
    const float v0 = static_cast<float>(cellY) / font->sheetHeight;
    const float u1 = static_cast<float>(cellX + font->cellWidth) / font->sheetWidth;
    const float v1 = static_cast<float>(cellY + font->cellHeight) / font->sheetHeight;
    const float corners[4][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}};
    GXBegin(GX_QUADS, GX_VTXFMT7, 4);
    for (const auto& c : corners) {
        GXPosition2f32(c[0], c[1]);
        GXColor1u32(packed_color);
        GXTexCoord2f32(c[2], c[3]);
    }
    GXEnd();
}
