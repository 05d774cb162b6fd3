// The Flash-texture (type 65) and video-texture (type 66) modifiers: a
// player renders into the frame buffer's corner, the corner is copied into
// a device texture the modifier owns, and while the owner is drawn that
// texture stands in the first layer of the owner's material. The players
// (ui/) call the display steps during the frame's render-to-texture stage;
// the swap runs in the world render. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct MAT_tdst_MultiTexture_;

constexpr int32_t MDF_C_Modifier_FlashTex = 65;
constexpr int32_t MDF_C_Modifier_BinkTex = 66;

// What both kinds share: the record, the texture and the swap.
class MDF_MovieTex : public MDF_Modifier {
public:
    ~MDF_MovieTex() override;
    MDF_MovieTex(const MDF_MovieTex&) = delete;
    MDF_MovieTex& operator=(const MDF_MovieTex&) = delete;

    // Record: u32 version v (its top bit ignored); u32 loaded word; with
    // v = 1 three unused u32; width, height and a third value (3 x f32);
    // with v > 1 the render option (u32).
    uint32_t Load(char* cursor, uint32_t available) override;
    // Makes the texture and finds the target material, once.
    void Reinit() override;
    // The texture stands in the target's first layer while the owner draws.
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;

    // Waits for the draw and copies the corner into the texture (RGBA8).
    // Without a texture nothing is copied.
    void CopyTexture();
    // The texture's texels (GX RGBA8 tiles), null without a GX texture.
    const uint8_t* GetTexels() const;
    // The copy's sides in pixels: the record's, held to the frame buffer.
    uint16_t Width() const;
    uint16_t Height() const;

    uint32_t ul_LoadedWord = 0;
    float f_Width = 512.0f;
    float f_Height = 512.0f;
    float f_Third = 0.0f;
    MAT_tdst_MultiTexture_* pst_TargetMaterial = nullptr;
    void* p_Texture = nullptr;
    int32_t l_SavedTexture = -1;
    // Read by the Flash movie: 0 renders the movie over a clear background.
    uint32_t ul_RenderOption = 1;

protected:
    MDF_MovieTex(OBJ_tdst_GameObject_* owner, const MDF_MovieTex* from, int32_t type);
    // Which kind of device texture the kind owns; the Flash kind also takes
    // a multi-material's first sub-material.
    virtual void* CreateTexture(uint32_t width, uint32_t height) = 0;
    virtual bool TakesSubMaterial() const = 0;

private:
    void CreateMaterial();
    void* p_Device = nullptr;   // the display device that made p_Texture
    int32_t l_Handle = -1;      // the word a layer names the texture by
};

class MDF_FlashTex : public MDF_MovieTex {
public:
    MDF_FlashTex(OBJ_tdst_GameObject_* owner, const MDF_FlashTex* from);
    ~MDF_FlashTex() override;
    // Pixel format, viewport and scissor for width x height at the frame
    // buffer's corner; alpha written, depth neither tested nor written.
    void BeforeDisplay();
    // Clears the corner to colour 0, alpha 0, with one quad over the viewport.
    void AfterDisplay();

    MDF_FlashTex* pst_NextFlashTex = nullptr;

protected:
    void* CreateTexture(uint32_t width, uint32_t height) override;
    bool TakesSubMaterial() const override { return true; }
};

class MDF_BinkTex : public MDF_MovieTex {
public:
    MDF_BinkTex(OBJ_tdst_GameObject_* owner, const MDF_BinkTex* from);
    ~MDF_BinkTex() override;
    void BeforeDisplay() {}
    // The video frame drawn, copies it into the texture.
    void AfterDisplay() { CopyTexture(); }

    MDF_BinkTex* pst_NextBinkTex = nullptr;

protected:
    void* CreateTexture(uint32_t width, uint32_t height) override;
    bool TakesSubMaterial() const override { return false; }
};

// The class lists, newest first.
MDF_FlashTex* MDF_pst_FirstFlashTex();
MDF_BinkTex* MDF_pst_FirstBinkTex();
void GAO_ModifierFlashTex_RemoveFromFLTList(MDF_FlashTex* modifier);
void GAO_ModifierBinkTex_RemoveFromFLTList(MDF_BinkTex* modifier);

// The object's first Flash-texture modifier, or null.
MDF_FlashTex* MDF_pst_GetFlashTex(OBJ_tdst_GameObject_* object);

// Registers (or, with remove, unregisters) kinds 65 and 66.
void MDF_MovieTex_Register(bool remove);
