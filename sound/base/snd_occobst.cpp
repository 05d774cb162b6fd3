// The occlusion record's accessors and the volume drop of occlusion and
// obstruction without a filter.
#include "sound/base/snd_occobst.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/base/snd_project.h"

namespace {

// A group takes twelve words: the weight, the entry count and five pairs of preset id and amount.
// Two groups fill the record's 24 words exactly, and group 1 starts at word 12.
constexpr uint32_t kGroupWords = 12;
constexpr uint32_t kMaxGroups = 2;
constexpr uint32_t kMaxEntries = 5;
// Obstructions this close count as the same, so a game jittering its ray
// test does not redo the preset look-ups every update.
constexpr float kObstructionTolerance = 0.0001f;

float WordAsFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}
uint32_t FloatAsWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

bool SameGroups(const SND_tdstOccObstParam& a, const SND_tdstOccObstParam& b) {
    if (a.ulNbOcclusionGroups != b.ulNbOcclusionGroups) return false;
    if (!SND_SndFloatEqual(a.fObstruction, b.fObstruction, kObstructionTolerance)) return false;
    // Only the groups in use are compared, one group being 48 bytes, so leftovers in an unused
    // group cause no new look-ups. The match is by bits, and a needless difference costs no more
    // than working the attenuation out again.
    const uint32_t words = SND_fn_ulOccGroupCount(a) * kGroupWords;
    return std::memcmp(a.aulOcclusionGroups, b.aulOcclusionGroups, words * 4) == 0;
}

}  // namespace

uint32_t SND_fn_ulOccGroupCount(const SND_tdstOccObstParam& p) { return std::min(p.ulNbOcclusionGroups, kMaxGroups); }
float SND_fn_fOccGroupWeight(const SND_tdstOccObstParam& p, uint32_t g) {
    return WordAsFloat(p.aulOcclusionGroups[g * kGroupWords]);
}
uint32_t SND_fn_ulOccGroupEntryCount(const SND_tdstOccObstParam& p, uint32_t g) {
    return std::min(p.aulOcclusionGroups[g * kGroupWords + 1], kMaxEntries);
}
SND_tdstOcclusionEntry SND_fn_stOccGroupEntry(const SND_tdstOccObstParam& p, uint32_t g, uint32_t e) {
    // Entry 2 of group 1 lies at word 12 + 2 + 4 = 18. Neither index is checked here, so callers
    // stay below the two counts.
    const uint32_t* at = &p.aulOcclusionGroups[g * kGroupWords + 2 + 2 * e];
    return SND_tdstOcclusionEntry{at[0], WordAsFloat(at[1])};
}
void SND_fn_vSetOccGroup(SND_tdstOccObstParam& p, uint32_t g, float weight, const SND_tdstOcclusionEntry* entries,
                         uint32_t count) {
    if (g >= kMaxGroups) return;
    count = std::min(count, kMaxEntries);
    uint32_t* at = &p.aulOcclusionGroups[g * kGroupWords];
    at[0] = FloatAsWord(weight);
    at[1] = count;
    for (uint32_t e = 0; e < count; ++e) {
        at[2 + 2 * e] = entries[e].ulPresetId;
        at[3 + 2 * e] = FloatAsWord(entries[e].fAmount);
    }
    // The count only grows: setting group 1 on an empty record makes it 2, and group 0 is then
    // read with whatever words it holds.
    p.ulNbOcclusionGroups = std::max(p.ulNbOcclusionGroups, g + 1);
}

namespace Vusk::Private {
int32_t UsingSoftwareFilterObstruction() {
    VuskProjectSettings* settings = TheProjectSettings();
    return settings != nullptr ? static_cast<int32_t>(settings->GetObstructionPreset().ulSoftwareFilter) : 0;
}
}  // namespace Vusk::Private

float SND_fn_fGetSWOccObstAttenuationdB(const SND_tdstOccObstParam* record) {
    if (record == nullptr) return 0.0f;
    VuskProjectSettings* settings = TheProjectSettings();
    float total = 0.0f;
    for (uint32_t g = 0; g < SND_fn_ulOccGroupCount(*record); ++g) {
        float sum = 0.0f;
        for (uint32_t e = 0; e < SND_fn_ulOccGroupEntryCount(*record, g); ++e) {
            const SND_tdstOcclusionEntry entry = SND_fn_stOccGroupEntry(*record, g, e);
            const _tdstOcclusionPreset* preset =
                settings != nullptr ? settings->GetOcclusionPreset(entry.ulPresetId) : nullptr;
            // One unknown preset ends the whole calculation, dropping what earlier groups added
            // and the obstruction too. Without project settings, the first entry met ends it here.
            if (preset == nullptr) return 0.0f;
            if (Vusk::Private::UsingSoftwareFilterOcclusion(static_cast<int32_t>(preset->ulSoftwareFilter)) == 0)
                sum += preset->fAttenuation * entry.fAmount;
        }
        // A preset of -20 dB at amount 0.5 in a group of weight 0.5 adds -5 dB.
        total += sum * SND_fn_fOccGroupWeight(*record, g);
    }
    if (Vusk::Private::UsingSoftwareFilterObstruction() == 0) {
        // Held within 0 to 100 % before the cast: the conversion saturates
        // there anyway, and a wild obstruction must not overflow the real.
        float percent = (100.0f * (1.0f - record->fObstruction)) * 65536.0f;
        // An obstruction of 0.25 leaves 75 %, which is 4915200 once scaled by 65536.
        percent = std::min(std::max(0.0f, percent), static_cast<float>(SND_C_LinearVolumeFull));
        total += static_cast<float>(SND_fn_rConvertLinearVolume2dB(static_cast<SndReal>(percent))) / 65536.0f;
    }
    // A record of garbage floats drops nothing rather than silencing.
    if (std::isnan(total)) return 0.0f;
    // Presets that add up to a gain are cut to 0 dB. The NaN test has to come first, as a clamp
    // lets NaN through.
    return std::clamp(total, -96.0f, 0.0f);
}

void SND_fn_vApplySoftwareOccObst(_tdstSWOccObst& cache, const SND_tdstOccObstParam& record, SndReal& volume) {
    // The cache holds the record last worked out, not the last one passed in, so a slow drift of
    // the obstruction adds up until it exceeds the tolerance.
    if (!SameGroups(record, cache.stOccObst)) {
        cache.rAttenuation = static_cast<SndReal>(65536.0f * SND_fn_fGetSWOccObstAttenuationdB(&record));
        cache.stOccObst = record;
    }
    // Added in 64 bits, so that a very low volume plus the drop cannot wrap round before it is
    // held to the floor.
    const int64_t lowered = int64_t{volume} + cache.rAttenuation;
    volume = lowered < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : static_cast<SndReal>(lowered);
}
