// The fancy score's memory of the input: its direction code, derived once
// per input sample however many training arrays the sample meets.
#include "motion/recognition/score_function.h"

namespace zv {

void fancyGaussianScore::reset() {
    lastIndex = kNoIndex;
    previous = zvAccState{};
    beforePrevious = zvAccState{};
    code[0] = code[1] = code[2] = 0.0f;
}

void fancyGaussianScore::directionCode(const zvAccState& e, const zvAccState& p1,
                                       const zvAccState& p2, uint32_t k, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (k < lookbackStepSize) return;
    const float d[3] = {e.accX - inverseStepSize * (p1.accX + p2.accX),
                        e.accY - inverseStepSize * (p1.accY + p2.accY),
                        e.accZ - inverseStepSize * (p1.accZ + p2.accZ)};
    for (int i = 0; i < 3; ++i) {
        if (d[i] > delta) out[i] = 0.5f;
        else if (d[i] < -delta) out[i] = -0.5f;
    }
}

void fancyGaussianScore::updateMotionLeftColumnZ(const zvAccState& e, uint32_t k) {
    if (k == lastIndex) return;
    directionCode(e, previous, beforePrevious, k, code);
    beforePrevious = previous;
    previous = e;
    lastIndex = k;
}

}  // namespace zv
