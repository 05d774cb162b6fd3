// The fixture and pixel probes the host rasteriser's pipeline tests share
// (gx_pipeline_test.cpp and gx_shading_test.cpp). One fixture type for both
// files, so it lives in a named namespace rather than an unnamed one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"

namespace gx_pipeline_test {

inline uint32_t Peek(uint16_t x, uint16_t y) {
    uint32_t argb = 0;
    GXPeekARGB(x, y, &argb);
    return argb;
}

inline uint32_t Argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | r << 16 | g << 8 | b;
}

// A fixture drawing in a 640 x 480 frame over the unit square, one channel
// without lighting, one stage; depth off unless a test sets it.
class GXPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { Start({GXHostBackEnd::Raster}); }

    static void Start(const GXHostConfig& config) {
        GXHostSetConfig(config);
        Mtx44 ortho;
        C_MTXOrtho(ortho, 0, 1, 0, 1, 0, 1);
        GXSetProjection(ortho, GX_ORTHOGRAPHIC);
        Mtx identity;
        PSMTXIdentity(identity);
        GXLoadPosMtxImm(identity, GX_PNMTX0);
        GXLoadNrmMtxImm(identity, GX_PNMTX0);
        GXSetCurrentMtx(GX_PNMTX0);
        GXSetViewport(0, 0, 640, 480, 0, 1);
        GXSetScissor(0, 0, 640, 480);
        GXSetCullMode(GX_CULL_NONE);
        GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
        GXSetNumChans(1);
        GXSetCopyClear({0, 0, 0, 0}, 0xFFFFFF);  // the frame starts cleared to these
        ColourMode();
    }

    // Back to drawing vertex colours through one pass-colour stage.
    static void ColourMode() {
        GXSetNumTexGens(0);
        GXSetNumTevStages(1);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    }

    static void ColourQuad(float x0, float y0, float x1, float y1, float z, uint32_t rgba) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (const auto& c : corners) {
            GXPosition3f32(c[0], c[1], z);
            GXColor1u32(rgba);
        }
        GXEnd();
    }

    // A quad over (0,0)-(w/640, h/480) showing a texture through stage 0 in
    // replace mode with point sampling; texel (x, y) covers 8 x 8 pixels
    // for a texture of w/8 x h/8 texels.
    static void TexturedQuad(GXTexObj& texture, float right, float bottom) {
        GXInitTexObjLOD(&texture, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
        TextureMode(texture, GX_COLOR0A0);
        TextureQuad(right, bottom);
    }

    // Stage 0 shows the texture loaded at map 0 in replace mode, through
    // coordinates sent with each vertex.
    static void TextureMode(GXTexObj& texture, GXChannelID channel) {
        GXLoadTexObj(&texture, GX_TEXMAP0);
        GXSetNumTexGens(1);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, channel);
        GXSetTevOp(GX_TEVSTAGE0, GX_REPLACE);
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    }

    // The whole texture over (0,0)-(right, bottom).
    static void TextureQuad(float right, float bottom) {
        GXBegin(GX_QUADS, GX_VTXFMT0, 4);
        GXPosition3f32(0, 0, 0);
        GXTexCoord2f32(0, 0);
        GXPosition3f32(right, 0, 0);
        GXTexCoord2f32(1, 0);
        GXPosition3f32(right, bottom, 0);
        GXTexCoord2f32(1, 1);
        GXPosition3f32(0, bottom, 0);
        GXTexCoord2f32(0, 1);
        GXEnd();
    }
};

}  // namespace gx_pipeline_test
