// The render modules the device starts and calls: the light list.
#include "render/model/gdi_modules.h"

#include "engine/base/mem.h"

// Collects object pointers in a fixed array, allocated at start, refilled after each reset and
// freed at close.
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
    // The light lands at the old count. With capacity 2, a third light finds 2 < 2 false and
    // leaves the list unchanged.
    if (list->ul_Count < list->ul_Capacity) list->dpst_Light[list->ul_Count++] = light;
}

