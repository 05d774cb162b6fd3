// The script object functions (ai_object.h) over the engine's game objects
// and worlds. Every table change goes to the current world, whatever world
// the object belongs to. Main thread, inside the script run.
#include "script/library/ai_object.h"

#include <cstdio>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "platform/os/os.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/library/ai_lib_local.h"

// Only the entries below this count are meaningful. A reset zeroes the count and leaves the old
// pointers in the array, so never read past it.
int32_t WOR_gi_NumKilledGO = 0;
OBJ_tdst_GameObject_* WOR_AllKilledGO[WOR_C_MaxKilledGO] = {};

namespace {

constexpr uint32_t kControlMask = 0xFFFF0000u;
constexpr uint32_t kReinitCallbacksMode = 0xFE;
constexpr int kDuplicateReinitMode = 13;
constexpr uint32_t kVisibilityOptions = 0x00030000u;

char s_name[256];

bool HasScript(const OBJ_tdst_GameObject_* object) {
    return (object->ul_IdentityFlags & OBJ_C_IdentityFlag_AI) != 0;
}

// Null has two causes, the missing flag or a null pointer behind a set flag, so callers test the
// result rather than the flag.
OBJ_tdst_Extended_* ExtendedOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) == 0) return nullptr;
    return object->pst_Extended;
}

// Callbacks 5 then 4, as a fresh start of the object's script.
void RunStartCallbacks(OBJ_tdst_GameObject_* object) {
    (void)AI_ExecCallback(object, AI_C_CbPreInit, 0);
    (void)AI_ExecCallback(object, AI_C_CbInit, 0);
}

// Re-initialisation belongs to the engine and is reached through a hook; with no hook installed
// this does nothing, and the callers carry on with their remaining steps.
void ReinitOneObject(OBJ_tdst_GameObject_* object, int mode) {
    if (AI_g_EngineHooks.pfn_ReinitOneObject != nullptr) AI_g_EngineHooks.pfn_ReinitOneObject(object, mode);
}

// An object leaves a hierarchy for good when deactivated without an
// initial father.
void LeaveHierarchy(OBJ_tdst_GameObject_* object) {
    // An object with an initial father keeps its hierarchy record and can take its place again;
    // only one without is detached below.
    OBJ_tdst_Hierarchy_* hie = object->pst_Base != nullptr ? object->pst_Base->pst_Hierarchy : nullptr;
    if (hie == nullptr || hie->pst_FatherInit != nullptr) return;
    // The global matrix must be computed while the father link still exists. Once the flag is
    // cleared and the record freed, the object stands on this matrix alone.
    OBJ_ComputeGlobalWhenHie(object);
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) && OBJ_g_Services.ANI_RemoveHierarchyOnFlash)
        OBJ_g_Services.ANI_RemoveHierarchyOnFlash(object);
    object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Hierarchy;
    if (WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
        world != nullptr && world->st_EOT.st_ChildrenOfBones.p_Table != nullptr) {
        // The table is changed under the object tables' lock, which is held just for this removal.
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        TAB_PFtable_RemoveElemWithPointer(&world->st_EOT.st_ChildrenOfBones, object);
    }
    // The record is freed only after the last step that may need it, and the pointer is cleared at
    // once so that later tests of pst_Hierarchy see no father record.
    _MEM_Free(hie);
    object->pst_Base->pst_Hierarchy = nullptr;
}

// Visits the members of the owner's group. The owner itself is visited only if the table lists it,
// and an owner without the group flag, extended part or group gives no visits at all.
template <class Each>
void ForEachGroupObject(OBJ_tdst_GameObject_* owner, Each each) {
    if (owner == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Group) == 0) return;
    OBJ_tdst_Extended_* ext = ExtendedOf(owner);
    if (ext == nullptr || ext->pst_Group == nullptr) return;
    AI_ForEachObject(ext->pst_Group->pst_AllObjects, each);
}

}  // namespace

void WOR_ResetKillGO() { WOR_gi_NumKilledGO = 0; }

OBJ_tdst_GameObject_* AI_EvalFunc_OBJMe_C() { return AI_gpst_CurrentGameObject; }

