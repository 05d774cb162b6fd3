/*
 * Carves one aligned block into the planes of every video frame buffer and draws the current one
 * as a quad, converting YUV to RGB in four TEV stages. The decoder's plane pointers and the GX
 * texture objects refer to the same memory, so a decoded frame needs no copy, just a cache store
 * before the GPU reads it. The order is create, decode, sync, draw, and then the state restore
 * before other drawing. Sync and draw both pick the buffer by FrameNum and do nothing while the
 * set has no block.
 */
#include "render/gx/gxi_bink.h"

#include <cmath>
#include <cstring>

#include "platform/gx/mtx.h"

namespace {

// Rounds up to a multiple of 128: 1 gives 128, 128 stays, 129 gives 256. With an aligned base,
// each plane therefore starts on a 128-byte boundary.
uint32_t Round128(uint32_t v) { return (v + 127u) & ~127u; }

struct PlaneSizes {
    uint32_t y, a, c;  // bytes of the luma, alpha and each chroma plane
};

// I8 takes one byte per texel, so width x height is the size in bytes. A 640 x 448 luma plane with
// 320 x 224 chroma planes gives 286720 and 71680, or 430080 for a frame without alpha.
PlaneSizes Layout(const BINKFRAMEBUFFERS& fb, bool alpha) {
    PlaneSizes s;
    s.y = Round128(fb.YABufferWidth * fb.YABufferHeight);
    s.a = alpha ? Round128(fb.YABufferWidth * fb.YABufferHeight) : 0;
    s.c = Round128(fb.cRcBBufferWidth * fb.cRcBBufferHeight);
    return s;
}

void InitPlane(GXTexObj* object, void* data, uint32_t width, uint32_t height) {
    // No mipmaps, clamped edges and nearest sampling: each plane value reaches the TEV unfiltered.
    GXInitTexObj(object, data, static_cast<uint16_t>(width), static_cast<uint16_t>(height), GX_TF_I8,
                 GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObjLOD(object, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
}

// The first frame's flag speaks for the whole set. It must be filled in before the textures are
// created; creation then writes the same answer into each frame, so drawing agrees with the
// layout.
bool HasAlpha(const BINKTEXTURESET& set) { return set.bink_buffers.Frames[0].APlane.Allocate != 0; }

// A texture matrix taking the quad's 0..1 coordinates to the used part of a
// plane of `used` texels out of `stored`.
void LoadPlaneMatrix(uint32_t id, uint32_t usedW, uint32_t storedW, uint32_t usedH, uint32_t storedH) {
    // If 600 of 640 stored texels are used, the scale is 0.9375, and the padding at the right and
    // bottom stays outside the quad.
    const float m[2][4] = {{static_cast<float>(usedW) / static_cast<float>(storedW), 0, 0, 0},
                           {0, static_cast<float>(usedH) / static_cast<float>(storedH), 0, 0}};
    GXLoadTexMtxImm(m, id, GX_MTX2x4);
}

}  // namespace

uint32_t Create_Bink_textures(BINKTEXTURESET* set) {
    BINKFRAMEBUFFERS& fb = set->bink_buffers;
    const bool alpha = HasAlpha(*set);
    const PlaneSizes s = Layout(fb, alpha);
    const uint32_t frame = s.y + s.a + 2 * s.c;
    const uint32_t total = frame * static_cast<uint32_t>(fb.TotalFrames);
    // The per-frame arrays hold BINKMAXFRAMEBUFFERS entries, so a count outside 1 to that limit is
    // handled like a failed allocation. The extra 127 bytes leave room to align the start.
    void* block = fb.TotalFrames > 0 && fb.TotalFrames <= BINKMAXFRAMEBUFFERS ? radmalloc(total + 127) : nullptr;
    if (block == nullptr) {
        Free_Bink_textures(set);
        return 0;
    }
    // A set may be created again: its old block is released here, or by the failure path above. A
    // new set must therefore start with a null alloc_ptr.
    if (set->alloc_ptr != nullptr) radfree(set->alloc_ptr);
    std::memset(block, 0, total + 127);
    // Rounds the address up, for example 0x1010 to 0x1080. It moves by at most 127 bytes, so the
    // planes still fit; the unrounded pointer is kept because radfree needs it.
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 127) & ~uintptr_t{127});
    set->alloc_ptr = block;
    set->base_ptr = base;
    set->framesize = frame;
    set->totalsize = total;
    for (int32_t i = 0; i < fb.TotalFrames; ++i) {
        uint8_t* p = base + static_cast<size_t>(i) * frame;
        BINKFRAMEPLANESET& planes = fb.Frames[i];
        planes.YPlane = {1, p, fb.YABufferWidth};
        // Without alpha s.a is 0, so the chroma planes below follow the luma directly.
        planes.APlane = {alpha ? 1 : 0, alpha ? p + s.y : nullptr, alpha ? fb.YABufferWidth : 0};
        planes.cRPlane = {1, p + s.y + s.a, fb.cRcBBufferWidth};
        planes.cBPlane = {1, p + s.y + s.a + s.c, fb.cRcBBufferWidth};
        InitPlane(&set->Ytexture[i], planes.YPlane.Buffer, fb.YABufferWidth, fb.YABufferHeight);
        InitPlane(&set->cRtexture[i], planes.cRPlane.Buffer, fb.cRcBBufferWidth, fb.cRcBBufferHeight);
        InitPlane(&set->cBtexture[i], planes.cBPlane.Buffer, fb.cRcBBufferWidth, fb.cRcBBufferHeight);
        if (alpha) InitPlane(&set->Atexture[i], planes.APlane.Buffer, fb.YABufferWidth, fb.YABufferHeight);
        set->drawing[i] = 0;
    }
    return total;
}

