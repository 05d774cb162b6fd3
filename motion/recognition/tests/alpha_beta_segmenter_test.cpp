// The alpha-beta segmenter on a classifier whose running scores the test
// sets: start bands, quiescence, the start delay, the stop delay, the
// backtrack replay after an abort, copies and the persisted form.
#include "motion/recognition/alpha_beta_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/base/tests/kq_test_archive.h"
#include "motion/base/tests/kq_test_encoder.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/tests/support/form_writer.h"
#include "motion/recognition/tests/support/round_trip.h"
#include "motion/recognition/tests/support/trained_classifier.h"
#include "motion/recognition/tests/support/kit_fixture.h"
#include "motion/recognition/tests/support/synthetic_moves.h"

namespace {

// A real segmenter is driven one sample at a time while the test dictates the class scores and
// progress it reads. The fixture joins a scripted classifier, an inert state and a segmenter, and
// a helper feeds a sample and returns the signal it left behind. Signals, counters and replay are
// checked first, then copies and the persisted form. The form is compared with bytes made by a
// separate writer, in both directions. A segmenter must be built before it is fed, and a test that
// builds again must delete the old one first.
class plainState : public zv::motionClassificationState {
public:
    using motionClassificationState::motionClassificationState;
    // The scores and progress live in the classifier, not in the state, so there is nothing to
    // clear between moves.
    void reset() override {}
};

// Two classes whose scores and progress the test sets.
class scriptedClassifier : public zv::gaussianXMotionClassifier {
public:
    // Two labels make two classes, while the score list has a third entry for the undetermined
    // score. Index 2 is therefore a valid score but not a valid class.
    scriptedClassifier() {
        getLabelNames()->names.push_back(Kiviq::string("first"));
        getLabelNames()->names.push_back(Kiviq::string("second"));
        scores.assign(3, 0.0f);
    }
    // The pointer leads to the live list, so a later call to set changes what the segmenter reads
    // at its next update. The state is ignored, and any state sees the same scores.
    const Kiviq::consoleList<float>* getClassScores(zv::motionClassificationState&) const override {
        return &scores;
    }
    // There is no range check: the array has room for classes 0 and 1, and any other id would read
    // outside it.
    float getClassTime(zv::motionClassificationState&, short c) const override {
        return progress[static_cast<size_t>(c)];
    }
    // The first three arguments are scores, with the undetermined one last, and the final two are
    // the progress of class 0 and class 1. The values hold until the next call, so a test sets
    // them before the sample they are meant for.
    void set(float s0, float s1, float undetermined, float p0, float p1) {
        scores = {s0, s1, undetermined};
        progress[0] = p0;
        progress[1] = p1;
    }
    Kiviq::consoleList<float> scores;
    float progress[2] = {0.0f, 0.0f};
};

// The whole magnitude goes on one axis, so the squared length of the sample is m again, apart from
// rounding. The argument must not be negative.
zvAccState withSquaredMagnitude(float m) { return zvAccState{0.0f, 0.0f, std::sqrt(m)}; }

// The squared magnitude is 1, the middle of the start band, so this sample never starts a move at
// the magnitudes used here.
const zvAccState still{0.0f, 0.0f, 1.0f};
// The squared magnitude is 4 + 1 = 5, well above the upper edge of 1.69 that a start magnitude of
// 0.3 gives.
const zvAccState moving{0.0f, 2.0f, 1.0f};

class AlphaBeta : public recogtest::kitTest {
protected:
    void SetUp() override {
        recogtest::kitTest::SetUp();
        zv::useSegmentationFeaturePersistables();
        Kiviq::typeTraitsBase* traits = zv::alphaBetaSegmenter::getR2();
        traits->deleteVoid(traits->createNew());
        classifier = Kiviq::kqNew<scriptedClassifier>();
        state = Kiviq::kqNew<plainState>(classifier);
    }
    // The segmenter and the state were both given the classifier's address, so the classifier goes
    // last. Tests that build no segmenter leave seg null, and the null is passed to kqDelete.
    void TearDown() override {
        Kiviq::kqDelete(seg);
        Kiviq::kqDelete(state);
        Kiviq::kqDelete(classifier);
        recogtest::kitTest::TearDown();
    }
    // The classifier is declared first and the parameters come last, once the graph with its two
    // alpha-beta nodes has been made. The list has one entry per class: alpha 0.2, beta 4 and a
    // count threshold of 1000. The previous seg is overwritten without being deleted, so a caller
    // that builds twice in one test must delete it in between.
    zv::alphaBetaSegmenter* build(float startMagnitude) {
        seg = Kiviq::kqNew<zv::alphaBetaSegmenter>();
        seg->declareClassifier(classifier);
        seg->makeBaseFeatures();
        seg->makeStartPredictor(startMagnitude);
        seg->makeStopPredictor();
        Kiviq::consoleList<zv::alphaBetaParams> params(2, zv::alphaBetaParams{0.2f, 4.0f, 1000.0f});
        seg->setParams(params);
        return seg;
    }
    // The signal is read from the segmenter's own state field after the update, so it describes
    // the sample just fed and not the move as a whole.
    int feed(const zvAccState& s) {
        seg->update(&s, state);
        return seg->state;
    }
    // Starts a move with scores that decide nothing.
    void startMove() {
        classifier->set(0.99f, 0.5f, 0.1f, 0.1f, 0.1f);
        // A start at this very sample needs a start delay that has already run out. A fatal
        // assertion leaves only this helper, and the caller carries on unless it checks for the
        // failure.
        ASSERT_EQ(feed(moving), zv::segmenter::moveStartSignal);
    }

