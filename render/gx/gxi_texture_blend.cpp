// The GX device's texture and blending word for the draws that name one
// (text visuals without a material): the texture of a slot sampled with the
// draw's first UV set and modulated by the vertex colour, blend mode 1
// (source alpha) and the no-depth-write flag of the blending word. Other
// blend modes, alpha tests, UV generation and the layers of materials are
// the material set-up's. Main thread only.
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_texture.h"

namespace {

constexpr uint32_t kNoTexture = 0xFFFFFFFFu;
constexpr uint32_t kBlendModeShift = 16;
constexpr uint32_t kBlendModeMask = 0xF;
constexpr uint32_t kBlendModeAlpha = 1;
constexpr uint32_t kNoDepthWrite = 0x200;

}  // namespace

void GXInterface::SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t, int) {
    l_TextureInUse = texture != kNoTexture && texture < GXI_gst_Textures.ul_NbTextures &&
                             GXI_gst_Textures.dst_Textures[texture].p_Data != nullptr
                         ? static_cast<int32_t>(texture) + 1
                         : 0;
    ul_TextureBlending = blending;
}

bool GXI_b_SetupTexturedDraw(GXInterface* device) {
    if (device->l_TextureInUse == 0) return false;
    const GXI_tdst_Texture_& texture = GXI_gst_Textures.dst_Textures[device->l_TextureInUse - 1];
    GXLoadTexObj(&texture.st_Object, GX_TEXMAP0);
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    const uint32_t mode = (device->ul_TextureBlending >> kBlendModeShift) & kBlendModeMask;
    if (mode == kBlendModeAlpha) GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP);
    else GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    if (device->ul_TextureBlending & kNoDepthWrite) GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    return true;
}
