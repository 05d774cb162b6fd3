// The render modules that the device starts, closes and calls, beyond the
// framework, the camera and the software helpers: their entry points as the
// device and the framework call them. The light list is built here (the
// device owns one), the textures in tex_*.h, materials in mat.h, lights in
// light.h, sprite generators in sprite.h, projectors in pro.h.
#pragma once

#include <cstdint>

#include "render/model/tex_anim.h"
#include "render/model/tex_list.h"

struct OBJ_tdst_GameObject_;
struct GRO_tdst_Struct_;
struct WOR_tdst_World_;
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

// A fresh table of `size` bytes (the caller frees it with _MEM_Free), one
// per texture index, nonzero for each texture the world's objects use.
char* MAT_pc_GetAllUsedTextureIndex(GDInterface* device, int32_t size, WOR_tdst_World_* world);
// Unloads from the device every loaded texture that none of the worlds
// uses, unless it is marked never to be reclaimed; a texture a used one
// draws through (its raw or alpha texture, an animation's frames) counts
// as used. The world loader's reclaim after a load (one world) and its
// purge after a list switch (every world it holds) both come here.
void GDI_ReclaimUnusedTextures(WOR_tdst_World_* const* worlds, uint32_t count);

