// What the script runtime needs of game objects and worlds, in one place.
// The runtime never reads an object or a world directly: it goes through
// these functions, which the game-object side implements over its own
// records (the script_world library). Flag values are those the script
// runtime tests. Main thread only, like the runtime.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct AI_tdst_Instance_;
struct AI_tdst_MessageBox_;
struct TAB_tdst_PFtable_;

// Identity flags.
constexpr uint32_t AIW_C_IdScript = 0x20;
constexpr uint32_t AIW_C_IdExtended = 0x2000;
constexpr uint32_t AIW_C_IdMessages = 0x8000;
// Status flags.
constexpr uint32_t AIW_C_StatusInPasses = 0x40000;
constexpr uint32_t AIW_C_StatusSuspended = 0x400000;
constexpr uint32_t AIW_C_StatusPaused = 0x4000000;
// Misc flags.
constexpr uint8_t AIW_C_MiscInitDone = 0x01;
constexpr uint8_t AIW_C_MiscAcceptsCallbacks = 0x02;
// Extended part: capability word and second flag word.
constexpr uint16_t AIW_C_CapTracksDisabled = 0x4000;
constexpr uint16_t AIW_C_RunOnlyWithRunByte = 0x4;
// Extra flags: bound in the reference manager.
constexpr uint16_t AIW_C_ExtraReferenced = 0x20;
// The process bit of the script pass.
constexpr uint32_t AIW_C_ProcessScript = 0x20;

uint32_t AIW_ul_IdentityFlags(const OBJ_tdst_GameObject_* object);
uint32_t AIW_ul_StatusFlags(const OBJ_tdst_GameObject_* object);
uint8_t AIW_uc_MiscFlags(const OBJ_tdst_GameObject_* object);
void AIW_SetMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask);
void AIW_ClearMiscFlags(OBJ_tdst_GameObject_* object, uint8_t mask);
uint8_t AIW_uc_RunByte(const OBJ_tdst_GameObject_* object);
uint16_t AIW_uw_ExtraFlags(const OBJ_tdst_GameObject_* object);
void AIW_SetExtraFlags(OBJ_tdst_GameObject_* object, uint16_t flags);
// Per-pass process bits whose sense flips with the counter's parity.
bool AIW_b_HasBeenProcessed(const OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit);
void AIW_SetProcessed(OBJ_tdst_GameObject_* object, uint32_t counter, uint32_t bit);
// The hierarchy father, null outside a hierarchy.
OBJ_tdst_GameObject_* AIW_pst_Father(const OBJ_tdst_GameObject_* object);

// Extended part (null or 0 when the object has none).
bool AIW_b_HasExtended(const OBJ_tdst_GameObject_* object);
AI_tdst_Instance_* AIW_pst_Instance(const OBJ_tdst_GameObject_* object);
void AIW_SetInstance(OBJ_tdst_GameObject_* object, AI_tdst_Instance_* instance);
AI_tdst_MessageBox_* AIW_pst_MessageBox(const OBJ_tdst_GameObject_* object);
uint16_t AIW_uw_Capabilities(const OBJ_tdst_GameObject_* object);
uint16_t AIW_uw_ExtendedFlags2(const OBJ_tdst_GameObject_* object);

// A world's script tables.
enum class AIW_eScriptTable : int32_t { All = 0, Callback13 = 1, Callback2 = 2 };
TAB_tdst_PFtable_* AIW_pst_ScriptTable(WOR_tdst_World_* world, AIW_eScriptTable which);
uint32_t AIW_ul_PassCounter(const WOR_tdst_World_* world);
void AIW_IncPassCounter(WOR_tdst_World_* world);

// The universe's own script instance.
AI_tdst_Instance_* AIW_pst_UniverseInstance();
// The address of the game object loaded under the key: BAS_Cul_NotFound
// when the key is not loaded, 0 when it is loaded as a file of another kind.
uintptr_t AIW_ul_LoadedGameObject(uint32_t key);
// Gives the background loader its time slice when one runs.
void AIW_LoaderYield();
