// The alpha-beta segmenter: cuts a controller's raw samples into moves. A
// move starts at the first sample whose magnitude leaves a band around 1; it
// stops or aborts when a stop predictor over per-class alpha-beta nodes,
// fed with the classifier's running scores, fires; samples after a still
// spell inside a move are held back so an abort can replay them. A classifier
// owns the base one; each sample driver updates its own copy. One thread at
// a time.
#pragma once

#include "motion/recognition/seg_features.h"
#include "motion/recognition/segmenter.h"

namespace zv {

struct alphaBetaParams {
    float alpha = 0.0f;
    float beta = 0.0f;
    float countThreshold = 0.0f;
};

class alphaBetaSegmenter : public segmenter {
    KQ_PERSISTENT_TYPE(alphaBetaSegmenter, "alphaBetaSegmenter")
public:
    static unsigned numSamplesBeforeForceThreshold;
    static constexpr int maximumBacktrackScores = 100;
    // Consecutive still samples after which the controller counts as still.
    static constexpr float kQuiescentCount = 20.0f;

    alphaBetaSegmenter();
    // A fresh feature graph with the source's start magnitude and parameters.
    alphaBetaSegmenter(const alphaBetaSegmenter& other);
    // Deletes the two list objects; the base deletes the features.
    ~alphaBetaSegmenter() override;
    alphaBetaSegmenter& operator=(const alphaBetaSegmenter& other);

    // The base's fields, then the graph's features by reference and the
    // running counters (see the .cpp for the order).
    void persist(Kiviq::archive& ar) override;

    void makeBaseFeatures();
    void makeStartPredictor(float startMagnitude);
    // Needs the classifier (declareClassifier) with at least one class.
    void makeStopPredictor();
    void getParams(Kiviq::consoleList<alphaBetaParams>& out) const;
    // Entries beyond the list's end leave their nodes as they are.
    void setParams(const Kiviq::consoleList<alphaBetaParams>& in);

    segmenter* makeCopy() const override;
    bool activeMotion() override;
    bool motionStarts(const zvAccState* sample) override;
    void update(const zvAccState* sample, motionClassificationState* state) override;
    void moveStart() override;
    void moveStop() override;
    short getFinalClassification() override;
    void setRewindPoint() override;
    void clearRewindPoint() override;
    bool restoreFromRewindPoint(Kiviq::consoleList<zvAccState>& out) override;
    void reset() override;
    int getClassCount() const override;
    virtual void moveAbort();

    int getSampleNum() const { return sampleNum; }
    int getDelayEnd() const { return delayEnd; }
    void setDelayStart(int samples) { delayStart = samples; }
    int getBacktrackCount() const { return backtrackCount; }
    float quiescentValue() const;
    float quiescenceCountValue() const;
    alphaBetaStopPredictor* getStopPredictor() const { return stopPredictor; }
    int getDelayStart() const { return delayStart; }
    int getMoveStartNum() const { return moveStartNum; }
    bool getWasQuiescent() const { return wasQuiescent; }

    // The graph as the segmenter refers to it (the features belong to the
    // base's feature list).
    const zvLeafFeature* getStartMag() const { return startMag; }
    const zvLeafFeature* getMip() const { return mip; }
    const Kiviq::consolePersistList<zvFeature*>* getClassScores() const { return classScores; }
    const zvFeature* getUndeterminedScore() const { return undeterminedScore; }
    const maxIndex<zvFeature>* getMaxClassIndex() const { return maxClassIndex; }
    const Kiviq::consolePersistList<zvFeature*>& getMoveProgress() const { return moveProgress; }
    const zvLeafFeature* getSn() const { return sn; }
    const Kiviq::consolePersistList<invScoreIntegral*>& getInvScoreInts() const { return invScoreInts; }
    const zvLeafFeature* getQuiescent() const { return quiescent; }
    const zvLeafFeature* getQuiescenceCount() const { return quiescenceCount; }
    const relativeConfidence* getRelConf() const { return relConf; }
    const Kiviq::consolePersistList<alphaBeta*>* getAlphaBetas() const { return alphaBetas; }
    const zvLeafFeature* getCountSinceLastSample() const { return countSinceLastSample; }

private:
    void setStopPredictorLeaves(motionClassificationState* state);
    void clearGraphPointers();
    template <class T>
    T* declare(T* feature, const char* label);

    int delayEnd = -1;
    int delayStart = 0;
    short finalClassification = zvUndeterminedClass;
    int sampleNum = -1;
    int moveStartNum = -1;
    bool wasQuiescent = false;
    Kiviq::consoleList<zvAccState> backtrackSamples;
    int backtrackCount = 0;
    zvLeafFeature* startMag = nullptr;
    zvLeafFeature* mip = nullptr;
    Kiviq::consolePersistList<zvFeature*>* classScores = nullptr;
    zvFeature* undeterminedScore = nullptr;
    maxIndex<zvFeature>* maxClassIndex = nullptr;
    Kiviq::consolePersistList<zvFeature*> moveProgress;
    zvLeafFeature* sn = nullptr;
    Kiviq::consolePersistList<invScoreIntegral*> invScoreInts;
    zvLeafFeature* quiescent = nullptr;
    zvLeafFeature* quiescenceCount = nullptr;
    relativeConfidence* relConf = nullptr;
    Kiviq::consolePersistList<alphaBeta*>* alphaBetas = nullptr;
    zvLeafFeature* countSinceLastSample = nullptr;
    alphaBetaStopPredictor* stopPredictor = nullptr;
    float upperMagSq = zvUnsetFeatureValue;
    float lowerMagSq = zvUnsetFeatureValue;
};

}  // namespace zv
