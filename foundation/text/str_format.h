// The library's own bounded formatter: a printf-like language with fixed-
// notation floats by its own conversion, vectors (%v) and matrices (%m).
// Reentrant and allocation-free; callable from any thread.
//
// Differences from the C library a caller sees: floats never use exponents,
// trailing fraction zeros are dropped (at least one digit stays), a small
// bias replaces rounding, %o writes decimal, %p writes at least eight
// upper-case hexadecimal digits, %l reads the host's long, and unknown
// conversions print their own letter.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Vorn {

namespace StrFormat {

// Returns the length of the whole output, whether or not it fitted; the
// buffer gets at most size - 1 characters and a terminating zero (nothing
// when size is 0). A null format is the empty format.
int snprintf(char* buffer, uint32_t size, const char* format, ...);
int vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);

// What differs between the library's editions (the sound engine carries one
// of its own): everything else of the language is shared.
struct Dialect {
    bool vectorAndMatrix;     // %v and %m; without them the letter is printed
    bool octalIsOctal;        // %o in base 8; else it writes decimal
    bool longIs32Bits;        // %l, %D, %U, %O read 32 bits; else the host's long
    bool zeroPadsCharacters;  // the 0 flag pads %c too
};
inline constexpr Dialect kVornDialect{true, false, false, true};
int vsnprintfDialect(char* buffer, uint32_t size, const char* format, va_list args, const Dialect& dialect);

}  // namespace StrFormat

namespace Str::Private {

// 10^0 ... 10^64.
extern const double g_powerMap[65];
// Entry p is 10^-(p+1), the bias added before writing p decimals; entry 64 is 0.
extern const double g_fractMap[65];
// Upper case of a byte: 'a'-'z', 0xE0-0xEF, 0xF1-0xF6 and 0xF8-0xFD move
// 0x20 down; every other byte maps to itself.
extern const unsigned char g_upperCaseMap[256];

// Writes value in fixed notation with at most `precision` decimals (0 to 64)
// into buffer of `size` bytes: "nan", "inf", "toobig" (above 10^64), or the
// empty text when the digits do not fit. Returns the terminating zero's
// position; with no room even for the terminator nothing is written and the
// buffer is returned.
template <class T, class C>
C* FtoA(T value, C* buffer, int size, int precision);
template <>
char* FtoA<double, char>(double value, char* buffer, int size, int precision);

}  // namespace Str::Private

namespace Private {

constexpr uint32_t kGenStrSize = 128;

// Builds the per-element format of the vector and matrix conversions into a
// 128-byte buffer: `count` directives "%<width>.<precision>f" (fixed) or
// "...g", separated by single spaces, cut at 127 characters.
void GenStr(char* buffer, uint32_t width, uint32_t precision, uint32_t count, bool fixed);

}  // namespace Private

}  // namespace Vorn
