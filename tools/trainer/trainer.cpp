// The trainer's entry: checks the recordings, makes the folds and the still
// stretches, scores every training array against every move, calibrates the
// valid scores (trainer_calibrate.cpp) and assembles the classifier.
#include "tools/trainer/trainer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <numbers>
#include <random>

#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

// A still stretch is the run of samples at a move's start (or, when that is
// short, its end) that stays within this distance of the run's first
// sample on every axis, in g; runs shorter than kStillMinimum are not used.
constexpr float kStillBand = 0.25f;
constexpr size_t kStillMinimum = 4;

size_t stillRun(const std::vector<zvAccState>& s, bool fromEnd) {
    if (s.empty()) return 0;
    const zvAccState& first = fromEnd ? s.back() : s.front();
    size_t n = 0;
    while (n < s.size()) {
        const zvAccState& x = fromEnd ? s[s.size() - 1 - n] : s[n];
        if (std::fabs(x.accX - first.accX) > kStillBand || std::fabs(x.accY - first.accY) > kStillBand ||
            std::fabs(x.accZ - first.accZ) > kStillBand) {
            break;
        }
        ++n;
    }
    return n;
}

// The remote held still as long as the move lasts: the move's still run
// repeated (keeping its sensor noise); a move that starts moving at once
// gives its first sample held. Empty when the whole move is still.
std::vector<zvAccState> stillOf(const std::vector<zvAccState>& move) {
    bool fromEnd = false;
    size_t run = stillRun(move, false);
    if (run < kStillMinimum) {
        run = stillRun(move, true);
        fromEnd = true;
    }
    if (run == move.size()) return {};
    if (run < kStillMinimum) {
        run = 1;
        fromEnd = false;
    }
    const size_t first = fromEnd ? move.size() - run : 0;
    std::vector<zvAccState> out;
    for (size_t k = 0; k < move.size(); ++k) out.push_back(move[first + k % run]);
    return out;
}

