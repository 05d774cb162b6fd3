// The heap string, the bounded C-string functions and the wave-marker
// occurrence. A failed allocation leaves the string as it was.
#include "sound/base/snd_string.h"

#include <cstdio>
#include <cstring>

namespace {

// Blocks from here go back through SndFree, which names the same memory kind and allocator.
void* SndAlloc(uint32_t bytes) {
    return VuskExt::Memory::Alloc(bytes, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

void SndFree(void* p) {
    if (p != nullptr) VuskExt::Memory::Free(p, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// Stands in for the text of a string without a buffer, so the conversion to a C string does not
// yield null.
const char s_empty[1] = {'\0'};

}  // namespace

// --- C strings ------------------------------------------------------------

void SND_fn_vStrncpy(char* destination, const char* source, uint32_t size) {
    if (size == 0) return;
    std::strncpy(destination, source, size);
    // strncpy writes no terminator when the source fills the whole size: "abcd" into 4 bytes is
    // cut to "abc" here.
    if (std::strlen(source) + 1 > size) destination[size - 1] = '\0';
}

void SND_fn_vStrncat(char* destination, const char* source, uint32_t size) {
    if (size == 0) return;
    // Bounded by size, so a destination without a terminator is not read past its end.
    const size_t length = strnlen(destination, size);
    if (length >= size - 1) return;
    // strncat writes its terminator after the characters it counts, hence the extra 1: with size 8
    // and "abcde" already there, at most 2 characters are added.
    std::strncat(destination, source, size - length - 1);
}

int32_t SND_fn_lStriCmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Through signed char, bytes above 0x7F are negative and sort before ASCII, whatever the
        // platform's plain char is.
        int32_t ca = static_cast<signed char>(*a);
        int32_t cb = static_cast<signed char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb) return ca - cb;
        // Both characters are equal here, so one zero test ends both texts.
        if (ca == 0) return 0;
    }
}

int32_t SND_fn_lStringToLong(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    const bool negative = text[0] == '-';
    if (negative) ++text;
    // Unsigned, so too many digits wrap modulo 2^32 instead of overflowing a signed value:
    // "4294967297" gives 1. A leading space or '+' is no digit and gives 0.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    // Negating while unsigned also handles "-2147483648", whose magnitude does not fit a positive
    // int32_t.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// --- sndCString -------------------------------------------------------------

bool sndCString::Reserve(uint32_t bytes) {
    // Never shrinks the buffer, so a shorter text reuses it.
    if (m_ulCapacity >= bytes) return true;
    void* fresh = m_pText == nullptr
                      ? SndAlloc(bytes)
                      : VuskExt::Memory::Realloc(m_pText, bytes, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                                 VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (fresh == nullptr) return false;
    // A new buffer must hold a valid empty text, because Append looks for the terminator before
    // adding to it.
    if (m_pText == nullptr) static_cast<char*>(fresh)[0] = '\0';
    m_pText = static_cast<char*>(fresh);
    m_ulCapacity = bytes;
    return true;
}

// Null frees the buffer, and the string's own text is left alone.
void sndCString::Assign(const char* text) {
    if (text == nullptr || text == m_pText) {
        if (text == nullptr) FreeString();
        return;
    }
    const uint32_t bytes = static_cast<uint32_t>(std::strlen(text)) + 1;
    if (!Reserve(bytes)) return;
    // The text may be a tail of this very string. That always fits the present buffer, so Reserve
    // does not move it, but the two ranges overlap, which memcpy does not allow.
    std::memmove(m_pText, text, bytes);
}

sndCString& sndCString::operator=(const sndCString& other) {
    if (this == &other) return *this;
    if (other.m_pText == nullptr) {
        FreeString();
    } else {
        Assign(other.m_pText);
    }
    return *this;
}

sndCString& sndCString::operator=(const char* text) {
    Assign(text);
    return *this;
}

void sndCString::FreeString() {
    SndFree(m_pText);
    m_pText = nullptr;
    m_ulCapacity = 0;
}

// Takes exactly n characters or changes nothing: "abc" with n of 5 is ignored. The text needs no
// terminator within those n, and n of 0 frees the buffer.
void sndCString::CopyString(const char* text, uint32_t n) {
    if (n == 0) {
        FreeString();
        return;
    }
    if (text == nullptr || strnlen(text, n) < n) return;
    if (!Reserve(n + 1)) return;
    std::memmove(m_pText, text, n);
    m_pText[n] = '\0';
}

// All n characters or none, as in CopyString.
void sndCString::Append(const char* text, uint32_t n) {
    if (text == nullptr || strnlen(text, n) < n) return;
    const uint32_t length = GetLength();
    if (!Reserve(length + n + 1)) return;
    // This size leaves room for exactly n more: "ab" plus 3 characters of "cdefg" passes 6 and
    // gives "abcde".
    SND_fn_vStrncat(m_pText, text, length + n + 1);
}

sndCString& sndCString::operator+=(const sndCString& other) {
    const char* text = other;
    Append(text, static_cast<uint32_t>(std::strlen(text)));
    return *this;
}

sndCString& sndCString::operator+=(char c) {
    const char text[2] = {c, '\0'};
    // A '\0' is shorter than the one character promised, so Append ignores it.
    Append(text, 1);
    return *this;
}

sndCString::operator const char*() const { return m_pText != nullptr ? m_pText : s_empty; }

uint32_t sndCString::GetLength() const { return m_pText != nullptr ? static_cast<uint32_t>(std::strlen(m_pText)) : 0; }

bool sndCString::operator<(const sndCString& other) const {
    return std::strcmp(static_cast<const char*>(*this), static_cast<const char*>(other)) < 0;
}

bool sndCString::operator!=(const char* text) const {
    // A string without a buffer differs from everything, even from ""; one whose buffer holds an
    // empty text equals "".
    return m_pText == nullptr || text == nullptr || std::strcmp(m_pText, text) != 0;
}

// Null and "" count as the same empty text, and an empty string sorts before any other.
int32_t sndCString::CompareNoCase(const char* text) const {
    const bool thisEmpty = IsEmpty();
    const bool textEmpty = text == nullptr || text[0] == '\0';
    if (thisEmpty && textEmpty) return 0;
    if (thisEmpty) return -1;
    if (text == nullptr) return 1;
    return SND_fn_lStriCmp(m_pText, text);
}

int32_t sndCString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = FormatV(format, args);
    va_end(args);
    return result;
}

// The arguments must not point into this string's own text, since the buffer may move and is then
// overwritten.
int32_t sndCString::FormatV(const char* format, va_list args) {
    if (format == nullptr) return SND_C_ResultInvalidArgument;
    // Tests for a different size, not a smaller one: a larger buffer is cut down too, so the
    // capacity is 513 afterwards.
    if (m_ulCapacity != kFormatBytes) {
        void* fresh = m_pText == nullptr
                          ? SndAlloc(kFormatBytes)
                          : VuskExt::Memory::Realloc(m_pText, kFormatBytes, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                                     VuskExt::Memory::ALLOCATOR_DEFAULT);
        // The string stays as it was; the result has no code for memory.
        if (fresh == nullptr) return SND_C_ResultOk;
        m_pText = static_cast<char*>(fresh);
        m_ulCapacity = kFormatBytes;
    }
    // Output beyond 512 characters is cut, and the result is still SND_C_ResultOk.
    std::vsnprintf(m_pText, kFormatBytes, format, args);
    m_pText[kFormatBytes - 1] = '\0';
    return SND_C_ResultOk;
}

// --- wave-marker occurrence --------------------------------------------------

SND_tdstWaveMarkerOccurence::SND_tdstWaveMarkerOccurence(void* request, void* object, const char* name,
                                                         float time0, float time1, float time2,
                                                         uint32_t identifier)
    : m_pRequest(request), m_pObject(object), m_afTimes{time0, time1, time2}, m_ulIdentifier(identifier) {
    // SetName frees the previous name first; the member's initialiser has made that null. If the
    // copy fails the name simply stays null.
    if (name != nullptr) SetName(name);
}

SND_tdstWaveMarkerOccurence::SND_tdstWaveMarkerOccurence(const SND_tdstWaveMarkerOccurence& other)
    : m_pRequest(other.m_pRequest),
      m_pObject(other.m_pObject),
      m_afTimes{other.m_afTimes[0], other.m_afTimes[1], other.m_afTimes[2]},
      m_ulIdentifier(other.m_ulIdentifier) {
    // Each occurrence owns its own copy, because each destructor frees its name.
    SetName(other.m_pszName);
}

SND_tdstWaveMarkerOccurence::~SND_tdstWaveMarkerOccurence() { SndFree(m_pszName); }

bool SND_tdstWaveMarkerOccurence::SetName(const char* name) {
    // The old name goes before the new one is copied, so the argument must not point into it, and
    // a failed allocation leaves no name at all.
    SndFree(m_pszName);
    m_pszName = nullptr;
    if (name == nullptr) return true;
    const uint32_t bytes = static_cast<uint32_t>(std::strlen(name)) + 1;
    m_pszName = static_cast<char*>(SndAlloc(bytes));
    if (m_pszName == nullptr) return false;
    std::memcpy(m_pszName, name, bytes);
    return true;
}
