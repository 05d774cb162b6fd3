// The Flash-texture modifier (type 65): a render target for interface
// movies. Its three display steps are built; the rest of the kind (its file
// record, its texture in the render model) is not built yet.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_FlashTex = 65;

class MDF_FlashTex : public MDF_Modifier {
public:
    explicit MDF_FlashTex(OBJ_tdst_GameObject_* owner);
    ~MDF_FlashTex() override;
    // Pixel format, viewport and scissor for width x height at the frame
    // buffer's corner.
    void BeforeDisplay();
    // Waits for the draw and copies the corner into the texture (RGBA8).
    void CopyTexture();
    // Clears the corner used.
    void AfterDisplay();
    // The texture's texels (GX RGBA8 tiles, width x height), null before the
    // first copy.
    const uint8_t* GetTexels() const { return m_texels; }

    float f_Width = 512.0f;
    float f_Height = 512.0f;
    int32_t i_OpaqueBackground = 1;
    void* p_Texture = nullptr;

private:
    uint8_t* m_texels = nullptr;
    uint32_t m_bytes = 0;
};

// The object's first Flash-texture modifier, or null.
MDF_FlashTex* MDF_pst_GetFlashTex(OBJ_tdst_GameObject_* object);
