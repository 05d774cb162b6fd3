// The video functions the rest of the program calls: players made by handle
// (a slot 0..24 of the video manager, -1 for none), the per-frame passes,
// suspension, the logo video at start and the kit's set-up. A handle that is
// -1 or not in use is ignored by every function.
#pragma once

#include <cstdint>

struct MATH_tdst_Vector_;
class BIKManager;

constexpr int32_t BIK_Cl_SlotCount = 25;

int32_t BIKInit();
// Corners as fractions of the screen (x, y); the slot or -1.
int32_t BIKCreate(const char* file, MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight, int32_t preload);
int32_t BIKCreatePlayer(MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight, int32_t preload);
int32_t BIKSetPriority(int32_t slot, int32_t priority);
void BIKSetAlpha(int32_t slot, float alpha);
int32_t BIKStop(int32_t slot);
int32_t BIKIsPlaying(int32_t slot);
// Audio object -1 ends the synchronisation.
void BIKSyncVideoWithAudio(int32_t slot, int32_t audioObject, float offset);
void BIKSuspendPlayingVideo(int32_t suspend, int32_t reload);
void BIKPauseAll(int32_t* playing);
void BIKDestroyAll();
void BIKRenderForeground();
bool BIKRender2Texture();
bool BIKHasRendered();
void BIKUpdateAudioSync();
void BIKRunLoadingVideo();
void BIKRunVideoIntro();
void BIKCInit();
bool RANK_IsBusyForHBM();

// The logo file for the video output's TV format and the console's aspect
// setting, e.g. "KorLogoPAL16x9.bik".
void BIK_GetLogoName(char* name, uint32_t size);

// The manager the functions use: a test's own when one is put in place
// (null restores), else the program's; null before BIK_StartUp, when every
// function does nothing (BIKCreate returns -1).
BIKManager* BIK_Manager();
void BIK_SetManager(BIKManager* manager);
// Makes the program's manager with its update thread (at start, before any
// other thread may call in) and, at the end, stops the thread and frees the
// manager and its players before the memory system stops. updateThread
// false: the program updates the manager once a frame itself
// (BIK_UpdateEachFrame), so that the pictures decoded depend on the frames
// alone.
void BIK_StartUp(bool updateThread = true);
void BIK_ShutDown();
// The frame's update of a manager that runs without its thread; nothing for
// one that has it.
void BIK_UpdateEachFrame();
