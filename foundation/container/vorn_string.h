// The library's shared copy-on-write string. Copies share one buffer (header
// and characters in one allocation) whose reference count changes
// atomically, so copies may live on different threads; a write first gets a
// buffer of its own. One string object is used by one thread at a time.
// When no memory can be had an operation returns false and the string is
// unchanged.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/container/container_interface.h"
#include "foundation/text/str_format.h"

namespace Vorn {

template <class Char, class Tag = CStringTAG, class Interface = VornDefaultContainerInterface>
class VornBasicString {
    // One allocation: this header, then `capacity` characters (the
    // terminator included).
    struct Shared {
        std::atomic<int32_t> refs;
        uint32_t length;
        uint32_t capacity;
        Char* chars;
    };

public:
    VornBasicString() = default;
    // A string that cannot get its buffer stays empty.
    VornBasicString(const Char* text) { Assign(text); }
    VornBasicString(const VornBasicString& other) : m_shared(other.m_shared) { AddRef(); }
    VornBasicString(VornBasicString&& other) noexcept : m_shared(other.m_shared) { other.m_shared = nullptr; }
    VornBasicString& operator=(const VornBasicString& other) {
        if (m_shared != other.m_shared) {
            Release();
            m_shared = other.m_shared;
            AddRef();
        }
        return *this;
    }
    VornBasicString& operator=(VornBasicString&& other) noexcept {
        if (this != &other) {
            Release();
            m_shared = other.m_shared;
            other.m_shared = nullptr;
        }
        return *this;
    }
    ~VornBasicString() { Release(); }

    // A fresh buffer of length + extra characters and the terminator, holding
    // `length` copies of fill.
    bool Init(uint32_t length, uint32_t extra, Char fill) {
        Shared* fresh = Allocate(uint64_t{length} + extra + 1);
        if (fresh == nullptr) return false;
        for (uint32_t i = 0; i < length; ++i) fresh->chars[i] = fill;
        fresh->chars[length] = Char(0);
        fresh->length = length;
        Release();
        m_shared = fresh;
        return true;
    }

    // Gives this string a buffer of its own with room for `extra` more
    // characters; copies only when the buffer is shared or too small.
    bool Duplicate(uint32_t extra) {
        if (m_shared == nullptr) return extra == 0 || Init(0, extra, Char(0));
        const uint64_t needed = uint64_t{m_shared->length} + extra + 1;
        if (m_shared->refs.load(std::memory_order_acquire) <= 1 && needed <= m_shared->capacity) return true;
        Shared* fresh = Allocate(needed);
        if (fresh == nullptr) return false;
        std::memcpy(fresh->chars, m_shared->chars, (m_shared->length + 1) * sizeof(Char));
        fresh->length = m_shared->length;
        Release();
        m_shared = fresh;
        return true;
    }

    // Room for n characters (and the terminator), allocated exactly; acts
    // only when the capacity is smaller.
    bool Reserve(uint32_t n) {
        if (m_shared != nullptr && uint64_t{n} + 1 <= m_shared->capacity) return true;
        if (m_shared == nullptr) return n == 0 || Init(0, n, Char(0));
        return Reallocate(uint64_t{n} + 1, m_shared->length);
    }

    // Sets the length to n, reallocating exactly when the buffer is shared
    // or too small; characters past the old length are unspecified until
    // written.
    bool InternalGrow(uint32_t n) {
        if (m_shared == nullptr) {
            if (!Init(0, n, Char(0))) return false;
        } else if (m_shared->refs.load(std::memory_order_acquire) > 1 || uint64_t{n} + 1 > m_shared->capacity) {
            const uint32_t keep = m_shared->length < n ? m_shared->length : n;
            if (!Reallocate(uint64_t{n} + 1, keep)) return false;
        }
        m_shared->length = n;
        m_shared->chars[n] = Char(0);
        return true;
    }

    bool Assign(const Char* text) {
        const uint32_t n = Measure(text);
        if (n == 0) {
            Clear();
            return true;
        }
        VornBasicString fresh;
        if (!fresh.Init(0, n, Char(0))) return false;
        std::memcpy(fresh.m_shared->chars, text, n * sizeof(Char));
        fresh.m_shared->chars[n] = Char(0);
        fresh.m_shared->length = n;
        *this = std::move(fresh);
        return true;
    }

