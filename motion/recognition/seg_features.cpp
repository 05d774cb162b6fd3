// The segmentation node kinds: decisions, persisted forms and registration.
// Every computeNode runs at most once per sample and allocates nothing.
#include "motion/recognition/seg_features.h"

#include <cmath>

#include "motion/base/kq_archive.h"

namespace zv {

// Decides sample by sample whether a move has ended, from class scores, progress and stillness.
// Asking the stop predictor for its value pulls the rest through borrowed input pointers: it first
// asks the alphaBeta nodes, which read progress, scores and the integral, and then uses their
// flags with the best-class index and the relative confidence. The flag getters do not evaluate
// anything, so that order matters. Running state such as sum, latched, chosenClass and lastActive
// carries over between samples until reset, and the persist methods here write parameters and
// inputs but not that state.
template <class T>
void maxIndex<T>::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persist("valList", valList);
}

template <class T>
float maxIndex<T>::computeNode() {
    assert(!valList.empty() && "maxIndex needs at least one value");
    float best = valList[0]->getVal();
    int index = 0;
    for (size_t i = 1; i < valList.size(); ++i) {
        float v = valList[i]->getVal();
        if (v > best) {
            index = static_cast<int>(i);
            best = v;
        }
    }
    return static_cast<float>(index);
}

// Pairs with the extern template in the header: the member bodies live in this file, so other
// units link against this one instantiation.
template class maxIndex<zvFeature>;

void invScoreIntegral::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persistPointer("score", score);
}

float invScoreIntegral::computeNode() {
    // Adds one term per evaluation, so samples on which nobody asks are missing from the sum.
    // Scores of 0.7 and then 0.9 give 0.3 and then 0.4.
    sum += 1.0f - score->getVal();
    return sum;
}

void invScoreIntegral::reset() {
    zvNodeFeature::reset();
    // Set after the base reset, so that the node's stored value agrees with an empty sum.
    val.val = 0.0f;
    sum = 0.0f;
}

void relativeConfidence::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persistPointer("maxClassIndex", maxClassIndex);
    ar.persistPointer("classScores", classScores);
    ar.persistPointer("undeterminedScore", undeterminedScore);
}

// The negated test also turns away a NaN index before the cast to unsigned. With a best score of
// 0.3 and an undetermined score of 0.5 the result is 0.3 / 0.5 = 0.6.
float relativeConfidence::computeNode() {
    const float index = maxClassIndex->getVal();
    // An index outside the scores (a graph built for other classes) reads as
    // no confidence rather than past the list.
    if (!(index >= 0.0f) || index >= static_cast<float>(classScores->size())) return 0.0f;
    const float s = (*classScores)[static_cast<unsigned>(index)]->getVal();
    if (s <= 0.0f) return 0.0f;
    return s / (1.0f - undeterminedScore->getVal());
}

void alphaBeta::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persist("alpha", alpha);
    ar.persist("beta", beta);
    ar.persistPointer("motionProgress", motionProgress);
    ar.persistPointer("undeterminedScore", undeterminedScore);
    ar.persistPointer("classScore", classScore);
    ar.persistPointer("invScoreInt", invScoreInt);
    ar.persistPointer("countSinceLastSample", countSinceLastSample);
    ar.persist("countThreshold", countThreshold);
}

float alphaBeta::computeNode() {
    // A latched node answers without asking its inputs, so progress, integral and completed keep
    // the values of the sample that latched it.
    if (latched) return 1.0f;
    progress = motionProgress->getVal();
    // The first decision after a reset reads no integral: the integral then
    // misses that sample's score.
    integral = integral == zvUnsetFeatureValue ? 0.0f : invScoreInt->getVal();
    // Worked out afresh on each unlatched sample, so completion can be lost again. With alpha 0.6
    // and progress 0.7, an undetermined score of 0.5 completes the class and one of 0.85 does not.
    completed = progress >= 0.0f && undeterminedScore->getVal() < 0.8f && progress >= alpha;
    // Written as a negated comparison so that a NaN score aborts too; the stillness test below
    // works the same way.
    if (!(classScore->getVal() >= 0.01f)) {
        aborted = true;
    } else if (!(countSinceLastSample->getVal() <= countThreshold)) {
        aborted = true;
    } else if (integral >= beta) {
        aborted = true;
        // Only this abort is final until reset. The other two are judged again on the next sample,
        // so a class whose score recovers is back in play.
        latched = true;
    } else {
        aborted = false;
    }
    // Both outcomes give 1; callers tell them apart through motionCompleted and motionAborted,
    // which can both be true.
    return completed || aborted ? 1.0f : 0.0f;
}

void alphaBeta::reset() {
    zvNodeFeature::reset();
    aborted = false;
    progress = zvUnsetFeatureValue;
    integral = zvUnsetFeatureValue;
    latched = false;
}

alphaBetaStopPredictor::alphaBetaStopPredictor(zvFeature* sampleNumInput, maxIndex<zvFeature>* best,
                                               Kiviq::consolePersistList<alphaBeta*>* nodes,
                                               zvFeature* relConfInput)
    : sampleNum(sampleNumInput), maxClassIndex(best), alphaBetas(nodes), relConf(relConfInput) {
    reset();
}

