// The full-screen after-effects of the GX device: their textures laid out in
// one shared block (the start of the engine's big buffer), the frame-buffer
// copies and the two screen quads every effect is made of, the brackets
// around the effects, and the effects themselves (blurs in
// gxi_afterfx_blur.cpp, glow and colour in gxi_afterfx_colour.cpp). The
// platform-independent record GDI_AfterEffects calls them in its fixed order.
// Main thread, inside the frame's display pass.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "platform/gx/gx.h"

// The shared block: set by the engine's display start before the device is
// made; null leaves every effect without textures (they then draw nothing).
constexpr uint32_t GXI_Cul_AfterFXMemoryBytes = 2969600;
extern void* g_pstAfterFXMemory;

constexpr int GXI_Cl_AfterFXTextureCount = 24;
constexpr int GXI_Cl_DOFLevels = 4;

// Where each region lies in the block, in bytes from its start, with its
// size in texels; a region that would end past the block is refused (not
// laid out: `fits` false, its descriptor without data), and the effects
// that need it draw nothing. Frames up to 640 x 448 fit whole; at 640 x 528
// only the last depth-of-field level is refused, so the depth blur is off.
struct GXI_AE_Region {
    uint32_t offset = 0;
    uint32_t bytes = 0;
    uint16_t width = 0, height = 0;
    bool fits = false;
};
struct GXI_AE_Layout {
    GXI_AE_Region depth;
    GXI_AE_Region dof[GXI_Cl_DOFLevels];
    GXI_AE_Region textures[GXI_Cl_AfterFXTextureCount];  // 19 lies in the font, not the block
    uint32_t end = 0;  // the furthest end of any region in the block
};
// The layout for a frame of width x height (no memory touched).
GXI_AE_Layout GXI_AE_ComputeLayout(uint32_t width, uint32_t height);
// The layout last made by AfterFX_TextureInit.
extern GXI_AE_Layout g_AfterFXLayout;

extern GXTexObj g_AfterFXTextures[GXI_Cl_AfterFXTextureCount];
extern GXTexObj g_DOFTextures[GXI_Cl_DOFLevels];
extern void* g_DOFMemory[GXI_Cl_DOFLevels];
extern GXTexObj g_DepthTexture;
extern void* g_DepthMemory;
extern GXTexObj TextureObject;  // the torch-light mask

// The texture-quad mode: 0 normal, 117 the alpha from the pass colour alone.
constexpr uint8_t GXI_Cuc_UseMaskPassAlpha = 117;
extern uint8_t g_bUseMask;
constexpr GXColor GX_GREY = {128, 128, 128, 32};

// Lays out every descriptor from the frame size and installs the effects in
// GDI_AfterEffects. Called by device start and again after a loan of the
// block.
void GXI_AfterFX_Init();
void AfterFX_TextureInit();
// Takes the effects out of GDI_AfterEffects again (the device goes).
void GXI_AfterFX_Close();

void GXI_AE_SendTextureToFrameBuffer(GXTexObj* texture, GXBlendFactor source, GXBlendFactor destination,
                                     GXColor ambient, GXColor colour, int offsetX, int offsetY, float insetU,
                                     float insetV, float angle, float width, float height, int shiftUV);
void GXI_AE_SendColorQuadToFrameBuffer(GXColor colour, GXBlendMode mode, GXBlendFactor source,
                                       GXBlendFactor destination, GXLogicOp operation);
void GXI_PreBefore2D();
void GXI_PostBefore2D();

// Blurs.
void GXI_AE_DepthBlur(float zStart, float zEnd, float factor);
void GXI_AE_BigBlur(float factor, int32_t highQuality);
void GXI_AE_SmoothBlur(float factor);
void GXI_AE_MotionBlur(float factor);
void GXI_AE_MotionSmooth(float factorX, float factorY);
void GXI_AE_ZoomSmooth(float factor, float centreX, float centreY, int32_t rotationMode);
void GXI_AE_Remanence(float factor);
// Glow and colour.
void GXI_AE_Glow(float spread, float additiveIntensity, float blurKernel);
void GXI_AE_GodRay(float factor, MATH_tdst_Vector_& lightDirection);
void GXI_AE_Monochromatic(float amount, float hue, float saturation);
void GXI_AE_ColorBalance(float intensity, float spectre);
void GXI_AE_Brightness(float brightness);
void GXI_AE_Contrast(float contrast);

// The torch-light pass's helpers.
float GetViewportRatio();
void CreateTexture(unsigned long width, unsigned long height, unsigned char* pixels);
unsigned char* GetPtrPixel(unsigned char* pixels, unsigned short width, unsigned short height, unsigned short x,
                           unsigned short y);
void DisplayAlphaScreen(unsigned long);

// ---- shared by the effect files ----------------------------------------------
// A copy of the frame-buffer rectangle into memory at the destination size
// and format (box-filtered when mipmap), with the copy filter and dither off;
// they stay off until GXI_AE_RestoreCopyFilter.
void GXI_AE_Copy(uint16_t x, uint16_t y, uint16_t width, uint16_t height, void* memory, uint16_t destWidth,
                 uint16_t destHeight, GXTexFmt format, GXBool mipmap);
// A copy into a laid-out descriptor at its own size and format; nothing for
// a refused one.
void GXI_AE_CopyTo(int descriptor, uint16_t x, uint16_t y, uint16_t width, uint16_t height, GXBool mipmap);
void GXI_AE_RestoreCopyFilter();
// The frame size, truncated.
uint16_t GXI_AE_Width();
uint16_t GXI_AE_Height();
// A full-screen texture quad with the given blend and colours, offset by
// whole pixels.
void GXI_AE_DrawTexture(GXTexObj* texture, GXBlendFactor source, GXBlendFactor destination, GXColor colour,
                        int offsetX = 0, int offsetY = 0);
// Positions (three floats) and texture coordinate 0 (two floats) sent
// directly in vertex format 0; no normal, colour or second coordinate.
void GXI_AE_TexturedVertices();
// A quad over (0, 0)-(right, bottom) of the unit screen at z = -0.5 with
// the given texture coordinates at its corners.
void GXI_AE_ScreenQuad(float right, float bottom, float u0, float v0, float u1, float v1);
// The four-tap cross of the big blur and the glow: tex 0 drawn shifted by
// d of the frame left, down, right and up, with alphas 255, 128, 85 and 64
// so that each tap ends with a quarter of the result.
void GXI_AE_CrossTaps(float d);
// Whether a descriptor of g_AfterFXTextures is laid out in the block.
bool GXI_AE_HasTexture(int descriptor);
// The region of depth-of-field level 0 as a W x H RGB565 texture (linear):
// the glow and remanence keep the scene there. False when it is refused.
bool GXI_AE_SceneTexture(GXTexObj* texture);
