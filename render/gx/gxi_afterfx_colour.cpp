// The after-effects that change the light and colour of the picture: glow,
// god ray (nothing on this device), monochromatic tint, colour balance,
// brightness and contrast. Built from the copies and quads of
// gxi_afterfx.cpp.
#include <algorithm>
#include <cmath>

#include "render/gx/gxi_afterfx.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/model/soft.h"

namespace {

GXTexObj* Tex(int descriptor) { return &g_AfterFXTextures[descriptor]; }

// A parameter as a colour byte: (int)(255 f) keeping its low eight bits, so
// 16.0 gives 240; values too large for an integer (or not numbers) give 0
// instead of an undefined conversion.
uint8_t ByteOf(float f) {
    // The conversion drops the fraction toward zero and wraps in both directions: 1.01 gives 257
    // and so 1, while -0.5 gives -127 and so 129.
    const double v = std::trunc(255.0 * static_cast<double>(f));
    // Written as a negated "less than" so that a NaN, which fails the comparison, is turned away
    // before the cast as well.
    if (!(std::fabs(v) < 2147483648.0)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF);
}

// The negative of the frame: 255 x (1 - destination).
void Negative(uint8_t alpha) {
    GXI_AE_SendColorQuadToFrameBuffer(GXColor{255, 255, 255, alpha}, GX_BM_BLEND, GX_BL_INVDSTCLR, GX_BL_ZERO,
                                      GX_LO_NOOP);
}

}  // namespace

// The frame is saved twice, as a plain scene and in texture 0. Both are added onto the frame to
// make the bright source, which is blurred in place; then the scene is drawn back and the blur
// laid over it. Without texture 0 or a scene texture it returns before changing any state.
void GXI_AE_Glow(float spread, float additiveIntensity, float blurKernel) {
    GXTexObj scene;
    if (!GXI_AE_HasTexture(0) || !GXI_AE_SceneTexture(&scene)) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    float saved[6];
    GXGetViewportv(saved);
    // Alpha writes stay on so that the quads leave an alpha in the frame, which the DSTALPHA blend
    // below reads.
    GX_GXSetAlphaUpdate(GX_TRUE);
    GXI_AE_Copy(0, 0, w, h, GXGetTexObjData(&scene), w, h, GX_TF_RGB565, GX_FALSE);
    GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
    GXI_AE_RestoreCopyFilter();
    GX_GXSetViewport(saved[0], saved[1], saved[2], saved[3], saved[4], saved[5]);
    GXSetScissor(0, 0, w, h);

    const uint8_t k = ByteOf(additiveIntensity), s = ByteOf(spread);
    GX_WORK_COLOR = GXColor{k, k, k, k};
    GXI_AE_DrawTexture(Tex(0), GX_BL_SRCALPHA, GX_BL_ONE, GX_WORK_COLOR);
    GX_WORK_COLOR = GXColor{255, 255, 255, s};
    GXI_AE_DrawTexture(&scene, GX_BL_DSTALPHA, GX_BL_ONE, GX_WORK_COLOR);

    // The glow spread by the four-tap cross, each tap also weighted by the
    // copied alpha (the quad stays in its normal mode).
    for (float d = 0.01f * blurKernel; d > 0.0015625f; d /= 2) {
        GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
        GXI_AE_RestoreCopyFilter();
        GXI_AE_CrossTaps(d);
    }
    GXI_AE_CopyTo(0, 0, 0, w, h, GX_FALSE);
    // ONE and ZERO replace the frame outright, so the blur has to be in texture 0 before this
    // draw.
    GXI_AE_DrawTexture(&scene, GX_BL_ONE, GX_BL_ZERO, GX_WHITE);
    GX_WORK_COLOR = GXColor{255, 255, 255, s};
    // The result is the blur at full strength plus the scene scaled by the quad's alpha.
    GXI_AE_DrawTexture(Tex(0), GX_BL_ONE, GX_BL_SRCALPHA, GX_WORK_COLOR);
    GXI_AE_RestoreCopyFilter();
}

void GXI_AE_GodRay(float, MATH_tdst_Vector_&) {}

void GXI_AE_Monochromatic(float amount, float hue, float saturation) {
    if (!GXI_AE_HasTexture(20)) return;
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    GXSetScissor(0, 0, w, h);
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    // The green channel stands in for the luminance.
    GXI_AE_Copy(0, 0, w, h, GXGetTexObjData(Tex(20)), w, h, GX_CTF_G8, GX_FALSE);
    GXSetDither(GX_TRUE);
    GX_GXSetColorUpdate(GX_TRUE);
    // The tint is drawn with alpha writes off, so the frame keeps its own alpha.
    GX_GXSetAlphaUpdate(GX_FALSE);
    unsigned char first = 0, second = 0, third = 0;
    COLOR_HLS_to_RGB(hue, 225.0, saturation, &first, &second, &third);
    // The converted channels go in backwards, the third as red and the first as blue. The amount
    // becomes the blend alpha, so 0 leaves the picture alone and 1 replaces it with the tinted
    // copy.
    GX_WORK_COLOR = GXColor{third, second, first, ByteOf(amount)};
    // The mask mode is set for this one draw and must be cleared after it.
    g_bUseMask = GXI_Cuc_UseMaskPassAlpha;
    GXI_AE_DrawTexture(Tex(20), GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_WORK_COLOR);
    g_bUseMask = 0;
    GXI_FreeFX();
}

