// Video frames as textures: the video kit decodes into frame buffers this
// layer lays out in texture memory, and each frame is drawn as a screen
// quad whose YUV planes the TEV turns into RGB. The planes arrive in the
// GX I8 tile layout, so they are read as plain I8 textures. Main thread only.
#pragma once

#include <cstdint>

#include "platform/gx/gx.h"
#include "platform/video/bink.h"
#include "render/gx/gxi_hwstates.h"

struct BINKTEXTURESET {
    BINKFRAMEBUFFERS bink_buffers;  // registered with the kit
    uint32_t width, height;         // the picture inside the luma plane
    GXTexObj Ytexture[BINKMAXFRAMEBUFFERS];
    GXTexObj cRtexture[BINKMAXFRAMEBUFFERS];
    GXTexObj cBtexture[BINKMAXFRAMEBUFFERS];
    GXTexObj Atexture[BINKMAXFRAMEBUFFERS];
    int32_t drawing[BINKMAXFRAMEBUFFERS];  // the GPU may still read this buffer
    void* base_ptr;      // the one block holding every plane, 128-byte aligned
    void* alloc_ptr;     // as the allocator returned it
    uint32_t framesize;  // bytes of one frame buffer's planes
    uint32_t totalsize;  // bytes of the block
};

constexpr uint16_t GXI_Cuw_BinkDrawToken = 0x4444;  // plus the buffer number

// Lays out and allocates the planes of every frame buffer (through the kit's
// radmalloc) and makes their texture objects. The block's size, or 0 when
// the allocation failed (the set is then left without a block).
uint32_t Create_Bink_textures(BINKTEXTURESET* set);
void Free_Bink_textures(BINKTEXTURESET* set);
// Makes the current buffer's planes visible to the GPU.
void SyncBinkTextures(BINKTEXTURESET* set);
// Draws the current buffer's frame over (x0, y0)-(x1, y1), in pixels of the
// 640 x 448 frame, with the opacity alpha.
void Draw_Bink_Tex_InScene(BINKTEXTURESET* set, float x0, float y0, float z0, float x1, float y1,
                           float z1, float alpha);
// Puts the TEV, channels and vertex formats back after a video draw, then
// re-applies the shadowed render state.
void GXI_BinkRestoreHRS(GXI_HW_States* shadow);
