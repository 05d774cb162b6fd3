// The after-effects that smear the picture: depth of field, big blur, smooth
// blur, motion blur, motion smooth, zoom smooth and remanence. Each is a few
// frame-buffer copies and full-screen quads (gxi_afterfx.cpp).
#include <algorithm>
#include <cmath>

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_afterfx.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

namespace {

// Iterated effects stop once their step is under a pixel of a 640-wide
// screen, whatever the frame size.
constexpr float kSmallestStep = 0.0015625f;

GXTexObj* Tex(int descriptor) { return &g_AfterFXTextures[descriptor]; }

// Truncates towards zero, so a positive and a negative fraction of equal size move by the same
// number of pixels.
int Pixels(float fraction, uint16_t size) { return static_cast<int>(fraction * static_cast<float>(size)); }

// All coordinate outputs copy the one coordinate sent per vertex, so a single quad can read the
// depth and colour textures at the same place. White in the channel makes the rasterised alpha 1.
void TexturedVertices(uint8_t texGens) {
    GXI_AE_TexturedVertices();
    GX_GXSetNumTexGens(texGens);
    for (uint8_t i = 0; i < texGens; ++i)
        GXSetTexCoordGen(static_cast<GXTexCoordID>(i), GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetNumChans(1);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_CLAMP, GX_AF_NONE);
    GX_GXSetChanMatColor(GX_COLOR0A0, GX_WHITE);
    GX_GXSetChanAmbColor(GX_COLOR0A0, GX_WHITE);
}

// The 24-bit hardware depth of a view distance.
uint32_t HardwareDepth(double z, double nearZ, double farZ) {
    // Distances at or behind the eye count as depth 0, and equal planes are caught before they
    // would divide by zero.
    if (z <= 0.0 || farZ == nearZ) return 0;
    // The near plane maps to 0 and the far plane to 16777215, unevenly between them: with planes
    // at 1 and 100, a distance of 2 already gives 8473340. The clamp must come before the cast, as
    // a value outside the integer's range has no defined conversion.
    const double d = 16777215.0 * (farZ * (z - nearZ) / (farZ - nearZ)) / z;
    return static_cast<uint32_t>(std::clamp(d, 0.0, 16777215.0));
}

}  // namespace

