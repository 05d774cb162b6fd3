// What the playback layer gives the console's renderer: the voice
// parameters of a request, converted for the renderer's position format,
// and the delivery of the theme callbacks queued during a mixing pass.
#pragma once

#include <cstdint>

struct _SoundParam;
struct SND_tdstHwVoiceParam;

// Fills the renderer's hooks; once the playback layer starts.
void SND_fn_vInstallRendererHooks();
// Clears them; the renderer then plays requests centred at full volume.
void SND_fn_vRemoveRendererHooks();

// The hardware voice's parameters of a request: its private parameters for
// the position format (pan and surround byte, pitch with Doppler, volume
// with roll-off), the pan split into left and right dB, the requester's
// words and its obstruction.
void SND_fn_vSndParToHwParam(const _SoundParam* param, uint32_t positionFormat, SND_tdstHwVoiceParam* out);
