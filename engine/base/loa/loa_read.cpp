// Scalar and string readers and the in-place byte swaps. Called by loaders on
// the thread that loads; they keep no state.
#include <bit>
#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/loa/loa_local.h"
#include "foundation/byte_order.h"

// Turns the bytes at a caller-held cursor into integers, floats and strings, and reverses byte
// order inside buffers. The 32-bit and float readers end in _LOA_ReadULong, the 16-bit ones in
// _LOA_ReadUShort and the single-byte ones in _LOA_ReadUChar, so the absent-field test and the
// cursor step sit in one place per width. That test needs both the flag bit and binary data, so
// the same flag word reads normally elsewhere. The decoders consult LOA_gb_SwapperActive on each
// call, whereas the flip functions ignore it and reverse unconditionally.
bool LOA_b_FieldAbsent(LOA_eBinFlags_ flags) {
    return (flags & LOA_eBinFlags_NotInBinary) != 0 && LOA_IsBinaryData();
}

uint32_t LOA_ul_Decode32(const char* at) {
    return LOA_gb_SwapperActive ? Vorn::ReadLe32(at) : Vorn::ReadBe32(at);
}

uint16_t LOA_uw_Decode16(const char* at) {
    const auto* b = reinterpret_cast<const uint8_t*>(at);
    // Bytes 34 12 give 0x1234 here and 0x3412 on the line below.
    if (LOA_gb_SwapperActive) return static_cast<uint16_t>(b[0] | b[1] << 8);
    return static_cast<uint16_t>(b[1] | b[0] << 8);
}

// ---------------------------------------------------------------------------
// Scalars
// ---------------------------------------------------------------------------

uint32_t _LOA_ReadULong(char** cursor, LOA_eBinFlags_ flags) {
    if (LOA_b_FieldAbsent(flags)) return 0;
    const uint32_t value = LOA_ul_Decode32(*cursor);
    *cursor += 4;
    return value;
}

uint32_t _LOA_ReadUInt(char** cursor, LOA_eBinFlags_ flags) { return _LOA_ReadULong(cursor, flags); }

int32_t _LOA_ReadLong(char** cursor, LOA_eBinFlags_ flags) {
    return static_cast<int32_t>(_LOA_ReadULong(cursor, flags));
}

int32_t _LOA_ReadInt(char** cursor, LOA_eBinFlags_ flags) { return _LOA_ReadLong(cursor, flags); }

uint16_t _LOA_ReadUShort(char** cursor, LOA_eBinFlags_ flags) {
    if (LOA_b_FieldAbsent(flags)) return 0;
    const uint16_t value = LOA_uw_Decode16(*cursor);
    *cursor += 2;
    return value;
}

int16_t _LOA_ReadShort(char** cursor, LOA_eBinFlags_ flags) {
    return static_cast<int16_t>(_LOA_ReadUShort(cursor, flags));
}

uint8_t _LOA_ReadUChar(char** cursor, LOA_eBinFlags_ flags) {
    if (LOA_b_FieldAbsent(flags)) return 0;
    const uint8_t value = static_cast<uint8_t>(**cursor);
    *cursor += 1;
    return value;
}

uint8_t _LOA_ReadChar(char** cursor, LOA_eBinFlags_ flags) { return _LOA_ReadUChar(cursor, flags); }

float _LOA_ReadFloat(char** cursor, LOA_eBinFlags_ flags) {
    // The bit pattern is kept: 0x3F800000 becomes 1.0, where a numeric cast would give
    // 1065353216.0.
    return std::bit_cast<float>(_LOA_ReadULong(cursor, flags));
}

// ---------------------------------------------------------------------------
// Byte strings
// ---------------------------------------------------------------------------

void _LOA_ReadCharArray(char** cursor, char* dst, uint32_t n, LOA_eBinFlags_ flags) {
    // An absent field has no bytes here: those at the cursor belong to the
    // next field (or lie past the end of the data).
    if (LOA_b_FieldAbsent(flags)) return;
    // A null dst skips the copy but not the advance, which is how _LOA_ReadString passes over a
    // field.
    if (dst != nullptr && n != 0) std::memcpy(dst, *cursor, n);
    *cursor += n;
}

void _LOA_ReadString(char** cursor, char* dst, uint32_t n, LOA_eBinFlags_ flags) {
    if (dst == nullptr) {
        _LOA_ReadCharArray(cursor, nullptr, n, flags);
        return;
    }
    if (n == 0) return;
    // An absent field leaves dst untouched, so this zero is what makes the result empty.
    dst[0] = 0;
    _LOA_ReadCharArray(cursor, dst, n, flags);
    // The last byte is overwritten even when it held text: a 4-byte field ABCD ends up as ABC,
    // with the cursor still moved by 4.
    dst[n - 1] = 0;
}

// ---------------------------------------------------------------------------
// Byte swapping
// ---------------------------------------------------------------------------

void SwapByte(uint8_t* a, uint8_t* b) {
    const uint8_t t = *a;
    *a = *b;
    *b = t;
}

void SwapDWord(uint32_t* word) {
    auto* b = reinterpret_cast<uint8_t*>(word);
    SwapByte(&b[0], &b[3]);
    SwapByte(&b[1], &b[2]);
}

void FlipEndian_32(void* buffer, int32_t n) {
    if (buffer == nullptr || n <= 0) return;
    auto* b = static_cast<uint8_t*>(buffer);
    // Rounded up in 64 bits so that n + 3 cannot overflow. With n = 6 there are 2 words: bytes 6
    // and 7 are cleared, then the second word b4 b5 0 0 becomes 0 0 b5 b4.
    const int64_t words = (int64_t{n} + 3) / 4;
    for (int64_t i = n; i < words * 4; ++i) b[i] = 0;
    for (int64_t w = 0; w < words; ++w) {
        SwapByte(&b[4 * w], &b[4 * w + 3]);
        SwapByte(&b[4 * w + 1], &b[4 * w + 2]);
    }
}

void FlipEndian_16(void* buffer, int32_t n) {
    if (buffer == nullptr || n <= 0) return;
    auto* b = static_cast<uint8_t*>(buffer);
    const int64_t halves = (int64_t{n} + 1) / 2;
    // An odd n touches one byte past n: n = 3 clears b[3] and then swaps 2 halves.
    if (n % 2) b[n] = 0;
    for (int64_t h = 0; h < halves; ++h) SwapByte(&b[2 * h], &b[2 * h + 1]);
}
