// The sound manager's wave-marker extension: the marker lists of samples and
// multitracks made usable at load, and the occurrences of the markers a
// voice's position passed posted to the public interface's subject of the
// sound object type (SND_g_pfnPostWaveMarker), which delivers them each
// update. The collections run under the tool lock held by the voices'
// callers; marker lists are read under the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_string.h"

class CWaveMarkerParams;

// The end of any sound, 28,672 s in 16.16 seconds: a finished voice
// reports up to it.
constexpr int32_t SND_C_WaveMarkerEnd = 0x70000000;

class WaveMarkerExt {
public:
    // The loaders of samples and multitracks: the kind's count and offset
    // from the disk record; false (nothing changed) for a damaged list.
    static bool LoadWaveMarkerList(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem);
    // The voice's list (a theme voice's: its audible part's). Data lock held.
    static _tdstWaveMarkerList RetrieveWaveMarkerListFromResource(void* voice);
    static int32_t GetWaveMarkerOccurenceList(void* voice, float position, const CWaveMarkerParams& params,
                                              const _tdstWaveMarkerList* list);
    // The part a theme voice is leaving: its markers not reported yet.
    static int32_t GetWaveMarkerOccurenceListTransition(void* voice, const CWaveMarkerParams& params);
};
