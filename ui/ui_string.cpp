// The interface string: 8-bit or UTF-16 text it owns, or text it only
// points at. A failed allocation leaves an empty string and a refusal.
#include <cstring>

#include "engine/base/mem.h"
#include "ui/ui_interface.h"

namespace Interface {

// Holds text as a buffer from the _MEM_ allocator or as a borrowed pointer; m_mode tells which is
// allowed and m_wide gives the character size. The SetTo overloads lead to SetToText, which
// copies, or SetToAddress, which borrows, and each hands over to the other when the mode forbids
// its own way. Both measure the new text before touching the old, so overlong text is refused with
// the string unchanged. Width conversions rewrite the buffer in place and therefore refuse
// borrowed text.
CIString CIString::m_sStaticAlwaysEmpty;
CIString CIString::m_asStaticByReference[8];
uint32_t CIString::m_uiCurrentStaticByReference = 0;

namespace {

// Stops one past the limit, so callers detect overlong text with n > kMaxLength and an
// unterminated one is not scanned without end.
template <class C>
uint32_t Length(const C* text) {
    uint32_t n = 0;
    while (text[n] != 0) {
        ++n;
        if (n > CIString::kMaxLength) break;
    }
    return n;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Hands out the eight shared slots in turn, together with the char16_t overload. The ninth call
// reuses the slot of the first, so a result must not be kept for long. Passing the address of the
// parameter is fine because SetToAddress stores the pointer it holds, not the address.
CIString& CIString::StaticReference(char* text) {
    m_uiCurrentStaticByReference = (m_uiCurrentStaticByReference + 1) % 8;
    CIString& s = m_asStaticByReference[m_uiCurrentStaticByReference];
    s.SetTo(&text);
    return s;
}

CIString& CIString::StaticReference(char16_t* text) {
    m_uiCurrentStaticByReference = (m_uiCurrentStaticByReference + 1) % 8;
    CIString& s = m_asStaticByReference[m_uiCurrentStaticByReference];
    s.SetTo(&text);
    return s;
}

// Borrowed text is merely forgotten, never freed. The mode itself is not changed here.
int CIString::Clear(int keepBuffer) {
    if (m_text != nullptr && m_length != 0) m_changed = true;
    if (!Owns()) {
        m_text = nullptr;
    } else if (keepBuffer == 0) {
        _MEM_Free(m_text);
        m_text = nullptr;
        m_capacity = 0;
    } else if (m_text != nullptr) {
        // Two zero bytes end the text in either width; Resize rounds to 4, so the buffer has room
        // for them.
        std::memset(m_text, 0, 2);
    }
    m_length = 0;
    m_wide = false;
    return 1;
}

// Grows the buffer but never shrinks it, and leaves the length to the caller. Sizes round up to
// multiples of 4: 5 bytes ask for 8. A size of 0 frees the buffer and still returns 0.
int CIString::Resize(uint32_t bytes, int keepContent) {
    if (!Owns()) return 0;
    if (bytes == 0) {
        Clear(0);
        return 0;
    }
    const uint32_t rounded = (bytes + 3u) & ~3u;
    if (rounded >= kMaxBytes) return 0;
    if (m_text != nullptr && m_capacity >= rounded) return 1;
    void* block = nullptr;
    if (keepContent != 0 && m_text != nullptr) {
        block = _MEM_p_Realloc(m_text, rounded);
        // Frees the old block after a failed realloc, since m_text is about to be overwritten and
        // the block would leak.
        if (block == nullptr) _MEM_Free(m_text);
    } else {
        _MEM_Free(m_text);
        block = _MEM_p_Alloc(rounded, "UI::String");
    }
    m_text = block;
    if (block == nullptr) {
        m_capacity = 0;
        m_length = 0;
        return 0;
    }
    m_capacity = rounded;
    return 1;
}

template <class C>
int CIString::SetToText(const C* text) {
    if (text == nullptr) return Clear(0);
    if (m_mode == AlwaysReference) {
        C* address = const_cast<C*>(text);
        return SetToAddress(&address);
    }
    const uint32_t n = Length(text);
    if (n > kMaxLength) return 0;
    // Drops the borrowed pointer without freeing it and returns to Free mode, because Resize
    // refuses a string that does not own its text.
    if (m_mode == Reference) {
        m_text = nullptr;
        m_mode = Free;
    }
    // The extra character is the terminator, which the copy includes: three UTF-16 characters take
    // 8 bytes.
    if (!Resize((n + 1) * sizeof(C), 0)) return 0;
    std::memcpy(m_text, text, (n + 1) * sizeof(C));
    m_wide = sizeof(C) == 2;
    m_changed = true;
    m_length = n;
    return 1;
}

template <class C>
int CIString::SetToAddress(C** textAddress) {
    if (textAddress == nullptr) return m_text != nullptr ? Clear(0) : 0;
    // Must come before Clear, which would free an owned buffer handed back to its own string and
    // leave m_text pointing at freed memory.
    if (*textAddress == m_text && m_text != nullptr) return 1;
    if (*textAddress == nullptr) return Clear(0);
    if (m_mode == NeverReference) return SetToText(static_cast<const C*>(*textAddress));
    const uint32_t n = Length(*textAddress);
    if (n > kMaxLength) return 0;
    Clear(0);
    m_text = *textAddress;
    m_wide = sizeof(C) == 2;
    m_changed = true;
    m_length = n;
    // From here on Clear forgets the pointer instead of freeing memory that belongs to someone
    // else.
    if (m_mode == Free) m_mode = Reference;
    return 1;
}

int CIString::SetTo(const char* text) { return SetToText(text); }
int CIString::SetTo(const char16_t* text) { return SetToText(text); }
int CIString::SetTo(char** textAddress) { return SetToAddress(textAddress); }
int CIString::SetTo(char16_t** textAddress) { return SetToAddress(textAddress); }

// A borrowed text is passed on as a reference, so both strings may share it, while owned text goes
// in as a plain pointer and is copied unless this string is in AlwaysReference mode. Case
// sensitivity is taken over even when setting the text fails.
int CIString::SetTo(CIString& other) {
    if (&other == this) return 1;
    int result;
    if (other.m_text == nullptr) {
        result = Clear(0);
    } else if (other.IsAnExternalReference()) {
        if (other.m_wide) {
            auto* text = static_cast<char16_t*>(other.m_text);
            result = SetTo(&text);
        } else {
            auto* text = static_cast<char*>(other.m_text);
            result = SetTo(&text);
        }
    } else if (other.m_wide) {
        result = SetTo(static_cast<const char16_t*>(other.m_text));
    } else {
        result = SetTo(static_cast<const char*>(other.m_text));
    }
    m_caseSensitive = other.m_caseSensitive;
    return result;
}

// The literals live as long as the program, so a string in AlwaysReference mode can point at them.
int CIString::SetTo(bool value) { return SetTo(value ? "True" : "False"); }

// May convert the string itself, not a copy. Characters above 255 block the conversion, as they
// would lose their high byte. Borrowed UTF-16 text yields null.
char* CIString::GetAsAscii(int allowConvert) {
    if (m_text == nullptr) return nullptr;
    if (!m_wide) return static_cast<char*>(m_text);
    if (allowConvert == 0 || !Owns() || ContainsWideCharacters()) return nullptr;
    ConvertToAscii();
    return m_wide ? nullptr : static_cast<char*>(m_text);
}

// Conversion can move the buffer, so pointers obtained earlier from this string may no longer be
// valid.
char16_t* CIString::GetAsWide(int allowConvert) {
    if (m_text == nullptr) return nullptr;
    if (m_wide) return static_cast<char16_t*>(m_text);
    if (allowConvert == 0 || !Owns()) return nullptr;
    ConvertToWide();
    return m_wide ? static_cast<char16_t*>(m_text) : nullptr;
}

char** CIString::GetAsAsciiReference(int allowConvert) {
    return GetAsAscii(allowConvert) != nullptr ? reinterpret_cast<char**>(&m_text) : nullptr;
}

char16_t** CIString::GetAsWideReference(int allowConvert) {
    return GetAsWide(allowConvert) != nullptr ? reinterpret_cast<char16_t**>(&m_text) : nullptr;
}

int CIString::ConvertToAscii() {
    if (!Owns() || IsEmpty() || !m_wide) return 0;
    auto* wide = static_cast<char16_t*>(m_text);
    auto* narrow = static_cast<char*>(m_text);
    // Going forward is right in place: byte i is written after the character at bytes 2i and 2i +
    // 1 is read. Only the low byte survives, so 0x0141 would become 0x41.
    for (uint32_t i = 0; i <= m_length; ++i) narrow[i] = static_cast<char>(wide[i] & 0xFF);
    m_wide = false;
    return 1;
}

int CIString::ConvertToWide() {
    if (!Owns() || IsEmpty() || m_wide) return 0;
    const uint32_t n = m_length;
    if (!Resize((n + 1) * 2, 1)) return 0;
    // Read as unsigned so that 0xE9 widens to 0x00E9 and not to 0xFFE9.
    auto* narrow = static_cast<unsigned char*>(m_text);
    auto* wide = static_cast<char16_t*>(m_text);
    // Runs from the terminator down, because a forward pass would overwrite bytes not yet read.
    // For two characters it writes bytes 4-5, 2-3, then 0-1.
    for (uint32_t i = n + 1; i-- > 0;) wide[i] = narrow[i];
    m_length = n;
    m_wide = true;
    return 1;
}

bool CIString::ContainsWideCharacters() const {
    if (!m_wide || m_text == nullptr) return false;
    const auto* wide = static_cast<const char16_t*>(m_text);
    for (uint32_t i = 0; i < m_length; ++i) {
        if (wide[i] > 255) return true;
    }
    return false;
}

// Comparison is exact if either the caller or the string asks for it, so passing 0 does not
// override m_caseSensitive. Null equals nothing, not even a string without text.
int CIString::IsEqualTo(const char* text, int caseSensitive) const {
    if (text != nullptr && text == m_text) return 1;
    if (text == nullptr || m_text == nullptr) return 0;
    const uint32_t n = Length(text);
    if (n != m_length) return 0;
    const bool exact = caseSensitive != 0 || m_caseSensitive;
    for (uint32_t i = 0; i < n; ++i) {
        // Bytes are taken as signed, so 0x80 and above never equal a wide
        // character.
        const int32_t a = static_cast<signed char>(text[i]);
        int32_t b = m_wide ? static_cast<const char16_t*>(m_text)[i] : static_cast<signed char>(static_cast<const char*>(m_text)[i]);
        if (exact) {
            if (a != b) return 0;
        } else {
            const int32_t ua = (a >= 'a' && a <= 'z') ? Upper(char(a)) : a;
            // The range test precedes the cast to char; otherwise 0x0161 would be cut to 0x61 and
            // match the letter a.
            const int32_t ub = (b >= 'a' && b <= 'z') ? Upper(char(b)) : b;
            if (ua != ub) return 0;
        }
    }
    return 1;
}

// Turns borrowed text into an owned copy. Pointer and width are saved first, then the fields are
// emptied so that SetTo sees a Free string with no buffer to release.
int CIString::InstantiateReference() {
    if (m_mode != Reference || m_text == nullptr) return 0;
    void* text = m_text;
    const bool wide = m_wide;
    m_text = nullptr;
    m_mode = Free;
    m_length = 0;
    return wide ? SetTo(static_cast<const char16_t*>(text)) : SetTo(static_cast<const char*>(text));
}

void CIString::AlwaysAnExternalReference() {
    // Has to happen before the mode changes, since Clear asks Owns() whether to free the buffer.
    if (Owns()) Clear(0);
    m_mode = AlwaysReference;
}

void CIString::NeverAnExternalReference() {
    // The copy is made while the mode is still Reference, the one mode InstantiateReference
    // accepts.
    if (m_mode == Reference) InstantiateReference();
    m_mode = NeverReference;
}

}  // namespace Interface