// How one pseudo-person differs from how people typically move: tempo 0.7
// to 1.4, size 0.6 to 1.5 and a tilt of the remote up to 25 degrees about a
// random axis, the ranges people differ by. Around the person recorded,
// or, where restylesCentredFor says so (always over one person's folds),
// the size and tilt around the person's centre (personCentre below).
struct restyle {
    float tempo = 1.0f;
    float size = 1.0f;
    float turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

constexpr float kSlowest = 0.7f, kFastest = 1.4f, kSmallest = 0.6f, kLargest = 1.5f, kMostTilt = 25.0f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr uint32_t kRestyleSeed = 0x7e57u;
constexpr uint32_t kCopySeed = kRestyleSeed + 1000u;  // the restyled arrays' styles

restyle drawRestyle(std::mt19937& rng) {
    std::uniform_real_distribution<float> tempo(kSlowest, kFastest), size(kSmallest, kLargest),
        angle(-kMostTilt, kMostTilt);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    restyle r;
    r.tempo = tempo(rng);
    r.size = size(rng);
    float k[3] = {gauss(rng), gauss(rng), gauss(rng)};
    const float len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (float& v : k) v = len > 0.0f ? v / len : (&v == k ? 1.0f : 0.0f);
    turnAbout(k, angle(rng) * kPi / 180.0f, r.turn);
    return r;
}

// Gravity as a move shows it: the mean of the still run it starts with (or,
// when that is short, ends with), else the mean of the whole move. Returns
// whether a still run gave it.
bool gravityOf(const std::vector<zvAccState>& move, float g[3]) {
    size_t run = stillRun(move, false);
    bool fromEnd = false;
    if (run < kStillMinimum) {
        run = stillRun(move, true);
        fromEnd = true;
    }
    const bool still = run >= kStillMinimum;
    if (!still) run = move.size();
    const size_t first = fromEnd && still ? move.size() - run : 0;
    g[0] = g[1] = g[2] = 0.0f;
    for (size_t k = first; k < first + run; ++k) {
        g[0] += move[k].accX / static_cast<float>(run);
        g[1] += move[k].accY / static_cast<float>(run);
        g[2] += move[k].accZ / static_cast<float>(run);
    }
    return still;
}

// A hold is turned back towards level by at most as far as people's holds
// differ: a remote held further off may be held so on purpose.
constexpr float kMostLevelling = kMostTilt;

// Where one recorded person's restyles are drawn around: the size and the
// turn that bring the person's typical move to the typical person's. Drawn
// around the person instead, the pseudo-people and copies of an atypical
// person (small moves, the remote held tilted) never reach most of the
// people the classifier will meet (README, "Centred on how people move").
// The tempo stays the person's: a move's length says as much about which
// moves a game asks for and how much still time surrounds them as about the
// person, and centring it lost moves padded with still frames (README).
struct personCentre {
    float size = 1.0f;
    float level[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

float medianOf(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0f : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0f;
}

// The centre of one person's moves of trained classes: the size from their
// median peak deviation against the typical one (within what real moves
// span), the turn that brings the mean direction of gravity in their still
// runs back towards level (a move without a still run shows no hold: its
// mean is its path's as much as gravity's).
personCentre centreOf(const std::vector<const recordedMove*>& moves) {
    personCentre c;
    if (moves.empty()) return c;
    std::vector<float> peaks;
    float hold[3] = {0.0f, 0.0f, 0.0f};
    for (const recordedMove* m : moves) {
        peaks.push_back(peakDeviation(m->samples));
        float g[3];
        if (!gravityOf(m->samples, g)) continue;
        const float len = std::hypot(g[0], g[1], g[2]);
        for (int i = 0; len > 0.0f && i < 3; ++i) hold[i] += g[i] / len;
    }
    if (const float peak = medianOf(peaks); peak > 0.0f) {
        c.size = std::clamp(kRealMedianPeak / peak, kRealMedianPeak / kRealGreatestPeak,
                            kRealMedianPeak / kRealLeastPeak);
    }
    // The turn taking the hold's direction u to level: about u x (0, 0, 1)
    // by the angle between them. A turn about gravity leaves the still runs
    // as they are, so that part of the hold stays unknown.
    const float len = std::hypot(hold[0], hold[1], hold[2]);
    if (len <= 0.0f) return c;
    const float u[3] = {hold[0] / len, hold[1] / len, hold[2] / len};
    float axis[3] = {u[1], -u[0], 0.0f};
    const float across = std::hypot(axis[0], axis[1]);
    if (across > 1e-6f) {
        for (float& v : axis) v /= across;
        turnAbout(axis, std::min(std::atan2(across, u[2]), kMostLevelling * kPi / 180.0f), c.level);
    }
    return c;
}

// The draw placed around a person's centre: the size times the centre's,
// the drawn tilt after the turn back to level.
restyle centred(const restyle& draw, const personCentre& c) {
    restyle r;
    r.tempo = draw.tempo;
    r.size = draw.size * c.size;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.turn[i][j] =
                draw.turn[i][0] * c.level[0][j] + draw.turn[i][1] * c.level[1][j] + draw.turn[i][2] * c.level[2][j];
        }
    }
    return r;
}

// The move as the pseudo-person makes it: played at its tempo (linear
// resampling), its motion around gravity scaled by its size (gravity read
// from the still run the move starts or ends with, else the move's mean),
// and the remote turned by its tilt.
std::vector<zvAccState> restyled(const std::vector<zvAccState>& move, const restyle& style) {
    float g[3];
    gravityOf(move, g);
    const size_t n = move.size();
    const size_t length =
        std::max<size_t>(2, static_cast<size_t>(std::lround(static_cast<float>(n) / style.tempo)));
    std::vector<zvAccState> out;
    out.reserve(length);
    for (size_t q = 0; q < length; ++q) {
        const float x = n < 2 ? 0.0f
                              : static_cast<float>(q) * static_cast<float>(n - 1) /
                                    static_cast<float>(length - 1);
        const size_t lo = std::min(static_cast<size_t>(x), n - 1), hi = std::min(lo + 1, n - 1);
        const float w = x - static_cast<float>(lo);
        const float a[3] = {move[lo].accX + w * (move[hi].accX - move[lo].accX),
                            move[lo].accY + w * (move[hi].accY - move[lo].accY),
                            move[lo].accZ + w * (move[hi].accZ - move[lo].accZ)};
        float b[3];
        for (int i = 0; i < 3; ++i) b[i] = g[i] + style.size * (a[i] - g[i]);
        zvAccState s;
        s.accX = style.turn[0][0] * b[0] + style.turn[0][1] * b[1] + style.turn[0][2] * b[2];
        s.accY = style.turn[1][0] * b[0] + style.turn[1][1] * b[1] + style.turn[1][2] * b[2];
        s.accZ = style.turn[2][0] * b[0] + style.turn[2][1] * b[1] + style.turn[2][2] * b[2];
        out.push_back(s);
    }
    return out;
}

trainResult checkMoves(const std::vector<recordedMove>& moves, std::string* detail) {
    std::map<std::string, int> classes;
    for (size_t k = 0; k < moves.size(); ++k) {
        const recordedMove& m = moves[k];
        const std::string where = "move " + std::to_string(k + 1) + " (class " + m.className + ")";
        if (m.samples.empty()) {
            *detail = where + " has no samples";
            return trainResult::emptyMove;
        }
        for (size_t f = 0; f < m.samples.size(); ++f) {
            const zvAccState& s = m.samples[f];
            if (!std::isfinite(s.accX) || !std::isfinite(s.accY) || !std::isfinite(s.accZ)) {
                *detail = where + ", sample " + std::to_string(f + 1) + " is not a finite number";
                return trainResult::nonFinite;
            }
        }
        if (m.className != kUnrelated) ++classes[m.className];
    }
    if (classes.empty()) {
        *detail = "no move of a trained class (every move is \"" + std::string(kUnrelated) + "\")";
        return trainResult::noMoves;
    }
    if (classes.size() < 2) {
        *detail = "only the class " + classes.begin()->first + ": a classifier needs two classes";
        return trainResult::oneClass;
    }
    return trainResult::ok;
}

// The class summary of one class: the range of its moves' mean acceleration
// magnitudes and lengths (in samples); no orientation or impulse grouping.
zv::groupSummary summaryOf(const std::vector<const recordedMove*>& members) {
    zv::groupSummary g;
    g.maxGMag = g.maxGLen = 0.0f;
    g.minGMag = g.minGLen = FLT_MAX;
    g.initOrient = -1;
    g.initImpulse = -1;
    g.numMembers = static_cast<int>(members.size());
    for (const recordedMove* m : members) {
        double sum = 0.0;
        for (const zvAccState& s : m->samples) sum += std::sqrt(s.accX * s.accX + s.accY * s.accY + s.accZ * s.accZ);
        const float mag = static_cast<float>(sum / static_cast<double>(m->samples.size()));
        const float len = static_cast<float>(m->samples.size());
        g.maxGMag = std::max(g.maxGMag, mag);
        g.minGMag = std::min(g.minGMag, mag);
        g.maxGLen = std::max(g.maxGLen, len);
        g.minGLen = std::min(g.minGLen, len);
    }
    return g;
}

}  // namespace

