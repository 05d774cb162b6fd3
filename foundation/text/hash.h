// The library's string and byte hashes: CRC-32 of zero-terminated strings,
// lookup2 ("Dobbs") and the fast 16-bit-half hash ("Fast"). Pure functions,
// callable from any thread; none allocates.
#pragma once

#include <array>
#include <cstdint>

namespace Vorn {

namespace Private {

// Slice-by-4 tables of the reflected polynomial 0xEDB88320: table 0 is the
// byte table, table k the effect of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 4>;
extern const CrcTables CRC_CCITT_FAST;

}  // namespace Private

namespace Hash {

// CRC-32 (initial 0xFFFFFFFF, reflected, final complement) of the string's
// bytes, the terminator excluded. A null string hashes as the empty one.
template <int Bits>
uint32_t ComputeCRC(const char* text);
template <>
uint32_t ComputeCRC<32>(const char* text);

inline uint32_t CRC(const char* text) { return ComputeCRC<32>(text); }

// lookup2 of n bytes with initial value 0.
uint32_t Dobbs(const unsigned char* data, uint32_t n);

// The fast hash of n bytes, reading its 16-bit halves big-endian (first byte
// high); 0 for an empty input.
uint32_t Fast(const unsigned char* data, uint32_t n);

}  // namespace Hash

}  // namespace Vorn
