// Leaf and node features and their persisted form. getVal of a node runs
// once per sample for every classifying controller: one comparison when the
// node is clean, no allocation.
#include "motion/recognition/feature.h"

#include "motion/base/kq_archive.h"

namespace zv {

int zvFeature::counter = 0;

void zvFeatureVal::persist(Kiviq::archive& ar) { ar.persist("val", val); }

zvFeature::~zvFeature() = default;

// The reset value is not persisted: a feature read back answers its stored
// value until it is reset, and then the unset value.
void zvFeature::persist(Kiviq::archive& ar) { ar.persist("val", val); }

void zvFeature::reset() { val.val = resetVal; }

float zvFeature::getVal() { return val.val; }

void zvFeature::setVal(float) {
    Kiviq::kqFatalAt("zvFeature", __LINE__, "Can only set the value of a leaf feature");
}

bool zvFeature::isLeaf() const { return false; }

void zvLeafFeature::persist(Kiviq::archive& ar) { zvFeature::persist(ar); }

void zvLeafFeature::setVal(float v) { val.val = v; }

bool zvLeafFeature::isLeaf() const { return true; }

void zvNodeFeature::persist(Kiviq::archive& ar) { zvFeature::persist(ar); }

void zvNodeFeature::reset() {
    zvFeature::reset();
    evalStamp = kNeverEvaluated;
}

float zvNodeFeature::getVal() {
    if (evalStamp != counter) {
        val.val = computeNode();
        evalStamp = counter;
    }
    return val.val;
}

float zvNodeFeature::computeNode() {
    Kiviq::kqFatalAt("zvNodeFeature", __LINE__, "Abstract class");
    return zvUnsetFeatureValue;
}

}  // namespace zv
