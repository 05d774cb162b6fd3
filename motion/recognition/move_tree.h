// The move tree: a persistable record of the motion kit that is stored and
// restored unchanged. Nothing in the kit reads its contents or computes with
// them. Objects live on the kit heap; a node owns the nodes of its node list
// by value. One thread at a time.
#pragma once

#include "motion/base/kq_containers.h"

namespace zv {

// A plain set of 16-bit class labels; not persisted.
class classLabelSet {
public:
    classLabelSet() = default;
    classLabelSet(const classLabelSet& other) = default;
    classLabelSet& operator=(const classLabelSet& other) {
        if (this != &other) labels.assign(other.labels.begin(), other.labels.end());
        return *this;
    }

    Kiviq::consoleList<short> labels;
};

class zvAnimTree : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(zvAnimTree, "zvAnimTree")
public:
    zvAnimTree() = default;
    zvAnimTree(const zvAnimTree&) = delete;
    zvAnimTree& operator=(const zvAnimTree&) = delete;

    // "tree", "timeLine", "classificationAccuracy", "classNames",
    // "confThresholds".
    void persist(Kiviq::archive& ar) override;

    Kiviq::consolePersistList<
        Kiviq::consolePersistList<Kiviq::consolePersistList<Kiviq::persistPair<int, float>>>>
        tree;
    Kiviq::consolePersistList<float> timeLine;
    float classificationAccuracy = 1.0f;
    Kiviq::consolePersistList<Kiviq::string> classNames;
    Kiviq::consolePersistList<Kiviq::consolePersistList<float>> confThresholds;
};

class zvAnimGraphNode : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(zvAnimGraphNode, "zvAnimGraphNode")
public:
    static constexpr unsigned minPersistedBytes = 13;

    zvAnimGraphNode() = default;
    // Member by member; nested node lists are copied to any depth.
    zvAnimGraphNode(const zvAnimGraphNode& other) = default;
    zvAnimGraphNode& operator=(const zvAnimGraphNode& other) = default;

    // "contained", "parents", "myIndex", "isFirstTimeLeaf"; the label set,
    // the node list and the flag are never persisted.
    void persist(Kiviq::archive& ar) override;

    classLabelSet labelSet;
    Kiviq::consoleList<zvAnimGraphNode> nodeList;
    bool nodeFlag = false;
    Kiviq::consolePersistList<short> contained;
    Kiviq::consolePersistList<int> parents;
    int myIndex = -1;
    bool isFirstTimeLeaf = false;
};

// Registers the move tree's type so that a form may hold one behind a
// general pointer: takes its traits, makes one tree and deletes it.
void usingAnimTreePersistables();

}  // namespace zv
