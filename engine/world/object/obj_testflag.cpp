// The object flag test that ray casts and the script library use to select
// objects: a flag word chosen by the kind, tested against an include and an
// exclude mask.
#include "engine/world/object/obj.h"

namespace {

// The word a kind names (kinds 10 to 15 name the same words as 0 to 5);
// false when the part holding it is missing.
bool WordOf(const OBJ_tdst_GameObject_* object, uint32_t kind, uint32_t* word) {
    const OBJ_tdst_Extended_* ext = object->pst_Extended;
    const OBJ_tdst_DesignStruct_* design = ext != nullptr ? ext->pst_Design : nullptr;
    switch (kind % 10) {
        case 0: *word = object->ul_IdentityFlags; return true;
        case 1: *word = object->c_MiscFlags; return true;
        case 2: if (design == nullptr) return false; *word = design->aul_First[0]; return true;
        case 3: if (ext == nullptr) return false; *word = ext->uw_Capacities; return true;
        case 4: if (design == nullptr) return false; *word = design->aul_First[1]; return true;
        case 5: *word = object->ul_StatusAndControlFlags; return true;
        default: return false;
    }
}

}  // namespace

bool OBJ_b_TestFlag(const OBJ_tdst_GameObject_* object, uint32_t include, uint32_t exclude, uint32_t kind) {
    if (object == nullptr) return false;
    uint32_t word = 0;
    if (kind == 20) return WordOf(object, 2, &word) && word != 0 && include == 0xFFFFFFFFu;
    if (kind > 15 || (kind > 5 && kind < 10)) return false;
    if (!WordOf(object, kind, &word)) return false;
    const uint32_t base = kind % 10;
    if (kind < 10 && base >= 1 && base <= 4 && word == 0 && include == 0xFFFFFFFFu) return true;
    if ((word & exclude) != 0) return false;
    return kind < 10 ? (word & include) != 0 : (word & include) == include;
}
