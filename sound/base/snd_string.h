// The sound engine's small value types: its heap string, the C-string
// functions that bound every copy by the destination's size, its linked
// list, a float interval with open or closed ends, and the wave-marker
// occurrence handed to the game. All memory comes from the sound memory. No
// locks: each value belongs to one owner.
#pragma once

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <new>
#include <utility>

#include "sound/base/snd_memory.h"

constexpr int32_t SND_C_ResultOk = 0;
constexpr int32_t SND_C_ResultInvalidArgument = static_cast<int32_t>(0x80070057u);

// --- C strings -----------------------------------------------------------
// Copies like strncpy over size bytes; a source that does not fit is cut and
// terminated at size - 1. Size 0 does nothing.
void SND_fn_vStrncpy(char* destination, const char* source, uint32_t size);
// size is the whole destination's; always terminated; nothing when full.
void SND_fn_vStrncat(char* destination, const char* source, uint32_t size);
// A to Z folded to lower case; the difference of the first unequal pair.
int32_t SND_fn_lStriCmp(const char* a, const char* b);
// Optional '-', then decimal digits up to the first non-digit, in 32 bits.
int32_t SND_fn_lStringToLong(const char* text);

// --- heap string -----------------------------------------------------------
class sndCString {
public:
    static constexpr uint32_t kFormatBytes = 513;

    sndCString() = default;
    sndCString(const char* text) { Assign(text); }  // NOLINT: converts like a text
    sndCString(const sndCString& other) { Assign(other.m_pText); }
    sndCString& operator=(const sndCString& other);
    sndCString& operator=(const char* text);
    ~sndCString() { FreeString(); }

    void FreeString();
    void CopyString(const char* text, uint32_t n);
    void Append(const char* text, uint32_t n);
    sndCString& operator+=(const sndCString& other);
    sndCString& operator+=(char c);

    operator const char*() const;  // NOLINT: reads as its text
    uint32_t GetLength() const;
    uint32_t GetCapacity() const { return m_ulCapacity; }
    bool IsEmpty() const { return m_pText == nullptr || m_pText[0] == '\0'; }
    bool operator<(const sndCString& other) const;
    // True when this string is empty, text is null, or they differ.
    bool operator!=(const char* text) const;
    int32_t CompareNoCase(const char* text) const;
    // Null format: SND_C_ResultInvalidArgument and nothing changed.
    [[nodiscard]] int32_t Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[nodiscard]] int32_t FormatV(const char* format, va_list args);

private:
    void Assign(const char* text);
    // Makes room for `bytes` bytes, keeping the text; false when it cannot.
    bool Reserve(uint32_t bytes);

    char* m_pText = nullptr;
    uint32_t m_ulCapacity = 0;
};

// --- linked list ------------------------------------------------------------
struct __sndPos;

template <class T>
bool sndCompareElements(const T& a, const T& b) {
    return a == b;
}

template <class T, class ARG = const T&>
class sndCList {
    struct Node {
        Node* next;
        Node* prev;
        T element;
    };

public:
    sndCList() = default;
    sndCList(const sndCList&) = delete;
    sndCList& operator=(const sndCList&) = delete;
    ~sndCList() { RemoveAll(); }

