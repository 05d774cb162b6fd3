// The trainer: the classifier it writes reads back through the flat
// interface and the file check and recognises its training moves; the
// unrelated-move target holds on the calibration folds; folds follow the
// people named; bad recordings are refused with a reason.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "motion/recognition/classifier_check.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/tests/trainer_test_support.h"
#include "tools/trainer/trainer.h"
#include "tools/trainer/trainer_local.h"

namespace {

class Trainer : public trainertest::openLibrary {};

std::vector<trainer::recordedMove> twoPeople(int unrelated = 4) {
    trainer::generatorOptions o;
    o.people = 2;
    o.movesPerClass = 3;
    o.unrelatedMoves = unrelated;
    return trainer::generateRecordings(o);
}

// One person's moves (4 per class, 8 unrelated) to train on, and moves of
// people the training never saw (3 per class each, no unrelated ones).
struct onePersonAndOthers {
    std::vector<trainer::recordedMove> moves, others;
};
onePersonAndOthers onePersonAnd(int unseenPeople) {
    trainer::generatorOptions trainedOn;
    trainedOn.people = 1;
    trainedOn.movesPerClass = 4;
    trainedOn.unrelatedMoves = 8;
    onePersonAndOthers set;
    set.moves = trainer::generateRecordings(trainedOn);
    trainer::generatorOptions unseen = trainedOn;
    unseen.firstPerson = 4;
    unseen.people = unseenPeople;
    unseen.movesPerClass = 3;
    unseen.unrelatedMoves = 0;
    unseen.seed = 2;
    set.others = trainer::generateRecordings(unseen);
    return set;
}

// The moves the classifier gives their own class (the generator deals the
// eight classes in turn).
int recognisedAmong(const zv::gaussianXWithTablesMotionClassifier& c, const std::vector<trainer::recordedMove>& moves) {
    int found = 0;
    for (size_t k = 0; k < moves.size(); ++k) {
        found += trainer::classifyMove(c, moves[k].samples) == static_cast<short>(k % 8);
    }
    return found;
}

// Trained on eight people named, one move per class each: enough people for
// their folds to show the spread, so the trainer makes no stand-ins.
trainer::trainingReport trainedOnEightPeople(size_t* arrays) {
    trainer::generatorOptions many;
    many.people = 8;
    many.movesPerClass = 1;
    many.unrelatedMoves = 0;
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    EXPECT_EQ(trainer::trainClassifier(trainer::generateRecordings(many), {}, &c, &report), trainer::trainResult::ok);
    if (c != nullptr) *arrays = c->arrays.size();
    Kiviq::kqDelete(c);
    return report;
}

TEST_F(Trainer, WrittenClassifierReadsBackChecksAndRecognisesItsMoves) {
    const std::vector<trainer::recordedMove> moves = twoPeople();
    zv::gaussianXWithTablesMotionClassifier* built = nullptr;
    trainer::trainingReport report;
    ASSERT_EQ(trainer::trainClassifier(moves, {}, &built, &report), trainer::trainResult::ok) << report.detail;
    ASSERT_NE(built, nullptr);
    const std::vector<char> bytes = trainer::writeClassifier(*built);
    Kiviq::kqDelete(built);
    ASSERT_FALSE(bytes.empty());

    zv::classifierFault fault = zv::classifierFault::unreadable;
    zv::motionClassifier* checked = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    ASSERT_NE(checked, nullptr) << zv::classifierFaultName(fault);
    Kiviq::kqDelete(checked);

    zvClassifier c = zvUnserializeClassifier(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(c, nullptr);
    const auto& gx = dynamic_cast<const zv::gaussianXWithTablesMotionClassifier&>(*c);
    // every move, and as many restyled copies as the report counts (two
    // people named: fewer than the pseudo-people's bound)
    EXPECT_EQ(report.restyledArrays, 6 * 8 * 3 * 2);
    const size_t trained = 8 * 3 * 2 + static_cast<size_t>(report.restyledArrays);
    ASSERT_EQ(gx.arrays.size(), trained);
    EXPECT_EQ(gx.getClassCount(), 8);
    EXPECT_EQ(gx.nonUserArrayCount, static_cast<int>(trained));
    EXPECT_EQ(gx.meanClusterDiameter.size(), 8u);
    EXPECT_EQ(gx.classSummaries.size(), 8u);
    const auto& tags = gx.arrays[0]->getMetadata()->pm.stringProperties;
    const auto person = tags.find(Kiviq::string("person"));
    ASSERT_NE(person, tags.end());
    EXPECT_STREQ(person->second.c_str(), "p0") << "the array keeps who performed it";
    for (size_t i = 0; i < trained; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::isfinite(gx.scaledArrayValidScores[i]) && gx.scaledArrayValidScores[i] > 0.0f);
        EXPECT_GT(gx.arrayValidScores[i], 0.0f);
        ASSERT_NE(gx.arrays[i]->getMetadata(), nullptr);
        const size_t move = i % 48;  // copies follow the moves, one set of 48 per style
        EXPECT_STREQ(gx.arrays[i]->getName(), moves[move < 24 ? move : move + 4].className.c_str());
    }
    zvSetCalcMotionAccuracy(c, true);
    int recognised = 0;
    for (const trainer::recordedMove& m : moves) {
        if (m.className == trainer::kUnrelated) continue;
        float accuracy = 0.0f;
        const short found = trainer::classifyMove(*c, m.samples, &accuracy);
        const short wanted = static_cast<short>(&m - moves.data() < 24 ? (&m - moves.data()) % 8
                                                                           : (&m - moves.data() - 28) % 8);
        if (found == wanted) ++recognised;
        EXPECT_TRUE(found == wanted || found == zvUndeterminedClass) << "never another class";
    }
    EXPECT_EQ(recognised, 8 * 3 * 2) << "a move of the training set matches its own array";
    zvDeleteClassifier(c);
}

// The target holds on the folds: the report's shares, and an independent
// count over the unrelated moves (each classified by the library against
// each array of the other people alone, with its scaled valid score).
TEST_F(Trainer, UnrelatedTargetHoldsOnTheFolds) {
    trainer::generatorOptions o;
    o.people = 3;
    o.movesPerClass = 3;
    o.unrelatedMoves = 12;
    const std::vector<trainer::recordedMove> moves = trainer::generateRecordings(o);
    for (float target : {0.0f, 0.05f, 0.2f}) {
        SCOPED_TRACE(target);
        trainer::trainerOptions options;
        options.unrelatedTarget = target;
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        trainer::trainingReport report;
        ASSERT_EQ(trainer::trainClassifier(moves, options, &c, &report), trainer::trainResult::ok);
        EXPECT_TRUE(report.foldsByPerson);
        EXPECT_EQ(report.folds, 3);
        EXPECT_EQ(report.unrelatedMoves, 36);
        EXPECT_GT(report.stillStretches, 0);
        EXPECT_LE(report.unrelatedAccepted, target);
        EXPECT_LE(report.stillsAccepted, target);
        int accepted = 0;
        for (const trainer::recordedMove& m : moves) {
            if (m.className != trainer::kUnrelated) continue;
            bool any = false;
            for (size_t i = 0; i < c->arrays.size() && !any; ++i) {
                const auto& tags = c->arrays[i]->getMetadata()->pm.stringProperties;
                const auto person = tags.find(Kiviq::string("person"));
                ASSERT_NE(person, tags.end());
                if (std::string(person->second.c_str()) == m.person) continue;
                any = trainer::arrayAccepts(*c, i, m.samples);
            }
            if (any) ++accepted;
        }
        EXPECT_LE(accepted, static_cast<int>(std::floor(target * static_cast<float>(report.unrelatedMoves))));
        ASSERT_EQ(report.classes.size(), 8u);
        for (const trainer::classReport& k : report.classes) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(k.moves, 9);
            EXPECT_GE(k.recognised + k.rejected, 0.0f);
            EXPECT_LE(k.recognised + k.rejected, 1.0f + 1e-6f);
        }
        Kiviq::kqDelete(c);
    }
}