    // Counters that differ from each other: delayEnd 7, delayStart 5,
    // finalClassification 1, sampleNum 46, moveStartNum 3, wasQuiescent
    // false.
    void runToAPendingStop() {
        // The three still samples that follow use up the delay of 2, so the first moving sample
        // can start the move. It has index 3, counting from 0, which is where moveStartNum gets
        // its value.
        seg->setDelayStart(2);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(feed(still), zv::segmenter::noSignal);
        startMove();  // sample 3
        // Class 1 chosen, then decided at 40 samples into the move with
        // progress 0.75: the stop waits (1 - 0.75) * 40 = 10 samples.
        classifier->set(0.05f, 0.9f, 0.05f, 0.1f, 0.5f);
        // These are samples 4 to 42. The decision then falls on sample 43, which is 40 after the
        // start, and the wait is worked out from that distance.
        for (int i = 1; i < 40; ++i) ASSERT_EQ(feed(moving), zv::segmenter::noSignal) << i;
        ASSERT_EQ(seg->getStopPredictor()->getChosenClass(), 1);
        // Both class scores fall almost to nothing while the progress of class 1 reads 0.75, so
        // the chosen class gives up with a quarter of its move still to come.
        classifier->set(0.0005f, 0.001f, 0.05f, 0.1f, 0.75f);
        ASSERT_EQ(feed(moving), zv::segmenter::noSignal);
        // Samples 44, 45 and 46 use three of the ten waiting samples. That leaves delayEnd at 7
        // and the sample number at 46.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(feed(moving), zv::segmenter::noSignal);
        ASSERT_EQ(seg->getDelayEnd(), 7);
        ASSERT_EQ(seg->getSampleNum(), 46);
        ASSERT_EQ(seg->getFinalClassification(), 1);
        // The delay is set after the last sample, so no update counts it down and the form holds
        // exactly 5, a value no other counter has.
        seg->setDelayStart(5);
    }

