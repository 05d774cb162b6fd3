// A bounded cursor over one file's bytes for the world's loaders: every
// read is checked against the bytes present before the loader's readers
// decode it, and a field absent from binary data takes no bytes. The first
// read that would pass the end fails the reader for good; later reads give
// 0 and move nothing, so a loader checks Failed() before it acts on a value
// (an allocation, a reference).
#pragma once

#include <cstdint>

#include "engine/base/loa/loa_read.h"

class OBJ_cl_Reader {
public:
    OBJ_cl_Reader(const char* data, uint32_t length)
        : m_begin(const_cast<char*>(data)),
          m_cursor(const_cast<char*>(data)),
          m_end(const_cast<char*>(data) + length) {}

    bool Failed() const { return m_failed; }
    uint32_t Offset() const { return static_cast<uint32_t>(m_cursor - m_begin); }
    uint32_t Remaining() const { return m_failed ? 0u : static_cast<uint32_t>(m_end - m_cursor); }
    char* Cursor() { return m_cursor; }
    void Fail() { m_failed = true; }

    // Room for n bytes of a field present in this data.
    bool Need(uint64_t n) {
        if (m_failed || n > static_cast<uint64_t>(m_end - m_cursor)) {
            m_failed = true;
            return false;
        }
        return true;
    }
    // Room for count entries of `each` bytes (without moving).
    bool NeedCount(uint64_t count, uint64_t each) { return Need(count * each); }

    uint32_t U32(LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(4)) return 0;
        return _LOA_ReadULong(&m_cursor, f);
    }
    uint16_t U16(LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(2)) return 0;
        return _LOA_ReadUShort(&m_cursor, f);
    }
    uint8_t U8(LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(1)) return 0;
        return _LOA_ReadUChar(&m_cursor, f);
    }
    float F32(LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(4)) return 0.0f;
        return _LOA_ReadFloat(&m_cursor, f);
    }
    void Vector(MATH_tdst_Vector_* dst, LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(12)) return;
        _LOA_ReadVector(&m_cursor, dst, f);
    }
    void Matrix(MATH_tdst_Matrix_* dst, LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(68)) return;
        _LOA_ReadMatrix(&m_cursor, dst, f);
    }
    // Skips n bytes of a field (none when the field is absent from this data).
    void Skip(uint64_t n, LOA_eBinFlags_ f = LOA_eBinFlags_Field) {
        if (Absent(f) || !Need(n)) return;
        m_cursor += n;
    }
    // The next 4 bytes without moving; `fallback` when fewer remain.
    uint32_t PeekU32(uint32_t fallback) {
        if (m_failed || m_end - m_cursor < 4) return fallback;
        char* copy = m_cursor;
        return _LOA_ReadULong(&copy, LOA_eBinFlags_Peek);
    }
    // Moves by n bytes that a foreign reader consumed (checked).
    bool Advance(uint64_t n) {
        if (!Need(n)) return false;
        m_cursor += n;
        return true;
    }

    static bool Absent(LOA_eBinFlags_ f) { return (f & LOA_eBinFlags_NotInBinary) != 0 && LOA_IsBinaryData(); }

private:
    char* m_begin;
    char* m_cursor;
    char* m_end;
    bool m_failed = false;
};

constexpr LOA_eBinFlags_ OBJ_C_TextOnly = LOA_eBinFlags_NotInBinary;
