// The math module: lookup tables for square roots, reciprocals and sines,
// the scalar estimates, the cubic solver, three projections and the noise
// tables. MATH_InitModule fills the tables once on the main thread before
// any other thread runs; afterwards they are read-only.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/base/math/mth.h"

// ---------------------------------------------------------------------------
// Tables (mth_module.cpp)
// ---------------------------------------------------------------------------

// Square-root mantissas: 0..1023 of sqrt(2(1 + i/1024)), 1024..2047 of
// sqrt(1 + i/1024).
extern uint32_t MATH_gl_TableRacine[2048];
// Reciprocal mantissas: entry 0 is 0x800000, entry i of 1/(1 + i/1024).
extern uint32_t MATH_gl_TableInverse[1024];
// Inverse-square-root mantissas: 0..1023 of sqrt(2)/sqrt(1 + i/1024) with bit
// 0x800000 set; 1024 + i of 2/sqrt(1 + i/1024); entry 1024 is 0x800000.
extern uint32_t MATH_gl_TableInverseRacine[2048];
// sin(i * 2pi/1024), one turn.
extern float MATH_gf_TableSin[1024];
extern float MATH_gf_1024by2Pi;

constexpr float MATH_Cf_1024by2Pi = 162.97466f;

// The object modifiers' gradient-noise generator, B = 256: entries 256..513
// repeat 0..257. Filled by MATH_InitModule from crt::rand seeded with 1.
struct CPerlinNoise {
    int32_t p[514];
    float g3[514][3];
    float g2[514][2];
    float g1[514];
};
static_assert(sizeof(CPerlinNoise) == 514 * 4 * 7);
extern CPerlinNoise g_PerlinNoiseMaker;

// Seeds crt::rand with 1, builds the tables in the order inverse square
// root, reciprocal, square root, sine, sets the constant matrix and vectors
// and fills the noise tables. Running it again gives the same tables.
void MATH_InitModule();
void MATH_CreateSqrtTable();
void MATH_CreateInvTable();
void MATH_CreateInvSqrtTable();
void MATH_CreateTrigTables();

// ---------------------------------------------------------------------------
// Scalar estimates. This host uses exact square roots (the tables above are
// built with them); the cube root goes through pow.
// ---------------------------------------------------------------------------

inline float fNormalSqrt(float x) { return std::sqrt(x); }
inline float fNormalInvSqrt(float x) { return 1.0f / std::sqrt(x); }
inline float fNormalCbrt(float x) {
    if (x > 0.0f) return std::pow(x, 0.33333334f);
    if (x < 0.0f) return -std::pow(-x, 0.33333334f);
    return 0.0f;
}

namespace Vorn {
inline float GetFastSqrt(float x) { return fNormalSqrt(x); }
}  // namespace Vorn

// ---------------------------------------------------------------------------
// Table lookups for a positive float (the sign bit is ignored). No
// interpolation: the entry nearest below (or nearest, for sines) is returned.
// ---------------------------------------------------------------------------

inline float fOptSqrt(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t exponent = (((b & 0x7F800000u) + 0x3F800000u) >> 1) & 0x7F800000u;
    return std::bit_cast<float>(exponent + MATH_gl_TableRacine[(b >> 13) & 0x7FF]);
}

inline float fOptInv(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    return std::bit_cast<float>((0x7E800000u - (b & 0x7F800000u)) +
                                MATH_gl_TableInverse[(b >> 13) & 0x3FF]);
}

// x * 1024/2pi rounded half away from zero, wrapped to 0..1023. The rounding
// is done in double, where adding the half is exact. Arguments too large to
// index (and NaN) read entry 0.
inline uint32_t MATH_ul_SinIndex(float x) {
    const double scaled = static_cast<double>(x * MATH_Cf_1024by2Pi);
    const double rounded = scaled + std::copysign(0.5, scaled);
    if (!(std::fabs(rounded) < 9.0e18)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(rounded)) & 1023u;
}
inline float fOptSin(float x) { return MATH_gf_TableSin[MATH_ul_SinIndex(x)]; }
inline float fOptCos(float x) { return MATH_gf_TableSin[(MATH_ul_SinIndex(x) + 256u) & 1023u]; }

// ---------------------------------------------------------------------------
// Solver and projections (mth_solve.cpp)
// ---------------------------------------------------------------------------

// Real roots of x^3 + a x^2 + b x + c = 0 into roots' three components;
// returns the number of distinct roots (1, 2 or 3). With fewer than three,
// the unused components repeat found roots.
int32_t MATH_i_SolveCubicEquation(float a, float b, float c, MATH_tdst_Vector_* roots);
// The point of segment ab nearest to p.
void MATH_PointSegmentProjection(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* p,
                                 const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b);
// The point of y = k x^2 + h (xy plane) nearest to p; dst.z = 0.
void MATH_PointParabolProjection2D(MATH_tdst_Vector_* dst, const MATH_tdst_Vector_* p, float k,
                                   float h);
// The point nearest to p on the parabolic arc rounding the corner a-apex-b
// (through the points at distance dist along each arm), and the tangent there.
void MATH_PointParabolProjection3D(MATH_tdst_Vector_* dstPoint, MATH_tdst_Vector_* dstTangent,
                                   const MATH_tdst_Vector_* p, const MATH_tdst_Vector_* a,
                                   const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* apex,
                                   float dist);
