// The synthesis resource's conversion from its disk record into its memory
// record. Runs inside the resource loader, under the data lock it holds.
#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_error.h"
#include "sound/base/sndvorn.h"

namespace {

void RefuseSynth(uint32_t id, const char* why) {
    char text[160];
    SndVorn::StrFormat::snprintf(text, sizeof text, "synthesis resource %08x: %s", id, why);
    VuskExt::Error::SND_fn_vDisplayError(text, text);
}

// Reinterprets the bits and does not convert the number: the word 0x3F800000 becomes 1.0. The copy
// avoids reading an integer through a float pointer, which the language leaves undefined.
float SynthFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

}  // namespace

// Every refusal comes before the first write to mem or payload, so a false return leaves both
// unchanged. Success rewrites the tables in place, so the same payload must not be converted
// twice.
bool SND_fn_bConvertSynthResource(const _tdstBlockResourceDisk& disk, _tdstBlockResourceMem* mem, uint8_t* payload) {
    auto word = [&](uint32_t w) { return SND_ulReadDiskWord(disk, w); };
    const uint32_t offset = word(SND_DISK_TABLE_OFFSET);
    const uint32_t harmonics = word(SND_DISK_SYN_HARMONICS);
    const uint32_t coefficients = word(SND_DISK_SYN_COEFFICIENTS);
    const uint32_t id = word(SND_DISK_ID);
    // The tables are read as floats in place, and a pull divides by the rate.
    const uint64_t end = uint64_t{offset} + 4 * uint64_t{coefficients} + 12 * uint64_t{harmonics};
    // The sum is 64-bit so that huge counts cannot wrap and pass. With offset 96, 2 coefficients
    // and 3 harmonics, end is 96 + 8 + 36 = 140, which fits from 140 data bytes up.
    if ((coefficients != 0 || harmonics != 0) && end > mem->ulDataBytes) {
        RefuseSynth(id, "its tables run past its data");
        return false;
    }
    // Only the offset is tested, so payload itself must begin on a 4-byte boundary.
    if (offset % 4 != 0 && (coefficients != 0 || harmonics != 0)) {
        RefuseSynth(id, "its tables are not on a 4-byte boundary");
        return false;
    }
    // The path resamples the synthesis to the mix through the pitch shifter,
    // whose rate ratio is a 16.16 number.
    const uint32_t rate = word(SND_DISK_SYN_SAMPLE_RATE);
    // Both limits are accepted themselves, and the test applies even to a resource without tables.
    if (rate < SND_C_SynthMinRate || rate > SND_C_SynthMaxRate) {
        RefuseSynth(id, "its sample rate is outside 4,000 to 96,000 Hz");
        return false;
    }
    SND_fn_vLoadCommonResourceWords(disk, mem);
    SND_tdstSynthMem& s = mem->stSynth;
    s.ulImpactNoise = word(SND_DISK_SYN_IMPACT_NOISE);
    s.ulRollingFilter = word(SND_DISK_SYN_ROLLING_FILTER);
    s.ulWordC = word(SND_DISK_SYN_WORD_C);
    s.ulUserEffects = word(SND_DISK_SYN_USER_EFFECTS);
    s.fResonatorGain = SynthFloat(word(SND_DISK_SYN_RESONATOR_GAIN));
    s.fImpactContactTime = SynthFloat(word(SND_DISK_SYN_CONTACT_TIME));
    s.fRollingGain = SynthFloat(word(SND_DISK_SYN_ROLLING_GAIN));
    s.fScrapingGain = SynthFloat(word(SND_DISK_SYN_SCRAPING_GAIN));
    s.fImpactNoiseGain = SynthFloat(word(SND_DISK_SYN_NOISE_GAIN));
    s.fImpactNoiseDecay = SynthFloat(word(SND_DISK_SYN_NOISE_DECAY));
    s.fImpactNoiseFilterGain = SynthFloat(word(SND_DISK_SYN_NOISE_FILTER_GAIN));
    s.ulCutOffLow = word(SND_DISK_SYN_CUTOFF_LOW);
    s.ulCutOffHigh = word(SND_DISK_SYN_CUTOFF_HIGH);
    s.stFormat = _tdstToolFormatPCM{word(SND_DISK_SYN_CHANNELS), word(SND_DISK_SYN_SAMPLE_RATE)};

    const uint32_t floats = coefficients + 3 * harmonics;
    // Without tables the offset was never checked, so it must not be applied.
    uint8_t* tables = floats != 0 ? payload + offset : payload;
    for (uint32_t i = 0; i < floats; ++i) {
        const uint32_t native = SND_ulReadBe32(tables + 4 * i);
        std::memcpy(tables + 4 * i, &native, 4);
    }
    const float* first = reinterpret_cast<const float*>(tables);
    // The lists borrow from payload, which must stay in place as long as the record is used. An
    // empty list gets a null pointer.
    s.stCoefficients = _tdstSynthFilterCoefList{coefficients != 0 ? first : nullptr, coefficients};
    // Harmonics start right after the last coefficient, 8 bytes in when there are 2.
    s.stHarmonics = _tdstSynthHarmonicList{
        harmonics != 0 ? reinterpret_cast<const _tdstSynthHarmonic*>(first + coefficients) : nullptr, harmonics};
    return true;
}
