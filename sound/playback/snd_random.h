// The random container (resource kind 4): each play plays one element, or a
// silence, chosen by weight or dealt out in shuffled cycles; the selection
// state lives in the resource record and is shared by every play of it.
// Runs on the thread that executes sound commands, like the play layer.
#pragma once

#include <cstdint>

#include "sound/playback/snd_play_layer.h"

bool SND_fn_bLoadRandomResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                                uint8_t* data);
// The element resource to play, or the null reference ({0}) for a silence;
// updates the selection state.
_tduRefRes SND_fn_tdGetEffectiveResourceRandom(_tduRefRes container);
// A random voice, or SND_C_InvalidVoice when the chosen element fails to
// play. A silence plays: its voice reports the end at its first update.
void* SND_fn_lPlayRandom(int32_t channel, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                         const VUSKFXCHAININFO& fx);

// The draw the choices use, a 16.16 number in [0, 1.0]: the sound engine's
// random numbers unless a test puts its own sequence here.
extern SndReal (*SND_g_pfnRandomDraw)();

extern const SND_tdstPlayKind SND_C_RandomKind;
