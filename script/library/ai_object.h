// The script object functions: the running object, objects made and
// destroyed at run time, re-initialisation, names, the identity, status,
// control and capability flags, groups switched as a whole, and binding two
// objects so that each hears of the other's end. The event tracks call the
// flag setters from their keys too. Main thread, inside the script run.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

// Objects destroyed by scripts in this frame (the first 200 are recorded).
constexpr int32_t WOR_C_MaxKilledGO = 200;
extern int32_t WOR_gi_NumKilledGO;
extern OBJ_tdst_GameObject_* WOR_AllKilledGO[WOR_C_MaxKilledGO];

OBJ_tdst_GameObject_* AI_EvalFunc_OBJMe_C();
// The copy, in the current world, or in worldObject's world when given;
// null (with a log line) when the model is null or the copy cannot be made.
OBJ_tdst_GameObject_* AI_EvalFunc_OBJDuplicate_C(OBJ_tdst_GameObject_* model, MATH_tdst_Vector_* position,
                                                 OBJ_tdst_GameObject_* worldObject);
// 7 when the object is the running one (its script must stop), else 1000.
// Only objects made at run time are destroyed.
int AI_EvalFunc_OBJDestroy_C(OBJ_tdst_GameObject_* object);
// Modes 0xFE and 0xFF (low byte) also run a scripted object's callbacks 5
// then 4.
void AI_EvalFunc_OBJReinit_C(OBJ_tdst_GameObject_* object, int mode);
// One 256-byte buffer shared by every call: "(key)" in lower-case
// hexadecimal, "Invalid Key" without a key, "None" for null.
char* AI_EvalFunc_OBJNameGet_C(OBJ_tdst_GameObject_* object);
int AI_EvalFunc_OBJ_FlagsIdentityGet_C(OBJ_tdst_GameObject_* object);
int AI_EvalFunc_OBJ_FlagsIdentityTest_C(OBJ_tdst_GameObject_* object, int mask);
int AI_EvalFunc_OBJ_FlagsStatusGet_C(OBJ_tdst_GameObject_* object);
// The new control flags (high 16 bits); 0 for null.
int AI_EvalFunc_OBJ_FlagsControlSet_C(OBJ_tdst_GameObject_* object, int set, int clear);
void AI_EvalFunc_OBJ_FlagInvisibleSet_C(OBJ_tdst_GameObject_* object, int invisible);
void AI_EvalFunc_OBJ_FlagInactiveSet_C(OBJ_tdst_GameObject_* object, int inactive);
void AI_EvalFunc_OBJ_CapaSet_C(OBJ_tdst_GameObject_* object, int set, int clear);
int AI_EvalFunc_OBJ_CapaTest_C(OBJ_tdst_GameObject_* object, int mask);
int AI_EvalFunc_OBJ_GroTypeGet_C(OBJ_tdst_GameObject_* object);
// The loaded object of a bigfile key; null when none is loaded.
OBJ_tdst_GameObject_* AI_EvalFunc_OBJGetByKey_C(int key);
void AI_EvalFunc_GRPInvisibleSet_C(OBJ_tdst_GameObject_* owner, int invisible);
void AI_EvalFunc_GRPInactiveSet_C(OBJ_tdst_GameObject_* owner, int inactive);
void AI_EvalFunc_OBJ_AssignToSuperWorld_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_OBJ_Bind_C(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b);

// Applies a whole control value (high 16 bits and bit 0x80) with the table
// changes each flag asks for, in the current world.
void OBJ_FlagsControlSet(OBJ_tdst_GameObject_* object, uint32_t value);
// OBJ_GetName's buffer for the object.
char* OBJ_GetName(OBJ_tdst_GameObject_* object);
// Empties the frame's list of destroyed objects (each engine call).
void WOR_ResetKillGO();
