// Fills the object modifiers' audio table (engine/modifiers/mdf_audio.h):
// the sound and reverb zones and the sound banks, which lie below this
// layer, reach the manager, the listener, the banks and the hull builder
// through it. The program installs it at its start; main thread.
#pragma once

// With remove, empties the table again.
void AUDIO_ZoneHooks_Install(bool remove);
