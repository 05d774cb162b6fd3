// The trainer: the classifier it writes reads back through the flat
// interface and the file check and recognises its training moves; each
// class keeps its floor on its folds beside a mirror-image neighbour, and a
// floor that lets other moves in is reported; an array stops before the
// nearest move it must refuse; folds follow the people named; bad
// recordings are refused with a reason; training 2,000 moves stays within
// its memory and time.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // every move an array, but those that accept none of their class's
    // moves before a move they must refuse
    size_t trained = 0;
    for (const trainer::classReport& k : report.classes) trained += static_cast<size_t>(k.arrays);
    ASSERT_EQ(gx.arrays.size(), trained);
    EXPECT_GE(trained, 8u * 3u * 2u * 3u / 4u);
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
        EXPECT_STREQ(gx.arrays[i]->getName(), gx.getLabelNames()->names[static_cast<size_t>(gx.arrays[i]->classID)].c_str());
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
    }
    // A move whose array is kept meets it at a score of 0; the others meet
    // their class's other arrays.
    EXPECT_GE(recognised, static_cast<int>(trained)) << "a move of the training set matches its own array";
    zvDeleteClassifier(c);
}

// The held-out alignments of a set of moves, as the trainer makes them (the
// still stretches left out): every move an array, folds by person.
trainer::calibrationInput inputOf(const std::vector<trainer::recordedMove>& moves,
                                  const std::vector<std::string>& classes, float floor) {
    trainer::calibrationInput in;
    in.classes = static_cast<int>(classes.size());
    in.recognitionFloor = floor;
    in.foldsByPerson = true;
    std::vector<zv::embeddedMotion*> recorded;
    std::vector<const zv::motion*> arrays;
    std::vector<const Kiviq::matrixDynamic<float>*> tables;
    std::vector<std::vector<zvAccState>> items;
    auto personOf = [](const trainer::recordedMove& m) { return std::stoi(m.person.substr(1)); };
    for (const trainer::recordedMove& m : moves) {
        const int c = static_cast<int>(std::find(classes.begin(), classes.end(), m.className) - classes.begin());
        if (c == in.classes) continue;
        recorded.push_back(trainer::recordMove(m.samples, static_cast<short>(c), m.className));
        arrays.push_back(recorded.back());
        tables.push_back(trainer::directionTable(*recorded.back()));
        in.arrayClass.push_back(c);
        in.arrayFold.push_back(personOf(m));
        items.push_back(trainer::reduceForClassification(m.samples));
        in.itemClass.push_back(c);
        in.itemKind.push_back(trainer::ownMove);
        in.itemFold.push_back(personOf(m));
        in.itemSource.push_back(-1);
    }
    for (const trainer::recordedMove& m : moves) {
        if (m.className != trainer::kUnrelated) continue;
        items.push_back(trainer::reduceForClassification(m.samples));
        in.itemClass.push_back(-1);
        in.itemKind.push_back(trainer::unrelatedMove);
        in.itemFold.push_back(personOf(m));
        in.itemSource.push_back(-1);
    }
    trainer::alignmentScores a = trainer::scoreMatrix(arrays, tables, items, true);
    in.scores = std::move(a.score);
    in.acceptAt = std::move(a.needed);
    for (size_t k = 0; k < in.scores.size(); ++k) in.acceptAt[k] = std::max(in.acceptAt[k], in.scores[k]);
    for (const zv::embeddedMotion* m : recorded) Kiviq::kqDelete(const_cast<zv::embeddedMotion*>(m));
    for (const Kiviq::matrixDynamic<float>* t : tables) Kiviq::kqDelete(const_cast<Kiviq::matrixDynamic<float>*>(t));
    return in;
}

// Per class, the share of its moves the placed valid scores recognise on
// the folds: each move decided by the kept arrays of other people, the
// accepting array of lowest score winning, as the library decides.
std::vector<float> recognisedOnTheFolds(const trainer::calibrationInput& in, const trainer::calibrationResult& r) {
    const size_t items = in.itemClass.size();
    std::vector<float> found(static_cast<size_t>(in.classes), 0.0f), count = found;
    for (size_t j = 0; j < items; ++j) {
        if (in.itemClass[j] < 0) continue;
        float best = FLT_MAX;
        int decided = -1;
        for (size_t i = 0; i < in.arrayClass.size(); ++i) {
            if (!r.kept[i] || in.arrayFold[i] == in.itemFold[j]) continue;
            if (in.acceptAt[i * items + j] < r.arrayValid[i] && in.scores[i * items + j] < best) {
                best = in.scores[i * items + j];
                decided = in.arrayClass[i];
            }
        }
        count[static_cast<size_t>(in.itemClass[j])] += 1.0f;
        found[static_cast<size_t>(in.itemClass[j])] += decided == in.itemClass[j];
    }
    for (size_t c = 0; c < found.size(); ++c) found[c] /= count[c];
    return found;
}