OBJ_tdst_GameObject_* AI_EvalFunc_OBJDuplicate_C(OBJ_tdst_GameObject_* model, MATH_tdst_Vector_* position,
                                                 OBJ_tdst_GameObject_* worldObject) {
    if (model == nullptr || position == nullptr) {
        OSReport("OBJDuplicate: no model object or position\n");
        return nullptr;
    }
    OBJ_tdst_GameObject_* copy = OBJ_GameObject_Duplicate(WOR_gpst_CurrentWorld, model, true, false, position, 0,
                                                          nullptr, 0xFF);
    if (copy == nullptr) {
        OSReport("OBJDuplicate: the copy of %s could not be made\n", OBJ_GetName(model));
        return nullptr;
    }
    // The requested position is first made the copy's initial one and then restored from there, so
    // both the initial and the current position agree from the start.
    OBJ_SetInitialAbsolutePosition(copy, position);
    OBJ_RestoreInitialPos(copy);
    // The world is settled before the re-initialisation and the callbacks, so the copy's own
    // script already finds its final world.
    if (worldObject != nullptr) {
        OBJ_SetWorldOfObject(copy, worldObject);
    } else {
        copy->pst_World = WOR_gpst_CurrentWorld;
    }
    ReinitOneObject(copy, kDuplicateReinitMode);
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->AddObject(copy, 0);
    // Runs last, when the copy is placed, re-initialised and registered. The callbacks run inside
    // this call, before the calling script gets the pointer.
    if (HasScript(copy)) RunStartCallbacks(copy);
    return copy;
}

int AI_EvalFunc_OBJDestroy_C(OBJ_tdst_GameObject_* object) {
    // Decided first, because every early return below must still tell a script that destroyed its
    // own object to stop.
    const int result = object == AI_gpst_CurrentGameObject ? AI_C_ResStopKeep : AI_C_ResNothing;
    if (object == nullptr) return result;
    // Recording comes before the test for generated objects, so an object that is not generated is
    // listed too, although it is not removed. When the list is full the destruction still goes on,
    // only unrecorded.
    if (WOR_gi_NumKilledGO < WOR_C_MaxKilledGO) WOR_AllKilledGO[WOR_gi_NumKilledGO++] = object;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) == 0) return result;
    // A non-zero answer means the loader has the object on its collection list, so the immediate
    // removal below must not happen as well.
    if (gpLoader != nullptr && gpLoader->AddToGarbageCollect(cLoaderGC_ScriptDestroyed, object) != 0) return result;
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world != nullptr) WOR_World_DetachObject(world, object);
    if (SnP::Manager::sm_pInstance != nullptr) SnP::Manager::sm_pInstance->RemoveObject(object, 0);
    // The object may belong to a world other than the current one, and then has to leave both.
    // This reads pst_World, so it must come before the object is removed; the test against the
    // current world avoids detaching twice.
    if (object->pst_World != nullptr && object->pst_World != world) WOR_World_DetachObject(object->pst_World, object);
    OBJ_GameObject_Remove(object, 0);
    return result;
}

void AI_EvalFunc_OBJReinit_C(OBJ_tdst_GameObject_* object, int mode) {
    if (object == nullptr) return;
    ReinitOneObject(object, mode);
    // Masking with 0xFE ignores bit 0 and anything above the low byte: 0xFE and 0xFF both pass,
    // while 0xFD gives 0xFC and fails.
    if ((static_cast<uint32_t>(mode) & kReinitCallbacksMode) == kReinitCallbacksMode && HasScript(object))
        RunStartCallbacks(object);
}

// Since the buffer is shared, two names in one log call would print the same text twice; copy the
// first before asking for the second.
char* OBJ_GetName(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) {
        std::snprintf(s_name, sizeof(s_name), "None");
        return s_name;
    }
    BFManager* bigfile = BFManager::GetInstance();
    // The key is found by searching for the object's address. A missing file manager gives the
    // same value as a failed search, so both end as "Invalid Key"; a key of 0x1A2B gives "(1a2b)".
    const uint32_t key = bigfile != nullptr ? bigfile->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(object))
                                            : 0xFFFFFFFFu;
    if (key == 0xFFFFFFFFu) {
        std::snprintf(s_name, sizeof(s_name), "Invalid Key");
    } else {
        std::snprintf(s_name, sizeof(s_name), "(%x)", key);
    }
    return s_name;
}

char* AI_EvalFunc_OBJNameGet_C(OBJ_tdst_GameObject_* object) { return OBJ_GetName(object); }