void GXI_AE_ColorBalance(float intensity, float spectre) {
    if (intensity == 0.0f || !GXI_AE_HasTexture(22)) return;
    const float third = 1.0f / 3.0f, sixth = 1.0f / 6.0f;
    // The three channels sit a third of a turn apart on a colour wheel that spectre rotates. One
    // subtraction brings a position back into the turn as long as spectre lies in 0 to 1.
    const float positions[3] = {spectre, 1 + spectre - third, 1 + spectre - 2 * third};
    uint8_t tint[3];
    for (int c = 0; c < 3; ++c) {
        float x = positions[c];
        if (x > 1) x -= 1;
        if (x > 0.5f) x = 1 - x;
        // Folded to a distance of 0 to 0.5, a position has full weight up to a sixth, none beyond
        // a third, and a straight ramp between. With spectre 0.25 the weights are 0.5, 1 and 0, so
        // an intensity of 0.5 gives the tint 191, 127, 255.
        const float v = x < sixth ? 1.0f : (x > third ? 0.0f : 1.0f - 6.0f * (x - sixth));
        tint[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(255 * (1 - intensity * v)), 0, 255));
    }
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    GXSetScissor(0, 0, w, h);
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);

    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_CLAMP, GX_AF_NONE);
    GX_GXSetChanAmbColor(GX_COLOR0A0, GX_WHITE);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    // The colour is tint x (1 - texture) and the alpha is the texture's own.
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_RASC, GX_CC_ZERO, GX_CC_TEXC, GX_CC_ZERO);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    g_bTevDirty = 1;
    // The frame becomes frame x (tint x (1 - m) + m), where m is its copied alpha: the tint acts
    // fully where m is 0 and not at all where m is 1.
    GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_SRCALPHA, GX_LO_NOOP);

    // The frame's alpha, as intensities.
    GX_GXSetColorUpdate(GX_FALSE);
    GX_GXSetAlphaUpdate(GX_TRUE);
    GXI_AE_Copy(0, 0, w, h, GXGetTexObjData(Tex(22)), w, h, GX_CTF_A8, GX_FALSE);
    GX_GXSetColorUpdate(GX_TRUE);
    // From here colour alone is written, so the quad leaves the frame's alpha intact.
    GX_GXSetAlphaUpdate(GX_FALSE);

    GXLoadTexObj(Tex(22), GX_TEXMAP0);
    GX_GXSetChanMatColor(GX_COLOR0A0, GXColor{tint[0], tint[1], tint[2], 255});
    GXI_AE_TexturedVertices();
    GXI_AE_ScreenQuad(1, 1, 0, 0, 1, 1);

    g_bTevDirty = 1;
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXI_AE_RestoreCopyFilter();
}

// A value of 0.5 is neutral. The blend can add but not subtract, so darkening adds to the negative
// and inverts back: at 0.25, g is 127 and a pixel of 200 goes 55, 182, 73. The clamp of the
// addition to 255 becomes a clamp to 0.
void GXI_AE_Brightness(float brightness) {
    if (!std::isfinite(brightness)) return;
    float d = (brightness - 0.5f) * 2;
    const bool darken = d < 0;
    if (darken) d = -d;
    d = std::min(d, 1.0f);
    if (darken) Negative(255);
    const auto g = static_cast<uint8_t>(static_cast<int>(255 * d));
    GXI_AE_SendColorQuadToFrameBuffer(GXColor{g, g, g, 255}, GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP);
    if (darken) Negative(255);
}

void GXI_AE_Contrast(float contrast) {
    if (!std::isfinite(contrast)) return;
    float d = (contrast - 0.5f) * 2;
    if (d > 0) {
        // Each pass multiplies by 1 + g/255; at most three passes.
        while (d > 0) {
            const auto g = static_cast<uint8_t>(d >= 1 ? 255u : static_cast<unsigned>(255 * d));
            GXI_AE_SendColorQuadToFrameBuffer(GXColor{g, g, g, 0}, GX_BM_BLEND, GX_BL_DSTCLR, GX_BL_ONE, GX_LO_NOOP);
            // The cap leaves at most two more passes, so the gain stops at 8. A contrast of 1.75
            // starts at d = 2.5 and runs with g = 255, 255 and 127.
            d = std::min(d - 1, 2.0f);
        }
        return;
    }
    d = std::min(-d, 1.0f);
    // Below 0.5 the frame is mixed toward a grey that itself darkens: 0.25 mixes in grey 63 with
    // alpha 127, and 0 gives plain black. At exactly 0.5 the alpha is 0 and nothing changes.
    const auto grey = static_cast<uint8_t>(std::clamp(255 * contrast, 0.0f, 255.0f));
    GXI_AE_SendColorQuadToFrameBuffer(GXColor{grey, grey, grey, static_cast<uint8_t>(static_cast<int>(255 * d))},
                                      GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
}
