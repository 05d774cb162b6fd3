// The flat interface end to end: open over counting host callbacks, a
// classifier from the test builder read from its bytes, eight drivers fed
// frame by frame, the host's scoring rule, recording and a written set read
// back, refusals, and a close with objects left that returns every block.
#include "motion/recognition/zv_api.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/base/zv_serial.h"
#include "motion/recognition/acc.h"
#include "motion/recognition/alpha_beta_segmenter.h"
#include "motion/recognition/motion_set.h"
#include "motion/recognition/tests/support/trained_classifier.h"
#include "motion/recognition/tests/support/synthetic_moves.h"
#include "motion/recognition/zv_state.h"
#include "platform/os/os.h"

namespace {

using recogtest::moveShape;

// Host blocks handed out and not yet returned. TearDown expects zero after the close, so a block
// the library keeps fails whichever test was running.
long outstanding = 0;
long allocationsLeft = -1;  // -1: never fail
std::string printedText;
std::vector<std::string> halts;

// A positive allocationsLeft counts down to failure: with 2, two calls succeed and the third
// returns null. A refused call is not counted as outstanding. Size 0 asks malloc for one byte,
// because malloc(0) may return null and would look like a failure.
void* hostAllocate(unsigned long size) {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    ++outstanding;
    return std::malloc(size ? size : 1);
}

void hostFree(void* block) {
    --outstanding;
    std::free(block);
}

void capturePrint(const char* format, ...) {
    // One call keeps at most 1023 characters. Texts are appended, so a test can search everything
    // printed since SetUp.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printedText += text;
}

// Returns instead of stopping the process, so the call that raised the fatal message runs on to
// its own return and the test can check what it answered.
void recordHalt(const char* message) { halts.emplace_back(message); }

class FlatInterface : public ::testing::Test {
protected:
    void SetUp() override {
        outstanding = 0;
        allocationsLeft = -1;
        printedText.clear();
        halts.clear();
        // Both hooks go in before the open, so that the banner and any fatal message from the open
        // itself are captured.
        previousHook = OSSetFatalHook(recordHalt);
        previousPrint = Kiviq::kqPrintF;
        Kiviq::kqPrintF = capturePrint;
        zvOpenMemoryCallback(hostAllocate, hostFree);
    }
    void TearDown() override {
        // The close runs while the capturing hooks are still in place, and the count is read only
        // after it. A test that has closed and reopened the library is closed here a second time.
        zvClose();
        EXPECT_EQ(outstanding, 0) << "the close returns every host block";
        Kiviq::kqPrintF = previousPrint;
        OSSetFatalHook(previousHook);
    }

    // A classifier over four move classes, read back through the interface.
    zvClassifier loadClassifier() {
        // A fixed seed of its own gives the same classifier on every call, whatever the test draws
        // from its generator. The library must be open, since the trained classifier lives on the
        // kit heap.
        std::mt19937 rng(11);
        std::vector<recogtest::trainingClass> classes;
        for (moveShape shape : shapes) {
            recogtest::trainingClass c;
            c.name = "move" + std::to_string(classes.size());
            // Six examples per class: the exact template and five varied copies.
            c.moves.push_back(recogtest::templateMove(shape));
            for (int i = 0; i < 5; ++i) c.moves.push_back(recogtest::variedMove(shape, rng));
            classes.push_back(c);
        }
        zv::gaussianXWithTablesMotionClassifier* built = recogtest::trainClasses(classes);
        std::vector<char> bytes = recogtest::writeClassifier(*built);
        // The trained classifier is gone before its bytes are read, so the tests work with what
        // the serial form carries and nothing else.
        Kiviq::kqDelete(built);
        zvClassifier c = zvUnserializeClassifier(bytes.data(), static_cast<int>(bytes.size()));
        // Turned on before any driver begins, because the tests compare the accuracy of finished
        // moves with the reference. A failed read leaves c null, which the calling test asserts
        // on.
        if (c) zvSetCalcMotionAccuracy(c, true);
        return c;
    }

