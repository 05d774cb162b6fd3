// Real arithmetic and the decibel conversions. The float steps are single
// precision with the exact constants of the engine's approximations; signed
// products wrap modulo 2^32 as the engine's integer arithmetic did.
#include "sound/base/snd_real.h"

#include <cmath>
#include <cstring>

#include "sound/base/snd_real_local.h"

namespace {

// Does fixed-point arithmetic on 16.16 values and converts between decibels, linear gains and
// float seconds. Products work on unsigned magnitudes and put the sign back last, while float
// results return to integers through a saturating truncation. The decibel conversions read or
// build a float's exponent bits instead of calling log or pow. A fade looks up an attenuation in
// decibels, mixes the two end levels as linear gains and converts the mix back. No function here
// keeps state between calls.
int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }

// Negates in unsigned arithmetic because INT32_MIN has no positive int32 counterpart; it gives
// 0x80000000.
uint32_t Magnitude(int32_t a) { return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a); }

// Float to int32 truncating toward 0; out-of-range values saturate and NaN
// gives 0, where the console's conversion instruction saturated too.
int32_t Truncate(float value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    // Exactly -2^31 passes this test, since the cast can represent it.
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float BitsToFloat(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t FloatToBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// INT32_MIN comes back unchanged, still negative.
SndReal SND_fn_rAbsRealSnd(SndReal a) { return Wrap(Magnitude(a)); }

// Builds (A * B) >> 16 from 16-bit halves without a 64-bit product. Only the low-by-low term loses
// bits, and the sign is applied last, so the result truncates toward zero. For 1.5 * -2.0, ah * bh
// gives 0x20000 and bh * al gives 0x10000, so the result is -0x30000, or -3.0.
SndReal SND_fn_rMulRealRealSnd(SndReal a, SndReal b) {
    const uint32_t A = Magnitude(a);
    const uint32_t B = Magnitude(b);
    const uint32_t ah = A >> 16, al = A & 0xFFFFu, bh = B >> 16, bl = B & 0xFFFFu;
    const uint32_t product = ((ah * bh) << 16) + ah * bl + bh * al + ((al * bl) >> 16);
    return ((a < 0) != (b < 0)) ? Wrap(0u - product) : Wrap(product);
}

SndReal SND_fn_rMulRealRealQuickSnd(SndReal a, SndReal b) {
    return Wrap(static_cast<uint32_t>(a >> 8) * static_cast<uint32_t>(b >> 8));
}

// Operands beyond 24 significant bits are rounded on becoming floats, and a quotient too large for
// 16.16 saturates.
SndReal SND_fn_rDivRealRealSnd(SndReal a, SndReal b) {
    if (b == 0) return 0;
    return Truncate(static_cast<float>(a) / static_cast<float>(b) * 65536.0f);
}

SndReal SND_fn_rDivRealRealQuickSnd(SndReal a, SndReal b) {
    if (b == 0) return 0;
    const uint32_t magnitudeA = Magnitude(a);
    const int64_t wide = a;
    // Below 0.5 the dividend times 65536 stays under 2^31, so the full-precision quotient fits for
    // any divisor.
    if (magnitudeA < 0x8000u) return static_cast<int32_t>(wide * 65536 / b);
    if (magnitudeA < 0x800000u) {
        // A divisor below 256 in magnitude would vanish in the shift: divide
        // exactly instead.
        if ((b >> 8) == 0) return Wrap(static_cast<uint32_t>(static_cast<uint64_t>(wide * 65536 / b)));
        // Takes half of the scaling from the dividend and half from the divisor. 50.0 / 100.0 is
        // 0x320000 * 256 / 0x6400 = 0x8000, or 0.5.
        return static_cast<int32_t>(wide * 256 / (b >> 8));
    }
    // From 128.0 up the dividend is not scaled first, so the quotient is scaled afterwards and its
    // low 8 bits are zero. 200.0 / 2.0 is 0xC80000 / 0x200 = 0x6400, then 0x640000.
    if (Magnitude(b) > 0x8000u) return Wrap(static_cast<uint32_t>(static_cast<int64_t>(wide / (b >> 8)) * 256));
    // For divisors of at most 0.5 only the whole part of the quotient survives.
    return Wrap(static_cast<uint32_t>(static_cast<uint64_t>(wide / b) * 65536u));
}

// The whole part is rounded down and scaled by 256; the low 16 bits are sign-extended and scaled
// by 256. 0x14000 gives 256 and 0x400000. Either output may be null.
void SND_fn_vSndRealTwinToSndReal(SndReal a, int32_t* whole, int32_t* fraction) {
    if (whole != nullptr) *whole = Wrap(static_cast<uint32_t>(a >> 16) * 256u);
    if (fraction != nullptr) *fraction = Wrap(static_cast<uint32_t>(a) << 16) >> 8;
}

// The two markers equal what the multiplication would give, so -1.0 and -2.0 seconds cannot be
// used as ordinary times.
SndReal SND_fn_rConvertFloatTimeToRealTime(float t) {
    if (t == -1.0f) return SND_C_RealTimeUnknown;
    if (t == -2.0f) return SND_C_RealTimeEnded;
    return Truncate(t * 65536.0f);
}

float SND_fn_fConvertRealTimeToFloatTime(SndReal r) {
    if (r == SND_C_RealTimeUnknown) return -1.0f;
    if (r == SND_C_RealTimeEnded) return -2.0f;
    return static_cast<float>(r) / 65536.0f;
}

int32_t compute_approx_value_db2vol(SndReal dB) {
    if (dB == SND_C_VolumeFloordB) return 0;
    if (dB == 0) return SND_C_FineGainOne;
    // 10885 / 65536 is about log2(10) / 20, so b is the gain's power of two. The quick product
    // uses only 42 * 256 of that factor.
    const float b = static_cast<float>(SND_fn_rMulRealRealQuickSnd(dB, 10885)) / 65536.0f;
    const float f = b - std::floor(b);
    // Writing 127 + b into the exponent field gives 2^b with a straight line between powers; the f
    // - f * f term bends that line toward the true curve. -6 dB gives b = -0.984 and a gain near
    // 0.505.
    const int32_t e = Truncate((127.0f + b - 0.33971f * (f - f * f)) * 8388608.0f);
    const int32_t gain = Truncate(BitsToFloat(e) * 65536.0f);
    return Wrap(static_cast<uint32_t>(gain) << 8);
}

int32_t SND_fn_lConvertDb2LinearVolume(SndReal dB, int32_t bits) {
    // The fine gain has 1.0 at 2^24, so 17 bits need a shift of 8. More than 25 bits makes the
    // difference negative; the mask turns 26 into 63, and the next test returns 0 instead of
    // shifting too far.
    const uint32_t shift = static_cast<uint32_t>(25 - bits) & 63u;
    if (shift >= 32) return 0;
    return compute_approx_value_db2vol(dB) >> shift;
}

SndReal SND_fn_rConvertdB2LinearFractionnal(SndReal dB) { return compute_approx_value_db2vol(dB) >> 8; }

// Inverse of the decibel-to-gain step, for positive gains only. The float's bits times 2^-23, less
// 127, approximate log2, and 394566 / 65536 is about 6.0206 dB per doubling. A gain of 0x8000
// gives b = -1 and a result near -6.02 dB.
SndReal ConvertUnitLinearVolumeToDecibels(SndReal gain) {
    if (gain == 1) return SND_C_VolumeFloordB;
    const float x = static_cast<float>(gain) / 65536.0f;
    const float b = static_cast<float>(FloatToBits(x)) * BitsToFloat(0x34000000) - 127.0f;
    const float f = b - std::floor(b);
    const float l = b + 0.346607f * (f - f * f);
    return SND_fn_rMulRealRealQuickSnd(Truncate(l * 65536.0f), 394566);
}

SndReal ConvertUnitLinearVolumeToDecibelsWithOptimizedLimitCases(SndReal gain) {
    if (gain >= SND_C_RealOne) return 0;
    if (gain <= 0) return SND_C_VolumeFloordB;
    return ConvertUnitLinearVolumeToDecibels(gain);
}

SndReal compute_approx_value_vol2db(SndReal volume) {
    if (volume >= SND_C_LinearVolumeFull) return 0;
    if (volume <= 0) return SND_C_VolumeFloordB;
    return ConvertUnitLinearVolumeToDecibels(SND_fn_rDivRealRealQuickSnd(volume, SND_C_LinearVolumeFull));
}

SndReal SND_fn_rConvertLinearVolume2dB(SndReal volume) { return compute_approx_value_vol2db(volume); }

bool SND_fn_vValidateVolumedB(float& dB) {
    if (dB > 0.0f) {
        dB = 0.0f;
        return false;
    }
    if (dB < -96.0f) {
        dB = -96.0f;
        return false;
    }
    return true;
}

SndReal fn_rGetVolFadeAttenuation(SndReal progress, int32_t type) {
    // Maps progress 0 to 1.0 onto 128 entries: 0x8000 gives 64, and 0x10000 gives 128, which is
    // clamped to 127.
    int32_t index = progress >> 9;
    if (index >= SND_C_FadeTableEntries) index = SND_C_FadeTableEntries - 1;
    if (index < 0) index = 0;
    if (type == SND_FADE_LINEAR) return ConvertUnitLinearVolumeToDecibelsWithOptimizedLimitCases(progress);
    if (type < SND_FADE_LOG || type > SND_FADE_INV_SCURVE_5_75) return SND_C_VolumeFloordB;
    // The linear type has no table, so type 1 sits at index 0.
    return SndFadeTables()[type - 1][index];
}

SndReal SND_fn_rGetFadeTableEntry(int32_t type, int32_t index) {
    if (type < SND_FADE_LOG || type > SND_FADE_INV_SCURVE_5_75 || index < 0 || index >= SND_C_FadeTableEntries) {
        return SND_C_VolumeFloordB;
    }
    return SndFadeTables()[type - 1][index];
}

SndReal fn_rGetVolFadeAttenuationFromTo(SndReal progress, int32_t type, SndReal from, SndReal to) {
    if (from == to) return to;
    const bool rising = from < to;
    // A falling fade runs the curve backwards. From 0 dB to the floor with the linear type,
    // progress 0 reads the curve at 1.0, so F is 0x10000 and the level starts at G.
    const SndReal curve = fn_rGetVolFadeAttenuation(
        rising ? progress : Wrap(0x10000u - static_cast<uint32_t>(progress)), type);
    const int32_t F = SND_fn_lConvertDb2LinearVolume(curve, 17);
    const int32_t G = SND_fn_lConvertDb2LinearVolume(from, 17);
    const int32_t H = SND_fn_lConvertDb2LinearVolume(to, 17);
    int32_t level = rising ? G + SND_fn_rMulRealRealSnd(F, H - G) : H + SND_fn_rMulRealRealSnd(F, G - H);
    if (level < 0) level = 0;
    // Capping at 1.0 also keeps level * 100 within the percent scale, at most 0x640000.
    if (level > SND_C_RealOne) level = SND_C_RealOne;
    return SND_fn_rConvertLinearVolume2dB(level * 100);
}

bool SND_SndFloatEqual(float a, float b, float tolerance) { return b - tolerance <= a && a <= b + tolerance; }

// Estimates the length of (a, b) without a square root as the larger side plus half the smaller.
// Sides 3 and 4 give 5.5; the estimate is never short and at most about 12 % long.
float calcul_pseudo_d(float a, float b) {
    const float p = std::fabs(a);
    const float q = std::fabs(b);
    return p < q ? q + p * 0.5f : p + q * 0.5f;
}

// z is folded in last, so axis order matters: (1, 1, 2) gives 2.75 but (1, 2, 1) gives 3.0.
float SND_fn_fPseudoNormeVectorSnd(const SND_tdstVectorFloat& v) {
    return calcul_pseudo_d(calcul_pseudo_d(v.x, v.y), v.z);
}

float SND_fn_fScalaireVectorSnd(const SND_tdstVectorFloat& u, const SND_tdstVectorFloat& v) {
    return (u.x * v.x + u.y * v.y) + u.z * v.z;
}

float SND_fn_fFastAtan(float x) {
    const SndTanAngle* table = SndTanAngleTable();
    const float a = std::fabs(x);
    int32_t k = 0;
    if (a <= table[0].tangent) {
        k = 0;
    } else if (a >= table[90].tangent) {
        k = 90;
    } else {
        int32_t low = 0, high = 90, previous = -1;
        k = 0;
        // The tangent at low stays below a, and the one at high at or above it. The search stops
        // when the midpoint repeats, on the lower neighbour, with no interpolation.
        while (k != previous) {
            previous = k;
            k = (low + high) / 2;
            if (table[k].tangent < a) {
                low = k;
            } else {
                high = k;
            }
        }
    }
    // Keeps a small nonzero slope from returning a zero angle.
    if (k == 0 && a > 0.0f) k = 1;
    return x < 0.0f ? -table[k].angle : table[k].angle;
}

namespace Vusk::Private {

SndReal SND_fn_rSecondsToReal(float seconds) {
    // A double holds the scaled float exactly and can represent both int32 limits, so the tests
    // below are exact.
    const double scaled = std::trunc(static_cast<double>(seconds) * 65536.0);
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // NaN too: no fade
    if (scaled > 2147483647.0) return INT32_MAX;
    return static_cast<SndReal>(scaled);
}

}  // namespace Vusk::Private
