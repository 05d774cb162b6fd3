// The archive's life, its pointer identity step, the object manager and the
// version record.
#include "motion/base/kq_archive.h"

namespace Kiviq {

// Carries object identity and ownership through one serial pass, and keeps the version record that
// goes with it. While writing, persistDynamic numbers each object at its first appearance, writes
// its body once and writes later pointers to it as references. While reading, request binds ids to
// pointer slots and notes who holds what. That bookkeeping lives in the object manager until
// finishRequests settles which objects survive, so the manager has to be finished before it is
// deleted.
unsigned int version::runtimeVersion = 0;

version::version() : versionID(runtimeVersion) {}

version::~version() { kqDelete(metaData); }

void version::persist(archive& ar) {
    // A record constructed while runtimeVersion was still 0 picks up the revision at its first
    // write; a nonzero versionID is written unchanged.
    if (ar.isWriting() && versionID == 0) versionID = runtimeVersion;
    ar.persist("versionID", versionID);
    ar.persistOwnedPointer("metaData", metaData);
}

void version::setMetaData(persistent* object) {
    // Setting the object already held must not delete it.
    if (object == metaData) return;
    kqDelete(metaData);
    metaData = object;
}

objectManagerBase::~objectManagerBase() = default;

// Identity is the object's address, so while writing an object must stay alive and in place until
// the pass ends: another object at a reused address would be taken for the known one.
void consoleObjectManager::addObjectImpl(persistent* object, void* raw,
                                         const typeTraitsBase* traits, int& id, bool& isNew,
                                         bool owned) {
    if (!raw) {
        auto known = addressMap.find(object);
        if (known != addressMap.end()) {
            id = known->second;
            isNew = false;
            return;
        }
        // Has to run before the id is assigned below: for id -1 it records the value of nextId
        // that the new object is about to receive.
        addressMap.emplace(object, id == -1 ? nextId : id);
    }
    if (id == -1) id = nextId++;
    isNew = true;
    // Ids can arrive out of order, so the list grows to fit. Registering id 5 first leaves 0 to 4
    // without an object, and request answers unresolved for those.
    if (states.size() <= static_cast<unsigned>(id)) states.resize(static_cast<unsigned>(id) + 1);
    objectState& state = states[static_cast<unsigned>(id)];
    state.object = object;
    state.raw = raw;
    state.traits = traits;
    state.owned = owned;
}

consoleObjectManager::claim consoleObjectManager::request(int id, const pointerSlot& target,
                                                          pointerRole role) {
    if (id < 0 || static_cast<unsigned>(id) >= states.size()) return claim::unresolved;
    objectState& state = states[static_cast<unsigned>(id)];
    if (!state.object) return claim::unresolved;
    bool owning = role == pointerRole::owned;
    // Both ownership checks come before the store, so a refused claim changes neither the slot nor
    // the recorded owner.
    if (owning && state.inProgress) return claim::ownsItself;
    if (owning && state.ownerTaken) return claim::secondOwner;
    if (!target.store(target.slot, state.object)) return claim::wrongType;
    // The innermost body being read contains the slot, which makes that object the holder; -1
    // means the slot lies outside every object read.
    int holder = reading.empty() ? -1 : reading.back();
    bool inRecord = reading.empty() && readingRecord;
    if (owning) {
        state.owned = false;
        state.ownerTaken = true;
        state.owner = holder;
        state.ownerInRecord = inRecord;
    } else {
        // The slot's address is kept until finishRequests, which may write null through it, so the
        // field must not move or be freed before then.
        borrowed.push_back(borrower{target, id, role == pointerRole::handedOver, holder, inRecord});
    }
    return claim::taken;
}

// Bodies must be left in the reverse order of entry: an id that is not innermost is not popped,
// and later claims would name the wrong holder.
void consoleObjectManager::setInProgress(int id, bool inProgress) {
    if (id < 0 || static_cast<unsigned>(id) >= states.size()) return;
    states[static_cast<unsigned>(id)].inProgress = inProgress;
    if (inProgress) {
        reading.push_back(id);
    } else if (!reading.empty() && reading.back() == id) {
        reading.pop_back();
    }
}

// Marks the objects whose chain of holders ends outside every object read
// and outside the version record: from those outside pointers, down each
// owning pointer and (after a good read) each handing list to objects that
// no owning pointer took.
consoleList<bool> consoleObjectManager::objectsOutlivingThePass(bool readFailed) const {
    size_t count = states.size();
    consoleList<bool> outlives(count, false);
    consoleList<int> pending;
    // Each object's holder: an owning pointer outside (top level) or inside
    // an object, or a handing list.
    consoleList<int> holderOf(count, -2);
    consoleList<bool> topLevel(count, false);
    for (size_t id = 0; id < count; ++id) {
        const objectState& state = states[id];
        if (!state.object || !state.ownerTaken) continue;
        if (state.owner < 0) {
            // An object owned by the version record gets no top-level mark, so it counts as dying
            // with the pass.
            topLevel[id] = !state.ownerInRecord;
        } else {
            holderOf[id] = state.owner;
        }
    }
    consoleList<std::pair<int, int>> handed;  // (holder, id) for objects no owner took
    for (const borrower& b : borrowed) {
        if (!b.handedOver || readFailed) continue;
        const objectState& state = states[static_cast<unsigned>(b.id)];
        // An owning pointer takes precedence over a handing list: the object then lives or dies
        // with its owner.
        if (state.ownerTaken) continue;
        if (b.holder < 0) {
            if (!b.inRecord) topLevel[static_cast<unsigned>(b.id)] = true;
        } else {
            handed.emplace_back(b.holder, b.id);
        }
    }
    // Children per holder, as singly linked chains.
    consoleList<int> head(count, -1);
    consoleList<int> link;
    consoleList<int> child;
    // Each new child goes to the front of its holder's chain. If object 0 holds 1 and then 2,
    // child is {1, 2}, link is {-1, 0} and head[0] is 1, so the walk meets 2 before 1. Negative
    // holders, such as the initial -2, are ignored.
    auto addChild = [&](int holder, int id) {
        if (holder < 0 || static_cast<size_t>(holder) >= count) return;
        link.push_back(head[static_cast<unsigned>(holder)]);
        child.push_back(id);
        head[static_cast<unsigned>(holder)] = static_cast<int>(child.size()) - 1;
    };
    for (size_t id = 0; id < count; ++id) addChild(holderOf[id], static_cast<int>(id));
    for (const auto& [holder, id] : handed) addChild(holder, id);
    for (size_t id = 0; id < count; ++id) {
        if (topLevel[id] && !outlives[id]) {
            outlives[id] = true;
            pending.push_back(static_cast<int>(id));
        }
    }
    while (!pending.empty()) {
        int holder = pending.back();
        pending.pop_back();
        for (int at = head[static_cast<unsigned>(holder)]; at != -1; at = link[static_cast<unsigned>(at)]) {
            unsigned id = static_cast<unsigned>(child[static_cast<unsigned>(at)]);
            // An object can hang in several handing lists; skipping marked ones visits each once
            // and ends the walk even if holders form a loop.
            if (outlives[id]) continue;
            outlives[id] = true;
            pending.push_back(static_cast<int>(id));
        }
    }
    return outlives;
}

// The order matters: survivors are worked out while the borrower and state lists are intact, and
// slots are nulled before anything is deleted, since a slot may lie inside an object about to die.
void consoleObjectManager::finishRequests(bool readFailed) {
    addressMap.clear();
    reading.clear();
    consoleList<bool> outlives = objectsOutlivingThePass(readFailed);
    // A pointer without ownership to an object that dies with the pass would
    // be left dangling: set it to null.
    for (borrower& b : borrowed) {
        if (!outlives[static_cast<unsigned>(b.id)]) b.target.store(b.target.slot, nullptr);
    }
    borrowed.clear();
    // Objects that no owning pointer took: the reader's caller has those a
    // handing list kept; the rest die here (the owned ones die with their
    // owners).
    for (size_t id = 0; id < states.size(); ++id) {
        objectState& state = states[id];
        // Only objects created by reading have raw set, so a writing pass deletes nothing here.
        // Skipping those with ownerTaken avoids a second delete after their owner's destructor.
        if (state.raw && state.traits && !state.ownerTaken && !outlives[id]) {
            state.traits->deleteVoid(state.raw);
        }
    }
    states.clear();
}

archive::archive() = default;

// Runs before the members are destroyed, so slots inside the version record's object are still
// valid when finishRequests nulls them.
archive::~archive() { cleanupDynamicObjects(); }

void archive::attachFormatter(consoleFormatterBase* newFormatter) {
    formatter = newFormatter;
    if (!formatter) return;
    objectManager = kqNew<consoleObjectManager>();
    dataStream* stream = formatter->getDataStream();
    transport = stream ? stream->getIPC() : nullptr;
    if (objectManager) {
        formatter->consoleInit(*this, *objectManager);
    } else {
        setFailed("out of kit memory for the object manager");
    }
}

void archive::adoptFormatter(consoleFormatterBase* newFormatter) {
    kqDelete(formatter);
    formatter = nullptr;
    kqDelete(objectManager);
    objectManager = nullptr;
    transport = nullptr;
    // The formatter decides the direction of the pass; a null one leaves it as it was.
    if (newFormatter) writing = !newFormatter->getReading();
    attachFormatter(newFormatter);
}

void archive::appendFormatter(consoleFormatterBase* newFormatter) {
    // Unlike adoptFormatter, the direction stays as it was, and an earlier failure carries over.
    if (objectManager) objectManager->finishRequests(passFailed && !writing);
    kqDelete(formatter);
    formatter = nullptr;
    kqDelete(objectManager);
    objectManager = nullptr;
    transport = nullptr;
    attachFormatter(newFormatter);
}

void archive::close() {
    if (formatter) formatter->close();
}

void archive::persistVersion() {
    // Marks the owning pointers met in the record, so that borrowers elsewhere do not keep an
    // object the archive will delete.
    if (objectManager && !writing) objectManager->setReadingRecord(true);
    persist("ver", record);
    if (objectManager) objectManager->setReadingRecord(false);
}

void archive::cleanupDynamicObjects() {
    kqDelete(formatter);
    formatter = nullptr;
    transport = nullptr;
    if (objectManager) {
        objectManager->finishRequests(passFailed && !writing);
        kqDelete(objectManager);
        objectManager = nullptr;
    }
}

void archive::setFailed(const char* why) {
    // The first reason wins. Only the pointer is stored, so the text must outlive the archive, as
    // a string literal does.
    if (!passFailed) reason = why;
    passFailed = true;
    consoleExceptionUtil::ignoref("Serial pass failed: %s\n", why ? why : "");
}

bool archive::checkReadCount(long long count, unsigned minBytes) {
    if (writing) return true;
    if (passFailed) return false;
    if (count < 0) {
        setFailed("negative count");
        return false;
    }
    unsigned long available = formatter ? formatter->bytesAvailable() : 0;
    unsigned long perElement = minBytes ? minBytes : 1;
    // Dividing avoids the overflow that count times size could cause. With 42 bytes left and 5 per
    // element, 8 passes and 9 fails. Without a formatter only a count of 0 passes.
    if (static_cast<unsigned long long>(count) > available / perElement) {
        setFailed("count larger than the data");
        return false;
    }
    return true;
}

bool archive::enterDynamic() {
    // The depth rises even when the call refuses: 256 nested objects pass, the 257th fails.
    if (++dynamicDepth > kMaxDynamicDepth) {
        setFailed("objects nested too deeply");
        return false;
    }
    return true;
}

void archive::persistDynamic(int typeIndex, int nameIndex, const pointerSlot& target,
                             typeTraitsBase* declaredTraits, pointerRole role) {
    if (!formatter || !objectManager) return;
    int id = -1;
    if (writing) {
        persistent* object = target.load(target.slot);
        if (!object) {
            formatter->pointerReference(typeIndex, nameIndex, id);
            return;
        }
        bool isNew = false;
        // The object is registered before its body is written, so a pointer back to it from inside
        // becomes a reference instead of endless recursion.
        objectManager->addObjectImpl(object, nullptr, declaredTraits, id, isNew, false);
        if (isNew) {
            int count = -1;
            formatter->beginBlock(typeIndex, nameIndex, count, true);
            object->persist(*this);
            formatter->endBlock();
        } else {
            formatter->pointerReference(typeIndex, nameIndex, id);
        }
        return;
    }
    formatter->pointerReference(typeIndex, nameIndex, id);
    if (id < 0 || passFailed) return;
    switch (objectManager->request(id, target, role)) {
        case consoleObjectManager::claim::taken:
        // An unresolved id is no failure; persistPointerImpl has already set the pointer to null.
        case consoleObjectManager::claim::unresolved:
            break;
        case consoleObjectManager::claim::wrongType:
            setFailed("an object of another class behind a pointer");
            break;
        case consoleObjectManager::claim::secondOwner:
            setFailed("one object given to two owners");
            break;
        case consoleObjectManager::claim::ownsItself:
            setFailed("an object owned from inside itself");
            break;
    }
}

}  // namespace Kiviq
