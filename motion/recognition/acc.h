// The per-controller sample driver: records raw and reduced samples into a
// motion, and feeds a classifier (and its own copy of the classifier's
// segmenter) through the library-wide joint update queue, one pass per
// sample within a work budget. One thread at a time: the queue and its two
// companions are unguarded globals shared by every driver.
#pragma once

#include <deque>

#include "motion/base/kq_heap.h"
#include "motion/recognition/acc_state.h"
#include "motion/recognition/motion.h"
#include "motion/recognition/reducer.h"

namespace zv {

class acc;
class embeddedMotion;
class motionAccuracyCalculator;
class motionClassificationState;
class motionClassifier;
class segmenter;

// The kit's double-ended queue on the kit heap.
template <class T>
using consoleDeque = std::deque<T, Kiviq::stlAllocator<T>>;

// The move flag of a driver.
class accStreamState {
public:
    void reset() { state = 0; }
    void stopMove() { state = 0; }
    void startMove() { state = 1; }
    bool moveInProgress() const { return state == 1; }

private:
    int state = 0;
};

// One unit of deferred work: a reduced sample for the classifier, or a raw
// sample for the segmenter that may turn into the former while processed.
class updateQueueElement {
public:
    virtual ~updateQueueElement() = default;
    // True when the element is complete. Spends units of budget; the owner
    // is taken while it runs and given back when the element stays queued.
    virtual bool process(int& budget);

    acc* owner = nullptr;
    bool classify = false;
    int progress = 0;
    motionElement element;
    bool segment = false;
    zvAccState raw;
};

updateQueueElement classifyElement(acc* owner, const zvAccState& reduced);
updateQueueElement segmentElement(acc* owner, const zvAccState& raw);

// The queue shared by every driver; null until the first driver after the
// kit opened, freed by the kit's close.
extern consoleDeque<updateQueueElement>* jointUpdateQueue;
// Set when elements were pushed at the front during a pass.
extern bool queueChanged;
// Work spent beyond earlier budgets (0 or negative); see processQueue.
extern int timeDeficit;

class acc {
public:
    // Work units that one segmenter update costs.
    static constexpr int kSegmenterCost = 10;

    explicit acc(int controllerType);
    // Cancels the driver's queued work, gives back a classification still
    // held, and deletes the segmenter copy and the accuracy calculator.
    ~acc();
    acc(const acc&) = delete;
    acc& operator=(const acc&) = delete;

    void update(const zvAccState* sample);

    // Records into m from now on (the driver does not own it).
    void startRecording(embeddedMotion* m);
    // Requires a recording.
    void stopRecording();
    bool recording() const { return recordingMotion != nullptr; }
    embeddedMotion* getRecording() const { return recordingMotion; }

    // Ignored for a null classifier or while a classification runs.
    void beginClassify(const motionClassifier* c);
    // The class, or zvUndeterminedClass (also without a classification).
    short endClassify();
    bool classifying() const { return classifier != nullptr; }
    const motionClassifier* getClassifier() const { return classifier; }

    // The accuracy for class c that the last ended classification left; 0
    // when it left no calculator (accuracy calculation off, or none ended).
    float getMotionAccuracy(short c, float parameter) const;

    // One pass over the joint queue: budget units of work, or everything
    // when flush is set.
    static void processQueue(int budget, bool flush);

    int getControllerType() const { return controllerType; }
    int getWorkBudget() const { return workBudget; }
    short getLastClass() const { return lastClass; }
    bool moveInProgress() const { return streamState.moveInProgress(); }
    const segmenter* getSegmenter() const { return seg; }
    const errorEngine& getClassifyReducer() const { return classifyReducer; }
    const motionClassificationState* getClassificationState() const { return classificationState; }

private:
    friend class updateQueueElement;

    bool updateSegmenter(const zvAccState& sample, int& budget);
    // Writes a raw sample to the classify reducer; true with the reduced
    // sample in *out when one is ready.
    bool reduceForClassifier(const zvAccState& sample, zvAccState* out);
    void beginClassifyBody(const motionClassifier* c);
    short endClassifyBody(bool flush);
    void setWorkBudget();
    void cancelQueuedWork();
    void pushFront(const Kiviq::consoleList<updateQueueElement>& elements);

    int controllerType;
    accStreamState streamState;
    embeddedMotion* recordingMotion = nullptr;
    const motionClassifier* classifier = nullptr;
    motionClassificationState* classificationState = nullptr;
    segmenter* seg = nullptr;
    errorEngine classifyReducer;
    errorEngine recordReducer;
    short lastClass = zvUndeterminedClass;
    bool signalHandled = false;
    bool waitForNextUpdate = false;
    bool endingClassification = false;
    motionAccuracyCalculator* accuracyCalculator = nullptr;
    int workBudget = 0;
};

}  // namespace zv
