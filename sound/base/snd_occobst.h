// The occlusion and obstruction record the game fills for a sounding object
// and the effect chains read: the number of occlusion groups in use, the
// groups themselves and the obstruction. Beside it, the volume drop a
// renderer without an occlusion filter applies instead, cached per track
// because the preset look-ups would otherwise run on every parameter update.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"

struct SND_tdstOccObstParam {
    uint32_t ulNbOcclusionGroups;
    uint32_t aulOcclusionGroups[24];
    float fObstruction;
};
static_assert(sizeof(SND_tdstOccObstParam) == 26 * 4, "26 words");

// The record's groups as the readers see them: a weight, an entry count and
// up to five (preset id, amount) entries per group; counts beyond two groups
// or five entries are read as the most the record holds.
struct SND_tdstOcclusionEntry {
    uint32_t ulPresetId;
    float fAmount;
};
uint32_t SND_fn_ulOccGroupCount(const SND_tdstOccObstParam& param);
float SND_fn_fOccGroupWeight(const SND_tdstOccObstParam& param, uint32_t group);
uint32_t SND_fn_ulOccGroupEntryCount(const SND_tdstOccObstParam& param, uint32_t group);
SND_tdstOcclusionEntry SND_fn_stOccGroupEntry(const SND_tdstOccObstParam& param, uint32_t group, uint32_t entry);
// Writes one group's weight and entries (at most five); the group count
// grows to cover it. Used by the game's callback and the tests.
void SND_fn_vSetOccGroup(SND_tdstOccObstParam& param, uint32_t group, float weight,
                         const SND_tdstOcclusionEntry* entries, uint32_t count);

// The last record seen by one track and the attenuation (dB real) worked out
// for it; all zero until the first record.
struct _tdstSWOccObst {
    SND_tdstOccObstParam stOccObst;
    SndReal rAttenuation;
};

// In dB, from -96.0 to 0.0; 0.0 for a null record and for a record naming
// an occlusion preset the project does not have.
float SND_fn_fGetSWOccObstAttenuationdB(const SND_tdstOccObstParam* record);
// Lowers a dB volume by the record's attenuation, reusing the cache's while
// the record has not moved, and keeps the volume above the -96 dB floor.
void SND_fn_vApplySoftwareOccObst(_tdstSWOccObst& cache, const SND_tdstOccObstParam& record, SndReal& volume);

namespace Vusk::Private {
// Non-zero when obstruction is rendered with the software filter, and so
// needs no volume drop.
int32_t UsingSoftwareFilterObstruction();
inline int32_t UsingSoftwareFilterOcclusion(int32_t preset) { return preset; }
}  // namespace Vusk::Private
