// CRC-32, lookup2 and the fast hash; pure functions. Long texts run their CRC
// in four lanes joined at the end, which gives the byte-at-a-time result.
// Multi-byte groups are decoded from the bytes explicitly (little-endian for
// the CRC words and lookup2, big-endian 16-bit halves for the fast hash),
// never from the host's byte order.
#include "foundation/text/hash.h"

#include <array>
#include <cstring>

#include "foundation/byte_order.h"

namespace Vorn {

namespace {

constexpr Private::CrcTables MakeCrcTables() {
    using CrcTables = Private::CrcTables;
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

static_assert(MakeCrcTables()[0][1] == 0x77073096u && MakeCrcTables()[1][1] == 0x191B3141u);

}  // namespace

namespace Private {

constinit const CrcTables CRC_CCITT_FAST = MakeCrcTables();

}  // namespace Private

namespace {

const Private::CrcTables& kCrc = Private::CRC_CCITT_FAST;

inline uint32_t LoadLe32(const unsigned char* p) { return Vorn::ReadLe32(p); }

inline uint32_t LoadBe16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]);
}

inline uint32_t CrcByte(uint32_t crc, unsigned char byte) {
    return (crc >> 8) ^ kCrc[0][(crc ^ byte) & 0xFF];
}

inline uint32_t CrcWord(uint32_t crc, uint32_t word) {
    crc ^= word;
    return kCrc[3][crc & 0xFF] ^ kCrc[2][(crc >> 8) & 0xFF] ^ kCrc[1][(crc >> 16) & 0xFF] ^
           kCrc[0][crc >> 24];
}

// The CRC register carried over n bytes: words while they last, then bytes.
uint32_t CrcRun(uint32_t crc, const unsigned char* p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        crc = CrcWord(crc, LoadLe32(p));
        crc = CrcWord(crc, LoadLe32(p + 4));
    }
    for (; n >= 4; p += 4, n -= 4) crc = CrcWord(crc, LoadLe32(p));
    for (; n > 0; --n) crc = CrcByte(crc, *p++);
    return crc;
}

// Joining CRCs: the CRC of A followed by B is the CRC of A carried over |B|
// zero bytes (a product with x^(8|B|) modulo the polynomial) plus the CRC of
// B. Polynomials are reflected: bit 31 is x^0.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, k = 0..63.
constexpr std::array<uint32_t, 64> MakePowers() {
    std::array<uint32_t, 64> powers{};
    powers[0] = 1u << 30;  // x^1
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = MultiplyModP(powers[k - 1], powers[k - 1]);
    return powers;
}

constexpr std::array<uint32_t, 64> kPowers = MakePowers();

uint32_t CrcCombine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    uint32_t shift = 1u << 31;  // x^0
    for (unsigned k = 3; lengthB != 0; lengthB >>= 1, ++k) {
        if (lengthB & 1) shift = MultiplyModP(kPowers[k], shift);
    }
    return MultiplyModP(shift, crcA) ^ crcB;
}

// Below this length one lane is as quick as four.
constexpr size_t kLaneThreshold = 256;

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

inline uint32_t FastBlock(uint32_t h, const unsigned char* p) {
    h += LoadBe16(p);
    const uint32_t t = (LoadBe16(p + 2) << 11) ^ h;
    h = (h << 16) ^ t;
    return h + (h >> 11);
}

}  // namespace

namespace Hash {

template <>
uint32_t ComputeCRC<32>(const char* text) {
    if (text == nullptr) return 0;
    // The length is found first so that no word read ever passes the
    // terminator's own byte.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    if (n < kLaneThreshold) return ~CrcRun(0xFFFFFFFFu, p, n);

    // Four lanes over four quarters, one word of each per step: four
    // independent chains keep the processor busy where one would wait on
    // its table reads. The lanes' CRCs are then joined.
    const size_t quarter = (n / 4) & ~size_t{3};
    const unsigned char* q1 = p + quarter;
    const unsigned char* q2 = q1 + quarter;
    const unsigned char* q3 = q2 + quarter;
    uint32_t c0 = 0xFFFFFFFFu, c1 = 0xFFFFFFFFu, c2 = 0xFFFFFFFFu, c3 = 0xFFFFFFFFu;
    for (size_t i = 0; i < quarter; i += 4) {
        c0 = CrcWord(c0, LoadLe32(p + i));
        c1 = CrcWord(c1, LoadLe32(q1 + i));
        c2 = CrcWord(c2, LoadLe32(q2 + i));
        c3 = CrcWord(c3, LoadLe32(q3 + i));
    }
    const size_t lastLength = n - 3 * quarter;
    c3 = CrcRun(c3, q3 + quarter, lastLength - quarter);
    uint32_t crc = CrcCombine(~c0, ~c1, quarter);
    crc = CrcCombine(crc, ~c2, quarter);
    return CrcCombine(crc, ~c3, lastLength);
}

uint32_t Dobbs(const unsigned char* data, uint32_t n) {
    uint32_t a = 0x9E3779B9u;
    uint32_t b = 0x9E3779B9u;
    uint32_t c = 0;
    uint32_t left = n;
    const unsigned char* p = data;
    while (left >= 12) {
        a += LoadLe32(p);
        b += LoadLe32(p + 4);
        c += LoadLe32(p + 8);
        Mix(a, b, c);
        p += 12;
        left -= 12;
    }
    c += n;
    // The tail's bytes 8-10 go to c above its low byte, which holds the length.
    switch (left) {
    case 11: c += static_cast<uint32_t>(p[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(p[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<uint32_t>(p[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(p[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(p[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(p[5]) << 8; [[fallthrough]];
    case 5: b += p[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(p[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
    case 1: a += p[0]; break;
    default: break;
    }
    Mix(a, b, c);
    return c;
}

uint32_t Fast(const unsigned char* data, uint32_t n) {
    if (data == nullptr || n == 0) return 0;
    uint32_t h = n;
    const unsigned char* p = data;
    uint32_t blocks = n / 4;
    for (; blocks >= 8; blocks -= 8, p += 32) {
        h = FastBlock(h, p);
        h = FastBlock(h, p + 4);
        h = FastBlock(h, p + 8);
        h = FastBlock(h, p + 12);
        h = FastBlock(h, p + 16);
        h = FastBlock(h, p + 20);
        h = FastBlock(h, p + 24);
        h = FastBlock(h, p + 28);
    }
    for (; blocks > 0; --blocks, p += 4) h = FastBlock(h, p);
    switch (n & 3) {
    case 3:
        h += LoadBe16(p);
        h ^= h << 16;
        h ^= static_cast<uint32_t>(p[2]) << 18;
        h += h >> 11;
        break;
    case 2:
        h += LoadBe16(p);
        h ^= h << 11;
        h += h >> 17;
        break;
    case 1:
        h += p[0];
        h ^= h << 10;
        h += h >> 1;
        break;
    default:
        break;
    }
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 2;
    h += h >> 15;
    h ^= h << 10;
    return h;
}

}  // namespace Hash

}  // namespace Vorn
