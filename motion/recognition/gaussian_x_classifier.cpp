// The gaussian-X classifier's life and persisted form, its work budget, the
// flat copies of its arrays, and the lookup of a classifier's base segmenter
// for the sample driver.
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

namespace {

const gaussianXWithTablesMotionClassifier* tablesOf(const gaussianXMotionClassifier& c) {
    return dynamic_cast<const gaussianXWithTablesMotionClassifier*>(&c);
}

const Kiviq::matrixDynamic<float>* pointTableOf(const gaussianXWithTablesMotionClassifier* c, size_t i) {
    return c && i < c->arrayPointTables.size() ? c->arrayPointTables[i] : nullptr;
}

}  // namespace

bool gaussianXMotionClassifier::flatArraysCurrent() const {
    const size_t n = arrays.size();
    if (flat.start.size() != n + 1 || flat.source.size() != 3 * n) return false;
    const gaussianXWithTablesMotionClassifier* withTables = tablesOf(*this);
    for (size_t i = 0; i < n; ++i) {
        const motion* m = arrays[i];
        const void* table = pointTableOf(withTables, i);
        const size_t length = m ? m->gproc.size() : 0;
        if (flat.source[3 * i] != m || flat.source[3 * i + 1] != (m ? m->gproc.data() : nullptr) ||
            flat.source[3 * i + 2] != table || flat.start[i + 1] - flat.start[i] != length) {
            return false;
        }
    }
    return true;
}

const gaussianXMotionClassifier::flatArrays& gaussianXMotionClassifier::getFlatArrays() const {
    if (flatArraysCurrent()) return flat;
    const size_t nArrays = arrays.size();
    flat.start.resize(nArrays + 1);
    flat.source.resize(3 * nArrays);
    uint32_t total = 0;
    for (size_t i = 0; i < nArrays; ++i) {
        flat.start[i] = total;
        const motion* m = arrays[i];
        total += m ? static_cast<uint32_t>(m->gproc.size()) : 0;
    }
    flat.start[nArrays] = total;
    // Room for a whole vector past the last plane's end: the alignment reads
    // the planes a vector at a time.
    flat.planes.resize(static_cast<size_t>(total) * 6 + planePadding);
    float* x = flat.planes.data();
    float* y = x + total;
    float* z = y + total;
    float* r0 = z + total;
    float* r1 = r0 + total;
    float* r2 = r1 + total;
    const gaussianXWithTablesMotionClassifier* withTables = tablesOf(*this);
    for (size_t i = 0; i < nArrays; ++i) {
        const motion* m = arrays[i];
        const Kiviq::matrixDynamic<float>* t = pointTableOf(withTables, i);
        flat.source[3 * i] = m;
        flat.source[3 * i + 1] = m ? m->gproc.data() : nullptr;
        flat.source[3 * i + 2] = t;
        if (!m) continue;
        const uint32_t n = static_cast<uint32_t>(m->gproc.size());
        const uint32_t at = flat.start[i];
        // The plain kind has no tables, or ones that do not fit: it never
        // reads the codes.
        const bool table = t && t->data && t->rows == static_cast<int>(n) && t->cols == 3;
        for (uint32_t j = 0; j < n; ++j) {
            const motionElement& e = m->gproc[j];
            x[at + j] = e.accX;
            y[at + j] = e.accY;
            z[at + j] = e.accZ;
            r0[at + j] = table ? t->data[static_cast<size_t>(j) * 3] : 0.0f;
            r1[at + j] = table ? t->data[static_cast<size_t>(j) * 3 + 1] : 0.0f;
            r2[at + j] = table ? t->data[static_cast<size_t>(j) * 3 + 2] : 0.0f;
        }
    }
    return flat;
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