    // A shape's position here is its expected class id: swingX is 0 and liftZ is 3. Reordering the
    // list breaks the expected ids in the tests.
    const std::vector<moveShape> shapes = {moveShape::swingX, moveShape::swingY,
                                           moveShape::circleXY, moveShape::liftZ};
    OSFatalHook previousHook = nullptr;
    Kiviq::kqPrintFunction previousPrint = nullptr;
};

// The host's score for a finished move.
float hostScore(zvAcc a, short found) {
    // Class 0 plays the move the host asked for. Only that class scores its accuracy; an
    // undetermined move scores 0 and another class -1.
    if (found == 0) return zvGetMotionAccuracy(a, 0, 1.0f);
    if (found == zvUndeterminedClass) return 0.0f;
    return -1.0f;
}

TEST_F(FlatInterface, OpenPrintsTheBannerAndASecondOpenHalts) {
    EXPECT_NE(printedText.find("***"), std::string::npos);
    EXPECT_NE(printedText.find("ravAZ v1.1.207-r45639"), std::string::npos);
    EXPECT_EQ(zv::splash::getLibrarySrcRevisionInt(), 45639);
    // SetUp has already opened the library, so this is the second open. It finds the heap set,
    // raises the message and returns without replacing anything.
    zvOpenMemoryCallback(hostAllocate, hostFree);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_NE(printedText.find("Internal error: Heap already set"), std::string::npos);
}

TEST_F(FlatInterface, EightDriversClassifyAsTheReferenceDriver) {
    zvClassifier c = loadClassifier();
    ASSERT_NE(c, nullptr);
    std::mt19937 rng(99);
    recogtest::moveVariation variation;
    variation.noise = 0.05f;
    std::vector<zvAcc> drivers;
    std::vector<std::vector<zvAccState>> moves;
    std::vector<short> wanted;
    for (int i = 0; i < 8; ++i) {
        drivers.push_back(zvNewAcc(0));
        // Two moves per class, and the last driver shakes: like no class.
        moveShape shape = i == 7 ? moveShape::shakeZ : shapes[static_cast<size_t>(i % 4)];
        moves.push_back(recogtest::variedMove(shape, rng, variation));
        // The shaking driver must come out undetermined, which shows that the classifier can
        // reject a move and does not simply pick the nearest class.
        wanted.push_back(i == 7 ? zvUndeterminedClass : static_cast<short>(i % 4));
        zvBeginClassify(drivers.back(), c);
    }
    size_t longest = 0;
    for (const auto& m : moves) longest = std::max(longest, m.size());
    // All drivers advance one sample per frame, so their work is interleaved in the shared update
    // queue. The moves differ in length, so a driver whose move is over gets no more samples while
    // the others go on.
    for (size_t frame = 0; frame < longest; ++frame) {
        for (size_t i = 0; i < 8; ++i) {
            if (frame < moves[i].size()) zvUpdate(drivers[i], &moves[i][frame]);
        }
    }
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        short found = zvEndClassify(drivers[i]);
        float referenceAccuracy = 0.0f;
        // The reference classifies the same raw samples by itself, outside the drivers, and serves
        // as the yardstick for both class and accuracy.
        EXPECT_EQ(found, recogtest::classifyMove(*c, moves[i], &referenceAccuracy))
            << "the queue and its budget do not change the result";
        EXPECT_EQ(found, wanted[i]);
        float score = hostScore(drivers[i], found);
        if (found == 0) {
            EXPECT_FLOAT_EQ(score, referenceAccuracy);
            EXPECT_GT(score, 0.0f);
        } else {
            EXPECT_EQ(score, found == zvUndeterminedClass ? 0.0f : -1.0f);
        }
        // hostScore does not read the accuracy of classes above 0, so it is compared here
        // directly. It is still available after zvEndClassify, until the driver is deleted.
        if (found > 0) {
            EXPECT_FLOAT_EQ(zvGetMotionAccuracy(drivers[i], found, 1.0f), referenceAccuracy);
        }
        zvDeleteAcc(drivers[i]);
    }
    EXPECT_TRUE(zv::globalState->getAccs().empty());
    // The classifier goes after the drivers, as it could not be deleted while one of them still
    // classified with it.
    zvDeleteClassifier(c);
    EXPECT_TRUE(zv::globalState->getClassifiers().empty());
}

