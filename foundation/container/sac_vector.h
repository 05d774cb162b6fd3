// The library's growable array: elements contiguous in storage from the
// container interface, growing by half of its capacity (or exactly, when
// asked). When no memory can be had an insertion returns false and the
// vector is unchanged. No locks: the owner locks.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <utility>

#include "foundation/container/container_interface.h"

namespace Vorn {

template <class T, class Interface = VornDefaultContainerInterface>
class BaseSacVector {
public:
    using iterator = T*;
    using const_iterator = const T*;

    BaseSacVector() { Init(); }
    BaseSacVector(const BaseSacVector&) = delete;
    BaseSacVector& operator=(const BaseSacVector&) = delete;
    ~BaseSacVector() {
        Clear();
        m_interface.Free(m_data);
    }

    void Init() {
        m_capacity = 0;
        m_size = 0;
        m_data = nullptr;
    }

    // Makes room for `capacity` elements and opens a gap of (capacity - size)
    // raw slots at `position`. With more room needed the new capacity is
    // `capacity` when exact, else the old one plus half of it and at least
    // `capacity`. False (nothing changed) when the memory cannot be had or
    // the size does not fit 32 bits.
    bool Grow(uint32_t capacity, uint32_t position, bool exact) {
        assert(position <= m_size && capacity >= m_size && "Grow past the end or below the size");
        const uint32_t gap = capacity - m_size;
        if (capacity > m_capacity) {
            uint64_t wanted = exact ? capacity : uint64_t{m_capacity} + m_capacity / 2;
            if (wanted < capacity) wanted = capacity;
            if (wanted * sizeof(T) > 0xFFFFFFFFu) return false;
            T* fresh = static_cast<T*>(
                m_interface.Allocate(static_cast<uint32_t>(wanted * sizeof(T)), static_cast<uint32_t>(alignof(T))));
            if (fresh == nullptr) return false;
            for (uint32_t i = 0; i < position; ++i) Relocate(fresh + i, m_data + i);
            for (uint32_t i = position; i < m_size; ++i) Relocate(fresh + i + gap, m_data + i);
            m_interface.Free(m_data);
            m_data = fresh;
            m_capacity = static_cast<uint32_t>(wanted);
        } else if (gap > 0) {
            for (uint32_t i = m_size; i > position; --i) Relocate(m_data + i - 1 + gap, m_data + i - 1);
        }
        return true;
    }

    bool Insert(uint32_t position, const T& value) { return Emplace(position, value); }
    bool Insert(uint32_t position, T&& value) { return Emplace(position, std::move(value)); }
    bool PushBack(const T& value) { return Emplace(m_size, value); }
    bool PushBack(T&& value) { return Emplace(m_size, std::move(value)); }

    template <class... Args>
    bool Emplace(uint32_t position, Args&&... args) {
        if (m_size == 0xFFFFFFFFu) return false;
        // The value may live in this vector: build it before anything moves.
        T value(std::forward<Args>(args)...);
        if (!Grow(m_size + 1, position, false)) return false;
        new (m_data + position) T(std::move(value));
        ++m_size;
        return true;
    }

    // Removes the element at position; later ones move down.
    void Erase(uint32_t position) {
        assert(position < m_size && "Erase past the end");
        m_data[position].~T();
        for (uint32_t i = position + 1; i < m_size; ++i) Relocate(m_data + i - 1, m_data + i);
        --m_size;
    }

    void PopBack() {
        assert(m_size > 0 && "PopBack on an empty vector");
        m_data[--m_size].~T();
    }

    // Room for n elements without moving them again; false when no memory.
    // (A gap at the end is only raw room past the size.)
    bool Reserve(uint32_t n) { return n <= m_capacity || Grow(n, m_size, true); }

    // Destroys the elements; the storage stays for reuse.
    void Clear() {
        for (uint32_t i = 0; i < m_size; ++i) m_data[i].~T();
        m_size = 0;
    }

    T* End() { return m_data + m_size; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](uint32_t i) {
        assert(i < m_size && "index past the end");
        return m_data[i];
    }
    const T& operator[](uint32_t i) const {
        assert(i < m_size && "index past the end");
        return m_data[i];
    }
    uint32_t Size() const { return m_size; }
    uint32_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_size == 0; }
    T* Data() { return m_data; }

private:
    static void Relocate(T* to, T* from) {
        new (to) T(std::move(*from));
        from->~T();
    }

    Interface m_interface;
    uint32_t m_capacity;
    uint32_t m_size;
    T* m_data;
};

template <class T, class Interface = VornDefaultContainerInterface>
class SacVector : public BaseSacVector<T, Interface> {};

template <class T>
class VornVector : public BaseSacVector<T, VornDefaultContainerInterface> {};

}  // namespace Vorn
