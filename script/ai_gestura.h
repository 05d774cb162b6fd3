// The glue to the motion-recognition library: the script functions through
// which the game logic loads classifiers into 64 slots, feeds up to 8
// controllers' acceleration, and ends every move with its accuracy; and the
// classifier-loading thread that reads the queued files from the disc.
// Threads: every script function runs on the main thread; the loader thread
// takes queued files. Locks, taken in this order and never the other way:
//   load lock  - held by the loader for one whole load (read and store), and
//                by initialisation and shutdown, which so wait for a load;
//   library lock - around every call into the library (it forbids overlapping
//                calls) and the controller and slot tables;
//   queue lock - around the pending queue and the in-flight mark.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "motion/recognition/zv_api.h"

// Set by the start-up option "--nogestura": every function below returns at
// once (0 or 0.0) and the library is never opened.
extern int g_bDisableGestura;

// Counts of the glue's tables.
constexpr int AI_GESTURA_C_Controllers = 8;
constexpr int AI_GESTURA_C_Slots = 64;
constexpr int AI_GESTURA_C_PathSize = 128;  // with the terminator
constexpr int AI_GESTURA_C_PendingFiles = 256;
constexpr uint32_t AI_GESTURA_C_PendingFileBytes = 2048;
// The loader's poll period.
constexpr uint32_t AI_GESTURA_C_PollMs = 16;

// ---------------------------------------------------------------------------
// Script functions (module contract)
// ---------------------------------------------------------------------------

// Shuts the glue down and opens it again.
void AI_EvalFunc_GESTURA_Initialize_C();
// Queues the disc file for loading into the slot. A path that does not fit
// 127 characters, or that climbs out of the disc folder, is refused with a
// report line.
void AI_EvalFunc_GESTURA_UnserializeClassifier_C(int slot, char* path);
// 1 when nothing is queued and no load is in flight.
int AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C();
void AI_EvalFunc_GESTURA_UpdateAccel_C(int controller, MATH_tdst_Vector_* sample);
void AI_EvalFunc_GESTURA_StartMove_C(int controller);
void AI_EvalFunc_GESTURA_EndMoveAndSave_C(int controller, char* file, char* set);
void AI_EvalFunc_GESTURA_StartRecognition_C(int controller, int slot);
// The library's accuracy for class 0, 0.0 for no recognised move (or no
// classification under way), -1.0 for any other class.
float AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(int controller, float parameter);

// ---------------------------------------------------------------------------
// Internal functions
// ---------------------------------------------------------------------------

void AI_GESTURA_InitializeIfNeeded();
void AI_GESTURA_ShutDown();
void* AI_GESTURA_Thread(void*);
// Reads and unserialises a classifier file; null when it cannot be read or
// holds no classifier. The classifier is built outside the library lock and
// made known to the library under it.
zvClassifier AI_GESTURA_UnserializeClassifier(const char* path);
// Host: called while a classifier is built, outside the library lock (tests
// hold a load there to show the frame's calls go on).
void AI_GESTURA_SetBuildHook(void (*hook)());
void AI_GESTURA_UnserializeClassifierWithID(int slot, const char* path);
// The library lock must be held.
void AI_GESTURA_PrepareAccelForNewAction(int controller);
// The library lock must be held.
zvClassifier AI_GESTURA_GetClassifier(int slot);
bool AI_GESTURA_IsValidAccelID(int controller);
bool AI_GESTURA_IsValidClassifierID(int slot);
// The library lock must be held.
void AI_GESTURA_SerializeAndDeleteMotion(int controller, char* file, char* set);
void AI_GESTURA_SerializeMotionSet(char* file, zvMotionSet set);
void* allocateForGestura(unsigned long size);
void freeForGestura(void* block);

// Program close (and tests): shuts the glue down, stops the loader thread and
// empties the queue, so that a later start begins clean.
void AI_GESTURA_CloseModule();

// ---------------------------------------------------------------------------
// What tests look at
// ---------------------------------------------------------------------------

// True while the loader thread exists.
bool AI_GESTURA_b_ThreadRunning();
// True when the slot holds a classifier.
bool AI_GESTURA_b_SlotLoaded(int slot);
// Entries of the development recording's table that hold data.
int AI_GESTURA_i_PendingFileCount();
