// The video player glue as the script library calls it: players in 25
// slots, each made from one file and drawn in a screen rectangle. Not built
// yet: no player is ever made.
#pragma once

#include <cstdint>

struct MATH_tdst_Vector_;

constexpr int32_t BIK_Cl_SlotCount = 25;

// Corners as fractions of the screen (x, y); the slot or -1.
int32_t BIKCreate(const char* file, MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight, int32_t preload);
int32_t BIKSetPriority(int32_t slot, int32_t priority);
void BIKSetAlpha(int32_t slot, float alpha);
int32_t BIKStop(int32_t slot);
int32_t BIKIsPlaying(int32_t slot);
// Audio object -1 ends the synchronisation.
void BIKSyncVideoWithAudio(int32_t slot, int32_t audioObject, float offset);
