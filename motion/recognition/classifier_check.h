// Reading a classifier file and checking that its parts agree before anything
// classifies with it. A classifier file is outside data: a file whose parts
// disagree is refused with a reason, never trusted and never asserted on.
// One thread at a time (reading uses the kit's registry and heap).
#pragma once

#include "motion/recognition/classifier.h"

namespace zv {

enum class [[nodiscard]] classifierFault {
    none,
    notAClassifier,        // the root object is no classifier
    listsShorterThanArrays,  // fewer class ids, valid scores or point tables than arrays
    classIdOutOfRange,     // an array's class is not one of the labels
    emptyArray,            // a missing training array, or one without reduced samples
    pointTableShape,       // a missing point table, or one that is not n x 3
    segmenterMismatch,     // the segmenter's class count differs from the labels, it
                           // belongs to another classifier, or a feature is missing
    badPair,               // a pair without exactly two members
    sharedObject,          // one object owned twice, or owning itself
    unreadable,            // size, checksum, revision or contents refused
};

// The fault's name for logs.
const char* classifierFaultName(classifierFault fault);

// Checks c and every member and segmenter it owns.
[[nodiscard]] classifierFault checkClassifier(const motionClassifier& c);

// Reads a classifier from a serial buffer (borrowed for the call) with the
// serial name "zvClassifier" and the oldest accepted revision, then checks
// it. Returns the classifier, which the caller owns (kqDelete), or null with
// the reason in *fault when fault is given.
motionClassifier* unserializeClassifier(const char* buffer, int size,
                                        classifierFault* fault = nullptr);

// Registers every persistable class of this folder that a serial form may
// hold behind a pointer of a more general type (classifier roots,
// segmenters, features, embedded motions, the move tree). Call after the kit
// opens, before reading.
void useRecognitionPersistables();

}  // namespace zv
