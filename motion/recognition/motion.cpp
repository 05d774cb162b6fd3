// Samples, sample sequences, metadata and motions: construction, identity,
// the persisted forms and the re-derivation of reduced samples.
#include "motion/recognition/motion.h"

#include "motion/recognition/reducer.h"

namespace zv {

namespace {

// Revisions of the data that changed these forms.
constexpr unsigned int kPropertyMapRevision = 39085;     // metadata gained "pm"
// The bound is inclusive: data of exactly 38000 is reduced again, and 38001 is the first revision
// whose stored reduction is kept.
constexpr unsigned int kCurrentReductionRevision = 38000;  // older data is reduced again

}  // namespace

uint32_t motion::counter = 0;

void motionElement::persist(Kiviq::archive& ar) {
    ar.persist("accX", accX);
    ar.persist("accY", accY);
    ar.persist("accZ", accZ);
}

void motionData::persist(Kiviq::archive& ar) { Kiviq::consolePersistList<motionElement>::persist(ar); }

void metadata::persist(Kiviq::archive& ar) {
    ar.persist("name", name);
    // The test also covers writing, so an archive with a version below 39085 is written without
    // the map.
    if (ar.versionID() >= kPropertyMapRevision) ar.persist("pm", pm);
}

motion::motion(const char* name, short id) : classID(id), motionID(allocateMotionID()) {
    // An empty but non-null name still creates metadata, which matters to persist: it derives the
    // reduced samples again only when metadata is present.
    if (name) md = Kiviq::kqNew<metadata>(Kiviq::string(name));
}

motion::motion(short id) : classID(id), motionID(allocateMotionID()) {}

motion::~motion() { Kiviq::kqDelete(md); }

void motion::setMetadata(metadata* m) {
    // Without this test, passing the metadata already held would delete it and keep a dangling
    // pointer.
    if (m == md) return;
    Kiviq::kqDelete(md);
    md = m;
}

int motion::allocateMotionID() {
    if (counter == UINT32_MAX) Kiviq::consoleExceptionUtil::ignoref("Motion ID overflow.\n");
    return static_cast<int>(counter++);
}

const char* motion::getName() const {
    // The pointer leads into the metadata's own string, so it must not be kept across a rename or
    // setMetadata.
    if (md && !md->getName().empty()) return md->getName().c_str();
    return "<unknown>";
}

void motion::persist(Kiviq::archive& ar) {
    ar.persist("graw", graw);
    ar.persist("gproc", gproc);
    ar.persist("proc2RawMap", proc2RawMap);
    ar.persistOwnedPointer("md", md);
    if (ar.isReading() && !ar.failed() && ar.versionID() <= kCurrentReductionRevision && md) {
        Kiviq::kqPrintF("Warning: Converting motion with name '%s' to Gestura Pro data format.\n",
                        getName());
        // Runs last because it needs graw loaded; the gproc and proc2RawMap just read are
        // discarded.
        reSample();
    }
}

void motion::reSample() { reduceRawSamples(graw, gproc, proc2RawMap); }

void reduceRawSamples(const motionData& raw, motionData& gproc,
                      Kiviq::consolePersistList<int>& proc2RawMap) {
    // Emptied first so that a repeated derivation replaces the old result. raw must not be the
    // same list as gproc, or it would be emptied before it is read.
    gproc.clear();
    proc2RawMap.clear();
    // A fresh reducer counts its inputs from 0, so its output indices are raw indices.
    errorEngine reducer;
    size_t count = raw.size() < static_cast<size_t>(motion::maxMotionElements)
                       ? raw.size()
                       : static_cast<size_t>(motion::maxMotionElements);
    for (size_t i = 0; i < count; ++i) {
        if (reducer.write(raw[i], false)) {
            // takeOutput resets only the index, so the average can still be read on the next line.
            proc2RawMap.push_back(reducer.takeOutput());
            gproc.push_back(motionElement(reducer.output()));
        }
    }
    // A flush ignores the sample's value, so a blank one will do. With 20 equal samples, the fifth
    // emits index 3 and the flush emits index 19; with 12, the last run holds only 8 samples and
    // is dropped.
    if (!gproc.empty() && reducer.write(zvAccState{}, true)) {
        proc2RawMap.push_back(reducer.takeOutput());
        gproc.push_back(motionElement(reducer.output()));
    }
}

}  // namespace zv
