// The sample reducer's run logic. Called once per sample by recording and by
// classification, so it must stay cheap and never allocate.
#include "motion/recognition/reducer.h"

#include <cmath>

namespace zv {

namespace {

constexpr float kDeviationLimit = 16.0f;   // summed |sample - reference| that ends a run
constexpr unsigned kLongestRun = 80;       // a run of more samples is cut
constexpr unsigned kShortestFlushedRun = 8;  // a flush drops runs of this many or fewer
constexpr int kFirstCutIndex = 4;          // the fifth sample always ends the first run

float axis(const zvAccState& s, int i) { return i == 0 ? s.accX : (i == 1 ? s.accY : s.accZ); }

void setAxis(zvAccState& s, int i, float v) {
    if (i == 0) s.accX = v;
    else if (i == 1) s.accY = v;
    else s.accZ = v;
}

}  // namespace

bool errorEngine::write(const zvAccState& sample, bool flush) {
    return write(sample, inputCount_, flush);
}

// The index argument is the caller's sample number; the run bookkeeping counts
// its own inputs, so the index only documents the call.
bool errorEngine::write(const zvAccState& sample, int /*index*/, bool flush) {
    if (inputCount_ == 0) reference_ = sample;

    if (flush) {
        if (runCount_ <= kShortestFlushedRun) return false;
        for (int i = 0; i < 3; ++i) setAxis(output_, i, runSums_[i] / static_cast<float>(runCount_));
        outputIndex_ = inputCount_ - 1;
        runCount_ = 0;
        samplesSinceChange_ = 0;
        return true;
    }

    for (int i = 0; i < 3; ++i) deviationSums_[i] += std::fabs(axis(reference_, i) - axis(sample, i));

    const float deviation = deviationSums_[0] + deviationSums_[1] + deviationSums_[2];
    const bool drifted = runCount_ >= 3 && deviation > kDeviationLimit;
    if (drifted || runCount_ > kLongestRun || inputCount_ == kFirstCutIndex) {
        if (runCount_ <= kLongestRun) samplesSinceChange_ = 1;
        for (int i = 0; i < 3; ++i) setAxis(output_, i, runSums_[i] / static_cast<float>(runCount_));
        outputIndex_ = inputCount_ - 1;
        reference_ = output_;
        for (int i = 0; i < 3; ++i) {
            deviationSums_[i] = std::fabs(axis(output_, i) - axis(sample, i));
            runSums_[i] = axis(sample, i);
        }
        runCount_ = 1;
        ++inputCount_;
        return true;
    }

    for (int i = 0; i < 3; ++i) runSums_[i] += axis(sample, i);
    ++runCount_;
    ++samplesSinceChange_;
    ++inputCount_;
    return false;
}

void errorEngine::resetState() {
    for (int i = 0; i < 3; ++i) {
        deviationSums_[i] = 0.0f;
        runSums_[i] = 0.0f;
    }
    runCount_ = 0;
    samplesSinceChange_ = 0;
    reference_ = output_;
}

void errorEngine::reset() {
    outputIndex_ = -1;
    output_ = zvAccState{-1.0f, -1.0f, -1.0f};
    inputCount_ = 0;
    resetState();
}

}  // namespace zv
