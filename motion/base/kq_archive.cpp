// The archive's life, its pointer identity step, the object manager and the
// version record.
#include "motion/base/kq_archive.h"

namespace Kiviq {

unsigned int version::runtimeVersion = 0;

version::version() : versionID(runtimeVersion) {}

version::~version() { kqDelete(metaData); }

void version::persist(archive& ar) {
    if (ar.isWriting() && versionID == 0) versionID = runtimeVersion;
    ar.persist("versionID", versionID);
    ar.persistOwnedPointer("metaData", metaData);
}

void version::setMetaData(persistent* object) {
    if (object == metaData) return;
    kqDelete(metaData);
    metaData = object;
}

objectManagerBase::~objectManagerBase() = default;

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
        addressMap.emplace(object, id == -1 ? nextId : id);
    }
    if (id == -1) id = nextId++;
    isNew = true;
    if (states.size() <= static_cast<unsigned>(id)) states.resize(static_cast<unsigned>(id) + 1);
    objectState& state = states[static_cast<unsigned>(id)];
    state.object = object;
    state.raw = raw;
    state.traits = traits;
    state.owned = owned;
}

consoleObjectManager::claim consoleObjectManager::request(int id, const pointerSlot& target,
                                                          bool owning) {
    if (id < 0 || static_cast<unsigned>(id) >= states.size()) return claim::unresolved;
    objectState& state = states[static_cast<unsigned>(id)];
    if (!state.object) return claim::unresolved;
    if (owning && state.inProgress) return claim::ownsItself;
    if (owning && state.ownerTaken) return claim::secondOwner;
    if (!target.store(target.slot, state.object)) return claim::wrongType;
    state.owned = false;
    if (owning) {
        state.ownerTaken = true;
    } else {
        borrowed.emplace_back(target, id);
    }
    return claim::taken;
}

void consoleObjectManager::setInProgress(int id, bool inProgress) {
    if (id >= 0 && static_cast<unsigned>(id) < states.size()) {
        states[static_cast<unsigned>(id)].inProgress = inProgress;
    }
}

void consoleObjectManager::finishRequests(bool readFailed) {
    addressMap.clear();
    if (readFailed) {
        for (auto& [target, id] : borrowed) {
            if (!states[static_cast<unsigned>(id)].ownerTaken) target.store(target.slot, nullptr);
        }
        for (objectState& state : states) {
            if (state.raw && !state.ownerTaken) state.owned = true;
        }
    }
    borrowed.clear();
    for (objectState& state : states) {
        if (state.owned && state.raw && state.traits) state.traits->deleteVoid(state.raw);
    }
    states.clear();
}

archive::archive() = default;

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
    if (newFormatter) writing = !newFormatter->getReading();
    attachFormatter(newFormatter);
}

void archive::appendFormatter(consoleFormatterBase* newFormatter) {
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

void archive::persistVersion() { persist("ver", record); }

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
    if (static_cast<unsigned long long>(count) > available / perElement) {
        setFailed("count larger than the data");
        return false;
    }
    return true;
}

bool archive::enterDynamic() {
    if (++dynamicDepth > kMaxDynamicDepth) {
        setFailed("objects nested too deeply");
        return false;
    }
    return true;
}

void archive::persistDynamic(int typeIndex, int nameIndex, const pointerSlot& target,
                             typeTraitsBase* declaredTraits, bool owning) {
    if (!formatter || !objectManager) return;
    int id = -1;
    if (writing) {
        persistent* object = target.load(target.slot);
        if (!object) {
            formatter->pointerReference(typeIndex, nameIndex, id);
            return;
        }
        bool isNew = false;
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
    switch (objectManager->request(id, target, owning)) {
        case consoleObjectManager::claim::taken:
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
