// The engine's frame loop, its start and stop, and the flags and hooks that
// drive them. Main thread, except ENG_gb_ExitApplication, which the reset
// manager raises from the disc-error thread too.
#pragma once

#include <atomic>
#include <cstdint>

class GDInterface;
struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;

// ---------------------------------------------------------------------------
// Shared handles and flags (eng_loop.cpp)
// ---------------------------------------------------------------------------

struct MAI_tdst_MainHandles_ {
    void* pst_DisplayRect;          // stays null
    WOR_tdst_World_* pst_World;     // unused: the current world is WOR_MainHandlesWorld()
    GDInterface* pst_DisplayData;   // the display interface
};
extern MAI_tdst_MainHandles_ MAI_gst_MainHandles;

extern std::atomic<int32_t> ENG_gb_ExitApplication;
extern int32_t ENG_gb_ForceEndEngine;
extern int32_t ENG_gb_CloseWorldEndEngine;
extern std::atomic<int32_t> ENG_gb_ForcePauseEngine;  // also read by the video update thread
extern int32_t ENG_gb_SkipFlip;  // frames whose presentation is skipped
extern int32_t ENG_gb_NeedToReinit;
extern int32_t ENG_gb_EngineRunning;
extern int32_t ENG_gb_AIRunning;
extern int32_t ENG_gb_EVERunning;
extern int32_t ENG_gb_FirstFrame;
extern int32_t ENG_gb_ActivateUniverse;
extern int32_t ENG_gb_ForceAttach;
// The universe key the loop's first turn could not load (0: loaded, or the
// bigfile names none); the loop then ends.
extern uint32_t ENG_gul_UniverseNotLoaded;
extern int32_t ENG_gb_ReinitInProgress;
extern int32_t ENG_gb_IsEngineInit;

using ENG_tdpfnv_Input = void (*)();
using ENG_tdpfnv_Display = void (*)(void* rect, GDInterface* display, int32_t noAttach);
using ENG_tdpfnv_Engine = void (*)();
extern ENG_tdpfnv_Input ENG_gp_Input;
extern ENG_tdpfnv_Display ENG_gp_Display;
extern ENG_tdpfnv_Engine ENG_gp_Engine;

// Microseconds of the clock's total scaled time at which the tables hook
// may run next.
extern uint64_t gs64NextTableCall;
constexpr uint64_t ENG_Cul_TableCallPeriod = 60000000;

void ENG_Loop();
void s_Display(void* rect, GDInterface* display, int32_t noAttach);
void ENG_EngineCall();
void ENG_OneWorldEngineCall(WOR_tdst_World_* world);

// ---------------------------------------------------------------------------
// Start, stop and re-initialisation (eng_init.cpp)
// ---------------------------------------------------------------------------

constexpr uint32_t SIZE_BIG_BUFFER_BYTES = 3293888;
constexpr uint32_t ENG_Cul_AfterFXMemory = 2969600;
constexpr uint32_t ENG_Cul_DefaultFIFO = 262144;
constexpr uint32_t ENG_Cul_SoftCompute = 62144;
// Re-initialisation modes.
constexpr int32_t ENG_Cl_ReinitAll = 15;
constexpr int32_t ENG_Cl_ReinitKeptOut = 20;
constexpr int32_t ENG_Cl_ReinitNoObjectReset = 13;

extern uint8_t* SOFT_gpc_BigBuffer;
// The after-effects memory: the big buffer's start (defined with the GX
// after-effects, render/gx/gxi_afterfx.h).
extern void* g_pstAfterFXMemory;
extern uint32_t SIZE_BIG_BUFFER;

void ENG_InitDisplay();
// Frees what ENG_InitDisplay made (program end and tests).
void ENG_CloseDisplay();
void ENG_InitApplication();
void ENG_CloseApplication();
void ENG_InitEngine();
void ENG_CloseEngine();
void ENG_LoadEngineData(const char* path);
void ENG_InitAudio();
void ENG_CloseAudio();
void ENG_InitOneWorld(WOR_tdst_World_* world);

// ---------------------------------------------------------------------------
// Hooks the program installs into the modules below it (eng_services.cpp)
// ---------------------------------------------------------------------------

void ENG_ConnectServices();
// Fills the effects' hook table with the text visuals and animation.
void ENG_ConnectEffectsHooks();
void ENG_DisconnectServices();
// True once after each background pass that called the tables hook.
bool ENG_TakeLoaderTablesCall();

// ---------------------------------------------------------------------------
// Restarting worlds in place (eng_reinit.cpp)
// ---------------------------------------------------------------------------

// Null world: nothing.
void ENG_ReinitOneWorld(WOR_tdst_World_* world, int32_t mode);
// Deletes the objects made at run time; with reinitOthers set, restarts the
// others (in mode 20 only those kept out of the engine tables, which keep
// that flag).
void ENG_DestroyAllGeneratedGAOs(WOR_tdst_World_* world, int32_t reinitOthers, int32_t mode);
void ENG_ReinitOneObject(OBJ_tdst_GameObject_* object, int32_t mode);
void ENG_Reinit();
void ENG_RunAICallback();
// Host: each step of an object's restart names itself here when set.
void ENG_SetReinitTrace(void (*trace)(const char* step));
// Host: the call that runs one script callback on one object in
// ENG_RunAICallback; null: AI_ExecCallback.
using ENG_tdpfni_ExecCallback = int (*)(OBJ_tdst_GameObject_* object, int callback, int nested);
void ENG_SetCallbackRunner(ENG_tdpfni_ExecCallback runner);
void DisplayAttach(GDInterface* display);

// ---------------------------------------------------------------------------
// Host: the frame trace and the end of a headless run
// ---------------------------------------------------------------------------

// Each step of the frame names itself here, in order, when a trace is set
// (tests compare it with the frame order).
using ENG_tdpfnv_Trace = void (*)(const char* step);
void ENG_SetFrameTrace(ENG_tdpfnv_Trace trace);
void ENG_Trace(const char* step);
// Called at the end of every turn with the turn's number (from 1); the
// host's frame limit ends the run through it.
using ENG_tdpfnv_TurnEnd = void (*)(uint32_t turn);
void ENG_SetTurnEndHook(ENG_tdpfnv_TurnEnd hook);
// Real-time runs: a turn that starts a retrace or more behind the loop's
// pace (one turn a retrace) skips its drawing and presentation, not its
// game time, so that the next turns catch up; at most
// ENG_Cul_MaxSkippedDraws turns in a row, and a lag beyond
// ENG_Cul_MaxCatchUpRetraces is given up rather than caught up. A turn
// whose input pressed HOME draws however late it is: the HOME menu opens
// at its display's end. The retraces are counted by `retraces` (the video's
// count, VIGetRetraceCount); null: every turn draws.
constexpr uint32_t ENG_Cul_MaxSkippedDraws = 4;
constexpr uint32_t ENG_Cul_MaxCatchUpRetraces = 10;
using ENG_tdpfnul_Retraces = uint32_t (*)();
void ENG_SetLateFrameSkip(ENG_tdpfnul_Retraces retraces);
// Turns run and drawings skipped since the loop started.
struct ENG_tdst_Pace {
    uint32_t turns = 0;
    uint32_t skippedDraws = 0;
};
ENG_tdst_Pace ENG_GetPace();
