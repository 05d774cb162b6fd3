// The gaussian-X classifier's life and persisted form, its work budget, and
// the lookup of a classifier's base segmenter for the sample driver.
#include "motion/recognition/gaussian_x.h"

#include "motion/recognition/segmenter.h"

namespace zv {

namespace {

constexpr unsigned int kClusterDiameterRevision = 39946;  // "meanClusterDiameter" from here on

}  // namespace

float gaussianXMotionClassifier::maxUpdatesPerFrame = 4.8f;

gaussianXMotionClassifier::gaussianXMotionClassifier() {
    arrays.setElementsOwned(true);
    setIsTunable(true);
}

gaussianXMotionClassifier::~gaussianXMotionClassifier() {
    for (motion*& m : arrays) {
        Kiviq::kqDelete(m);
        m = nullptr;
    }
}

void gaussianXMotionClassifier::persist(Kiviq::archive& ar) {
    ar.persist("@motionClassifier", static_cast<motionClassifier&>(*this));
    ar.persist("arrays", arrays);
    ar.persist("arrayValidScores", arrayValidScores);
    ar.persist("scaledArrayValidScores", scaledArrayValidScores);
    ar.persist("classSummaries", classSummaries);
    ar.persist("allowRejectionByValidScores", allowRejectionByValidScores);
    ar.persist("nonUserArrayCount", nonUserArrayCount);
    ar.persist("userArrays", userArrays);
    if (ar.versionID() >= kClusterDiameterRevision) ar.persist("meanClusterDiameter", meanClusterDiameter);

    // The motions do not persist their class: it travels here, one id per
    // array in array order. A list of another length leaves the arrays it
    // does not reach undetermined, and the count tells the check after the
    // read.
    Kiviq::consolePersistList<short> classIDs;
    if (ar.isWriting()) {
        classIDs.reserve(arrays.size());
        for (const motion* m : arrays) classIDs.push_back(m ? m->classID : zvUndeterminedClass);
    }
    ar.persist("classIDs", classIDs);
    if (ar.isReading()) {
        readClassIDCount = static_cast<int>(classIDs.size());
        for (size_t i = 0; i < arrays.size() && i < classIDs.size(); ++i) {
            if (arrays[i]) arrays[i]->classID = classIDs[i];
        }
    }
}

int gaussianXMotionClassifier::getProcessingLimit() const {
    return static_cast<int>(1.0f + static_cast<float>(arrays.size()) / maxUpdatesPerFrame);
}

gaussianXWithTablesMotionClassifier::gaussianXWithTablesMotionClassifier() {
    arrayPointTables.setElementsOwned(true);
}

gaussianXWithTablesMotionClassifier::~gaussianXWithTablesMotionClassifier() {
    for (Kiviq::matrixDynamic<float>*& t : arrayPointTables) {
        Kiviq::kqDelete(t);
        t = nullptr;
    }
}

void gaussianXWithTablesMotionClassifier::persist(Kiviq::archive& ar) {
    gaussianXMotionClassifier::persist(ar);
    ar.persist("arrayPointTables", arrayPointTables);
}

segmenter* getBaseSegmenterFromClassifier(const motionClassifier* c) {
    if (dynamic_cast<const gaussianXMotionClassifier*>(c)) return c->getBaseSegmenter();
    if (auto* pair = dynamic_cast<const gaussianXMotionClassifierPair*>(c)) {
        const motionClassifier* first = pair->first();
        return first ? first->getBaseSegmenter() : nullptr;
    }
    return nullptr;
}

}  // namespace zv
