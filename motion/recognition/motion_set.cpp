// Motion sets and their summaries: construction, the controller-type rule
// and the persisted forms.
#include "motion/recognition/motion_set.h"

namespace zv {

namespace {

constexpr unsigned int kSetControllerTypeRevision = 35398;  // sets gained "controllerType"

}  // namespace

// Seven values of 4 bytes each, which add up to the 28 in minPersistedBytes.
void groupSummary::persist(Kiviq::archive& ar) {
    ar.persist("maxGMag", maxGMag);
    ar.persist("minGMag", minGMag);
    ar.persist("maxGLen", maxGLen);
    ar.persist("minGLen", minGLen);
    ar.persist("initOrient", initOrient);
    ar.persist("initImpulse", initImpulse);
    ar.persist("numMembers", numMembers);
}

void gsGroups::persist(Kiviq::archive& ar) { ar.persist("gl", gl); }

void summarize::persist(Kiviq::archive& ar) {
    ar.persist("className", className);
    ar.persist("classGestIndices", classGestIndices);
    ar.persist("lgs", lgs);
    ar.persist("non0Orient", non0Orient);
    ar.persist("non0Motions", non0Motions);
    ar.persist("groupMembership", groupMembership);
    // This runs after a write as well as a read, so saving a set also marks its summaries out of
    // date in memory.
    upToDate = false;
}

motionSet::motionSet(const Kiviq::string& name) : md(Kiviq::kqNew<metadata>(name)) {
    // The kit state owns the motions; a read gives them to its caller.
    setElementsHandedOver(true);
    gsProcSummary.className = name;
    // A new set has no motions, so its empty summary already matches it.
    gsProcSummary.upToDate = true;
}

motionSet::motionSet() : motionSet(Kiviq::string()) {}

motionSet::~motionSet() { Kiviq::kqDelete(md); }

// An empty name is returned as it is, unlike motion::getName, which replaces it with a
// placeholder.
const char* motionSet::getName() const { return md ? md->getName().c_str() : ""; }

void motionSet::addSummarizedMotion(motion* m) {
    push_back(m);
    gsProcSummary.upToDate = false;
    // The position is taken after push_back: the motion added to a set of three gets position 3.
    gsProcSummary.classGestIndices.push_back(static_cast<int>(size()) - 1);
}

bool motionSet::isMember(const motion* m) const {
    for (const motion* held : *this) {
        // Compares addresses, so a different motion with equal samples does not count as a member.
        if (held == m) return true;
    }
    return false;
}

void motionSet::setControllerType(int t) {
    controllerType = t;
    for (motion* m : *this) {
        // Null entries in the list are skipped.
        if (m) m->controllerType = t;
    }
}

// m must not be null. For example, an unset set meeting a motion of type 2 becomes 2 along with
// its members; a set of type 2 gives its type to an unset motion; types 2 and 3 both stay.
void motionSet::addWithControllerTypeRule(motion* m) {
    if (m->controllerType != controllerType) {
        if (controllerType == -1) {
            setControllerType(m->controllerType);
        } else if (m->controllerType == -1) {
            m->controllerType = controllerType;
        }
    }
    addSummarizedMotion(m);
}

void motionSet::persist(Kiviq::archive& ar) {
    Kiviq::consolePersistList<motion*>::persist(ar);
    ar.persist("gsRawSummary", gsRawSummary);
    ar.persist("gsProcSummary", gsProcSummary);
    ar.persistOwnedPointer("md", md);
    // Writing stores the type whatever the archive's version; only reading depends on the
    // revision.
    if (ar.isWriting() || ar.versionID() >= kSetControllerTypeRevision) {
        ar.persist("controllerType", controllerType);
    } else {
        // Clears the type the set may have held before the read.
        controllerType = -1;
    }
    // Motions do not persist their own type, so a read must hand it to them here. A write does the
    // same: a member of type 3 in a set of type 2 becomes 2.
    setControllerType(controllerType);
}

}  // namespace zv