// Every array is capped below the unrelated moves it was trained beside,
// those of its own person too: checked by the library, array by array.
TEST_F(Trainer, NoArrayAcceptsATrainingUnrelatedMove) {
    trainer::generatorOptions o;
    o.people = 2;
    o.movesPerClass = 3;
    o.unrelatedMoves = 8;
    const std::vector<trainer::recordedMove> moves = trainer::generateRecordings(o);
    trainer::trainerOptions options;
    options.unrelatedTarget = 0.5f;  // the class factors alone would let some through
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    ASSERT_EQ(trainer::trainClassifier(moves, options, &c, &report), trainer::trainResult::ok);
    int checked = 0;
    for (const trainer::recordedMove& m : moves) {
        if (m.className != trainer::kUnrelated) continue;
        for (size_t i = 0; i < c->arrays.size(); ++i) {
            EXPECT_FALSE(trainer::arrayAccepts(*c, i, m.samples)) << "array " << i << ", a move of " << m.person;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 16 * (48 + report.restyledArrays)) << "restyled copies are capped too";
    Kiviq::kqDelete(c);
}

// Trained on one person, the calibration learns how far other people's
// moves lie from pseudo-people (the person's moves restyled); the classifier
// then finds more moves of people it never saw than one calibrated on the
// person's own repetitions, and the pseudo-people's unrelated moves are held
// to the target apart from the recorded ones. With enough people named, or
// with none asked for, there are no pseudo-people.
TEST_F(Trainer, PseudoPeopleStandInForPeopleNotRecorded) {
    const onePersonAndOthers set = onePersonAnd(2);
    const std::vector<trainer::recordedMove>& others = set.others;
    auto recognisedOfOthers = [&](const trainer::trainerOptions& options, trainer::trainingReport* report) {
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        EXPECT_EQ(trainer::trainClassifier(set.moves, options, &c, report), trainer::trainResult::ok);
        if (!c) return -1;
        const int found = recognisedAmong(*c, others);
        Kiviq::kqDelete(c);
        return found;
    };
    trainer::trainingReport withReport, withoutReport;
    trainer::trainerOptions recordedArraysOnly;  // the restyled arrays are measured apart (below)
    recordedArraysOnly.restyledArrays = 0;
    const int with = recognisedOfOthers(recordedArraysOnly, &withReport);
    trainer::trainerOptions none = recordedArraysOnly;
    none.pseudoPeople = 0;
    const int without = recognisedOfOthers(none, &withoutReport);

    EXPECT_EQ(withReport.restyledMoves, 8 * (8 * 4 + 8));
    EXPECT_LE(withReport.restyledAccepted, 0.05f);
    EXPECT_LE(withReport.unrelatedAccepted, 0.05f);
    EXPECT_EQ(withoutReport.restyledMoves, 0);
    EXPECT_GT(with, without) << "of " << others.size() << " moves of unseen people";

    size_t arrays = 0;
    EXPECT_EQ(trainedOnEightPeople(&arrays).restyledMoves, 0) << "eight people named: their folds show the spread";
}

// One person's moves, kept also as restyled copies: the classifier holds
// arrays of more styles than the one recorded and finds more moves of
// people it never saw, with the unrelated moves still held to the target on
// the folds. The copies carry their person; with enough people named there
// are none. Eight unseen people: with the restyles centred, four of them
// happened to meet both classifiers alike (82 moves of 96 each), where
// eight show the copies' gain (168 of 192 against 146).
TEST_F(Trainer, RestyledArraysFindMoreMovesOfUnseenPeople) {
    const onePersonAndOthers set = onePersonAnd(8);
    const std::vector<trainer::recordedMove>& moves = set.moves;
    auto recognisedOfOthers = [&](int restyledArrays, trainer::trainingReport* report) {
        trainer::trainerOptions options;
        options.restyledArrays = restyledArrays;
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        EXPECT_EQ(trainer::trainClassifier(moves, options, &c, report), trainer::trainResult::ok);
        if (!c) return -1;
        EXPECT_EQ(c->arrays.size(), moves.size() - 8 + static_cast<size_t>(report->restyledArrays));
        for (const zv::motion* a : c->arrays) {
            const zv::metadata* md = a->getMetadata();
            std::string person;
            if (md) {
                const auto tag = md->pm.stringProperties.find(Kiviq::string("person"));
                if (tag != md->pm.stringProperties.end()) person = tag->second.c_str();
            }
            EXPECT_EQ(person, moves[0].person) << "every array, copies too, keeps who performed it";
        }
        const int found = recognisedAmong(*c, set.others);
        Kiviq::kqDelete(c);
        return found;
    };
    trainer::trainingReport withReport, withoutReport;
    const int with = recognisedOfOthers(6, &withReport);
    const int without = recognisedOfOthers(0, &withoutReport);
    EXPECT_EQ(withReport.restyledArrays, 6 * 32);
    EXPECT_EQ(withoutReport.restyledArrays, 0);
    EXPECT_LE(withReport.unrelatedAccepted, 0.05f);
    EXPECT_LE(withReport.restyledAccepted, 0.05f);
    EXPECT_GT(with, without) << "of " << set.others.size() << " moves of unseen people";

    size_t arrays = 0;
    EXPECT_EQ(trainedOnEightPeople(&arrays).restyledArrays, 0);
    EXPECT_EQ(arrays, 64u);
}

// A recorded move as an atypical person would make it: the motion around
// the hold (the first samples, still) times size, the remote turned by tilt
// degrees about x.
std::vector<zvAccState> madeBy(const std::vector<zvAccState>& move, float size, float tilt) {
    float g[3] = {0.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < 4; ++k) {
        g[0] += move[k].accX / 4.0f;
        g[1] += move[k].accY / 4.0f;
        g[2] += move[k].accZ / 4.0f;
    }
    const float th = tilt * 3.14159265f / 180.0f, c = std::cos(th), s = std::sin(th);
    std::vector<zvAccState> out;
    for (const zvAccState& x : move) {
        const float a[3] = {g[0] + size * (x.accX - g[0]), g[1] + size * (x.accY - g[1]),
                            g[2] + size * (x.accZ - g[2])};
        out.push_back({a[0], c * a[1] - s * a[2], s * a[1] + c * a[2]});
    }
    return out;
}

// How a set of arrays moves: the median peak deviation from the mean
// acceleration (g) and how far the mean hold (the first samples, still)
// lies from level (degrees).
struct howTheyMove {
    float peak = 0.0f, holdOffLevel = 0.0f;
};
howTheyMove howTheyMoveOf(const std::vector<const zv::motion*>& arrays) {
    std::vector<float> peaks;
    float hold[3] = {0.0f, 0.0f, 0.0f};
    for (const zv::motion* m : arrays) {
        const size_t n = m->graw.size();
        float mean[3] = {0.0f, 0.0f, 0.0f}, first[3] = {0.0f, 0.0f, 0.0f};
        for (size_t k = 0; k < n; ++k) {
            const zvAccState& s = m->graw[k];
            mean[0] += s.accX / static_cast<float>(n);
            mean[1] += s.accY / static_cast<float>(n);
            mean[2] += s.accZ / static_cast<float>(n);
            if (k < 4) {
                first[0] += s.accX;
                first[1] += s.accY;
                first[2] += s.accZ;
            }
        }
        float peak = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            const zvAccState& s = m->graw[k];
            peak = std::max(peak, std::hypot(s.accX - mean[0], s.accY - mean[1], s.accZ - mean[2]));
        }
        peaks.push_back(peak);
        const float len = std::hypot(first[0], first[1], first[2]);
        for (int i = 0; i < 3; ++i) hold[i] += first[i] / len;
    }
    std::sort(peaks.begin(), peaks.end());
    howTheyMove h;
    h.peak = peaks[peaks.size() / 2];
    h.holdOffLevel = std::acos(hold[2] / std::hypot(hold[0], hold[1], hold[2])) * 180.0f / 3.14159265f;
    return h;
}

