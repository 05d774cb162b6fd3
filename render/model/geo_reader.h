// A bounded cursor over one graphic-resource record for this folder's
// readers: every read checks the bytes left first, and the first read past
// the end marks the reader failed (and reads as 0) instead of going on.
// Words absent from binary (speed-mode) data take no bytes there.
#pragma once

#include <cstdint>

#include "engine/base/loa/loa_read.h"

struct GEO_Reader {
    char* cur;
    const char* end;
    bool binary;
    bool ok = true;

    GEO_Reader(char* cursor, const char* limit, bool binaryData) : cur(cursor), end(limit), binary(binaryData) {}

    uint64_t Left() const { return cur <= end ? static_cast<uint64_t>(end - cur) : 0; }
    // True when n more bytes are there; false (and failed) otherwise.
    bool Has(uint64_t n) {
        if (ok && n > Left()) ok = false;
        return ok;
    }
    void Skip(uint64_t n) {
        if (Has(n)) cur += n;
    }
    // Words only text data carries.
    void SkipNb(uint32_t words) {
        if (!binary) Skip(static_cast<uint64_t>(words) * 4);
    }
    uint32_t U32() { return Has(4) ? _LOA_ReadULong(&cur, LOA_eBinFlags_Field) : 0; }
    int32_t S32() { return Has(4) ? _LOA_ReadLong(&cur, LOA_eBinFlags_Field) : 0; }
    uint16_t U16() { return Has(2) ? _LOA_ReadUShort(&cur, LOA_eBinFlags_Field) : 0; }
    uint8_t U8() { return Has(1) ? _LOA_ReadUChar(&cur, LOA_eBinFlags_Field) : 0; }
    float F32() { return Has(4) ? _LOA_ReadFloat(&cur, LOA_eBinFlags_Field) : 0.0f; }
};
