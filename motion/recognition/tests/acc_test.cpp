// The sample driver and the joint update queue, with a scripted segmenter
// and a counting classifier: the budget per pass, signals (start with its
// preamble, stop, abort with a rewind replay, a second signal in one update),
// other drivers' work at the end, and recording.
#include "motion/recognition/acc.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/segmenter.h"
#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

// What the test's segmenters saw and the classifiers processed, by sample
// id (a sample's x value).
std::vector<int> segmenterSaw;

// The per-driver record of finished work. Samples are told apart by their x value, so tests
// compare plain lists of floats.
class countingState : public zv::motionClassificationState {
public:
    explicit countingState(const zv::motionClassifier* owner) : motionClassificationState(owner) {}
    void reset() override { processed.clear(); }
    std::vector<float> processed;  // x of every reduced sample finished
};

// Each reduced sample costs `cost` units; classify answers `answer`.
class countingClassifier : public zv::gaussianXMotionClassifier {
public:
    // The casts in processElement and classify rely on every state coming from here.
    zv::motionClassificationState* newState() const override {
        return Kiviq::kqNew<countingState>(this);
    }
    // Spends one unit of budget per step of progress. The caller keeps progress between calls, so
    // an element can be finished over several passes: with cost 3 and a budget of 2 per call, the
    // first call stops at progress 2 and returns false, and the second reaches 3 with one unit
    // left and returns true.
    bool processElement(zv::motionClassificationState* s, const zv::motionElement& e, int& progress,
                        int& budget, bool) const override {
        // Fixed before the loop, because a budget used up inside it also reaches 0 and would then
        // read as unlimited.
        const bool unlimited = budget <= 0;
        while (progress < cost && (unlimited || budget > 0)) {
            ++progress;
            if (!unlimited) --budget;
        }
        // An unfinished element is not recorded, so processed lists completed elements only.
        if (progress < cost) return false;
        static_cast<countingState*>(s)->processed.push_back(e.accX);
        // Copied into the classifier so that a test can still read the list after endClassify.
        lastProcessed = static_cast<countingState*>(s)->processed;
        return true;
    }
    short classify(zv::motionClassificationState& s) const override {
        ++classified;
        // Copied again here because drivers share one classifier, and another driver's state may
        // have been the last to finish an element.
        lastProcessed = static_cast<countingState&>(s).processed;
        return answer;
    }
    int getProcessingLimit() const override { return limit; }

    int cost = 1;
    int limit = 15;
    short answer = 2;
    // Mutable because the const overrides above update both records.
    mutable int classified = 0;
    mutable std::vector<float> lastProcessed;
};

// Signals at scripted sample ids; a start makes the motion active and hands
// out the scripted preamble; an abort offers the scripted rewind samples once.
class scriptedSegmenter : public zv::segmenter {
public:
    // The copy takes the script, preamble and rewind samples along, so a test must fill them in
    // before beginClassify. Copies are also why the seen ids go to a shared list and not to a
    // member.
    zv::segmenter* makeCopy() const override { return Kiviq::kqNew<scriptedSegmenter>(*this); }
    bool activeMotion() override { return active; }
    void update(const zvAccState* s, zv::motionClassificationState*) override {
        const int id = static_cast<int>(s->accX);
        segmenterSaw.push_back(id);
        auto it = script.find(id);
        // An unscripted id leaves the state as it was; the segmenter does not clear an earlier
        // signal itself.
        if (it == script.end()) return;
        state = it->second;
        // A scripted stop or abort therefore ends the active motion, and only a start hands out
        // the preamble.
        active = state == moveStartSignal;
        if (active) {
            for (const zvAccState& p : preambleScript) preamble.push_back(p);
        }
    }
    bool restoreFromRewindPoint(Kiviq::consoleList<zvAccState>& samples) override {
        if (rewind.empty()) return false;
        samples.assign(rewind.begin(), rewind.end());
        // Emptied once handed out, so a second abort gets false and nothing is replayed twice.
        rewind.clear();
        return true;
    }

    std::map<int, int> script;
    std::vector<zvAccState> preambleScript;
    std::vector<zvAccState> rewind;
    bool active = false;
};

// The id travels in x, where the segmenter's update reads it back; a float holds such small
// integers exactly.
zvAccState sample(int id) { return zvAccState{static_cast<float>(id), 0.0f, 1.0f}; }

class Driver : public recogtest::kitTest {
protected:
    void SetUp() override {
        recogtest::kitTest::SetUp();
        // The list is shared by all tests in this file, so each one has to start with it empty.
        segmenterSaw.clear();
        classifier = Kiviq::kqNew<countingClassifier>();
    }
    void TearDown() override {
        // Drivers go before the classifier they were begun with, and both go before the base
        // fixture is torn down.
        for (zv::acc* a : drivers) Kiviq::kqDelete(a);
        Kiviq::kqDelete(classifier);
        recogtest::kitTest::TearDown();
    }
    // The classifier owns the segmenter it is given, so tests do not delete it. The returned
    // pointer is for scripting the original before a driver copies it.
    scriptedSegmenter* withSegmenter() {
        auto* s = Kiviq::kqNew<scriptedSegmenter>();
        classifier->setBaseSegmenter(s);
        return s;
    }
    // The fixture keeps each driver in its list and deletes it in TearDown, so a failed assertion
    // does not leak it.
    zv::acc* newDriver() {
        drivers.push_back(Kiviq::kqNew<zv::acc>(0));
        return drivers.back();
    }
    const countingState* stateOf(const zv::acc* a) {
        return static_cast<const countingState*>(a->getClassificationState());
    }
    scriptedSegmenter* segOf(const zv::acc* a) {
        return const_cast<scriptedSegmenter*>(static_cast<const scriptedSegmenter*>(a->getSegmenter()));
    }

