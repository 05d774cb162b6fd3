// The after-effects' copy of the whole embedded frame buffer into a
// texture (the HOME menu's snapshot of the last game frame). GPU thread.
#include "render/gx/gxi_init.h"

namespace {
// No anti-aliasing sample pattern and no vertical filter during a copy.
constexpr uint8_t kNoSamples[12][2] = {{6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6},
                                       {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}};
constexpr uint8_t kNoFilter[7] = {0, 0, 21, 22, 21, 0, 0};
}  // namespace

void GXI_AE_CopyFrameBufferToTexture(GXTexObj* texture) {
    if (texture == nullptr || GXGetTexObjData(texture) == nullptr || g_pst_mode == nullptr) return;
    const auto width = static_cast<uint16_t>(FRAME_BUFFER_WIDTH);
    const auto height = static_cast<uint16_t>(FRAME_BUFFER_HEIGHT);
    GXSetCopyFilter(GX_FALSE, kNoSamples, GX_FALSE, kNoFilter);
    GXSetDither(GX_FALSE);
    GXSetTexCopySrc(0, 0, width, height);
    GXSetTexCopyDst(width, height, GX_TF_RGBA8, GX_FALSE);
    GXCopyTex(GXGetTexObjData(texture), GX_FALSE);
    GXPixModeSync();
    // Back to the render mode's own filter for the display copies.
    GXSetCopyFilter(g_pst_mode->aa, g_pst_mode->sample_pattern, GX_TRUE, g_pst_mode->vfilter);
    GXSetDither(GX_TRUE);
}
