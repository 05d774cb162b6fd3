// The alpha-beta segmenter: graph building and copies, the per-sample start,
// quiescence, backtrack and stop logic, and its persisted form. update runs
// once per raw sample of a classifying controller and allocates nothing.
#include "motion/recognition/alpha_beta_segmenter.h"

#include "motion/base/kq_archive.h"
#include "motion/recognition/acc.h"
#include "motion/recognition/classifier.h"

namespace zv {

// Steps a small graph of value nodes once per raw sample to decide when a move starts, stops or
// aborts. Each update first writes leaves (sample number, stillness counters and, during a move,
// the classifier's running scores and times), then reads the stop predictor built on top of them.
// A start depends on the sample's magnitude and a countdown; a stop depends on the predictor and
// may be postponed. The outcome stays in the base's state until the next update clears it. The
// base features and a classifier with classes must exist before the stop predictor is made.
unsigned alphaBetaSegmenter::numSamplesBeforeForceThreshold = 0;

namespace {
// Starting values for new alpha-beta nodes; setParams overwrites them, so a copy ends up with its
// source's values.
constexpr float kDefaultAlpha = 0.2f;
constexpr float kDefaultBeta = 4.0f;
}  // namespace

// Sizes the backtrack list to its full 100 slots at once, so that update can store by index
// without allocating.
alphaBetaSegmenter::alphaBetaSegmenter()
    : backtrackSamples(static_cast<size_t>(maximumBacktrackScores)),
      classScores(Kiviq::kqNew<Kiviq::consolePersistList<zvFeature*>>()),
      alphaBetas(Kiviq::kqNew<Kiviq::consolePersistList<alphaBeta*>>()) {
    if (!classScores || !alphaBetas) Kiviq::kqOutOfMemory(sizeof(Kiviq::consolePersistList<zvFeature*>));
}

// Makes just the two list objects; the assignment then builds new nodes, because copied node
// pointers would still lead into the source's graph.
alphaBetaSegmenter::alphaBetaSegmenter(const alphaBetaSegmenter& other)
    : segmenter(),
      classScores(Kiviq::kqNew<Kiviq::consolePersistList<zvFeature*>>()),
      alphaBetas(Kiviq::kqNew<Kiviq::consolePersistList<alphaBeta*>>()) {
    if (!classScores || !alphaBetas) Kiviq::kqOutOfMemory(sizeof(Kiviq::consolePersistList<zvFeature*>));
    *this = other;
}

alphaBetaSegmenter::~alphaBetaSegmenter() {
    Kiviq::kqDelete(classScores);
    Kiviq::kqDelete(alphaBetas);
}

// Drops the node pointers without deleting the nodes, which belong to the base. The lists are
// emptied as well because the make functions append: leftovers would shift the class indices.
void alphaBetaSegmenter::clearGraphPointers() {
    startMag = mip = sn = quiescent = quiescenceCount = countSinceLastSample = nullptr;
    undeterminedScore = nullptr;
    maxClassIndex = nullptr;
    relConf = nullptr;
    stopPredictor = nullptr;
    if (classScores) classScores->clear();
    if (alphaBetas) alphaBetas->clear();
    moveProgress.clear();
    invScoreInts.clear();
}

alphaBetaSegmenter& alphaBetaSegmenter::operator=(const alphaBetaSegmenter& other) {
    if (this == &other) return *this;
    segmenter::operator=(other);  // deletes this graph's features
    // Must follow the base assignment, after which the old pointers lead to deleted features.
    clearGraphPointers();
    delayEnd = other.delayEnd;
    delayStart = other.delayStart;
    finalClassification = other.finalClassification;
    sampleNum = other.sampleNum;
    moveStartNum = other.moveStartNum;
    wasQuiescent = other.wasQuiescent;
    backtrackSamples = other.backtrackSamples;
    backtrackCount = other.backtrackCount;
    preamble = other.preamble;
    makeBaseFeatures();
    makeStartPredictor(other.startMag ? other.startMag->getVal() : zvUnsetFeatureValue);
    if (classifier && classifier->getClassCount() > 0) makeStopPredictor();
    Kiviq::consoleList<alphaBetaParams> params;
    other.getParams(params);
    // Comes last because makeStopPredictor creates the nodes it writes to, with default
    // parameters.
    setParams(params);
    return *this;
}

// Hands a new node to the base, which deletes it later; a failed allocation is caught before it
// can be registered.
template <class T>
T* alphaBetaSegmenter::declare(T* feature, const char* label) {
    if (!feature) Kiviq::kqOutOfMemory(sizeof(T));
    declareFeature(feature, label);
    return feature;
}

void alphaBetaSegmenter::makeBaseFeatures() {
    sn = declare(Kiviq::kqNew<zvLeafFeature>(), "sample num");
    sn->setVal(0.0f);
    mip = declare(Kiviq::kqNew<zvLeafFeature>(), "motion in progress");
    quiescenceCount = declare(Kiviq::kqNew<zvLeafFeature>(), "quiescence count");
    // update adds 1 to this node's value, so it has to begin as a number.
    quiescenceCount->setResetVal(0.0f);
    quiescenceCount->setVal(0.0f);
    quiescent = declare(Kiviq::kqNew<zvLeafFeature>(), "quiescent");
}

// Stores the still band as squared bounds, which lets samples be compared without a square root. A
// start magnitude of 0.25 gives 1.25² = 1.5625 and 0.75² = 0.5625.
void alphaBetaSegmenter::makeStartPredictor(float startMagnitude) {
    startMag = declare(Kiviq::kqNew<zvLeafFeature>(), "start mag");
    startMag->setVal(startMagnitude);
    upperMagSq = (1.0f + startMagnitude) * (1.0f + startMagnitude);
    lowerMagSq = (1.0f - startMagnitude) * (1.0f - startMagnitude);
    // Above 1 the squared lower bound would grow again (1.5 gives 0.25) and count near-zero
    // samples as movement. A sum of squares cannot fall below -1, so this switches the lower test
    // off.
    if (startMagnitude > 1.0f) lowerMagSq = -1.0f;
}

// Builds from the leaves upward, since each computed node takes pointers to its inputs. Index i
// means the same class in all four per-class lists, and the lists must be empty on entry.
void alphaBetaSegmenter::makeStopPredictor() {
    assert(classifier && classifier->getClassCount() > 0 &&
           "makeStopPredictor needs a declared classifier with classes");
    const size_t n = static_cast<size_t>(classifier->getClassCount());
    for (size_t i = 0; i < n; ++i) {
        zvLeafFeature* score = declare(Kiviq::kqNew<zvLeafFeature>(), "score");
        score->setResetVal(0.0f);
        classScores->push_back(score);
    }
    // Kept out of classScores so that maxClassIndex cannot pick it as a class.
    undeterminedScore = declare(Kiviq::kqNew<zvLeafFeature>(), "undetermined score");
    maxClassIndex = declare(Kiviq::kqNew<maxIndex<zvFeature>>(*classScores), "max class index");
    for (size_t i = 0; i < n; ++i) {
        moveProgress.push_back(declare(Kiviq::kqNew<zvLeafFeature>(), "progress"));
    }
    for (size_t i = 0; i < n; ++i) {
        invScoreInts.push_back(
            declare(Kiviq::kqNew<invScoreIntegral>((*classScores)[i]), "inverse score integral"));
    }
    relConf = declare(Kiviq::kqNew<relativeConfidence>(maxClassIndex, classScores, undeterminedScore),
                      "relative confidence");
    countSinceLastSample = declare(Kiviq::kqNew<zvLeafFeature>(), "count since last sample");
    countSinceLastSample->setResetVal(0.0f);
    countSinceLastSample->setVal(0.0f);
    for (size_t i = 0; i < n; ++i) {
        alphaBetas->push_back(declare(
            Kiviq::kqNew<alphaBeta>(kDefaultAlpha, kDefaultBeta, moveProgress[i], undeterminedScore,
                                    (*classScores)[i], invScoreInts[i], countSinceLastSample),
            "a-b"));
    }
    stopPredictor = declare(
        Kiviq::kqNew<alphaBetaStopPredictor>(sn, maxClassIndex, alphaBetas, relConf), "stop pred");
}

void alphaBetaSegmenter::getParams(Kiviq::consoleList<alphaBetaParams>& out) const {
    out.clear();
    if (!alphaBetas) return;
    for (const alphaBeta* node : *alphaBetas) {
        alphaBetaParams p;
        // A null node still yields an entry, of zeros, so that list positions keep matching class
        // indices.
        if (node) p = {node->getAlpha(), node->getBeta(), node->getCountThreshold()};
        out.push_back(p);
    }
}

void alphaBetaSegmenter::setParams(const Kiviq::consoleList<alphaBetaParams>& in) {
    for (size_t i = 0; i < alphaBetas->size() && i < in.size(); ++i) {
        (*alphaBetas)[i]->setAlphaBeta(in[i].alpha, in[i].beta);
        (*alphaBetas)[i]->setCountThreshold(in[i].countThreshold);
    }
}

segmenter* alphaBetaSegmenter::makeCopy() const {
    return Kiviq::kqNew<alphaBetaSegmenter>(*this);
}

// The flag reads backwards: 0 means a move is running, and moveStop and moveAbort set it to unset.
bool alphaBetaSegmenter::activeMotion() { return mip && mip->getVal() == 0.0f; }

bool alphaBetaSegmenter::motionStarts(const zvAccState* s) {
    const float m = s->accX * s->accX + s->accY * s->accY + s->accZ * s->accZ;
    // Written as negated comparisons so that a NaN magnitude counts as movement, as it does in
    // update.
    return !(m <= upperMagSq) || !(m >= lowerMagSq);
}

short alphaBetaSegmenter::getFinalClassification() { return finalClassification; }

float alphaBetaSegmenter::quiescentValue() const { return quiescent ? quiescent->getVal() : zvUnsetFeatureValue; }

float alphaBetaSegmenter::quiescenceCountValue() const {
    return quiescenceCount ? quiescenceCount->getVal() : zvUnsetFeatureValue;
}

// Copies the classifier's current view of the move into the leaves. The score list needs n + 1
// entries, the undetermined score last; without a state, just the still-sample count is refreshed.
void alphaBetaSegmenter::setStopPredictorLeaves(motionClassificationState* cs) {
    const size_t n = classScores->size();
    if (cs) {
        const Kiviq::consoleList<float>* scores = classifier->getClassScores(*cs);
        // A classifier that keeps no confidences for these classes leaves
        // the leaves as they were.
        if (scores && scores->size() >= n + 1) {
            for (size_t i = 0; i < n; ++i) (*classScores)[i]->setVal((*scores)[i]);
            undeterminedScore->setVal((*scores)[n]);
        }
        for (size_t i = 0; i < n; ++i) {
            moveProgress[i]->setVal(classifier->getClassTime(*cs, static_cast<short>(i)));
        }
    }
    const unsigned still = driver ? static_cast<unsigned>(driver->getClassifyReducer().samplesSinceChange()) : 0u;
    countSinceLastSample->setVal(static_cast<float>(still));
}

void alphaBetaSegmenter::update(const zvAccState* sample, motionClassificationState* cs) {
    state = noSignal;
    ++sampleNum;
    sn->setVal(static_cast<float>(sampleNum));
    // One counter shared by all features, so it is set to this segmenter's own number before any
    // computed node is read.
    zvFeature::counter = sampleNum;
    // Taken before the counters change, so it tells whether the controller was still up to the
    // previous sample.
    wasQuiescent = quiescent->getVal() == 1.0f;

    const float m = sample->accX * sample->accX + sample->accY * sample->accY + sample->accZ * sample->accZ;
    if (m <= upperMagSq && m >= lowerMagSq) {
        quiescenceCount->setVal(quiescenceCount->getVal() + 1.0f);
        if (quiescenceCount->getVal() >= kQuiescentCount) quiescent->setVal(1.0f);
    } else {
        quiescenceCount->setVal(0.0f);
        quiescent->setVal(0.0f);
    }

    if (!activeMotion()) {
        // A count of 0 means this very sample left the band. With delayStart at 3, three samples
        // are passed over and the fourth may start a move.
        if (quiescenceCount->getVal() == 0.0f && delayStart == 0) {
            moveStart();
            return;
        }
        if (delayStart > 0) --delayStart;
        return;
    }

    setStopPredictorLeaves(cs);
    // The first movement after at least 20 still samples may belong to a new move, so holding
    // begins with this sample.
    if (wasQuiescent && quiescenceCount->getVal() == 0.0f) {
        setRewindPoint();
        backtrackSamples[0] = *sample;
        backtrackCount = 1;
    } else if (backtrackCount > 0) {
        // The 101st sample finds the list full and drops everything held; nothing is held again
        // until another still spell ends.
        if (backtrackCount >= maximumBacktrackScores) {
            backtrackCount = 0;
        } else {
            if (backtrackSamples.size() <= static_cast<size_t>(backtrackCount)) {
                backtrackSamples.resize(static_cast<size_t>(maximumBacktrackScores));
            }
            backtrackSamples[static_cast<size_t>(backtrackCount)] = *sample;
            ++backtrackCount;
        }
    }

    // A stop is already decided and is being counted down; the predictor is not asked again, so
    // the class stays as chosen. -1 means no stop is pending.
    if (delayEnd >= 0) {
        --delayEnd;
        if (delayEnd == 0) {
            moveStop();
            delayEnd = -1;
        }
        return;
    }
    if (stopPredictor->getVal() != 1.0f) return;
    finalClassification = static_cast<short>(maxClassIndex->getVal());
    // An abort leaves the held samples in place for restoreFromRewindPoint, whereas a stop
    // discards them.
    if (stopPredictor->motionAborted()) {
        moveAbort();
        return;
    }
    clearRewindPoint();
    const float p = stopPredictor->getMotionProgress();
    // Waits for the part of the move still to come, scaled by its length so far. Started at sample
    // 10 and decided at 50 with progress 0.75, it waits 0.25 * 40 = 10 samples; progress of 1
    // stops at once.
    delayEnd = static_cast<int>((1.0f - p) * static_cast<float>(sampleNum - moveStartNum));
    if (delayEnd <= 0) {
        moveStop();
        delayEnd = -1;
    }
}

void alphaBetaSegmenter::moveStart() {
    // Without a stop graph a move could never be decided: no start.
    if (!stopPredictor) return;
    finalClassification = zvUndeterminedClass;
    moveStartNum = sampleNum;
    wasQuiescent = false;
    clearRewindPoint();
    // These nodes are reset so that results from the previous move do not carry into this one.
    stopPredictor->reset();
    for (invScoreIntegral* f : invScoreInts) f->reset();
    for (alphaBeta* f : *alphaBetas) f->reset();
    maxClassIndex->reset();
    relConf->reset();
    state = moveStartSignal;
    mip->setVal(0.0f);
}

// Differs from moveAbort just in the signal, which has to be read before the next update clears
// it.
void alphaBetaSegmenter::moveStop() {
    state = moveStopSignal;
    mip->setVal(zvUnsetFeatureValue);
}

void alphaBetaSegmenter::moveAbort() {
    state = moveAbortSignal;
    mip->setVal(zvUnsetFeatureValue);
}

void alphaBetaSegmenter::setRewindPoint() { backtrackCount = 0; }

void alphaBetaSegmenter::clearRewindPoint() { backtrackCount = 0; }

// Appends the held samples to out, oldest first, and forgets them; returns false with out
// untouched when none are held.
bool alphaBetaSegmenter::restoreFromRewindPoint(Kiviq::consoleList<zvAccState>& out) {
    if (backtrackCount == 0) return false;
    // Gives replayed samples their old numbers: with 81 to 100 held, 100 drops to 80 and the first
    // replayed sample is 81 again.
    sampleNum -= backtrackCount;
    out.insert(out.end(), backtrackSamples.begin(), backtrackSamples.begin() + backtrackCount);
    backtrackCount = 0;
    return true;
}

// Also cancels a start delay set earlier. The null checks allow a reset before the graph is built.
void alphaBetaSegmenter::reset() {
    segmenter::reset();
    if (mip) mip->setVal(zvUnsetFeatureValue);
    if (sn) sn->setVal(0.0f);
    zvFeature::counter = -1;
    delayStart = 0;
    delayEnd = -1;
    finalClassification = zvUndeterminedClass;
    // update increments before use, so the first sample gets number 0.
    sampleNum = -1;
    moveStartNum = -1;
    wasQuiescent = false;
    backtrackCount = 0;
    preamble.clear();
    if (countSinceLastSample) countSinceLastSample->setVal(0.0f);
}

// Counts the score leaves, so it is 0 until makeStopPredictor has run.
int alphaBetaSegmenter::getClassCount() const {
    return classScores ? static_cast<int>(classScores->size()) : 0;
}

void alphaBetaSegmenter::persist(Kiviq::archive& ar) {
    segmenter::persist(ar);
    ar.persistPointer("startMag", startMag);
    ar.persistPointer("mip", mip);
    // The two list objects are stored as owned because the destructor deletes them; the nodes are
    // references, as they belong to the base.
    ar.persistOwnedPointer("classScores", classScores);
    ar.persistPointer("undeterminedScore", undeterminedScore);
    ar.persistPointer("maxClassIndex", maxClassIndex);
    ar.persist("moveProgress", moveProgress);
    ar.persistPointer("sn", sn);
    ar.persist("invScoreInts", invScoreInts);
    ar.persistPointer("quiescent", quiescent);
    ar.persistPointer("quiescenceCount", quiescenceCount);
    ar.persistPointer("relConf", relConf);
    ar.persistOwnedPointer("alphaBetas", alphaBetas);
    ar.persistPointer("countSinceLastSample", countSinceLastSample);
    ar.persistPointer("stopPredictor", stopPredictor);
    ar.persist("delayEnd", delayEnd);
    ar.persist("delayStart", delayStart);
    ar.persist("finalClassification", finalClassification);
    ar.persist("sampleNum", sampleNum);
    ar.persist("moveStartNum", moveStartNum);
    ar.persist("wasQuiescent", wasQuiescent);
}

}  // namespace zv
