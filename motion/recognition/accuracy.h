// The motion accuracy calculator: turns the per-array scores that the end of
// a classification leaves behind into one figure between 0 and 1 for a class.
// Made by the gaussian-X classification, owned by whoever ended it (the sample
// driver). Threads: one owner at a time.
#pragma once

#include "motion/base/kq_heap.h"

namespace zv {

class motionAccuracyCalculator {
public:
    virtual ~motionAccuracyCalculator() = default;
    // The accuracy of the classified move for class c; factor scales every
    // array's tolerance width and must be positive.
    virtual float calcMotionAccuracy(short c, float factor) const = 0;
};

class gaussianXMotionAccuracyCalculator : public motionAccuracyCalculator {
public:
    // One training array that took part in the classification.
    struct ArrayInfo {
        short classId = 0;
        float clusterDiameter = 0.0f;  // the class's mean cluster diameter, 0 when unknown
        float validScore = 0.0f;       // the array's scaled valid score
        float score = 0.0f;            // the array's normalised score at the end
    };

    gaussianXMotionAccuracyCalculator() = default;

    // Appended in training-array order by the classification.
    void add(const ArrayInfo& info) { records.push_back(info); }
    // Room for n records at once, rather than growing while they come.
    void reserve(size_t n) { records.reserve(n); }
    const Kiviq::consoleList<ArrayInfo>& getRecords() const { return records; }

    // 0 when no array of the class beat its valid score; otherwise each such
    // array contributes min(1, margin / width) and the four largest
    // contributions q combine as 1 - prod(1 - q). A factor of 0 or less gives
    // 0: no width can be measured against it.
    float calcMotionAccuracy(short c, float factor) const override;

private:
    Kiviq::consoleList<ArrayInfo> records;
};

}  // namespace zv
