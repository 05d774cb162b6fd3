// The two sample-cost functions of the gaussian-X alignment: the plain
// Euclidean distance, and a weighted city-block distance that also compares
// the input's short-term direction of change with the training array's.
// Each classification state owns one; the fancy kind remembers the last two
// input samples. Threads: one state, one thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "motion/base/kq_persistent.h"
#include "motion/recognition/acc_state.h"

namespace zv {

// Four values side by side, one per lane: the alignment computes four costs
// at a time with the scalar cost's operations, lane by lane.
using floatLanes = float __attribute__((vector_size(16)));
using intLanes = int32_t __attribute__((vector_size(16)));

inline float absolute(float x) { return std::fabs(x); }
inline floatLanes absolute(floatLanes x) {
    intLanes bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= intLanes{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline float squareRoot(float x) { return std::sqrt(x); }
inline floatLanes squareRoot(floatLanes x) {
#if defined(__SSE2__)
    return _mm_sqrt_ps(x);
#else
    return floatLanes{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}

class scoreFunctionBase : public Kiviq::persistent {
public:
    // Score functions hold only per-classification memory: nothing persists.
    void persist(Kiviq::archive&) override {}
    virtual void reset() {}
};

class scoreByValue : public scoreFunctionBase {
    KQ_PERSISTENT_TYPE(scoreByValue, "scoreByValue")
public:
    void reset() override {}
    // Nothing to remember between samples.
    void updateMotionLeftColumnZ(const zvAccState&, uint32_t) {}

    // Euclidean distance between array sample a and input sample e; the
    // point-table row is not used by this kind.
    float cost(const zvAccState& a, const float* row, const zvAccState& e) const {
        return sampleCost{e.accX, e.accY, e.accZ}(a, row);
    }

    // The cost against one input sample, held by value so that the alignment
    // loop keeps it in registers while it writes its column.
    struct sampleCost {
        float ex, ey, ez;
        float operator()(const zvAccState& a, const float* /*row*/) const {
            return (*this)(a.accX, a.accY, a.accZ, 0.0f, 0.0f, 0.0f);
        }
        // The same cost from the sample's and the row's separate values, as
        // the alignment reads them from its flat copies (T: float or
        // floatLanes).
        template <class T>
        T operator()(T ax, T ay, T az, T, T, T) const {
            const T dx = ax - ex;
            const T dy = ay - ey;
            const T dz = az - ez;
            return squareRoot(dx * dx + dy * dy + dz * dz);
        }
    };
    sampleCost costFor(const zvAccState& e) const { return {e.accX, e.accY, e.accZ}; }
};

class fancyGaussianScore : public scoreFunctionBase {
    KQ_PERSISTENT_TYPE(fancyGaussianScore, "fancyGaussianScore")
public:
    // A direction code needs this many earlier samples; earlier indices get
    // the code (0, 0, 0).
    static constexpr uint32_t lookbackStepSize = 2;
    // Dead band of the direction code.
    static constexpr float delta = 0.12f;
    // Weight of each of the two earlier samples in their mean.
    static constexpr float inverseStepSize = 0.5f;
    // Base weight of each axis in the element cost.
    static constexpr float weightFactor = 1.85f;
    // The last index after a reset: no sample has been taken in yet.
    static constexpr uint32_t kNoIndex = 999;

    fancyGaussianScore() { reset(); }

    void reset() override;

    // The code of sample e with index k, given the sample before it (p1) and
    // the one before that (p2): per axis +0.5, -0.5 or 0 as e leaves the mean
    // of p1 and p2 by more than delta. Training tables use the same rule.
    static void directionCode(const zvAccState& e, const zvAccState& p1, const zvAccState& p2,
                              uint32_t k, float code[3]);

    // Once per input sample index (a repeated index changes nothing): derives
    // the input's direction code, then takes the sample into the memory.
    void updateMotionLeftColumnZ(const zvAccState& e, uint32_t k);

    // Weighted distance between array sample a (whose table row is row) and
    // input sample e under the stored input code.
    float cost(const zvAccState& a, const float* row, const zvAccState& e) const { return costFor(e)(a, row); }

    // The cost against one input sample under the stored code, held by value
    // so that the alignment loop keeps it in registers while it writes its
    // column (a column store could otherwise alias the code).
    struct sampleCost {
        float ex, ey, ez;
        float cx, cy, cz;
        float operator()(const zvAccState& a, const float* row) const {
            return (*this)(a.accX, a.accY, a.accZ, row[0], row[1], row[2]);
        }
        // The same cost from the sample's and the row's separate values, as
        // the alignment reads them from its flat copies (T: float or
        // floatLanes).
        template <class T>
        T operator()(T ax, T ay, T az, T r0, T r1, T r2) const {
            const T alpha = r0 - cx;
            const T beta = r1 - cy;
            const T gamma = r2 - cz;
            return (weightFactor + absolute(alpha)) * absolute(ax - ex) +
                   (weightFactor + absolute(beta)) * absolute(ay - ey) +
                   (weightFactor + absolute(gamma)) * absolute(az - ez) +
                   absolute(alpha - beta) + absolute(alpha - gamma) + absolute(beta - gamma);
        }
    };
    sampleCost costFor(const zvAccState& e) const { return {e.accX, e.accY, e.accZ, code[0], code[1], code[2]}; }

    const float* getDirectionCode() const { return code; }
    uint32_t getLastIndex() const { return lastIndex; }

private:
    zvAccState previous;     // the last sample taken into the memory
    zvAccState beforePrevious;
    uint32_t lastIndex = kNoIndex;
    float code[3] = {};
};

}  // namespace zv
