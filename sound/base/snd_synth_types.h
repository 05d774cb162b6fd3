// The records of physically modelled sound: the excitation parameters the
// game fills, the modal and filter tables of a loaded synthesis resource and
// its memory record (kind 9). The record lives in the resource's union; its
// table lists point into the resource's own data, which the loader turned
// into this machine's floats.
#pragma once

#include <cstdint>

enum _tdeSynthType : int32_t {
    SYNTH_IMPACT = 0,
    SYNTH_ROLLING = 1,
    SYNTH_SCRAPING = 2,
};

// The first word of each record is the game's; the engine never reads it.
struct SND_tdstSynthImpactParam {
    uint32_t ulUser;
    uint32_t ulSoundTexture;  // a sound texture of the project settings
    float fStrength;          // nominally 0 to 1
};
struct SND_tdstSynthContactParam {
    uint32_t ulUser;
    uint32_t ulSoundTexture;
    float fIntensity;  // nominally 0 to 1: playback rate, loudness, rolling cut-off
};
struct SND_tdstSynthRollingParam {
    float fUser;
    SND_tdstSynthContactParam stContact;
};
struct SND_tdstSynthScrapingParam {
    SND_tdstSynthContactParam stContact;
};
static_assert(sizeof(SND_tdstSynthImpactParam) == 12 && sizeof(SND_tdstSynthContactParam) == 12, "three words");
static_assert(sizeof(SND_tdstSynthRollingParam) == 16 && sizeof(SND_tdstSynthScrapingParam) == 12, "stored sizes");

// An excitation as the synthesis manager hands it on: the type, then the
// type's record word by word (the words past it are not read).
struct _tdstSynthParam {
    _tdeSynthType eType;
    uint32_t aulWords[4];
};
static_assert(sizeof(_tdstSynthParam) == 20, "five words");

// One mode of the resonating body. The decay rate is negative for a mode
// that dies away: its amplitude is multiplied by e^(decay / rate) a sample.
struct _tdstSynthHarmonic {
    float fFrequency;  // Hz
    float fAmplitude;
    float fDecay;  // 1/s
};
static_assert(sizeof(_tdstSynthHarmonic) == 12, "three floats");
struct _tdstSynthHarmonicList {
    const _tdstSynthHarmonic* pFirst;
    uint32_t ulCount;
};
// The denominator of the all-pole noise filter, first coefficient first.
struct _tdstSynthFilterCoefList {
    const float* pFirst;
    uint32_t ulCount;
};
struct _tdstToolFormatPCM {
    uint32_t ulNbChannels;
    uint32_t ulSampleRate;  // Hz
};

// --- the synthesis resource (kind 9) --------------------------------------------
// Disk record words (byte offset / 4) past the common ones; word 3 is the
// tables' offset in the data, words 5 and 6 (A and B) are the common volume
// and further words, carried along.
enum SND_tdeSynthDiskWord : uint32_t {
    SND_DISK_SYN_IMPACT_NOISE = 7,
    SND_DISK_SYN_ROLLING_FILTER = 8,
    SND_DISK_SYN_WORD_C = 9,
    SND_DISK_SYN_USER_EFFECTS = 10,
    SND_DISK_SYN_RESONATOR_GAIN = 11,  // float, linear
    SND_DISK_SYN_CONTACT_TIME = 12,    // float, seconds
    SND_DISK_SYN_ROLLING_GAIN = 13,    // float, dB
    SND_DISK_SYN_SCRAPING_GAIN = 14,   // float, dB
    SND_DISK_SYN_NOISE_GAIN = 15,      // float, dB
    SND_DISK_SYN_NOISE_DECAY = 16,     // float, 1/s
    SND_DISK_SYN_NOISE_FILTER_GAIN = 17,  // float, linear
    SND_DISK_SYN_CUTOFF_LOW = 18,      // Hz
    SND_DISK_SYN_CUTOFF_HIGH = 19,     // Hz
    SND_DISK_SYN_HARMONICS = 20,
    SND_DISK_SYN_COEFFICIENTS = 21,
    SND_DISK_SYN_CHANNELS = 22,
    SND_DISK_SYN_SAMPLE_RATE = 23,
};
//   data + tables offset:  coefficient count floats, then harmonic count
//                          (frequency, amplitude, decay) float triples;
//                          all big-endian as stored.

struct SND_tdstSynthMem {
    uint32_t ulImpactNoise;    // non-zero: impacts get the noise layer
    uint32_t ulRollingFilter;  // non-zero: rolling goes through the cut-off low-pass
    uint32_t ulWordC;
    uint32_t ulUserEffects;
    float fResonatorGain;  // linear
    float fImpactContactTime;  // seconds
    float fRollingGain;    // dB
    float fScrapingGain;   // dB
    float fImpactNoiseGain;  // dB
    float fImpactNoiseDecay;  // 1/s
    float fImpactNoiseFilterGain;  // linear
    uint32_t ulCutOffLow, ulCutOffHigh;  // Hz
    _tdstToolFormatPCM stFormat;
    _tdstSynthHarmonicList stHarmonics;
    _tdstSynthFilterCoefList stCoefficients;
};

// The synthesis rates a resource may ask for, in Hz.
constexpr uint32_t SND_C_SynthMinRate = 4000;
constexpr uint32_t SND_C_SynthMaxRate = 96000;

struct _tdstBlockResourceDisk;
struct _tdstBlockResourceMem;
// Fills the kind-9 record from the disk record and turns the tables into
// this machine's floats in place. False (with a report) when the tables
// leave the resource's data or are not on a 4-byte boundary, or the tools'
// sample rate is outside the rates above.
bool SND_fn_bConvertSynthResource(const _tdstBlockResourceDisk& disk, _tdstBlockResourceMem* mem, uint8_t* payload);
