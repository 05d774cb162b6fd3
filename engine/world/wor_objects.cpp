// Objects entering and leaving a world's tables: attachment after a load,
// activation into the engine object tables, and the visibility switches
// that file an object into the display tables. Main thread, or the loader
// thread inside the loader's critical section; the hierarchy tables under
// critical section 1.
#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/world/object/act.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

namespace {

// Modifier kinds the world looks for.
constexpr int32_t kShadowModifier = 6;
constexpr int32_t kWindModifier = 27;
constexpr int32_t kSectorElement = 36;
constexpr int32_t kAmbianceModifier = 39;
constexpr int32_t kAmbiancePocketModifier = 41;
// Draw-mask bits of a mesh's or level of detail's visual that entering a
// world clears; the first is set again when the object has a shadow.
constexpr uint32_t kVisuShadowCaster = 0x80000000u;
constexpr uint32_t kVisuEnterCleared = 0x10000u;

bool IsParticleVisual(const GRO_tdst_Visu_* visual) {
    return visual->pst_Object != nullptr && OBJ_g_Services.GRO_l_GetKind != nullptr &&
           OBJ_g_Services.GRO_l_GetKind(visual->pst_Object) == GRO_C_ParticleGenerator;
}

bool HasModifierWithFlag(const OBJ_tdst_GameObject_* object, uint32_t flag) {
    if (object->pst_Extended == nullptr) return false;
    for (const MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if ((m->ul_Flags & flag) != 0) return true;
    }
    return false;
}

bool HasModifierOfType(const OBJ_tdst_GameObject_* object, int32_t type) {
    if (object->pst_Extended == nullptr) return false;
    for (const MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if (m->i_Type == type) return true;
    }
    return false;
}

bool IsBone(const OBJ_tdst_GameObject_* object) { return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) != 0; }

// The four display tables an object can be filed in, by the same tests for
// filing and removing.
template <class Fn>
void ForEachDisplayTable(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world, Fn fn) {
    const uint32_t id = object->ul_IdentityFlags;
    if (id & OBJ_C_IdentityFlag_Lights) fn(&world->st_VisibleLights);
    if (id & OBJ_C_IdentityFlag_SecondDisplayList) fn(&world->st_SecondDisplay);
    if (object->uw_RuntimeFlags & OBJ_C_Runtime_Ambiance) fn(&world->st_AmbianceDisplay);
    if (object->uw_RuntimeFlags & OBJ_C_Runtime_Particles) fn(&world->st_ParticleDisplay);
}

void AddToTable(TAB_tdst_PFtable_* table, OBJ_tdst_GameObject_* object, uint32_t data) {
    if (table->p_Table == nullptr) return;  // a world initialised without its display tables
    TAB_PFtable_AddElemWithDataAndResize(table, object, data);
}

void FileLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object);

void RemoveFromTable(TAB_tdst_PFtable_* table, OBJ_tdst_GameObject_* object) {
    if (table->p_Table == nullptr) return;
    TAB_PFtable_RemoveElemWithPointer(table, object);
}

// Each attached object is one user of its action kit, and the kit's first
// user makes it one user of each of its actions: the release of a kit or an
// action (ACT_FreeActionKit) frees it only with its last user, so objects
// that share a kit never free it under one another.
void AddActionKitUser(OBJ_tdst_GameObject_* object) {
    ANI_st_GameObjectAnim* anim = object->pst_Base != nullptr ? object->pst_Base->pst_GameObjectAnim : nullptr;
    ACT_st_ActionKit_* kit = anim != nullptr ? anim->pst_ActionKit : nullptr;
    if (kit == nullptr) return;
    if (kit->uw_NbUsers++ != 0) return;
    for (uint32_t a = 0; a < kit->uw_NumberOfAction; ++a) {
        if (kit->apst_Action[a] != nullptr) ++kit->apst_Action[a]->uw_NbUsers;
    }
}

}  // namespace

namespace {

uint32_t KeyOfObject(const OBJ_tdst_GameObject_* object) {
    BFManager* manager = BFManager::GetInstance();
    return manager != nullptr ? manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(object)) : 0u;
}