const char* trainResultText(trainResult r) {
    switch (r) {
        case trainResult::ok: return "ok";
        case trainResult::noMoves: return "no moves of a trained class";
        case trainResult::oneClass: return "fewer than two classes";
        case trainResult::emptyMove: return "a move without samples";
        case trainResult::nonFinite: return "a sample that is not a finite number";
        case trainResult::tooShort: return "a move too short to reduce";
        case trainResult::badOptions: return "bad trainer options";
    }
    return "unknown";
}

void turnAbout(const float k[3], float th, float m[3][3]) {
    const float c = std::cos(th), s = std::sin(th), v = 1.0f - c;
    const float r[3][3] = {{c + k[0] * k[0] * v, k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s},
                           {k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v, k[1] * k[2] * v - k[0] * s},
                           {k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
    }
}

float peakDeviation(const std::vector<zvAccState>& move) {
    if (move.empty()) return 0.0f;
    float mean[3] = {0.0f, 0.0f, 0.0f};
    for (const zvAccState& s : move) {
        mean[0] += s.accX;
        mean[1] += s.accY;
        mean[2] += s.accZ;
    }
    for (float& v : mean) v /= static_cast<float>(move.size());
    float peak = 0.0f;
    for (const zvAccState& s : move) {
        peak = std::max(peak, std::hypot(s.accX - mean[0], s.accY - mean[1], s.accZ - mean[2]));
    }
    return peak;
}

bool plainScoreFor(const trainerOptions& options, bool foldsByPerson) {
    switch (options.score) {
        case scoreKind::directionWeighted: return false;
        case scoreKind::plain: return true;
        case scoreKind::byFolds: break;
    }
    return !foldsByPerson;
}

int restyledArraysFor(const trainerOptions& options, bool foldsByPerson) {
    if (options.restyledArrays) return *options.restyledArrays;
    return foldsByPerson ? kRestyledArraysByPerson : kRestyledArraysOnePerson;
}

bool restylesCentredFor(const trainerOptions& options, bool foldsByPerson) {
    return options.centreRestyles || !foldsByPerson;
}

trainResult trainClassifier(const std::vector<recordedMove>& moves, const trainerOptions& options,
                            zv::gaussianXWithTablesMotionClassifier** out, trainingReport* report) {
    trainingReport local;
    trainingReport& rep = report ? *report : local;
    rep = trainingReport{};
    if (!(options.unrelatedTarget >= 0.0f && options.unrelatedTarget < 1.0f) || options.folds < 2 ||
        options.arraysPerClass < 0 || options.pseudoPeople < 0 ||
        options.restyledArrays.value_or(0) < 0) {
        rep.detail = "the unrelated target lies in [0, 1), folds are 2 or more, arrays per class, "
                     "pseudo-people and restyled arrays 0 or more";
        return trainResult::badOptions;
    }
    if (const trainResult r = checkMoves(moves, &rep.detail); r != trainResult::ok) return r;

    // Classes in order of first appearance; moves of a class, then negatives.
    std::vector<std::string> names;
    std::map<std::string, int> classOf;
    std::vector<const recordedMove*> trained, unrelated;
    for (const recordedMove& m : moves) {
        if (m.className == kUnrelated) {
            unrelated.push_back(&m);
            continue;
        }
        if (!classOf.count(m.className)) {
            classOf[m.className] = static_cast<int>(names.size());
            names.push_back(m.className);
        }
        trained.push_back(&m);
    }

    // Folds: one per person when two or more are named; else the moves of
    // each class dealt round the folds, and the unrelated moves likewise.
    std::map<std::string, int> personFold;
    for (const recordedMove& m : moves) personFold.emplace(m.person, static_cast<int>(personFold.size()));
    rep.foldsByPerson = personFold.size() >= 2;
    std::vector<int> dealt(names.size() + 1, 0);
    auto foldOf = [&](const recordedMove& m, int cls) {
        if (rep.foldsByPerson) return personFold[m.person];
        int& next = dealt[static_cast<size_t>(cls < 0 ? static_cast<int>(names.size()) : cls)];
        return next++ % options.folds;
    };
    rep.folds = rep.foldsByPerson ? static_cast<int>(personFold.size()) : options.folds;

    calibrationInput in;
    in.classes = static_cast<int>(names.size());
    in.unrelatedTarget = options.unrelatedTarget;
    in.arraysPerClass = options.arraysPerClass;
    in.foldsByPerson = rep.foldsByPerson;
    rep.plainScore = plainScoreFor(options, rep.foldsByPerson);
    in.euclideanScore = rep.plainScore;

    std::vector<zv::embeddedMotion*> recorded;
    std::vector<const zv::motion*> arrays;
    std::vector<Kiviq::matrixDynamic<float>*> ownedTables;
    std::vector<const Kiviq::matrixDynamic<float>*> tables;
    std::vector<std::vector<zvAccState>> items;
    auto dropAll = [&] {
        for (zv::embeddedMotion* m : recorded) Kiviq::kqDelete(m);
        for (Kiviq::matrixDynamic<float>* t : ownedTables) Kiviq::kqDelete(t);
    };
    for (size_t k = 0; k < trained.size(); ++k) {
        const recordedMove& m = *trained[k];
        const int cls = classOf[m.className];
        zv::embeddedMotion* r = recordMove(m.samples, static_cast<short>(cls), m.className);
        recorded.push_back(r);
        if (r->gproc.empty()) {
            rep.detail = "a move of class " + m.className + " (" + std::to_string(m.samples.size()) +
                         " samples) is too short to give a reduced sample";
            dropAll();
            return trainResult::tooShort;
        }
        ownedTables.push_back(directionTable(*r));
        arrays.push_back(r);
        tables.push_back(ownedTables.back());
        in.arrayClass.push_back(cls);
        in.arrayFold.push_back(foldOf(m, cls));
        items.push_back(reduceForClassification(m.samples));
        in.itemClass.push_back(cls);
        in.itemKind.push_back(ownMove);
        in.itemFold.push_back(in.arrayFold.back());
        in.itemSource.push_back(-1);
    }
    // The restyled copies, each set in a style of its own (drawn apart from
    // the pseudo-people's): arrays of their move's class and fold, and held
    // -out moves of the class for the other folds' arrays.
    const int namedPeople = rep.foldsByPerson ? rep.folds : 1;
    const bool fewPeople = namedPeople < options.pseudoPeopleBelow;
    std::deque<recordedMove> copies;
    std::vector<const recordedMove*> arrayMoves(trained.begin(), trained.end());
    for (size_t k = 0; k < trained.size(); ++k) {
        in.arrayOrigin.push_back(static_cast<int>(k));
        in.arrayCopySet.push_back(-1);
    }
    // Centred, each person's restyles are drawn around that person's own
    // centre; one who recorded only unrelated moves shows none and keeps the
    // plain draws. Over one person's folds always: the calibration's
    // one-person rules were chosen with the restyles centred (README, "One
    // person: the plain kind and its calibration").
    std::map<std::string, personCentre> centres;
    if (restylesCentredFor(options, rep.foldsByPerson)) {
        std::map<std::string, std::vector<const recordedMove*>> byPerson;
        for (const recordedMove* m : trained) byPerson[m->person].push_back(m);
        for (const auto& [person, own] : byPerson) centres[person] = centreOf(own);
    }
    auto centreFor = [&](const recordedMove& m) {
        const auto c = centres.find(m.person);
        return c != centres.end() ? c->second : personCentre{};
    };
    std::vector<restyle> copyStyles;
    for (int p = 0; fewPeople && p < restyledArraysFor(options, rep.foldsByPerson); ++p) {
        std::mt19937 rng(kCopySeed + static_cast<uint32_t>(p));
        copyStyles.push_back(drawRestyle(rng));
        const restyle& style = copyStyles.back();
        for (size_t k = 0; k < trained.size(); ++k) {
            recordedMove copy = *trained[k];
            copy.samples = restyled(trained[k]->samples, centred(style, centreFor(*trained[k])));
            const int cls = in.arrayClass[k];
            zv::embeddedMotion* r = recordMove(copy.samples, static_cast<short>(cls), copy.className);
            if (r->gproc.empty()) {  // a fast style can shorten a short move below one reduced sample
                Kiviq::kqDelete(r);
                continue;
            }
            copies.push_back(std::move(copy));
            recorded.push_back(r);
            ownedTables.push_back(directionTable(*r));
            arrays.push_back(r);
            arrayMoves.push_back(&copies.back());
            tables.push_back(ownedTables.back());
            in.arrayClass.push_back(cls);
            in.arrayFold.push_back(in.arrayFold[k]);
            in.arrayOrigin.push_back(static_cast<int>(k));
            in.arrayCopySet.push_back(p);
            items.push_back(reduceForClassification(copies.back().samples));
            in.itemClass.push_back(cls);
            in.itemKind.push_back(ownMove);
            in.itemFold.push_back(in.arrayFold[k]);
            in.itemSource.push_back(static_cast<int>(k));
            ++rep.restyledArrays;
        }
    }
    for (const recordedMove* m : unrelated) {
        items.push_back(reduceForClassification(m->samples));
        in.itemClass.push_back(-1);
        in.itemKind.push_back(unrelatedMove);
        in.itemFold.push_back(foldOf(*m, -1));
        in.itemSource.push_back(-1);
        ++rep.unrelatedMoves;
    }
    for (size_t k = 0; k < trained.size(); ++k) {
        const std::vector<zvAccState> still = stillOf(trained[k]->samples);
        if (still.empty()) continue;
        items.push_back(reduceForClassification(still));
        in.itemClass.push_back(-1);
        in.itemKind.push_back(stillStretch);
        in.itemFold.push_back(in.arrayFold[k]);
        in.itemSource.push_back(static_cast<int>(k));
        ++rep.stillStretches;
    }
    // The pseudo-people's moves: each pseudo-person a fold of its own,
    // judged by every array but the one of the move it was restyled from.
    if (fewPeople) {
        int fold = rep.folds;
        for (int p = 0; p < options.pseudoPeople; ++p, ++fold) {
            std::mt19937 rng(kRestyleSeed + static_cast<uint32_t>(p));
            const restyle style = drawRestyle(rng);
            for (size_t k = 0; k < trained.size(); ++k) {
                items.push_back(
                    reduceForClassification(restyled(trained[k]->samples, centred(style, centreFor(*trained[k])))));
                in.itemClass.push_back(in.arrayClass[k]);
                in.itemKind.push_back(ownMove);
                in.itemFold.push_back(fold);
                in.itemSource.push_back(static_cast<int>(k));
                ++rep.restyledMoves;
            }
            for (const recordedMove* m : unrelated) {
                items.push_back(reduceForClassification(restyled(m->samples, centred(style, centreFor(*m)))));
                in.itemClass.push_back(-1);
                in.itemKind.push_back(restyledUnrelated);
                in.itemFold.push_back(fold);
                in.itemSource.push_back(-1);
                ++rep.restyledMoves;
            }
        }
    }
    // Under the plain score over one person's folds, the unrelated moves are
    // also restyled in each copy set's style, a fold each, and held to the
    // target with the pseudo-people's: the copies claim styles the person
    // never showed, and what such a style's unrelated moves meet there only
    // those moves show (README, calibration step 0).
    int fold = rep.folds + (fewPeople ? options.pseudoPeople : 0);
    for (size_t p = 0; !rep.foldsByPerson && rep.plainScore && p < copyStyles.size(); ++p, ++fold) {
        for (const recordedMove* m : unrelated) {
            items.push_back(
                reduceForClassification(restyled(m->samples, centred(copyStyles[p], centreFor(*m)))));
            in.itemClass.push_back(-1);
            in.itemKind.push_back(restyledUnrelated);
            in.itemFold.push_back(fold);
            in.itemSource.push_back(-1);
            ++rep.restyledMoves;
        }
    }
    alignmentScores aligned = scoreMatrix(arrays, tables, items, !rep.plainScore);
    in.scores = std::move(aligned.score);
    in.acceptAt = std::move(aligned.needed);
    for (size_t k = 0; k < in.scores.size(); ++k) in.acceptAt[k] = std::max(in.acceptAt[k], in.scores[k]);
    const calibrationResult cal = calibrate(in);

    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    if (rep.plainScore) {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>>();
    } else {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>>();
    }
    c->setControllerType(options.controllerType);
    c->allowRejectionByValidScores = options.allowRejection;
    c->setCalcMotionAccuracy(options.calcAccuracy);
    for (const std::string& name : names) c->getLabelNames()->names.push_back(Kiviq::string(name.c_str()));

    const size_t itemCount = items.size();
    std::vector<double> diameterSum(names.size(), 0.0);
    std::vector<long> diameterCount(names.size(), 0);
    for (size_t i = 0; i < arrays.size(); ++i) {
        if (!cal.kept[i]) {
            Kiviq::kqDelete(recorded[i]);
            Kiviq::kqDelete(ownedTables[i]);
            continue;
        }
        const size_t cls = static_cast<size_t>(in.arrayClass[i]);
        for (size_t j = 0; j < arrays.size(); ++j) {
            if (j == i || in.itemClass[j] != in.arrayClass[i]) continue;
            diameterSum[cls] += in.scores[i * itemCount + j];
            ++diameterCount[cls];
        }
        if (zv::metadata* md = recorded[i]->getMetadata(); md && !arrayMoves[i]->person.empty()) {
            md->pm.stringProperties[Kiviq::string("person")] = Kiviq::string(arrayMoves[i]->person.c_str());
        }
        c->arrays.push_back(recorded[i]);
        c->arrayPointTables.push_back(ownedTables[i]);
        c->arrayValidScores.push_back(cal.sharedFactor * cal.arrayScale[i]);
        c->scaledArrayValidScores.push_back(std::min(cal.arrayValid[i], cal.arrayCap[i]));
    }
    c->nonUserArrayCount = static_cast<int>(c->arrays.size());
    c->userArrays.resize(names.size());

    rep.validScoreFactor = cal.sharedFactor;
    rep.unrelatedAccepted = cal.unrelatedAccepted;
    rep.stillsAccepted = cal.stillsAccepted;
    rep.restyledAccepted = cal.restyledAccepted;
    for (size_t k = 0; k < names.size(); ++k) {
        std::vector<const recordedMove*> members;
        for (const recordedMove* m : trained) {
            if (m->className == names[k]) members.push_back(m);
        }
        if (diameterCount[k] > 0) {
            c->meanClusterDiameter[static_cast<short>(k)] =
                static_cast<float>(diameterSum[k] / static_cast<double>(diameterCount[k]));
        }
        Kiviq::consolePersistList<zv::groupSummary> summaries;
        summaries.push_back(summaryOf(members));
        c->classSummaries.push_back(summaries);

        classReport cr;
        cr.name = names[k];
        cr.moves = static_cast<int>(members.size());
        for (size_t i = 0; i < arrays.size(); ++i) {
            if (cal.kept[i] && in.arrayClass[i] == static_cast<int>(k)) ++cr.arrays;
        }
        cr.scale = cal.sharedFactor > 0.0f ? cal.classFactor[k] / cal.sharedFactor : 1.0f;
        cr.recognised = cal.recognised[k];
        cr.rejected = cal.rejected[k];
        rep.classes.push_back(cr);
    }
    *out = c;
    return trainResult::ok;
}

}  // namespace trainer