void alphaBetaStopPredictor::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persistPointer("maxClassIndex", maxClassIndex);
    ar.persistPointer("alphaBetas", alphaBetas);
    ar.persistPointer("sampleNum", sampleNum);
    ar.persistPointer("relConf", relConf);
}

// The index is used unchecked on alphaBetas by the callers below, so that list must have an entry,
// in the same class order, for every index maxClassIndex can yield.
int alphaBetaStopPredictor::getMaxClassIndex() { return static_cast<int>(maxClassIndex->getVal()); }

float alphaBetaStopPredictor::getMotionProgress() {
    return (*alphaBetas)[static_cast<size_t>(getMaxClassIndex())]->getMotionProgress();
}

bool alphaBetaStopPredictor::motionCompletedBody() {
    // Works in two phases. Until a class is chosen the call can only choose one, and it returns
    // false even then, so completion comes on a later evaluation at the earliest. Afterwards the
    // choice stays fixed until reset, even if another class scores best.
    if (chosenClass != -1) {
        alphaBeta* node = (*alphaBetas)[static_cast<size_t>(chosenClass)];
        return node->getMotionProgress() > 0.98f || node->motionAborted();
    }
    const int best = getMaxClassIndex();
    if ((*alphaBetas)[static_cast<size_t>(best)]->motionCompleted() && relConf->getVal() >= 0.9f) {
        chosenClass = best;
    }
    return false;
}

float alphaBetaStopPredictor::computeNode() {
    if (chosenClass == -1) {
        // Brings every node's flags up to date before they are read below. After the choice only
        // the chosen node is asked, and the flags of the others go stale.
        for (alphaBeta* node : *alphaBetas) node->getVal();
    } else {
        (*alphaBetas)[static_cast<size_t>(chosenClass)]->getVal();
    }
    // Once completed is set the result stays 1 until reset. Before that allAborted is rebuilt on
    // each sample, so one class leaving its abort withdraws the stop.
    if (!completed) {
        completed = motionCompletedBody();
        allAborted = false;
        // Tested after motionCompletedBody, which may just have chosen a class; from then on the
        // other classes' aborts no longer count.
        if (chosenClass == -1) {
            allAborted = true;
            for (const alphaBeta* node : *alphaBetas) allAborted = allAborted && node->motionAborted();
        }
    }
    return allAborted || completed ? 1.0f : 0.0f;
}

void alphaBetaStopPredictor::reset() {
    zvNodeFeature::reset();
    completed = false;
    allAborted = false;
    chosenClass = -1;
}

void forceMagnitude::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persistPointer("x", x);
    ar.persistPointer("y", y);
    ar.persistPointer("z", z);
}

float forceMagnitude::computeNode() {
    const float vx = x->getVal(), vy = y->getVal(), vz = z->getVal();
    // The squares are summed in float and only the root is taken in double. The vector (0, 0, 1)
    // gives 0 and (0, 3, 4) gives 4.
    const float root = static_cast<float>(std::sqrt(static_cast<double>(vx * vx + vy * vy + vz * vz)));
    return std::fabs(root - 1.0f);
}

void greaterThan::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persistPointer("x", x);
    ar.persistPointer("y", y);
}

float greaterThan::computeNode() {
    const float vy = y->getVal();
    const float vx = x->getVal();
    return vx > vy ? 1.0f : 0.0f;
}

void quiescence::persist(Kiviq::archive& ar) {
    zvNodeFeature::persist(ar);
    ar.persist("window", window);
    ar.persist("threshold", threshold);
    ar.persistPointer("sampleNum", sampleNum);
    ar.persistPointer("var", var);
}

float quiescence::computeNode() {
    ++evalCount;
    if (var->getVal() >= threshold) lastActive = static_cast<int>(sampleNum->getVal());
    if (evalCount < window) return 0.0f;
    if (lastActive == -1) return 1.0f;
    // With window 3 and the last active sample at 5, sample 7 gives 0 because 5 > 4, and sample 8
    // gives 1 because 5 <= 5: samples 6, 7 and 8 were quiet. The window is cast to int so that the
    // difference may go below zero instead of wrapping.
    return lastActive <= static_cast<int>(sampleNum->getVal()) - static_cast<int>(window) ? 1.0f : 0.0f;
}

void quiescence::reset() {
    zvNodeFeature::reset();
    lastActive = -1;
    evalCount = 0;
}

void useSegmentationFeaturePersistables() {
    // Makes and deletes one default object per kind through its traits, so each kind must be
    // constructible and destructible with null inputs. Null traits are skipped.
    auto touch = [](Kiviq::typeTraitsBase* traits) {
        if (traits) traits->deleteVoid(traits->createNew());
    };
    touch(forceMagnitude::getR2());
    touch(greaterThan::getR2());
    touch(alphaBeta::getR2());
    touch(alphaBetaStopPredictor::getR2());
    touch(maxIndex<zvFeature>::getR2());
    touch(quiescence::getR2());
    touch(invScoreIntegral::getR2());
    touch(relativeConfidence::getR2());
    touch(Kiviq::consolePersistList<alphaBeta*>::getR2());
    touch(Kiviq::consolePersistList<zvFeature*>::getR2());
}

}  // namespace zv
