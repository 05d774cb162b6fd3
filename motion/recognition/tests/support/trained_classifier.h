// Classifiers for the recognition tests, made by the trainer (tools/trainer)
// from classes of synthetic moves. A training failure is a test failure.
#pragma once

#include <string>
#include <vector>

#include "motion/recognition/acc_state.h"
#include "motion/recognition/gaussian_x.h"
#include "tools/trainer/trainer.h"

namespace recogtest {

using trainer::classifyMove;
using trainer::reduceForClassification;
using trainer::writeClassifier;

struct trainingClass {
    std::string name;
    std::vector<std::vector<zvAccState>> moves;  // raw samples, one list per move
};

struct trainingOptions {
    trainer::trainerOptions trainer;
    bool withSegmenter = false;  // a base segmenter with two leaf features
};

// A new classifier on the kit heap (the caller deletes it with kqDelete);
// null, with a test failure, when the trainer refuses the classes.
zv::gaussianXWithTablesMotionClassifier* trainClasses(const std::vector<trainingClass>& classes,
                                                     const trainingOptions& options = {});

}  // namespace recogtest
