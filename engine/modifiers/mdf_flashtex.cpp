// The Flash-texture modifier's display steps over GX.
#include "engine/modifiers/mdf_flashtex.h"

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "platform/flash/gfx.h"
#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"

MDF_FlashTex::MDF_FlashTex(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) { i_Type = MDF_C_Modifier_FlashTex; }

MDF_FlashTex::~MDF_FlashTex() { _MEM_Free(m_texels); }

static uint16_t mdf_Side(float v) {
    if (!(v >= 1.0f)) return 1;
    return v > float(GXHostEfbWidth) ? uint16_t(GXHostEfbWidth) : static_cast<uint16_t>(v);
}

void MDF_FlashTex::BeforeDisplay() {
    const uint16_t w = mdf_Side(f_Width), h = mdf_Side(f_Height);
    GXSetPixelFmt(GX_PF_RGBA6_Z24, GX_ZC_LINEAR);
    GXSetViewport(0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f);
    GXSetScissor(0, 0, w, h);
}

void MDF_FlashTex::CopyTexture() {
    const uint16_t w = mdf_Side(f_Width), h = mdf_Side(f_Height);
    const uint32_t bytes = GXGetTexBufferSize(w, h, GX_TF_RGBA8, GX_FALSE, 0);
    if (bytes > m_bytes) {
        _MEM_Free(m_texels);
        m_texels = static_cast<uint8_t*>(_MEM_p_Alloc(bytes, "MDF::FlashTex"));
        m_bytes = m_texels != nullptr ? bytes : 0;
    }
    if (m_texels == nullptr) return;
    GXSetDrawDone();
    GXDrawDone();
    GXSetTexCopySrc(0, 0, w, h);
    GXSetTexCopyDst(w, h, GX_TF_RGBA8, GX_FALSE);
    GXCopyTex(m_texels, GX_FALSE);
    GXPixModeSync();
}

void MDF_FlashTex::AfterDisplay() {
    const uint16_t w = mdf_Side(f_Width), h = mdf_Side(f_Height);
    Mtx44 projection;
    C_MTXOrtho(projection, 0.0f, float(h), 0.0f, float(w), 0.0f, 1.0f);
    GXSetProjection(projection, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_CLEAR);
    GRenderer::DrawFlatQuad(0.0f, 0.0f, float(w), float(h), GColor{0, 0, 0, 0});
}

MDF_FlashTex* MDF_pst_GetFlashTex(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return nullptr;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if (m->i_Type == MDF_C_Modifier_FlashTex) return static_cast<MDF_FlashTex*>(m);
    }
    return nullptr;
}
