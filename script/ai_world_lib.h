// The script library's world functions: loading a world list, choosing the
// active world, the start and current world-list keys; and the runtime's
// part of the universe (its own script instance). Called by the game-logic
// module by name and by the program's start. Main thread, inside the script
// run.
#pragma once

#include <cstdint>

int AI_EvalFunc_WORLoadList_C(int key);
void AI_EvalFunc_WORActive_C(int index);
int AI_EvalFunc_WORGetStartWolKey_C();
int AI_EvalFunc_WORGetCurrentWOLKey_C();
// Loads the world list synchronously and merges it into the universe;
// returns 0. keepClips 0 empties the interface's clips first.
int WOR_LoadListEx(unsigned long key, unsigned long arg, int keepClips);
// World-list loads asked for by scripts since start.
int32_t AI_WOR_i_LoadCount();

// Fills the world's script services (the universe's instance is loaded and
// freed through the runtime and becomes the runtime's universe instance).
// The program calls it once at start, before the universe opens.
void AIW_ConnectWorldServices();
void AIW_DisconnectWorldServices();