    // Null when memory fails (nothing linked).
    __sndPos* AddHead(ARG value) {
        Node* node = NewNode(value);
        if (node == nullptr) return nullptr;
        node->next = m_head;
        (m_head != nullptr ? m_head->prev : m_tail) = node;
        m_head = node;
        ++m_count;
        return Pos(node);
    }
    __sndPos* AddTail(ARG value) {
        Node* node = NewNode(value);
        if (node == nullptr) return nullptr;
        node->prev = m_tail;
        (m_tail != nullptr ? m_tail->next : m_head) = node;
        m_tail = node;
        ++m_count;
        return Pos(node);
    }
    // The list must not be empty.
    T RemoveHead() {
        assert(m_head != nullptr && "RemoveHead on an empty sndCList");
        T value = std::move(m_head->element);
        RemoveAt(Pos(m_head));
        return value;
    }
    T RemoveTail() {
        assert(m_tail != nullptr && "RemoveTail on an empty sndCList");
        T value = std::move(m_tail->element);
        RemoveAt(Pos(m_tail));
        return value;
    }
    void RemoveAt(__sndPos* position) {
        Node* node = AsNode(position);
        if (node == nullptr) return;
        (node->prev != nullptr ? node->prev->next : m_head) = node->next;
        (node->next != nullptr ? node->next->prev : m_tail) = node->prev;
        FreeNode(node);
        --m_count;
    }
    void RemoveAll() {
        Node* node = m_head;
        while (node != nullptr) {
            Node* next = node->next;
            FreeNode(node);
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }
    // From the node after `after` (the head when null) to the end.
    __sndPos* Find(ARG value, __sndPos* after = nullptr) const {
        for (Node* node = after != nullptr ? AsNode(after)->next : m_head; node != nullptr; node = node->next) {
            if (sndCompareElements<T>(node->element, value)) return Pos(node);
        }
        return nullptr;
    }
    __sndPos* FindIndex(uint32_t n) const {
        if (n >= m_count) return nullptr;
        Node* node = m_head;
        while (n-- > 0) node = node->next;
        return Pos(node);
    }

    __sndPos* GetHeadPosition() const { return Pos(m_head); }
    __sndPos* GetTailPosition() const { return Pos(m_tail); }
    // The element at position; position moves to the next node (null at the end).
    T& GetNext(__sndPos*& position) const {
        Node* node = AsNode(position);
        position = Pos(node->next);
        return node->element;
    }
    T& GetAt(__sndPos* position) const { return AsNode(position)->element; }
    uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

private:
    static __sndPos* Pos(Node* node) { return reinterpret_cast<__sndPos*>(node); }
    static Node* AsNode(__sndPos* position) { return reinterpret_cast<Node*>(position); }

    static Node* NewNode(ARG value) {
        void* memory = VuskExt::Memory::Alloc(sizeof(Node), 4, VuskExt::Memory::MEMORY_DEFAULT,
                                              VuskExt::Memory::ALLOCATOR_DEFAULT);
        if (memory == nullptr) return nullptr;
        return new (memory) Node{nullptr, nullptr, T(value)};
    }
    static void FreeNode(Node* node) {
        node->~Node();
        VuskExt::Memory::Free(node, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_count = 0;
};

// --- interval --------------------------------------------------------------
enum tdeIntervalState : int32_t {
    INTERVAL_CLOSED = 0,
    INTERVAL_CLOSED_TOO = 1,
    INTERVAL_OPEN = 2,        // both ends open
    INTERVAL_LEFT_OPEN = 3,   // only the left end open
    INTERVAL_RIGHT_OPEN = 4,  // only the right end open
};

class CInterval {
public:
    // valid is set to false when minimum > maximum.
    CInterval(float minimum, float maximum, tdeIntervalState state, bool& valid)
        : m_fMin(minimum), m_fMax(maximum), m_eState(state) {
        valid = !(minimum > maximum);
    }
    bool IsLeftOpened() const { return m_eState == INTERVAL_OPEN || m_eState == INTERVAL_LEFT_OPEN; }
    bool IsRightOpened() const { return m_eState == INTERVAL_OPEN || m_eState == INTERVAL_RIGHT_OPEN; }
    bool IsInside(float x) const {
        const bool left = IsLeftOpened() ? x > m_fMin : x >= m_fMin;
        const bool right = IsRightOpened() ? x < m_fMax : x <= m_fMax;
        return left && right;
    }

    float m_fMin;
    float m_fMax;
    tdeIntervalState m_eState;
};

// --- wave-marker occurrence --------------------------------------------------
struct SND_tdstWaveMarkerOccurence {
    SND_tdstWaveMarkerOccurence(void* request, void* object, const char* name, float time0, float time1,
                                float time2, uint32_t identifier);
    SND_tdstWaveMarkerOccurence(const SND_tdstWaveMarkerOccurence& other);
    SND_tdstWaveMarkerOccurence& operator=(const SND_tdstWaveMarkerOccurence&) = delete;
    ~SND_tdstWaveMarkerOccurence();

    // Keeps a copy; null leaves none. False when memory fails.
    bool SetName(const char* name);

    char* m_pszName = nullptr;
    void* m_pRequest;
    void* m_pObject;
    float m_afTimes[3];
    uint32_t m_ulIdentifier;
};
