// The render modules the device starts and calls: the light list (built),
// the texture memory cache (switched off in this system, so empty by
// design), and the entry points of modules not built yet.
#include "render/model/gdi_modules.h"

#include "engine/base/mem.h"

void LIGHT_List_Init(LIGHT_tdst_List_* list, uint32_t capacity) {
    list->ul_Capacity = capacity;
    list->ul_Count = 0;
    list->dpst_Light = static_cast<OBJ_tdst_GameObject_**>(
        _MEM_p_Alloc(capacity * static_cast<uint32_t>(sizeof(OBJ_tdst_GameObject_*)), "LIGHT_List"));
}

void LIGHT_List_Close(LIGHT_tdst_List_* list) {
    _MEM_Free(list->dpst_Light);
    list->dpst_Light = nullptr;
    list->ul_Capacity = 0;
    list->ul_Count = 0;
}

void LIGHT_List_Reset(LIGHT_tdst_List_* list) { list->ul_Count = 0; }

void LIGHT_List_AddLight(LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* light) {
    if (list->ul_Count < list->ul_Capacity) list->dpst_Light[list->ul_Count++] = light;
}

void TEX_Manager_Init(TEX_tdst_Manager_* manager) { manager->ul_Flags = TEX_Cul_ManagerCapabilities; }

void TEX_Memory_Init(uint32_t) {}
void TEX_Memory_Close() {}

// not built yet
void MAT_Init() {}
// not built yet
void LIGHT_Init() {}
// not built yet
void TEX_List_Init() {}
// not built yet
void TEX_Procedural_Init() {}
// not built yet
void PRO_ProjectorInit() {}
// not built yet
void PRO_TextureProjectorInit() {}
// not built yet
void TEX_List_Free() {}
// not built yet
void MAT_SpriteGen_Close() {}
// not built yet
void TEX_List_AddRefTexture(int16_t) {}
// not built yet
void TEX_List_DestroyTexture(int16_t) {}
// not built yet
int32_t TEX_List_HasNewTextures() { return 0; }
// not built yet
void TEX_Procedural_Reinit(GDInterface*) {}
// not built yet
GRO_tdst_Struct_* MAT_DuplicateMaterial(GRO_tdst_Struct_*) { return nullptr; }
// not built yet
void AE_DrawTorchLight() {}
