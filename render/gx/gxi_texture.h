// Textures and palettes of the GX device: texture descriptions become GX
// texture objects with their images in the device's tiled layouts (RGBA8,
// CMPR, C4, C8), palettes become colour look-up tables under rotating TLUT
// names, colour-indexed images are bound to their palettes, and render
// targets (custom, shadow, Flash and video textures) are made. Records are
// indexed like the texture and palette lists. Main thread.
#pragma once

#include <cstdint>

#include "platform/gx/gx.h"

struct TEX_tdst_Data_;
struct TEX_tdst_File_Desc_;
struct TEX_tdst_Palette_;
class GXInterface;

// Formats of a texture record: the GX texel format, or these while a
// colour-indexed image waits for its palette.
constexpr uint32_t GXI_Cul_TexFormat_Index4 = 0;
constexpr uint32_t GXI_Cul_TexFormat_Index8 = 1;
constexpr uint32_t GXI_Cul_TexFormat_Bound = 15;

struct GXI_tdst_Texture_ {
    GXTexObj st_Object;
    GXTexObj st_Object2;     // the second plane's
    void* p_SecondPlane;
    uint32_t ul_Format;
    uint32_t ul_CIFormat;    // GX_TF_C4 or GX_TF_C8
    uint32_t ul_WrapS;
    uint32_t ul_WrapT;
    uint16_t uw_Width;
    uint16_t uw_Height;
    int32_t l_Palette;       // -1: none
    void* p_Data;            // MEM2, 32-byte aligned
    uint8_t uc_OwnsData;
    uint8_t uc_Mipmap;
    uint32_t ul_DataBytes;   // bytes at p_Data
};

struct GXI_tdst_TextureTables_ {
    uint32_t ul_NbTextures;
    GXI_tdst_Texture_* dst_Textures;
    // The last wrap settings the render path applied, per texture (+1).
    uint32_t* pul_WrapWords;
};
extern GXI_tdst_TextureTables_ GXI_gst_Textures;

// TLUT names given to palettes loaded from now on.
constexpr uint32_t GXI_Cul_TlutTableStart = 256;

int GXI_l_Texture_Init(GXInterface* device, uint32_t textureCount, uint32_t paletteCount);
void GXI_Texture_Load(GXInterface* device, TEX_tdst_Data_* entry, TEX_tdst_File_Desc_* desc, uint32_t index);
// One level of S3TC DXT1 blocks into the CMPR layout (red scaled by 0.97,
// colours and index rows into the device's order).
void GXI_Texture_Load_S3TC(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
void GXI_Texture_Unload(GXInterface* device, uint32_t index);
void GXI_Texture_UnloadAll(GXInterface* device);
void GXI_Palette_Load(GXInterface* device, TEX_tdst_Palette_* palette, uint32_t index);
// Rebuilds the TLUT of the record from the colours it was loaded from.
void GXI_Palette_LoadData(uint32_t palette, uint32_t entries);
void GXI_Palette_Unload(GXInterface* device, uint32_t index);
void GXI_Set_Texture_Palette(GXInterface* device, uint32_t texture, uint32_t raw, uint32_t palette, uint32_t alpha);
void GXI_SetAnimatedTexture(uint32_t texture, uint32_t frame);
// The colour of a compressed texture at (u, v), wrapped to [0, 1), as
// 0xBBGGRRAA; 0 for a texture that is not compressed or not loaded.
uint32_t GXI_ul_GetTexel(uint32_t texture, float u, float v);
// Back to the first palette names (a fresh device).
void GXI_Palette_ResetNames();

// A render-target texture.
class GXITexture {
public:
    // A custom texture: format 0x60 (DXT1 blocks) or 0x40 (8-bit indices
    // with a 256-colour palette of bytes red, green, blue, alpha).
    GXITexture(uint32_t width, uint32_t height, const void* data, uint8_t format, const void* palette);
    // A shadow texture: 4-bit intensity through a 16-entry IA8 table.
    GXITexture(uint32_t width, uint32_t height);
    // A Flash or video texture: RGBA8.
    GXITexture(uint32_t width, uint32_t height, int flag);
    ~GXITexture();
    GXITexture(const GXITexture&) = delete;
    GXITexture& operator=(const GXITexture&) = delete;

    void Apply();
    void CopyFromFB();
    // The 32-bit word a material layer with the render-target flag holds for
    // this texture (a layer's texture word cannot hold a host pointer); 0
    // when the table of render targets was full.
    uint32_t Handle() const { return m_ulHandle; }

    GXTexObj m_Object{};
    GXTlutObj m_Tlut{};
    void* m_pImage = nullptr;
    void* m_pTlutData = nullptr;
    uint16_t m_uwWidth = 0;
    uint16_t m_uwHeight = 0;

private:
    void Register();
    uint32_t m_ulHandle = 0;
};
// The render-target texture behind a layer's texture word, null for a word
// that names none (a stale or invalid one included).
GXITexture* GXI_pst_RenderTargetOf(uint32_t handle);
