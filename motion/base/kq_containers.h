// Persistable containers of the kit: lists, ordered maps, pairs and the
// property map that motion metadata carries. All storage is on the kit heap.
// Ownership: a list of pointers never deletes its elements; the object that
// holds the list owns them (and says so with setElementsOwned, so that a
// read takes each element as an owner), or a read hands them to the
// reader's caller (setElementsHandedOver). One thread at a time.
//
// Persisted forms (binary, no names in the data):
//   list   "size" int32, then "data": size elements (nothing when 0)
//   map    "t" key list, then "u" value list, keys ascending
//   pair   "f" then "s"
//   propertyMap   "intProperties" map, then "stringProperties" map
#pragma once

#include <cassert>
#include <climits>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "motion/base/kq_archive.h"

namespace Kiviq {

template <class T>
class consolePersistList : public persistent, public consoleList<T> {
    static_assert(!std::is_same_v<T, bool>, "a list of bool has no contiguous storage");
    KQ_PERSISTENT_TEMPLATE(consolePersistList, "consolePersistList", T)

public:
    static constexpr unsigned minPersistedBytes = 4;

    consolePersistList() = default;
    consolePersistList(std::initializer_list<T> values) : consoleList<T>(values) {}
    consolePersistList(const consolePersistList&) = default;
    consolePersistList& operator=(const consolePersistList&) = default;

    // Reading replaces the content: the list takes the stored count, refused
    // when negative or larger than the data can hold.
    void persist(archive& ar) override;
    // Pointer elements only: the holder owns the objects.
    void setElementsOwned(bool owned) { elementsOwned = owned; }
    bool getElementsOwned() const { return elementsOwned; }
    // Pointer elements only: no one in the data owns the objects; a read
    // gives them to its caller (kept while the list's holder is kept).
    void setElementsHandedOver(bool handed) { elementsHandedOver = handed; }

private:
    bool elementsOwned = false;
    bool elementsHandedOver = false;
};

template <class K, class V>
class consolePersistMap : public persistent, public consoleMap<K, V> {
    KQ_PERSISTENT_TEMPLATE(consolePersistMap, "consolePersistMap", K, V)

public:
    static constexpr unsigned minPersistedBytes = 8;

    consolePersistMap() = default;
    consolePersistMap(const consolePersistMap&) = default;
    consolePersistMap& operator=(const consolePersistMap&) = default;

    // Reading replaces the content. Stored value lists shorter than their
    // key lists fail the read; surplus values are ignored.
    void persist(archive& ar) override;
};

template <class A, class B>
class persistPair : public std::pair<A, B>, public persistent {
    KQ_PERSISTENT_TEMPLATE(persistPair, "persistPair", A, B)

public:
    static constexpr unsigned minPersistedBytes = persistMinBytes<A>() + persistMinBytes<B>();

    persistPair() : std::pair<A, B>(A(), B()) {}
    persistPair(const A& a, const B& b) : std::pair<A, B>(a, b) {}

    void persist(archive& ar) override {
        ar.persist("f", this->first);
        ar.persist("s", this->second);
    }
};

// Named integer and string properties; read and written through the two
// maps directly.
class propertyMap : public persistent {
    KQ_PERSISTENT_TYPE(propertyMap, "propertyMap")

public:
    static constexpr unsigned minPersistedBytes = 16;

    void persist(archive& ar) override;

    consolePersistMap<string, int> intProperties;
    consolePersistMap<string, string> stringProperties;
};

// Empties both lists, then appends every key and its value in ascending key
// order.
template <class K, class V, class KL, class VL>
void mapToVectors(const consoleMap<K, V>& map, KL& keys, VL& values) {
    keys.clear();
    values.clear();
    for (const auto& [key, value] : map) {
        keys.push_back(key);
        values.push_back(value);
    }
}

// Empties the map, then sets the entry of the i-th key to the i-th value for
// every key that has a value (a key given twice keeps the later value).
template <class K, class V, class KL, class VL>
void vectorsToMap(const KL& keys, const VL& values, consoleMap<K, V>& map) {
    map.clear();
    size_t count = keys.size() < values.size() ? keys.size() : values.size();
    for (size_t i = 0; i < count; ++i) map[keys[i]] = values[i];
}

template <class T>
void consolePersistList<T>::persist(archive& ar) {
    assert(this->size() <= INT_MAX && "a list too long for its int32 size field");
    int n = static_cast<int>(this->size());
    ar.persist("size", n);
    if (ar.isReading()) {
        if (!ar.checkReadCount(n, persistMinBytes<T>())) n = 0;
        this->resize(static_cast<size_t>(n));
    }
    if (n <= 0) return;
    if constexpr (std::is_pointer_v<T>) {
        pointerRole role = elementsOwned        ? pointerRole::owned
                           : elementsHandedOver ? pointerRole::handedOver
                                                : pointerRole::borrowed;
        ar.persistPointerArray("data", this->data(), n, role);
    } else {
        ar.persistArray("data", this->data(), n);
    }
}

template <class K, class V>
void consolePersistMap<K, V>::persist(archive& ar) {
    consolePersistList<K> t;
    consolePersistList<V> u;
    if (ar.isWriting()) mapToVectors(*this, t, u);
    ar.persist("t", t);
    ar.persist("u", u);
    if (ar.isReading()) {
        if (u.size() < t.size()) {
            ar.setFailed("a map with fewer values than keys");
            this->clear();
            return;
        }
        vectorsToMap(t, u, *this);
    }
}

}  // namespace Kiviq
