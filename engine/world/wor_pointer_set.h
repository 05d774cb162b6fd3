// A set of object addresses for the loader's table fills: open addressing in
// one array, so that filling it costs no allocation per element. Null is not
// a member (it marks an empty slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class WOR_PointerSet {
public:
    // Inserts p (not null); false when it was already there.
    bool Insert(const void* p) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t i = Hash(p) & mask;; i = (i + 1) & mask) {
            if (m_slots[i] == p) return false;
            if (m_slots[i] == nullptr) {
                m_slots[i] = p;
                ++m_count;
                return true;
            }
        }
    }

    bool Contains(const void* p) const {
        if (p == nullptr || m_slots.empty()) return false;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = Hash(p) & mask; m_slots[i] != nullptr; i = (i + 1) & mask) {
            if (m_slots[i] == p) return true;
        }
        return false;
    }

    void Clear() {
        m_slots.assign(m_slots.size(), nullptr);
        m_count = 0;
    }

private:
    static size_t Hash(const void* p) {
        uint64_t x = reinterpret_cast<uintptr_t>(p);
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }

    void Grow() {
        std::vector<const void*> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
        m_count = 0;
        for (const void* p : old) {
            if (p != nullptr) Insert(p);
        }
    }

    std::vector<const void*> m_slots;
    size_t m_count = 0;
};