// Centred, the restyled copies are drawn around how people typically move,
// not around the person recorded: a person with small moves and one with large
// moves and the remote tilted further get copies whose peak deviation lies
// near the typical 1.4 g and whose holds lie near level, each person's from
// their own moves.
TEST_F(Trainer, RestyledCopiesCentreOnHowPeopleTypicallyMove) {
    trainer::generatorOptions o;
    o.people = 2;
    o.movesPerClass = 3;
    o.unrelatedMoves = 0;
    std::vector<trainer::recordedMove> moves = trainer::generateRecordings(o);
    struct Person {
        const char* tag;
        float size, tilt;
    };
    const Person people[] = {{"p0", 0.45f, 0.0f}, {"p1", 1.55f, 20.0f}};
    for (trainer::recordedMove& m : moves) {
        for (const Person& p : people) {
            if (m.person == p.tag) m.samples = madeBy(m.samples, p.size, p.tilt);
        }
    }
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    trainer::trainerOptions centred;
    centred.centreRestyles = true;
    ASSERT_EQ(trainer::trainClassifier(moves, centred, &c, &report), trainer::trainResult::ok) << report.detail;
    ASSERT_EQ(c->arrays.size(), moves.size() + static_cast<size_t>(report.restyledArrays));
    for (const Person& p : people) {
        SCOPED_TRACE(p.tag);
        std::vector<const zv::motion*> recorded, copies;
        for (size_t i = 0; i < c->arrays.size(); ++i) {
            const auto& tags = c->arrays[i]->getMetadata()->pm.stringProperties;
            if (std::string(tags.find(Kiviq::string("person"))->second.c_str()) != p.tag) continue;
            (i < moves.size() ? recorded : copies).push_back(c->arrays[i]);
        }
        ASSERT_EQ(copies.size(), 6 * recorded.size());
        const howTheyMove own = howTheyMoveOf(recorded), copied = howTheyMoveOf(copies);
        EXPECT_GT(std::fabs(std::log(own.peak / 1.4f)), std::log(1.5f)) << "the person recorded is atypical";
        EXPECT_LT(std::fabs(std::log(copied.peak / 1.4f)), std::log(1.3f)) << own.peak << " g recorded";
        EXPECT_LT(copied.holdOffLevel, 10.0f) << own.holdOffLevel << " degrees recorded";
    }
    Kiviq::kqDelete(c);
}

