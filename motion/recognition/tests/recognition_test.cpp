// The whole recognition road on synthetic moves: a classifier trained by the
// trainer is written, read back and checked, then classifies fresh moves of
// each class to their class and rejects moves unlike any of them. Also: a
// classification allocates nothing per sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "motion/recognition/accuracy.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/reducer.h"
#include "motion/recognition/tests/support/trained_classifier.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/synthetic_moves.h"

namespace {

using recogtest::moveShape;

// These tests run training, storage and classification together on generated moves with fixed
// random seeds, so a failure repeats. The first test trains a classifier, checks it, writes it to
// bytes, deletes it and works on with the one read back. The second feeds a trained classifier by
// hand, one reduced sample at a time, and compares the host's allocation count before and after.
// Class numbers in the expectations are positions in the list of shapes handed to trainingSet.
class Recognition : public recogtest::kitTest {};

// The class at position k gets the exact template of shapes[k] first and then movesPerClass - 1
// varied copies, so four shapes with 5 moves give 20 moves. One generator serves all classes in
// turn, which means that adding a shape or a move changes the variations drawn after it.
std::vector<recogtest::trainingClass> trainingSet(const std::vector<moveShape>& shapes, int movesPerClass,
                                                  unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<recogtest::trainingClass> classes;
    for (size_t k = 0; k < shapes.size(); ++k) {
        recogtest::trainingClass c;
        c.name = "move" + std::to_string(k);
        c.moves.push_back(recogtest::templateMove(shapes[k]));
        for (int i = 1; i < movesPerClass; ++i) c.moves.push_back(recogtest::variedMove(shapes[k], rng));
        classes.push_back(c);
    }
    return classes;
}

// fault starts as unreadable, so a reader that returned without setting it would fail the
// expectation. The check doesn't stop the test: the caller must still test the result for null and
// delete it.
zv::motionClassifier* readBack(const std::vector<char>& bytes) {
    zv::classifierFault fault = zv::classifierFault::unreadable;
    zv::motionClassifier* c = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    EXPECT_EQ(fault, zv::classifierFault::none) << zv::classifierFaultName(fault);
    return c;
}

TEST_F(Recognition, TrainedClassifierRecognisesFreshMovesAfterTheFile) {
    struct Case {
        const char* why;
        std::vector<moveShape> shapes;
        bool fancy;
        bool segmenter;
    };
    const Case cases[] = {
        {"four classes, fancy score",
         {moveShape::swingX, moveShape::swingY, moveShape::circleXY, moveShape::liftZ}, true, false},
        {"three classes, plain score", {moveShape::swingX, moveShape::circleXY, moveShape::liftZ}, false, false},
        {"four classes with intermediate confidences",
         {moveShape::swingX, moveShape::swingY, moveShape::circleXY, moveShape::liftZ}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        recogtest::trainingOptions options;
        options.trainer.score = c.fancy ? trainer::scoreKind::directionWeighted : trainer::scoreKind::plain;
        options.withSegmenter = c.segmenter;
        zv::gaussianXWithTablesMotionClassifier* built = recogtest::trainClasses(trainingSet(c.shapes, 5, 1), options);
        ASSERT_EQ(zv::checkClassifier(*built), zv::classifierFault::none);
        const std::vector<char> bytes = recogtest::writeClassifier(*built);
        // The trained object is gone before the bytes are read, so the classifier used below has
        // to stand on the stored form alone.
        Kiviq::kqDelete(built);
        ASSERT_FALSE(bytes.empty());

        zv::motionClassifier* classifier = readBack(bytes);
        ASSERT_NE(classifier, nullptr);
        classifier->setCalcMotionAccuracy(true);
        // A seed other than the training set's 1 makes these moves differ from the ones learned.
        std::mt19937 rng(2);
        for (size_t k = 0; k < c.shapes.size(); ++k) {
            for (int i = 0; i < 6; ++i) {
                SCOPED_TRACE(testing::Message() << "class " << k << " move " << i);
                float accuracy = 0.0f;
                EXPECT_EQ(recogtest::classifyMove(*classifier, recogtest::variedMove(c.shapes[k], rng), &accuracy),
                          static_cast<short>(k));
                EXPECT_GT(accuracy, 0.0f);
                EXPECT_LE(accuracy, 1.0f);
            }
        }
        // Neither shape is in the training set of any case, so the right answer is the
        // undetermined class and not the nearest one.
        for (moveShape unrelated : {moveShape::stillness, moveShape::shakeZ}) {
            SCOPED_TRACE(static_cast<int>(unrelated));
            EXPECT_EQ(recogtest::classifyMove(*classifier, recogtest::variedMove(unrelated, rng)), zvUndeterminedClass);
        }
        Kiviq::kqDelete(classifier);
    }
}

TEST_F(Recognition, ClassifyingAllocatesNothingPerSample) {
    recogtest::trainingOptions options;
    options.withSegmenter = true;  // the confidences are recomputed after every sample too
    zv::gaussianXWithTablesMotionClassifier* c = recogtest::trainClasses(
        trainingSet({moveShape::swingX, moveShape::swingY, moveShape::liftZ}, 4, 3), options);
    std::mt19937 rng(4);
    // The second round gets back the state that the first one freed, so the order of freeState and
    // the next allocateState matters here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first classification (new state)" : "second (recycled state)");
        const long beforeState = recogtest::host.allocations;
        zv::motionClassificationState* state = c->allocateState();
        if (round == 0) {
            EXPECT_GT(recogtest::host.allocations, beforeState) << "a new state sizes its lists";
        } else {
            EXPECT_EQ(recogtest::host.allocations, beforeState) << "a recycled state is reset in place";
        }

        const std::vector<zvAccState> move = recogtest::variedMove(moveShape::swingY, rng);
        zv::errorEngine reducer;
        const long before = recogtest::host.allocations;
        int elements = 0;
        for (const zvAccState& s : move) {
            // Most samples just extend the reducer's current run. Only a finished run yields an
            // element for the classifier.
            if (!reducer.write(s, false)) continue;
            reducer.takeOutput();
            const zv::motionElement e(reducer.output());
            int progress = 0;
            // processElement may stop when its budget is used up. It is then called again with the
            // same element and a fresh budget, while progress carries on from where it stopped, so
            // progress must start at 0 for each new element.
            for (;;) {
                int budget = c->getProcessingLimit();
                if (c->processElement(state, e, progress, budget, false)) break;
            }
            // The scores and the time are asked for after each element and thrown away, to bring
            // their cost into the allocation count.
            c->getClassScores(*state);
            c->getClassTime(*state, 1);
            ++elements;
        }
        // Without this the next check could pass simply because hardly any element reached the
        // classifier.
        EXPECT_GE(elements, 4);
        EXPECT_EQ(recogtest::host.allocations, before) << "no host allocation while samples come in";
        // swingY is second in the training list, hence class 1. The call comes after the
        // allocation check, so it is not part of the count.
        EXPECT_EQ(c->classify(*state), 1);
        // Taking the calculator makes the test its owner. It has to be taken while the state is
        // still held, before freeState gives the state back.
        Kiviq::kqDelete(state->takeAccuracyCalculator());
        c->freeState(state);
    }
    Kiviq::kqDelete(c);
}

}  // namespace
