// The music resources' loaders (themes and multitracks) and the source format
// a multitrack's paths read its stream through. The layouts are drawn in
// tools/sndpackage/README.md.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/dsp/snd_tool.h"

// False for part records, outro or track table outside the data, or a track
// count outside 2 to 16; then no reference is held.
bool SND_fn_bLoadThemeResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                               uint8_t* data);
bool SND_fn_bLoadMultiTrackResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                    const char* fileName, uint8_t* data);

// Under the data lock.
_SND_tdstToolSourceFormat SND_fn_stMultiTrackSourceFormat(const SND_tdstMultiTrackMem& multitrack);
