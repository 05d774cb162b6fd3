// What game objects need of a world until the world module is complete:
// creation with the object tables, attachment, activation into the engine
// object tables and the visibility switches. Main thread; the hierarchy
// tables under critical section 1.
#include <cstring>

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"

WOR_tdst_World_* WOR_gpst_CurrentWorld = nullptr;
WOR_tdst_World_* WOR_gpst_WorldToLoadIn = nullptr;
static WOR_tdst_World_* s_pst_SuperWorld = nullptr;

WOR_tdst_World_* WOR_GetSuperWorld() { return s_pst_SuperWorld; }
void WOR_SetSuperWorld(WOR_tdst_World_* world) { s_pst_SuperWorld = world; }

WOR_tdst_World_* WOR_pst_World_Create() {
    auto* world = static_cast<WOR_tdst_World_*>(_MEM_p_Alloc(sizeof(WOR_tdst_World_), "WOR::World"));
    if (world != nullptr) std::memset(world, 0, sizeof(*world));
    return world;
}

void WOR_World_InitTables(WOR_tdst_World_* world, uint32_t objectCapacity) {
    world->ul_NbTotalGameObjects = objectCapacity;
    TAB_PFtable_Init(&world->st_AllWorldObjects, objectCapacity, 0.1f);
    TAB_PFtable_Init(&world->st_ActivObjects, 1000, 0.1f);
    TAB_PFtable_Init(&world->st_VisibleLights, 100, 0.1f);
    TAB_PFtable_Init(&world->st_SecondDisplay, 100, 0.1f);
    TAB_PFtable_Init(&world->st_AmbianceDisplay, 50, 0.1f);
    TAB_PFtable_Init(&world->st_ParticleDisplay, 10, 0.1f);
    EOT_SetOfEOT_Init(&world->st_EOT);
}

void WOR_World_CloseTables(WOR_tdst_World_* world) {
    EOT_SetOfEOT_Close(&world->st_EOT);
    TAB_PFtable_Close(&world->st_ParticleDisplay);
    TAB_PFtable_Close(&world->st_AmbianceDisplay);
    TAB_PFtable_Close(&world->st_SecondDisplay);
    TAB_PFtable_Close(&world->st_VisibleLights);
    TAB_PFtable_Close(&world->st_ActivObjects);
    TAB_PFtable_Close(&world->st_AllWorldObjects);
}

void WOR_World_AttachGameObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int activate) {
    if (world == nullptr || object == nullptr) return;
    TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, object, 0);
    object->pst_World = world;
    OBJ_SetMiscFlags(object, OBJ_C_MiscFlag_InWorld);
    if (activate) WOR_ActivateObjectIfFlagsAllow(object, world);
}

void WOR_ActivateObjectIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    const uint32_t id = object->ul_IdentityFlags;
    const uint32_t flags = object->ul_StatusAndControlFlags;
    if ((id & OBJ_C_IdentityFlag_Bone) != 0 || (flags & OBJ_C_StatusFlag_Active) != 0 ||
        (flags & (OBJ_C_ControlFlag_ForceInactive | OBJ_C_ControlFlag_NeverActive)) != 0) {
        return;
    }
    object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Active;
    EOT_tdst_SetOfEOT_* set = &world->st_EOT;
    TAB_PFtable_AddElemWithDataAndResize(&world->st_ActivObjects, object, id);
    if (id & OBJ_C_IdentityFlag_Anims) TAB_PFtable_AddElemWithDataAndResize(&set->st_Anims, object, id);
    if (id & OBJ_C_IdentityFlag_Dyna) TAB_PFtable_AddElemWithDataAndResize(&set->st_Dyna, object, id);
    if (id & OBJ_C_IdentityFlag_AI) {
        EOT_AddGaoToAITables(object, set, false, true);
        world->b_AITablesDirty = 1;
    }
    if (id & OBJ_C_IdentityFlag_ColMap) TAB_PFtable_AddElemWithDataAndResize(&set->st_ColMap, object, id);
    if (id & OBJ_C_IdentityFlag_ZDM) TAB_PFtable_AddElemWithDataAndResize(&set->st_ZDM, object, id);
    if (id & OBJ_C_IdentityFlag_ZDE) TAB_PFtable_AddElemWithDataAndResize(&set->st_ZDE, object, id);
    if (id & OBJ_C_IdentityFlag_Events) TAB_PFtable_AddElemWithDataAndResize(&set->st_Events, object, id);
    if (id & OBJ_C_IdentityFlag_Hierarchy) {
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        TAB_PFtable_AddElemWithDataAndResize(&set->st_Hierarchy, object, id);
        if (OBJ_pst_GetFather(object) != nullptr && EOT_b_HasBoneAncestor(object)) {
            TAB_PFtable_AddElemWithDataAndResize(&set->st_ChildrenOfBones, object, 0);
        }
    }
    if (object->pst_Extended != nullptr && object->pst_Extended->pst_Modifiers != nullptr) {
        EOT_AddGaoToModifierTables(object, set);
    }
}

void WOR_DeactivateObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) == 0) return;
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
    TAB_PFtable_RemoveElemWithPointer(&world->st_ActivObjects, object);
    CriticalSections::AutoSection section(CriticalSections::ObjectTables);
    for (int32_t i = 0; i < EOT_e_Count; ++i) {
        TAB_PFtable_RemoveElemWithPointer(EOT_pst_Table(&world->st_EOT, i), object);
    }
}

void WOR_MakeObjectInvisible(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    (void)world;
    if (object == nullptr) return;
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
}

void WOR_MakeObjectVisibleIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    (void)world;
    if (object == nullptr) return;
    const uint32_t flags = object->ul_StatusAndControlFlags;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) != 0 ||
        (flags & OBJ_C_ControlFlag_ForceInvisible) != 0) {
        return;
    }
    object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
}
