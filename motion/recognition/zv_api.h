// The flat interface of the motion-recognition library: the only entry the
// game's glue calls. Open once over two memory callbacks, then drivers,
// classifiers, motions, sets and serial buffers by opaque handle. No locks:
// the host serialises every call (the library keeps global state).
#pragma once

#include "motion/recognition/acc_state.h"

namespace zv {
class acc;
class embeddedMotion;
class motionClassifier;
class motionSet;
class serial;
}  // namespace zv

using zvAcc = zv::acc*;
using zvMotion = zv::embeddedMotion*;
using zvMotionSet = zv::motionSet*;
using zvSerial = zv::serial*;
using zvClassifier = zv::motionClassifier*;

extern "C" {

// The most samples one recording stores.
extern int zvMaxUpdatesPerRecording;

// The allocate callback must return a block of the asked size; a null answer
// is a fatal kit message ("out of memory"). A second open is fatal too.
void zvOpenMemoryCallback(void* (*allocate)(unsigned long size), void (*release)(void* block));
// Deletes every object still open; the library may be opened again. Does
// nothing when the library is closed.
void zvClose();

zvAcc zvNewAcc(int controllerType);
// Refused while the driver records or classifies.
void zvDeleteAcc(zvAcc a);
void zvUpdate(zvAcc a, const zvAccState* sample);

zvMotion zvBeginRecording(zvAcc a);
// Requires a recording on the driver.
void zvEndRecording(zvAcc a);
// Refused while a driver records into it or a set holds it.
void zvDeleteMotion(zvMotion m);

zvMotionSet zvNewSet(const char* name);
void zvAddToSet(zvMotionSet set, zvMotion m);
void zvDeleteSetAndMotions(zvMotionSet set);
// The set's serial form in a buffer that lives until zvDeleteSerial: its
// address in *buffer and its byte count in *size. Null (with a null buffer
// and size 0) when the set cannot be written.
zvSerial zvSerializeSet(zvMotionSet set, char** buffer, int* size);
void zvDeleteSerial(zvSerial s);

// Null when the bytes hold no sound classifier. The buffer is only borrowed.
zvClassifier zvUnserializeClassifier(const char* buffer, int size);
// zvUnserializeClassifier in two steps, so that a host can read a classifier
// beside its other calls: the read touches no state of the open library but
// the type tables the open filled, which it only reads (one read at a time);
// the classifier is then made known, serialised with the other calls. A
// built classifier that is never declared goes with zvDeleteBuiltClassifier.
zvClassifier zvBuildClassifier(const char* buffer, int size);
void zvDeclareClassifier(zvClassifier c);
void zvDeleteBuiltClassifier(zvClassifier c);
// Refused while a driver classifies with it.
void zvDeleteClassifier(zvClassifier c);
void zvSetCalcMotionAccuracy(zvClassifier c, bool on);

void zvBeginClassify(zvAcc a, const zv::motionClassifier* c);
short zvEndClassify(zvAcc a);
// 0 when the driver's last classification left no accuracy calculator.
float zvGetMotionAccuracy(zvAcc a, short classId, float parameter);

}  // extern "C"
