// Classifiers for the recognition tests, made by the trainer (tools/trainer)
// from classes of synthetic moves. A training failure is a test failure.
#pragma once

#include <gtest/gtest.h>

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
// null when the trainer refuses the classes, with its reason in *why. Free
// of the test framework, so that the fuzz targets' seeds use it too.
zv::gaussianXWithTablesMotionClassifier* trainClassesOr(const std::vector<trainingClass>& classes,
                                                       const trainingOptions& options, std::string* why);

// As above; a refusal is a test failure.
inline zv::gaussianXWithTablesMotionClassifier* trainClasses(const std::vector<trainingClass>& classes,
                                                            const trainingOptions& options = {}) {
    std::string why;
    zv::gaussianXWithTablesMotionClassifier* c = trainClassesOr(classes, options, &why);
    if (c == nullptr) ADD_FAILURE() << "the trainer refused the classes: " << why;
    return c;
}

}  // namespace recogtest
