// The script library's video functions: videos played in a screen
// rectangle, named by the slot the play function returns. A slot outside
// the player's 25 is refused with a log line. Main thread.
#pragma once

#include <cstdint>

// x, y, width and height as fractions of the screen; the slot, or -1.
int32_t BINK_EvalFunc_PlayVideoStretch_C(char* file, int priority, float x, float y, float width, float height);
int32_t BINK_EvalFunc_StopVideo_C(int slot);
int32_t BINK_EvalFunc_VideoIsPlaying_C(int slot);
void BINK_EvalFunc_SetAlpha_C(int slot, float alpha);
// Each pause needs its resume before the videos run again.
void BINK_EvalFunc_Pause_C();
void BINK_EvalFunc_Resume_C();
void BINK_EvalFunc_SyncVideoWithAudio_C(int slot, int audioObject, float offset);
