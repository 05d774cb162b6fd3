// Particle generators: the look-up from a game object; the rest is not
// built yet.
#include "render/effects/pag.h"

#include "engine/world/object/obj.h"

PAG_tdst_Struct_* PAG_pst_GetGameObjectParticleGenerator(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr)
        return nullptr;
    GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
    if (visual == nullptr || visual->pst_Object == nullptr) return nullptr;
    if (GRO_ul_Struct_GetType(visual->pst_Object) != GRO_Cul_ParticleGenerator) return nullptr;
    return reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object);
}

// Not built yet: no slot.
int PAG_i_AddGenerator(PAG_tdst_Struct_*, OBJ_tdst_GameObject_*, MATH_tdst_Vector_*, MATH_tdst_Vector_*,
                       MATH_tdst_Vector_*, MATH_tdst_Vector_*, OBJ_tdst_GameObject_*, float) {
    return -1;
}
// Not built yet.
void PAG_Reset(PAG_tdst_Struct_*, int) {}
// Not built yet: no copy is made.
PAG_tdst_Struct_* PAG_Duplicate(PAG_tdst_Struct_*, char*, unsigned long) { return nullptr; }
// Not built yet.
void PAG_CopyFrom(PAG_tdst_Struct_*, PAG_tdst_Struct_*) {}
