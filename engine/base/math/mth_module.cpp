// The math module's start: lookup tables, constants and the noise tables.
// Main thread, once, before other threads read the tables.
#include <bit>
#include <cmath>
#include <utility>

#include "engine/base/math/mth_module.h"
#include "platform/os/crt.h"

// Fills the lookup tables behind the fast square root, reciprocal and sine functions, along with
// the noise tables. The root and reciprocal tables hold only mantissa bits, to which the lookups
// add an exponent computed from the argument. MATH_InitModule runs the builders, resets the shared
// constants and draws the noise from a fixed seed, so the order of the random draws determines its
// content.
uint32_t MATH_gl_TableRacine[2048];
uint32_t MATH_gl_TableInverse[1024];
uint32_t MATH_gl_TableInverseRacine[2048];
float MATH_gf_TableSin[1024];
float MATH_gf_1024by2Pi;
CPerlinNoise g_PerlinNoiseMaker;

namespace {

constexpr uint32_t kMantissa = 0x007FFFFFu;
constexpr uint32_t kImplicitOne = 0x00800000u;

uint32_t Mantissa(float v) { return std::bit_cast<uint32_t>(v) & kMantissa; }

// 1 + i/1024, exact in single precision.
float Step(int i) { return 1.0f + static_cast<float>(i) / 1024.0f; }

// A gradient component: (rand mod 512 - 256) / 256.
float RandomGradient() {
    // A remainder of 0 gives -1, 384 gives 0.5 and 511 gives 255/256, so +1 is not reached.
    return static_cast<float>(crt::rand() % 512 - 256) / 256.0f;
}

// Divided by its length; a null gradient stays null rather than become NaN.
void NormaliseGradient(float* g, int n) {
    float sqr = 0.0f;
    for (int i = 0; i < n; ++i) sqr += g[i] * g[i];
    const float length = Vorn::GetFastSqrt(sqr);
    if (length == 0.0f) return;
    for (int i = 0; i < n; ++i) g[i] /= length;
}

// Each entry takes six draws in a fixed order, and the shuffle follows with 255 more; reordering
// them changes the tables.
void FillPerlinTables(CPerlinNoise* noise) {
    constexpr int B = 256;
    for (int i = 0; i < B; ++i) {
        noise->p[i] = i;
        noise->g1[i] = RandomGradient();
        noise->g2[i][0] = RandomGradient();
        noise->g2[i][1] = RandomGradient();
        NormaliseGradient(noise->g2[i], 2);
        noise->g3[i][0] = RandomGradient();
        noise->g3[i][1] = RandomGradient();
        noise->g3[i][2] = RandomGradient();
        NormaliseGradient(noise->g3[i], 3);
    }
    for (int i = B - 1; i > 0; --i) {
        // k ranges over all 256 entries, not just those up to i. Swapping keeps p a permutation of
        // 0..255.
        const int k = crt::rand() % B;
        std::swap(noise->p[i], noise->p[k]);
    }
    // The last two passes read entries 256 and 257, which the first two wrote, so the loop must
    // run upwards.
    for (int i = 0; i < B + 2; ++i) {
        noise->p[B + i] = noise->p[i];
        noise->g1[B + i] = noise->g1[i];
        noise->g2[B + i][0] = noise->g2[i][0];
        noise->g2[B + i][1] = noise->g2[i][1];
        noise->g3[B + i][0] = noise->g3[i][0];
        noise->g3[B + i][1] = noise->g3[i][1];
        noise->g3[B + i][2] = noise->g3[i][2];
    }
}

}  // namespace

void MATH_CreateSqrtTable() {
    for (int i = 0; i < 1024; ++i) {
        // The lookup index joins the lowest exponent bit to the top ten mantissa bits. For 4.0
        // that bit is 1, so entry 1024 supplies mantissa 0 and the halved exponent gives 2.0.
        MATH_gl_TableRacine[i] = Mantissa(fNormalSqrt(2.0f * Step(i)));
        MATH_gl_TableRacine[1024 + i] = Mantissa(fNormalSqrt(Step(i)));
    }
}

void MATH_CreateInvTable() {
    // The mantissa of 1/1 is 0, but fOptInv starts one exponent too low for it. For x = 1 it has
    // 0x3F000000, and adding 0x800000 carries to 0x3F800000, which is 1.0.
    MATH_gl_TableInverse[0] = kImplicitOne;
    for (int i = 1; i < 1024; ++i) MATH_gl_TableInverse[i] = Mantissa(1.0f / Step(i));
}

void MATH_CreateInvSqrtTable() {
    const float sqrt2 = fNormalSqrt(2.0f);
    for (int i = 0; i < 1024; ++i) {
        const float root = fNormalSqrt(Step(i));
        MATH_gl_TableInverseRacine[i] = Mantissa(sqrt2 / root) | kImplicitOne;
        MATH_gl_TableInverseRacine[1024 + i] = Mantissa(2.0f / root);
    }
    // Must follow the loop, which stores 0 here because 2/1 is an exact power of two; the set bit
    // carries into the exponent instead.
    MATH_gl_TableInverseRacine[1024] = kImplicitOne;
}

// One full turn in 1024 steps; fOptCos reads the same table 256 entries, a quarter turn, further
// on.
void MATH_CreateTrigTables() {
    for (int i = 0; i < 1024; ++i)
        MATH_gf_TableSin[i] = std::sin(static_cast<float>(i) * 0.0061359233f);
}

void MATH_InitModule() {
    crt::srand(1);
    MATH_gf_1024by2Pi = MATH_Cf_1024by2Pi;

    MATH_CreateInvSqrtTable();
    MATH_CreateInvTable();
    MATH_CreateSqrtTable();
    MATH_CreateTrigTables();

    // These globals are writable, so running the start again restores their values.
    MATH_SetIdentityMatrix(&MATH_gst_IdentityMatrix);
    MATH_gst_IdentityMatrix.lType &= ~MATH_Ci_Not33Identity;
    MATH_InitVector(&MATH_gst_IdentityVector, 1, 1, 1);
    MATH_InitVector(&MATH_gst_BaseVectorI, 1, 0, 0);
    MATH_InitVector(&MATH_gst_BaseVectorJ, 0, 1, 0);
    MATH_InitVector(&MATH_gst_BaseVectorK, 0, 0, 1);
    MATH_InitVector(&MATH_gst_NulVector, 0, 0, 0);

    FillPerlinTables(&g_PerlinNoiseMaker);
}
