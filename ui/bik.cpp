#include "ui/bik.h"

// Not built yet: no video manager, so no slot is ever taken.
int32_t BIKCreate(const char*, MATH_tdst_Vector_*, MATH_tdst_Vector_*, int32_t) { return -1; }
int32_t BIKSetPriority(int32_t, int32_t) { return 0; }
void BIKSetAlpha(int32_t, float) {}
int32_t BIKStop(int32_t) { return 0; }
int32_t BIKIsPlaying(int32_t) { return 0; }
void BIKSyncVideoWithAudio(int32_t, int32_t, float) {}
