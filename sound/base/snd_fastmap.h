// The sound engine's small associative array: entries (key, value) kept
// unordered in one array, found by a search from both ends behind a one-entry
// cache of the last key asked. Appends at the end; a removal moves the last
// entry into the hole. Grows to 1.618 times its capacity plus one when full.
// No lock: the owner locks. Pointers to values stay valid until the next
// insertion that grows the array or the next removal.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "sound/base/snd_memory.h"

template <class K, class V>
class VuskFastMap {
public:
    struct MapAsso {
        K key;
        V value;
    };

    explicit VuskFastMap(uint32_t capacity) {
        if (capacity != 0) {
            m_pBegin = Allocate(capacity);
            if (m_pBegin != nullptr) m_Capacity = capacity;
        }
        m_pEnd = m_pBegin;
    }
    VuskFastMap(const VuskFastMap&) = delete;
    VuskFastMap& operator=(const VuskFastMap&) = delete;
    ~VuskFastMap() { Free(); }

    // The value of the key, or null; a miss is remembered like a hit.
    V* Find(const K& key) {
        MapAsso* entry = Locate(key);
        return entry != nullptr ? &entry->value : nullptr;
    }

    // Appends the key; only after a Find of the same key that missed. Null
    // when the array had to grow and the memory had no room.
    V* InternalInsert(const K& key, V value) {
        if (Size() >= m_Capacity && !Grow()) return nullptr;
        MapAsso* entry = new (m_pEnd) MapAsso{key, std::move(value)};
        ++m_pEnd;
        m_CachedKey = key;
        m_pCachedEntry = entry;
        return &entry->value;
    }

    // The value of the key, inserted default-made when missing; null only
    // when the memory had no room.
    V* FindOrInsert(const K& key) {
        V* value = Find(key);
        return value != nullptr ? value : InternalInsert(key, V());
    }

    void Remove(const K& key) {
        MapAsso* entry = Locate(key);
        if (entry == nullptr) return;
        MapAsso* last = m_pEnd - 1;
        entry->~MapAsso();
        if (entry != last) {
            new (entry) MapAsso(std::move(*last));
            last->~MapAsso();
        }
        --m_pEnd;
        m_pCachedEntry = nullptr;  // the cache now remembers a miss for the key
    }

    // Room for capacity entries in a map that has no storage yet; false when
    // the memory has none (the map stays without storage).
    bool Reserve(uint32_t capacity) {
        if (m_pBegin != nullptr || capacity == 0) return m_pBegin != nullptr;
        m_pBegin = m_pEnd = Allocate(capacity);
        if (m_pBegin == nullptr) return false;
        m_Capacity = capacity;
        return true;
    }

    // Destroys the entries, last first, and the storage.
    void Free() {
        if (m_pBegin == nullptr) return;
        while (m_pEnd != m_pBegin) {
            --m_pEnd;
            m_pEnd->~MapAsso();
        }
        VuskExt::Memory::Free(m_pBegin, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        m_pBegin = m_pEnd = nullptr;
        m_Capacity = 0;
        m_pCachedEntry = nullptr;
    }

    MapAsso* Begin() { return m_pBegin; }
    MapAsso* End() { return m_pEnd; }
    const MapAsso* Begin() const { return m_pBegin; }
    const MapAsso* End() const { return m_pEnd; }
    uint32_t Size() const { return static_cast<uint32_t>(m_pEnd - m_pBegin); }
    bool IsEmpty() const { return m_pEnd == m_pBegin; }
    uint32_t Capacity() const { return m_Capacity; }

    static uint32_t GrownCapacity(uint32_t capacity) {
        return static_cast<uint32_t>(1.618f * static_cast<float>(capacity)) + 1;
    }

private:
    MapAsso* Locate(const K& key) {
        if (key == m_CachedKey) return m_pCachedEntry;
        m_CachedKey = key;
        m_pCachedEntry = nullptr;
        if (m_pBegin == m_pEnd) return nullptr;
        MapAsso* front = m_pBegin;
        MapAsso* back = m_pEnd - 1;
        while (front <= back) {
            if (front->key == key) return m_pCachedEntry = front;
            if (back->key == key) return m_pCachedEntry = back;
            ++front;
            if (back == m_pBegin) break;
            --back;
        }
        return nullptr;
    }

    bool Grow() {
        const uint32_t capacity = GrownCapacity(m_Capacity);
        MapAsso* fresh = Allocate(capacity);
        if (fresh == nullptr) return false;
        MapAsso* out = fresh;
        for (MapAsso* in = m_pBegin; in != m_pEnd; ++in, ++out) {
            new (out) MapAsso(std::move(*in));
            in->~MapAsso();
        }
        if (m_pBegin != nullptr) {
            VuskExt::Memory::Free(m_pBegin, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
        m_pBegin = fresh;
        m_pEnd = out;
        m_Capacity = capacity;
        // The caller appends next and points the cache at the new entry.
        m_pCachedEntry = nullptr;
        return true;
    }

    static MapAsso* Allocate(uint32_t capacity) {
        const uint64_t bytes = uint64_t{capacity} * sizeof(MapAsso);
        if (bytes > 0x7FFFFFFFu) return nullptr;
        return static_cast<MapAsso*>(VuskExt::Memory::Alloc(
            static_cast<uint32_t>(bytes), 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT));
    }

    uint32_t m_Capacity = 0;
    MapAsso* m_pBegin = nullptr;
    MapAsso* m_pEnd = nullptr;
    K m_CachedKey{};
    MapAsso* m_pCachedEntry = nullptr;  // null: the cached key is absent
};
