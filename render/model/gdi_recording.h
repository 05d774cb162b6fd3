// A display device that draws nothing and records every virtual operation
// called on it, with its arguments, in call order, for tests of the render
// paths (this folder's and the later ones'). Values it returns are the base
// defaults unless a test sets them. Single thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/model/gdi.h"

// Stands in for a real display device and keeps a growing list of the operations called on it. The
// shared frame, attachment and loading code of the base class runs unchanged, and its virtual
// calls land in the overrides here. A test drives the device, reads the list as entries or as
// text, and clears it between steps.
class GDI_RecordingDevice : public GDInterface {
public:
    // One entry of the list. The matrix member exists in each entry but carries values only for
    // SetViewMatrix; in others it is zeroed, so look at the name before reading it.
    struct Call {
        std::string name;  // the operation, e.g. "Clear"
        std::string args;  // its arguments, e.g. "3,0x00000000"
        MATH_tdst_Matrix_ matrix;  // SetViewMatrix: the matrix as loaded
    };

    // The aspect goes straight to the base constructor. Calls made virtually during that
    // construction would not reach this class, so the list starts empty.
    explicit GDI_RecordingDevice(uint8_t consoleAspect = GDI_Cuc_ConsoleAspect_4_3)
        : GDInterface(consoleAspect) {}

    // This is the live list, not a copy: a further operation may move its storage, so keep no
    // reference to an entry across device calls.
    const std::vector<Call>& Calls() const { return m_calls; }
    // "name(args)" per call.
    std::vector<std::string> Trace() const;
    // Names only.
    std::vector<std::string> Names() const;
    // Matches the whole recorded name, which for overloaded operations differs from the method's
    // name.
    size_t Count(const std::string& name) const;
    // Forgets the entries alone. The attached world, the frame counter, the display flags and
    // m_attachResult keep their values.
    void ClearCalls() { m_calls.clear(); }

    // The value OnAttachDisplay returns. Setting it to 0 before AttachDisplay lets a test follow a
    // failed attachment.
    int m_attachResult = 1;

    int OnAttachDisplay(tagRECT* rect) override;
    int OnDetachDisplay() override;
    int OnReadaptDisplay(tagRECT* rect) override;
    // Runs the base frame start after recording, so one call usually adds several entries.
    void BeforeDisplay() override;
    void AfterDisplay() override;
    void Clear(uint32_t flags, uint32_t colour) override;
    void Flip() override;
    void SetViewMatrix(MATH_tdst_Matrix_* matrix) override;
    void SetProjectionMatrix(CAM_tdst_Camera_* camera) override;
    void SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix) override;
    void BeforeStitching(OBJ_tdst_GameObject_* object) override;
    uintptr_t Request(uint32_t id, uintptr_t parameter) override;
    void SetMul2X(int on) override;
    void SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t flags, int extra) override;
    void SetUseMipmaps(int on) override;
    void EnableLighting(int on) override;
    int IsLightingEnable() override;
    void ResetLights() override;
    void SetLight(LIGHT_tdst_Light_* light, GDI_LightType type) override;
    void SetAmbientColor(uint32_t colour) override;
    uint32_t GetAmbientColor() override;
    void ModulateLightsAndAmbientWithColor(uint32_t colour) override;
    void RestoreLightColor() override;
    void ChangeLightColorForCartoon(LIGHT_tdst_Light_* light) override;
    void DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t flags) override;
    // Appears in the list as "DrawRectangleEx".
    void DrawRectangle(const GDI_tdst_RectExInfo_& info) override;
    void DrawIndexedTriangles(GEO_tdst_ElementIndexedTriangles_* element, MATH_tdst_Vector_* points,
                              GEO_tdst_UV_* uvs, uint32_t count) override;
    void DrawIndexedSprites(GEO_tdst_ElementIndexedSprite_* element, MATH_tdst_Vector_* points,
                            uint32_t count) override;
    void DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour, uint32_t flags,
                        uint32_t extra, float width) override;
    void DrawTriangles() override;
    void FlashDrawTriangles(int a, int b, int c, float (*uvs)[2]) override;
    // Appears as "OnDestroyVertexBuffer", and the overload below as "OnDestroyIndexBuffer".
    void OnDestroy(GEO_VertexBuffer* buffer) override;
    void OnDestroy(GEO_IndexBuffer* buffer) override;
    int InitTexture(uint32_t textures, uint32_t palettes) override;
    void LoadTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) override;
    int StoreTexture(TEX_tdst_Data_* data, TEX_tdst_File_Desc_* desc, uint32_t index) override;
    void LoadPalette(TEX_tdst_Palette_* palette, uint32_t index) override;
    void SetTexturePalette(uint32_t texture, uint32_t rawTexture, uint32_t palette, uint32_t alphaTexture) override;
    void UnloadAllTextures() override;
    void UnloadTexture(uint32_t index) override;
    void UnloadPalette(uint32_t index) override;
    void SetTextureTarget(uint32_t a, uint32_t b) override;
    uint32_t GetTexel(uint32_t texture, const GEO_tdst_UV_& uv) override;
    // This and the three creation operations after it return null, so no texture handle has to be
    // released.
    void* CreateCustomTexture(uint32_t width, uint32_t height, void* data, unsigned char format,
                              void* palette) override;
    void* CreateShadowTexture(uint32_t width, uint32_t height) override;
    void* CreateFlashTexture(uint32_t width, uint32_t height) override;
    void* CreateBinkTexture(uint32_t width, uint32_t height) override;
    void FreeCustomTexture(void* texture) override;
    void CopyToTexture(void* texture) override;
    void* GetFrameMemory(uint32_t alignment, uint32_t size) override;
    void BeforeDrawObject() override;
    void AfterDrawObject() override;

private:
    // The default empty text serves operations without arguments.
    void Record(const char* name, std::string args = {});

    // In call order, oldest first. It grows until ClearCalls, so a long test should clear it
    // between phases.
    std::vector<Call> m_calls;
};