// Two arrays of a class meet their class's held-out moves alike, but the
// other class's moves crowd one and lie far from the other: the crowded
// array takes the tighter valid score. Without the room before the
// negatives both would get the same one, and an inverted room would loosen
// the crowded array. Arrays 0 and 1 are class 0 (folds 0 and 1), 2 and 3
// class 1; item k is array k's own move.
TEST(TrainerCalibration, ArrayCrowdedByOtherMovesTakesTheTighterValidScore) {
    trainer::calibrationInput in;
    in.classes = 2;
    in.arrayClass = {0, 0, 1, 1};
    in.arrayFold = {0, 1, 0, 1};
    in.itemClass = {0, 0, 1, 1};
    in.itemKind = std::vector<int>(4, trainer::ownMove);
    in.itemFold = {0, 1, 0, 1};
    in.itemSource = std::vector<int>(4, -1);
    // acceptAt, arrays x items; an array judges the other fold's items only.
    in.acceptAt = {
        0.1f, 1.0f, 0.1f, 9.0f,  // array 0: its class's move at 1, the other class's far
        1.0f, 0.1f, 2.0f, 0.1f,  // array 1: its class's move at 1, the other class's near
        0.1f, 9.0f, 0.1f, 1.0f,  // array 2
        9.0f, 0.1f, 1.0f, 0.1f,  // array 3
    };
    in.scores = in.acceptAt;
    const trainer::calibrationResult r = trainer::calibrate(in);
    ASSERT_EQ(r.arrayScale.size(), 4u);
    ASSERT_EQ(r.arrayValid.size(), 4u);
    const float far = r.arrayValid[0], crowded = r.arrayValid[1];
    EXPECT_LT(crowded, far);
    EXPECT_LT(crowded, 2.0f) << "the crowded array still rejects the other class's move";
    EXPECT_GT(far, 1.0f) << "the far array accepts its class's move";
    EXPECT_FLOAT_EQ(r.arrayScale[2], r.arrayScale[3]) << "class 1's arrays meet alike";
}

