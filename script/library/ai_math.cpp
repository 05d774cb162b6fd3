// The script math functions (ai_math.h). Main thread.
#include "script/library/ai_math.h"

#include <cmath>
#include <cstdint>

#include "engine/base/random_manager.h"
#include "script/ai_runtime.h"

namespace {

// Only the low six bits of n count: 32 to 63 give an empty mask.
uint32_t BitMask(int bit) {
    // A bit of 64 wraps to 0 and gives the mask 1, while -1 becomes 63 and gives 0. The test
    // against 32 is needed because shifting a 32-bit value by 32 or more is undefined.
    const uint32_t n = static_cast<uint32_t>(bit) & 63u;
    return n < 32 ? (1u << n) : 0u;
}

float NormalSin(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
float NormalCos(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

}  // namespace

int AI_EvalFunc_MATHBitSet_C(int value, int bit) {
    // With an empty mask, setting and resetting return the value unchanged and testing returns 0.
    return static_cast<int>(static_cast<uint32_t>(value) | BitMask(bit));
}
int AI_EvalFunc_MATHBitReset_C(int value, int bit) {
    return static_cast<int>(static_cast<uint32_t>(value) & ~BitMask(bit));
}
int AI_EvalFunc_MATHBitTest_C(int value, int bit) { return (static_cast<uint32_t>(value) & BitMask(bit)) != 0 ? 1 : 0; }
int AI_EvalFunc_MATH_IntMax_C(int a, int b) { return a > b ? a : b; }
int AI_EvalFunc_MATH_IntMin_C(int a, int b) { return a < b ? a : b; }

int AI_EvalFunc_MTHModuloInt_C(int a, int b) {
    if (b == 0) return 0;
    // INT_MIN % -1 traps on the host; the quotient's wrap gives 0 there.
    if (b == -1) return 0;
    return a % b;
}

// Truncating the quotient makes the sign follow a: -7.5 modulo 2 has the quotient -3.75, cut to
// -3, and gives -1.5. A zero b gives not a number, unlike the integer version.
float AI_EvalFunc_MTHModuloFloat_C(float a, float b) { return a - b * std::trunc(a / b); }

float AI_EvalFunc_MTHFloatSign_C(float x) {
    if (x > 0.0f) return 1.0f;
    if (x < 0.0f) return -1.0f;
    return 0.0f;
}

float AI_EvalFunc_MATHFloatRound_C(float x, float step) {
    // A step of 0 makes q infinite or not a number; the negated test below catches both and
    // returns x unchanged.
    const float q = x * (1.0f / step);
    // Past the integer range the value already is a whole number of steps.
    if (!(std::fabs(q) < 2147483520.0f)) return x;
    // Half a step is added away from zero before the cast truncates: -1.25 with step 0.5 gives q =
    // -2.5, then -3, and the result -1.5.
    const int32_t n = q > 0.0f ? static_cast<int32_t>(q + 0.5f) : static_cast<int32_t>(q - 0.5f);
    return step * static_cast<float>(n);
}

float AI_EvalFunc_MATHFloatFloor_C(float x) { return std::floor(x); }
float AI_EvalFunc_MATHFloatCeil_C(float x) { return std::ceil(x); }
float AI_EvalFunc_MATHSinus_C(float angle) { return NormalSin(angle); }
float AI_EvalFunc_MATHCosinus_C(float angle) { return NormalCos(angle); }
float AI_EvalFunc_MATH_ACos_C(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }

float AI_EvalFunc_MATH_Pow_C(float base, float exponent) {
    // A negative base with a fractional exponent, such as -8 to the power 0.5, is not a number and
    // becomes 0; an infinite result is passed on.
    const float result = static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
    return std::isnan(result) ? 0.0f : result;
}

// The comparison is strict, so with an epsilon of 0 even 0 does not count as null.
int AI_EvalFunc_MATHFloatNullEps_C(float x) { return std::fabs(x) < AI_gf_Epsilon ? 1 : 0; }
int AI_EvalFunc_MTH_FloatEqualWithEpsilon_C(float a, float b, float epsilon) {
    return std::fabs(a - b) < epsilon ? 1 : 0;
}
// This changes the shared epsilon for both null tests, float and vector; the two equality tests
// take their own as an argument.
void AI_EvalFunc_MATHEpsilonSet_C(float epsilon) { AI_gf_Epsilon = epsilon; }

int AI_EvalFunc_MATHLocalRandInt_C(int minimum, int maximum) {
    // Equal bounds return without drawing, so the generator's sequence does not advance.
    if (minimum == maximum) return minimum;
    return RandomManager::Instance(nullptr, 0).RandInt(RandomManager::CLibrary, minimum, maximum);
}

float AI_EvalFunc_MATHLocalRandFloat_C(float minimum, float maximum) {
    if (minimum == maximum) return minimum;
    return RandomManager::Instance(nullptr, 0).RandFloat(RandomManager::CLibrary, minimum, maximum);
}

void AI_EvalFunc_CastVector_C(float x, float y, float z, MATH_tdst_Vector_* out) { MATH_InitVector(out, x, y, z); }

void AI_EvalFunc_MATHVecNormalize_C(MATH_tdst_Vector_* source, MATH_tdst_Vector_* out) {
    MATH_NormalizeVector(out, source);
}

void AI_EvalFunc_MATHVecSetNormVector_C(MATH_tdst_Vector_* vector, float length) {
    MATH_SetNormVector(vector, vector, length);
}

void AI_EvalFunc_MATHVecCrossProduct_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, MATH_tdst_Vector_* out) {
    // Through a copy, so that out may be a or b.
    MATH_tdst_Vector_ r;
    MATH_CrossProduct(&r, a, b);
    *out = r;
}

void AI_EvalFunc_MATHVecBlend_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, float factor, MATH_tdst_Vector_* out) {
    // With a factor of 0.25, components 2 and 10 blend to 1.5 + 2.5 = 4. The result is built in a
    // local so that out may be a or b.
    const float t = MATH_f_FloatLimit(factor, 0.0f, 1.0f);
    MATH_tdst_Vector_ r;
    MATH_InitVector(&r, a->x * (1.0f - t) + b->x * t, a->y * (1.0f - t) + b->y * t, a->z * (1.0f - t) + b->z * t);
    *out = r;
}

