// The script library's world functions: loading a world list, choosing the
// active world, the start and current world-list keys, the engine's
// re-initialisation, and pausing and resuming a world's objects (the HOME
// menu pauses world 0 too). The game-logic module calls them by name. The
// load road goes through AI_g_WorldHooks, which the program fills at start
// (script/ai_world_lib.h); with a hook left null a function reports it and
// changes nothing. Main thread, inside the script run.
#pragma once

#include <cstdint>

struct AI_tdst_WorldHooks_ {
    // Loads the list synchronously on the calling thread and merges its
    // worlds into the universe (WOR_pst_Universe_AddWorldListDyn).
    void (*pfn_AddWorldList)(uint32_t key, uint32_t arg, int keepClips);
    void (*pfn_ClearClips)(int keep);             // the interface's clips
    void (*pfn_ActivateWorld)(int index);         // the world-table entry made active and current
    uint32_t (*pfn_GetStartWolKey)();             // WOR_gul_StartWolKey
    uint32_t (*pfn_GetCurrentWolKey)();           // WOR_gul_CurrentWolKey
};
extern AI_tdst_WorldHooks_ AI_g_WorldHooks;

int AI_EvalFunc_WORLoadList_C(int key);
void AI_EvalFunc_WORActive_C(int index);
int AI_EvalFunc_WORGetStartWolKey_C();
int AI_EvalFunc_WORGetCurrentWOLKey_C();
// 3: the caller's world pass stops; the engine restarts at the main loop's
// next turn.
int AI_EvalFunc_WORReinit_C();
// World index in the universe's table, then an identity mask: 0 pauses every
// active object; otherwise objects with none of the mask's flags, kept
// running or never paused by a masked pause stay. An index that names no
// world changes no object (a log line says so).
void AI_EvalFunc_WORPause_C(int index, int mask);
// Resumes the paused objects with at least one of the mask's flags (-1:
// all, 0: none), and the main actors likewise.
void AI_EvalFunc_WORUnPause_C(int index, int mask);
void AI_PauseWorld(int index, int mask);
void AI_UnpauseWorld(int index, int mask);
// Whether the last pause was not followed by an unpause.
bool AI_b_WorldPaused();
// Loads the world list and returns 0; keepClips 0 empties the interface's
// clips first. Around the load the current world's objects let go of what
// they hold of files it may destroy and find it again after it
// (WOR_UnlinkObjectsBeforeLoad, WOR_RelinkObjectsAfterLoad).
int WOR_LoadListEx(unsigned long key, unsigned long arg, int keepClips);
// World-list loads asked for by scripts since the count was last reset.
int32_t AI_WOR_i_LoadCount();
void AI_WOR_ResetLoadCount();
