// The display device over GX and the video interface: the two external frame
// buffers, the per-frame memory, the frame (begin, clear, flip with its wait
// for the GPU, abort on a GPU hang), matrices, lights and the forwarding of
// requests. Main thread only, except the post-retrace and draw-done
// callbacks, which only set the two atomic flags the flip polls.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/gx/gx.h"
#include "render/model/gdi.h"

namespace Vorn {
class MemAllocStack;
}

constexpr uint32_t GXI_Cul_FrameMemoryBytes = 0x2E0000;
constexpr uint32_t GXI_Cul_SkinMatrices = 512;
constexpr uint32_t GXI_Cul_HardwareLights = 4;
// Polls of 1 ms without draw-done before the frame counts as hung.
constexpr int32_t GXI_Cl_DrawDonePolls = 101;

class GXInterface : public GDInterface {
public:
    GXInterface();
    ~GXInterface() override;

    void BeforeDisplay() override;
    void Clear(uint32_t flags, uint32_t colour) override;
    void Flip() override;
    void AbortFrame();
    // The scissor two pixels in from each side of the scissor size; an empty
    // scissor for a viewport under 4 pixels.
    void SetInsetScissor();
    void SetViewMatrix(MATH_tdst_Matrix_* matrix) override;
    void SetProjectionMatrix(CAM_tdst_Camera_* camera) override;
    void SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix) override;
    uintptr_t Request(uint32_t id, uintptr_t parameter) override;
    void SetMul2X(int on) override;
    void EnableLighting(int on) override { l_LightingEnabled = on; }
    int IsLightingEnable() override { return l_LightingEnabled; }
    void ResetLights() override;
    void SetAmbientColor(uint32_t colour) override;
    uint32_t GetAmbientColor() override { return ul_AmbientColor; }
    void ModulateLightsAndAmbientWithColor(uint32_t colour) override;
    void RestoreLightColor() override {}
    void SetLight(LIGHT_tdst_Light_* light, GDI_LightType type) override;
    void ChangeLightColorForCartoon(LIGHT_tdst_Light_* light) override;
    void SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t flags, int extra) override;
    void DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t flags) override;
    void DrawRectangle(const GDI_tdst_RectExInfo_& info) override;
    void DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_* element, MATH_tdst_Vector_* points, GEO_tdst_UV_* uvs,
                              uint32_t count) override;
    void BeforeStitching(OBJ_tdst_GameObject_* object) override;
    void DrawTriangles() override;
    void FlashDrawTriangles(int a, int b, int c, float (*uvMatrix)[2]) override;
    void DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour,
                        uint32_t flags, uint32_t extra, float width) override;
    void* GetFrameMemory(uint32_t alignment, uint32_t size) override;
    // Textures and palettes (gxi_texture.cpp).
    int InitTexture(uint32_t textures, uint32_t palettes) override;
    void LoadTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) override;
    void LoadPalette(TEX_tdst_Palette_* palette, uint32_t index) override;
    void SetTexturePalette(uint32_t texture, uint32_t rawTexture, uint32_t palette, uint32_t alphaTexture) override;
    void UnloadAllTextures() override;
    void UnloadTexture(uint32_t index) override;
    void UnloadPalette(uint32_t index) override;
    uint32_t GetTexel(uint32_t texture, const GEO_tdst_UV_& uv) override;
    void* CreateCustomTexture(uint32_t width, uint32_t height, void* data, unsigned char format, void* palette) override;
    void* CreateShadowTexture(uint32_t width, uint32_t height) override;
    void* CreateFlashTexture(uint32_t width, uint32_t height) override;
    void* CreateBinkTexture(uint32_t width, uint32_t height) override;
    void FreeCustomTexture(void* texture) override;
    void CopyToTexture(void* texture) override;
    void BeforeDrawObject() override;
    void AfterDrawObject() override;

    // ---- fields, in order after the base's ---------------------------------
    uint32_t ul_AmbientColor = 0;
    int32_t l_Mul2X = 0;
    int32_t l_FirstFrame = 1;
    int32_t l_TexGenFlag = 0;
    int32_t l_TextureInUse = 0;
    void* ap_FrameBuffers[2] = {};
    void* p_CurrentFrameBuffer = nullptr;
    // Set by the post-retrace callback in interrupt context.
    std::atomic<int32_t> l_RetraceFlag{0};
    int32_t l_FadeInCounter = 0;
    Vorn::MemAllocStack* po_FrameAllocator = nullptr;
    void* p_FrameMarker = nullptr;
    int32_t l_LightingEnabled = 0;
    uint8_t uc_HardwareLightCount = 0;
    uint32_t ul_HardwareLightMask = 0;
    GXLightObj ast_HardwareLights[GXI_Cul_HardwareLights] = {};
    // The stitch matrices of the skinned object being drawn, in GX view
    // space, with their normal matrices; BeforeStitching fills the first
    // ul_SkinMatrixCount of them.
    Mtx ast_SkinMatrices[GXI_Cul_SkinMatrices] = {};
    Mtx ast_SkinNormalMatrices[GXI_Cul_SkinMatrices] = {};
    uint32_t ul_SkinMatrixCount = 0;
    // The depth offset last sent (overlay materials), so that it is sent
    // only when it changes.
    float f_SentDepthOffset = 0.0f;
    uint32_t ul_ScissorWidth = 0;
    uint32_t ul_ScissorHeight = 0;
    int32_t l_ScissorInset = 0;
};

// The one GX device (null before it is built).
extern GXInterface* GXI_pst_Device;
// Set by the draw-done callback in interrupt context.
extern std::atomic<uint8_t> gbDrawDoneOccured;
void DrawDoneCB();

// Frees a display-list buffer to the allocator that owns it and nulls the
// caller's pointer; a null pointer or buffer does nothing.
void GXI_DL_FreeData(void** buffer);

// Registers GXInterface as the platform device of GDInterface::Create;
// GXI_UnregisterDevice empties its hooks again.
void GXI_RegisterDevice();
void GXI_UnregisterDevice();