// The null base_ptr is what stops later sync and draw calls. The texture objects still point into
// the freed block, so the GPU must be done with it before this call.
void Free_Bink_textures(BINKTEXTURESET* set) {
    radfree(set->alloc_ptr);
    set->alloc_ptr = nullptr;
    set->base_ptr = nullptr;
    set->totalsize = 0;
}

void SyncBinkTextures(BINKTEXTURESET* set) {
    if (set->base_ptr == nullptr) return;
    const int32_t current = set->bink_buffers.FrameNum;
    // The GPU reads main memory and not the CPU's data cache, so this has to come after decoding
    // and before the draw, or old texels may be shown.
    DCStoreRange(static_cast<uint8_t*>(set->base_ptr) + static_cast<size_t>(current) * set->framesize,
                 set->framesize);
}

void Draw_Bink_Tex_InScene(BINKTEXTURESET* set, float x0, float y0, float z0, float x1, float y1,
                           float z1, float alpha) {
    if (set->base_ptr == nullptr) return;
    const BINKFRAMEBUFFERS& fb = set->bink_buffers;
    const int32_t current = fb.FrameNum;
    const bool hasAlpha = HasAlpha(*set);

    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    Mtx44 ortho;
    // One unit is one pixel, with y growing downwards from the top left corner.
    C_MTXOrtho(ortho, 0, 448, 0, 640, 0, 1000);
    GXSetProjection(ortho, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GX_GXSetCurrentMtx(GX_PNMTX0);

    uint8_t a8 = 0;
    // The ends snap to 0 and 255, so a nearly full opacity can skip blending below; between them
    // the value is rounded, 0.5 giving 128.
    if (alpha >= 0.99f) a8 = 255;
    else if (alpha > 0.01f) a8 = static_cast<uint8_t>(std::floor(255.0f * alpha + 0.5f));

    set->drawing[current] = 1;
    // The token carries the buffer number and goes ahead of the quad; the 0 sent after the quad
    // shows that the GPU has passed it.
    GXSetDrawSync(static_cast<uint16_t>(GXI_Cuw_BinkDrawToken + current));

    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX1, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_S16, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX1, GX_TEX_ST, GX_F32, 0);

    GXLoadTexObj(&set->Ytexture[current], GX_TEXMAP0);
    GXLoadTexObj(&set->cRtexture[current], GX_TEXMAP3);
    GXLoadTexObj(&set->cBtexture[current], GX_TEXMAP4);
    if (hasAlpha) GXLoadTexObj(&set->Atexture[current], GX_TEXMAP5);

    // Coordinate 0 reads the chroma planes, coordinate 1 the luma and alpha
    // planes, each scaled to the part of the plane the picture fills.
    const uint32_t w = set->width != 0 ? set->width : fb.YABufferWidth;
    const uint32_t h = set->height != 0 ? set->height : fb.YABufferHeight;
    LoadPlaneMatrix(GX_TEXMTX0, (w + 1) / 2, fb.cRcBBufferWidth, (h + 1) / 2, fb.cRcBBufferHeight);
    LoadPlaneMatrix(GX_TEXMTX1, w, fb.YABufferWidth, h, fb.YABufferHeight);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_TEXMTX0);
    GXSetTexCoordGen(GX_TEXCOORD1, GX_TG_MTX2x4, GX_TG_TEX0, GX_TEXMTX1);

    GX_GXSetNumChans(1);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, GX_LIGHT_NULL, GX_DF_NONE,
                     GX_AF_NONE);
    GX_GXSetNumTexGens(2);
    GX_GXSetNumTevStages(4);
    GXSetNumIndStages(0);

    // Blending can be left out when the quad is fully opaque and has no alpha plane.
    if (a8 < 255 || hasAlpha) {
        GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_CLEAR);
    } else {
        GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_CLEAR);
    }

    // BT.601 video range to RGB, spread over four stages. Red and blue build
    // up in the colour, green in the alpha, which the last stage moves into
    // the green channel.
    GXSetTevColorS10(GX_TEVREG0, GXColorS10{-111, 0, -137, 68});
    GXSetTevKColor(GX_KCOLOR0, GXColor{0, 0, 255, 50});
    GXSetTevKColor(GX_KCOLOR1, GXColor{204, 0, 0, 104});
    GXSetTevKColor(GX_KCOLOR2, GXColor{255, 0, 255, 128});
    GXSetTevKColor(GX_KCOLOR3, GXColor{149, 0, 149, 149});
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    for (uint32_t st = GX_TEVSTAGE0; st <= GX_TEVSTAGE3; ++st) {
        const auto stage = static_cast<GXTevStageID>(st);
        GXSetTevDirect(stage);
        GX_GXSetTevSwapMode(stage, GX_TEV_SWAP0, GX_TEV_SWAP0);
    }

    // Stage 0: blue difference. colour = C0 + cB * K0, alpha = A0 - cB * K0a.
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP4, GX_COLOR_NULL);
    GXSetTevKColorSel(GX_TEVSTAGE0, GX_TEV_KCSEL_K0);
    GXSetTevKAlphaSel(GX_TEVSTAGE0, GX_TEV_KASEL_K0_A);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_TEXC, GX_CC_KONST, GX_CC_C0);
    // Clamping stays off until the luma is in: at neutral chroma the partial sums are about -9,
    // and cutting them to 0 would lift the blacks. The running value goes through the last input,
    // which accepts signed values beyond eight bits.
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_TEXA, GX_CA_KONST, GX_CA_A0);
    // Green falls as either chroma value rises, so the alpha side subtracts.
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVPREV);
    // Stage 1: red difference. colour = prev + cR * K1, alpha = prev - cR * K1a.
    GX_GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD0, GX_TEXMAP3, GX_COLOR_NULL);
    GXSetTevKColorSel(GX_TEVSTAGE1, GX_TEV_KCSEL_K1);
    GXSetTevKAlphaSel(GX_TEVSTAGE1, GX_TEV_KASEL_K1_A);
    GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_TEXC, GX_CC_KONST, GX_CC_CPREV);
    GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_TEXA, GX_CA_KONST, GX_CA_APREV);
    GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_1, GX_FALSE, GX_TEVPREV);
    // Stage 2: luma. (prev + Y * K3) * 2 in both, clamped.
    GX_GXSetTevOrder(GX_TEVSTAGE2, GX_TEXCOORD1, GX_TEXMAP0, GX_COLOR_NULL);
    GXSetTevKColorSel(GX_TEVSTAGE2, GX_TEV_KCSEL_K3);
    GXSetTevKAlphaSel(GX_TEVSTAGE2, GX_TEV_KASEL_K3_A);
    GXSetTevColorIn(GX_TEVSTAGE2, GX_CC_ZERO, GX_CC_TEXC, GX_CC_KONST, GX_CC_CPREV);
    // The clamp also brings the result into 0 to 255 for stage 3, whose blend inputs take eight
    // bits.
    GXSetTevColorOp(GX_TEVSTAGE2, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_2, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE2, GX_CA_ZERO, GX_CA_TEXA, GX_CA_KONST, GX_CA_APREV);
    GXSetTevAlphaOp(GX_TEVSTAGE2, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_2, GX_TRUE, GX_TEVPREV);
    // Stage 3: red and blue from the colour, green from the alpha; the
    // opacity from the alpha plane (or the constant) times the vertex alpha.
    if (hasAlpha) {
        GX_GXSetTevOrder(GX_TEVSTAGE3, GX_TEXCOORD1, GX_TEXMAP5, GX_COLOR0A0);
    } else {
        GX_GXSetTevOrder(GX_TEVSTAGE3, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    }
    GXSetTevKColorSel(GX_TEVSTAGE3, GX_TEV_KCSEL_K2);
    GXSetTevKAlphaSel(GX_TEVSTAGE3, GX_TEV_KASEL_1);
    // K2 is 255 in red and blue and 0 in green, so it works as a selector: 255 picks the previous
    // colour, 0 the previous alpha.
    GXSetTevColorIn(GX_TEVSTAGE3, GX_CC_APREV, GX_CC_CPREV, GX_CC_KONST, GX_CC_ZERO);
    GXSetTevColorOp(GX_TEVSTAGE3, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE3, GX_CA_ZERO, hasAlpha ? GX_CA_TEXA : GX_CA_KONST, GX_CA_RASA,
                    GX_CA_ZERO);
    GXSetTevAlphaOp(GX_TEVSTAGE3, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    g_bTevDirty = 1;

    // Positions are sent as 16-bit integers, so fractions of a pixel are dropped. The top edge
    // uses z0 and the bottom edge z1.
    const auto ix0 = static_cast<int16_t>(x0), iy0 = static_cast<int16_t>(y0);
    const auto ix1 = static_cast<int16_t>(x1), iy1 = static_cast<int16_t>(y1);
    const auto iz0 = static_cast<int16_t>(z0), iz1 = static_cast<int16_t>(z1);
    const int16_t corners[4][3] = {{ix0, iy0, iz0}, {ix1, iy0, iz0}, {ix1, iy1, iz1}, {ix0, iy1, iz1}};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    for (int k = 0; k < 4; ++k) {
        // The attributes must follow the order and number of the vertex description: position,
        // colour, then two coordinate pairs.
        GXPosition3s16(corners[k][0], corners[k][1], corners[k][2]);
        GXColor4u8(a8, a8, a8, a8);
        GXTexCoord2f32(st[k][0], st[k][1]);
        GXTexCoord2f32(st[k][0], st[k][1]);
    }
    GXEnd();

    GX_GXSetNumTexGens(0);
    GX_GXSetNumTevStages(1);
    GXSetNumIndStages(0);
    // Resets all the stages, not just the four used here, so that no constant selector or swap
    // mode leaks into the next draw.
    for (uint32_t st16 = 0; st16 < GXI_Cul_TevStages; ++st16) {
        const auto stage = static_cast<GXTevStageID>(st16);
        GXSetTevKColorSel(stage, GX_TEV_KCSEL_1_4);
        GXSetTevKAlphaSel(stage, GX_TEV_KASEL_1);
        GX_GXSetTevSwapMode(stage, GX_TEV_SWAP0, GX_TEV_SWAP0);
        GXSetTevDirect(stage);
    }
    GXClearVtxDesc();
    GXSetDrawSync(0);
}

void GXI_BinkRestoreHRS(GXI_HW_States* shadow) {
    for (uint32_t st16 = 0; st16 < GXI_Cul_TevStages; ++st16) {
        const auto stage = static_cast<GXTevStageID>(st16);
        GXSetTevDirect(stage);
        GXSetTevKColorSel(stage, GX_TEV_KCSEL_K0);
        GXSetTevKAlphaSel(stage, GX_TEV_KASEL_K0_A);
        GXSetTevSwapMode(stage, GX_TEV_SWAP0, GX_TEV_SWAP0);
        GXSetTevOrder(stage, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR_NULL);
    }
    GXSetNumChans(0);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetNumIndStages(0);
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    GXClearVtxDesc();
    // The video quad left format 0 with 16-bit positions; float vertices would be misread without
    // this.
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    // Comes last so that the shadowed values win over the plain defaults set above.
    GX_GXRestoreHwStates(shadow);
}