void AI_EvalFunc_MATHVecRotate_C(MATH_tdst_Vector_* vector, MATH_tdst_Vector_* axis, float angle,
                                 MATH_tdst_Vector_* out) {
    // The vector is split into a part along the axis, which rotation leaves alone, and a part
    // across it, which is turned and added back. Copying both inputs first lets out be either of
    // them.
    MATH_tdst_Vector_ across = *vector;
    const MATH_tdst_Vector_ n0 = *axis;
    const float d = MATH_f_DotProduct(&n0, &across);
    const float a = MATH_f_DotProduct(&n0, &n0);
    // This is the squared length of the axis, so axes shorter than about 0.00003 count as null; it
    // also protects the division by a.
    if (std::fabs(a) < 1e-9f) {
        *out = across;
        return;
    }
    MATH_tdst_Vector_ parallel;
    // Dividing by the squared length projects onto an axis of any length: vector (1, 0, 5) and
    // axis (0, 0, 2) give 10 / 4 = 2.5, so the parallel part is (0, 0, 5) and (1, 0, 0) remains
    // across.
    MATH_ScaleVector(&parallel, &n0, d / a);
    MATH_SubVector(&across, &across, &parallel);
    MATH_tdst_Vector_ r;
    MATH_ScaleVector(&r, &across, NormalCos(angle));
    MATH_tdst_Vector_ n = n0;
    // The axis must have unit length here, so that the cross product is as long as the across part
    // and the sine term keeps the length.
    MATH_NormalizeEqualVector(&n);
    MATH_tdst_Vector_ c;
    MATH_CrossProduct(&c, &n, &across);
    MATH_AddScaleVector(&r, &r, &c, NormalSin(angle));
    MATH_AddVector(&r, &r, &parallel);
    *out = r;
}

int AI_EvalFunc_MTHVecNullEpsilon_C(MATH_tdst_Vector_* vector) {
    return MATH_b_NulVectorWithEpsilon(vector, AI_gf_Epsilon) ? 1 : 0;
}
int AI_EvalFunc_MTHVecEqualWithEpsilon_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, float epsilon) {
    return MATH_b_EqVectorWithEpsilon(a, b, epsilon) ? 1 : 0;
}

int AI_EvalFunc_COLORSetRGBA_C(int red, int green, int blue, int alpha) {
    // Each channel keeps only its low 8 bits, so 256 becomes 0. Red 255, green 128, blue 0 and
    // alpha 255 pack to 0xFF0080FF, which is negative as an int.
    const uint32_t c = (static_cast<uint32_t>(red) & 0xFFu) | ((static_cast<uint32_t>(green) & 0xFFu) << 8) |
                       ((static_cast<uint32_t>(blue) & 0xFFu) << 16) | ((static_cast<uint32_t>(alpha) & 0xFFu) << 24);
    return static_cast<int>(c);
}
int AI_EvalFunc_COLORGetRed_C(int colour) { return static_cast<int>(static_cast<uint32_t>(colour) & 0xFFu); }
int AI_EvalFunc_COLORGetGreen_C(int colour) { return static_cast<int>((static_cast<uint32_t>(colour) >> 8) & 0xFFu); }
int AI_EvalFunc_COLORGetBlue_C(int colour) { return static_cast<int>((static_cast<uint32_t>(colour) >> 16) & 0xFFu); }

void AI_EvalFunc_CamExportBeginPath_C() {}
void AI_EvalFunc_CamExportEndPath_C() {}
void AI_EvalFunc_CamExportStop_C() {}
