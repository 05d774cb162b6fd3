// The synthetic recordings: a shape per class over normalised time, then
// per move a length (time warp), a size, a small rotation of the remote,
// still frames before and after, and noise.
#include "bench/motion_quality/generator.h"

#include <cmath>
#include <iterator>
#include <random>
#include <string>

namespace motionquality {

namespace {

// Makes labelled accelerometer recordings from formulas, repeatable for a given seed.
// generateRecordings walks the two shape tables and passes each row to makeMove, which draws the
// random variations, samples shapeAt frame by frame, adds gravity, rotates the result and adds
// noise. One random generator runs through all of it, so adding, removing or reordering a draw
// changes what follows for the same seed.
constexpr float kPi = 3.14159265f;

// The name selects the formula in shapeAt. For kShapes it is also the class label, while the
// unrelated shapes are all labelled kUnrelated.
struct shape {
    const char* name;
    int frames;   // length before the time warp
    float peak;   // peak acceleration in g before the size change
};

const shape kShapes[] = {
    {"thrust_x", 40, 2.0f},  {"thrust_y", 40, 2.0f},   {"thrust_z", 36, 1.8f}, {"circle_cw", 70, 1.6f},
    {"circle_ccw", 70, 1.6f}, {"shake_x", 54, 2.4f},   {"shake_z", 54, 2.2f},  {"up_down", 64, 1.5f},
};

const shape kUnrelatedShapes[] = {
    {"figure_eight", 80, 1.6f}, {"wander", 60, 1.2f}, {"tilt", 60, 1.0f}, {"buzz", 50, 1.0f}};

// The move's acceleration on top of gravity at normalised time t.
void shapeAt(const char* name, float t, float a, float phase, float out[3]) {
    const float s = std::sin(2.0f * kPi * t), c = std::cos(2.0f * kPi * t);
    out[0] = out[1] = out[2] = 0.0f;
    // A name that matches no branch leaves the output at zero, which ends up as a remote at rest.
    const std::string n(name);
    if (n == "thrust_x") out[0] = a * s;
    if (n == "thrust_y") out[1] = a * s;
    if (n == "thrust_z") out[2] = a * s;
    // Subtracting 1 makes y start and end at zero, so the move joins the still frames without a
    // jump. The two circles differ only in the sign of x.
    if (n == "circle_cw") { out[0] = a * s; out[1] = a * (c - 1.0f) * 0.7f; }
    if (n == "circle_ccw") { out[0] = -a * s; out[1] = a * (c - 1.0f) * 0.7f; }
    if (n == "shake_x") out[0] = a * std::sin(6.0f * kPi * t);
    if (n == "shake_z") out[2] = a * std::sin(6.0f * kPi * t);
    if (n == "up_down") { out[2] = a * std::sin(4.0f * kPi * t); out[1] = 0.4f * a * s; }
    if (n == "figure_eight") { out[0] = a * s; out[2] = a * std::sin(4.0f * kPi * t) * 0.8f; }
    // The cycle counts are not whole and the phase is random, so this shape generally starts and
    // ends away from zero.
    if (n == "wander") {
        out[0] = a * std::sin(2.0f * kPi * (1.3f * t + phase));
        out[1] = a * std::sin(2.0f * kPi * (0.7f * t + 2.0f * phase));
        out[2] = 0.5f * a * std::sin(2.0f * kPi * (2.1f * t + 3.0f * phase));
    }
    // The size a is not used here. With gravity added, the total stays at 1 g: (0, 0, 1) at t = 0
    // becomes (1, 0, 0) at t = 1.
    if (n == "tilt") {  // the remote turns over: gravity moves from z to x
        out[0] = std::sin(0.5f * kPi * t);
        out[2] = std::cos(0.5f * kPi * t) - 1.0f;
    }
    // Ten cycles over about 50 frames leave some five samples per cycle, or about four at the
    // shortest time warp.
    if (n == "buzz") { out[1] = a * std::sin(20.0f * kPi * t); }
}

// A rotation by up to maxDegrees about a random axis (Rodrigues' formula).
void randomRotation(std::mt19937& rng, float maxDegrees, float r[3][3]) {
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<float> angle(-maxDegrees, maxDegrees);
    float k[3] = {gauss(rng), gauss(rng), gauss(rng)};
    float len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    // Scales the axis to unit length, as the matrix below needs; the test avoids dividing by zero.
    for (float& v : k) v /= len > 0.0f ? len : 1.0f;
    const float th = angle(rng) * kPi / 180.0f, c = std::cos(th), s = std::sin(th), v = 1.0f - c;
    r[0][0] = c + k[0] * k[0] * v;        r[0][1] = k[0] * k[1] * v - k[2] * s; r[0][2] = k[0] * k[2] * v + k[1] * s;
    r[1][0] = k[1] * k[0] * v + k[2] * s; r[1][1] = c + k[1] * k[1] * v;        r[1][2] = k[1] * k[2] * v - k[0] * s;
    r[2][0] = k[2] * k[0] * v - k[1] * s; r[2][1] = k[2] * k[1] * v + k[0] * s; r[2][2] = c + k[2] * k[2] * v;
}

recordedMove makeMove(const shape& sh, const char* className, const generatorOptions& o, std::mt19937& rng) {
    // std::normal_distribution needs a deviation above zero, so o.noise must be positive.
    std::uniform_real_distribution<float> warp(0.8f, 1.25f), size(0.8f, 1.2f), bend(-0.08f, 0.08f),
        phase(0.0f, 1.0f);
    std::uniform_int_distribution<int> stillFrames(8, 16);
    std::normal_distribution<float> noise(0.0f, o.noise);
    float r[3][3];
    randomRotation(rng, 10.0f, r);
    const int frames = static_cast<int>(std::lround(static_cast<float>(sh.frames) * warp(rng)));
    // The phase is drawn for every shape though only wander uses it.
    const float a = sh.peak * size(rng), w = bend(rng), ph = phase(rng);
    recordedMove m{className, {}};
    auto emit = [&](const float dyn[3]) {
        // Gravity is added before the rotation, so even still frames show the remote's tilt: at 10
        // degrees about 0.17 g moves to the other axes. Noise comes after it, separately per axis.
        const float g[3] = {dyn[0], dyn[1], 1.0f + dyn[2]};
        zvAccState s;
        s.accX = r[0][0] * g[0] + r[0][1] * g[1] + r[0][2] * g[2] + noise(rng);
        s.accY = r[1][0] * g[0] + r[1][1] * g[1] + r[1][2] * g[2] + noise(rng);
        s.accZ = r[2][0] * g[0] + r[2][1] * g[1] + r[2][2] * g[2] + noise(rng);
        m.samples.push_back(s);
    };
    const float still[3] = {0.0f, 0.0f, 0.0f};
    for (int i = stillFrames(rng); i > 0; --i) emit(still);
    for (int i = 0; i < frames; ++i) {
        // Dividing by frames - 1 puts the last frame exactly at 1. The shortest move, 36 frames
        // warped by 0.8, still has 29, so the divisor stays positive.
        const float t0 = static_cast<float>(i) / static_cast<float>(frames - 1);
        const float t = t0 + w * std::sin(2.0f * kPi * t0);  // monotonic for |w| < 1/(2 pi)
        float dyn[3];
        shapeAt(sh.name, t, a, ph, dyn);
        emit(dyn);
    }
    float last[3];
    shapeAt(sh.name, 1.0f, a, ph, last);  // the tilt ends turned over
    for (int i = stillFrames(rng); i > 0; --i) emit(last);
    return m;
}

}  // namespace

// Lists the classes in table order, without the unrelated shapes. The list is built on the first
// call, and its pointers refer to string literals, so they stay valid.
const std::vector<const char*>& generatedClassNames() {
    static const std::vector<const char*> names = [] {
        std::vector<const char*> n;
        for (const shape& s : kShapes) n.push_back(s.name);
        return n;
    }();
    return names;
}

std::vector<recordedMove> generateRecordings(const generatorOptions& o) {
    std::mt19937 rng(o.seed);
    std::vector<recordedMove> moves;
    // Classes are interleaved, one move of each per round. Since the unrelated moves are drawn
    // last, raising their number leaves the earlier recordings unchanged, while changing
    // movesPerClass alters the unrelated ones.
    for (int i = 0; i < o.movesPerClass; ++i) {
        for (const shape& s : kShapes) moves.push_back(makeMove(s, s.name, o, rng));
    }
    for (int i = 0; i < o.unrelatedMoves; ++i) {
        // Cycles through the four shapes: six moves use 0, 1, 2, 3, 0, 1.
        const shape& s = kUnrelatedShapes[static_cast<size_t>(i) % std::size(kUnrelatedShapes)];
        moves.push_back(makeMove(s, kUnrelated, o, rng));
    }
    return moves;
}

}  // namespace motionquality
