// The archive: one persist walk per class serves writing and reading; the
// archive turns each field into formatter calls and keeps object identity
// for pointers (an object reached through several pointers travels once and
// is read back as one object). One archive per pass, on one thread.
//
// Ownership while reading:
// - persistOwnedPointer: the holder owns the object it receives and deletes
//   it in its destructor (kqDelete). Data that gives one object to two
//   owners, or an object to a pointer inside itself, fails the read.
// - persistPointer: the holder borrows the object; someone else owns it.
// - A list whose elements are handed over (setElementsHandedOver) gives each
//   object it reads to the reader's caller, who deletes it (a motion set's
//   motions): several lists may hold one such object.
// - An object outlives the pass only when its chain of owners (owning
//   pointers, or handing lists after a good read) ends at a pointer outside
//   every object read and outside the pass's version record, which dies
//   with the archive. When the pass ends, every other object that no owning
//   pointer took is deleted, and each borrowing pointer to an object that
//   does not outlive the pass is set back to null (so that nothing leaks
//   and nothing dangles, whatever the data).
// - A pointer about to be read over first has its old object deleted (a
//   persist walk reads each pointer field once).
// - Data that puts an object of another class behind a pointer fails the
//   read and leaves the pointer null (checked with dynamic_cast).
#pragma once

#include <climits>
#include <type_traits>
#include <utility>

#include "motion/base/kq_format.h"
#include "motion/base/kq_persistent.h"

namespace Kiviq {

class archive;

// The version record of a serial form: the library revision that wrote it,
// and an optional descriptive object that the record owns.
class version : public persistent {
    KQ_PERSISTENT_TYPE(version, "version")

public:
    version();
    ~version() override;
    version(const version&) = delete;
    version& operator=(const version&) = delete;

    void persist(archive& ar) override;
    // Takes ownership of object (kit heap), deleting the one held before.
    void setMetaData(persistent* object);

    unsigned int versionID;
    persistent* metaData = nullptr;

    // The running library's revision; 0 until the library is opened.
    static unsigned int runtimeVersion;
};

// How a pointer field holds what it reads (see the rules at the top).
enum class pointerRole { borrowed, owned, handedOver };

// A pointer field as the archive sees it: where it is, and how to read and
// store it as its own class.
struct pointerSlot {
    void* slot;
    persistent* (*load)(void* slot);
    // False (and the slot unchanged) when object is not of the slot's class.
    bool (*store)(void* slot, persistent* object);
};

template <class T>
pointerSlot makePointerSlot(T*& field) {
    return pointerSlot{
        &field,
        [](void* slot) -> persistent* { return *static_cast<T**>(slot); },
        [](void* slot, persistent* object) -> bool {
            T* typed = object ? dynamic_cast<T*>(object) : nullptr;
            if (object && !typed) return false;
            *static_cast<T**>(slot) = typed;
            return true;
        }};
}

class objectManagerBase {
public:
    virtual ~objectManagerBase();
};

// Numbers the objects of one pass in the order of their first appearance
// (0, 1, 2, ...): the writer when it first meets an object, the reader when
// it creates one.
class consoleObjectManager : public objectManagerBase {
public:
    struct objectState {
        persistent* object = nullptr;
        void* raw = nullptr;  // as its traits created it (read objects only)
        const typeTraitsBase* traits = nullptr;
        bool owned = false;       // the manager deletes it when the pass ends
        bool ownerTaken = false;  // an owning pointer holds it
        bool inProgress = false;  // its body is being read
        // The object whose body held the owning pointer (-1: a pointer
        // outside every object read), and whether that outside pointer
        // belongs to the version record.
        int owner = -1;
        bool ownerInRecord = false;
    };
    // A pointer that took an object without owning it.
    struct borrower {
        pointerSlot target;
        int id;
        bool handedOver;
        int holder;  // as objectState::owner
        bool inRecord;
    };
    enum class [[nodiscard]] claim { taken, unresolved, wrongType, secondOwner, ownsItself };

