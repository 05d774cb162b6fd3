// The synthetic recordings: a shape per class over normalised time; per
// person a tempo, a size, a tilt of the remote and a sideways bend; per move
// a length (time warp), a size, a small rotation of the remote, still frames
// before and after, and noise.
#include "tools/trainer/synthetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <random>
#include <string>

#include "tools/trainer/trainer.h"

namespace trainer {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct shape {
    const char* name;
    int frames;   // length before the time warp
    float peak;   // peak acceleration in g before the size change
    int side;     // the axis a sideways bend of the path goes into
    bool scalesWithSize = true;  // false: the path's reach is fixed (the tilt turns gravity)
};

const shape kShapes[] = {
    {"thrust_x", 40, 1.5f, 1},  {"thrust_y", 40, 1.5f, 0}, {"thrust_z", 36, 1.4f, 0},  {"circle_cw", 70, 1.2f, 2},
    {"circle_ccw", 70, 1.2f, 2}, {"wave_x", 80, 1.5f, 1},   {"circle_xz", 70, 1.2f, 1}, {"up_down", 64, 1.2f, 0},
};

const shape kUnrelatedShapes[] = {
    {"figure_eight", 80, 1.2f, 1}, {"wander", 60, 1.0f, 2}, {"tilt", 60, 1.0f, 1, false}, {"buzz", 50, 0.8f, 0}};

// The harder set: mirror-image pairs, and among the unrelated moves a thrust
// along the diagonal between two of the classes.
const shape kHarderShapes[] = {
    {"thrust_left", 40, 1.5f, 1},  {"thrust_right", 40, 1.5f, 1}, {"thrust_up", 36, 1.4f, 0},
    {"thrust_down", 36, 1.4f, 0},  {"circle_cw", 70, 1.2f, 2},    {"circle_ccw", 70, 1.2f, 2},
    {"wave_x", 80, 1.5f, 1},       {"thrust_forward", 40, 1.5f, 0},
};
const shape kHarderUnrelatedShapes[] = {
    {"figure_eight", 80, 1.2f, 1}, {"wander", 60, 1.0f, 2}, {"diagonal", 40, 1.5f, 1}, {"buzz", 50, 0.8f, 0}};

// The harder set's remote samples at this rate; the game reads 60 a second.
constexpr float kHarderRate = 100.0f, kGameRate = 60.0f;

// How one person moves: the same for every repetition.
struct personStyle {
    float tempo;      // 0.7 (slow) to 1.4 (fast)
    float size;       // 0.6 to 1.5
    float tilt[3][3]; // how the remote sits in the hand: up to 25 degrees
    float bend;       // sideways share of the path, -0.3 to 0.3
};

// How a person's path differs in shape in the harder set: the same for
// every repetition.
struct personShape {
    float returnStroke = 0.0f;  // size of a pull back after the move (0: none), 0.3 to 0.6
    float wristTurn = 0.0f;     // radians the wrist turns about the remote's long axis during the move
    float peakPower = 1.0f;     // time runs as t^power: below 1 an early peak, above a late one
};

// Seeds of the people's styles, apart from the repetitions' seeds.
constexpr uint32_t kPeopleSeed = 0x5eed0000u;
constexpr uint32_t kShapeSeed = 0x5eed8000u;

personShape shapeOf(int person) {
    std::mt19937 rng(kShapeSeed + static_cast<uint32_t>(person));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), stroke(0.3f, 0.6f), wrist(-40.0f, 40.0f),
        power(std::log(0.6f), std::log(1.6f));
    personShape p;
    p.returnStroke = unit(rng) < 0.5f ? stroke(rng) : 0.0f;
    p.wristTurn = wrist(rng) * kPi / 180.0f;
    p.peakPower = std::exp(power(rng));
    return p;
}

