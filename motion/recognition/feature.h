// The feature graph: float values on which a segmenter bases its start and
// stop decisions. Leaves are set by their owner; nodes compute from other
// features, lazily and at most once per evaluation epoch. Features live on the
// kit heap and belong to the segmenter that declared them. Threads: the
// epoch counter is one unguarded global; one thread at a time.
#pragma once

#include <cfloat>

#include "motion/base/kq_persistent.h"

namespace zv {

// The value of a feature that nothing has set.
inline constexpr float zvUnsetFeatureValue = FLT_MAX;

// The persistent holder of one value, embedded in every feature.
class zvFeatureVal : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(zvFeatureVal, "zvFeatureVal")
public:
    void persist(Kiviq::archive& ar) override;

    float val = zvUnsetFeatureValue;
};

class zvFeature : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(zvFeature, "zvFeature")
public:
    zvFeature() = default;
    ~zvFeature() override;

    void persist(Kiviq::archive& ar) override;
    // val := the reset value.
    virtual void reset();
    virtual float getVal();
    // Only leaves take a value from outside; on any other feature this is a
    // programming error and halts the kit.
    virtual void setVal(float v);
    virtual bool isLeaf() const;

    void setResetVal(float v) { resetVal = v; }
    float getResetVal() const { return resetVal; }

    // The current evaluation epoch, shared by every graph: the owner sets it
    // before it evaluates for a new sample.
    static int counter;

protected:
    float resetVal = zvUnsetFeatureValue;
    zvFeatureVal val;
};

// A value set by the feature's owner.
class zvLeafFeature : public zvFeature {
    KQ_PERSISTENT_TYPE(zvLeafFeature, "zvLeafFeature")
public:
    void persist(Kiviq::archive& ar) override;
    void setVal(float v) override;
    bool isLeaf() const override;
};

// A value computed from other features (their pointers are not owned). Each
// kind overrides computeNode, and reset when it keeps running state.
class zvNodeFeature : public zvFeature {
    KQ_PERSISTENT_TYPE(zvNodeFeature, "zvNodeFeature")
public:
    void persist(Kiviq::archive& ar) override;
    // val := reset value; the node recomputes at its next request, even in
    // the same epoch.
    void reset() override;
    // The cached value while the epoch is the one it was computed in.
    float getVal() override;
    // Called only by getVal. The plain node has no formula: halts the kit.
    virtual float computeNode();

    int getEvalStamp() const { return evalStamp; }

private:
    // No epoch ever takes this value.
    static constexpr int kNeverEvaluated = -2;
    int evalStamp = kNeverEvaluated;
};

}  // namespace zv
