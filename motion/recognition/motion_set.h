// Motion sets: a named collection of recorded motions with one controller
// type for all of them, written whole into a serial buffer; and the summary
// records that a set and a classifier carry. A set does not own its motions.
// One thread at a time.
#pragma once

#include "motion/base/kq_containers.h"
#include "motion/recognition/motion.h"

namespace zv {

// Orientation of a group's start: roll + 4 x pitch, -1 undetermined.
enum orientationType : int {
    orientationUndetermined = -1,
    rollFlat = 0,
    rollCoRight = 1,
    rollCoLeft = 2,
    rollNone = 3,
    pitchPointUp = 0,
    pitchPointDown = 4,
    pitchLevel = 8,
};

// The initial impulse of a group, -1 undetermined.
enum impulseType : int { impulseUndetermined = -1, impulseUp = 12, impulseDown = 13, impulseNeither = 14 };

// What a group of motions has in common.
class groupSummary : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(groupSummary, "groupSummary")
public:
    static constexpr unsigned minPersistedBytes = 28;

    // "maxGMag", "minGMag", "maxGLen", "minGLen", "initOrient",
    // "initImpulse", "numMembers".
    void persist(Kiviq::archive& ar) override;

    float maxGMag = 0.0f;  // largest mean acceleration magnitude of a member
    float minGMag = 0.0f;
    float maxGLen = 0.0f;  // longest duration
    float minGLen = 0.0f;
    int initOrient = orientationUndetermined;
    int initImpulse = impulseUndetermined;
    int numMembers = 0;
};

// Per group, the positions of its motions in the set.
class gsGroups : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(gsGroups, "gsGroups")
public:
    static constexpr unsigned minPersistedBytes = 4;
    // "gl".
    void persist(Kiviq::archive& ar) override;

    Kiviq::consolePersistList<Kiviq::consolePersistList<int>> gl;
};

class summarize : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(summarize, "summarize")
public:
    static constexpr unsigned minPersistedBytes = 22;

    // "className", "classGestIndices", "lgs", "non0Orient", "non0Motions",
    // "groupMembership"; afterwards the summary is out of date.
    void persist(Kiviq::archive& ar) override;

    Kiviq::consolePersistList<int> classGestIndices;  // positions summarised: 0..n-1
    gsGroups groupMembership;
    Kiviq::string className;
    Kiviq::consolePersistList<int> non0Orient;   // per group
    Kiviq::consolePersistList<int> non0Motions;  // per group
    Kiviq::consolePersistList<groupSummary> lgs;  // per group
    bool upToDate = false;                        // not persisted
};

class motionSet : public Kiviq::consolePersistList<motion*> {
    KQ_PERSISTENT_TYPE(motionSet, "motionSet")
public:
    // An empty set named name.
    explicit motionSet(const Kiviq::string& name);
    motionSet();
    // Deletes the metadata and the summaries, never the motions.
    ~motionSet() override;
    motionSet(const motionSet&) = delete;
    motionSet& operator=(const motionSet&) = delete;

    // The list ("size", "data" of motion references), "gsRawSummary",
    // "gsProcSummary", "md", "controllerType" (data of revision 35398 or
    // later; else unset). Then every motion takes the set's type.
    void persist(Kiviq::archive& ar) override;

    const char* getName() const;
    metadata* getMetadata() const { return md; }
    // Appends m, then records its position in the processed summary.
    void addSummarizedMotion(motion* m);
    bool isMember(const motion* m) const;
    // The set and every motion of it take type t.
    void setControllerType(int t);
    int getControllerType() const { return controllerType; }
    // Unifies the controller types of the set and m, then adds m with its
    // summary: an unset side takes the other's type; two different known
    // types stay until the set is next persisted.
    void addWithControllerTypeRule(motion* m);

    summarize gsRawSummary;
    summarize gsProcSummary;

private:
    metadata* md = nullptr;
    int controllerType = -1;
};

}  // namespace zv