    scriptedClassifier* classifier = nullptr;
    plainState* state = nullptr;
    zv::alphaBetaSegmenter* seg = nullptr;
};

TEST_F(AlphaBeta, StartBand) {
    struct row {
        float startMagnitude, squaredMagnitude;
        bool moving;
    } rows[] = {
        {0.3f, 1.0f, false}, {0.3f, 1.8f, true},  {0.3f, 0.4f, true},   {0.3f, 0.5f, false},
        {1.5f, 0.0f, false}, {1.5f, 6.2f, false}, {1.5f, 6.3f, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.startMagnitude << " " << r.squaredMagnitude);
        // Each row needs a segmenter that has seen no samples, because the row's single sample
        // must give the start signal by itself. In the first row seg is still null.
        Kiviq::kqDelete(seg);
        build(r.startMagnitude);
        zvAccState s = withSquaredMagnitude(r.squaredMagnitude);
        EXPECT_EQ(seg->motionStarts(&s), r.moving);
        EXPECT_EQ(feed(s), r.moving ? zv::segmenter::moveStartSignal : zv::segmenter::noSignal);
    }
    // Ordered comparisons with NaN are false. The expected answer is motion, so a sample counts as
    // still only if it can be shown to lie inside the band.
    zvAccState nan{std::nanf(""), 0.0f, 1.0f};
    EXPECT_TRUE(seg->motionStarts(&nan));
}

TEST_F(AlphaBeta, QuiescenceAtTheTwentiethStillSampleAndTheStartDelay) {
    build(0.3f);
    // The long delay keeps the moving sample after the loop from starting a move, so that sample
    // shows only how movement ends a still spell.
    seg->setDelayStart(1000);
    for (int i = 1; i <= 20; ++i) {
        feed(still);
        // The flag has to be off for samples 1 to 19 and on at 20, so setting in one sample early
        // or late both fail.
        EXPECT_EQ(seg->quiescentValue() == 1.0f, i == 20) << i;
    }
    EXPECT_EQ(seg->quiescenceCountValue(), 20.0f);
    // One moving sample clears the flag and also sets the count back to 0, so a new still spell
    // has to be counted from its beginning.
    feed(moving);
    EXPECT_EQ(seg->quiescentValue(), 0.0f);
    EXPECT_EQ(seg->quiescenceCountValue(), 0.0f);

    // The new value replaces what was left of the 1000. Each moving sample takes one off, so three
    // pass without a signal and the fourth finds the delay used up.
    seg->setDelayStart(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(feed(moving), zv::segmenter::noSignal);
    EXPECT_EQ(feed(moving), zv::segmenter::moveStartSignal) << "the fourth moving sample";
    EXPECT_TRUE(seg->activeMotion());
    EXPECT_EQ(seg->getBacktrackCount(), 0) << "the starting sample is not held back";
}

// The decision falls 40 samples into the move, and the wait is the missing share of the move at
// that length: (1 - 0.75) * 40 = 10. At progress 1.0 nothing is missing, and at 0.99 the remainder
// is 0.4 of a sample, for which no wait is expected. Those two rows must stop at the deciding
// sample itself.
TEST_F(AlphaBeta, StopWaitsForTheRestOfTheMove) {
    struct row {
        float progress;
        int wait;  // samples after the decision until the stop
    } rows[] = {{0.75f, 10}, {1.0f, 0}, {0.99f, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.progress);
        Kiviq::kqDelete(seg);
        build(0.3f);
        startMove();
        // Class 0 complete with full confidence: chosen at the next sample.
        classifier->set(0.9f, 0.05f, 0.05f, 0.5f, 0.1f);
        // A class is chosen here, but its progress is only 0.5, so being chosen does not yet stop
        // the move.
        ASSERT_EQ(feed(moving), zv::segmenter::noSignal);
        ASSERT_EQ(seg->getStopPredictor()->getChosenClass(), 0);
        classifier->set(0.9f, 0.05f, 0.05f, 0.5f, 0.1f);
        // The sample above was number 1 after the start and the loop feeds 2 to 39, so the next
        // one is number 40, the length that the waits in the table assume.
        for (int i = 2; i < 40; ++i) ASSERT_EQ(feed(moving), zv::segmenter::noSignal) << i;
        // Sample 40 after the start: the chosen class gives up with the
        // given progress, or reaches its end.
        classifier->set(r.progress >= 0.99f ? 0.9f : 0.001f, 0.0005f, 0.05f, r.progress, 0.1f);
        int signal = feed(moving);
        EXPECT_EQ(seg->getFinalClassification(), 0);
        if (r.wait == 0) {
            EXPECT_EQ(signal, zv::segmenter::moveStopSignal);
            continue;
        }
        EXPECT_EQ(signal, zv::segmenter::noSignal);
        // This feeds one sample fewer than the wait, and none of them may signal. The stop must
        // come with the next one, the tenth in the 0.75 row.
        for (int i = 1; i < r.wait; ++i) ASSERT_EQ(feed(moving), zv::segmenter::noSignal) << i;
        EXPECT_EQ(feed(moving), zv::segmenter::moveStopSignal) << "at the tenth";
        EXPECT_FALSE(seg->activeMotion());
    }
}

TEST_F(AlphaBeta, AnAbortHandsBackTheSamplesSinceTheStillSpell) {
    build(0.3f);
    startMove();
    // Twenty still samples are what quiescence takes, here in the middle of a move. The replay is
    // expected to begin with the first sample after them.
    for (int i = 0; i < 20; ++i) feed(still);
    std::vector<zvAccState> sent;
    for (int i = 0; i < 30; ++i) {
        // The x value grows with i, so a lost, doubled or reordered sample shows in the replay.
        // The y value of 2 keeps the samples outside the still band.
        zvAccState s{0.1f * static_cast<float>(i), 2.0f, 1.0f};
        // At the last sample both classes drop out and the undetermined score is high, which makes
        // the segmenter abort instead of stop.
        if (i == 29) classifier->set(0.001f, 0.001f, 0.9f, 0.1f, 0.1f);
        sent.push_back(s);
        int signal = feed(s);
        EXPECT_EQ(signal, i == 29 ? zv::segmenter::moveAbortSignal : zv::segmenter::noSignal) << i;
    }
    const int before = seg->getSampleNum();
    Kiviq::consoleList<zvAccState> replay;
    ASSERT_TRUE(seg->restoreFromRewindPoint(replay));
    ASSERT_EQ(replay.size(), 30u);
    for (size_t i = 0; i < replay.size(); ++i) EXPECT_EQ(replay[i].accX, sent[i].accX);
    // The start is sample 0, the still ones are 1 to 20 and the moving ones 21 to 50. Going back
    // 30 from 50 gives 20, the last still sample, so replayed samples get their old numbers again.
    EXPECT_EQ(seg->getSampleNum(), before - 30);
    // The rewind point serves once. A second call must fail, or a caller replaying in a loop would
    // process the same samples again.
    EXPECT_FALSE(seg->restoreFromRewindPoint(replay));
}

TEST_F(AlphaBeta, ACopyHasItsOwnGraphAndTheSourcesCounters) {
    build(0.3f);
    for (int i = 0; i < 5; ++i) feed(still);
    auto* copy = static_cast<zv::alphaBetaSegmenter*>(seg->makeCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->activeMotion());
    EXPECT_EQ(copy->getClassCount(), 2);
    // Every feature of the copy is compared with every feature of the source. A single shared node
    // would let an update of one segmenter change the other.
    for (const zv::zvFeature* f : copy->getAllFeatures()) {
        for (const zv::zvFeature* g : seg->getAllFeatures()) EXPECT_NE(f, g);
    }
    Kiviq::consoleList<zv::alphaBetaParams> a, b;
    seg->getParams(a);
    copy->getParams(b);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(b[1].countThreshold, 1000.0f);
    copy->update(&still, state);
    // The source has seen samples 0 to 4, so the copy's first sample is number 5. After a reset
    // the numbering begins at 0 again.
    EXPECT_EQ(copy->getSampleNum(), 5);
    copy->reset();
    copy->update(&still, state);
    EXPECT_EQ(copy->getSampleNum(), 0);
    EXPECT_EQ(zv::zvFeature::counter, 0);
    Kiviq::kqDelete(copy);
}

// A trained classifier with a segmenter attached is written to bytes, destroyed and read back, and
// the segmenter found in the result is then copied. The final checks are made on that copy, so a
// parameter must survive both the reading and the copying.
TEST_F(AlphaBeta, AClassifierCarriesItsSegmenterThroughItsSerialForm) {
    // The fixed seed makes the generator produce the same sequence on each run.
    std::mt19937 rng(3);
    std::vector<recogtest::trainingClass> classes(2);
    classes[0].name = "x";
    classes[1].name = "y";
    for (int i = 0; i < 3; ++i) {
        classes[0].moves.push_back(recogtest::variedMove(recogtest::moveShape::swingX, rng));
        classes[1].moves.push_back(recogtest::variedMove(recogtest::moveShape::swingY, rng));
    }
    auto* built = recogtest::trainClasses(classes);
    auto* ab = Kiviq::kqNew<zv::alphaBetaSegmenter>();
    ab->declareClassifier(built);
    ab->makeBaseFeatures();
    ab->makeStartPredictor(0.3f);
    ab->makeStopPredictor();
    ab->setParams(Kiviq::consoleList<zv::alphaBetaParams>(2, zv::alphaBetaParams{0.3f, 5.0f, 60.0f}));
    // From here the segmenter belongs to the classifier: deleting the classifier is the only
    // clean-up, and the segmenter must not be deleted separately.
    built->setBaseSegmenter(ab);
    std::vector<char> bytes = recogtest::writeClassifier(*built);
    Kiviq::kqDelete(built);

    zv::classifierFault fault = zv::classifierFault::unreadable;
    zv::motionClassifier* back = zv::unserializeClassifier(bytes.data(), static_cast<int>(bytes.size()), &fault);
    ASSERT_NE(back, nullptr) << zv::classifierFaultName(fault);
    auto* readSeg = dynamic_cast<zv::alphaBetaSegmenter*>(zv::getBaseSegmenterFromClassifier(back));
    ASSERT_NE(readSeg, nullptr);
    EXPECT_EQ(readSeg->getClassCount(), 2);
    auto* copy = static_cast<zv::alphaBetaSegmenter*>(readSeg->makeCopy());
    Kiviq::consoleList<zv::alphaBetaParams> params;
    copy->getParams(params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].alpha, 0.3f);
    EXPECT_EQ(params[1].beta, 5.0f);
    EXPECT_EQ(params[1].countThreshold, 60.0f);
    // A squared magnitude of 1.8 is just above the edge of 1.69 for the start magnitude 0.3, so it
    // counts as motion only if the band was rebuilt with nearly the right width.
    zvAccState s = withSquaredMagnitude(1.8f);
    EXPECT_TRUE(copy->motionStarts(&s)) << "the copy rebuilt the band from the stored magnitude";
    Kiviq::kqDelete(copy);
    Kiviq::kqDelete(back);
}


// The running counters close the segmenter's form, after every feature
// reference, in the order delayEnd, delayStart, finalClassification,
// sampleNum, moveStartNum, wasQuiescent: checked against bytes encoded here
// by hand, with values that differ field from field.
TEST_F(AlphaBeta, TheCountersCloseThePersistedFormInTheirOrder) {
    build(0.3f);
    // A fatal assertion inside the helper returns from the helper alone. The wrapper ends this
    // test too, so no form is compared after a run that went wrong.
    ASSERT_NO_FATAL_FAILURE(runToAPendingStop());

    zv::alphaBetaSegmenter* root = seg;
    std::vector<char> form = kqtest::writeBare([&](Kiviq::archive& ar) { ar.persistPointer("p", root); },
                                               1 << 20);
    kqtest::byteEncoder counters;
    // The encoded widths are part of the check: finalClassification takes two bytes, wasQuiescent
    // one and the others four each, 19 bytes in all.
    counters.i32(7).i32(5).i16(1).i32(46).i32(3).u8(0);
    ASSERT_GT(form.size(), counters.bytes.size());
    // The tail is as long as the hand-made bytes, so a counter written too wide or in another
    // place shifts the comparison and shows.
    std::vector<char> tail(form.end() - static_cast<long>(counters.bytes.size()), form.end());
    EXPECT_EQ(kqtest::hex(tail), kqtest::hex(counters.bytes));
}

// The whole persisted form, graph included, against the independent form
// writer: every feature, node parameter and counter has a value of its own,
// so that two fields read or written in each other's place show.
recogtest::fixtureAlphaBeta distinctSegmenter() {
    recogtest::fixtureAlphaBeta f;
    // Position k in the graph gets k + 0.5, so the values are distinct and none is 0, the value an
    // integral has after a reset.
    for (int k = 0; k < f.graph.size(); ++k) f.values.push_back(0.5f + static_cast<float>(k));
    f.alpha = {0.21f, 0.32f};
    f.beta = {4.1f, 5.2f};
    f.countThreshold = {61.0f, 72.0f};
    return f;
}

// A live segmenter is brought to the same contents as the fixture, and the two writers' outputs
// must then be equal. The counters come from the run to a pending stop and have to match the
// numbers set below, so changing that helper means changing them too.
TEST_F(AlphaBeta, WritesTheFormOfTheIndependentWriter) {
    build(0.3f);
    ASSERT_NO_FATAL_FAILURE(runToAPendingStop());
    recogtest::fixtureAlphaBeta f = distinctSegmenter();
    f.state = zv::segmenter::moveAbortSignal;
    f.delayEnd = 7;
    f.delayStart = 5;
    f.finalClassification = 1;
    f.sampleNum = 46;
    f.moveStartNum = 3;
    seg->state = f.state;
    // The fixture describes a segmenter without a classifier, so the link is dropped before
    // writing. The fixture's classifier object stays alive and is deleted in TearDown.
    seg->declareClassifier(nullptr);
    Kiviq::consoleList<zv::alphaBetaParams> params;
    for (size_t i = 0; i < 2; ++i) params.push_back({f.alpha[i], f.beta[i], f.countThreshold[i]});
    seg->setParams(params);
    // Values are assigned by position below, which makes sense only if the live feature list and
    // the fixture's graph have the same length.
    ASSERT_EQ(static_cast<int>(seg->getAllFeatures().size()), f.graph.size());
    for (int k = 0; k < f.graph.size(); ++k) {
        zv::zvFeature* feature = seg->getAllFeatures()[static_cast<size_t>(k)];
        if (feature->isLeaf()) {
            feature->setVal(f.values[static_cast<size_t>(k)]);
        } else {
            // A node's value is its reset value after a reset, except the
            // integral's, which resets to 0.
            feature->setResetVal(f.values[static_cast<size_t>(k)]);
            feature->reset();
        }
    }
    // The reset in the loop left the two integrals at 0, so the fixture's values for them are
    // brought into line before its form is written.
    for (int i = 0; i < 2; ++i) f.values[static_cast<size_t>(f.graph.invScoreInt(i))] = 0.0f;

    recogtest::formWriter w(zv::kSourceRevision);
    w.alphaBetaSegmenterRoot(f);
    EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(seg), w.form()), "");
}

