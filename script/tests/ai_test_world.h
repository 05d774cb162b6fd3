// A stand-in for game objects and worlds behind script/ai_world_access.h,
// for the script tests, the fuzzer and the benchmark until the game-object
// side implements those calls over its own records. An AITestObject is
// handed to the runtime as an OBJ_tdst_GameObject_* (the type is only
// pointed to, never defined here).
#pragma once

#include <cstdint>

#include "engine/base/math/tab.h"
#include "script/ai_types.h"
#include "script/ai_world_access.h"

struct AITestObject {
    uint32_t ul_Identity = AIW_C_IdScript | AIW_C_IdExtended | AIW_C_IdMessages;
    uint32_t ul_Status = AIW_C_StatusInPasses;
    uint8_t uc_Misc = AIW_C_MiscAcceptsCallbacks;
    uint8_t uc_Run = 0;
    uint16_t uw_Extra = 0;
    uint32_t ul_ProcessBits = 0;
    AITestObject* pst_Father = nullptr;
    bool b_Extended = true;
    bool b_HasBox = true;
    AI_tdst_Instance_* pst_Instance = nullptr;
    AI_tdst_MessageBox_ st_Box{};
    uint16_t uw_Capabilities = 0;
    uint16_t uw_Flags2 = 0;
    uint32_t ul_Key = 0;  // for the tests' own bookkeeping
};

inline OBJ_tdst_GameObject_* AIT_Obj(AITestObject* object) {
    return reinterpret_cast<OBJ_tdst_GameObject_*>(object);
}
inline AITestObject* AIT_Test(OBJ_tdst_GameObject_* object) { return reinterpret_cast<AITestObject*>(object); }

// A world with its three script tables (engine memory: start memory first).
struct AITestWorld {
    TAB_tdst_PFtable_ ast_Tables[3];
    uint32_t ul_PassCounter = 0;
};
void AIT_WorldInit(AITestWorld* world, uint32_t capacity);
void AIT_WorldClose(AITestWorld* world);
void AIT_WorldAdd(AITestWorld* world, AIW_eScriptTable table, AITestObject* object);
inline WOR_tdst_World_* AIT_World(AITestWorld* world) { return reinterpret_cast<WOR_tdst_World_*>(world); }

// The load callback that stands for the game objects' kind: a test records
// a stand-in object with it (LOA_RecordAddressOfKind) as the loader would.
uintptr_t AIT_ul_LoadStandInObject(uint32_t key);

// The universe's instance used by the runtime.
extern AI_tdst_Instance_* AIT_gpst_UniverseInstance;
extern int AIT_gi_LoaderYields;