    countingClassifier* classifier = nullptr;
    std::vector<zv::acc*> drivers;
};

TEST_F(Driver, WorkBudgetFollowsTheLimitAndTheSegmenter) {
    // The rows with a segmenter fit a cost of 10 units per segmenter update: 3 + 10 = 13, 15 is
    // raised to 2 * 10 = 20, and 25 already covers two updates and stays.
    struct row {
        int limit;
        bool segmenter;
        int budget;
    } rows[] = {
        {3, false, 3},   // no segmenter: the classifier's own limit
        {3, true, 13},   // below one segmenter update: one update more
        {15, true, 20},  // room for two segmenter updates
        {25, true, 25},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.limit);
        classifier->limit = r.limit;
        classifier->setBaseSegmenter(r.segmenter ? Kiviq::kqNew<scriptedSegmenter>() : nullptr);
        zv::acc* a = newDriver();
        a->beginClassify(classifier);
        EXPECT_EQ(a->getWorkBudget(), r.budget);
        // Ends the pass before the next row replaces the base segmenter and the limit.
        a->endClassify();
    }
}

TEST_F(Driver, ABudgetOf20AllowsTwoSegmenterUpdatesPerPass) {
    scriptedSegmenter* base = withSegmenter();
    // A start on the very first sample puts the driver inside a move before the queue is filled.
    base->script[0] = zv::segmenter::moveStartSignal;
    zv::acc* a = newDriver();
    a->beginClassify(classifier);
    zvAccState s0 = sample(0);
    a->update(&s0);
    ASSERT_TRUE(a->moveInProgress());
    ASSERT_EQ(a->getWorkBudget(), 20);
    // Queued directly and not through update, so that no pass runs until the test asks for one.
    for (int id = 1; id <= 5; ++id) zv::jointUpdateQueue->push_back(zv::segmentElement(a, sample(id)));
    // Drops sample 0, which the segmenter saw through update, so the lists below hold queued
    // samples only.
    segmenterSaw.clear();
    zv::acc::processQueue(a->getWorkBudget(), false);
    EXPECT_EQ(segmenterSaw, (std::vector<int>{1, 2}));
    zv::acc::processQueue(a->getWorkBudget(), false);
    EXPECT_EQ(segmenterSaw, (std::vector<int>{1, 2, 3, 4}));
    a->endClassify();
    EXPECT_EQ(segmenterSaw, (std::vector<int>{1, 2, 3, 4, 5})) << "the end flushes the rest";
}

TEST_F(Driver, EndClassifyProcessesOtherDriversWork) {
    // With one unit per pass against a cost of 1000, the few updates below cannot finish an
    // element, and only the end of a pass can.
    classifier->cost = 1000;  // every element needs many passes
    classifier->limit = 1;
    zv::acc* a = newDriver();
    zv::acc* b = newDriver();
    a->beginClassify(classifier);
    b->beginClassify(classifier);
    // Constant input: each driver's reducer emits once, at the fifth sample.
    for (int i = 0; i < 6; ++i) {
        // The x values 1 and 2 show whose sample was processed.
        zvAccState sa{1.0f, 0.0f, 0.0f}, sb{2.0f, 0.0f, 0.0f};
        a->update(&sa);
        b->update(&sb);
    }
    ASSERT_TRUE(stateOf(b)->processed.empty()) << "one unit per pass finishes nothing";
    // Ending a has to drain the whole joint queue, not just its own elements; the next checks look
    // at both drivers and at what is left in the queue.
    EXPECT_EQ(a->endClassify(), classifier->answer);
    EXPECT_EQ(classifier->lastProcessed, std::vector<float>{1.0f});
    EXPECT_EQ(stateOf(b)->processed, std::vector<float>{2.0f}) << "b's queued work ran too";
    // No element owned by a may stay behind once its classification has ended.
    for (const zv::updateQueueElement& e : *zv::jointUpdateQueue) EXPECT_NE(e.owner, a);
    EXPECT_EQ(b->endClassify(), classifier->answer);
    EXPECT_TRUE(zv::jointUpdateQueue->empty());
}

