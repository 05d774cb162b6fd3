/*
 * Lets scripts play and control videos through the BIK player. Playing a file yields a slot
 * number, which the script hands back to stop, query, fade or sync that video; each of these
 * checks the slot before the player sees it. Pause and resume take no slot.
 */
#include "script/library/ai_video.h"

#include "engine/base/math/mth.h"
#include "platform/os/os.h"
#include "ui/bik.h"
#include "ui/ui.h"

namespace {

// The game logic names slots as plain integers: one it never got from the
// play function must not reach the player's table.
bool ValidSlot(int slot, const char* function) {
    if (slot >= 0 && slot < BIK_Cl_SlotCount) return true;
    OSReport("%s: no video slot %d\n", function, slot);
    return false;
}

}  // namespace

int32_t BINK_EvalFunc_PlayVideoStretch_C(char* file, int priority, float x, float y, float width, float height) {
    if (file == nullptr) {
        OSReport("PlayVideoStretch: no file\n");
        return -1;
    }
    MATH_tdst_Vector_ upperLeft = {x, y, 0.0f};
    // The player wants two corners, not a size: x 0.25 with width 0.5 puts the right edge at 0.75.
    MATH_tdst_Vector_ bottomRight = {x + width, y + height, 0.0f};
    const int32_t slot = BIKCreate(file, &upperLeft, &bottomRight, 0);
    // A negative slot means creation failed, so there is nothing to give a priority.
    if (slot >= 0) (void)BIKSetPriority(slot, priority);
    return slot;
}

int32_t BINK_EvalFunc_StopVideo_C(int slot) {
    if (ValidSlot(slot, "StopVideo")) (void)BIKStop(slot);
    return 0;
}

int32_t BINK_EvalFunc_VideoIsPlaying_C(int slot) {
    return ValidSlot(slot, "VideoIsPlaying") ? BIKIsPlaying(slot) : 0;
}

void BINK_EvalFunc_SetAlpha_C(int slot, float alpha) {
    if (ValidSlot(slot, "SetAlpha")) BIKSetAlpha(slot, alpha);
}

void BINK_EvalFunc_Pause_C() { BIKSuspendPlayingVideo(1, 0); }
void BINK_EvalFunc_Resume_C() { BIKSuspendPlayingVideo(0, 0); }

void BINK_EvalFunc_SyncVideoWithAudio_C(int slot, int audioObject, float offset) {
    if (ValidSlot(slot, "SyncVideoWithAudio")) BIKSyncVideoWithAudio(slot, audioObject, offset);
}