// The coverage step, array by array from the class factors' valid scores
// (1 each). Array 0 (class 0) rejects four of its class's moves just above
// its valid score that no other array accepts: it is raised over them,
// unless an unrelated move lies among them and the target allows none;
// then the two own moves below the unrelated move gain too little over one
// person's folds, and enough where the folds are people. Array 1
// (class 1) takes four class-0 moves from array 2 (class 0) with a lower
// score: it is cut below them, above its own class's moves. Arrays are of
// fold 0, the moves judged of fold 1; items 0 to 2 are the arrays' own.
TEST(TrainerCalibration, CoverageRaisesAndCutsArraysWhereMovesAreWonOrLost) {
    struct Case {
        const char* why;
        bool unrelatedInTheWay, foldsByPerson;
    };
    for (const Case& k : {Case{"nothing in the way", false, false},
                          Case{"an unrelated move in the way", true, false},
                          Case{"an unrelated move in the way, folds by person", true, true}}) {
        SCOPED_TRACE(k.why);
        trainer::calibrationInput in;
        in.classes = 2;
        in.foldsByPerson = k.foldsByPerson;
        in.arrayClass = {0, 1, 0};
        in.arrayFold = {0, 0, 0};
        in.itemClass = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, -1};
        in.itemKind = std::vector<int>(14, trainer::ownMove);
        in.itemKind[13] = k.unrelatedInTheWay ? trainer::unrelatedMove : trainer::ownMove;
        in.itemClass[13] = k.unrelatedInTheWay ? -1 : 1;  // else a class-1 move far from array 0
        in.itemFold = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        in.itemSource = std::vector<int>(14, -1);
        const size_t items = in.itemClass.size();
        in.acceptAt.assign(3 * items, 9.0f);
        const float raiseAt[] = {1.05f, 1.1f, 1.15f, 1.2f};
        for (size_t j = 0; j < 4; ++j) in.acceptAt[0 * items + 3 + j] = raiseAt[j];
        in.acceptAt[0 * items + 13] = k.unrelatedInTheWay ? 1.12f : 9.0f;
        in.scores = in.acceptAt;
        for (size_t j = 7; j < 11; ++j) {
            in.acceptAt[1 * items + j] = 0.8f + 0.02f * static_cast<float>(j - 7);
            in.scores[1 * items + j] = 0.5f;
            in.acceptAt[2 * items + j] = 0.9f;
            in.scores[2 * items + j] = 0.7f;
        }
        in.acceptAt[1 * items + 11] = in.scores[1 * items + 11] = 0.3f;
        in.acceptAt[1 * items + 12] = in.scores[1 * items + 12] = 0.35f;

        const std::vector<float> valid = trainer::placeByCoverage(in, {1, 1, 1}, {1.0f, 1.0f, 1.0f});
        ASSERT_EQ(valid.size(), 3u);
        if (k.unrelatedInTheWay && k.foldsByPerson) {
            EXPECT_GT(valid[0], 1.1f) << "raised over the two own moves below the unrelated move";
            EXPECT_LT(valid[0], 1.12f) << "still rejects the unrelated move";
        } else if (k.unrelatedInTheWay) {
            EXPECT_FLOAT_EQ(valid[0], 1.0f);
        } else {
            EXPECT_GT(valid[0], 1.2f) << "raised over its class's four moves";
            EXPECT_LE(valid[0], 1.3f) << "never above 1.3 times where it started";
        }
        EXPECT_LT(valid[1], 0.8f) << "cut below the other class's moves it took";
        EXPECT_GT(valid[1], 0.35f) << "its own class's moves still accepted";
        EXPECT_FLOAT_EQ(valid[2], 1.0f);
    }
}