// The samples at kHarderRate brought to kGameRate by linear interpolation.
std::vector<zvAccState> resampledToGameRate(const std::vector<zvAccState>& in) {
    if (in.size() < 2) return in;
    const double step = kHarderRate / kGameRate;
    std::vector<zvAccState> out;
    for (double x = 0.0; x <= static_cast<double>(in.size() - 1); x += step) {
        const size_t lo = static_cast<size_t>(x), hi = std::min(lo + 1, in.size() - 1);
        const float w = static_cast<float>(x - static_cast<double>(lo));
        out.push_back({in[lo].accX + w * (in[hi].accX - in[lo].accX), in[lo].accY + w * (in[hi].accY - in[lo].accY),
                       in[lo].accZ + w * (in[hi].accZ - in[lo].accZ)});
    }
    return out;
}

// The move's acceleration on top of gravity at normalised time t.
void shapeAt(const char* name, float t, float a, float phase, float out[3]) {
    const float s = std::sin(2.0f * kPi * t), c = std::cos(2.0f * kPi * t);
    out[0] = out[1] = out[2] = 0.0f;
    const std::string n(name);
    if (n == "thrust_x" || n == "thrust_right") out[0] = a * s;
    if (n == "thrust_left") out[0] = -a * s;
    if (n == "thrust_up") out[2] = a * s;
    if (n == "thrust_down") out[2] = -a * s;
    if (n == "thrust_forward") out[1] = a * s;
    if (n == "diagonal") { out[0] = 0.7f * a * s; out[2] = 0.7f * a * s; }
    if (n == "thrust_y") out[1] = a * s;
    if (n == "thrust_z") out[2] = a * s;
    if (n == "circle_cw") { out[0] = a * s; out[1] = a * (c - 1.0f) * 0.7f; }
    if (n == "circle_ccw") { out[0] = -a * s; out[1] = a * (c - 1.0f) * 0.7f; }
    if (n == "wave_x") out[0] = a * std::sin(4.0f * kPi * t);
    if (n == "circle_xz") { out[0] = a * s; out[2] = a * (c - 1.0f) * 0.7f; }
    if (n == "up_down") { out[2] = a * std::sin(4.0f * kPi * t); out[1] = 0.4f * a * s; }
    if (n == "figure_eight") { out[0] = a * s; out[2] = a * std::sin(4.0f * kPi * t) * 0.8f; }
    if (n == "wander") {
        out[0] = a * std::sin(2.0f * kPi * (1.3f * t + phase));
        out[1] = a * std::sin(2.0f * kPi * (0.7f * t + 2.0f * phase));
        out[2] = 0.5f * a * std::sin(2.0f * kPi * (2.1f * t + 3.0f * phase));
    }
    if (n == "tilt") {  // the remote turns over: gravity moves from z to x
        out[0] = std::sin(0.5f * kPi * t);
        out[2] = std::cos(0.5f * kPi * t) - 1.0f;
    }
    if (n == "buzz") { out[1] = a * std::sin(20.0f * kPi * t); }
}

// A rotation by up to maxDegrees about a random axis (Rodrigues' formula).
void randomRotation(std::mt19937& rng, float maxDegrees, float r[3][3]) {
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<float> angle(-maxDegrees, maxDegrees);
    float k[3] = {gauss(rng), gauss(rng), gauss(rng)};
    float len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (float& v : k) v /= len > 0.0f ? len : 1.0f;
    turnAbout(k, angle(rng) * kPi / 180.0f, r);
}

personStyle styleOf(int person) {
    std::mt19937 rng(kPeopleSeed + static_cast<uint32_t>(person));
    std::uniform_real_distribution<float> tempo(0.7f, 1.4f), size(0.6f, 1.5f), bend(-0.3f, 0.3f);
    personStyle p;
    p.tempo = tempo(rng);
    p.size = size(rng);
    randomRotation(rng, 25.0f, p.tilt);
    p.bend = bend(rng);
    return p;
}

