// The segmenter base: feature ownership, the rewind point, the preamble and
// the neutral detection operations that the real segmenter overrides.
#include "motion/recognition/segmenter.h"

#include "motion/recognition/classifier.h"
#include "motion/recognition/gaussian_x.h"

namespace zv {

using Kiviq::consoleExceptionUtil::ignoref;

segmenter::segmenter() { allFeatures.setElementsOwned(true); }

segmenter::segmenter(const segmenter& other) : Kiviq::persistent(other) {
    allFeatures.setElementsOwned(true);
    *this = other;
}

segmenter::~segmenter() { deleteFeatures(); }

segmenter& segmenter::operator=(const segmenter& other) {
    if (this == &other) return *this;
    state = other.state;
    classifier = other.classifier;
    driver = other.driver;
    savedFeatureVals = other.savedFeatureVals;
    deleteFeatures();
    return *this;
}

void segmenter::deleteFeatures() {
    for (zvFeature*& f : allFeatures) {
        Kiviq::kqDelete(f);
        f = nullptr;
    }
    allFeatures.clear();
}

void segmenter::persist(Kiviq::archive& ar) {
    ar.persist("state", state);
    ar.persistPointer("mc", classifier);
    ar.persist("allFeatures", allFeatures);
    ar.persist("savedFeatureVals", savedFeatureVals);
}

segmenter* segmenter::makeCopy() const {
    ignoref("Not implemented");
    return nullptr;
}

void segmenter::declareClassifier(const gaussianXMotionClassifier* c) {
    // The segmenter only reads its classifier; the pointer is kept mutable so
    // that the archive can fill it when a classifier is read.
    classifier = const_cast<gaussianXMotionClassifier*>(c);
}

bool segmenter::activeMotion() {
    ignoref("Not implemented");
    return false;
}

bool segmenter::motionStarts(const zvAccState*) {
    ignoref("Not implemented");
    return false;
}

void segmenter::update(const zvAccState*, motionClassificationState*) { ignoref("Not implemented"); }

void segmenter::moveStart() { ignoref("Not implemented"); }

void segmenter::moveStop() { ignoref("Not implemented"); }

short segmenter::getFinalClassification() {
    ignoref("Not implemented");
    return zvUndeterminedClass;
}

void segmenter::setRewindPoint() {
    savedFeatureVals.clear();
    for (zvFeature* f : allFeatures) savedFeatureVals.push_back(f ? f->getVal() : zvUnsetFeatureValue);
}

void segmenter::clearRewindPoint() { savedFeatureVals.clear(); }

bool segmenter::restoreFromRewindPoint(Kiviq::consoleList<zvAccState>&) {
    if (savedFeatureVals.empty()) return false;
    // A read rewind point may hold fewer values than there are features:
    // features without a saved value are reset like nodes.
    for (size_t i = 0; i < allFeatures.size(); ++i) {
        zvFeature* f = allFeatures[i];
        if (!f) continue;
        if (f->isLeaf() && i < savedFeatureVals.size()) {
            f->setVal(savedFeatureVals[i]);
        } else {
            f->reset();
        }
    }
    return true;
}

Kiviq::consoleList<zvAccState>& segmenter::getPreamble() { return preamble; }

void segmenter::clearPreamble() { preamble.clear(); }

void segmenter::reset() {
    state = noSignal;
    clearRewindPoint();
}

int segmenter::getClassCount() const { return -1; }

void segmenter::declareAcc(const acc* d) { driver = d; }

void segmenter::declareFeature(zvFeature* feature, const char*) { allFeatures.push_back(feature); }

}  // namespace zv
