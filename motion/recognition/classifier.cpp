// The classifier base, its state pool and its persisted form; name maps; the
// classification state's accuracy-calculator hand-over.
#include "motion/recognition/classifier.h"

#include <cassert>

#include "motion/recognition/accuracy.h"
#include "motion/recognition/segmenter.h"

namespace zv {

using Kiviq::consoleExceptionUtil::ignoref;

namespace {

// Revisions of the data that changed the classifier's form.
constexpr unsigned int kMetadataRevision = 38041;        // "md" read from here on
constexpr unsigned int kControllerTypeRevision = 35352;  // "controllerType" from here on
// Compared with > where the other two use >=: data of revision 38490 itself has no "baseSeg",
// 38491 does.
constexpr unsigned int kBaseSegmenterRevision = 38490;   // "baseSeg" after this one

}  // namespace

void nameMap::persist(Kiviq::archive& ar) { ar.persist("names", names); }

// Returns null for an id outside the list, which includes zvUndeterminedClass. The text belongs to
// the map, so the pointer must not outlive it or a change to the names.
const char* nameMap::getName(short id) const {
    if (id < 0 || static_cast<size_t>(id) >= names.size()) return nullptr;
    return names[static_cast<size_t>(id)].c_str();
}

motionClassificationState::~motionClassificationState() { Kiviq::kqDelete(accuracyCalculator); }

// Passes ownership to the caller; clearing the field keeps the destructor from deleting the
// calculator as well.
motionAccuracyCalculator* motionClassificationState::takeAccuracyCalculator() {
    motionAccuracyCalculator* c = accuracyCalculator;
    accuracyCalculator = nullptr;
    return c;
}

void motionClassificationState::setAccuracyCalculator(motionAccuracyCalculator* c) {
    // Without this test, setting the held calculator again would delete it and keep a dangling
    // pointer.
    if (c == accuracyCalculator) return;
    Kiviq::kqDelete(accuracyCalculator);
    accuracyCalculator = c;
}

motionClassifier::motionClassifier()
    : md(Kiviq::kqNew<metadata>()), labelNames(Kiviq::kqNew<nameMap>()) {}

// Equal list sizes mean that every state was handed back. A mismatch is reported, but all states
// are deleted regardless, so pointers still held by callers become invalid.
motionClassifier::~motionClassifier() {
    if (states.size() != freeStateIDs.size()) {
        ignoref("Allocated classifier state mismatch. Missing zvEndClassify calls?");
    }
    for (motionClassificationState*& s : states) {
        Kiviq::kqDelete(s);
        s = nullptr;
    }
    states.clear();
    Kiviq::kqDelete(labelNames);
    Kiviq::kqDelete(md);
    Kiviq::kqDelete(baseSeg);
}

// Reads older data by skipping what it lacks: revision 36000 has "controllerType" but neither "md"
// nor "baseSeg". A skipped "md" or "baseSeg" keeps its present value, while a skipped controller
// type becomes -1.
void motionClassifier::persist(Kiviq::archive& ar) {
    if (ar.isWriting() || ar.versionID() >= kMetadataRevision) ar.persistOwnedPointer("md", md);
    ar.persistOwnedPointer("labelNames", labelNames);
    ar.persist("isTunable", isTunable);
    if (ar.versionID() >= kControllerTypeRevision) {
        ar.persist("controllerType", controllerType);
    } else if (ar.isReading()) {
        controllerType = -1;
    }
    if (ar.versionID() > kBaseSegmenterRevision) ar.persistOwnedPointer("baseSeg", baseSeg);
}

// Takes ownership of s and deletes the previous segmenter. Passing null also turns
// getDoIntermediate off.
void motionClassifier::setBaseSegmenter(segmenter* s) {
    if (s == baseSeg) return;
    Kiviq::kqDelete(baseSeg);
    baseSeg = s;
}

// Reuses the state freed last, or makes one when none is free; returns null if newState does. The
// pool is changed even though the method is const.
motionClassificationState* motionClassifier::allocateState() const {
    motionClassificationState* s = nullptr;
    if (freeStateIDs.empty()) {
        s = newState();
        if (!s) return nullptr;
        // The id is the state's index in the list, so it has to be taken before the push.
        s->stateID = static_cast<short>(states.size());
        states.push_back(s);
    } else {
        short id = freeStateIDs.back();
        freeStateIDs.pop_back();
        s = states[static_cast<size_t>(id)];
    }
    // Runs on both paths because a reused state still holds its previous classification.
    s->reset();
    return s;
}

// Puts just the id back; the object stays in the list for reuse. Freeing a state twice would list
// its id twice and let two callers share it.
void motionClassifier::freeState(motionClassificationState* state) const {
    assert(state && state->classifier == this && "a state goes back to the classifier that made it");
    freeStateIDs.push_back(state->stateID);
}

// Fallback for classifiers without their own version: it returns true and leaves both counters
// unchanged.
bool motionClassifier::processElement(motionClassificationState*, const motionElement&, int&, int&,
                                      bool) const {
    ignoref("Not implemented");
    return true;
}

bool motionClassifier::processElement(motionClassificationState*, const motionElement&,
                                      bool) const {
    ignoref("Not implemented");
    return true;
}

short motionClassifier::classify(motionClassificationState&) const {
    ignoref("Not implemented");
    return 0;
}

short motionClassifier::getBestGuessSoFarClassification(motionClassificationState&, int) const {
    ignoref("Not implemented");
    return 0;
}

float motionClassifier::getClassScore(motionClassificationState&, short) const {
    ignoref("Not implemented");
    return 0.0f;
}

// The null result matters to alphaBetaSegmenter, which then keeps its score leaves as they were.
const Kiviq::consoleList<float>* motionClassifier::getClassScores(motionClassificationState&) const {
    ignoref("Not implemented");
    return nullptr;
}

float motionClassifier::getClassScoreFull(motionClassificationState&, short) const {
    ignoref("Not implemented");
    return 0.0f;
}

float motionClassifier::getClassScoreMin(motionClassificationState&, short) const {
    ignoref("Not implemented");
    return 0.0f;
}

// With this fallback the segmenter's progress leaves are set to 0 during a move.
float motionClassifier::getClassTime(motionClassificationState&, short) const {
    ignoref("Not implemented");
    return 0.0f;
}

void motionClassifier::setIsTunable(bool tunable) { isTunable = tunable; }

int motionClassifier::getProcessingLimit() const {
    ignoref("Not valid in base class");
    return -1;
}

// No flag of its own: intermediate work is on exactly while a base segmenter is set.
bool motionClassifier::getDoIntermediate() const { return baseSeg != nullptr; }

bool motionClassifier::getCalcMotionAccuracy() const { return calcMotionAccuracy; }

void motionClassifier::setCalcMotionAccuracy(bool on) { calcMotionAccuracy = on; }

// The null makes allocateState fail without adding anything to the pool.
motionClassificationState* motionClassifier::newState() const {
    ignoref("Not implemented");
    return nullptr;
}

// Accepts 0 to count - 1: with three classes, 2 passes and 3 does not. A negative id,
// zvUndeterminedClass included, takes the fatal path, while one that is too large goes through
// ignoref.
bool motionClassifier::validateClassID(short id) const {
    if (id < 0) {
        Kiviq::kqFatalAt("motionClassifier", 205, "Class ID is not valid. (Must be a positive value)");
        return false;
    }
    if (id >= getClassCount()) {
        ignoref("Class ID is invalid for this classifier.");
        return false;
    }
    return true;
}

}  // namespace zv
