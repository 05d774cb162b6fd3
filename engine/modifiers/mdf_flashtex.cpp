// The Flash-texture modifier's display steps over GX and its texture, a GX
// device texture. Main thread, during the frame's render-to-texture stage.
#include "engine/modifiers/mdf_flashtex.h"

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi.h"
#include "engine/world/object/obj.h"
#include "platform/flash/gfx.h"
#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"

MDF_FlashTex::MDF_FlashTex(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) { i_Type = MDF_C_Modifier_FlashTex; }

MDF_FlashTex::~MDF_FlashTex() {
    // A texture outlives no device: one that went first took its textures.
    if (p_Texture != nullptr && GDInterface::pst_Instance == p_Device) GDInterface::pst_Instance->FreeCustomTexture(p_Texture);
}

static uint16_t mdf_Side(float v) {
    if (!(v >= 1.0f)) return 1;
    return v > float(GXHostEfbWidth) ? uint16_t(GXHostEfbWidth) : static_cast<uint16_t>(v);
}

void MDF_FlashTex::BeforeDisplay() {
    const uint16_t w = mdf_Side(f_Width), h = mdf_Side(f_Height);
    GXSetPixelFmt(GX_PF_RGBA6_Z24, GX_ZC_LINEAR);
    GXSetAlphaUpdate(GX_TRUE);
    GXSetDstAlpha(GX_FALSE, 0);
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXSetCopyFilter(GX_FALSE, nullptr, GX_FALSE, nullptr);
    GXSetViewport(0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f);
    GXSetScissor(0, 0, w, h);
}

const uint8_t* MDF_FlashTex::GetTexels() const {
    return p_Texture != nullptr ? static_cast<const uint8_t*>(static_cast<GXITexture*>(p_Texture)->m_pImage) : nullptr;
}

void MDF_FlashTex::CopyTexture() {
    if (p_Texture == nullptr) {
        // The GX device's textures are the only ones the frame buffer is
        // copied into.
        auto* device = dynamic_cast<GXInterface*>(GDInterface::pst_Instance);
        if (device == nullptr) return;
        p_Texture = device->CreateFlashTexture(mdf_Side(f_Width), mdf_Side(f_Height));
        p_Device = device;
    }
    auto* texture = static_cast<GXITexture*>(p_Texture);
    if (texture->m_pImage == nullptr) return;
    GXSetDrawDone();
    GXDrawDone();
    GXSetTexCopySrc(0, 0, texture->m_uwWidth, texture->m_uwHeight);
    GXSetTexCopyDst(texture->m_uwWidth, texture->m_uwHeight, GX_TF_RGBA8, GX_FALSE);
    GXCopyTex(texture->m_pImage, GX_FALSE);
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
