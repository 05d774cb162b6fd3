// The segmenter base: watches raw samples and signals where a move starts and
// where it stops or aborts. Holds the signal the sample driver reads, the
// features the segmenter owns, a rewind point made of their values and the
// preamble of held-back samples. The one real segmenter derives from it; the
// base's own detection operations are neutral. A classifier owns its base
// segmenter; each sample driver works on its own copy. One thread at a time.
#pragma once

#include "motion/base/kq_containers.h"
#include "motion/recognition/acc_state.h"
#include "motion/recognition/feature.h"

namespace zv {

class acc;
class motionClassifier;
class gaussianXMotionClassifier;
class motionClassificationState;

class segmenter : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(segmenter, "segmenter")
public:
    // The signal for the sample driver.
    enum signal : int { moveStartSignal = 0, moveStopSignal = 1, moveAbortSignal = 2, noSignal = 3 };

    segmenter();
    // Copies the state, classifier, driver and rewind point, not the
    // features (a derived segmenter's copy builds its own).
    segmenter(const segmenter& other);
    // Deletes every declared feature.
    ~segmenter() override;
    // As the copy; the features the target held are deleted.
    segmenter& operator=(const segmenter& other);

    // "state", "mc" (the classifier, borrowed), "allFeatures" (owned),
    // "savedFeatureVals".
    void persist(Kiviq::archive& ar) override;

    virtual segmenter* makeCopy() const;
    virtual void declareClassifier(const gaussianXMotionClassifier* c);
    virtual bool activeMotion();
    virtual bool motionStarts(const zvAccState* sample);
    virtual void update(const zvAccState* sample, motionClassificationState* state);
    virtual void moveStart();
    virtual void moveStop();
    virtual short getFinalClassification();
    // Saves every feature's current value, in feature order.
    virtual void setRewindPoint();
    virtual void clearRewindPoint();
    // False without a rewind point. Otherwise leaves get their saved values
    // back and nodes are reset; the base leaves samples untouched.
    virtual bool restoreFromRewindPoint(Kiviq::consoleList<zvAccState>& samples);
    virtual Kiviq::consoleList<zvAccState>& getPreamble();
    virtual void clearPreamble();
    // state := no signal; the rewind point is cleared.
    virtual void reset();
    // The number of classes whose parts the segmenter keeps, or -1 when it
    // keeps none (the base). A loaded classifier must agree with it.
    virtual int getClassCount() const;

    void declareAcc(const acc* driver);
    // The segmenter owns the feature from now on. The name only documents
    // the call.
    void declareFeature(zvFeature* feature, const char* name);

    const motionClassifier* getClassifier() const { return classifier; }
    const acc* getAcc() const { return driver; }
    const Kiviq::consolePersistList<zvFeature*>& getAllFeatures() const { return allFeatures; }
    const Kiviq::consolePersistList<float>& getSavedFeatureVals() const { return savedFeatureVals; }

    int state = noSignal;

protected:
    void deleteFeatures();

    motionClassifier* classifier = nullptr;
    const acc* driver = nullptr;
    Kiviq::consoleList<zvAccState> preamble;
    Kiviq::consolePersistList<zvFeature*> allFeatures;
    Kiviq::consolePersistList<float> savedFeatureVals;
};

}  // namespace zv
