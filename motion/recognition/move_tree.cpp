// The move tree and its graph nodes: persisted forms and registration.
#include "motion/recognition/move_tree.h"

namespace zv {

void zvAnimTree::persist(Kiviq::archive& ar) {
    ar.persist("tree", tree);
    ar.persist("timeLine", timeLine);
    ar.persist("classificationAccuracy", classificationAccuracy);
    ar.persist("classNames", classNames);
    ar.persist("confThresholds", confThresholds);
}

// Reading into a used node leaves its labelSet, nodeList and nodeFlag as they were, since nothing
// here touches them.
void zvAnimGraphNode::persist(Kiviq::archive& ar) {
    ar.persist("contained", contained);
    ar.persist("parents", parents);
    ar.persist("myIndex", myIndex);
    ar.persist("isFirstTimeLeaf", isFirstTimeLeaf);
}

void usingAnimTreePersistables() {
    Kiviq::typeTraitsBase* traits = zvAnimTree::getR2();
    traits = zvAnimTree::getR2();
    if (!traits) return;
    // The tree is made and deleted through the same traits, so it does not outlive the call.
    traits->deleteVoid(traits->createNew());
}

}  // namespace zv
