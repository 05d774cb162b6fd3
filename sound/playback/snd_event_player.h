// The event player: plays the events of loaded sound objects through the
// play layer until the associations take the requests. Each event's
// resource plays by its kind (samples on the sound manager's voices,
// sequences and random containers through their elements); a looping
// resource loops on its voice. One thread drives it (the game's main
// thread); the output stream thread pulls the mix under the tool lock.
#pragma once

#include <cstdint>

// Starts the play layer as the game does (synchronous mode) unless it runs;
// false when it cannot start. Stopping stops the play layer.
bool SND_fn_bStartEventPlayer();
void SND_fn_vStopEventPlayer();
bool SND_fn_bIsEventPlayerStarted();

// Plays the resource of a play event (kind 1), or each event of a
// multi-event (kind 12), through the play layer, a theme on the music's
// channel from its first part: the number of resources started, 0 for an
// event that is not loaded or plays nothing this player knows.
int32_t SND_fn_lPlayEvent(uint32_t eventId);
// Stops every voice.
void SND_fn_vStopAllEvents();
// Holds every voice where it is (true) or lets it go on from there (false);
// a voice started while held plays at once.
void SND_fn_vPauseAllEvents(bool pause);
// Drops the voices that ended; once a frame, from the play layer's update.
void SND_fn_vUpdateEventPlayer();
// Voices playing now.
uint32_t SND_fn_ulGetEventVoiceCount();
