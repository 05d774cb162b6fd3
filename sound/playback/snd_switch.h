// The switch container (resource kind 3): plays the element whose switch
// value the game's switch function gives for the request's game object,
// emitter and the container's switch id, or the default value's element;
// a dynamic request on a dynamic container follows the value while it
// plays, restarting the new value's element. Runs on the thread that
// executes sound commands, like the play layer.
#pragma once

#include <cstdint>

#include "sound/playback/snd_play_layer.h"

bool SND_fn_bLoadSwitchResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                                uint8_t* data);
// The switch voice, or SND_C_InvalidVoice: no switch function for the
// type, a value (and default) that selects nothing loaded, or an element
// that does not start.
void* SND_fn_lPlaySwitch(int32_t channel, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                         const VUSKFXCHAININFO& fx);

extern const SND_tdstPlayKind SND_C_SwitchKind;