// Valid scores that accept everything: the plain nearest search.
trainer::calibrationResult everyArrayAcceptingAll(const trainer::calibrationInput& in) {
    trainer::calibrationResult r;
    r.kept.assign(in.arrayClass.size(), 1);
    r.arrayValid.assign(in.arrayClass.size(), FLT_MAX);
    return r;
}

// Mirror-image pairs (thrusts left and right, up and down) of four people
// whose paths differ in shape, and an unrelated diagonal thrust between two
// of them: each class keeps its floor on the folds whatever crowds it, and
// a floor the neighbours make costly is reported with what crowds it.
class MirrorPairs : public Trainer {
protected:
    static std::vector<trainer::recordedMove> moves() {
        trainer::generatorOptions o;
        o.harder = true;
        o.people = 4;
        o.movesPerClass = 3;
        o.unrelatedMoves = 6;
        std::vector<trainer::recordedMove> all = trainer::generateRecordings(o);
        std::erase_if(all, [](const trainer::recordedMove& m) {
            return m.className != trainer::kUnrelated && m.className.rfind("thrust_", 0) != 0;
        });
        return all;
    }
    const std::vector<std::string> classes{"thrust_left", "thrust_right", "thrust_up", "thrust_down"};
};

TEST_F(MirrorPairs, EachClassKeepsItsFloorOnItsFolds) {
    const std::vector<trainer::recordedMove> set = moves();
    // (A floor of every move cannot hold here: some moves lie nearer to
    // their mirror's arrays than to any of their own; the report says so.)
    for (float floor : {0.5f, 0.9f}) {
        SCOPED_TRACE(floor);
        const trainer::calibrationInput in = inputOf(set, classes, floor);
        const trainer::calibrationResult r = trainer::calibrate(in);
        const std::vector<float> found = recognisedOnTheFolds(in, r);
        const std::vector<float> nearest = recognisedOnTheFolds(in, everyArrayAcceptingAll(in));
        for (size_t c = 0; c < classes.size(); ++c) {
            SCOPED_TRACE(classes[c]);
            // A move whose nearest array is another class's can be won only
            // by cutting that class, whose own floor may need it.
            EXPECT_GE(found[c] + 1e-6f, std::min(floor, nearest[c])) << "never traded away to keep other moves out";
            // Taken in as far as the floor allows: within one move of it
            // (12 moves a class), unless another class's moves force more.
            EXPECT_LE(found[c], floor + 2.0f / 12.0f);
        }
    }
}

TEST_F(MirrorPairs, AFloorThatLetsMovesInIsReportedWithWhatCrowdsIt) {
    trainer::trainerOptions options;
    options.recognitionFloor = 1.0f;
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    ASSERT_EQ(trainer::trainClassifier(moves(), options, &c, &report), trainer::trainResult::ok) << report.detail;
    int reported = 0;
    for (const trainer::classReport& k : report.classes) {
        SCOPED_TRACE(k.name);
        if (!k.floorWins) continue;
        ++reported;
        // The crowd is counted on moves of people the placement never saw;
        // what the floor let in on the training set need not repeat there,
        // but the estimate and the crowd agree with each other.
        int lost = 0;
        for (const auto& [name, n] : k.losesTo) {
            EXPECT_NE(name, k.name);
            EXPECT_GT(n, 0);
            lost += n;
        }
        EXPECT_LE(static_cast<float>(lost) / static_cast<float>(k.moves), 1.0f - k.recognised - k.rejected + 1e-5f);
    }
    EXPECT_GT(reported, 0) << "every thrust lies near its mirror, the unrelated diagonal or a still hand";
    // Below the floor on people it never saw, a class names where its moves go.
    for (const trainer::classReport& k : report.classes) {
        SCOPED_TRACE(k.name);
        if (k.recognised < 1.0f) {
            EXPECT_TRUE(!k.losesTo.empty() || k.rejected > 0.0f);
        }
    }
    EXPECT_EQ(report.unrelatedMoves, 24);
    Kiviq::kqDelete(c);
}

