// Synthetic remote moves for the recognition tests: a few move templates
// (acceleration curves over one normalised second), and copies of them with
// time warp, amplitude change and sensor noise drawn from a seeded generator.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "motion/recognition/acc_state.h"

namespace recogtest {

enum class moveShape {
    swingX,     // out and back along x
    swingY,     // out and back along y
    circleXY,   // a loop in the x-y plane
    liftZ,      // up and down along z
    stillness,  // the remote held still
    shakeZ,     // fast small shakes along z: unlike every template
};

struct moveVariation {
    float lengthMin = 0.85f, lengthMax = 1.2f;     // time stretch of the whole move
    float warp = 0.08f;                            // largest non-linear time shift
    float amplitudeMin = 0.85f, amplitudeMax = 1.15f;
    float noise = 0.04f;                           // standard deviation per axis, in g
};

// The template itself: 60 samples at the remote's rate, gravity on z.
std::vector<zvAccState> templateMove(moveShape shape);
// A varied copy of the template.
std::vector<zvAccState> variedMove(moveShape shape, std::mt19937& rng, const moveVariation& v = {});

}  // namespace recogtest
