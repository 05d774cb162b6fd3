// The kit state, the banner and version lines, and the registration of every
// persistable type. Called from the flat interface, one thread at a time.
#include "motion/recognition/zv_state.h"

#include <algorithm>
#include <cstring>

#include "motion/base/kq_message.h"
#include "motion/base/zv_serial.h"
#include "motion/recognition/acc.h"
#include "motion/recognition/alpha_beta_segmenter.h"
#include "motion/recognition/classifier.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/motion_set.h"

namespace zv {

using Kiviq::consoleExceptionUtil::ignoref;

zvState* globalState = nullptr;

namespace {

// Removes the first entry that points at the object and leaves the object itself alive. The
// callers delete it next, and with its entry gone the destructor does not delete it again.
template <class T>
void unlist(Kiviq::consoleList<T*>& list, const T* object) {
    auto it = std::find(list.begin(), list.end(), object);
    assert(it != list.end() && "the object is not listed by the kit state");
    // With asserts compiled out, an unlisted object arrives here with it at end(), which must not
    // be erased.
    if (it != list.end()) list.erase(it);
}

// U may derive from T: newMotion lists its embeddedMotion as a motion and still returns the
// derived pointer. Null is turned away before the push because the scans over accs and motionSets
// dereference each entry.
template <class T, class U>
U* listed(Kiviq::consoleList<T*>& list, U* object) {
    if (!object) {
        Kiviq::kqFatalAt(__FILE__, __LINE__, "out of memory");
        return nullptr;
    }
    list.push_back(object);
    return object;
}

template <class T>
void deleteAll(Kiviq::consoleList<T*>& list, const char* warning) {
    for (T* object : list) {
        // The text goes in as an argument, so a percent sign in it would not be read as a format.
        ignoref("%s", warning);
        Kiviq::kqDelete(object);
    }
    list.clear();
}

}  // namespace

zvState::~zvState() {
    // Drivers go first, since one may still be recording into a listed motion or classifying with
    // a listed classifier.
    deleteAll(accs, "Deleting an (undeleted) accelerometer.");
    deleteAll(motions, "Deleting an (undeleted) motion.");
    deleteAll(motionSets, "Deleting an (undeleted) motion set.");
    deleteAll(serials, "Deleting an (undeleted) serial object.");
    deleteAll(classifiers, "Deleting an (undeleted) classifier object.");
}

acc* zvState::newAcc(int controllerType) {
    return listed(accs, Kiviq::kqNew<acc>(controllerType));
}

void zvState::deleteAcc(acc* a) {
    if (a->recording()) {
        ignoref("Skipping zvDeleteAcc -- zvAcc in use. Missing zvEndRecording call.");
        return;
    }
    // A driver can be refused twice in a row: the first check reports only the recording, and this
    // one still holds it until classifying ends too.
    if (a->classifying()) {
        ignoref("Skipping zvDeleteAcc -- zvAcc in use. Missing zvEndClassify call.");
        return;
    }
    unlist(accs, a);
    Kiviq::kqDelete(a);
}

embeddedMotion* zvState::newMotion(const char* name) {
    return listed(motions, Kiviq::kqNew<embeddedMotion>(name, zvUndeterminedClass));
}

bool zvState::isRecorded(const motion* m) const {
    return std::any_of(accs.begin(), accs.end(),
                       [m](const acc* a) { return a->getRecording() == m; });
}

// Counts the listed sets that hold the motion, so a set must stay in motionSets for as long as it
// should count.
int zvState::countHoldingSets(const motion* m) const {
    return static_cast<int>(std::count_if(motionSets.begin(), motionSets.end(),
                                          [m](const motionSet* s) { return s->isMember(m); }));
}

void zvState::deleteMotion(motion* m) {
    if (isRecorded(m)) {
        ignoref("Skipping zvDeleteMotion -- zvMotion in use. Missing zvEndRecording call.");
        return;
    }
    if (countHoldingSets(m) > 0) {
        ignoref("Skipping zvDeleteMotion -- zvMotion held by a motion set.");
        return;
    }
    unlist(motions, m);
    Kiviq::kqDelete(m);
}

motionSet* zvState::newMotionSet(const char* name) {
    return listed(motionSets, Kiviq::kqNew<motionSet>(Kiviq::string(name ? name : "")));
}

void zvState::deleteMotionSetAndMotions(motionSet* set) {
    for (motion* m : *set) {
        // A count of 1 means that only this set holds the motion. With a motion in sets A and B,
        // deleting A finds 2 and keeps it; deleting B later finds 1 and deletes it.
        if (!m || countHoldingSets(m) != 1) continue;
        // A motion that a driver still records into stays listed; the close
        // deletes it after the driver.
        if (isRecorded(m)) {
            ignoref("Keeping a motion of the deleted set -- zvMotion in use.");
            continue;
        }
        unlist(motions, m);
        Kiviq::kqDelete(m);
    }
    // The set leaves the list only after the loop: taken off earlier, its own motions would count
    // 0 instead of 1 and be skipped.
    unlist(motionSets, set);
    Kiviq::kqDelete(set);
}

serial* zvState::newSerial() { return listed(serials, Kiviq::kqNew<serial>()); }

void zvState::deleteSerial(serial* s) {
    unlist(serials, s);
    Kiviq::kqDelete(s);
}

// Takes ownership of a classifier created elsewhere, which kqDelete must be able to free. Declare
// it once: deleteClassifier removes one entry, and a second would be deleted again at close.
void zvState::declareClassifier(motionClassifier* c) { classifiers.push_back(c); }

void zvState::deleteClassifier(motionClassifier* c) {
    for (const acc* a : accs) {
        if (a->getClassifier() == c) {
            ignoref("Skipping zvDeleteClassifier -- classifier in use. Missing zvEndClassify call.");
            return;
        }
    }
    unlist(classifiers, c);
    Kiviq::kqDelete(c);
}

namespace splash {

const char* getLibraryVersionString() {
    static char line[256];
    // An empty first character means the line is not built yet. Later calls return the same
    // buffer, so callers must not free it; text beyond 255 characters is cut off.
    if (!line[0]) {
        const char* version = kVersionString[0] ? kVersionString : "[VERSION NOT SET]";
        std::snprintf(line, sizeof line, "%s ravAZ v%s %s %s", kMakerName, version, kProductLine,
                      kLegalNotice);
    }
    return line;
}

const char* getzvMakerVersionString() { return makerVersionLine(); }

int getLibrarySrcRevisionInt() { return static_cast<int>(kSourceRevision); }

// Each side takes 10 columns, border plus outer padding, around a 50-column middle, 70 in all. A
// border of 3 characters gets 7 spaces outside it; one of 14 is cut to its first 10.
void print(const char* name, const char* border, void (*printFunction)(const char* format, ...)) {
    const int borderLength = static_cast<int>(std::strlen(border));
    const int shown = std::min(borderLength, 10);
    const int outer = std::max(10 - borderLength, 0);
    const char* lines[3] = {kBannerTitle, name, kBannerNotice};
    printFunction("\n");
    for (const char* text : lines) {
        const int length = static_cast<int>(std::strlen(text));
        // The 50 and 51 share out an odd remainder: a text of 9 gets 20 spaces before and 21
        // after. The clamp matters for long text, because printf takes a negative width as
        // left-justified padding: a text of 60 would get 5 spaces here instead of none.
        const int before = std::max((50 - length) / 2, 0);
        const int after = std::max((51 - length) / 2, 0);
        printFunction("%*s%.*s%*s%s%*s%.*s%*s\n", outer, "", shown, border, before, "", text, after,
                      "", shown, border, outer, "");
    }
    printFunction("\n");
}

}  // namespace splash

void useAllPersistables() {
    useBasePersistables();
    useRecognitionPersistables();
    useSegmentationFeaturePersistables();
    // Creates one object through the segmenter's traits and deletes it at once through the same
    // traits, so no instance stays behind. Null traits skip the step.
    if (Kiviq::typeTraitsBase* traits = alphaBetaSegmenter::getR2()) {
        traits->deleteVoid(traits->createNew());
    }
}

}  // namespace zv
