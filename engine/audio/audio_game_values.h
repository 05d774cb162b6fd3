// The values the game logic gives its sounds: the switch values that pick
// an element of a switch container, and the strike of a synthesised impact.
// The audio layer answers the sound engine's callbacks for them from here.
// Main thread (the game logic's and the sound commands').
#pragma once

#include <cstdint>

// Later values of a switch replace earlier ones; a switch never set
// answers -1 (no value).
void AUDIO_SetSwitchValue(uint32_t switchId, int32_t value);
int32_t AUDIO_GetSwitchValue(uint32_t switchId);
// Gives the sound engine's requests these answers; called once the sound
// engine has started. Forget drops every value (the audio layer's end).
void AUDIO_InstallGameValueCallbacks();
// The impact a synthesised event of this sound object type is struck with.
void AUDIO_InstallSynthCallbacks(void* objectType);
void AUDIO_ForgetGameValues();