// Builds a chain of ever smaller copies of the scene, paints the smallest over the whole frame,
// then paints sharper ones where the depth is nearer than a threshold. The third argument has no
// effect. The depth copy uses the same bytes as descriptor 0, so its picture is lost.
void GXI_AE_DepthBlur(float zStart, float zEnd, float) {
    for (void* level : g_DOFMemory)
        if (level == nullptr) return;  // a chain that did not fit the block
    if (g_DepthMemory == nullptr || GXI_pst_Device == nullptr) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    GXSetScissor(0, 0, w, h);
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    // Z24X8 takes 4 bytes per texel like RGBA8, so g_DepthTexture can read the depth bytes as
    // colour channels. Both copies must precede the quads below, which draw over the frame buffer.
    GXI_AE_Copy(0, 0, w, h, g_DepthMemory, w, h, GX_TF_Z24X8, GX_FALSE);
    GXI_AE_Copy(0, 0, w, h, g_DOFMemory[0], w, h, GX_TF_RGB565, GX_FALSE);

    // The smaller levels, each drawn from the one before into the corner.
    TexturedVertices(1);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    // The output is the texture colour alone, so each step is a plain scaled redraw and the blur
    // comes from the shrinking.
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_RASA);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    g_bTevDirty = 1;
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GXSetDither(GX_FALSE);
    float s = 0.74f;
    for (int level = 1; level < GXI_Cl_DOFLevels; ++level) {
        GXLoadTexObj(&g_DOFTextures[level - 1], GX_TEXMAP0);
        // The previous level is squeezed into the top-left corner, about 473 x 331 pixels of a 640
        // x 448 frame for level 1, and that rectangle is copied out as the next level. The corner
        // is scratch space, painted over once the chain is done.
        GXI_AE_ScreenQuad(s, s, 0, 0, 1, 1);
        GXI_AE_Copy(0, 0, static_cast<uint16_t>(w * s), static_cast<uint16_t>(h * s), g_DOFMemory[level],
                    GXGetTexObjWidth(&g_DOFTextures[level]), GXGetTexObjHeight(&g_DOFTextures[level]),
                    GX_TF_RGB565, GX_FALSE);
        s *= 0.74f;
    }

    // The most blurred level everywhere.
    TexturedVertices(2);
    // Depth stays in map 0 for the threshold passes; this first quad reads map 1 only. Blending is
    // still off, so it replaces the whole frame, scratch corner included.
    GXLoadTexObj(&g_DepthTexture, GX_TEXMAP0);
    GXLoadTexObj(&g_DOFTextures[3], GX_TEXMAP1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR0A0);
    GXI_AE_ScreenQuad(1, 1, 0, 0, 1, 1);

    // The sharper levels where the depth lies before each threshold.
    const double nearZ = GXI_pst_Device->st_Camera.f_NearPlane, farZ = GXI_pst_Device->st_Camera.f_FarPlane;
    GXColor thresholds[3];
    for (int i = 0; i < 3; ++i) {
        // The thresholds are the start, the middle and the end: 10 and 30 give 10, 20 and 30.
        const double z = zStart + i * (static_cast<double>(zEnd) - zStart) / 2.0;
        const uint32_t d = HardwareDepth(z, nearZ, farZ);
        // The 24-bit comparison takes blue as the highest byte and red as the lowest, so a depth
        // of 0x123456 is stored as red 0x56, green 0x34 and blue 0x12.
        thresholds[i] = GXColor{static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8),
                                static_cast<uint8_t>(d >> 16), 0};
    }
    GXSetNumTevStages(2);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL);
    // Swap table 3 reorders the depth texel's channels. The comparison needs them in the
    // thresholds' order, with the highest depth byte in blue.
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP3);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR0A0);
    GXSetTevSwapMode(GX_TEVSTAGE1, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXSetTevKAlphaSel(GX_TEVSTAGE1, GX_TEV_KASEL_1);
    // When the threshold is greater than the depth, the stage outputs the level's colour with
    // alpha 1, otherwise zero with alpha 0. The blend then either replaces the pixel or leaves it.
    GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_C0, GX_CC_CPREV, GX_CC_TEXC, GX_CC_ZERO);
    GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_A0, GX_CA_APREV, GX_CA_KONST, GX_CA_ZERO);
    GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_COMP_BGR24_GT, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
    const float pu = 1.0f / static_cast<float>(w), pv = 1.0f / static_cast<float>(h);
    // The order runs from blurred to sharp because the areas are nested. With thresholds 10, 20
    // and 30, a pixel at 15 takes level 2 and then level 1, one at 5 ends with the sharp level 0,
    // and one at 35 keeps level 3.
    for (int level = 2; level >= 0; --level) {
        GXSetTevColor(GX_TEVREG0, thresholds[level]);
        GXLoadTexObj(&g_DOFTextures[level], GX_TEXMAP1);
        // Depth and colour are read with the same one-pixel offset, so they stay aligned; clamping
        // fills the coordinates below 0.
        GXI_AE_ScreenQuad(1, 1, -pu, -pv, 1 - pu, 1 - pv);
    }
    // Back to the one-stage state the shadow believes in.
    GXSetNumTevStages(1);
    GX_GXSetNumTevStages(1);
    g_bTevDirty = 1;
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXI_AE_RestoreCopyFilter();
}

// Each pass copies the frame, including the previous pass's blur, and spreads it by half the
// distance. A factor of 0.02 runs at 0.02, 0.01, 0.005 and 0.0025, then stops. The second argument
// has no effect, and a factor of zero or less draws nothing.
void GXI_AE_BigBlur(float factor, int32_t) {
    if (!GXI_AE_HasTexture(0)) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    g_bUseMask = GXI_Cuc_UseMaskPassAlpha;
    bool copied = false;
    for (float d = factor; d > kSmallestStep; d /= 2) {
        GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
        copied = true;
        GXI_AE_CrossTaps(d);
    }
    g_bUseMask = 0;
    if (copied) GXI_AE_RestoreCopyFilter();
}