recordedMove makeMove(const shape& sh, const char* className, const personStyle& person, int personIndex,
                      const generatorOptions& o, std::mt19937& rng) {
    const personShape form = o.harder ? shapeOf(personIndex) : personShape{};
    // The harder set is sampled at 100 Hz: as many more frames, resampled
    // to 60 Hz at the end.
    const float rate = o.harder ? kHarderRate / kGameRate : 1.0f;
    std::uniform_real_distribution<float> warp(0.8f, 1.25f), size(0.8f, 1.2f), bend(-0.08f, 0.08f),
        phase(0.0f, 1.0f);
    std::uniform_int_distribution<int> stillFrames(8, 16);
    std::normal_distribution<float> noise(0.0f, o.noise);
    float turn[3][3], r[3][3];
    randomRotation(rng, 10.0f, turn);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = turn[i][0] * person.tilt[0][j] + turn[i][1] * person.tilt[1][j] + turn[i][2] * person.tilt[2][j];
        }
    }
    const int frames = std::max(
        8, static_cast<int>(std::lround(rate * static_cast<float>(sh.frames) * warp(rng) / person.tempo)));
    // A return stroke adds a pull back as long as 0.4 of the move.
    const int returnFrames = form.returnStroke > 0.0f ? std::max(2, frames * 2 / 5) : 0;
    const float a = sh.peak * size(rng) * person.size, w = bend(rng), ph = phase(rng);
    char tag[16];
    std::snprintf(tag, sizeof tag, "p%d", personIndex);
    recordedMove m{className, tag, {}};
    float wrist = 0.0f;  // how far the wrist has turned, radians about the long (y) axis
    auto emit = [&](const float dyn[3]) {
        const float cw = std::cos(wrist), sw = std::sin(wrist);
        const float u[3] = {dyn[0], dyn[1], 1.0f + dyn[2]};
        const float g[3] = {cw * u[0] + sw * u[2], u[1], -sw * u[0] + cw * u[2]};
        zvAccState s;
        s.accX = r[0][0] * g[0] + r[0][1] * g[1] + r[0][2] * g[2] + noise(rng);
        s.accY = r[1][0] * g[0] + r[1][1] * g[1] + r[1][2] * g[2] + noise(rng);
        s.accZ = r[2][0] * g[0] + r[2][1] * g[1] + r[2][2] * g[2] + noise(rng);
        m.samples.push_back(s);
    };
    // The move's own path first, so that its size can be held within what
    // real moves show before any sample is emitted.
    const int total = frames + returnFrames;
    std::vector<std::array<float, 3>> path(static_cast<size_t>(total));
    float mean[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < total; ++i) {
        float* dyn = path[static_cast<size_t>(i)].data();
        if (i < frames) {
            const float t0 = std::pow(static_cast<float>(i) / static_cast<float>(frames - 1), form.peakPower);
            const float t = t0 + w * std::sin(2.0f * kPi * t0);  // monotonic for |w| < 1/(2 pi)
            shapeAt(sh.name, t, a, ph, dyn);
            dyn[sh.side] += person.bend * a * std::sin(kPi * t);  // the path bows sideways
        } else {
            // The pull back: the move's first half again, reversed, smaller,
            // and fading in and out so that the hand comes to rest.
            const float u = static_cast<float>(i - frames) / static_cast<float>(returnFrames - 1);
            shapeAt(sh.name, 0.5f * u, a, ph, dyn);
            for (int k = 0; k < 3; ++k) dyn[k] *= -form.returnStroke * std::sin(kPi * u);
        }
        for (int k = 0; k < 3; ++k) mean[k] += dyn[k] / static_cast<float>(total);
    }
    float last[3];
    shapeAt(sh.name, 1.0f, a, ph, last);  // the tilt ends turned over
    // Real moves peak between 0.8 and 2.4 g away from their mean: a style
    // and a repetition that multiply to a size outside that range are held
    // at its edge. Every path but the tilt grows with its size; the tilt
    // turns gravity, whose reach the size does not change.
    if (sh.scalesWithSize) {
        float peak = 0.0f;
        for (const auto& d : path) {
            peak = std::max(peak, std::hypot(d[0] - mean[0], d[1] - mean[1], d[2] - mean[2]));
        }
        const float held = std::clamp(peak, kRealLeastPeak, kRealGreatestPeak);
        const float f = peak > 0.0f ? held / peak : 1.0f;
        for (auto& d : path) {
            for (float& v : d) v *= f;
        }
        for (float& v : last) v *= f;
    }
    const float still[3] = {0.0f, 0.0f, 0.0f};
    auto stillCount = [&] { return static_cast<int>(std::lround(rate * static_cast<float>(stillFrames(rng)))); };
    for (int i = stillCount(); i > 0; --i) emit(still);
    for (int i = 0; i < total; ++i) {
        wrist = form.wristTurn * std::min(1.0f, static_cast<float>(i) / static_cast<float>(frames - 1));
        emit(path[static_cast<size_t>(i)].data());
    }
    wrist = form.wristTurn;
    for (int i = stillCount(); i > 0; --i) emit(last);
    if (o.harder) m.samples = resampledToGameRate(m.samples);
    return m;
}

}  // namespace