int AI_EvalFunc_OBJ_FlagsIdentityGet_C(OBJ_tdst_GameObject_* object) {
    return object != nullptr ? static_cast<int>(object->ul_IdentityFlags) : 0;
}

// One common bit is enough; the mask need not match in full.
int AI_EvalFunc_OBJ_FlagsIdentityTest_C(OBJ_tdst_GameObject_* object, int mask) {
    return object != nullptr && (object->ul_IdentityFlags & static_cast<uint32_t>(mask)) != 0 ? 1 : 0;
}

int AI_EvalFunc_OBJ_FlagsStatusGet_C(OBJ_tdst_GameObject_* object) {
    return object != nullptr ? static_cast<int>(OBJ_ul_FlagsStatusGet(object)) : 0;
}

// The object must not be null here; the script functions test it before calling. The value
// replaces all control bits, so a caller changing one flag starts from the current ones.
void OBJ_FlagsControlSet(OBJ_tdst_GameObject_* object, uint32_t value) {
    const uint32_t before = object->ul_StatusAndControlFlags;
    const uint32_t control = (value & kControlMask) | (value & OBJ_C_ControlFlag_SnPRegistered);
    // Status bits in the low half survive, except 0x80, which comes from the value like the high
    // half. For example, 0x00020081 before and a value of 0x00010000 give 0x00010001. The word is
    // stored before the calls below so that they find the new flags.
    object->ul_StatusAndControlFlags = (before & 0xFF7Fu) | control;
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    // The two force flags act whenever they are present in the value, even if they were set
    // before. Their release further down acts only on a change from set to clear.
    if (value & OBJ_C_ControlFlag_ForceInactive) WOR_DeactivateObject(object, world);
    if (value & OBJ_C_ControlFlag_ForceInvisible) {
        WOR_MakeObjectInvisible(object, world);
        object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Culled;
    }
    if ((before & OBJ_C_ControlFlag_SnPRegistered) == 0 && (control & OBJ_C_ControlFlag_SnPRegistered) != 0 &&
        world != nullptr) {
        OBJ_AddToSnPAndUpdate(object);
    }
    if ((before & OBJ_C_ControlFlag_ForceInactive) && (control & OBJ_C_ControlFlag_ForceInactive) == 0)
        WOR_ActivateObjectIfFlagsAllow(object, world);
    if ((before & OBJ_C_ControlFlag_ForceInvisible) && (control & OBJ_C_ControlFlag_ForceInvisible) == 0) {
        WOR_MakeObjectVisibleIfFlagsAllow(object, world);
        object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Culled;
    }
    // An object already in the visibility structures is taken out and put back when either option
    // bit changed, so that it is filed under its new options. Going from 0x00020000 to 0x00010000
    // changes both bits. Visible is read from the word as it stands after the steps above.
    if (((before ^ control) & kVisibilityOptions) != 0 &&
        (object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) != 0) {
        if (WOR_g_Services.Visibility_RemoveObject != nullptr) WOR_g_Services.Visibility_RemoveObject(object);
        if (WOR_g_Services.Visibility_AddObject != nullptr) WOR_g_Services.Visibility_AddObject(object);
    }
}

int AI_EvalFunc_OBJ_FlagsControlSet_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    if (object == nullptr) return 0;
    // Clearing comes before setting, so a bit given in both masks ends up set.
    const uint32_t value =
        (OBJ_ul_FlagsControlGet(object) & ~static_cast<uint32_t>(clear)) | static_cast<uint32_t>(set);
    OBJ_FlagsControlSet(object, value);
    return static_cast<int>(value & kControlMask);
}

void AI_EvalFunc_OBJ_FlagInvisibleSet_C(OBJ_tdst_GameObject_* object, int invisible) {
    // A pointer of -1 is refused just like null.
    if (object == nullptr || object == reinterpret_cast<OBJ_tdst_GameObject_*>(static_cast<intptr_t>(-1))) return;
    const uint32_t control = OBJ_ul_FlagsControlGet(object);
    const bool now = (control & OBJ_C_ControlFlag_ForceInvisible) != 0;
    // Asking for the state the object already has does nothing, which keeps repeated script calls
    // from touching the world tables again.
    if (now == (invisible != 0)) return;
    OBJ_FlagsControlSet(object, invisible != 0 ? control | OBJ_C_ControlFlag_ForceInvisible
                                               : control & ~OBJ_C_ControlFlag_ForceInvisible);
}