TEST_F(Driver, AStopEndsTheMoveAndItsClassIsNotKept) {
    scriptedSegmenter* base = withSegmenter();
    base->script = {{1, zv::segmenter::moveStartSignal}, {10, zv::segmenter::moveStopSignal}};
    zv::acc* a = newDriver();
    a->beginClassify(classifier);
    for (int id = 0; id <= 14; ++id) {
        zvAccState s = sample(id);
        a->update(&s);
        // Signals take effect within the update that raises them: the move is on from sample 1 and
        // already off at sample 10.
        EXPECT_EQ(a->moveInProgress(), id >= 1 && id < 10) << id;
    }
    EXPECT_EQ(classifier->classified, 1) << "the stop classified once";
    EXPECT_EQ(a->endClassify(), zvUndeterminedClass) << "the stopped move's class is not kept";
    // Still 1, so ending without an active move does not classify again.
    EXPECT_EQ(classifier->classified, 1);
    EXPECT_EQ(a->getLastClass(), zvUndeterminedClass);
    EXPECT_EQ(segmenterSaw.size(), 15u) << "every sample met the segmenter once";
}

TEST_F(Driver, AStartFeedsThePreambleFirst) {
    scriptedSegmenter* base = withSegmenter();
    base->script[5] = zv::segmenter::moveStartSignal;
    // Five equal held-back samples: the reducer emits their average at the fifth.
    for (int i = 0; i < 5; ++i) base->preambleScript.push_back(zvAccState{50.0f, 0.0f, 0.0f});
    zv::acc* a = newDriver();
    a->beginClassify(classifier);
    for (int id = 0; id <= 20; ++id) {
        zvAccState s = sample(id);
        a->update(&s);
    }
    a->endClassify();
    ASSERT_FALSE(classifier->lastProcessed.empty());
    // The average of five equal samples of 50 is 50, which shows that the preamble reached the
    // reducer ahead of sample 5.
    EXPECT_FLOAT_EQ(classifier->lastProcessed[0], 50.0f);
    for (size_t i = 1; i < classifier->lastProcessed.size(); ++i) {
        // The move's own ids end at 20, so no average of them can reach 21, while a leftover
        // preamble sample would stand out.
        EXPECT_LT(classifier->lastProcessed[i], 21.0f) << "then the move's own samples";
    }
}

TEST_F(Driver, AnAbortReplaysTheRewindSamplesInOrder) {
    scriptedSegmenter* base = withSegmenter();
    // The start at 101 is met only during the replay, so a second signal arises while the abort at
    // 8 is still being handled.
    base->script = {{1, zv::segmenter::moveStartSignal},
                    {8, zv::segmenter::moveAbortSignal},
                    {101, zv::segmenter::moveStartSignal}};
    // Ids from 100 up cannot be confused with the live samples 0 to 9.
    base->rewind = {sample(100), sample(101), sample(102)};
    classifier->answer = zvUndeterminedClass;  // the aborted move matched nothing
    zv::acc* a = newDriver();
    a->beginClassify(classifier);
    for (int id = 0; id <= 8; ++id) {
        zvAccState s = sample(id);
        a->update(&s);
    }
    EXPECT_EQ(classifier->classified, 1);
    EXPECT_FALSE(a->moveInProgress()) << "the replayed start waits for the next update";
    // Sample 9 has no scripted signal, so the move that begins here can only come from the
    // replayed start.
    zvAccState s9 = sample(9);
    a->update(&s9);
    EXPECT_TRUE(a->moveInProgress()) << "the replayed start began a new move";
    EXPECT_NE(a->getClassificationState(), nullptr);
    // The replayed 100 to 102 sit between 8, which aborted, and 9, the next live sample.
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 102, 9};
    EXPECT_EQ(segmenterSaw, expected) << "replayed samples go before the next one, never twice";
    a->endClassify();
}

TEST_F(Driver, RecordingKeepsRawAndReducedSamplesUpToTheLimit) {
    zv::acc* a = newDriver();
    zv::embeddedMotion m("rec", zvUndeterminedClass);
    a->startRecording(&m);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    // Feeds 100 samples more than a motion holds; the size check below shows that the surplus is
    // dropped.
    for (int i = 0; i < zv::motion::maxMotionElements + 100; ++i) {
        zvAccState s{noise(rng), noise(rng), 1.0f + noise(rng)};
        a->update(&s);
    }
    a->stopRecording();
    EXPECT_FALSE(a->recording());
    ASSERT_EQ(m.graw.size(), static_cast<size_t>(zv::motion::maxMotionElements));
    zv::motionData gproc;
    Kiviq::consolePersistList<int> map;
    // Reduces the stored raw samples a second time in one go, as the reference for what was
    // reduced sample by sample during recording.
    zv::reduceRawSamples(m.graw, gproc, map);
    ASSERT_EQ(m.gproc.size(), gproc.size()) << "recording reduces as the motion's own rule";
    for (size_t i = 0; i < gproc.size(); ++i) {
        EXPECT_EQ(m.gproc[i].accX, gproc[i].accX);
        EXPECT_EQ(m.proc2RawMap[i], map[i]);
    }
    EXPECT_EQ(m.getRawMotionStart(), 0u);
    // The end is the index of the last raw sample, not one past it, hence the minus one.
    EXPECT_EQ(m.getRawMotionEnd(), static_cast<unsigned>(zv::motion::maxMotionElements - 1));
    EXPECT_TRUE(zv::jointUpdateQueue->empty()) << "recording alone queues nothing";
}

}  // namespace