// From item `first` on, over the input's arrays: each class's moves need 1
// from their own class's arrays and 6 from the others'; the unrelated ones
// (class -1) become one pseudo-person's (fold 3), their needs left as set.
void placeHeldOutItems(trainer::calibrationInput& in, size_t first) {
    const size_t items = in.itemClass.size();
    for (size_t j = first; j < items; ++j) {
        const int cls = in.itemClass[j];
        if (cls < 0) {
            in.itemKind[j] = trainer::restyledUnrelated;
            in.itemFold[j] = 3;
            continue;
        }
        for (size_t i = 0; i < in.arrayClass.size(); ++i)
            in.acceptAt[i * items + j] = in.arrayClass[i] == cls ? 1.0f : 6.0f;
    }
}

// Under the plain score over one person's folds, a class keeps little room
// beyond its own moves, another class's restyled copy does not bound it,
// and no step of the target cuts it below its own moves. Class 0 (array
// 0) takes its one outlying own move (ratio 3) when nothing but other
// moves lie beyond, but one person's plain-score classes stop at 1.4 times
// what 85% of their own moves need (1); a class-1 copy (array 2, a restyle
// of array 1's move) lies at 1.1, just beyond class 0's own moves, and
// counts only where the rules do not act. Two pseudo-people's unrelated
// moves lie among class 1's own moves (0.9 against 1; one allowed of 20):
// rejecting them would cost class 1 all 40 of its own moves, 20 a
// negative, more than the rules let a step cost. Folds by person or the
// direction-weighted score keep both as placed and cut class 1. Arrays of
// folds 0 and 1, whose scales are their own moves' 1; every other item held
// out.
TEST(TrainerCalibration, PlainScoreOverOnePersonKeepsItsClassesNearTheirOwnMoves) {
    struct Case {
        const char* why;
        bool euclidean, foldsByPerson, onePersonRules;
    };
    for (const Case& k : {Case{"plain score, one person", true, false, true},
                          Case{"direction-weighted score, one person", false, false, false},
                          Case{"plain score, folds by person", true, true, false}}) {
        SCOPED_TRACE(k.why);
        trainer::calibrationInput in;
        in.classes = 2;
        in.euclideanScore = k.euclidean;
        in.foldsByPerson = k.foldsByPerson;
        in.arrayClass = {0, 1, 1};
        in.arrayFold = {0, 1, 1};
        in.arrayOrigin = {0, 1, 1};
        // Items: the arrays' own moves (item 2 the copy's), 41 held-out
        // moves of class 0 (the last the outlier), 40 of class 1, 20
        // pseudo-people's unrelated.
        in.itemClass = {0, 1, 1};
        for (int j = 0; j < 41; ++j) in.itemClass.push_back(0);
        for (int j = 0; j < 40; ++j) in.itemClass.push_back(1);
        for (int j = 0; j < 20; ++j) in.itemClass.push_back(-1);
        const size_t items = in.itemClass.size();
        in.itemKind.assign(items, trainer::ownMove);
        in.itemFold.assign(items, 2);
        in.itemFold[0] = 0;
        in.itemFold[1] = in.itemFold[2] = 1;
        in.itemSource.assign(items, -1);
        in.itemSource[2] = 1;
        in.acceptAt.assign(3 * items, 9.0f);
        in.acceptAt[1 * items + 0] = in.acceptAt[2 * items + 0] = 6.0f;
        in.acceptAt[0 * items + 1] = 6.0f;
        in.acceptAt[0 * items + 2] = 1.1f;  // the class-1 copy near class 0
        placeHeldOutItems(in, 3);
        in.acceptAt[0 * items + 43] = 3.0f;  // class 0's outlier
        in.acceptAt[1 * items + 84] = in.acceptAt[1 * items + 85] = 0.9f;
        in.scores = in.acceptAt;

        const trainer::calibrationResult r = trainer::calibrate(in);
        ASSERT_EQ(r.classFactor.size(), 2u);
        for (size_t i = 0; i < 3; ++i) ASSERT_FLOAT_EQ(r.arrayScale[i], 1.0f) << "array " << i;
        EXPECT_GT(r.classFactor[0], 1.0f) << "accepts its own moves";
        if (k.onePersonRules) {
            EXPECT_GT(r.classFactor[0], 1.1f) << "the other class's copy left out";
            EXPECT_LE(r.classFactor[0], 1.4f) << "stops short of its outlier";
            EXPECT_GT(r.classFactor[1], 1.0f) << "keeps its own moves among the unrelated ones";
            EXPECT_LE(r.classFactor[1], 1.4f) << "stops short of the other class's moves";
        } else {
            EXPECT_LT(r.classFactor[0], 1.1f) << "stops before the other class's copy";
            EXPECT_LE(r.classFactor[1], 0.9f) << "rejects the unrelated moves, its own moves with them";
        }
    }
}

