// The sample driver: recording, the segmenter's signals and the begin and end
// of a classification. The queue passes are in update_queue.cpp. Called from
// the flat interface on one thread at a time.
#include "motion/recognition/acc.h"

#include "motion/base/kq_message.h"
#include "motion/recognition/accuracy.h"
#include "motion/recognition/classifier.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/segmenter.h"

namespace zv {

using Kiviq::consoleExceptionUtil::ignoref;

namespace {

// The pool of the joint queue: made by the first driver after the kit
// opened, freed by the kit's close, which runs every cleanup object.
struct jointUpdateQueueCleanup : Kiviq::cleanupObject {
    void cleanup() override {
        if (!jointUpdateQueue) return;
        Kiviq::kqDelete(jointUpdateQueue);
        // Back to null, so that the first driver after the next open makes a new queue instead of
        // using the freed one.
        jointUpdateQueue = nullptr;
        queueChanged = false;
        timeDeficit = 0;
    }
};

jointUpdateQueueCleanup class_jointUpdateQueue;

// Drivers after the first find the queue already made and share it.
void ensureJointQueue() {
    if (jointUpdateQueue) return;
    class_jointUpdateQueue.ref();
    jointUpdateQueue = Kiviq::kqNew<consoleDeque<updateQueueElement>>();
    if (!jointUpdateQueue) Kiviq::kqOutOfMemory(sizeof(consoleDeque<updateQueueElement>));
}

}  // namespace

// Shared by all drivers without a lock. Every driver's constructor makes sure of the queue, which
// is why the methods below use it without a null test.
consoleDeque<updateQueueElement>* jointUpdateQueue = nullptr;
bool queueChanged = false;
int timeDeficit = 0;

// The element carries its own copy of the sample but a plain pointer to its driver, so it must not
// outlast that driver.
updateQueueElement classifyElement(acc* owner, const zvAccState& reduced) {
    updateQueueElement e;
    e.owner = owner;
    e.classify = true;
    e.element = reduced;
    return e;
}

// Carries the raw sample: the segmenter sees unreduced data, and reduction follows only for
// samples that belong to a motion.
updateQueueElement segmentElement(acc* owner, const zvAccState& raw) {
    updateQueueElement e;
    e.owner = owner;
    e.segment = true;
    e.raw = raw;
    return e;
}

acc::acc(int type) : controllerType(type) {
    classifyReducer.reset();
    recordReducer.reset();
    ensureJointQueue();
}

acc::~acc() {
    // Comes first because queued elements point at this driver.
    cancelQueuedWork();
    // A driver deleted while it classifies (only at the kit's close) gives its
    // state back while its classifier still exists: drivers go first.
    if (classificationState && classifier) classifier->freeState(classificationState);
    classificationState = nullptr;
    Kiviq::kqDelete(seg);
    Kiviq::kqDelete(accuracyCalculator);
}

// Recording comes first and works without a classifier. Classification then either handles the
// sample at once or queues it, and finally runs the joint queue, which may hold other drivers'
// elements too.
void acc::update(const zvAccState* sample) {
    // At the size limit both lists stop growing, because the reducer is fed only with samples that
    // were stored raw. proc2RawMap gets one entry for each gproc element, so the two stay
    // parallel.
    if (recordingMotion &&
        recordingMotion->graw.size() < static_cast<size_t>(motion::maxMotionElements)) {
        recordingMotion->graw.push_back(motionElement(*sample));
        if (recordReducer.write(*sample, false)) {
            int index = recordReducer.takeOutput();
            recordingMotion->gproc.push_back(motionElement(recordReducer.output()));
            recordingMotion->proc2RawMap.push_back(index);
        }
    }

    // Cleared for each sample: one update handles at most one segmenter signal directly, and a
    // further one waits.
    signalHandled = false;
    waitForNextUpdate = false;
    if (!classifier) return;

    zvAccState reduced;
    if (seg) {
        bool queued = false;
        if (!seg->activeMotion()) {
            // The segmenter's cost goes to a throwaway budget here; workBudget is left whole for
            // the queue pass below.
            int scratch = 0;
            if (updateSegmenter(*sample, scratch)) {
                if (seg->activeMotion() && reduceForClassifier(*sample, &reduced)) {
                    jointUpdateQueue->push_back(classifyElement(this, reduced));
                }
                // True even if nothing was pushed: the segmenter has consumed the sample, and
                // queueing it again would feed it twice.
                queued = true;
            }
        }
        if (!queued) jointUpdateQueue->push_back(segmentElement(this, *sample));
    } else if (reduceForClassifier(*sample, &reduced)) {
        jointUpdateQueue->push_back(classifyElement(this, reduced));
    }
    processQueue(workBudget, false);
}

// Returns false, with out untouched, while the reducer has no output ready. The index from
// takeOutput() matters only to recordings and is dropped.
bool acc::reduceForClassifier(const zvAccState& sample, zvAccState* out) {
    if (!classifyReducer.write(sample, false)) return false;
    classifyReducer.takeOutput();
    *out = classifyReducer.output();
    return true;
}

void acc::pushFront(const Kiviq::consoleList<updateQueueElement>& elements) {
    if (elements.empty()) return;
    // Pushes from the back so that the list keeps its order ahead of older work: a, b before x
    // goes from x to b, x to a, b, x.
    for (size_t i = elements.size(); i > 0; --i) jointUpdateQueue->push_front(elements[i - 1]);
    queueChanged = true;
}

// Feeds one sample to the segmenter and acts on the signal it raises. False means that a signal is
// still pending and the sample must stay queued; seg->state keeps the signal, so the retry skips
// the segmenter's update and goes straight to handling it.
bool acc::updateSegmenter(const zvAccState& sample, int& budget) {
    if (seg->state == segmenter::noSignal) {
        seg->update(&sample, classificationState);
        budget -= kSegmenterCost;
    }
    if (seg->state == segmenter::noSignal) return true;
    if (signalHandled) {
        waitForNextUpdate = true;
        return false;
    }
    signalHandled = true;

    Kiviq::consoleList<updateQueueElement> made;
    switch (seg->state) {
        case segmenter::moveStartSignal: {
            streamState.startMove();
            beginClassifyBody(classifier);
            lastClass = zvUndeterminedClass;
            // The motion starts with an empty reducer, so no samples from before the preamble run
            // into it.
            classifyReducer.reset();
            seg->state = segmenter::noSignal;
            zvAccState reduced;
            for (const zvAccState& s : seg->getPreamble()) {
                if (reduceForClassifier(s, &reduced)) made.push_back(classifyElement(this, reduced));
            }
            // The preamble is older than anything this driver has queued, so it goes to the front.
            // It is cleared only after its samples were copied into elements.
            pushFront(made);
            seg->clearPreamble();
            break;
        }
        case segmenter::moveStopSignal:
            streamState.stopMove();
            endClassifyBody(false);
            seg->state = segmenter::noSignal;
            break;
        case segmenter::moveAbortSignal: {
            streamState.stopMove();
            lastClass = endClassifyBody(false);
            seg->state = segmenter::noSignal;
            // A class was found despite the abort, so the samples count as used. Only an
            // undetermined result rewinds and tries them again.
            if (lastClass != zvUndeterminedClass) break;
            Kiviq::consoleList<zvAccState> replay;
            if (!seg->restoreFromRewindPoint(replay)) break;
            zvAccState reduced;
            for (const zvAccState& s : replay) {
                bool done = false;
                if (!seg->activeMotion()) {
                    int scratch = 0;
                    // signalHandled is already set, so a new signal in the replay makes this call
                    // return false. If the second of three samples raises one, the first is done
                    // and the other two are queued in order as segment elements.
                    if (updateSegmenter(s, scratch)) {
                        done = true;
                        if (seg->activeMotion() && reduceForClassifier(s, &reduced)) {
                            made.push_back(classifyElement(this, reduced));
                        }
                    }
                }
                if (!done) made.push_back(segmentElement(this, s));
            }
            pushFront(made);
            break;
        }
        default:
            ignoref("Unexpected signal");
            break;
    }
    return true;
}

void acc::setWorkBudget() {
    int limit = classifier->getProcessingLimit();
    if (seg) {
        if (limit < kSegmenterCost) {
            limit += kSegmenterCost;
        } else if (limit < 2 * kSegmenterCost) {
            limit = 2 * kSegmenterCost;
        }
    }
    workBudget = limit;
}

void acc::beginClassify(const motionClassifier* c) {
    // A second begin is ignored until endClassify() clears the classifier.
    if (!c || classifier) return;
    if (const segmenter* base = getBaseSegmenterFromClassifier(c)) {
        Kiviq::kqDelete(seg);
        // The driver owns this copy. It must exist before beginClassifyBody(), which introduces
        // the driver to it and counts its cost in the budget.
        seg = base->makeCopy();
    }
    beginClassifyBody(c);
    classifyReducer.reset();
    streamState.reset();
}

void acc::beginClassifyBody(const motionClassifier* c) {
    classifier = c;
    // Also reached from the move start signal. A state that is still open is kept; one ended by a
    // stop or abort was set to null and is allocated afresh.
    if (!classificationState) {
        classificationState = c->allocateState();
        if (seg) seg->declareAcc(this);
    }
    setWorkBudget();
}

short acc::endClassifyBody(bool flush) {
    // Without an open state there is nothing to classify. The flag turns away a nested call made
    // while the flush below runs the queue, so the state is not freed twice.
    if (!classificationState || endingClassification) return zvUndeterminedClass;
    endingClassification = true;
    if (flush) {
        processQueue(timeDeficit, true);
        cancelQueuedWork();
        // The flushing write only reads the pending run; its sample is unused.
        if (classifyReducer.write(zvAccState{}, true)) {
            classifyReducer.takeOutput();
            jointUpdateQueue->push_back(classifyElement(this, classifyReducer.output()));
            processQueue(timeDeficit, true);
            cancelQueuedWork();
        }
    }
    short c = classifier->classify(*classificationState);
    Kiviq::kqDelete(accuracyCalculator);
    // Taken over before the state is freed, and owned by the driver from then on, so accuracy can
    // still be asked for after the classification has ended.
    accuracyCalculator = classificationState->takeAccuracyCalculator();
    classifier->freeState(classificationState);
    classificationState = nullptr;
    endingClassification = false;
    return c;
}

short acc::endClassify() {
    if (!classifier) return zvUndeterminedClass;
    // Needs classifier and seg still in place, since the flush may run queued work that uses both.
    // They are dropped only afterwards.
    short c = endClassifyBody(true);
    cancelQueuedWork();
    Kiviq::kqDelete(seg);
    seg = nullptr;
    streamState.reset();
    classifier = nullptr;
    return c;
}

// The motion is borrowed and must live until stopRecording(). Its lists are not cleared, so new
// samples are added behind any it already holds.
void acc::startRecording(embeddedMotion* m) {
    recordingMotion = m;
    recordReducer.reset();
}

void acc::stopRecording() {
    assert(recordingMotion && "stopRecording needs a recording: call startRecording first");
    embeddedMotion* m = recordingMotion;
    if (!m->gproc.empty() && recordReducer.write(zvAccState{}, true)) {
        int index = recordReducer.takeOutput();
        m->gproc.push_back(motionElement(recordReducer.output()));
        m->proc2RawMap.push_back(index);
    }
    // Fills in only the bounds that were not set: five raw samples give start 0 and end 4. An
    // empty recording is skipped, as size() - 1 would wrap round.
    if (!m->graw.empty()) {
        if (!m->rawMotionStartIsSet()) m->setRawMotionStart(0);
        if (!m->rawMotionEndIsSet()) m->setRawMotionEnd(static_cast<unsigned>(m->graw.size() - 1));
    }
    recordingMotion = nullptr;
}

float acc::getMotionAccuracy(short c, float parameter) const {
    // No classification has ended yet, so there is no accuracy to report.
    if (!accuracyCalculator) return 0.0f;
    return accuracyCalculator->calcMotionAccuracy(c, parameter);
}

}  // namespace zv
