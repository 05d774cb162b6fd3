// The music resources' loaders (themes and multitracks) and the source format
// a multitrack's paths read its stream through. The layouts are drawn in
// tools/sndpackage/README.md.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/dsp/snd_tool.h"

// False for part records or an outro outside the data; then no reference is
// held.
bool SND_fn_bLoadThemeResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* fileName,
                               uint8_t* data);
// The kind-6 entry of the loaders' table: MultitrackExt::LoadMultiTrackResource.
bool SND_fn_bLoadMultiTrackResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                    const char* fileName, uint8_t* data);

// Under the data lock.
_SND_tdstToolSourceFormat SND_fn_stMultiTrackSourceFormat(const SND_tdstMultiTrackMem& multitrack);
