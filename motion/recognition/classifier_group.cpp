// Classifier groups and gaussian-X pairs: member ownership, their persisted
// forms and the pair's forwarding to its first member. A pair without a
// first member (only a programming error can make one: reading refuses it)
// answers with the neutral values of an empty classifier.
#include "motion/recognition/classifier.h"

namespace zv {

motionClassifierGroup::motionClassifierGroup() { classifiers.setElementsOwned(true); }

motionClassifierGroup::~motionClassifierGroup() {
    // Iterates by reference so that the null lands in the list's own slot. The list is destroyed
    // after this body and then holds no pointer to a deleted member.
    for (motionClassifier*& c : classifiers) {
        Kiviq::kqDelete(c);
        c = nullptr;
    }
}

void motionClassifierGroup::persist(Kiviq::archive& ar) {
    // The base part goes first under its own name. Reading and writing both run through this
    // function, so the order of the two calls is part of the stored form.
    ar.persist("@motionClassifier", static_cast<motionClassifier&>(*this));
    ar.persist("classifiers", classifiers);
}

void motionClassifierGroup::setIsTunable(bool tunable) {
    // The qualified call sets this group's own flag; an unqualified one would call this override
    // again without end. Members are reached through the virtual call, so nested groups pass the
    // value on.
    motionClassifier::setIsTunable(tunable);
    for (motionClassifier* c : classifiers) {
        if (c) c->setIsTunable(tunable);
    }
}

gaussianXMotionClassifierPair::gaussianXMotionClassifierPair() {
    classifiers.resize(2);
    // Sets the pair's own flag directly and leaves the members alone, unlike setIsTunable.
    isTunable = true;
}

void gaussianXMotionClassifierPair::persist(Kiviq::archive& ar) {
    ar.persist("@motionClassifierGroup", static_cast<motionClassifierGroup&>(*this));
}

motionClassifier* gaussianXMotionClassifierPair::first() const {
    // Null stands for both an empty list and an empty slot 0, so the forwarding methods below need
    // one test. None of them consults the second member.
    return classifiers.empty() ? nullptr : classifiers[0];
}

motionClassificationState* gaussianXMotionClassifierPair::allocateState() const {
    // The state comes from the first member, not from the pair's own pool.
    return first() ? first()->allocateState() : nullptr;
}

void gaussianXMotionClassifierPair::freeState(motionClassificationState* state) const {
    // The first member must still be the one that allocated the state; if slot 0 changed in
    // between, the state would go to a different classifier.
    if (first()) first()->freeState(state);
}

bool gaussianXMotionClassifierPair::processElement(motionClassificationState* state,
                                                   const motionElement& e, int& progress,
                                                   int& budget, bool noThreshold) const {
    // With no first member the sample counts as finished, so a caller that resumes until true
    // stops at once. Progress and budget stay unchanged.
    return first() ? first()->processElement(state, e, progress, budget, noThreshold) : true;
}

bool gaussianXMotionClassifierPair::processElement(motionClassificationState* state,
                                                   const motionElement& e,
                                                   bool noThreshold) const {
    return first() ? first()->processElement(state, e, noThreshold) : true;
}

short gaussianXMotionClassifierPair::classify(motionClassificationState& state) const {
    return first() ? first()->classify(state) : zvUndeterminedClass;
}

short gaussianXMotionClassifierPair::getBestGuessSoFarClassification(motionClassificationState& state,
                                                                     int x) const {
    return first() ? first()->getBestGuessSoFarClassification(state, x) : zvUndeterminedClass;
}

float gaussianXMotionClassifierPair::getClassScore(motionClassificationState& state, short c) const {
    return first() ? first()->getClassScore(state, c) : 0.0f;
}

const Kiviq::consoleList<float>* gaussianXMotionClassifierPair::getClassScores(
    motionClassificationState& state) const {
    return first() ? first()->getClassScores(state) : nullptr;
}

float gaussianXMotionClassifierPair::getClassScoreFull(motionClassificationState& state,
                                                       short c) const {
    return first() ? first()->getClassScoreFull(state, c) : 0.0f;
}

float gaussianXMotionClassifierPair::getClassScoreMin(motionClassificationState& state,
                                                      short c) const {
    return first() ? first()->getClassScoreMin(state, c) : 0.0f;
}

float gaussianXMotionClassifierPair::getClassTime(motionClassificationState& state, short c) const {
    return first() ? first()->getClassTime(state, c) : 0.0f;
}

int gaussianXMotionClassifierPair::getProcessingLimit() const {
    return first() ? first()->getProcessingLimit() : -1;
}

bool gaussianXMotionClassifierPair::getDoIntermediate() const {
    // A segmenter attached to the pair itself has no say here.
    return first() ? first()->getDoIntermediate() : false;
}

bool gaussianXMotionClassifierPair::getCalcMotionAccuracy() const {
    return first() ? first()->getCalcMotionAccuracy() : false;
}

void gaussianXMotionClassifierPair::setCalcMotionAccuracy(bool on) {
    // Reaches the first member alone, where setIsTunable reaches them all. Without a first member
    // the value is dropped and getCalcMotionAccuracy still answers false.
    if (first()) first()->setCalcMotionAccuracy(on);
}

motionClassificationState* gaussianXMotionClassifierPair::newState() const {
    return first() ? first()->newState() : nullptr;
}

}  // namespace zv
