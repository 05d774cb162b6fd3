// The flat interface: thin entries over the kit state, the sample driver,
// the classifiers and the serial buffer. One thread at a time.
#include "motion/recognition/zv_api.h"

#include "motion/base/kq_archive.h"
#include "motion/base/kq_heap.h"
#include "motion/base/kq_message.h"
#include "motion/base/zv_serial.h"
#include "motion/recognition/acc.h"
#include "motion/recognition/classifier.h"
#include "motion/recognition/classifier_check.h"
#include "motion/recognition/motion_set.h"
#include "motion/recognition/zv_state.h"

using zv::globalState;

int zvMaxUpdatesPerRecording = zv::motion::maxMotionElements;

void zvOpenMemoryCallback(void* (*allocate)(unsigned long size), void (*release)(void* block)) {
    // The default heap, not globalState, marks the library as open here, so a heap set up by
    // anyone else also refuses the open.
    if (Kiviq::__defaultHeap) {
        Kiviq::kqFatalAt(__FILE__, __LINE__, "Internal error: Heap already set");
        return;
    }
    // The heap comes first because the state object is allocated from it.
    if (!Kiviq::kqBuildDefaultHeap(allocate, release)) return;
    globalState = Kiviq::kqNew<zv::zvState>();
    if (!globalState) {
        // Undoes the heap, so that a later open is not refused with "Heap already set".
        Kiviq::kqForgetDefaultHeap();
        Kiviq::kqFatalAt(__FILE__, __LINE__, "out of memory");
        return;
    }
    globalState->setMemoryCallbackMode();
    zv::splash::print("ravAZ", "***", Kiviq::kqPrintF);
    Kiviq::kqPrintF("%s\n", zv::splash::getLibraryVersionString());
    // Registers the persistable types, which reading a classifier depends on. It runs at each
    // open, so a library that was closed can read classifiers again.
    zv::useAllPersistables();
    Kiviq::version::runtimeVersion = zv::kSourceRevision;
}

void zvClose() {
    if (!globalState) return;
    Kiviq::cleanupObject::cleanupAll();
    // Read before the delete, because the flag lives in the state object.
    bool callbackMode = globalState->isInMemoryCallbackMode();
    Kiviq::kqDelete(globalState);
    // The null marks the library as closed and makes a further zvClose return at once.
    globalState = nullptr;
    // Last, because deleting the state still needs the heap. Without it the next open would be
    // refused.
    if (callbackMode) Kiviq::kqForgetDefaultHeap();
}

// Like the other entries that go through globalState, this needs an open library: the pointer is
// null before the open and after the close.
zvAcc zvNewAcc(int controllerType) { return globalState->newAcc(controllerType); }

void zvDeleteAcc(zvAcc a) { globalState->deleteAcc(a); }

void zvUpdate(zvAcc a, const zvAccState* sample) { a->update(sample); }

zvMotion zvBeginRecording(zvAcc a) {
    // The motion is made first, so a failed allocation returns null with the driver untouched.
    zv::embeddedMotion* m = globalState->newMotion("");
    if (!m) return nullptr;
    // The motion carries the driver's controller type, which zvAddToSet later compares with the
    // set's.
    m->controllerType = a->getControllerType();
    a->startRecording(m);
    return m;
}

void zvEndRecording(zvAcc a) { a->stopRecording(); }

void zvDeleteMotion(zvMotion m) { globalState->deleteMotion(m); }

zvMotionSet zvNewSet(const char* name) { return globalState->newMotionSet(name); }

void zvAddToSet(zvMotionSet set, zvMotion m) { set->addWithControllerTypeRule(m); }

void zvDeleteSetAndMotions(zvMotionSet set) { globalState->deleteMotionSetAndMotions(set); }

zvSerial zvSerializeSet(zvMotionSet set, char** buffer, int* size) {
    *buffer = nullptr;
    *size = 0;
    zv::serial* s = globalState->newSerial();
    if (!s) return nullptr;
    s->setSerialName("zvMotionSet");
    int written = s->serialize(set);
    // A negative count means the set could not be written. The serial is deleted here, since the
    // caller gets null and would have nothing to delete.
    if (written < 0) {
        Kiviq::consoleExceptionUtil::ignoref("Could not serialize the motion set.");
        globalState->deleteSerial(s);
        return nullptr;
    }
    *size = written;
    *buffer = const_cast<char*>(s->getBuffer());
    return s;
}

void zvDeleteSerial(zvSerial s) { globalState->deleteSerial(s); }

zvClassifier zvBuildClassifier(const char* buffer, int size) {
    zv::classifierFault fault = zv::classifierFault::none;
    zv::motionClassifier* c = zv::unserializeClassifier(buffer, size, &fault);
    // Only bytes that hold something other than a classifier get this message. Any other fault
    // just returns null.
    if (!c && fault == zv::classifierFault::notAClassifier) {
        Kiviq::consoleExceptionUtil::ignoref("Buffer does not contain a zvClassifier.\n");
    }
    return c;
}

void zvDeclareClassifier(zvClassifier c) {
    // Accepts null, so that zvUnserializeClassifier can pass a failed build straight through.
    if (c) globalState->declareClassifier(c);
}

void zvDeleteBuiltClassifier(zvClassifier c) {
    // Deletes without telling globalState, so it is only for a classifier that was never declared.
    // A declared one goes through zvDeleteClassifier, which also takes it off the list.
    Kiviq::kqDelete(c);
}

zvClassifier zvUnserializeClassifier(const char* buffer, int size) {
    zvClassifier c = zvBuildClassifier(buffer, size);
    zvDeclareClassifier(c);
    return c;
}

void zvDeleteClassifier(zvClassifier c) { globalState->deleteClassifier(c); }

void zvSetCalcMotionAccuracy(zvClassifier c, bool on) { c->setCalcMotionAccuracy(on); }

void zvBeginClassify(zvAcc a, const zv::motionClassifier* c) { a->beginClassify(c); }

short zvEndClassify(zvAcc a) { return a->endClassify(); }

float zvGetMotionAccuracy(zvAcc a, short classId, float parameter) {
    return a->getMotionAccuracy(classId, parameter);
}