TEST_F(FlatInterface, ARecordedSetReadsBackFromItsBytes) {
    zvAcc a = zvNewAcc(0);
    std::mt19937 rng(5);
    std::vector<zvAccState> move = recogtest::variedMove(moveShape::circleXY, rng);
    zvMotion m = zvBeginRecording(a);
    for (const zvAccState& s : move) zvUpdate(a, &s);
    zvEndRecording(a);
    zvMotionSet set = zvNewSet("circles");
    zvAddToSet(set, m);
    char* buffer = nullptr;
    int size = 0;
    zvSerial serialized = zvSerializeSet(set, &buffer, &size);
    ASSERT_NE(serialized, nullptr);
    ASSERT_GT(size, 0);
    // The buffer belongs to the serial and ends with it, so the bytes are copied before
    // zvDeleteSerial.
    std::vector<char> bytes(buffer, buffer + size);
    zvDeleteSerial(serialized);
    zvDeleteSetAndMotions(set);
    EXPECT_TRUE(zv::globalState->getMotions().empty()) << "the set's only motion went with it";

    // The flat interface can write a set but has no call to read one, so the test uses the serial
    // class directly, under the same serial name that zvSerializeSet gives.
    zv::serial reader;
    reader.setSerialName("zvMotionSet");
    Kiviq::persistent* root = reader.unserialize(bytes.data(), size, zv::kMinimumClassifierRevision);
    auto* readSet = dynamic_cast<zv::motionSet*>(root);
    ASSERT_NE(readSet, nullptr);
    EXPECT_STREQ(readSet->getName(), "circles");
    ASSERT_EQ(readSet->size(), 1u);
    zv::motion* back = (*readSet)[0];
    ASSERT_EQ(back->graw.size(), move.size());
    // Exact comparison: a stored sample must come back bit for bit, without rounding.
    for (size_t i = 0; i < move.size(); ++i) EXPECT_EQ(back->graw[i].accY, move[i].accY);
    EXPECT_EQ(back->controllerType, 0);
    EXPECT_FALSE(back->gproc.empty());
    // The reader made these objects, not the flat interface, so the test deletes the motion and
    // the set itself.
    Kiviq::kqDelete(back);
    Kiviq::kqDelete(readSet);

    // A set's bytes are no classifier: refused, nothing listed.
    zvMotionSet other = zvNewSet("again");
    zvSerial s2 = zvSerializeSet(other, &buffer, &size);
    // Read while s2 is alive, because buffer points into it.
    EXPECT_EQ(zvUnserializeClassifier(buffer, size), nullptr);
    EXPECT_TRUE(zv::globalState->getClassifiers().empty());
    zvDeleteSerial(s2);
    zvDeleteSetAndMotions(other);
    zvDeleteAcc(a);
}

TEST_F(FlatInterface, ObjectsInUseAreNotDeleted) {
    zvClassifier c = loadClassifier();
    ASSERT_NE(c, nullptr);
    zvAcc a = zvNewAcc(0);
    EXPECT_EQ(zvEndClassify(a), zvUndeterminedClass) << "nothing to end";
    EXPECT_EQ(zvGetMotionAccuracy(a, 0, 1.0f), 0.0f) << "no classification ended yet";
    // A null classifier must leave the driver idle. Otherwise the recording and the deletions
    // below would start from a driver in use.
    zvBeginClassify(a, nullptr);
    EXPECT_EQ(a->getClassifier(), nullptr);

    zvMotion m = zvBeginRecording(a);
    zvMotionSet set1 = zvNewSet("one");
    zvMotionSet set2 = zvNewSet("two");
    // Both calls are refused without a fatal message, which the empty halts list at the end
    // confirms. The handles a and m therefore stay valid below.
    zvDeleteAcc(a);
    zvDeleteMotion(m);
    zvDeleteSetAndMotions(zvNewSet("empty"));
    EXPECT_EQ(zv::globalState->getAccs().size(), 1u) << "a recording driver stays";
    EXPECT_EQ(zv::globalState->getMotions().size(), 1u) << "a motion being recorded stays";
    // Ending the recording lifts the driver's hold on the motion. From here only the sets can keep
    // m alive.
    zvEndRecording(a);

    // The same check for classification: one driver in use protects both itself and its classifier
    // until zvEndClassify.
    zvBeginClassify(a, c);
    zvDeleteAcc(a);
    zvDeleteClassifier(c);
    EXPECT_EQ(zv::globalState->getAccs().size(), 1u) << "a classifying driver stays";
    EXPECT_EQ(zv::globalState->getClassifiers().size(), 1u) << "a classifier in use stays";
    zvEndClassify(a);

    zvAddToSet(set1, m);
    zvAddToSet(set2, m);
    zvDeleteMotion(m);
    EXPECT_EQ(zv::globalState->getMotions().size(), 1u) << "a motion in a set stays";
    // Deleting a set deletes only motions that no other set holds. m survives set1 because set2
    // lists it, and goes with set2.
    zvDeleteSetAndMotions(set1);
    EXPECT_EQ(zv::globalState->getMotions().size(), 1u) << "the other set still holds it";
    zvDeleteSetAndMotions(set2);
    EXPECT_TRUE(zv::globalState->getMotions().empty());
    zvDeleteAcc(a);
    zvDeleteClassifier(c);
    EXPECT_TRUE(zv::globalState->getAccs().empty());
    EXPECT_TRUE(zv::globalState->getClassifiers().empty());
    EXPECT_TRUE(halts.empty());
}