// Rule 2 on a fixture of one class's array and what it meets: the valid
// score falls in the middle (geometrically) of the gap between the last own
// move below the nearest move it must not take and that move.
TEST(TrainerCalibration, AnArrayStopsMidwayBeforeTheNearestMoveItMustRefuse) {
    trainer::calibrationInput in;
    in.classes = 2;
    in.recognitionFloor = 0.0f;
    // arrays 0 (class 0, person 0) and 1 (class 1, person 1); items: the two
    // arrays' moves, then a move of class 0 by person 1, an unrelated move
    // by person 1
    in.arrayClass = {0, 1};
    in.arrayFold = {0, 1};
    in.itemClass = {0, 1, 0, -1};
    in.itemKind = {trainer::ownMove, trainer::ownMove, trainer::ownMove, trainer::unrelatedMove};
    in.itemFold = {0, 1, 1, 1};
    in.itemSource = {-1, -1, -1, -1};
    in.scores = {0.0f, 3.0f, 0.5f, 2.0f,   // array 0
                 3.0f, 0.0f, 3.0f, 4.0f};  // array 1
    in.acceptAt = in.scores;
    const trainer::calibrationResult r = trainer::calibrate(in);
    EXPECT_FLOAT_EQ(r.arrayValid[0], std::sqrt(0.5f * 2.0f)) << "between its own move (0.5) and the unrelated (2)";
    EXPECT_EQ(r.unrelatedMoves, 1);
}

// However high the floor, no array is raised past a still stretch: a remote
// held still is no move. Class 0's second held-out move lies beyond one.
TEST(TrainerCalibration, NoFloorRaisesAnArrayPastAStillStretch) {
    trainer::calibrationInput in;
    in.classes = 2;
    in.recognitionFloor = 1.0f;
    in.arrayClass = {0, 1};
    in.arrayFold = {0, 1};
    // items: the arrays' own moves, two moves of class 0 by person 1, and
    // the still stretch cut from array 1's move
    in.itemClass = {0, 1, 0, 0, -1};
    in.itemKind = {trainer::ownMove, trainer::ownMove, trainer::ownMove, trainer::ownMove, trainer::stillStretch};
    in.itemFold = {0, 1, 1, 1, 1};
    in.itemSource = {-1, -1, -1, -1, 1};
    in.scores = {0.0f, 5.0f, 1.0f, 3.0f, 2.0f,   // array 0
                 5.0f, 0.0f, 5.0f, 5.0f, 0.5f};  // array 1
    in.acceptAt = in.scores;
    const trainer::calibrationResult r = trainer::calibrate(in);
    EXPECT_LT(r.arrayValid[0], 2.0f) << "the still stretch stays out";
    EXPECT_GT(r.arrayValid[0], 1.0f) << "the nearer own move is accepted";
}

// The training memory and time stay bounded: 2,000 moves of 25 people
// trained in a child process, its peak resident memory and processor time
// read by the parent. Under the sanitizers (shadow memory, slower code) the
// figures mean nothing; the release build runs it (scripts/test.sh).
TEST(TrainerBounds, TwoThousandMovesTrainWithinAGigabyteAndAMinute) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "measured by the release build";
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        zvOpenMemoryCallback([](unsigned long size) { return std::malloc(size ? size : 1); },
                             [](void* block) { std::free(block); });
        trainer::generatorOptions o;
        o.people = 25;
        o.movesPerClass = 10;
        const std::vector<trainer::recordedMove> moves = trainer::generateRecordings(o);
        zv::gaussianXWithTablesMotionClassifier* c = nullptr;
        trainer::trainingReport report;
        const bool ok = moves.size() == 2000 && trainer::trainClassifier(moves, {}, &c, &report) == trainer::trainResult::ok;
        Kiviq::kqDelete(c);
        zvClose();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage used{};
    ASSERT_EQ(wait4(child, &status, 0, &used), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child trained";
    EXPECT_LT(used.ru_maxrss, 1024L * 1024L) << "peak resident kilobytes";
    const double seconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(seconds, 60.0) << "processor seconds";
#endif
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
    trainer::trainerOptions negativeArrays;
    negativeArrays.arraysPerClass = -1;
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
        {"a floor above 1", {{"a", "", move}, {"b", "", move}}, {1.5f}, trainer::trainResult::badOptions},
        {"a floor that is not a number", {{"a", "", move}, {"b", "", move}}, {nan}, trainer::trainResult::badOptions},
        {"one fold", {{"a", "", move}, {"b", "", move}}, {0.9f, 1}, trainer::trainResult::badOptions},
        {"negative arrays per class", {{"a", "", move}, {"b", "", move}}, negativeArrays,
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
