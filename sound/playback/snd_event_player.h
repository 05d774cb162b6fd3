// The event player: the program's sound requests until the public
// interface takes them. Each event becomes a request and its association
// (play, stop-and-go, multi-event, switch), which the frame's update of the
// associations drives; a looping resource loops on its voice. One
// thread drives it (the game's main thread); the output stream thread pulls
// the mix under the tool lock.
#pragma once

#include <cstdint>

// Starts the play layer as the game does (synchronous mode) unless it runs;
// false when it cannot start. Stopping stops the play layer.
bool SND_fn_bStartEventPlayer();
void SND_fn_vStopEventPlayer();
bool SND_fn_bIsEventPlayerStarted();

// Requests the event for no game object of the default type: 1 when the
// request started (an event that only acts, such as a stop, too), 0 for an
// event that is not loaded or is refused.
int32_t SND_fn_lPlayEvent(uint32_t eventId);
// Ends every association at once.
void SND_fn_vStopAllEvents();
// Holds every voice where it is (true) or lets it go on from there (false);
// a voice started while held plays at once.
void SND_fn_vPauseAllEvents(bool pause);
// Associations alive now.
uint32_t SND_fn_ulGetEventVoiceCount();

namespace Vusk::Private {
struct SND_tdstSynthCallbacks;
}
// What the requests' sound object type answers for the switch containers
// and the synthesised impacts its events play; a request of an event with
// the synthesis flag strikes an impact. Null removes an answer.
void SND_fn_vSetEventPlayerCallbacks(int32_t (*pfnSwitch)(void* gameObject, void* emitter, uint32_t switchId),
                                     const Vusk::Private::SND_tdstSynthCallbacks* synth);
