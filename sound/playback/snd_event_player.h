// The event player: plays the sample events of loaded sound objects through
// the sound manager until the public interface takes the requests. The
// manager starts each sample on a voice: a software sample through a one-shot
// path into the main adder, a sample of the console's ADPCM on a sample voice
// of its own. A looping sample starts over when it ends. One thread drives
// it (the game's main thread); the output stream thread pulls the mix under
// the tool lock.
#pragma once

#include <cstdint>

// Creates the renderer (stereo, 32 kHz) with its main adder and the tools'
// access to the loaded objects. False when the renderer cannot start.
bool SND_fn_bStartEventPlayer();
void SND_fn_vStopEventPlayer();
bool SND_fn_bIsEventPlayerStarted();

// Plays a play event (kind 1), or each event of a multi-event (kind 12): a
// sample, silence or multitrack through the sound manager, a theme on the
// music's channel through the theme manager. The number of voices started,
// 0 for an event that is not loaded or plays nothing this player knows.
int32_t SND_fn_lPlayEvent(uint32_t eventId);
// Stops every voice.
void SND_fn_vStopAllEvents();
// Holds every voice where it is (true) or lets it go on from there (false);
// a voice started while held plays at once.
void SND_fn_vPauseAllEvents(bool pause);
// Drops the voices that ended and restarts the looping ones; once a frame.
void SND_fn_vUpdateEventPlayer();
// Voices playing now.
uint32_t SND_fn_ulGetEventVoiceCount();
