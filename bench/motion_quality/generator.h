// Synthetic remote recordings for the quality program: eight move classes
// (thrusts, circles, shakes, up-downs) and unrelated moves, varied in speed,
// size and orientation, with sensor noise and still frames around each move.
// Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/motion_quality/recordings.h"

namespace motionquality {

struct generatorOptions {
    float noise = 0.05f;       // standard deviation per axis, in g
    int movesPerClass = 10;    // of each of the eight classes
    int unrelatedMoves = 0;    // moves of class "none"
    uint32_t seed = 1;
};

std::vector<recordedMove> generateRecordings(const generatorOptions& options);

// The names of the eight classes, in class order.
const std::vector<const char*>& generatedClassNames();

}  // namespace motionquality
