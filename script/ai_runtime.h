// The script runtime: runs every scripted object's five tracks once a frame
// in the world's priority order with fathers first, interprets the bodies'
// result codes, fires numbered callbacks, and re-initialises, duplicates and
// frees instances. The globals below are the compiled bodies' context and
// part of the module contract (ai2c.h): their names and types are fixed.
// Main thread only; every pass runs inside critical section 0.
#pragma once

#include <cstdint>

#include "script/ai_types.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

// Result codes of a script function.
constexpr int32_t AI_C_ResContinue = 0;      // resume later at the stored point
constexpr int32_t AI_C_ResStopInstance = 1;  // nothing more of this instance this frame
constexpr int32_t AI_C_ResStopWorld = 3;     // nothing more in this world's pass
constexpr int32_t AI_C_ResRunAgain = 6;      // the same track again at once
constexpr int32_t AI_C_ResStopKeep = 7;      // stop, keep the resume point
constexpr int32_t AI_C_ResNothing = 1000;    // library: nothing of the kind happened

// AI_gi_TrackChangeNowRes: 5 is no request, v asks for track 12 - v.
constexpr int32_t AI_C_NoTrackChange = 5;
constexpr int32_t AI_C_TrackChangeBase = 12;
constexpr int32_t AI_C_MaxTrackChanges = 2;

// Callback numbers.
enum AI_eCallback : int32_t {
    AI_C_CbBeforeDraw = 0,
    AI_C_CbAfterDraw = 1,
    AI_C_CbAfterCollision = 2,
    AI_C_CbAfterBones = 3,
    AI_C_CbInit = 4,
    AI_C_CbPreInit = 5,
    AI_C_CbDelete = 6,
    AI_C_CbClearPending = 7,
    AI_C_CbWorldDeactivated = 8,
    AI_C_CbMessage = 9,
    AI_C_CbPending = 11,
    AI_C_CbUnbind = 12,
    AI_C_CbAfterDynamics = 13,
    AI_C_CbWaveMarker = 14,
};

// ---------------------------------------------------------------------------
// Runtime globals (ai_runtime.cpp)
// ---------------------------------------------------------------------------

extern OBJ_tdst_GameObject_* AI_gpst_CurrentGameObject;
extern AI_tdst_Instance_* AI_gpst_CurrentInstance;
extern OBJ_tdst_GameObject_* AI_gpst_CurrentUltra;
extern AI_tdst_Instance_* AI_gpst_CurrentInstanceUltra;
extern AI_tdst_Function_* AI_gpst_CurrentFunction;
extern AI_tdst_Node_** AI_gppst_CurrentJumpNode;
extern uint32_t AI_gul_CurrentTrack;
extern int32_t AI_gi_RunFctLevel;
extern int32_t AI_gi_CallBackLevel;
extern int32_t AI_gi_CurrentCBRunFctLevel;
extern int32_t AI_gi_TrackChangeNowRes;
extern uint8_t AI_guc_StaticFrameCounter;
extern OBJ_tdst_GameObject_* AI_gpst_MainActors[2];

// The ultra member, then both ultra members back to the current pair: a
// redirection by the game logic lasts for one operation.
OBJ_tdst_GameObject_* AI_Mpst_GetCurrentObject();
AI_tdst_Instance_* AI_Mpst_GetCurrentInstance();

// ---------------------------------------------------------------------------
// Runs (ai_runtime.cpp)
// ---------------------------------------------------------------------------

void AI_MainCall(WOR_tdst_World_* world);
// 1: the pass goes on; 0: the world's pass must stop.
int AI_RunInstance(AI_tdst_Instance_* instance);
// The three integers are accepted and ignored. A null body gives 0.
int AI_pst_RunFunction(AI_tdst_Function_* function, AI_tdst_Node_** slot, int, int, int);
// 1: it ran; 0: refused.
int AI_ExecCallback(OBJ_tdst_GameObject_* object, int callback, int nested);
// Raised when a script body run through a callback failed; the engine
// clears it before the callbacks it runs after a load and skips the rest of
// a world once it is raised. The runtime's own bodies never fail; the game
// logic may raise it.
extern int32_t g_bCaughtExceptionInAI;
// The script epsilon of the math library's tests without an explicit
// epsilon; the engine puts it back to 0.0001 when a world starts or restarts.
extern float AI_gf_Epsilon;
constexpr float AI_Cf_DefaultEpsilon = 0.0001f;
// 1 when at least one object ran the callback.
int AI_ExecCallbackAll(WOR_tdst_World_* world, int callback);
// Clears the runtime globals and the posted messages.
void AI_Reset();
void AI_UpdateDynAIStackAfterword();

// ---------------------------------------------------------------------------
// Instances (ai_instance.cpp)
// ---------------------------------------------------------------------------

void AI_ReinitInstance(AI_tdst_Instance_* instance, int full);
void AI_ReinitUniverse();
void AI_DuplicateInstance(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int);
void AI_FreeInstance(AI_tdst_Instance_* instance, int yield);
void AI_FreeModel(AI_tdst_Model_* model, int yield);
void AI_FreeVarDes(AI_tdst_VarDes_* description);
// Frees a function record's nodes and strings and the record.
void AI_FreeFunction(AI_tdst_Function_* function);