    // id -1 on entry: a new object gets the next id (isNew true); a known one
    // gets its recorded id. An object the reader created (raw given) is
    // always new.
    void addObjectImpl(persistent* object, void* raw, const typeTraitsBase* traits, int& id,
                       bool& isNew, bool owned);
    // Gives object id to the pointer. An id with no object (not in this data)
    // leaves the pointer null and is not an error.
    claim request(int id, const pointerSlot& target, pointerRole role);
    void setInProgress(int id, bool inProgress);
    // Reading: owning pointers met outside every object while this is set
    // belong to the archive's version record.
    void setReadingRecord(bool value) { readingRecord = value; }
    // Ends the pass (see the ownership rules at the top of this file).
    void finishRequests(bool readFailed);
    int getObjectCount() const { return nextId; }

private:
    consoleMap<const void*, int> addressMap;
    consoleList<objectState> states;
    consoleList<bool> objectsOutlivingThePass(bool readFailed) const;

    consoleList<borrower> borrowed;
    consoleList<int> reading;  // ids whose bodies are being read, innermost last
    int nextId = 0;
    bool readingRecord = false;
};

class archive {
public:
    archive();
    virtual ~archive();
    archive(const archive&) = delete;
    archive& operator=(const archive&) = delete;

    // Takes ownership of formatter; a new object manager with it.
    virtual void adoptFormatter(consoleFormatterBase* formatter);
    virtual void appendFormatter(consoleFormatterBase* formatter);
    // The identity step of every pointer field.
    virtual void persistDynamic(int typeIndex, int nameIndex, const pointerSlot& target,
                                typeTraitsBase* declaredTraits, pointerRole role);

    // Makes the written data complete in the transport.
    void close();
    // The version record as the embedded object "ver".
    void persistVersion();
    void cleanupDynamicObjects();

    // One value or one embedded object.
    template <class T>
    void persist(const char* name, T& value) {
        persistArray(name, &value, -1);
    }
    // count values or embedded objects in place (-1: a single one). The data
    // holds no count: a class persists its counts as fields of their own.
    template <class T>
    void persistArray(const char* name, T* values, int count);
    template <class T>
    void persistPointer(const char* name, T*& pointer) {
        persistPointerImpl(name, pointer, pointerRole::borrowed);
    }
    template <class T>
    void persistOwnedPointer(const char* name, T*& pointer) {
        persistPointerImpl(name, pointer, pointerRole::owned);
    }
    // count pointers, each in a nested block holding the single pointer "d".
    template <class T>
    void persistPointerArray(const char* name, T** pointers, int count, pointerRole role);
    template <class T>
    void persistNested(iterator<T>& values);

    bool isReading() const { return !writing; }
    bool isWriting() const { return writing; }
    // While reading the data's revision, while writing the running one.
    unsigned int versionID() const { return record.versionID; }
    version& getVersion() { return record; }
    const version& getVersion() const { return record; }
    consoleFormatterBase* getFormatter() const { return formatter; }
    consoleObjectManager* getObjectManager() const { return objectManager; }
    serialIPC* getTransport() const { return transport; }
    int setArrayWrap(int wrap) { return formatter ? formatter->setArrayWrap(wrap) : 0; }

    // A pass fails for good at its first refused or impossible value; reads
    // after that yield zeros and create nothing.
    bool failed() const { return passFailed; }
    void setFailed(const char* reason);
    const char* failureReason() const { return reason; }
    // Reading: whether count elements of at least minBytes bytes each can
    // still be in the data. False fails the pass (negative or too large).
    bool checkReadCount(long long count, unsigned minBytes);
    // Reading: entered before each object's body; false (and the pass
    // fails) past kMaxDynamicDepth objects inside one another.
    bool enterDynamic();
    void leaveDynamic() { --dynamicDepth; }

    static constexpr int kMaxDynamicDepth = 256;

private:
    template <class T>
    void persistPointerImpl(const char* name, T*& pointer, pointerRole role);
    template <class T>
    bool persistAuxUtility2(const char* name, int basicIndex, int count, T* values);
    template <class T>
    bool persistAuxUtility1(const char* name, int count, const char* typeName, T* values);
    void attachFormatter(consoleFormatterBase* newFormatter);

