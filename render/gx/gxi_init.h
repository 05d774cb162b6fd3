// GX start-up and the screens around it: the render mode, the frame-buffer
// size, the post-retrace callback, the neutral reset before outside
// renderers, the procedural textures of the full-screen effects. Main thread
// during start-up; VIPostCallback runs in interrupt context.
#pragma once

#include <cstdint>

#include "render/gx/gxi_material.h"

#include <cstddef>

#include "platform/gx/gx.h"
#include "platform/tpl/tpl.h"

extern GXRenderModeObj* g_pst_mode;
extern GXRenderModeObj g_st_mode;
extern float FRAME_BUFFER_WIDTH;
extern float FRAME_BUFFER_HEIGHT;
extern uint32_t GXI_MaxExternalFrameBufferSize;
extern GXFifoObj* DefaultFifoObj;
// The 256 x 256 gradient (8-bit intensity and alpha, GX 4x4 tiles,
// big-endian texels y * 256 + x); null before GXI_Init.
extern uint8_t* g_GradientTextureData;
// The 16 x 16 noise texels, same layout.
extern uint16_t* g_pusDataNoise;

constexpr uint32_t GXI_Cul_GradientSide = 256;
constexpr uint32_t GXI_Cul_NoiseSide = 16;
// The 8 x 1 ramp of 4-bit intensities 0, 12, 10, 8, 6, 4, 4, 2.
extern GXTexObj g_TexObjRamp1D;
// The noise (repeat, bilinear) and the gradient (clamp) as texture objects.
extern GXTexObj g_TexObjNoise;
extern GXTexObj g_GradientTexture;

// The start-up warning screen. The image buffers hold a texture file read
// whole from the disc (only the first is ever filled).
constexpr uint32_t GXI_Cul_SplashBufferBytes = 0x200000;
extern char* splashMemA;
extern char* splashMemB;
// Allocates splashMemA and loads image A into it; 1 on success, else 0 with
// the buffer freed.
int GXI_InitStrapTextures();
// "strap<A|B><locale>[_16x9].tpl", then "strap<A|B>0.tpl" when that is
// missing; 1 when one was read whole into `buffer`. A file larger than the
// buffer is refused.
int GXI_SplashScreenLoadTex(char* buffer, int first);
// The strap path for a letter, a locale and the screen's shape.
void GXI_SplashScreenPath(char* path, size_t size, int first, int32_t locale, bool wide);
// The number of the current territory's current locale; 0 without a territory.
int32_t GXI_l_CurrentLocaleNumber();
// Draws the image full screen; binds it first unless alreadyBound.
void GXI_SplashScreenRender(int first, int alreadyBound);
// Frees both image buffers; no strap screen is drawn afterwards.
void GXI_WiiStrapThread_stop();

void GXI_ComputeXFBSize();
// The command FIFO that the start-up allocates before the device.
void GXI_SetDefaultFifo(void* fifo, uint32_t size);
void GXI_Init();
void VIPostCallback(uint32_t retraceCount);
void GXI_Swap();
void GXI_ResetNeutralStatesForExternalPlugins();
// Restores the render mode's display-copy filter.
void GXI_FreeFX();
void GXI_AE_PrepareBlending(GXColorSrc colourSource, uint32_t useTexture, uint32_t depthTest,
                            GXTevMode mode, GXBlendFactor source, GXBlendFactor destination);
// Copies the whole embedded frame buffer (RGBA8, no mipmap) into the
// texture's memory, which must hold FRAME_BUFFER_WIDTH x FRAME_BUFFER_HEIGHT
// texels; copy filter and dither are off during the copy and back after.
void GXI_AE_CopyFrameBufferToTexture(GXTexObj* texture);
// Frees the procedural textures (tests start GX twice in one process).
void GXI_Close();

// Not built yet: the after-effects' start.
void GXI_AfterFX_Init();
// Not built yet: the after-effects textures set up again over the shared
// after-effects buffer (after a movie file was read into it).
void AfterFX_TextureInit();