TEST_F(FlatInterface, ControllerTypesUnifyWhenAdded) {
    struct row {
        // A type of -1 takes over the other side's type, in either direction. Two different set
        // types, 1 and 2, are both left as they are.
        int motionType, setType, wantMotion, wantSet;
    } rows[] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {1, 2, 1, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.motionType);
        zvAcc a = zvNewAcc(r.motionType);
        // The motion takes its controller type from the driver, so the driver is made with the
        // row's motion type.
        zvMotion m = zvBeginRecording(a);
        zvEndRecording(a);
        zvMotionSet set = zvNewSet("s");
        set->setControllerType(r.setType);
        zvAddToSet(set, m);
        EXPECT_EQ(m->controllerType, r.wantMotion);
        EXPECT_EQ(set->getControllerType(), r.wantSet);
        zvDeleteSetAndMotions(set);
        zvDeleteAcc(a);
    }
}

TEST_F(FlatInterface, CloseWithObjectsLeftReturnsEveryBlockAndOpensAgain) {
    zvClassifier c = loadClassifier();
    ASSERT_NE(c, nullptr);
    zvAcc a = zvNewAcc(0);
    zvAcc b = zvNewAcc(0);
    // Every kind of object is left in the middle of its use: one driver classifying, one recording
    // into a motion that is also in a set, and a serial never deleted.
    zvBeginClassify(a, c);
    zvMotion m = zvBeginRecording(b);
    zvAccState s{0.1f, 0.2f, 1.0f};
    for (int i = 0; i < 30; ++i) {
        zvUpdate(a, &s);
        zvUpdate(b, &s);
    }
    zvMotionSet set = zvNewSet("left");
    zvAddToSet(set, m);
    char* buffer = nullptr;
    int size = 0;
    zvSerializeSet(set, &buffer, &size);
    // Every handle taken above is invalid from here on, buffer included.
    zvClose();
    EXPECT_EQ(outstanding, 0);
    EXPECT_EQ(zv::globalState, nullptr);
    // This open succeeds only because the close forgot the default heap; otherwise it would halt
    // like any second open.
    zvOpenMemoryCallback(hostAllocate, hostFree);
    EXPECT_TRUE(halts.empty());
    zvAcc again = zvNewAcc(0);
    ASSERT_NE(again, nullptr);
    zvClassifier reread = loadClassifier();
    ASSERT_NE(reread, nullptr) << "types are registered again";
    // shapes[1] is swingY, so the expected class is 1. The unvaried template is used, since this
    // test is about reopening and not about tolerance.
    std::vector<zvAccState> move = recogtest::templateMove(shapes[1]);
    zvBeginClassify(again, reread);
    for (const zvAccState& frame : move) zvUpdate(again, &frame);
    EXPECT_EQ(zvEndClassify(again), 1) << "the library works after opening again";
}

