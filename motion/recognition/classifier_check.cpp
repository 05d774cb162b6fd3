// The check of a loaded classifier and the reading road that applies it.
// A read classifier is an object tree (the archive refuses an object given
// to two owners); the check still walks every owned pointer so that a
// classifier built in code is held to the same rule.
#include "motion/recognition/classifier_check.h"

#include <algorithm>

#include "motion/base/zv_serial.h"
#include "motion/recognition/feature.h"
#include "motion/recognition/gaussian_x.h"
#include "motion/recognition/motion_set.h"
#include "motion/recognition/move_tree.h"
#include "motion/recognition/segmenter.h"

namespace zv {

namespace {

using pointerList = Kiviq::consoleList<const void*>;

// Records the address of the complete object, since dynamic_cast to const void* goes to the most
// derived object. One object reached through two base types therefore gives two equal entries.
// Null adds nothing, so several absent parts don't count as one shared part.
template <class T>
void addOwned(pointerList& owned, const T* p) {
    if (p) owned.push_back(dynamic_cast<const void*>(p));
}

classifierFault checkSegmenter(const motionClassifier& holder, const segmenter& seg, pointerList& owned) {
    if (seg.getClassifier() != &holder) return classifierFault::segmenterMismatch;
    // A negative segmenter class count skips the comparison; otherwise it must equal the label
    // count. With 4 labels, -1 and 4 pass and 5 is refused.
    if (seg.getClassCount() >= 0 && seg.getClassCount() != holder.getClassCount()) {
        return classifierFault::segmenterMismatch;
    }
    for (const zvFeature* f : seg.getAllFeatures()) {
        if (!f) return classifierFault::segmenterMismatch;
        // A feature listed twice, or in two segmenters, passes here and surfaces as a duplicate in
        // checkClassifier.
        addOwned(owned, f);
    }
    return classifierFault::none;
}

classifierFault checkArrays(const gaussianXMotionClassifier& gx, pointerList& owned) {
    const size_t n = gx.arrays.size();
    const int readIDs = gx.getReadClassIDCount();
    // The lists run parallel to arrays and may be longer, not shorter. With 3 arrays, 3 and 4
    // valid scores pass, but 2 read class ids are refused. A negative id count skips that test.
    if (gx.arrayValidScores.size() < n || gx.scaledArrayValidScores.size() < n ||
        (readIDs >= 0 && static_cast<size_t>(readIDs) < n)) {
        return classifierFault::listsShorterThanArrays;
    }
    for (const motion* m : gx.arrays) {
        // This loop must come before the table loop, which dereferences gx.arrays[i] without
        // testing it again.
        if (!m || m->gproc.empty()) return classifierFault::emptyArray;
        if (m->classID < 0 || m->classID >= gx.getClassCount()) return classifierFault::classIdOutOfRange;
        addOwned(owned, m);
        addOwned(owned, m->getMetadata());
    }

    const auto* tables = dynamic_cast<const gaussianXWithTablesMotionClassifier*>(&gx);
    if (!tables) return classifierFault::none;
    // Only the fancy score reads the tables; the other kind carries them
    // unused, in whatever state its writer left them.
    const bool tablesRead = dynamic_cast<const gaussianXMotionClassifierImpl<fancyGaussianScore>*>(&gx);
    if (tablesRead && tables->arrayPointTables.size() < n) return classifierFault::listsShorterThanArrays;
    for (size_t i = 0; i < tables->arrayPointTables.size(); ++i) {
        const Kiviq::matrixDynamic<float>* t = tables->arrayPointTables[i];
        // Tables past the last array have no partner to be measured against, so they are just
        // recorded as owned. An array with 12 gproc entries needs a table of 12 rows and 3
        // columns.
        if (tablesRead && i < n) {
            if (!t || t->cols != 3 || t->rows != static_cast<int>(gx.arrays[i]->gproc.size())) {
                return classifierFault::pointTableShape;
            }
        }
        addOwned(owned, t);
    }
    return classifierFault::none;
}

// Records what c owns but not c itself: the caller has already added c, and adding it again would
// make every classifier look shared. The first fault found ends the walk.
classifierFault checkOne(const motionClassifier& c, pointerList& owned) {
    addOwned(owned, c.getMetadata());
    addOwned(owned, c.getLabelNames());
    if (const segmenter* seg = c.getBaseSegmenter()) {
        addOwned(owned, seg);
        classifierFault f = checkSegmenter(c, *seg, owned);
        if (f != classifierFault::none) return f;
    }
    if (const auto* gx = dynamic_cast<const gaussianXMotionClassifier*>(&c)) {
        classifierFault f = checkArrays(*gx, owned);
        if (f != classifierFault::none) return f;
    }
    if (const auto* pair = dynamic_cast<const gaussianXMotionClassifierPair*>(&c)) {
        // The group walk below skips empty members, so without this test a pair lacking one would
        // pass. A complete pair goes on into that walk, because it is a group too.
        if (pair->classifiers.size() != 2 || !pair->classifiers[0] || !pair->classifiers[1]) {
            return classifierFault::badPair;
        }
    }
    if (const auto* group = dynamic_cast<const motionClassifierGroup*>(&c)) {
        for (const motionClassifier* member : group->classifiers) {
            if (!member) continue;
            addOwned(owned, member);
            // Each member is held to its own labels and segmenter, not to those of the group.
            classifierFault f = checkOne(*member, owned);
            if (f != classifierFault::none) return f;
        }
    }
    return classifierFault::none;
}

// Every classifier that c owns, c included.
void collectClassifiers(const motionClassifier* c, Kiviq::consoleList<const motionClassifier*>& out) {
    out.push_back(c);
    if (const auto* group = dynamic_cast<const motionClassifierGroup*>(c)) {
        for (const motionClassifier* member : group->classifiers) {
            if (member) collectClassifiers(member, out);
        }
    }
}

bool contains(const Kiviq::consoleList<const motionClassifier*>& list, const motionClassifier* c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

// A segmenter's classifier pointer only borrows; a refused file may give it
// a classifier that nothing owns. Those are deleted with the refused file.
void deleteBorrowedOnlyClassifiers(motionClassifier* root) {
    Kiviq::consoleList<const motionClassifier*> known;
    Kiviq::consoleList<const motionClassifier*> strays;
    collectClassifiers(root, known);
    // Goes by index and rereads the size, because the body appends to known. That way the
    // segmenters of strays are followed as well.
    for (size_t i = 0; i < known.size(); ++i) {
        const segmenter* seg = known[i]->getBaseSegmenter();
        const motionClassifier* target = seg ? seg->getClassifier() : nullptr;
        // A segmenter that points to its own holder, the normal case, stops here because the
        // holder is already known.
        if (!target || contains(known, target)) continue;
        // Everything the stray owns becomes known too, so that a stray owned
        // by another stray is deleted only with its owner.
        Kiviq::consoleList<const motionClassifier*> subtree;
        collectClassifiers(target, subtree);
        // Suppose stray A is found first, then group B that has A as a member. The subtree is B
        // and A, so A leaves strays and B enters; deleting B deletes A, once.
        strays.erase(std::remove_if(strays.begin(), strays.end(),
                                    [&](const motionClassifier* s) { return contains(subtree, s); }),
                     strays.end());
        strays.push_back(target);
        // A classifier may enter known twice. The second visit finds its target known and does
        // nothing.
        for (const motionClassifier* s : subtree) known.push_back(s);
    }
    for (const motionClassifier* s : strays) Kiviq::kqDelete(const_cast<motionClassifier*>(s));
}

}  // namespace

const char* classifierFaultName(classifierFault fault) {
    switch (fault) {
        case classifierFault::none: return "none";
        case classifierFault::notAClassifier: return "not a classifier";
        case classifierFault::listsShorterThanArrays: return "lists shorter than the arrays";
        case classifierFault::classIdOutOfRange: return "class id out of range";
        case classifierFault::emptyArray: return "empty training array";
        case classifierFault::pointTableShape: return "point table not n x 3";
        case classifierFault::segmenterMismatch: return "segmenter does not match";
        case classifierFault::badPair: return "pair without two members";
        case classifierFault::sharedObject: return "object owned twice";
        case classifierFault::unreadable: return "unreadable";
    }
    // Reached for a value outside the enumerators. With no default label in the switch, compilers
    // can warn when a new fault lacks a name.
    return "unknown";
}

classifierFault checkClassifier(const motionClassifier& c) {
    pointerList owned;
    addOwned(owned, &c);
    // Structural faults are reported before sharing, so a classifier with both kinds gets the
    // structural reason.
    classifierFault f = checkOne(c, owned);
    if (f != classifierFault::none) return f;
    // Sorting brings equal addresses together, so one pass over neighbours finds any object
    // recorded twice, such as a label map held by two members.
    std::sort(owned.begin(), owned.end());
    if (std::adjacent_find(owned.begin(), owned.end()) != owned.end()) return classifierFault::sharedObject;
    return classifierFault::none;
}

motionClassifier* unserializeClassifier(const char* buffer, int size, classifierFault* fault) {
    classifierFault result = classifierFault::none;
    motionClassifier* classifier = nullptr;
    {
        serial reader;
        reader.setSerialName("zvClassifier");
        Kiviq::persistent* root = reader.unserialize(buffer, size, kMinimumClassifierRevision);
        // The cast gives null both for a null root and for a root of another type. The tests on
        // root below tell unreadable from notAClassifier, and in the second case the object still
        // has to be deleted.
        classifier = dynamic_cast<motionClassifier*>(root);
        if (!root) {
            result = classifierFault::unreadable;
        } else if (!classifier) {
            Kiviq::consoleExceptionUtil::ignoref("Buffer does not contain a zvClassifier.\n");
            Kiviq::kqDelete(root);
            result = classifierFault::notAClassifier;
        }
    }
    if (classifier) {
        result = checkClassifier(*classifier);
        if (result != classifierFault::none) {
            Kiviq::consoleExceptionUtil::ignoref("Refusing classifier: %s.\n", classifierFaultName(result));
            // Must run before the classifier is deleted, since it finds the strays by walking the
            // members and segmenters of the intact tree.
            deleteBorrowedOnlyClassifiers(classifier);
            Kiviq::kqDelete(classifier);
            classifier = nullptr;
        }
    }
    // Written on success too, as none, so the caller need not initialise it. A null return goes
    // with a fault other than none.
    if (fault) *fault = result;
    return classifier;
}

void useRecognitionPersistables() {
    // Creates one object through the type's traits and deletes it at once, so the type has been
    // used before any file names it. Null traits are skipped.
    auto touch = [](Kiviq::typeTraitsBase* traits) {
        if (traits) traits->deleteVoid(traits->createNew());
    };
    touch(gaussianXMotionClassifierImpl<fancyGaussianScore>::getR2());
    touch(gaussianXMotionClassifierImpl<scoreByValue>::getR2());
    touch(gaussianXMotionClassifierPair::getR2());
    touch(motionClassifierGroup::getR2());
    touch(embeddedMotion::getR2());
    touch(segmenter::getR2());
    touch(zvNodeFeature::getR2());
    touch(zvLeafFeature::getR2());
    // The move tree's types go through their own function instead of being touched one by one
    // here.
    usingAnimTreePersistables();
    touch(metadata::getR2());
    touch(motionData::getR2());
    touch(motion::getR2());
    touch(motionSet::getR2());
}

}  // namespace zv
