// The render modules that the device starts, closes and calls, beyond the
// framework, the camera and the software helpers: their entry points as the
// device and the framework call them. The light list is built here (the
// device owns one); the others are not built yet and keep empty bodies in
// gdi_modules.cpp until their modules land.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct GRO_tdst_Struct_;
class GDInterface;

// The lights selected for the current frame: capacity, count, the lights.
struct LIGHT_tdst_List_ {
    uint32_t ul_Capacity;
    uint32_t ul_Count;
    OBJ_tdst_GameObject_** dpst_Light;
};
// The array comes from the default allocator.
void LIGHT_List_Init(LIGHT_tdst_List_* list, uint32_t capacity);
void LIGHT_List_Close(LIGHT_tdst_List_* list);
// Count 0.
void LIGHT_List_Reset(LIGHT_tdst_List_* list);
// Appends while below capacity, else ignores.
void LIGHT_List_AddLight(LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* light);

// The texture manager record of the device.
struct TEX_tdst_Manager_ {
    uint32_t ul_Flags;  // capabilities
};

// Capabilities 0x7105.
constexpr uint32_t TEX_Cul_ManagerCapabilities = 0x7105;
void TEX_Manager_Init(TEX_tdst_Manager_* manager);

// Texture memory cache: switched off in this system, so both do nothing.
void TEX_Memory_Init(uint32_t budget);
void TEX_Memory_Close();

// Not built yet: the module starts and closes.
void MAT_Init();
void LIGHT_Init();
void TEX_List_Init();
void TEX_Procedural_Init();
void PRO_ProjectorInit();
void PRO_TextureProjectorInit();
void TEX_List_Free();
void MAT_SpriteGen_Close();

// Not built yet: the texture list's references and status.
void TEX_List_AddRefTexture(int16_t index);
void TEX_List_DestroyTexture(int16_t index);
int32_t TEX_List_HasNewTextures();
void TEX_Procedural_Reinit(GDInterface* device);

// Not built yet: a private copy of a material (null for null).
GRO_tdst_Struct_* MAT_DuplicateMaterial(GRO_tdst_Struct_* material);

// Not built yet: the torch-light pass of the after-effects.
void AE_DrawTorchLight();