    bool Append(const Char* text, uint32_t n) {
        if (n == 0) return true;
        const uint32_t length = Length();
        if (uint64_t{length} + n > 0xFFFFFFF0u) return false;
        // A source inside this string's own buffer must outlive a reallocation.
        VornBasicString keep;
        if (m_shared != nullptr && text >= m_shared->chars && text < m_shared->chars + m_shared->capacity) {
            keep = *this;
        }
        if (!InternalGrow(length + n)) return false;
        std::memmove(m_shared->chars + length, text, n * sizeof(Char));
        return true;
    }
    bool Append(const Char* text) { return Append(text, Measure(text)); }

    // Formats into this string with the library's formatter.
    template <class C = Char, class = std::enable_if_t<std::is_same_v<C, char>>>
    bool Format(const char* format, ...) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = StrFormat::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        bool ok = length >= 0;
        if (ok) {
            VornBasicString fresh;
            ok = fresh.Init(0, static_cast<uint32_t>(length), '\0');
            if (ok) {
                StrFormat::vsnprintf(fresh.m_shared->chars, static_cast<uint32_t>(length) + 1, format, again);
                fresh.m_shared->length = static_cast<uint32_t>(length);
                *this = std::move(fresh);
            }
        }
        va_end(again);
        return ok;
    }

    // A writable view after Duplicate(0); null for a string without buffer.
    Char* GetWritable() { return Duplicate(0) && m_shared != nullptr ? m_shared->chars : nullptr; }

    void Clear() {
        Release();
        m_shared = nullptr;
    }

    const Char* c_str() const {
        static const Char kEmpty[1] = {Char(0)};
        return m_shared != nullptr ? m_shared->chars : kEmpty;
    }
    uint32_t Length() const { return m_shared != nullptr ? m_shared->length : 0; }
    uint32_t Capacity() const { return m_shared != nullptr ? m_shared->capacity : 0; }
    bool Empty() const { return Length() == 0; }
    Char operator[](uint32_t i) const { return c_str()[i]; }
    // How many strings share the buffer (0 without one).
    int32_t ShareCount() const { return m_shared != nullptr ? m_shared->refs.load() : 0; }

    bool operator==(const VornBasicString& other) const {
        return Length() == other.Length() && std::memcmp(c_str(), other.c_str(), Length() * sizeof(Char)) == 0;
    }
    bool operator!=(const VornBasicString& other) const { return !(*this == other); }

private:
    static uint32_t Measure(const Char* text) {
        if (text == nullptr) return 0;
        uint32_t n = 0;
        while (text[n] != Char(0)) ++n;
        return n;
    }

    Shared* Allocate(uint64_t capacity) {
        const uint64_t bytes = sizeof(Shared) + capacity * sizeof(Char);
        if (capacity > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) return nullptr;
        void* memory = m_interface.Allocate(static_cast<uint32_t>(bytes), alignof(Shared));
        if (memory == nullptr) return nullptr;
        Shared* shared = static_cast<Shared*>(memory);
        new (&shared->refs) std::atomic<int32_t>(1);
        shared->length = 0;
        shared->capacity = static_cast<uint32_t>(capacity);
        shared->chars = reinterpret_cast<Char*>(shared + 1);
        shared->chars[0] = Char(0);
        return shared;
    }

    // A buffer of its own with exactly `capacity` characters, keeping the
    // first `keep` characters.
    bool Reallocate(uint64_t capacity, uint32_t keep) {
        Shared* fresh = Allocate(capacity);
        if (fresh == nullptr) return false;
        std::memcpy(fresh->chars, m_shared->chars, keep * sizeof(Char));
        fresh->chars[keep] = Char(0);
        fresh->length = keep;
        Release();
        m_shared = fresh;
        return true;
    }

    void AddRef() {
        if (m_shared != nullptr) m_shared->refs.fetch_add(1, std::memory_order_relaxed);
    }

    void Release() {
        if (m_shared == nullptr) return;
        if (m_shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_shared->refs.~atomic();
            m_interface.Free(m_shared);
        }
        m_shared = nullptr;
    }

    Interface m_interface;
    Shared* m_shared = nullptr;
    Tag m_tag;
};

using VornString = VornBasicString<char>;
using VornWString = VornBasicString<char16_t>;

}  // namespace Vorn