// Over one person's folds under the plain score the class factors are
// placed against the recorded moves' arrays and the first six copy sets
// only: a copy of a seventh set (array 1) that lies near a pseudo-person's
// unrelated move (1.2, where the recorded array needs 2) does not pull its
// class's factor below it; the target still judges with every array (one
// negative of twenty accepted, as allowed). In the sixth set, or where the
// folds are people, it does. Scales and rooms alike (1 and 6).
TEST(TrainerCalibration, OnePersonFactorsArePlacedOnTheFirstSixCopySets) {
    struct Case {
        const char* why;
        int copySet;
        bool foldsByPerson, placedWithout;
    };
    for (const Case& k : {Case{"seventh set, one person", 6, false, true},
                          Case{"sixth set, one person", 5, false, false},
                          Case{"seventh set, folds by person", 6, true, false}}) {
        SCOPED_TRACE(k.why);
        trainer::calibrationInput in;
        in.classes = 2;
        in.euclideanScore = true;
        in.foldsByPerson = k.foldsByPerson;
        in.arrayClass = {0, 0, 1};
        in.arrayFold = {0, 0, 1};
        in.arrayOrigin = {0, 0, 2};
        in.arrayCopySet = {-1, k.copySet, -1};
        // Items: the arrays' own moves (item 1 the copy's), 40 held-out moves
        // of class 0, 10 of class 1, 20 pseudo-people's unrelated moves.
        in.itemClass = {0, 0, 1};
        for (int j = 0; j < 40; ++j) in.itemClass.push_back(0);
        for (int j = 0; j < 10; ++j) in.itemClass.push_back(1);
        for (int j = 0; j < 20; ++j) in.itemClass.push_back(-1);
        const size_t items = in.itemClass.size();
        in.itemKind.assign(items, trainer::ownMove);
        in.itemFold.assign(items, 2);
        in.itemFold[0] = in.itemFold[1] = 0;
        in.itemFold[2] = 1;
        in.itemSource.assign(items, -1);
        in.itemSource[1] = 0;
        in.acceptAt.assign(3 * items, 9.0f);
        placeHeldOutItems(in, 0);
        const size_t near = items - 20;
        in.acceptAt[0 * items + near] = 2.0f;
        in.acceptAt[1 * items + near] = 1.2f;
        in.scores = in.acceptAt;

        const trainer::calibrationResult r = trainer::calibrate(in);
        ASSERT_EQ(r.classFactor.size(), 2u);
        for (size_t i = 0; i < 3; ++i) ASSERT_FLOAT_EQ(r.arrayScale[i], 1.0f) << "array " << i;
        if (k.placedWithout) {
            EXPECT_GT(r.classFactor[0], 1.2f) << "placed without the seventh set";
            EXPECT_LE(r.classFactor[0], 1.4f) << "within its own moves' room";
        } else {
            EXPECT_GT(r.classFactor[0], 1.0f) << "accepts its own moves";
            EXPECT_LT(r.classFactor[0], 1.2f) << "stops before the copy's negative";
        }
    }
}

