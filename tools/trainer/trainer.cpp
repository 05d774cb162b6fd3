// The trainer's entry: checks the recordings, makes the folds and the still
// stretches, scores every training array against every move, calibrates the
// valid scores (trainer_calibrate.cpp) and assembles the classifier.
#include "tools/trainer/trainer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>

#include "tools/trainer/trainer_local.h"

namespace trainer {

namespace {

// A still stretch is the run of samples at a move's start (or, when that is
// short, its end) that stays within this distance of the run's first
// sample on every axis, in g; runs shorter than kStillMinimum are not used.
constexpr float kStillBand = 0.25f;
// A count of samples: a run of exactly 4 is used, one of 3 is not.
constexpr size_t kStillMinimum = 4;

// Counts how many samples, from the chosen end inwards, stay near the outermost one. Each is
// compared with that first sample, not with its neighbour, so a slow drift ends the run too: accX
// of 0, 0.1, 0.2, 0.3 gives 3, since 0.3 is past the band. A move with finite samples gives at
// least 1, as the first sample matches itself.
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
    // The start is preferred; the end is looked at only when the start's run is below the minimum.
    bool fromEnd = false;
    size_t run = stillRun(move, false);
    if (run < kStillMinimum) {
        run = stillRun(move, true);
        fromEnd = true;
    }
    // Must come before the fallback below: a move of one to three samples that is still throughout
    // would otherwise pass as one that starts moving at once, and give a still stretch.
    if (run == move.size()) return {};
    if (run < kStillMinimum) {
        run = 1;
        fromEnd = false;
    }
    // For a move of 10 samples whose last 4 are still, first is 6 and the loop copies samples 6,
    // 7, 8, 9, 6, 7, 8, 9, 6, 7. With the one-sample fallback k % run is 0 throughout, so sample 0
    // is repeated.
    const size_t first = fromEnd ? move.size() - run : 0;
    std::vector<zvAccState> out;
    for (size_t k = 0; k < move.size(); ++k) out.push_back(move[first + k % run]);
    return out;
}

// Stops at the first bad move in the order given and writes detail only on failure, counting moves
// and samples from 1. Samples are checked before classes are counted, so an empty or non-finite
// unrelated move is refused as well.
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
        // Unrelated moves do not count towards the two classes needed.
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
    // Needs at least one member, or the minimums stay at FLT_MAX. The caller meets this, since a
    // class name exists only because a move brought it.
    zv::groupSummary g;
    g.maxGMag = g.maxGLen = 0.0f;
    g.minGMag = g.minGLen = FLT_MAX;
    g.initOrient = -1;
    g.initImpulse = -1;
    g.numMembers = static_cast<int>(members.size());
    for (const recordedMove* m : members) {
        double sum = 0.0;
        for (const zvAccState& s : m->samples) sum += std::sqrt(s.accX * s.accX + s.accY * s.accY + s.accZ * s.accZ);
        // The division needs a move with samples; checkMoves has already refused empty ones.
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
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new result lacks its text.
    return "unknown";
}

// Fills m with the rotation by th radians about the axis k (Rodrigues' formula), for column
// vectors. k must have unit length, or m is no pure rotation. With k = (0, 0, 1) and a quarter
// turn, c is 0, s is 1 and v is 1, so the first column becomes (0, 1, 0): x turns onto y.
void turnAbout(const float k[3], float th, float m[3][3]) {
    const float c = std::cos(th), s = std::sin(th), v = 1.0f - c;
    const float r[3][3] = {{c + k[0] * k[0] * v, k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s},
                           {k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v, k[1] * k[2] * v - k[0] * s},
                           {k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
    }
}

// The largest distance of a sample from the move's mean, so a constant part of the acceleration
// does not count. Samples with accX 0, 0, 3 and the other axes 0 have mean 1 and distances 1, 1,
// 2: the result is 2. An empty move gives 0, which also avoids dividing by zero.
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

// An explicit choice in the options wins; byFolds takes the plain score only when the folds are
// not made by person. trainClassifier uses the answer twice, for the score matrix and for the
// classifier's type, and the two must agree.
bool plainScoreFor(const trainerOptions& options, bool foldsByPerson) {
    switch (options.score) {
        case scoreKind::directionWeighted: return false;
        case scoreKind::plain: return true;
        case scoreKind::byFolds: break;
    }
    return !foldsByPerson;
}

// Every failure returns before *out is written, so the caller's pointer is left as it was. On
// success the caller owns the classifier and deletes it with Kiviq::kqDelete. report may be null;
// otherwise it is reset first, and detail says why training was refused.
trainResult trainClassifier(const std::vector<recordedMove>& moves, const trainerOptions& options,
                            zv::gaussianXWithTablesMotionClassifier** out, trainingReport* report) {
    trainingReport local;
    trainingReport& rep = report ? *report : local;
    rep = trainingReport{};
    // The range test is written as a negated "inside" so that a NaN floor, for which both
    // comparisons are false, is refused too.
    if (!(options.recognitionFloor >= 0.0f && options.recognitionFloor <= 1.0f) || options.folds < 2 ||
        options.arraysPerClass < 0) {
        rep.detail = "the recognition floor lies in [0, 1], folds are 2 or more, arrays per class 0 or more";
        return trainResult::badOptions;
    }
    // Runs before anything is allocated, so this return has nothing to free.
    if (const trainResult r = checkMoves(moves, &rep.detail); r != trainResult::ok) return r;

    // Classes in order of first appearance; moves of a class, then negatives.
    std::vector<std::string> names;
    // The index given here is the class number everywhere below: moves of b, a, b make b class 0
    // and a class 1.
    std::map<std::string, int> classOf;
    // Pointers into the caller's moves, which must stay in place until training returns.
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
    // emplace leaves a known person's fold alone, and the size is read before the insertion, so
    // new people get 0, 1, 2 and so on. Moves without a tag share the fold of the empty name.
    for (const recordedMove& m : moves) personFold.emplace(m.person, static_cast<int>(personFold.size()));
    rep.foldsByPerson = personFold.size() >= 2;
    // One counter per class, and a last one for the unrelated moves.
    std::vector<int> dealt(names.size() + 1, 0);
    auto foldOf = [&](const recordedMove& m, int cls) {
        if (rep.foldsByPerson) return personFold[m.person];
        // Separate counters spread each class evenly however the moves are interleaved: six moves
        // of a class over 3 folds get 0, 1, 2, 0, 1, 2.
        int& next = dealt[static_cast<size_t>(cls < 0 ? static_cast<int>(names.size()) : cls)];
        return next++ % options.folds;
    };
    rep.folds = rep.foldsByPerson ? static_cast<int>(personFold.size()) : options.folds;

    calibrationInput in;
    in.classes = static_cast<int>(names.size());
    in.recognitionFloor = options.recognitionFloor;
    in.foldsByPerson = rep.foldsByPerson;
    in.estimateGroups = options.folds;
    in.arraysPerClass = options.arraysPerClass;
    rep.plainScore = plainScoreFor(options, rep.foldsByPerson);

    std::vector<zv::embeddedMotion*> recorded;
    std::vector<const zv::motion*> arrays;
    std::vector<Kiviq::matrixDynamic<float>*> ownedTables;
    std::vector<const Kiviq::matrixDynamic<float>*> tables;
    std::vector<std::vector<zvAccState>> items;
    // Entry k of recorded, ownedTables, arrays, tables and the array fields of in belongs to
    // trained[k], and item k is that same move. The loops after calibration rely on this, so own
    // moves must be added to the items first and none skipped.
    for (size_t k = 0; k < trained.size(); ++k) {
        const recordedMove& m = *trained[k];
        const int cls = classOf[m.className];
        zv::embeddedMotion* r = recordMove(m.samples, static_cast<short>(cls), m.className);
        recorded.push_back(r);
        // r is already in recorded, so the clean-up below frees it along with the earlier moves
        // and their tables.
        if (r->gproc.empty()) {
            rep.detail = "a move of class " + m.className + " (" + std::to_string(m.samples.size()) +
                         " samples) is too short to give a reduced sample";
            for (zv::embeddedMotion* made : recorded) Kiviq::kqDelete(made);
            for (Kiviq::matrixDynamic<float>* t : ownedTables) Kiviq::kqDelete(t);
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
    for (const recordedMove* m : unrelated) {
        items.push_back(reduceForClassification(m->samples));
        in.itemClass.push_back(-1);
        in.itemKind.push_back(unrelatedMove);
        in.itemFold.push_back(foldOf(*m, -1));
        in.itemSource.push_back(-1);
    }
    // A still stretch keeps the fold of the move it is cut from, and its source is that move's
    // array index; other items have -1. Moves that are still throughout add none.
    for (size_t k = 0; k < trained.size(); ++k) {
        const std::vector<zvAccState> still = stillOf(trained[k]->samples);
        if (still.empty()) continue;
        items.push_back(reduceForClassification(still));
        in.itemClass.push_back(-1);
        in.itemKind.push_back(stillStretch);
        in.itemFold.push_back(in.arrayFold[k]);
        in.itemSource.push_back(static_cast<int>(k));
    }
    // The scores come as one row per array: array i against item j is at i * itemCount + j.
    alignmentScores aligned = scoreMatrix(arrays, tables, items, !rep.plainScore);
    in.scores = std::move(aligned.score);
    in.acceptAt = std::move(aligned.needed);
    // Accepting a move can never need less than its score: a score of 2 with a needed value of 1.5
    // becomes 2.
    for (size_t k = 0; k < in.scores.size(); ++k) in.acceptAt[k] = std::max(in.acceptAt[k], in.scores[k]);
    // The reduced samples are not needed once scored; they are given up before calibration to keep
    // peak memory down.
    items.clear();
    items.shrink_to_fit();
    const calibrationResult cal = calibrate(in);

    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    // The classifier's score type must be the one scoreMatrix used, or the valid scores would be
    // limits on another scale.
    if (rep.plainScore) {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>>();
    } else {
        c = Kiviq::kqNew<zv::gaussianXMotionClassifierImpl<zv::fancyGaussianScore>>();
    }
    c->setControllerType(options.controllerType);
    c->allowRejectionByValidScores = options.allowRejection;
    c->setCalcMotionAccuracy(options.calcAccuracy);
    // Pushed in class order, so an array's classID finds its own name.
    for (const std::string& name : names) c->getLabelNames()->names.push_back(Kiviq::string(name.c_str()));

    const size_t itemCount = in.itemClass.size();
    std::vector<double> diameterSum(names.size(), 0.0);
    std::vector<long> diameterCount(names.size(), 0);
    for (size_t i = 0; i < arrays.size(); ++i) {
        // Kept recordings and tables pass to the classifier; dropped ones are freed here. The
        // pointers left in arrays may dangle from now on, so only its size is read below.
        if (!cal.kept[i]) {
            Kiviq::kqDelete(recorded[i]);
            Kiviq::kqDelete(ownedTables[i]);
            continue;
        }
        const size_t cls = static_cast<size_t>(in.arrayClass[i]);
        // Only the first arrays.size() items are own moves. The array's own move is left out, as
        // its score against itself would pull the mean down, while moves whose arrays were dropped
        // still count. One kept array scoring 2 and 4 against the other two moves of its class
        // gives a diameter of 3.
        for (size_t j = 0; j < arrays.size(); ++j) {
            if (j == i || in.itemClass[j] != in.arrayClass[i]) continue;
            diameterSum[cls] += in.scores[i * itemCount + j];
            ++diameterCount[cls];
        }
        if (zv::metadata* md = recorded[i]->getMetadata(); md && !trained[i]->person.empty()) {
            md->pm.stringProperties[Kiviq::string("person")] = Kiviq::string(trained[i]->person.c_str());
        }
        // These four lists share one index and must grow together.
        c->arrays.push_back(recorded[i]);
        c->arrayPointTables.push_back(ownedTables[i]);
        c->arrayValidScores.push_back(cal.arrayValid[i]);
        c->scaledArrayValidScores.push_back(cal.arrayValid[i]);
    }
    c->nonUserArrayCount = static_cast<int>(c->arrays.size());
    c->userArrays.resize(names.size());

    rep.unrelatedMoves = cal.unrelatedMoves;
    rep.stillStretches = cal.stillStretches;
    rep.unrelatedAccepted = cal.unrelatedAccepted;
    rep.stillsAccepted = cal.stillsAccepted;
    for (size_t k = 0; k < names.size(); ++k) {
        // All the class's moves, including those whose arrays were dropped, so the summary and
        // cr.moves cover more than cr.arrays may show.
        std::vector<const recordedMove*> members;
        for (const recordedMove* m : trained) {
            if (m->className == names[k]) members.push_back(m);
        }
        // A class without a kept array, or with a single move, has no pairs: it gets no entry, and
        // no division by zero.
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
        cr.recognised = cal.recognised[k];
        cr.rejected = cal.rejected[k];
        const classCrowd& crowd = cal.crowds[k];
        cr.floorWins = crowd.floorWins;
        cr.crowdUnrelated = crowd.unrelated;
        cr.crowdStills = crowd.stills;
        // Only classes with a count above zero are listed, in class order, so an empty list means
        // no such move was counted.
        for (size_t o = 0; o < names.size(); ++o) {
            if (crowd.byClass[o] > 0) cr.takesFrom.emplace_back(names[o], crowd.byClass[o]);
            if (crowd.lostTo[o] > 0) cr.losesTo.emplace_back(names[o], crowd.lostTo[o]);
        }
        rep.classes.push_back(cr);
    }
    *out = c;
    return trainResult::ok;
}

}  // namespace trainer