// The reading side starts from the independent writer's bytes, so an error made alike in the kit's
// own writing and reading cannot cancel out. Each reference is compared by address with the
// feature at the position the graph gives, which tells apart two features of the same type.
TEST_F(AlphaBeta, ReadsEveryFieldOfTheIndependentForm) {
    recogtest::fixtureAlphaBeta f = distinctSegmenter();
    const recogtest::alphaBetaGraph& g = f.graph;
    f.state = zv::segmenter::moveStopSignal;
    f.saved = {-3.5f, -4.5f};
    f.delayEnd = 11;
    f.delayStart = 12;
    f.finalClassification = 1;
    f.sampleNum = 14;
    f.moveStartNum = 15;
    // The written-form test covers false for this flag, so true is used here and both values pass
    // through the form.
    f.wasQuiescent = true;
    recogtest::formWriter w(zv::kSourceRevision);
    w.alphaBetaSegmenterRoot(f);
    const std::vector<char> bytes = w.form();

    Kiviq::persistent* root = recogtest::readForm(bytes);
    ASSERT_NE(root, nullptr);
    auto* read = dynamic_cast<zv::alphaBetaSegmenter*>(root);
    ASSERT_NE(read, nullptr) << root->getTypeName();
    const auto& features = read->getAllFeatures();
    ASSERT_EQ(static_cast<int>(features.size()), g.size());
    auto at = [&](int k) -> const zv::zvFeature* { return features[static_cast<size_t>(k)]; };

    EXPECT_EQ(read->state, zv::segmenter::moveStopSignal);
    EXPECT_EQ(read->getClassifier(), nullptr);
    ASSERT_EQ(read->getSavedFeatureVals().size(), 2u);
    EXPECT_EQ(read->getSavedFeatureVals()[0], -3.5f);
    EXPECT_EQ(read->getSavedFeatureVals()[1], -4.5f);

    // The feature list: each feature of its kind where the graph puts it,
    // leaves with their values (a node's value shows in the write-back
    // below: asking a node read from a buffer makes it compute).
    for (int k = 0; k < g.size(); ++k) {
        SCOPED_TRACE(k);
        const char* kind = "zvLeafFeature";
        if (k == g.maxClassIndex()) kind = "maxIndex<zvFeature>";
        if (k == g.relConf()) kind = "relativeConfidence";
        if (k == g.stopPredictor()) kind = "alphaBetaStopPredictor";
        for (int i = 0; i < 2; ++i) {
            if (k == g.invScoreInt(i)) kind = "invScoreIntegral";
            if (k == g.alphaBeta(i)) kind = "alphaBeta";
        }
        // A position counts as a leaf unless the graph names it as one of the computing nodes, so
        // a node missing from the list or out of place fails by its type name.
        EXPECT_STREQ(at(k)->getTypeName(), kind);
        if (at(k)->isLeaf()) {
            EXPECT_EQ(features[static_cast<size_t>(k)]->getVal(), f.values[static_cast<size_t>(k)]);
        }
    }

    // The segmenter's fourteen references.
    struct reference {
        const char* field;
        const zv::zvFeature* got;
        int expected;
    } references[] = {
        {"startMag", read->getStartMag(), g.startMag()},
        {"mip", read->getMip(), g.mip()},
        {"undeterminedScore", read->getUndeterminedScore(), g.undeterminedScore()},
        {"maxClassIndex", read->getMaxClassIndex(), g.maxClassIndex()},
        {"sn", read->getSn(), g.sn()},
        {"quiescent", read->getQuiescent(), g.quiescent()},
        {"quiescenceCount", read->getQuiescenceCount(), g.quiescenceCount()},
        {"relConf", read->getRelConf(), g.relConf()},
        {"countSinceLastSample", read->getCountSinceLastSample(), g.countSinceLastSample()},
        {"stopPredictor", read->getStopPredictor(), g.stopPredictor()},
    };
    for (const reference& r : references) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(r.got, at(r.expected));
    }
    // The ten single references above and the four lists here make fourteen. Two of the lists are
    // held by pointer and are tested for null before being dereferenced.
    ASSERT_NE(read->getClassScores(), nullptr);
    ASSERT_NE(read->getAlphaBetas(), nullptr);
    ASSERT_EQ(read->getClassScores()->size(), 2u);
    ASSERT_EQ(read->getMoveProgress().size(), 2u);
    ASSERT_EQ(read->getInvScoreInts().size(), 2u);
    ASSERT_EQ(read->getAlphaBetas()->size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const size_t c = static_cast<size_t>(i);
        EXPECT_EQ((*read->getClassScores())[c], at(g.classScore(i)));
        EXPECT_EQ(read->getMoveProgress()[c], at(g.moveProgress(i)));
        EXPECT_EQ(read->getInvScoreInts()[c], at(g.invScoreInt(i)));
        EXPECT_EQ((*read->getAlphaBetas())[c], at(g.alphaBeta(i)));
    }

    // The nodes' own fields.
    const zv::maxIndex<zv::zvFeature>* best = read->getMaxClassIndex();
    ASSERT_EQ(best->valList.size(), 2u);
    const zv::relativeConfidence* relConf = read->getRelConf();
    EXPECT_EQ(relConf->maxClassIndex, best);
    EXPECT_EQ(relConf->classScores, read->getClassScores()) << "one list object, referred to twice";
    EXPECT_EQ(relConf->undeterminedScore, at(g.undeterminedScore()));
    const zv::alphaBetaStopPredictor* stop = read->getStopPredictor();
    EXPECT_EQ(stop->getMaxClassIndexInput(), best);
    EXPECT_EQ(stop->getAlphaBetas(), read->getAlphaBetas()) << "one list object, referred to twice";
    EXPECT_EQ(stop->getSampleNum(), at(g.sn()));
    EXPECT_EQ(stop->getRelConf(), at(g.relConf()));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const size_t c = static_cast<size_t>(i);
        EXPECT_EQ(best->valList[c], at(g.classScore(i)));
        // A node must refer to the very feature object in the segmenter's list. One with an equal
        // value but another address would no longer follow later updates.
        EXPECT_EQ(read->getInvScoreInts()[c]->score, at(g.classScore(i)));
        const zv::alphaBeta* node = (*read->getAlphaBetas())[c];
        EXPECT_EQ(node->getAlpha(), f.alpha[c]);
        EXPECT_EQ(node->getBeta(), f.beta[c]);
        EXPECT_EQ(node->getCountThreshold(), f.countThreshold[c]);
        EXPECT_EQ(node->getMotionProgressInput(), at(g.moveProgress(i)));
        EXPECT_EQ(node->getUndeterminedScore(), at(g.undeterminedScore()));
        EXPECT_EQ(node->getClassScore(), at(g.classScore(i)));
        EXPECT_EQ(node->getInvScoreInt(), at(g.invScoreInt(i)));
        EXPECT_EQ(node->getCountSinceLastSample(), at(g.countSinceLastSample()));
    }

    EXPECT_EQ(read->getDelayEnd(), 11);
    EXPECT_EQ(read->getDelayStart(), 12);
    EXPECT_EQ(read->getFinalClassification(), 1);
    EXPECT_EQ(read->getSampleNum(), 14);
    EXPECT_EQ(read->getMoveStartNum(), 15);
    EXPECT_TRUE(read->getWasQuiescent());

    // Writing the object back must give the same bytes. This also covers the node values, which
    // were not compared above.
    EXPECT_EQ(recogtest::formDifference(recogtest::writeBaseForm(read), bytes), "")
        << "written back, the nodes' values included";
    Kiviq::kqDelete(read);
}

}  // namespace
