// The classifier base that every classifier file holds and that the sample
// driver sees: class labels, metadata, a pool of classification states, the
// controller type and the base segmenter, with the recognition operations as
// neutral virtuals. A group owns member classifiers; a gaussian-X pair is a
// group of two whose recognition is its first member's. A classifier owns
// its states, labels, metadata and segmenter. One thread at a time.
#pragma once

#include "motion/base/kq_containers.h"
#include "motion/recognition/acc_state.h"
#include "motion/recognition/motion.h"

namespace zv {

class motionAccuracyCalculator;
class motionClassifier;
class segmenter;

// Class names, indexed by class id.
class nameMap : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(nameMap, "nameMap")
public:
    // "names".
    void persist(Kiviq::archive& ar) override;
    // Null when id is negative or past the names.
    const char* getName(short id) const;
    int getCount() const { return static_cast<int>(names.size()); }

    Kiviq::consolePersistList<Kiviq::string> names;
};

// The working state of one classification, allocated from a classifier for
// one sample driver.
class motionClassificationState {
public:
    explicit motionClassificationState(const motionClassifier* owner) : classifier(owner) {}
    // Deletes an accuracy calculator that nobody took over.
    virtual ~motionClassificationState();
    motionClassificationState(const motionClassificationState&) = delete;
    motionClassificationState& operator=(const motionClassificationState&) = delete;

    // Prepares the state for a new classification.
    virtual void reset() = 0;

    // Hands the calculator that the last classification left over to the
    // caller (who deletes it with kqDelete); null when there is none.
    motionAccuracyCalculator* takeAccuracyCalculator();
    // Keeps c, deleting the calculator held before.
    void setAccuracyCalculator(motionAccuracyCalculator* c);
    const motionAccuracyCalculator* getAccuracyCalculator() const { return accuracyCalculator; }

    short stateID = -1;
    const motionClassifier* classifier;

private:
    motionAccuracyCalculator* accuracyCalculator = nullptr;
};

class motionClassifier : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(motionClassifier, "motionClassifier")
public:
    motionClassifier();
    // Deletes every state (warning when some are still handed out), the
    // labels, the metadata and the base segmenter.
    ~motionClassifier() override;
    motionClassifier(const motionClassifier&) = delete;
    motionClassifier& operator=(const motionClassifier&) = delete;

    // "md" (read from revision 38041), "labelNames", "isTunable",
    // "controllerType" (from revision 35352; else unset), "baseSeg" (after
    // revision 38490).
    void persist(Kiviq::archive& ar) override;

    // A recycled state (the last freed) or a new one, reset in both cases;
    // null when the classifier cannot make states.
    virtual motionClassificationState* allocateState() const;
    virtual void freeState(motionClassificationState* state) const;
    // Advances the classification by sample e, resuming at progress and
    // spending at most budget units (all it needs when budget <= 0); true
    // when the sample has met every part of the classifier.
    virtual bool processElement(motionClassificationState* state, const motionElement& e,
                                int& progress, int& budget, bool noThreshold) const;
    virtual bool processElement(motionClassificationState* state, const motionElement& e,
                                bool noThreshold) const;
    virtual short classify(motionClassificationState& state) const;
    virtual short getBestGuessSoFarClassification(motionClassificationState& state, int x) const;
    virtual float getClassScore(motionClassificationState& state, short c) const;
    // Confidence per class, undetermined last; null when the kind has none.
    virtual const Kiviq::consoleList<float>* getClassScores(motionClassificationState& state) const;
    virtual float getClassScoreFull(motionClassificationState& state, short c) const;
    virtual float getClassScoreMin(motionClassificationState& state, short c) const;
    virtual float getClassTime(motionClassificationState& state, short c) const;
    virtual void setIsTunable(bool tunable);
    virtual int getProcessingLimit() const;
    // Intermediate results (class confidences after every sample) are wanted
    // when a base segmenter reads them.
    virtual bool getDoIntermediate() const;
    virtual bool getCalcMotionAccuracy() const;
    virtual void setCalcMotionAccuracy(bool on);
    virtual motionClassificationState* newState() const;

    // False for an id past the labels; a negative id is a programming error
    // and halts the kit.
    bool validateClassID(short id) const;
    int getClassCount() const { return labelNames ? labelNames->getCount() : 0; }
    bool getIsTunable() const { return isTunable; }
    int getControllerType() const { return controllerType; }
    void setControllerType(int t) { controllerType = t; }
    const nameMap* getLabelNames() const { return labelNames; }
    nameMap* getLabelNames() { return labelNames; }
    metadata* getMetadata() const { return md; }
    segmenter* getBaseSegmenter() const { return baseSeg; }
    // Takes ownership of s (kit heap), deleting the segmenter held before.
    void setBaseSegmenter(segmenter* s);
    int getStateCount() const { return static_cast<int>(states.size()); }
    int getFreeStateCount() const { return static_cast<int>(freeStateIDs.size()); }

protected:
    metadata* md;
    mutable Kiviq::consoleList<motionClassificationState*> states;
    mutable Kiviq::consoleList<short> freeStateIDs;
    bool calcMotionAccuracy = false;
    nameMap* labelNames;
    bool isTunable = false;
    int controllerType = -1;
    segmenter* baseSeg = nullptr;
};

// Owns a list of member classifiers (entries may be empty).
class motionClassifierGroup : public motionClassifier {
    KQ_PERSISTENT_TYPE(motionClassifierGroup, "motionClassifierGroup")
public:
    motionClassifierGroup();
    ~motionClassifierGroup() override;

    // "@motionClassifier" (the base part), then "classifiers".
    void persist(Kiviq::archive& ar) override;
    void setIsTunable(bool tunable) override;

    Kiviq::consolePersistList<motionClassifier*> classifiers;
};

// A group of two whose recognition is the first member's. A loaded pair has
// both members (an empty one is refused when the classifier is read).
class gaussianXMotionClassifierPair : public motionClassifierGroup {
    KQ_PERSISTENT_TYPE(gaussianXMotionClassifierPair, "gaussianXMotionClassifierPair")
public:
    gaussianXMotionClassifierPair();

    // "@motionClassifierGroup" (the group part).
    void persist(Kiviq::archive& ar) override;

    motionClassificationState* allocateState() const override;
    void freeState(motionClassificationState* state) const override;
    bool processElement(motionClassificationState* state, const motionElement& e, int& progress,
                        int& budget, bool noThreshold) const override;
    bool processElement(motionClassificationState* state, const motionElement& e,
                        bool noThreshold) const override;
    short classify(motionClassificationState& state) const override;
    short getBestGuessSoFarClassification(motionClassificationState& state, int x) const override;
    float getClassScore(motionClassificationState& state, short c) const override;
    const Kiviq::consoleList<float>* getClassScores(motionClassificationState& state) const override;
    float getClassScoreFull(motionClassificationState& state, short c) const override;
    float getClassScoreMin(motionClassificationState& state, short c) const override;
    float getClassTime(motionClassificationState& state, short c) const override;
    int getProcessingLimit() const override;
    bool getDoIntermediate() const override;
    bool getCalcMotionAccuracy() const override;
    void setCalcMotionAccuracy(bool on) override;
    motionClassificationState* newState() const override;

    // The first member, or null when its slot is empty.
    motionClassifier* first() const;
};

}  // namespace zv