    consoleFormatterBase* formatter = nullptr;
    consoleObjectManager* objectManager = nullptr;
    bool writing = true;
    version record;
    serialIPC* transport = nullptr;
    bool passFailed = false;
    const char* reason = nullptr;
    int dynamicDepth = 0;
};

// The element under which a list persists each of its pointers.
template <class T>
struct ptr {
    T* d = nullptr;
    void persist(archive& ar) { ar.persistPointer("d", d); }
    static const char* getTypeNameStatic() { return typeName<T*>::get(); }
};

// The fewest bytes one element of T takes in the serial form, so that a
// reader can refuse a count the data cannot hold before allocating by it.
// A class element takes at least one byte unless it declares
// `static constexpr unsigned minPersistedBytes = N;` (every persistable
// class element must persist at least one byte).
template <class T>
constexpr unsigned persistMinBytes() {
    if constexpr (std::is_same_v<T, string>) {
        return 2;
    } else if constexpr (basicType<T>::isBasic) {
        return std::is_same_v<T, bool> ? 1u : static_cast<unsigned>(sizeof(T));
    } else if constexpr (std::is_pointer_v<T>) {
        return 5;
    } else if constexpr (requires { T::minPersistedBytes; }) {
        return T::minPersistedBytes;
    } else {
        return 1;
    }
}

template <class T>
void archive::persistArray(const char* name, T* values, int count) {
    if (!formatter) return;
    if constexpr (basicType<T>::isBasic) {
        persistAuxUtility2(name, basicType<T>::index, count, values);
    } else if constexpr (std::is_pointer_v<T>) {
        persistPointerArray(name, values, count, pointerRole::borrowed);
    } else {
        persistAuxUtility1(name, count, typeTraits<T>::getTypeNameStatic(), values);
    }
}

template <class T>
bool archive::persistAuxUtility2(const char* name, int basicIndex, int count, T* values) {
    int nameIndex = formatter->findNameIndex(name, writing);
    if (nameIndex == -1) return false;
    int working = count;
    if (!formatter->beginBlock(basicIndex, nameIndex, working, false)) return true;
    arrayIterator<T> elements(values, count < 0 ? 1 : count);
    formatter->persistBasicType(elements);
    formatter->endBlock();
    return true;
}

template <class T>
bool archive::persistAuxUtility1(const char* name, int count, const char* typeName, T* values) {
    int nameIndex = formatter->findNameIndex(name, writing);
    if (nameIndex == -1) return false;
    int typeIndex = formatter->findTypeIndex(typeName, writing);
    int working = count;
    if (!formatter->beginBlock(typeIndex, nameIndex, working, false)) return true;
    if (count == -1) {
        values->T::persist(*this);
    } else {
        arrayIterator<T> elements(values, count);
        persistNested(elements);
    }
    formatter->endBlock();
    return true;
}

template <class T>
void archive::persistNested(iterator<T>& values) {
    for (; !values.done(); values++) {
        formatter->beginNestedBlock();
        (*values).T::persist(*this);
        formatter->endBlock();
    }
}

template <class T>
void archive::persistPointerArray(const char* name, T** pointers, int count, pointerRole role) {
    if (!formatter) return;
    int nameIndex = formatter->findNameIndex(name, writing);
    if (nameIndex == -1) return;
    int typeIndex = formatter->findTypeIndex(typeName<T*>::get(), writing);
    int working = count;
    if (!formatter->beginBlock(typeIndex, nameIndex, working, false)) return;
    int n = count < 0 ? 1 : count;
    for (int i = 0; i < n; ++i) {
        formatter->beginNestedBlock();
        persistPointerImpl("d", pointers[i], role);
        formatter->endBlock();
    }
    formatter->endBlock();
}

template <class T>
void archive::persistPointerImpl(const char* name, T*& pointer, pointerRole role) {
    static_assert(std::is_base_of_v<persistent, T>, "pointers persist only persistent objects");
    if (!formatter) return;
    if (!writing) {
        kqDelete(pointer);
        pointer = nullptr;
    }
    const char* dynamicName = typeTraits<T>::getTypeNameStatic(pointer);
    int typeIndex = formatter->findTypeIndex(dynamicName, writing);
    int nameIndex = formatter->findNameIndex(name, writing);
    typeTraitsBase* declaredTraits = T::getR2();
    persistDynamic(typeIndex, nameIndex, makePointerSlot(pointer), declaredTraits, role);
}

}  // namespace Kiviq
