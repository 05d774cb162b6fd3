// The accuracy figure of a classified move. Runs once per scored move.
#include "motion/recognition/accuracy.h"

#include <cmath>

namespace zv {

namespace {

constexpr int kCombinedContributions = 4;      // only the best four count
constexpr float kNarrowestWidthFraction = 0.6f;  // width never below 0.6 v

}  // namespace

float gaussianXMotionAccuracyCalculator::calcMotionAccuracy(short c, float factor) const {
    if (!(factor > 0.0f)) return 0.0f;

    // The four largest contributions, kept in descending order: the same
    // figure as sorting every contribution, without a list per call.
    float best[kCombinedContributions] = {};
    int held = 0;
    for (const ArrayInfo& r : records) {
        if (r.classId != c || !(r.validScore > r.score)) continue;
        float x = r.clusterDiameter < r.validScore ? r.clusterDiameter : r.validScore;
        if (x < kNarrowestWidthFraction * r.validScore) x = kNarrowestWidthFraction * r.validScore;
        const float w = x * factor;
        const float margin = r.validScore - r.score;
        float a = (w - margin) / w;
        if (a < 0.0f) a = 0.0f;
        const float q = 1.0f - a;

        int at = held < kCombinedContributions ? held : kCombinedContributions;
        while (at > 0 && best[at - 1] < q) {
            if (at < kCombinedContributions) best[at] = best[at - 1];
            --at;
        }
        if (at < kCombinedContributions) best[at] = q;
        if (held < kCombinedContributions) ++held;
    }

    float p = 1.0f;
    for (int i = 0; i < held; ++i) p *= 1.0f - best[i];
    return 1.0f - p;
}

}  // namespace zv
