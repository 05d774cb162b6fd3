// The classifier builder of the test tree: trains a gaussian-X classifier
// from recorded moves, as a trainer would before the game ships one. Each
// move is recorded as the library records (raw samples reduced by the
// recording road); each array's valid score covers the nearer half of its
// own class's other training moves (leave one out) and stays below its
// nearest other-class move and a remote held still; point tables follow the
// fancy score's direction-code rule. Not part of the shipped library.
#pragma once

#include <string>
#include <vector>

#include "motion/recognition/acc_state.h"
#include "motion/recognition/gaussian_x.h"

namespace recogtest {

struct trainingClass {
    std::string name;
    std::vector<std::vector<zvAccState>> moves;  // raw samples, one list per move
    float slack = 1.0f;                          // scale of the class's valid scores
};

struct builderOptions {
    bool fancyScore = true;
    bool allowRejection = true;
    bool calcAccuracy = true;
    bool withSegmenter = false;  // a base segmenter with two leaf features
    int controllerType = 0;
};

// A new classifier on the kit heap (the caller deletes it with kqDelete).
zv::gaussianXWithTablesMotionClassifier* buildClassifier(const std::vector<trainingClass>& classes,
                                                        const builderOptions& options = {});

// The classifier's serial form, written by the library's own serial buffer.
std::vector<char> writeClassifier(zv::motionClassifier& classifier);

// The reduced samples that a classification sees for a whole move: the
// classification road's reduction, flushed at the end.
std::vector<zvAccState> reduceForClassification(const std::vector<zvAccState>& raw);

// One move classified as a sample driver without a segmenter would: reduced
// samples handed over one by one under the classifier's work budget, then
// the final decision. *accuracy gets the accuracy for the found class with
// factor 1 (0 when undetermined).
short classifyMove(const zv::motionClassifier& classifier, const std::vector<zvAccState>& raw,
                   float* accuracy = nullptr);

// The normalised score of one input against one training array alone,
// without thresholds.
float alignmentScore(const zv::motion& array, const std::vector<zvAccState>& reducedInput);

}  // namespace recogtest
