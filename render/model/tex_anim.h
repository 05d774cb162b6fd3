// Textures whose content is not a fixed image. An animated texture steps
// through ordinary textures, each shown for a number of 1/60-second ticks;
// once a frame the animation advances and the device's texture object of
// the animated texture is pointed at the current frame's image. A procedural
// texture names a generator (water or fire) with its parameters; the
// registry holds the procedural textures of the attached world with a pixel
// buffer each. Main thread.
#pragma once

#include <cstdint>

#include "render/model/tex_file.h"

class GDInterface;

struct TEX_tdst_Animated_ {
    int16_t w_Texture;     // -1: a free record
    uint16_t uw_Flags;     // from the file, not interpreted
    uint8_t uc_NbFrames;   // 0 for a free record
    uint8_t uc_Current;    // 255 without frames
    int16_t w_TicksLeft;
    TEX_tdst_AnimFrame_* dst_Frames;  // foundation allocator, owned
};

extern TEX_tdst_Animated_* TEX_gdst_Animated;
extern int32_t TEX_gi_NbAnimated;
extern int32_t TEX_gi_NbAnimatedMax;

// Takes the first free record or appends one (the array grows by 16).
TEX_tdst_Animated_* TEX_pst_Anim_Add(int16_t texture, uint8_t frameCount, uint16_t flags,
                                     TEX_tdst_AnimFrame_* frames);
// Frees the first record of the texture: its frames' references dropped,
// its frame array freed. -1 does nothing.
void TEX_pst_Anim_Remove(int16_t texture);
// Once a frame, from the main loop.
void TEX_Anim_Update(GDInterface* display);
// Every record freed and the array released (module close and tests).
void TEX_Anim_Close();

// ---- procedural textures ---------------------------------------------------------

struct TEX_tdst_Procedural_;

struct TEX_tdst_ProceduralInterface_ {
    uint32_t ul_Type;
    void* (*pfn_Load)(const char* data, uint32_t size, uint16_t width, uint16_t height);
    void (*pfn_Free)(TEX_tdst_Procedural_* procedural);
    void (*pfn_Disrupt)(TEX_tdst_Procedural_* procedural);
    int32_t (*pfn_Update)(TEX_tdst_Procedural_* procedural);
};
constexpr uint32_t TEX_Cul_ProceduralTypes = 4;
extern TEX_tdst_ProceduralInterface_ TEX_gast_ProceduralInterface[TEX_Cul_ProceduralTypes];

// Procedural flags: bit 0 the device keeps the texture in its own store.
constexpr uint16_t TEX_Cuw_PrF_DeviceStore = 0x1;

struct TEX_tdst_Procedural_ {
    int16_t w_Texture;
    uint16_t uw_Flags;
    uint32_t* pul_Pixels;  // width x height; null until after the load
    uint16_t uw_Width;
    uint16_t uw_Height;
    TEX_tdst_ProceduralInterface_* pst_Interface;
    void* p_Data;  // what the type's load returned
    bool b_OwnPixels;  // allocated here (not the device's store)
};

extern TEX_tdst_Procedural_* TEX_gdst_Procedural;
extern int32_t TEX_gi_NbProcedural;

// The water and fire states the generators keep.
struct TEXPRO_tdst_Water_ {
    int16_t* pw_Planes[2];
    uint32_t aul_Colours[256];
};
struct TEXPRO_tdst_Fire_ {
    uint8_t* puc_Planes[2];
    uint32_t aul_Colours[256];
    uint32_t ul_Mode;
};

void TEX_Procedural_Init();
void TEX_Procedural_Add(int16_t texture, uint32_t type, uint16_t flags, void* typeData);
void TEX_Procedural_AfterLoad(GDInterface* device);
void TEX_Procedural_Reinit(GDInterface* device);

// The device request for the device-stored buffer of a procedural texture.
constexpr uint32_t GDI_Cul_Request_ProceduralBuffer = 34;

// The torch-light pass of the after-effects: switched off in this system.
void AE_DrawTorchLight();
