// The test stand-in for the game-object calls of script/ai_world_access.h.
#include "script/tests/ai_test_world.h"

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"

// Answers the runtime's object and world queries from plain test records: each opaque pointer is
// cast back to AITestObject or AITestWorld and its fields are read or written directly. The casts
// hold only if callers pass pointers made from those records. A world is initialised, then filled
// through AIT_WorldAdd, and closed at the end. The universe instance and the yield count are
// globals outside the world, so AIT_WorldInit does not reset them.
AI_tdst_Instance_* AIT_gpst_UniverseInstance = nullptr;
int AIT_gi_LoaderYields = 0;

static const AITestObject* T(const OBJ_tdst_GameObject_* object) {
    return reinterpret_cast<const AITestObject*>(object);
}
static AITestObject* T(OBJ_tdst_GameObject_* object) { return reinterpret_cast<AITestObject*>(object); }

// A null object reads as no flags; the setters below dereference their object and need a real one.
uint32_t AIW_ul_IdentityFlags(const OBJ_tdst_GameObject_* object) { return object ? T(object)->ul_Identity : 0; }
uint32_t AIW_ul_StatusFlags(const OBJ_tdst_GameObject_* object) { return object ? T(object)->ul_Status : 0; }
uint8_t AIW_uc_MiscFlags(const OBJ_tdst_GameObject_* object) { return object ? T(object)->uc_Misc : 0; }
void AIW_SetMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask) { T(object)->uc_Misc |= mask; }
void AIW_ClearMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask) {
    T(object)->uc_Misc = static_cast<uint8_t>(T(object)->uc_Misc & ~mask);
}
uint8_t AIW_uc_RunByte(const OBJ_tdst_GameObject_* object) { return T(object)->uc_Run; }
uint16_t AIW_uw_ExtraFlags(const OBJ_tdst_GameObject_* object) { return T(object)->uw_Extra; }
void AIW_SetExtraFlags(OBJ_tdst_GameObject_* object, uint16_t flags) { T(object)->uw_Extra = flags; }

// The meaning of the bit flips with the counter's parity, so raising the counter makes processed
// objects due again without touching them. Marked at counter 4, the bit is set and reads as
// processed; at 5 the same set bit reads as not processed, until AIW_SetProcessed clears it. An
// object left unmarked for one pass therefore looks already processed in the next.
bool AIW_b_HasBeenProcessed(const OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit) {
    const bool set = (T(object)->ul_ProcessBits & bit) != 0;
    return set == ((counter & 1u) == 0);
}
void AIW_SetProcessed(OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit) {
    if ((counter & 1u) == 0) {
        T(object)->ul_ProcessBits |= bit;
    } else {
        T(object)->ul_ProcessBits &= ~bit;
    }
}
OBJ_tdst_GameObject_* AIW_pst_Father(const OBJ_tdst_GameObject_* object) {
    return reinterpret_cast<OBJ_tdst_GameObject_*>(T(object)->pst_Father);
}

bool AIW_b_HasExtended(const OBJ_tdst_GameObject_* object) { return object != nullptr && T(object)->b_Extended; }
// AIW_SetInstance stores without looking at b_Extended, so an instance given to an object that is
// not extended stays hidden here.
AI_tdst_Instance_* AIW_pst_Instance(const OBJ_tdst_GameObject_* object) {
    return object != nullptr && T(object)->b_Extended ? T(object)->pst_Instance : nullptr;
}
void AIW_SetInstance(OBJ_tdst_GameObject_* object, AI_tdst_Instance_* instance) { T(object)->pst_Instance = instance; }
// The box lies inside the object's own record, so the pointer is good only as long as that object
// lives.
AI_tdst_MessageBox_* AIW_pst_MessageBox(const OBJ_tdst_GameObject_* object) {
    AITestObject* test = const_cast<AITestObject*>(T(object));
    return test->b_Extended && test->b_HasBox ? &test->st_Box : nullptr;
}
uint16_t AIW_uw_Capabilities(const OBJ_tdst_GameObject_* object) {
    return T(object)->b_Extended ? T(object)->uw_Capabilities : 0;
}
uint16_t AIW_uw_ExtendedFlags2(const OBJ_tdst_GameObject_* object) {
    return T(object)->b_Extended ? T(object)->uw_Flags2 : 0;
}

TAB_tdst_PFtable_* AIW_pst_ScriptTable(WOR_tdst_World_* world, AIW_eScriptTable which) {
    return &reinterpret_cast<AITestWorld*>(world)->ast_Tables[static_cast<int>(which)];
}
uint32_t AIW_ul_PassCounter(const WOR_tdst_World_* world) {
    return reinterpret_cast<const AITestWorld*>(world)->ul_PassCounter;
}
void AIW_IncPassCounter(WOR_tdst_World_* world) { ++reinterpret_cast<AITestWorld*>(world)->ul_PassCounter; }

AI_tdst_Instance_* AIW_pst_UniverseInstance() { return AIT_gpst_UniverseInstance; }
// The stand-in's objects are mostly filed by the tests with no kind, which
// every kind takes; a file recorded as another kind is no object here either.
uintptr_t AIT_ul_LoadStandInObject(uint32_t) { return 0; }
uintptr_t AIW_ul_LoadedGameObject(uint32_t key) { return LOA_ul_SearchAddressOfKind(key, &AIT_ul_LoadStandInObject); }
void AIW_LoaderYield() { ++AIT_gi_LoaderYields; }

void AIT_WorldInit(AITestWorld* world, uint32_t capacity) {
    for (TAB_tdst_PFtable_& table : world->ast_Tables) TAB_PFtable_Init(&table, capacity, 1.0f);
    // Zero is even, so objects with clear process bits start as not yet processed.
    world->ul_PassCounter = 0;
}
void AIT_WorldClose(AITestWorld* world) {
    for (TAB_tdst_PFtable_& table : world->ast_Tables) TAB_PFtable_Close(&table);
}
// The identity word is read at this call, so set ul_Identity before adding the object.
void AIT_WorldAdd(AITestWorld* world, AIW_eScriptTable table, AITestObject* object) {
    TAB_PFtable_AddElemWithDataAndResize(&world->ast_Tables[static_cast<int>(table)], object, object->ul_Identity);
}
