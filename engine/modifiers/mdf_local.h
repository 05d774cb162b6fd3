// Helpers shared by this folder's modifier kinds only.
#pragma once

#include "engine/world/object/obj.h"
#include "engine/world/object/obj_parts.h"

// The object's visual record, null for an object without one.
inline GRO_tdst_Visu_* MDF_VisuOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_Visu;
}

// The layer flags' blending field (bits 16 .. 19).
constexpr uint32_t MDF_C_LayerBlendingField = 0xF0000;
