// A growable array of raw pointers in the sound memory that can be moved
// (the values of the callback server's maps). No lock: the owner locks.
#pragma once

#include <cstdint>
#include <utility>

#include "sound/base/snd_memory.h"

template <class T>
class SndPtrArray {
public:
    SndPtrArray() = default;
    SndPtrArray(SndPtrArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    SndPtrArray(const SndPtrArray&) = delete;
    SndPtrArray& operator=(const SndPtrArray&) = delete;
    ~SndPtrArray() {
        if (m_data != nullptr) {
            VuskExt::Memory::Free(m_data, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
    }

    uint32_t Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    T* operator[](uint32_t i) const { return m_data[i]; }
    T*& operator[](uint32_t i) { return m_data[i]; }
    bool Contains(const T* value) const {
        for (uint32_t i = 0; i < m_size; ++i) {
            if (m_data[i] == value) return true;
        }
        return false;
    }
    // False when the memory had no room.
    bool PushBack(T* value) {
        if (!Reserve(m_size + 1)) return false;
        m_data[m_size++] = value;
        return true;
    }
    // New slots are null; false when the memory had no room.
    bool Resize(uint32_t size) {
        if (!Reserve(size)) return false;
        for (uint32_t i = m_size; i < size; ++i) m_data[i] = nullptr;
        m_size = size;
        return true;
    }
    // Removes the first equal value, keeping the others' order.
    void Erase(const T* value) {
        for (uint32_t i = 0; i < m_size; ++i) {
            if (m_data[i] != value) continue;
            for (uint32_t j = i + 1; j < m_size; ++j) m_data[j - 1] = m_data[j];
            --m_size;
            return;
        }
    }

private:
    bool Reserve(uint32_t n) {
        if (n <= m_capacity) return true;
        const uint32_t capacity = n < 4 ? 4 : n + n / 2;
        auto* fresh = static_cast<T**>(VuskExt::Memory::Alloc(capacity * static_cast<uint32_t>(sizeof(T*)), 0,
                                                              VuskExt::Memory::MEMORY_DEFAULT,
                                                              VuskExt::Memory::ALLOCATOR_DEFAULT));
        if (fresh == nullptr) return false;
        for (uint32_t i = 0; i < m_size; ++i) fresh[i] = m_data[i];
        if (m_data != nullptr) {
            VuskExt::Memory::Free(m_data, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        }
        m_data = fresh;
        m_capacity = capacity;
        return true;
    }

    T** m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};