const std::vector<const char*>& generatedClassNames(bool harder) {
    static const std::vector<const char*> names = [] {
        std::vector<const char*> n;
        for (const shape& s : kShapes) n.push_back(s.name);
        return n;
    }();
    static const std::vector<const char*> harderNames = [] {
        std::vector<const char*> n;
        for (const shape& s : kHarderShapes) n.push_back(s.name);
        return n;
    }();
    return harder ? harderNames : names;
}

std::vector<recordedMove> generateRecordings(const generatorOptions& o) {
    std::mt19937 rng(o.seed);
    std::vector<recordedMove> moves;
    for (int p = o.firstPerson; p < o.firstPerson + o.people; ++p) {
        const personStyle person = styleOf(p);
        for (int i = 0; i < o.movesPerClass; ++i) {
            for (const shape& s : o.harder ? kHarderShapes : kShapes) moves.push_back(makeMove(s, s.name, person, p, o, rng));
        }
        const auto& unrelated = o.harder ? kHarderUnrelatedShapes : kUnrelatedShapes;
        for (int i = 0; i < o.unrelatedMoves; ++i) {
            const shape& s = unrelated[static_cast<size_t>(i) % std::size(unrelated)];
            moves.push_back(makeMove(s, kUnrelated, person, p, o, rng));
        }
    }
    return moves;
}

std::vector<std::string> generatedShapeNames(const generatorOptions& o) {
    std::vector<std::string> names;
    for (int p = o.firstPerson; p < o.firstPerson + o.people; ++p) {
        for (int i = 0; i < o.movesPerClass; ++i) {
            for (const shape& s : o.harder ? kHarderShapes : kShapes) names.emplace_back(s.name);
        }
        const auto& unrelated = o.harder ? kHarderUnrelatedShapes : kUnrelatedShapes;
        for (int i = 0; i < o.unrelatedMoves; ++i) {
            names.emplace_back(unrelated[static_cast<size_t>(i) % std::size(unrelated)].name);
        }
    }
    return names;
}

recordingFigures describeRecordings(const std::vector<recordedMove>& moves) {
    recordingFigures f;
    if (moves.empty()) return f;
    std::vector<float> frames, peaks;
    std::vector<int> reduced;
    for (const recordedMove& m : moves) {
        if (m.samples.empty()) continue;
        frames.push_back(static_cast<float>(m.samples.size()));
        peaks.push_back(peakDeviation(m.samples));
        reduced.push_back(static_cast<int>(reduceForClassification(m.samples).size()));
    }
    if (frames.empty()) return f;
    std::sort(frames.begin(), frames.end());
    std::sort(peaks.begin(), peaks.end());
    std::sort(reduced.begin(), reduced.end());
    f.framesMedian = frames[frames.size() / 2];
    f.peakMin = peaks.front();
    f.peakMedian = peaks[peaks.size() / 2];
    f.peakMax = peaks.back();
    f.reducedMin = reduced.front();
    f.reducedMedian = reduced[reduced.size() / 2];
    f.reducedMax = reduced.back();
    return f;
}

}  // namespace trainer
