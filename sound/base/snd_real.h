// The sound engine's units and their arithmetic: the 16.16 fixed-point real
// (times, ratios, decibels), decibel volumes with their -96 dB floor, the
// fast conversions between decibels and linear gains, the fade curves and a
// few fast float functions. The conversions run per tool per rendering pass,
// so they stand in for pow and log with two float steps on the exponent
// field, and the fade curves are table look-ups. Pure functions; any thread.
#pragma once

#include <cstdint>

using SndReal = int32_t;

constexpr SndReal SND_C_RealOne = 0x10000;
constexpr SndReal SND_C_VolumeFloordB = static_cast<SndReal>(0xFFA00000u);  // -96 dB
constexpr SndReal SND_C_LinearVolumeFull = 0x640000;                        // 100 %
constexpr int32_t SND_C_FineGainOne = 0x1000000;
constexpr SndReal SND_C_RealTimeUnknown = -0x10000;  // -1.0 s
constexpr SndReal SND_C_RealTimeEnded = -0x20000;    // -2.0 s

enum _SND_tdeFadeType : int32_t {
    SND_FADE_LINEAR = 0,
    SND_FADE_LOG = 1,
    SND_FADE_POW_9 = 2,
    SND_FADE_POW_12 = 3,
    SND_FADE_POW_18 = 4,
    SND_FADE_POW_3 = 5,
    SND_FADE_POW_4 = 6,
    SND_FADE_POW_5 = 7,
    SND_FADE_SCURVE_1_5 = 8,
    SND_FADE_SCURVE_0_75 = 9,
    SND_FADE_INV_SCURVE_5 = 10,
    SND_FADE_INV_SCURVE_5_75 = 11,
};
constexpr int32_t SND_C_FadeTableEntries = 128;

struct SND_tdstVectorFloat {
    float x;
    float y;
    float z;
};

// --- reals -----------------------------------------------------------------
SndReal SND_fn_rAbsRealSnd(SndReal a);
SndReal SND_fn_rMulRealRealSnd(SndReal a, SndReal b);
// Drops the low 8 bits of both factors.
SndReal SND_fn_rMulRealRealQuickSnd(SndReal a, SndReal b);
// Through single precision. A zero divisor gives 0.
SndReal SND_fn_rDivRealRealSnd(SndReal a, SndReal b);
// Integer divisions in four ranges. A zero divisor gives 0.
SndReal SND_fn_rDivRealRealQuickSnd(SndReal a, SndReal b);
void SND_fn_vSndRealTwinToSndReal(SndReal a, int32_t* whole, int32_t* fraction);
SndReal SND_fn_rConvertFloatTimeToRealTime(float t);
float SND_fn_fConvertRealTimeToFloatTime(SndReal r);

// --- volumes -------------------------------------------------------------
// Fine linear gain (1.0 = 0x1000000) of a dB real.
int32_t compute_approx_value_db2vol(SndReal dB);
// The gain on n bits (1.0 = 2^(n-1)).
int32_t SND_fn_lConvertDb2LinearVolume(SndReal dB, int32_t bits);
SndReal SND_fn_rConvertdB2LinearFractionnal(SndReal dB);
SndReal ConvertUnitLinearVolumeToDecibels(SndReal gain);
SndReal ConvertUnitLinearVolumeToDecibelsWithOptimizedLimitCases(SndReal gain);
// Percent linear volume (100.0 = 0x640000) to dB.
SndReal compute_approx_value_vol2db(SndReal volume);
SndReal SND_fn_rConvertLinearVolume2dB(SndReal volume);
// Clamps to [-96, 0]; false when it had to.
bool SND_fn_vValidateVolumedB(float& dB);
SndReal fn_rGetVolFadeAttenuation(SndReal progress, int32_t type);
SndReal fn_rGetVolFadeAttenuationFromTo(SndReal progress, int32_t type, SndReal from, SndReal to);
// Entry i of the type's fade table (types 1 to 11), for tests and tools.
SndReal SND_fn_rGetFadeTableEntry(int32_t type, int32_t index);

// --- fast float functions ------------------------------------------------
bool SND_SndFloatEqual(float a, float b, float tolerance);
float calcul_pseudo_d(float a, float b);
float SND_fn_fPseudoNormeVectorSnd(const SND_tdstVectorFloat& v);
float SND_fn_fScalaireVectorSnd(const SND_tdstVectorFloat& u, const SND_tdstVectorFloat& v);
// Arc tangent in turns (1.0 = 360 degrees), from a 91-entry table.
float SND_fn_fFastAtan(float x);

namespace Vusk::Private {
// Seconds as 16.16, truncated toward zero (and kept within 32 bits).
SndReal SND_fn_rSecondsToReal(float seconds);
}  // namespace Vusk::Private
