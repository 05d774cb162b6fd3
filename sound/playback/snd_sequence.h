// The sequence container (resource kind 2): its elements play one after
// another, a loop section repeated a given number of times or endlessly.
// The next element starts in the update (is-playing test, parameter or
// dynamic-flag change) that finds the current one ended. Runs on the thread
// that executes sound commands, like the play layer; its voice list is not
// locked.
#pragma once

#include <cstdint>

#include "sound/playback/snd_play_layer.h"

bool SND_fn_bLoadSequenceResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                  const char* fileName, uint8_t* data);
// Empties the voice list (the layer's start); the voices are not freed.
void SND_fn_vInitSeq();
void SND_fn_vDesInitSeq();
// A sequence voice, or SND_C_InvalidVoice when the sequence has no element
// or its first fails to play.
void* SND_fn_lPlaySeq(int32_t channel, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                      const VUSKFXCHAININFO& fx);
// Sequence voices alive now.
uint32_t SND_fn_ulGetNbSeqVoices();

extern const SND_tdstPlayKind SND_C_SequenceKind;
