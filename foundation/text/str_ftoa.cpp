// The formatter's float conversion and its constant tables. Fixed notation
// only: the value plus 10^-(precision+1) is written truncated, digit by
// digit, and trailing fraction zeros are dropped down to one. Pure functions.
#include <cmath>
#include <cstring>

#include "foundation/text/str_format.h"

namespace Vorn::Str::Private {

const double g_powerMap[65] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25,
    1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38,
    1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51,
    1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63, 1e64};

const double g_fractMap[65] = {
    1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
    1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22,
    1e-23, 1e-24, 1e-25, 1e-26, 1e-27, 1e-28, 1e-29, 1e-30, 1e-31, 1e-32, 1e-33,
    1e-34, 1e-35, 1e-36, 1e-37, 1e-38, 1e-39, 1e-40, 1e-41, 1e-42, 1e-43, 1e-44,
    1e-45, 1e-46, 1e-47, 1e-48, 1e-49, 1e-50, 1e-51, 1e-52, 1e-53, 1e-54, 1e-55,
    1e-56, 1e-57, 1e-58, 1e-59, 1e-60, 1e-61, 1e-62, 1e-63, 1e-64, 0.0};

namespace {

char* WriteWord(char* buffer, int size, const char* word) {
    const int length = static_cast<int>(std::strlen(word));
    if (size < length + 1) return buffer;
    std::memcpy(buffer, word, static_cast<size_t>(length) + 1);
    return buffer + length;
}

// One decimal digit of value at the given power: truncated and kept in 0..9
// (rounding of the running remainder may leave it a hair outside).
int DigitAt(double value, double power) {
    const double q = value / power;
    if (!(q > 0.0)) return 0;
    if (q >= 9.0) return 9;
    return static_cast<int>(q);
}

}  // namespace

const unsigned char g_upperCaseMap[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xF0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xF7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xFE, 0xFF,
};

template <>
char* FtoA<double, char>(double value, char* buffer, int size, int precision) {
    if (buffer == nullptr || size <= 0) return buffer;
    if (std::isnan(value)) return WriteWord(buffer, size, "nan");
    if (std::isinf(value)) return WriteWord(buffer, size, "inf");
    if (std::fabs(value) > g_powerMap[64]) return WriteWord(buffer, size, "toobig");

    if (precision < 0) precision = 0;
    if (precision > 64) precision = 64;
    const bool negative = value < 0.0;
    if (negative) value = -value;
    value += g_fractMap[precision];

    int integerDigits = 0;
    while (integerDigits <= 64 && value >= g_powerMap[integerDigits]) ++integerDigits;

    // Room for the digits: the point and the terminator are kept back, and
    // the leading '0' when there is no integer digit.
    int room = size - (integerDigits == 0 ? 3 : 2);
    char* out = buffer;
    if (negative && room > 0) {
        *out++ = '-';
        --room;
    }
    if (integerDigits + precision > room) {
        *out = '\0';
        return out;
    }

    double integerPart = 0.0;
    double remainder = value;
    if (integerDigits == 0) *out++ = '0';
    for (int k = integerDigits - 1; k >= 0; --k) {
        const int digit = DigitAt(remainder, g_powerMap[k]);
        remainder -= digit * g_powerMap[k];
        integerPart += digit * g_powerMap[k];
        *out++ = static_cast<char>('0' + digit);
    }
    if (precision > 0) {
        *out++ = '.';
        char* const firstDecimal = out;
        double fraction = (value - integerPart) * g_powerMap[precision];
        for (int k = precision - 1; k >= 0; --k) {
            const int digit = DigitAt(fraction, g_powerMap[k]);
            fraction -= digit * g_powerMap[k];
            *out++ = static_cast<char>('0' + digit);
        }
        while (out - firstDecimal > 1 && out[-1] == '0') --out;
    }
    *out = '\0';
    return out;
}

}  // namespace Vorn::Str::Private
