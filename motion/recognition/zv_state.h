// The kit state: the owner of every object that the flat interface hands out
// (drivers, motions, motion sets, serial buffers, classifiers). Lists each at
// creation, refuses to delete what is still in use, deletes what the host
// left at close. Also the start banner, the version lines and the type
// registration done at open. One thread at a time: one global instance.
#pragma once

#include "motion/base/kq_heap.h"

namespace zv {

class acc;
class embeddedMotion;
class motion;
class motionClassifier;
class motionSet;
class serial;

class zvState {
public:
    zvState() = default;
    // Deletes what is still listed: drivers, motions, sets, serial buffers,
    // classifiers, in that order, each with a warning to the sink.
    ~zvState();
    zvState(const zvState&) = delete;
    zvState& operator=(const zvState&) = delete;

    // Each new object is null (after the kit's "out of memory" halt) when the
    // host has no memory left.
    acc* newAcc(int controllerType);
    // Refused (warning, nothing changes) while the driver records or
    // classifies.
    void deleteAcc(acc* a);
    embeddedMotion* newMotion(const char* name);
    // Refused while a driver records into the motion or a set holds it.
    void deleteMotion(motion* m);
    motionSet* newMotionSet(const char* name);
    // Deletes every motion of the set that no other set holds and that no
    // driver records into, then the set.
    void deleteMotionSetAndMotions(motionSet* set);
    serial* newSerial();
    void deleteSerial(serial* s);
    void declareClassifier(motionClassifier* c);
    // Refused while a driver classifies with it.
    void deleteClassifier(motionClassifier* c);

    void setMemoryCallbackMode() { memoryCallbackMode = true; }
    bool isInMemoryCallbackMode() const { return memoryCallbackMode; }

    const Kiviq::consoleList<acc*>& getAccs() const { return accs; }
    const Kiviq::consoleList<motion*>& getMotions() const { return motions; }
    const Kiviq::consoleList<motionSet*>& getMotionSets() const { return motionSets; }
    const Kiviq::consoleList<serial*>& getSerials() const { return serials; }
    const Kiviq::consoleList<motionClassifier*>& getClassifiers() const { return classifiers; }

private:
    bool isRecorded(const motion* m) const;
    int countHoldingSets(const motion* m) const;

    Kiviq::consoleList<acc*> accs;
    Kiviq::consoleList<motion*> motions;
    Kiviq::consoleList<motionSet*> motionSets;
    Kiviq::consoleList<serial*> serials;
    Kiviq::consoleList<motionClassifier*> classifiers;
    bool memoryCallbackMode = false;
};

// The one owner state while the kit is open; null while it is closed.
extern zvState* globalState;

namespace splash {
// "<maker> ravAZ v<version> <product line> <legal notice>".
const char* getLibraryVersionString();
// The development tools' version line that written headers carry.
const char* getzvMakerVersionString();
int getLibrarySrcRevisionInt();
// The framed three-line start banner, printed through print.
void print(const char* name, const char* border, void (*print)(const char* format, ...));
}  // namespace splash

// Registers every persistable type that a buffer may hold behind a general
// pointer. Call after the kit heap exists, before any buffer is read.
void useAllPersistables();

}  // namespace zv