// Keeps the link when it names a light of the type; otherwise drops it and
// says so.
void ValidateLink(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_** link, uint32_t type, const char* name) {
    OBJ_tdst_GameObject_* linked = *link;
    if (linked == nullptr) return;
    *link = OBJ_g_Services.LIGHT_ValidateIsLightType(object, linked, type);
    if (*link != nullptr) return;
    LOG_Msg(0, 2,
            "WOR: game object %08x: its visual's %s link names game object %08x, which carries no light of type %u; "
            "the link is dropped\n",
            KeyOfObject(object), name, KeyOfObject(linked), type);
}

}  // namespace

// A visual's ambient link and fog-zone link name objects of the files; one
// that does not carry the light the link is for (an ambient light, a fog
// zone) would be read as one when the object is drawn. A particle
// generator's links are its own business.
void WOR_ValidateLightLinks(OBJ_tdst_GameObject_* object, GRO_tdst_Visu_* visual) {
    if (visual->pst_Object == nullptr || IsParticleVisual(visual)) return;
    if (OBJ_g_Services.LIGHT_ValidateIsLightType == nullptr) return;
    ValidateLink(object, &visual->pst_Ambient, WOR_C_AmbientLightType, "ambient");
    ValidateLink(object, &visual->pst_FogZone, WOR_C_FogZoneLightType, "fog-zone");
}

void WOR_World_AttachGameObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int add) {
    if (world == nullptr || object == nullptr) return;
    if (add) {
        WOR_World_AddLoadedObject(world, object, 0);
        object->pst_World = world;
    }
    // What the object holds counts it as a holder once: a loaded object
    // counted each as its key resolved, a copy as it was made; an object
    // made otherwise at run time is counted now.
    const bool counted = object->uc_HoldsCounted != 0;
    object->uc_HoldsCounted = 1;
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Group) {
        OBJ_tdst_Group_* group = object->pst_Extended != nullptr ? object->pst_Extended->pst_Group : nullptr;
        if (group == nullptr) {
            object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Group;
        } else if (!counted) {
            ++group->l_NbUsers;
        }
    }
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) {
        if (OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object)) {
            father->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_HasChild;
        }
    }
    // So are the mesh and material of its visual: every holder releases one
    // count when it goes. Whether they are counted is the object's own
    // record, not its "made at run time" identity, which a file may carry
    // too.
    GRO_tdst_Visu_* visual = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && object->pst_Base != nullptr
                                 ? object->pst_Base->pst_Visu
                                 : nullptr;
    const bool count = !counted && OBJ_g_Services.GRO_AddRef != nullptr;
    if (visual != nullptr && count) {
        if (visual->pst_Object != nullptr) OBJ_g_Services.GRO_AddRef(visual->pst_Object);
        if (visual->pst_Material != nullptr) OBJ_g_Services.GRO_AddRef(visual->pst_Material);
    }
    if (visual != nullptr && IsParticleVisual(visual) && OBJ_g_Services.PAG_AllocateBufferStruct != nullptr)
        OBJ_g_Services.PAG_AllocateBufferStruct(visual);
    if (visual != nullptr) WOR_ValidateLightLinks(object, visual);
    // The visual's own colours are made to fit its mesh, or dropped with no
    // graphic object to show.
    if (visual != nullptr && OBJ_g_Services.GRO_AttachVisuVertexBuffer != nullptr)
        OBJ_g_Services.GRO_AttachVisuVertexBuffer(visual);
    const int32_t kind = visual != nullptr && visual->pst_Object != nullptr && OBJ_g_Services.GRO_l_GetKind != nullptr
                             ? OBJ_g_Services.GRO_l_GetKind(visual->pst_Object)
                             : GRO_C_UnknownKind;
    if (kind == GRO_C_Geometry || kind == GRO_C_StaticLOD) {
        visual->ul_DrawMask &= ~(kVisuShadowCaster | kVisuEnterCleared);
        if (MDF_pst_GetByType(object, kShadowModifier, 1, 0) != nullptr) visual->ul_DrawMask |= kVisuShadowCaster;
    }
    // So does a light object its light: two light objects of a world may
    // name the same light file, and each releases it when it goes.
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights) && ext != nullptr && ext->pst_Light != nullptr &&
        count) {
        OBJ_g_Services.GRO_AddRef(ext->pst_Light);
    }
    // And each sound bank its modifiers hold.
    if (!counted && WOR_g_Services.MDF_SoundBank_AddRefAll != nullptr) WOR_g_Services.MDF_SoundBank_AddRefAll(object);
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) AddActionKitUser(object);
    if (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_SnPRegistered) world->b_ColRefresh = 1;
    OBJ_SetMiscFlags(object, OBJ_C_MiscFlag_InWorld);
}