// The score kind follows the folds unless asked for: plain over one
// person's folds, direction-weighted where people are the folds. Under the
// plain score over one person's folds the unrelated moves are restyled in
// every copy set's style too (held out with the pseudo-people's); not under
// the direction-weighted score, nor where the folds are people. The copy
// sets follow the folds whatever the kind: twelve over one person's folds,
// six where people are the folds.
TEST_F(Trainer, ScoreKindAndCopyStyledUnrelatedMovesFollowTheFolds) {
    const onePersonAndOthers set = onePersonAnd(0);
    std::vector<trainer::recordedMove> twoNamed = set.moves;
    for (size_t k = 0; k < twoNamed.size(); k += 2) twoNamed[k].person = "p9";
    using trainer::scoreKind;
    struct Case {
        const char* why;
        scoreKind score;
        const std::vector<trainer::recordedMove>& moves;
        bool plain;
        int copySets;
        int restyled;
    };
    const int pseudoPeople = 8 * (8 * 4 + 8);
    for (const Case& k :
         {Case{"by folds, one person", scoreKind::byFolds, set.moves, true, 12, pseudoPeople + 12 * 8},
          Case{"by folds, two people", scoreKind::byFolds, twoNamed, false, 6, pseudoPeople},
          Case{"plain asked, one person", scoreKind::plain, set.moves, true, 12, pseudoPeople + 12 * 8},
          Case{"direction-weighted asked, one person", scoreKind::directionWeighted, set.moves, false, 12,
               pseudoPeople},
          Case{"plain asked, two people", scoreKind::plain, twoNamed, true, 6, pseudoPeople}}) {
        SCOPED_TRACE(k.why);
        trainer::trainerOptions options;
        options.score = k.score;
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        trainer::trainingReport report;
        ASSERT_EQ(trainer::trainClassifier(k.moves, options, &c, &report), trainer::trainResult::ok);
        EXPECT_EQ(report.plainScore, k.plain);
        const bool plainKind = dynamic_cast<zv::gaussianXMotionClassifierImpl<zv::scoreByValue>*>(c) != nullptr;
        EXPECT_EQ(plainKind, k.plain) << "the classifier's kind is the one reported";
        EXPECT_EQ(report.restyledMoves, k.restyled);
        EXPECT_EQ(report.restyledArrays, k.copySets * 32);
        EXPECT_LE(report.restyledAccepted, 0.05f);
        Kiviq::kqDelete(c);
    }
}

TEST_F(Trainer, FoldsFollowThePeopleOrTheMoves) {
    trainer::generatorOptions o;
    o.people = 1;
    o.movesPerClass = 6;
    std::vector<trainer::recordedMove> moves = trainer::generateRecordings(o);
    trainer::trainerOptions options;
    options.folds = 3;
    options.arraysPerClass = 2;
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    ASSERT_EQ(trainer::trainClassifier(moves, options, &c, &report), trainer::trainResult::ok);
    EXPECT_FALSE(report.foldsByPerson) << "one person: folds over the moves";
    EXPECT_EQ(report.folds, 3);
    EXPECT_EQ(c->arrays.size(), 16u) << "two arrays per class kept";
    for (const trainer::classReport& k : report.classes) EXPECT_EQ(k.arrays, 2);
    EXPECT_EQ(zv::checkClassifier(*c), zv::classifierFault::none);
    Kiviq::kqDelete(c);
}

TEST_F(Trainer, BadRecordingsAreRefusedWithAReason) {
    const zvAccState still{0.0f, 0.0f, 1.0f};
    const std::vector<zvAccState> move = trainer::generateRecordings({})[0].samples;
    auto with = [&](std::vector<zvAccState> samples, size_t at, float value) {
        samples[at].accY = value;
        return samples;
    };
    struct Case {
        const char* why;
        std::vector<trainer::recordedMove> moves;
        trainer::trainerOptions options;
        trainer::trainResult wanted;
    };
    trainer::trainerOptions negativePseudoPeople;
    negativePseudoPeople.pseudoPeople = -1;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no moves", {}, {}, trainer::trainResult::noMoves},
        {"only unrelated moves", {{"none", "", move}, {"none", "", move}}, {}, trainer::trainResult::noMoves},
        {"one class", {{"a", "", move}, {"a", "", move}}, {}, trainer::trainResult::oneClass},
        {"an empty move", {{"a", "", move}, {"b", "", {}}}, {}, trainer::trainResult::emptyMove},
        {"a NaN sample", {{"a", "", move}, {"b", "", with(move, 5, nan)}}, {}, trainer::trainResult::nonFinite},
        {"an infinite sample", {{"a", "", with(move, 0, -inf)}, {"b", "", move}}, {}, trainer::trainResult::nonFinite},
        {"a move too short to reduce", {{"a", "", move}, {"b", "", {still}}}, {}, trainer::trainResult::tooShort},
        {"a target of 1", {{"a", "", move}, {"b", "", move}}, {1.0f}, trainer::trainResult::badOptions},
        {"one fold", {{"a", "", move}, {"b", "", move}}, {0.05f, 1}, trainer::trainResult::badOptions},
        {"negative pseudo-people", {{"a", "", move}, {"b", "", move}}, negativePseudoPeople,
         trainer::trainResult::badOptions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zv::gaussianXWithTablesMotionClassifier* out = nullptr;
        trainer::trainingReport report;
        EXPECT_EQ(trainer::trainClassifier(c.moves, c.options, &out, &report), c.wanted);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(report.detail.empty());
    }
}

}  // namespace
