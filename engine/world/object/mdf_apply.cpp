// The modifier passes: geometry modifiers around drawing, game-object
// modifiers, the generic pass over table 11 and the engine-call pass over
// table 12. Every pass skips inactive modifiers; paused ones still run.
// Main thread only.
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"

// Walks an object's linked list of modifiers from head to tail and calls Apply or Unapply on those
// whose flags match the pass. The geometry and game-object passes hand over a graphic object, the
// generic pass hands over null, and the table passes find their objects in pointer tables and then
// call the per-object functions. These hooks start out null and are tested before each call, so
// the passes also run with none installed. The next link is read after the call, so a modifier
// must not free itself inside Apply or Unapply.
MDF_tdst_DisplayHooks_ MDF_g_DisplayHooks = {};

// An object without an extended part has nowhere to keep modifiers, so it yields an empty list
// here and the loops need no test of their own.
static MDF_Modifier* First(OBJ_tdst_GameObject_* object) {
    return object != nullptr && object->pst_Extended != nullptr ? object->pst_Extended->pst_Modifiers : nullptr;
}

static bool Active(const MDF_Modifier* m) { return (m->ul_Flags & MDF_C_Modifier_Inactive) == 0; }

// The visual's graphic object, a static LOD resolved to its current geometry.
static GRO_tdst_Struct_* DrawnGeometry(OBJ_tdst_GameObject_* object) {
    // Both services are optional: if either is missing, a LOD object is returned unresolved. The
    // result is null when the object has no graphic object.
    GRO_tdst_Struct_* gro = OBJ_p_GetGro(object);
    if (gro != nullptr && OBJ_g_Services.GRO_l_GetKind != nullptr &&
        OBJ_g_Services.GRO_l_GetKind(gro) == GRO_C_StaticLOD &&
        OBJ_g_Services.GRO_pst_StaticLODCurrent != nullptr) {
        gro = OBJ_g_Services.GRO_pst_StaticLODCurrent(gro);
    }
    return gro;
}

void MDF_ApplyAll(OBJ_tdst_GameObject_* object, int unused) {
    (void)unused;
    // Both hooks run before the list is looked at, so they fire even for an object without
    // modifiers, and the geometry they receive may be null.
    if (MDF_g_DisplayHooks.ClearFlag0x400 != nullptr) MDF_g_DisplayHooks.ClearFlag0x400();
    GRO_tdst_Struct_* gro = DrawnGeometry(object);
    if (MDF_g_DisplayHooks.SetGeometryWord != nullptr) MDF_g_DisplayHooks.SetGeometryWord(gro);
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (Active(m) && (m->ul_Flags & MDF_C_Modifier_NotGeometry) == 0) m->Apply(gro);
    }
}

void MDF_UnApplyAll(OBJ_tdst_GameObject_* object, int unused) {
    (void)unused;
    GRO_tdst_Struct_* gro = DrawnGeometry(object);
    // Same order as the apply pass, not the reverse, and the same flag test, so the two passes
    // pick the same modifiers as long as the flags do not change in between.
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (Active(m) && (m->ul_Flags & MDF_C_Modifier_NotGeometry) == 0) m->Unapply(gro);
    }
}

// One matching bit of mask is enough to select a modifier, and a mask of 0 selects none. The type
// is compared only when skipType is set, so the 0 passed by the plain variants does not exclude
// type 0.
static void ApplyGao(OBJ_tdst_GameObject_* object, uint32_t mask, bool skipType, int32_t type) {
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (!Active(m) || (m->ul_Flags & mask) == 0 || (skipType && m->i_Type == type)) continue;
        // Set just before each call, so the hook does not fire for an object none of whose
        // modifiers qualify.
        if (MDF_g_DisplayHooks.SetCurrentObject != nullptr) MDF_g_DisplayHooks.SetCurrentObject(object);
        m->Apply(OBJ_p_GetGro(object));
    }
}

// Takes no mask: it selects on the ApplyGao bit alone, whatever mask the apply side was given.
static void UnApplyGao(OBJ_tdst_GameObject_* object, bool skipType, int32_t type) {
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (!Active(m) || (m->ul_Flags & MDF_C_Modifier_ApplyGao) == 0 || (skipType && m->i_Type == type)) continue;
        if (MDF_g_DisplayHooks.SetCurrentObject != nullptr) MDF_g_DisplayHooks.SetCurrentObject(object);
        m->Unapply(DrawnGeometry(object));
    }
}

void MDF_ApplyAllGao(OBJ_tdst_GameObject_* object, uint32_t mask) { ApplyGao(object, mask, false, 0); }
void MDF_UnApplyAllGao(OBJ_tdst_GameObject_* object) { UnApplyGao(object, false, 0); }
void MDF_ApplyAllGaoExceptModType(OBJ_tdst_GameObject_* object, uint32_t mask, int32_t type) {
    ApplyGao(object, mask, true, type);
}
void MDF_UnApplyAllGaoExceptModType(OBJ_tdst_GameObject_* object, int32_t type) { UnApplyGao(object, true, type); }

void MDF_ApplyGen(OBJ_tdst_GameObject_* object) {
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (Active(m) && (m->ul_Flags & MDF_C_Modifier_ApplyGen)) m->Apply(nullptr);
    }
}

void MDF_UnApplyGen(OBJ_tdst_GameObject_* object) {
    for (MDF_Modifier* m = First(object); m != nullptr; m = m->pst_Next) {
        if (Active(m) && (m->ul_Flags & MDF_C_Modifier_ApplyGen)) m->Unapply(nullptr);
    }
}

void MDF_MainApplyGen(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    // The end is read again on each turn while e keeps pointing into the block found at the start,
    // so the table's storage must not move during the pass.
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) MDF_ApplyGen(object);
    }
}

void MDF_MainUnApplyGen(TAB_tdst_PFtable_* table) {
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        // InEngine is not tested here, so an object that lost the flag after the apply pass still
        // gets its Unapply calls.
        if (!TAB_b_IsAHole(e->p_Pointer)) MDF_UnApplyGen(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer));
    }
}

void MDF_ApplyAllGaoInEngineCall(WOR_tdst_World_* world) {
    TAB_tdst_PFtable_* table = &world->st_EOT.st_ModifierEngineCall;
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // Either bit alone skips the object. The test comes after the hole check because it reads
        // through the pointer.
        if (object->ul_StatusAndControlFlags & (OBJ_C_StatusFlag_Culled | OBJ_C_ControlFlag_ForceInvisible)) continue;
        MDF_ApplyAllGao(object, MDF_C_Modifier_ApplyInEngineCall);
    }
}
