// The Flash-texture modifier (type 65): a render target for interface
// movies. Its three display steps and its texture, a device texture made on
// the first copy, are built; the rest of the kind (its file record, the swap
// into the owner's material while it is drawn) is not built yet.
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_FlashTex = 65;

class MDF_FlashTex : public MDF_Modifier {
public:
    explicit MDF_FlashTex(OBJ_tdst_GameObject_* owner);
    // Frees the texture through the display device that made it.
    ~MDF_FlashTex() override;
    MDF_FlashTex(const MDF_FlashTex&) = delete;
    MDF_FlashTex& operator=(const MDF_FlashTex&) = delete;
    // Pixel format, viewport and scissor for width x height at the frame
    // buffer's corner; alpha written, depth neither tested nor written.
    void BeforeDisplay();
    // Waits for the draw and copies the corner into the texture (RGBA8),
    // made by the display device on the first copy. Without the GX device
    // there is no texture and nothing is copied.
    void CopyTexture();
    // Clears the corner used.
    void AfterDisplay();
    // The texture's texels (GX RGBA8 tiles, width x height of the first
    // copy), null before it.
    const uint8_t* GetTexels() const;

    float f_Width = 512.0f;
    float f_Height = 512.0f;
    int32_t i_OpaqueBackground = 1;
    void* p_Texture = nullptr;

private:
    void* p_Device = nullptr;  // the display device that made p_Texture
};

// The object's first Flash-texture modifier, or null.
MDF_FlashTex* MDF_pst_GetFlashTex(OBJ_tdst_GameObject_* object);
