// Helpers shared by this folder's modifier kinds only.
#pragma once

#include <cstdint>
#include <new>

#include "engine/base/timemanager.h"
#include "foundation/float_convert.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_parts.h"
#include "render/model/tex_list.h"

// The object's visual record, null for an object without one.
inline GRO_tdst_Visu_* MDF_VisuOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_Visu;
}

// Truncates toward zero like a cast, but a value from a record may be any
// float: NaN gives 0 and values past the range of int32 its nearest end.
inline int32_t MDF_l_FloatToInt(float v) { return Vorn::SaturatingCast<int32_t>(v); }

// The layer flags' blending field (bits 16 .. 19).
constexpr uint32_t MDF_C_LayerBlendingField = 0xF0000;

// The clock's frame time in seconds; 0 without a clock.
float MDF_f_ClockDT();

// A key other than 0 and 0xFFFFFFFF becomes a reference that the loader
// resolves into the field; the field is null until then.
void MDF_ReferObject(uint32_t key, OBJ_tdst_GameObject_** field);

// The constructor a kind registers: from a source of the same kind when the
// data is one (a duplicate), else a new modifier with its defaults.
template <class T, int32_t Type>
MDF_Modifier* MDF_pst_CreateOfKind(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const T* source = from != nullptr && from->i_Type == Type ? static_cast<const T*>(from) : nullptr;
    return new (std::nothrow) T(owner, source);
}

// The object's hierarchy part, null without one.
inline OBJ_tdst_Hierarchy_* MDF_pst_HierarchyOf(OBJ_tdst_GameObject_* o) {
    if (o == nullptr || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || o->pst_Base == nullptr)
        return nullptr;
    return o->pst_Base->pst_Hierarchy;
}

// The clock's unpaused time in seconds; 0 before the clock exists.
inline float MDF_f_UnpausedSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetUnpausedFrameTime() : 0.0f;
}

// A reference to the texture of a key, listed when missing: its index, or
// -1 for no key (0 or 0xFFFFFFFF) or a full list. TEX_List_DestroyTexture
// gives the reference back.
inline int16_t MDF_w_AddRefTextureByKey(uint32_t key) {
    if (key == 0 || key == 0xFFFFFFFFu) return -1;
    TEX_tdst_Data_* found = TEX_pst_List_FindTexture(key);
    const int16_t index = found != nullptr ? found->w_Self : TEX_w_List_AddTexture(key, false, false);
    if (index >= 0) TEX_List_AddRefTexture(index);
    return index;
}
