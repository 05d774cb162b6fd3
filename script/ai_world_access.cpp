// The script runtime's view of game objects and worlds (ai_world_access.h)
// over the engine's own records (engine/world). Main thread only.
#include "script/ai_world_access.h"

#include "engine/base/keyref/loa.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "script/ai_types.h"

// The box lives in the message block of the object's extended part; the
// block must be able to hold it.
static_assert(sizeof(OBJ_tdst_MessageBlock_) >= sizeof(AI_tdst_MessageBox_),
              "the object's message block must hold a script message box");

// The runtime names the identity bits it reads itself (its tests run over a
// stand-in world); they must be the world's own.
static_assert(AIW_C_IdScript == OBJ_C_IdentityFlag_AI);
static_assert(AIW_C_IdExtended == OBJ_C_IdentityFlag_ExtendedObject);
static_assert(AIW_C_IdMessages == OBJ_C_IdentityFlag_Msg);

// Set by the universe when it opens its own script instance; null before.
AI_tdst_Instance_* AIW_gpst_UniverseInstance = nullptr;

uint32_t AIW_ul_IdentityFlags(const OBJ_tdst_GameObject_* object) {
    return object != nullptr ? object->ul_IdentityFlags : 0;
}
uint32_t AIW_ul_StatusFlags(const OBJ_tdst_GameObject_* object) {
    return object != nullptr ? object->ul_StatusAndControlFlags : 0;
}
uint8_t AIW_uc_MiscFlags(const OBJ_tdst_GameObject_* object) { return object != nullptr ? object->c_MiscFlags : 0; }
void AIW_SetMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask) { object->c_MiscFlags |= mask; }
void AIW_ClearMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask) {
    object->c_MiscFlags = static_cast<uint8_t>(object->c_MiscFlags & ~mask);
}
// The byte after the misc flags is the one the conditional-run flag tests.
uint8_t AIW_uc_RunByte(const OBJ_tdst_GameObject_* object) { return object->uc_VisiByte; }
uint16_t AIW_uw_ExtraFlags(const OBJ_tdst_GameObject_* object) { return object->uw_RuntimeFlags; }
void AIW_SetExtraFlags(OBJ_tdst_GameObject_* object, uint16_t flags) { object->uw_RuntimeFlags = flags; }

bool AIW_b_HasBeenProcessed(const OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit) {
    return OBJ_b_HasBeenProcess(object, counter, static_cast<uint8_t>(bit));
}
void AIW_SetProcessed(OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit) {
    OBJ_SetProcess(object, counter, static_cast<uint8_t>(bit));
}
OBJ_tdst_GameObject_* AIW_pst_Father(const OBJ_tdst_GameObject_* object) { return OBJ_pst_GetFather(object); }

bool AIW_b_HasExtended(const OBJ_tdst_GameObject_* object) {
    return object != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) != 0 &&
           object->pst_Extended != nullptr;
}
AI_tdst_Instance_* AIW_pst_Instance(const OBJ_tdst_GameObject_* object) {
    return AIW_b_HasExtended(object) ? object->pst_Extended->pst_Ai : nullptr;
}
void AIW_SetInstance(OBJ_tdst_GameObject_* object, AI_tdst_Instance_* instance) {
    if (AIW_b_HasExtended(object)) object->pst_Extended->pst_Ai = instance;
}
AI_tdst_MessageBox_* AIW_pst_MessageBox(const OBJ_tdst_GameObject_* object) {
    if (!AIW_b_HasExtended(object)) return nullptr;
    return reinterpret_cast<AI_tdst_MessageBox_*>(object->pst_Extended->pst_Msg);
}
uint16_t AIW_uw_Capabilities(const OBJ_tdst_GameObject_* object) {
    return AIW_b_HasExtended(object) ? object->pst_Extended->uw_Capacities : 0;
}
uint16_t AIW_uw_ExtendedFlags2(const OBJ_tdst_GameObject_* object) {
    return AIW_b_HasExtended(object) ? object->pst_Extended->uw_ExtraFlags : 0;
}

TAB_tdst_PFtable_* AIW_pst_ScriptTable(WOR_tdst_World_* world, AIW_eScriptTable which) {
    switch (which) {
        case AIW_eScriptTable::Callback13: return &world->st_EOT.st_AICallback13;
        case AIW_eScriptTable::Callback2: return &world->st_EOT.st_AICallback2;
        case AIW_eScriptTable::All: break;
    }
    return &world->st_EOT.st_AI;
}
// The first of the world's three pass counters counts the script passes
// (process bit 0x20).
uint32_t AIW_ul_PassCounter(const WOR_tdst_World_* world) { return world->ul_ReinitCounter; }
void AIW_IncPassCounter(WOR_tdst_World_* world) { ++world->ul_ReinitCounter; }

AI_tdst_Instance_* AIW_pst_UniverseInstance() { return AIW_gpst_UniverseInstance; }
uintptr_t AIW_ul_LoadedGameObject(uint32_t key) { return LOA_ul_SearchAddressOfKind(key, &OBJ_ul_GameObjectCallback); }
// The background loader does not exist yet: nothing to give a slice to.
void AIW_LoaderYield() {}