// Shrinks the scene to an eighth, blurs it there, brings it back to a quarter and mixes it over
// the original by factor. The frame buffer is the work area, so all four textures are checked
// before anything is drawn.
void GXI_AE_SmoothBlur(float factor) {
    for (int descriptor : {0, 6, 17, 18})
        if (!GXI_AE_HasTexture(descriptor)) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    float saved[6];
    GXGetViewportv(saved);
    GX_GXSetAlphaUpdate(GX_TRUE);
    GXInvalidateTexAll();
    GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
    GXI_AE_CopyTo(18, 0, 0, w, h, GX_TRUE);

    // Quads span the unit square, so shrinking the viewport is what scales them. It scales the
    // pixel offsets as well: 1 of 640 inside an 80-pixel view moves the quad by an eighth of a
    // pixel.
    const auto view = [](uint32_t x, uint32_t y, uint32_t vw, uint32_t vh) {
        GX_GXSetViewport(static_cast<float>(x), static_cast<float>(y), static_cast<float>(vw), static_cast<float>(vh),
                         0, 1);
    };
    const uint16_t w2 = w / 2, h2 = h / 2, w4 = w / 4, h4 = h / 4, w8 = w / 8, h8 = h / 8;
    view(0, 0, w2, h2);
    GXSetScissor(0, 0, w2, h2);
    GXI_AE_DrawTexture(Tex(18), GX_BL_ONE, GX_BL_ZERO, GX_WHITE);
    GXI_AE_CopyTo(6, 0, 0, w2, h2, GX_TRUE);

    // The work areas lie side by side with gaps: at 640 wide, the quarter picture starts at 352
    // and the eighth at 528. The quarter picture must survive the eighth-size work, because it is
    // blended into again later.
    const uint16_t x4 = w2 + 32, x8 = w2 + 32 + w4 + 16;
    view(x4, 0, w4, h4);
    GXSetScissor(x4, 0, w4, h4);
    GXI_AE_DrawTexture(Tex(6), GX_BL_ONE, GX_BL_ZERO, GX_WHITE);
    GXI_AE_CopyTo(17, x4, 0, w4, h4, GX_TRUE);

    const GXColor half = {255, 255, 255, 128};
    g_bUseMask = GXI_Cuc_UseMaskPassAlpha;
    view(x8, 0, w8, h8);
    GXSetScissor(w2 + 32 + w4, 0, w8 + 32, h8 + 32);
    GXI_AE_DrawTexture(Tex(17), GX_BL_ONE, GX_BL_ZERO, GX_WHITE, -1, -1);
    // Each half-alpha layer halves what is below it, so descriptor 17 ends with about a quarter
    // and the two layers of 6 with a quarter and a half.
    GXI_AE_DrawTexture(Tex(6), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, half, 1, 0);
    GXI_AE_DrawTexture(Tex(6), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, half, 0, 1);
    GXI_AE_CopyTo(17, x8, 0, w8, h8, GX_FALSE);

    view(x4, 0, w4, h4);
    GXSetScissor(w2, 0, w4 + 64, h4 + 64);
    // These layers go over the quarter-size picture still in this area, which keeps about an
    // eighth of the result.
    GXI_AE_DrawTexture(Tex(17), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, half, -1, -1);
    GXI_AE_DrawTexture(Tex(17), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, half, 1, 0);
    GXI_AE_DrawTexture(Tex(17), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, half, 0, 1);
    GXI_AE_CopyTo(6, x4, 0, w4, h4, GX_FALSE);

    GX_GXSetViewport(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5]);
    GXSetScissor(0, 0, w, h);
    g_bUseMask = 0;
    // Descriptors 6 and 17 were rewritten after being read, so cached texels from their earlier
    // contents must go before the final draw.
    GXInvalidateTexAll();

    // Puts the untouched scene back over the work areas; without it they would show through the
    // weighted blend.
    GXI_AE_DrawTexture(Tex(0), GX_BL_ONE, GX_BL_ZERO, GX_WHITE);
    // The factor is a share from 0 to 1; 0.5 gives an alpha of 127.
    const GXColor weight = {255, 255, 255, static_cast<uint8_t>(static_cast<int>(255 * factor))};
    g_bUseMask = GXI_Cuc_UseMaskPassAlpha;
    GXI_AE_DrawTexture(Tex(6), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, weight);
    g_bUseMask = 0;
    GXI_AE_RestoreCopyFilter();
}

// Descriptor 0 carries the result of the previous call. It is blended over the new frame and the
// mixture is copied back, so older frames fade step by step: at 0.5 a frame weighs about a half,
// then a quarter. Other writes to those bytes between calls change the trail.
void GXI_AE_MotionBlur(float factor) {
    if (!GXI_AE_HasTexture(0)) return;
    const int alpha = static_cast<int>(std::min(255.0f, 255.0f * factor));
    GX_WORK_COLOR = GXColor{255, 255, 255, static_cast<uint8_t>(alpha)};
    g_bUseMask = GXI_Cuc_UseMaskPassAlpha;
    GXI_AE_DrawTexture(Tex(0), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_WORK_COLOR);
    g_bUseMask = 0;
    GXI_AE_CopyTo(0, 0, 0, GXI_AE_Width(), GXI_AE_Height(), GX_FALSE);
    GXI_AE_RestoreCopyFilter();
}