// With an alpha-beta segmenter in the classifier file, each driver's copy
// starts the move at the first sample that leaves the band around 1 g, and
// stops it once, after the move, deciding the move's class. The flat
// interface drops the class of a stop the segmenter reported, so
// zvEndClassify answers undetermined; the decision is the segmenter's.
TEST_F(FlatInterface, ASegmenterStartsTheMoveAtItsFirstMovingSampleAndDecidesItsClass) {
    std::mt19937 rng(11);
    std::vector<recogtest::trainingClass> classes;
    for (moveShape shape : shapes) {
        recogtest::trainingClass c;
        c.name = "move" + std::to_string(classes.size());
        c.moves.push_back(recogtest::templateMove(shape));
        for (int i = 0; i < 5; ++i) c.moves.push_back(recogtest::variedMove(shape, rng));
        classes.push_back(c);
    }
    zv::gaussianXWithTablesMotionClassifier* built = recogtest::trainClasses(classes, {});
    auto* ab = Kiviq::kqNew<zv::alphaBetaSegmenter>();
    ab->declareClassifier(built);
    ab->makeBaseFeatures();
    // The band is 0.3 either side of 1 g. The test repeats it below when it looks for the first
    // moving sample, so the two must change together.
    ab->makeStartPredictor(0.3f);
    ab->makeStopPredictor();
    // Until the classifier has seen enough of a move, each of the four
    // classes scores about 1/5 and adds about 0.8 per sample to its integral
    // of (1 - score): a beta below the samples of a whole move would give
    // every class up early and abort the move again and again.
    ab->setParams(Kiviq::consoleList<zv::alphaBetaParams>(4, zv::alphaBetaParams{0.5f, 200.0f, 40.0f}));
    built->setBaseSegmenter(ab);
    std::vector<char> bytes = recogtest::writeClassifier(*built);
    Kiviq::kqDelete(built);
    zvClassifier c = zvUnserializeClassifier(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(c, nullptr);
    zvSetCalcMotionAccuracy(c, true);

    const zvAccState still{0.0f, 0.0f, 1.0f};
    for (size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(k);
        zvAcc a = zvNewAcc(0);
        zvBeginClassify(a, c);
        ASSERT_NE(a->getSegmenter(), nullptr) << "a copy of the file's segmenter";
        EXPECT_NE(a->getSegmenter(), zv::getBaseSegmenterFromClassifier(c));
        // Still samples have magnitude exactly 1, inside the band, so thirty of them must not
        // start a move.
        for (int i = 0; i < 30; ++i) zvUpdate(a, &still);
        EXPECT_FALSE(a->moveInProgress());
        auto* copy = dynamic_cast<const zv::alphaBetaSegmenter*>(a->getSegmenter());
        ASSERT_NE(copy, nullptr);
        // rng carries on from the training draws, so the move fed here is a fresh copy and not one
        // the classifier was trained on.
        std::vector<zvAccState> move = recogtest::variedMove(shapes[k], rng);
        int firstMoving = -1, startedAt = -1, starts = 0, ends = 0, aborts = 0;
        // Counts starts and ends by comparing the driver's state before and after one update. The
        // abort flag is read at the very update that ended the move.
        auto feed = [&](const zvAccState& s) {
            const bool was = a->moveInProgress();
            zvUpdate(a, &s);
            if (!was && a->moveInProgress()) ++starts;
            if (was && !a->moveInProgress()) {
                ++ends;
                if (copy->getStopPredictor()->motionAborted()) ++aborts;
            }
        };
        for (size_t i = 0; i < move.size(); ++i) {
            const zvAccState& s = move[i];
            const float m = s.accX * s.accX + s.accY * s.accY + s.accZ * s.accZ;
            // The bounds are squares, so no root is needed: 1.3 * 1.3 = 1.69 and 0.7 * 0.7 = 0.49.
            // A sample of magnitude 1.4 gives m = 1.96 and counts as moving.
            if (firstMoving < 0 && (m > 1.69f || m < 0.49f)) firstMoving = static_cast<int>(i);
            feed(s);
            // Read right after the feed, so startedAt equals firstMoving only if the start came on
            // that same sample and not one later.
            if (startedAt < 0 && a->moveInProgress()) startedAt = static_cast<int>(i);
        }
        // Still samples let the move end. The loop stops as soon as it has, and gives up after 60,
        // in which case the count of ends fails.
        for (int i = 0; i < 60 && a->moveInProgress(); ++i) feed(still);
        ASSERT_GE(firstMoving, 0);
        EXPECT_EQ(startedAt, firstMoving);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(ends, 1) << "one move, ended by the stills after it";
        EXPECT_EQ(aborts, 0);
        // Read before zvEndClassify, because the copy ends with the classification and the pointer
        // must not be used after it.
        EXPECT_EQ(const_cast<zv::alphaBetaSegmenter*>(copy)->getFinalClassification(), static_cast<short>(k));
        short found = zvEndClassify(a);
        EXPECT_EQ(found, zvUndeterminedClass);
        EXPECT_EQ(a->getSegmenter(), nullptr) << "the copy ends with the classification";
        zvDeleteAcc(a);
    }
}

TEST_F(FlatInterface, AHostAllocationFailureIsAFatalMessage) {
    // Fails every host allocation from here, while the open in SetUp has already succeeded.
    // recordHalt returns, so zvNewAcc can hand back null.
    allocationsLeft = 0;
    EXPECT_EQ(zvNewAcc(0), nullptr);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_NE(printedText.find("out of memory"), std::string::npos);
    // Allocation works again, and the next driver shows that the failed call left the library
    // usable.
    allocationsLeft = -1;
    EXPECT_NE(zvNewAcc(0), nullptr);
}

}  // namespace