void WOR_ActivateObjectIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    const uint32_t id = object->ul_IdentityFlags;
    const uint32_t flags = object->ul_StatusAndControlFlags;
    if (IsBone(object) || (flags & OBJ_C_StatusFlag_Active) != 0 ||
        (flags & (OBJ_C_ControlFlag_ForceInactive | OBJ_C_ControlFlag_NeverActive)) != 0) {
        return;
    }
    // An object on record as filed nowhere is in none of these tables (an
    // object's reinitialisation can clear its active flag while it stays
    // filed, which the record still knows), so each is appended to without
    // a search; any other record searches as every add would.
    const EOT_Filing filing = object->p_FiledIn == nullptr ? EOT_Filing::kKnownNew : EOT_Filing::kChecked;
    EOT_File(&world->st_ActivObjects, object, id, filing);
    WOR_NoteFiledIn(object, world);
    object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Active;
    EOT_tdst_SetOfEOT_* set = &world->st_EOT;
    if (set->st_Anims.p_Table == nullptr) return;  // a loaded world has no engine tables
    if (id & OBJ_C_IdentityFlag_Anims) EOT_File(&set->st_Anims, object, id, filing);
    if (id & OBJ_C_IdentityFlag_Dyna) EOT_File(&set->st_Dyna, object, id, filing);
    if (id & OBJ_C_IdentityFlag_AI) {
        EOT_FileGaoInAITables(object, set, filing);
        world->b_AITablesDirty = 1;
    }
    if (id & OBJ_C_IdentityFlag_ColMap) EOT_File(&set->st_ColMap, object, id, filing);
    if (id & OBJ_C_IdentityFlag_ZDM) EOT_File(&set->st_ZDM, object, id, filing);
    if (id & OBJ_C_IdentityFlag_ZDE) EOT_File(&set->st_ZDE, object, id, filing);
    if (id & OBJ_C_IdentityFlag_Events) EOT_File(&set->st_Events, object, id, filing);
    if (id & OBJ_C_IdentityFlag_Hierarchy) {
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        EOT_File(&set->st_Hierarchy, object, id, filing);
        // A bone up the father chain files the child, once, in the table
        // of the current world.
        if (EOT_b_HasBoneAncestor(object)) {
            WOR_tdst_World_* current = WOR_gpst_CurrentWorld != nullptr ? WOR_gpst_CurrentWorld : world;
            TAB_tdst_PFtable_* bones = &current->st_EOT.st_ChildrenOfBones;
            if (bones->p_Table != nullptr) {
                EOT_File(bones, object, 0, current == world ? filing : EOT_Filing::kChecked);
                WOR_NoteFiledIn(object, current);
            }
        }
    }
    if ((id & OBJ_C_IdentityFlag_ExtendedObject) && object->pst_Extended != nullptr &&
        object->pst_Extended->pst_Modifiers != nullptr) {
        EOT_FileGaoInModifierTables(object, set, filing);
    }
}

void WOR_DeactivateObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) == 0) return;
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
    EOT_tdst_SetOfEOT_* set = &world->st_EOT;
    if (set->st_Anims.p_Table != nullptr) {
        for (int32_t i = 0; i < EOT_e_Count; ++i) {
            if (i == EOT_e_Hierarchy || i == EOT_e_ChildrenOfBones) continue;
            TAB_PFtable_RemoveElemWithPointer(EOT_pst_Table(set, i), object);
        }
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        TAB_PFtable_RemoveElemWithPointer(&set->st_Hierarchy, object);
        TAB_PFtable_RemoveElemWithPointer(&set->st_ChildrenOfBones, object);
    }
    TAB_PFtable_RemoveElemWithPointer(&world->st_ActivObjects, object);
    WOR_NoteUnfiledFrom(object, world);
}

bool WOR_b_ObjectPotentiallyVisible(OBJ_tdst_GameObject_* object) {
    if (IsBone(object)) return false;
    const uint32_t visibleKinds = OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Lights | OBJ_C_IdentityFlag_Visu |
                                  OBJ_C_IdentityFlag_SecondDisplayList;
    if (object->ul_IdentityFlags & visibleKinds) return true;
    return HasModifierWithFlag(object, MDF_C_Modifier_ApplyGao) || HasModifierOfType(object, kSectorElement);
}

