// Embedded motions: a recording's move bounds and background stretches, and
// their persisted form.
#include "motion/recognition/motion.h"

namespace zv {

namespace {

constexpr unsigned int kBackgroundMotionsRevision = 38308;  // read from newer data only

}  // namespace

void embeddedMotion::motionBounds::persist(Kiviq::archive& ar) {
    ar.persist("startIndex", startIndex);
    ar.persist("stopIndex", stopIndex);
}

void embeddedMotion::persist(Kiviq::archive& ar) {
    motion::persist(ar);
    ar.persist("motionStart", motionStart);
    ar.persist("motionEnd", motionEnd);
    if (ar.isWriting() || ar.versionID() > kBackgroundMotionsRevision) {
        ar.persist("backgroundMotions", backgroundMotions);
    }
}

}  // namespace zv