// Each pass averages two copies shifted in opposite directions, then halves the distance. A shift
// of 0.01 by 0 runs three passes, at 0.01, 0.005 and 0.0025. The signs are dropped, so the smear
// follows one diagonal whatever direction was given.
void GXI_AE_MotionSmooth(float factorX, float factorY) {
    if (!GXI_AE_HasTexture(0)) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    float x = std::fabs(factorX), y = std::fabs(factorY);
    bool copied = false;
    while (x * x + y * y > kSmallestStep * kSmallestStep) {
        GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
        copied = true;
        // The colour 128 scales each copy to about half; the first replaces the picture and the
        // second is added, so brightness is kept.
        GXI_AE_SendTextureToFrameBuffer(Tex(0), GX_BL_ONE, GX_BL_ZERO, GXColor{128, 128, 128, 128},
                                        GXColor{128, 128, 128, 128}, Pixels(x, w), Pixels(-y, h), 0, 0, 0, 1, 1, 1);
        GXI_AE_SendTextureToFrameBuffer(Tex(0), GX_BL_ONE, GX_BL_ONE, GXColor{128, 128, 128, 255},
                                        GXColor{128, 128, 128, 255}, Pixels(-x, w), Pixels(y, h), 0, 0, 0, 1, 1, 1);
        x /= 2;
        y /= 2;
    }
    if (copied) GXI_AE_RestoreCopyFilter();
}

// Four passes average the frame with an enlarged copy of itself, about the centre of the screen;
// the centre and rotation arguments have no effect. A factor of 0.8 starts with an inset of 0.1,
// an enlargement of 1.25, and the inset halves each pass.
void GXI_AE_ZoomSmooth(float factor, float, float, int32_t) {
    if (!GXI_AE_HasTexture(0)) return;
    float a = factor / 8;
    for (int i = 0; i < 4; ++i) {
        GXI_AE_CopyTo(0, 0, 0, GXI_AE_Width(), GXI_AE_Height(), GX_FALSE);
        GXI_AE_SendTextureToFrameBuffer(Tex(0), GX_BL_ONE, GX_BL_ZERO, GX_WHITE, GX_GREY, 0, 0, 0, 0, 0, 1, 1, 0);
        GXI_AE_SendTextureToFrameBuffer(Tex(0), GX_BL_ONE, GX_BL_ONE, GX_WHITE, GX_GREY, 0, 0, a, a, 0, 1, 1, 0);
        a /= 2;
    }
    GXI_AE_RestoreCopyFilter();
}

// Adds a blurred glow of the scene to the scene itself. A negative factor inverts the picture
// before the blur, and strengths up to 0.05 either way do nothing. The saved scene survives the
// blur because GXI_AE_BigBlur writes only descriptor 0.
void GXI_AE_Remanence(float factor) {
    if (std::fabs(factor) <= 0.05f) return;
    GXTexObj saved;
    if (!GXI_AE_SceneTexture(&saved)) return;
    const uint8_t colourUpdate = g_GXI_HW_States.uc_ColorUpdate, alphaUpdate = g_GXI_HW_States.uc_AlphaUpdate;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    // This copy keeps the copy filter and dither as they are.
    GXSetTexCopySrc(0, 0, w, h);
    GXSetTexCopyDst(w, h, GX_TF_RGB565, GX_FALSE);
    GXCopyTex(GXGetTexObjData(&saved), GX_FALSE);
    GXPixModeSync();
    if (factor < 0) {
        factor = -factor;
        // White times one minus the destination, with nothing of the old picture kept, gives the
        // negative.
        GXI_AE_SendColorQuadToFrameBuffer(GXColor{255, 255, 255, 0}, GX_BM_BLEND, GX_BL_INVDSTCLR, GX_BL_ZERO,
                                          GX_LO_NOOP);
    }
    factor = std::min(factor, 1.0f);
    GXI_AE_BigBlur(0.02f, 0);
    const auto g = static_cast<uint8_t>(static_cast<int>(255 * factor));
    // The destination is multiplied by 1 + g/255, brightening the blur before it is mixed.
    GXI_AE_SendColorQuadToFrameBuffer(GXColor{g, g, g, 0}, GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_ONE, GX_LO_NOOP);
    // The result is the saved scene plus the blur times g/255. At a factor of 0.5 the blur is
    // scaled by about 1.5 and then 0.5, so roughly 0.75 of it is added, short of saturation.
    GXI_AE_SendTextureToFrameBuffer(&saved, GX_BL_ONE, GX_BL_SRCALPHA, GX_WHITE, GXColor{255, 255, 255, g}, 0, 0, 0,
                                    0, 0, 1, 1, 0);
    GX_GXSetColorUpdate(colourUpdate);
    GX_GXSetAlphaUpdate(alphaUpdate);
}