void AI_EvalFunc_OBJ_FlagInactiveSet_C(OBJ_tdst_GameObject_* object, int inactive) {
    if (object == nullptr) return;
    const uint32_t control = OBJ_ul_FlagsControlGet(object);
    const bool now = (control & OBJ_C_ControlFlag_ForceInactive) != 0;
    if (now == (inactive != 0)) return;
    OBJ_FlagsControlSet(object, inactive != 0 ? control | OBJ_C_ControlFlag_ForceInactive
                                              : control & ~OBJ_C_ControlFlag_ForceInactive);
    // Waking starts the script afresh unless the object's AICallbacks bit is set. Putting to sleep
    // may instead cost a child its hierarchy for good, so waking it later does not bring the
    // father back.
    if (inactive == 0) {
        if (HasScript(object) && (object->c_MiscFlags & OBJ_C_MiscFlag_AICallbacks) == 0) RunStartCallbacks(object);
    } else if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) {
        LeaveHierarchy(object);
    }
}

void AI_EvalFunc_OBJ_CapaSet_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    OBJ_tdst_Extended_* ext = ExtendedOf(object);
    if (ext == nullptr) {
        OSReport("OBJ_CapaSet: %s has no extended part\n", OBJ_GetName(object));
        return;
    }
    // Clear first, then set, in 16 bits; higher bits of either mask are dropped. Capabilities
    // 0x0003 with clear 0x0002 and set 0x0004 become 0x0005.
    ext->uw_Capacities = static_cast<uint16_t>((ext->uw_Capacities & ~static_cast<uint16_t>(clear)) |
                                               static_cast<uint16_t>(set));
}

// Gives the matching bits themselves, not 0 or 1: capabilities 0x0006 tested with 0x0004 give 4.
// An object without an extended part gives 0.
int AI_EvalFunc_OBJ_CapaTest_C(OBJ_tdst_GameObject_* object, int mask) {
    OBJ_tdst_Extended_* ext = ExtendedOf(object);
    return ext != nullptr ? static_cast<int>(ext->uw_Capacities & static_cast<uint32_t>(mask)) : 0;
}

// A result of 0 also stands for a null object, one without a visual, a missing graphic object or a
// missing service.
int AI_EvalFunc_OBJ_GroTypeGet_C(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0) return 0;
    GRO_tdst_Struct_* gro = OBJ_p_GetGro(object);
    if (gro == nullptr || OBJ_g_Services.GRO_l_GetKind == nullptr) return 0;
    return static_cast<int>(OBJ_g_Services.GRO_l_GetKind(gro));
}

OBJ_tdst_GameObject_* AI_EvalFunc_OBJGetByKey_C(int key) {
    // The callback restricts the search to game objects, so a key loaded as another kind of
    // resource is not returned as an object.
    const uintptr_t address = LOA_ul_SearchAddressOfKind(static_cast<uint32_t>(key), &OBJ_ul_GameObjectCallback);
    return address == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(address);
}

// Each member goes through the single-object setter, so members already in the wanted state are
// left untouched; GRPInactiveSet works the same way, with the callbacks and hierarchy changes that
// setter brings.
void AI_EvalFunc_GRPInvisibleSet_C(OBJ_tdst_GameObject_* owner, int invisible) {
    ForEachGroupObject(owner,
                       [invisible](OBJ_tdst_GameObject_* o) { AI_EvalFunc_OBJ_FlagInvisibleSet_C(o, invisible); });
}

void AI_EvalFunc_GRPInactiveSet_C(OBJ_tdst_GameObject_* owner, int inactive) {
    ForEachGroupObject(owner, [inactive](OBJ_tdst_GameObject_* o) { AI_EvalFunc_OBJ_FlagInactiveSet_C(o, inactive); });
}

void AI_EvalFunc_OBJ_AssignToSuperWorld_C(OBJ_tdst_GameObject_* object) {
    if (object != nullptr) OBJ_AssignToSuperWorld(object);
}

void AI_EvalFunc_OBJ_Bind_C(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    // Without a reference manager no binding is made and the script is not told.
    if (AI_gpo_ReferenceManager != nullptr) AI_gpo_ReferenceManager->fn_Bind(a, b);
}
