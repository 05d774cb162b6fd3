// Synthetic remote moves: templates and their varied copies.
#include "motion/recognition/tests/support/synthetic_moves.h"

#include <cmath>

namespace recogtest {

namespace {

constexpr int kTemplateSamples = 60;
constexpr float kPi = 3.14159265f;
constexpr float kAmplitude = 2.5f;

// t is the place in the move, from 0 to 1, and gravity is the 1.0 on z. swingX, swingY, circleXY
// and liftZ start and end at rest, because their curves are back at zero at t = 0 and t = 1.
zvAccState shapeAt(moveShape shape, float t, float amplitude) {
    const float s = std::sin(2.0f * kPi * t);
    switch (shape) {
        case moveShape::swingX: return {amplitude * s, 0.0f, 1.0f};
        case moveShape::swingY: return {0.0f, amplitude * s, 1.0f};
        case moveShape::circleXY:
            // Subtracting 1 from the cosine makes y start at 0 instead of jumping at the first
            // sample. With amplitude 2.5, y runs from 0 down to 2.5 * -2 * 0.7 = -3.5 at t = 0.5
            // and back.
            return {amplitude * std::sin(2.0f * kPi * t), amplitude * (std::cos(2.0f * kPi * t) - 1.0f) * 0.7f, 1.0f};
        case moveShape::liftZ: return {0.0f, 0.0f, 1.0f + amplitude * s};
        case moveShape::stillness: return {0.0f, 0.0f, 1.0f};
        // Six full periods of fixed size: the amplitude argument is not used, so amplitude
        // variation leaves this shape unchanged.
        case moveShape::shakeZ: return {0.3f, 0.3f, 1.0f + 1.2f * std::sin(12.0f * kPi * t)};
    }
    return {0.0f, 0.0f, 1.0f};
}

}  // namespace

std::vector<zvAccState> templateMove(moveShape shape) {
    std::vector<zvAccState> out;
    for (int i = 0; i < kTemplateSamples; ++i) {
        // Dividing by 59 rather than 60 puts the last sample exactly at t = 1.
        out.push_back(shapeAt(shape, static_cast<float>(i) / (kTemplateSamples - 1), kAmplitude));
    }
    return out;
}

std::vector<zvAccState> variedMove(moveShape shape, std::mt19937& rng, const moveVariation& v) {
    std::uniform_real_distribution<float> length(v.lengthMin, v.lengthMax);
    std::uniform_real_distribution<float> warp(-v.warp, v.warp);
    std::uniform_real_distribution<float> amplitude(v.amplitudeMin, v.amplitudeMax);
    std::normal_distribution<float> noise(0.0f, v.noise);

    // The default range gives 51 to 72 samples. The division by n - 1 below needs at least two.
    // Length, warp, amplitude and then the noise are drawn in this order, so reordering the draws
    // changes every move a seed produces.
    const int n = static_cast<int>(std::lround(kTemplateSamples * length(rng)));
    const float w = warp(rng);
    const float a = kAmplitude * amplitude(rng);
    std::vector<zvAccState> out;
    for (int i = 0; i < n; ++i) {
        const float t0 = static_cast<float>(i) / static_cast<float>(n - 1);
        // A warp that keeps both ends and stays monotonic for |w| < 1/(2 pi).
        const float t = t0 + w * std::sin(2.0f * kPi * t0);
        zvAccState s = shapeAt(shape, t, a);
        s.accX += noise(rng);
        s.accY += noise(rng);
        s.accZ += noise(rng);
        out.push_back(s);
    }
    return out;
}

}  // namespace recogtest
