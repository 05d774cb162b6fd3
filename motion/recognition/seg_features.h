// The node kinds of the segmentation feature graph: per-class alpha-beta
// decisions and the stop predictor over them, the best-class index, the
// running inverse-score integral and the relative confidence that the
// alpha-beta segmenter builds, and three general nodes a buffer may hold.
// Inputs are borrowed (the segmenter owns every feature). One thread at a
// time, like the feature graph's epoch counter.
#pragma once

#include "motion/base/kq_containers.h"
#include "motion/recognition/feature.h"

namespace zv {

// The index of the largest value of a list (ties keep the first; a NaN never
// wins, a NaN first entry wins against everything). Needs a non-empty list.
template <class T>
class maxIndex : public zvNodeFeature {
    KQ_PERSISTENT_TEMPLATE(maxIndex, "maxIndex", T)
public:
    maxIndex() = default;
    explicit maxIndex(const Kiviq::consoleList<T*>& values) { valList.assign(values.begin(), values.end()); }
    // The node fields, then "valList".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;

    Kiviq::consolePersistList<T*> valList;
};

extern template class maxIndex<zvFeature>;

// The running sum of (1 - score), one term per epoch in which it is asked.
class invScoreIntegral : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(invScoreIntegral, "invScoreIntegral")
public:
    invScoreIntegral() = default;
    explicit invScoreIntegral(zvFeature* scoreInput) : score(scoreInput) {}
    // The node fields, then "score".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;
    // val := 0, sum := 0.
    void reset() override;

    zvFeature* score = nullptr;
    float sum = 0.0f;
};

// The best class's score relative to the scores' determined part:
// s / (1 - undetermined), 0 when s <= 0.
class relativeConfidence : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(relativeConfidence, "relativeConfidence")
public:
    relativeConfidence() = default;
    relativeConfidence(maxIndex<zvFeature>* best, Kiviq::consolePersistList<zvFeature*>* scores,
                       zvFeature* undetermined)
        : maxClassIndex(best), classScores(scores), undeterminedScore(undetermined) {}
    // The node fields, "maxClassIndex", "classScores", "undeterminedScore".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;

    maxIndex<zvFeature>* maxClassIndex = nullptr;
    Kiviq::consolePersistList<zvFeature*>* classScores = nullptr;
    zvFeature* undeterminedScore = nullptr;
};

// One class's decision: complete once its progress passed alpha (with the
// undetermined score below 0.8), given up when its score collapsed, the
// controller stayed still past the count threshold, or the integral of
// (1 - score) reached beta (which latches until reset). 1 when decided.
class alphaBeta : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(alphaBeta, "alphaBeta")
public:
    alphaBeta() = default;
    alphaBeta(float alphaValue, float betaValue, zvFeature* progressInput, zvFeature* undetermined,
              zvFeature* score, zvFeature* integralInput, zvFeature* stillCount)
        : alpha(alphaValue), beta(betaValue), motionProgress(progressInput),
          undeterminedScore(undetermined), classScore(score), invScoreInt(integralInput),
          countSinceLastSample(stillCount) {}
    // The node fields, "alpha", "beta", "motionProgress",
    // "undeterminedScore", "classScore", "invScoreInt",
    // "countSinceLastSample", "countThreshold".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;
    void reset() override;

    void setAlphaBeta(float a, float b) {
        alpha = a;
        beta = b;
    }
    void setCountThreshold(float t) { countThreshold = t; }
    float getAlpha() const { return alpha; }
    float getBeta() const { return beta; }
    float getCountThreshold() const { return countThreshold; }
    float getMotionProgress() { return motionProgress->getVal(); }
    const zvFeature* getMotionProgressInput() const { return motionProgress; }
    const zvFeature* getUndeterminedScore() const { return undeterminedScore; }
    const zvFeature* getClassScore() const { return classScore; }
    const zvFeature* getInvScoreInt() const { return invScoreInt; }
    const zvFeature* getCountSinceLastSample() const { return countSinceLastSample; }
    bool motionCompleted() const { return completed; }
    bool motionAborted() const { return aborted; }

private:
    float alpha = zvUnsetFeatureValue;
    float beta = zvUnsetFeatureValue;
    zvFeature* motionProgress = nullptr;
    zvFeature* undeterminedScore = nullptr;
    zvFeature* classScore = nullptr;
    zvFeature* invScoreInt = nullptr;
    zvFeature* countSinceLastSample = nullptr;
    float countThreshold = zvUnsetFeatureValue;
    float progress = zvUnsetFeatureValue;
    float integral = zvUnsetFeatureValue;
    bool aborted = false;
    bool completed = false;
    bool latched = false;
};

// The stop decision over the alpha-beta nodes: 1 when every class gave up
// (an abort) or when the chosen class (the best one, once complete with a
// relative confidence of at least 0.9) progressed past 0.98 or gave up.
class alphaBetaStopPredictor : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(alphaBetaStopPredictor, "alphaBetaStopPredictor")
public:
    alphaBetaStopPredictor() = default;
    alphaBetaStopPredictor(zvFeature* sampleNumInput, maxIndex<zvFeature>* best,
                           Kiviq::consolePersistList<alphaBeta*>* nodes, zvFeature* relConfInput);
    // The node fields, "maxClassIndex", "alphaBetas", "sampleNum", "relConf".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;
    void reset() override;

    bool motionAborted() const { return allAborted && !completed; }
    int getMaxClassIndex();
    float getMotionProgress();
    bool motionCompletedBody();
    int getChosenClass() const { return chosenClass; }
    const zvFeature* getSampleNum() const { return sampleNum; }
    const maxIndex<zvFeature>* getMaxClassIndexInput() const { return maxClassIndex; }
    const Kiviq::consolePersistList<alphaBeta*>* getAlphaBetas() const { return alphaBetas; }
    const zvFeature* getRelConf() const { return relConf; }

private:
    zvFeature* sampleNum = nullptr;
    maxIndex<zvFeature>* maxClassIndex = nullptr;
    Kiviq::consolePersistList<alphaBeta*>* alphaBetas = nullptr;
    zvFeature* relConf = nullptr;
    bool completed = false;
    bool allAborted = false;
    int chosenClass = -1;
};

// |sqrt(x^2 + y^2 + z^2) - 1|, the root in double precision.
class forceMagnitude : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(forceMagnitude, "forceMagnitude")
public:
    // The node fields, "x", "y", "z".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;

    zvFeature* x = nullptr;
    zvFeature* y = nullptr;
    zvFeature* z = nullptr;
};

// 1 when x > y (asks y first), else 0.
class greaterThan : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(greaterThan, "greaterThan")
public:
    // The node fields, "x", "y".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;

    zvFeature* x = nullptr;
    zvFeature* y = nullptr;
};

// 1 once evaluated `window` times since reset with var below threshold for
// the last `window` samples.
class quiescence : public zvNodeFeature {
    KQ_PERSISTENT_TYPE(quiescence, "quiescence")
public:
    quiescence() { reset(); }
    // The node fields, "window", "threshold", "sampleNum", "var".
    void persist(Kiviq::archive& ar) override;
    float computeNode() override;
    void reset() override;

    zvFeature* sampleNum = nullptr;
    zvFeature* var = nullptr;
    unsigned int window = 0;
    float threshold = 0.0f;
    int lastActive = -1;
    unsigned int evalCount = 0;
};

// Registers every node kind of this file with the type registry.
void useSegmentationFeaturePersistables();

}  // namespace zv
