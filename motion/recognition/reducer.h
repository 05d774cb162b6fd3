// The sample reducer: folds runs of similar accelerometer samples into their
// average, so that the classifier sees far fewer samples than the remote
// delivers. Used by recording (motions keep the reduced samples) and by
// classification. Threads: an instance belongs to one caller.
#pragma once

#include "motion/recognition/acc_state.h"

namespace zv {

// A filter that takes samples one at a time and now and then emits one.
class accStateFilter {
public:
    virtual ~accStateFilter() = default;
    // Returns true when an output is ready (see the reducer for its meaning).
    virtual bool write(const zvAccState& sample, bool flush) = 0;
    virtual bool write(const zvAccState& sample, int index, bool flush) = 0;
    virtual void resetState() = 0;
};

// Emits the average of a run once the run drifts too far from its reference
// sample (summed absolute deviation above 16 over at least 3 samples), once a
// run reaches 81 samples, and always at the fifth sample of a stream. A flush
// emits a pending run only when it holds more than 8 samples.
class errorEngine : public accStateFilter {
public:
    errorEngine() { reset(); }

    bool write(const zvAccState& sample, bool flush) override;
    bool write(const zvAccState& sample, int index, bool flush) override;
    void resetState() override;
    void reset();

    // The last emitted average and the input index of the last sample it
    // covers; the index is -1 until an output is emitted or after
    // takeOutput().
    const zvAccState& output() const { return output_; }
    int outputIndex() const { return outputIndex_; }
    // Hands the output over: returns its index and marks it taken.
    int takeOutput() {
        int index = outputIndex_;
        outputIndex_ = -1;
        return index;
    }

    int inputCount() const { return inputCount_; }
    unsigned runCount() const { return runCount_; }
    // Samples written since the last emission that was not a length cut.
    int samplesSinceChange() const { return samplesSinceChange_; }

private:
    int outputIndex_ = -1;
    zvAccState output_;
    int inputCount_ = 0;
    float runSums_[3] = {};
    float deviationSums_[3] = {};
    unsigned runCount_ = 0;
    int samplesSinceChange_ = 0;
    zvAccState reference_;
};

}  // namespace zv