void WOR_MakeObjectVisibleIfFlagsAllow(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if (object == nullptr || IsBone(object) ||
        (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) != 0)
        return;
    if (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible) {
        object->uc_LOD = 0;  // the first of the file bytes: drawn at no detail
        return;
    }
    const uint32_t id = object->ul_IdentityFlags;
    if ((id & (OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Lights)) != 0 ||
        (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_SectoAdmitted) != 0 ||
        HasModifierWithFlag(object, MDF_C_Modifier_ApplyGao) || HasModifierOfType(object, kShadowModifier)) {
        object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
        if (WOR_g_Services.Visibility_AddObject != nullptr) WOR_g_Services.Visibility_AddObject(object);
    }
    if (world == nullptr) return;
    ForEachDisplayTable(object, world, [&](TAB_tdst_PFtable_* table) {
        object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
        AddToTable(table, object, id);
    });
}

void WOR_MakeObjectInvisible(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if (object == nullptr || (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) == 0) return;
    if (WOR_g_Services.Visibility_RemoveObject != nullptr) WOR_g_Services.Visibility_RemoveObject(object);
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
    if (world == nullptr) return;
    ForEachDisplayTable(object, world, [&](TAB_tdst_PFtable_* table) { RemoveFromTable(table, object); });
}

void WOR_World_AddLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t data) {
    TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, object, data);
    FileLoadedObject(world, object);
}

void WOR_World_AddNewLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t data) {
    TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
    if (table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer && !TAB_b_IsAHole(object)) {
        TAB_PFtable_AddElemWithData(table, object, data);  // no search: the caller knows it is absent
    } else {
        TAB_PFtable_AddElemWithDataAndResize(table, object, data);
    }
    FileLoadedObject(world, object);
}

// The runtime flags, activation and display tables of an object that has
// just entered the world's table of all objects.
namespace {
void FileLoadedObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    if (IsBone(object)) return;
    uint16_t runtime = 0;
    if (MDF_pst_GetByType(object, kShadowModifier, 1, 0) != nullptr) runtime |= OBJ_C_Runtime_Shadow;
    if (MDF_pst_GetByType(object, kAmbianceModifier, 1, 0) != nullptr) runtime |= OBJ_C_Runtime_Ambiance;
    if (MDF_pst_GetByType(object, kAmbiancePocketModifier, 1, 0) != nullptr) runtime |= OBJ_C_Runtime_AmbiancePocket;
    if (MDF_pst_GetByType(object, kWindModifier, 1, 0) != nullptr) runtime |= OBJ_C_Runtime_Wind;
    const GRO_tdst_Visu_* visual = object->pst_Base != nullptr ? object->pst_Base->pst_Visu : nullptr;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && visual != nullptr && IsParticleVisual(visual))
        runtime |= OBJ_C_Runtime_Particles;
    object->uw_RuntimeFlags = runtime;
    WOR_ActivateObjectIfFlagsAllow(object, world);
    WOR_MakeObjectVisibleIfFlagsAllow(object, world);
}
}  // namespace

namespace {
// An address no world has: the record of an object that may be filed in
// more than one world, or in one it cannot name.
const char g_filedSomewhere = 0;
}  // namespace

void WOR_NoteFiledIn(OBJ_tdst_GameObject_* object, const WOR_tdst_World_* world) {
    if (object->p_FiledIn == nullptr) {
        object->p_FiledIn = world;
    } else if (object->p_FiledIn != world) {
        object->p_FiledIn = &g_filedSomewhere;
    }
}

void WOR_NoteUnfiledFrom(OBJ_tdst_GameObject_* object, const WOR_tdst_World_* world) {
    if (object->p_FiledIn == world) object->p_FiledIn = nullptr;
}

void WOR_NoteTablesMoving(WOR_tdst_World_* from, const WOR_tdst_World_* to) {
    auto note = [&](const TAB_tdst_PFtable_* table) {
        for (const TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
            if (object->p_FiledIn == from) object->p_FiledIn = nullptr;
            WOR_NoteFiledIn(object, to);
        }
    };
    note(&from->st_ActivObjects);
    for (int32_t i = 0; i < EOT_e_Count; ++i) note(EOT_pst_Table(&from->st_EOT, i));
}
