// Not built yet: the video player as empty calls.
#include "ui/ui.h"

// Not built yet.
void BIKRunVideoIntro() {}
// Not built yet.
void BIKDestroyAll() {}
// Not built yet.
void BIKInit() {}
// Not built yet.
bool BIKRender2Texture() { return false; }
// Not built yet.
void BIKPauseAll(int32_t* out) {
    if (out != nullptr) *out = 0;
}
// Not built yet.
void BIKSuspendPlayingVideo(int32_t, int32_t) {}
// Always false in this program.
bool RANK_IsBusyForHBM() { return false; }
