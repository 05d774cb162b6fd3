// The fade curves and the arc tangent table, built once on first use from
// their rules (thread-safe static initialisation).
#include <cmath>

#include "sound/base/snd_real_local.h"

namespace {

// Builds each fade curve as a table of gains in dB, scaled by 65536 into SndReal. Rule computes
// one entry from a logarithm, a straight line or interpolated points, and ToReal clamps and scales
// it. FadeTables and TanTable do all the work in their constructors, so the two accessors at the
// end build on their first call and afterwards only return a pointer to constant data.
constexpr double kFloordB = -96.0;

// The negated test also sends a NaN to the floor. The floor itself becomes -96 * 65536 = -6291456.
SndReal ToReal(double dB) {
    if (!(dB > kFloordB)) dB = kFloordB;
    return static_cast<SndReal>(std::llround(dB * 65536.0));
}

double Log(double factor, double ratio) { return ratio > 0.0 ? factor * std::log10(ratio) : kFloordB; }

// The S-curves are given at a few entries; between them the curve runs
// straight in dB, which keeps it monotonic and through every given point.
struct CurvePoint {
    int index;
    double dB;
};

// Needs points in strictly rising index order, or the division could be by zero. In kSCurve15, i =
// 3 lies between entries 2 and 4 and gives (-51.170 - 44.485) / 2 = -47.8275 dB.
double Interpolate(const CurvePoint* points, int count, int i) {
    if (i <= 0) return kFloordB;
    for (int p = 1; p < count; ++p) {
        if (i <= points[p].index) {
            const CurvePoint& a = points[p - 1];
            const CurvePoint& b = points[p];
            return a.dB + (b.dB - a.dB) * (i - a.index) / static_cast<double>(b.index - a.index);
        }
    }
    return points[count - 1].dB;
}

constexpr CurvePoint kSCurve15[] = {{0, -96.0},    {1, -57.492},  {2, -51.170}, {4, -44.485},  {8, -37.152},
                                    {16, -28.546}, {32, -17.869}, {63, -6.155}, {64, -5.909},  {96, -1.123},
                                    {112, -0.310}, {126, -0.022}, {127, -0.011}};
constexpr CurvePoint kSCurve075[] = {{0, -96.0},    {1, -65.624},  {2, -59.107}, {4, -52.063},  {8, -44.040},
                                     {16, -34.041}, {32, -20.808}, {63, -6.172}, {64, -5.880},  {96, -0.769},
                                     {112, -0.158}, {126, -0.009}, {127, -0.004}};

double Rule(int type, int i) {
    const double ratio = i / 128.0;
    const double t = (i - 64) / 64.0;
    switch (type) {
    // Runs from -95.25 dB at entry 0 to exactly 0 dB at entry 127.
    case SND_FADE_LOG: return -96.0 + 0.75 * (i + 1);
    case SND_FADE_POW_9: return Log(30.0, ratio);
    case SND_FADE_POW_12: return Log(40.0, ratio);
    // Uses i + 1, so entry 127 reaches 0 dB; the other powers stop just below it.
    case SND_FADE_POW_18: return Log(60.0, (i + 1) / 128.0);
    case SND_FADE_POW_3: return Log(10.0, ratio);
    case SND_FADE_POW_4: return Log(13.3, ratio);
    case SND_FADE_POW_5: return Log(16.62, ratio);
    case SND_FADE_SCURVE_1_5: return Interpolate(kSCurve15, 13, i);
    case SND_FADE_SCURVE_0_75: return Interpolate(kSCurve075, 13, i);
    // The odd power keeps the sign of t, which makes the curve flat around the middle: t = 0 gives
    // -6.02 dB, and t = 0.5 (i = 96) only rises to about -5.0 dB.
    case SND_FADE_INV_SCURVE_5: return Log(20.0, 0.5 + 0.5 * t * t * t);
    case SND_FADE_INV_SCURVE_5_75: return Log(20.0, 0.5 + 0.5 * t * t * t * t * t);
    default: return kFloordB;
    }
}

struct FadeTables {
    SndFadeTable tables[11];
    FadeTables() {
        for (int type = SND_FADE_LOG; type <= SND_FADE_INV_SCURVE_5_75; ++type) {
            for (int i = 0; i < SND_C_FadeTableEntries; ++i) {
                // Every entry 0 is the floor, except the straight line's.
                const double dB = (i == 0 && type != SND_FADE_LOG) ? kFloordB : Rule(type, i);
                // Types are stored from index 0, so a reader must subtract 1 from the type as
                // well.
                tables[type - 1][i] = ToReal(dB);
            }
        }
    }
};

struct TanTable {
    SndTanAngle entries[91];
    TanTable() {
        constexpr double kPi = 3.14159265358979323846;
        for (int k = 0; k <= 90; ++k) {
            // The angle is a fraction of a full turn rounded to four decimals: 45 degrees is
            // 0.125, 1 degree is 0.0028. The tangent below uses the unrounded angle.
            entries[k].angle = static_cast<float>(std::round(k / 360.0 * 10000.0) / 10000.0);
            entries[k].tangent = static_cast<float>(std::tan(k * kPi / 180.0));
        }
        // The tangent of 90 degrees has no finite value, so a fixed large number replaces whatever
        // std::tan made of the rounded pi.
        entries[90].tangent = 618976996491264.0f;
    }
};

}  // namespace

const SndFadeTable* SndFadeTables() {
    static const FadeTables tables;
    return tables.tables;
}

const SndTanAngle* SndTanAngleTable() {
    static const TanTable table;
    return table.entries;
}
