// Synthetic remote recordings for the quality program, the trainer's tests
// and the benchmarks: eight move classes (thrusts, circles, a wave,
// up-downs) and unrelated moves, performed by modelled people. Each person
// has a style (tempo, size, how the remote is tilted in the hand, a
// preferred sideways bend of the path); each repetition varies within it in
// speed, size and orientation, with sensor noise and still frames around the
// move. Deterministic: person k has the same style in every set, and the
// repetitions follow the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/trainer/recordings.h"

namespace trainer {

struct generatorOptions {
    float noise = 0.05f;       // standard deviation per axis, in g
    int firstPerson = 0;       // people firstPerson .. firstPerson + people - 1
    int people = 1;
    int movesPerClass = 10;    // per person, of each of the eight classes
    int unrelatedMoves = 0;    // per person, of class "none"
    uint32_t seed = 1;
    // The harder set: classes in mirror-image pairs (thrusts left and
    // right, up and down, the two circles), an unrelated diagonal thrust
    // between two classes, people whose paths differ in shape (a return
    // stroke after the move, the wrist turned during it, an early or late
    // peak), recorded at 100 Hz and resampled to 60 Hz.
    bool harder = false;
};

std::vector<recordedMove> generateRecordings(const generatorOptions& options);

// The names of the eight classes, in class order (of the harder set when
// asked).
const std::vector<const char*>& generatedClassNames(bool harder = false);

// The shape each move of generateRecordings(options) was made from, in the
// same order: the class name for a class move, the unrelated shape's name
// ("figure_eight", "wander", "tilt", "buzz") for a move of class "none".
std::vector<std::string> generatedShapeNames(const generatorOptions& options);

// What a set of recordings looks like, to compare synthetic with real
// moves: frames per move, the largest deviation of a frame from the move's
// mean acceleration (g), and reduced samples per move (recording road).
struct recordingFigures {
    float framesMedian = 0, peakMin = 0, peakMedian = 0, peakMax = 0;
    int reducedMin = 0, reducedMedian = 0, reducedMax = 0;
};
recordingFigures describeRecordings(const std::vector<recordedMove>& moves);

}  // namespace trainer
