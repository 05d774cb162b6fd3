#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/text/str_format.h"

namespace {

using Vorn::StrFormat::snprintf;

constexpr char kSentinel = 0x7F;

struct Case {
    const char* why;
    std::function<int(char*, uint32_t)> format;
    std::string expected;
};

// Formats into a roomy buffer and checks the text, the returned length and
// that nothing past the terminator was touched.
void CheckCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        char buffer[512];
        std::memset(buffer, kSentinel, sizeof buffer);
        const int length = c.format(buffer, 400);
        EXPECT_EQ(length, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
        EXPECT_EQ(buffer[c.expected.size()], '\0');
        EXPECT_EQ(buffer[c.expected.size() + 1], kSentinel);
    }
}

TEST(StrFormat, IntegersStringsAndOtherConversions) {
    const float vec3[3] = {1.0f, 2.5f, -3.0f};
    CheckCases({
        {"plain text is copied", [](char* b, uint32_t n) { return snprintf(b, n, "abc def"); }, "abc def"},
        {"null format is empty", [](char* b, uint32_t n) { return snprintf(b, n, nullptr); }, ""},
        {"trailing percent prints nothing", [](char* b, uint32_t n) { return snprintf(b, n, "abc%"); }, "abc"},
        {"%o writes decimal", [](char* b, uint32_t n) { return snprintf(b, n, "%o", 8); }, "8"},
        {"#o adds a leading zero", [](char* b, uint32_t n) { return snprintf(b, n, "%#o", 8); }, "08"},
        {"#o of zero keeps one zero", [](char* b, uint32_t n) { return snprintf(b, n, "%#o", 0); }, "0"},
        {"#x prefixes non-zero", [](char* b, uint32_t n) { return snprintf(b, n, "%#x", 255); }, "0xff"},
        {"#x of zero has no prefix", [](char* b, uint32_t n) { return snprintf(b, n, "%#x", 0); }, "0"},
        {"#X upper case prefix", [](char* b, uint32_t n) { return snprintf(b, n, "%#X", 0xBEEF); }, "0XBEEF"},
        {"%p eight upper-case digits",
         [](char* b, uint32_t n) { return snprintf(b, n, "%p", reinterpret_cast<void*>(0x1234)); }, "00001234"},
        {"%p of a wide address keeps every digit",
         [](char* b, uint32_t n) { return snprintf(b, n, "%p", reinterpret_cast<void*>(0xABCDEF012ULL)); },
         "ABCDEF012"},
        {"+05d zeros after the sign", [](char* b, uint32_t n) { return snprintf(b, n, "%+05d", 42); }, "+0042"},
        {"-5d pads on the right", [](char* b, uint32_t n) { return snprintf(b, n, "%-5d|", 42); }, "42   |"},
        {".0d of zero has no digits", [](char* b, uint32_t n) { return snprintf(b, n, "[%.0d]", 0); }, "[]"},
        {"space flag", [](char* b, uint32_t n) { return snprintf(b, n, "% d", 42); }, " 42"},
        {"later space does not undo plus", [](char* b, uint32_t n) { return snprintf(b, n, "%+ d", 42); }, "+42"},
        {"plus after space wins", [](char* b, uint32_t n) { return snprintf(b, n, "% +d", 42); }, "+42"},
        {"precision zeros", [](char* b, uint32_t n) { return snprintf(b, n, "%.4d", -7); }, "-0007"},
        {"zero flag fills the width past the precision",
         [](char* b, uint32_t n) { return snprintf(b, n, "%08.3d", 5); }, "00000005"},
        {"zero flag never drops precision digits",
         [](char* b, uint32_t n) { return snprintf(b, n, "%03.5d", 5); }, "00005"},
        {"zero flag and hex prefix", [](char* b, uint32_t n) { return snprintf(b, n, "%#06x", 10); }, "0x000a"},
        {"apostrophe flag is ignored", [](char* b, uint32_t n) { return snprintf(b, n, "%'d", 1234567); }, "1234567"},
        {"i is d", [](char* b, uint32_t n) { return snprintf(b, n, "%i", -12); }, "-12"},
        {"D reads a long", [](char* b, uint32_t n) { return snprintf(b, n, "%D", -5000000000L); }, "-5000000000"},
        {"U reads an unsigned long",
         [](char* b, uint32_t n) { return snprintf(b, n, "%U", 5000000000UL); }, "5000000000"},
        {"h still reads an int", [](char* b, uint32_t n) { return snprintf(b, n, "%hd", 70000); }, "70000"},
        {"unsigned int", [](char* b, uint32_t n) { return snprintf(b, n, "%u", 4294967295u); }, "4294967295"},
        {"ll minimum", [](char* b, uint32_t n) { return snprintf(b, n, "%lld", LLONG_MIN); },
         "-9223372036854775808"},
        {"llx", [](char* b, uint32_t n) { return snprintf(b, n, "%llx", 0x123456789abcdefULL); }, "123456789abcdef"},
        {"star width", [](char* b, uint32_t n) { return snprintf(b, n, "%*d", 4, 7); }, "   7"},
        {"negative star width left-justifies",
         [](char* b, uint32_t n) { return snprintf(b, n, "%*d|", -4, 7); }, "7   |"},
        {"star precision", [](char* b, uint32_t n) { return snprintf(b, n, "%.*d", 3, 7); }, "007"},
        {"char with width", [](char* b, uint32_t n) { return snprintf(b, n, "%3c", 'A'); }, "  A"},
        {"percent takes the width", [](char* b, uint32_t n) { return snprintf(b, n, "%3%"); }, "  %"},
        {"percent ignores zero pad", [](char* b, uint32_t n) { return snprintf(b, n, "%03%"); }, "  %"},
        {"string", [](char* b, uint32_t n) { return snprintf(b, n, "<%s>", "hello"); }, "<hello>"},
        {"null string is empty",
         [](char* b, uint32_t n) { return snprintf(b, n, "<%s>", static_cast<const char*>(nullptr)); }, "<>"},
        {"string precision", [](char* b, uint32_t n) { return snprintf(b, n, "%.2s", "abc"); }, "ab"},
        {"string ignores zero pad", [](char* b, uint32_t n) { return snprintf(b, n, "%05s", "ab"); }, "   ab"},
        {"string left-justified", [](char* b, uint32_t n) { return snprintf(b, n, "%-4s|", "ab"); }, "ab  |"},
        {"unknown conversion prints itself", [](char* b, uint32_t n) { return snprintf(b, n, "%q"); }, "q"},
        {"no exponent form", [](char* b, uint32_t n) { return snprintf(b, n, "%e"); }, "e"},
        {"unknown conversion has no fill", [](char* b, uint32_t n) { return snprintf(b, n, "%5q|"); }, "q|"},
        {"vector of floats",
         [&vec3](char* b, uint32_t n) { return snprintf(b, n, "%v3f", vec3); }, "1.0 2.5 -3.0"},
        {"unsupported vector size prints nothing but takes its argument",
         [&vec3](char* b, uint32_t n) { return snprintf(b, n, "%v5f|%d", vec3, 7); }, "|7"},
    });
}

TEST(StrFormat, FloatsAreFixedTruncatedAfterABias) {
    CheckCases({
        {"width and precision", [](char* b, uint32_t n) { return snprintf(b, n, "%5.2f", 3.14159); }, " 3.14"},
        {"trailing zeros drop to one", [](char* b, uint32_t n) { return snprintf(b, n, "%f", 2.0); }, "2.0"},
        {"1.2 with three decimals", [](char* b, uint32_t n) { return snprintf(b, n, "%.3f", 1.2); }, "1.2"},
        {"plus flag", [](char* b, uint32_t n) { return snprintf(b, n, "%+f", 1.5); }, "+1.5"},
        {"space flag also gives plus", [](char* b, uint32_t n) { return snprintf(b, n, "% f", 1.5); }, "+1.5"},
        {"no sign for zero", [](char* b, uint32_t n) { return snprintf(b, n, "%+f", 0.0); }, "0.0"},
        {"negative fraction", [](char* b, uint32_t n) { return snprintf(b, n, "%f", -0.25); }, "-0.25"},
        {"above 10^64", [](char* b, uint32_t n) { return snprintf(b, n, "%f", 1e65); }, "toobig"},
        {"negative above 10^64", [](char* b, uint32_t n) { return snprintf(b, n, "%f", -1e65); }, "toobig"},
        {"infinity", [](char* b, uint32_t n) {
             return snprintf(b, n, "%f", std::numeric_limits<double>::infinity()); }, "inf"},
        {"negative infinity", [](char* b, uint32_t n) {
             return snprintf(b, n, "%f", -std::numeric_limits<double>::infinity()); }, "inf"},
        {"not a number", [](char* b, uint32_t n) {
             return snprintf(b, n, "%f", std::numeric_limits<double>::quiet_NaN()); }, "nan"},
        {"zero pad goes before the sign", [](char* b, uint32_t n) { return snprintf(b, n, "%06.1f", -1.5); },
         "00-1.5"},
        {"bias instead of rounding", [](char* b, uint32_t n) { return snprintf(b, n, "%.0f", 2.7); }, "2"},
        {"0.1 survives its binary value", [](char* b, uint32_t n) { return snprintf(b, n, "%f", 0.1); }, "0.1"},
        {"g has eight decimals", [](char* b, uint32_t n) { return snprintf(b, n, "%g", 1.0 / 3.0); },
         "0.33333333"},
        {"G is g", [](char* b, uint32_t n) { return snprintf(b, n, "%G", 0.5); }, "0.5"},
        {"precision above 64 is cut to 64", [](char* b, uint32_t n) { return snprintf(b, n, "%.70f", 2.0); },
         "2.0"},
        {"negative star precision means none",
         [](char* b, uint32_t n) { return snprintf(b, n, "%.*f", -1, 1.0 / 3.0); }, "0.333333"},
        {"10^64 has 65 integer digits", [](char* b, uint32_t n) { return snprintf(b, n, "%.1f", 1e64); },
         "1" + std::string(64, '0') + ".0"},
        {"left-justified float", [](char* b, uint32_t n) { return snprintf(b, n, "%-6.1f|", 2.5); }, "2.5   |"},
    });
}

TEST(StrFormat, VectorsAndMatricesAreWrittenRowByRow) {
    const float m22[4] = {1, 2, 3, 4};
    const float m33[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float m34[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const double m44[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const double v2d[2] = {0.5, -1.25};
    const float v4f[4] = {1.25f, 2, 0, -1};
    CheckCases({
        {"2x2 floats", [&](char* b, uint32_t n) { return snprintf(b, n, "%m22f", m22); }, "1.0 3.0 2.0 4.0"},
        {"3x3 floats", [&](char* b, uint32_t n) { return snprintf(b, n, "%m33f", m33); },
         "1.0 4.0 7.0 2.0 5.0 8.0 3.0 6.0 9.0"},
        {"3 rows of 4", [&](char* b, uint32_t n) { return snprintf(b, n, "%m34f", m34); },
         "0.0 3.0 6.0 9.0 1.0 4.0 7.0 10.0 2.0 5.0 8.0 11.0"},
        {"4x4 doubles put the translation in the last column",
         [&](char* b, uint32_t n) { return snprintf(b, n, "%m44d", m44); },
         "1.0 0.0 0.0 5.0 0.0 1.0 0.0 6.0 0.0 0.0 1.0 7.0 0.0 0.0 0.0 1.0"},
        {"unsupported matrix prints nothing", [&](char* b, uint32_t n) { return snprintf(b, n, "[%m23f]", m34); },
         "[]"},
        {"unsupported element letter prints nothing",
         [&](char* b, uint32_t n) { return snprintf(b, n, "[%v2x]", v2d); }, "[]"},
        {"vector of doubles", [&](char* b, uint32_t n) { return snprintf(b, n, "%v2d", v2d); }, "0.5 -1.25"},
        {"precision goes to every element", [&](char* b, uint32_t n) { return snprintf(b, n, "%.1v4f", v4f); },
         "1.2 2.0 0.0 -1.0"},
        {"width goes to every element", [&](char* b, uint32_t n) { return snprintf(b, n, "%6.1v2f", v4f); },
         "   1.2    2.0"},
        {"null vector prints nothing",
         [&](char* b, uint32_t n) { return snprintf(b, n, "[%v3f]", static_cast<const float*>(nullptr)); }, "[]"},
        {"text around a vector", [&](char* b, uint32_t n) { return snprintf(b, n, "p=(%v2d)!", v2d); },
         "p=(0.5 -1.25)!"},
    });
}

TEST(StrFormat, NeverWritesPastTheSizeGiven) {
    const std::string full = "key=00042|ff  |1.0" + std::string(40, ' ') + "|";
    for (uint32_t size = 0; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        char buffer[128];
        std::memset(buffer, kSentinel, sizeof buffer);
        const int length = snprintf(buffer, size, "%s=%05d|%-4x|%.2f%40s|", "key", 42, 255, 1.005, "");
        EXPECT_EQ(length, static_cast<int>(full.size()));
        if (size > 0) {
            const size_t kept = std::min<size_t>(size - 1, full.size());
            EXPECT_EQ(std::string(buffer, kept), full.substr(0, kept));
            EXPECT_EQ(buffer[kept], '\0');
        }
        for (size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], kSentinel) << "byte " << i;
    }
    char small[4];
    EXPECT_EQ(snprintf(small, sizeof small, "%d", 12345), 5);
    EXPECT_STREQ(small, "123");
}

TEST(StrFormat, AZeroCharacterIsWrittenAndCounted) {
    char buffer[8];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(snprintf(buffer, sizeof buffer, "a%cb", 0), 3);
    EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\0", 4));
}

TEST(StrFormat, HugeWidthsAreCountedButBounded) {
    char buffer[16];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(snprintf(buffer, 8, "%*d", 100000, 1), 100000);
    EXPECT_STREQ(buffer, "       ");
    EXPECT_EQ(buffer[8], kSentinel);
    EXPECT_EQ(snprintf(buffer, 8, "%.100000d", 1), 100000);
    EXPECT_STREQ(buffer, "0000000");
}

TEST(FtoA, ShortBuffersGiveTheEmptyTextOrNothing) {
    using Vorn::Str::Private::FtoA;
    struct Row {
        const char* why;
        double value;
        int size;
        int precision;
        const char* expected;  // null: nothing written
    };
    const Row rows[] = {
        {"fits exactly", 3.5, 4, 1, "3.5"},
        {"one byte short", 3.5, 3, 1, ""},
        {"leading zero needs its room", 0.5, 4, 1, "0.5"},
        {"leading zero one short", 0.5, 3, 1, ""},
        {"sign kept when the digits do not fit", -12.5, 5, 1, "-"},
        {"nan needs four bytes", std::nan(""), 4, 6, "nan"},
        {"nan with three bytes writes nothing", std::nan(""), 3, 6, nullptr},
        {"toobig needs seven bytes", 2e64 * 10, 7, 6, "toobig"},
        {"toobig with six writes nothing", 2e64 * 10, 6, 6, nullptr},
        {"precision above 64 is cut", 2.0, 100, 90, "2.0"},
        {"negative precision is 0", 7.5, 8, -3, "7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        char buffer[128];
        std::memset(buffer, kSentinel, sizeof buffer);
        char* end = FtoA(row.value, buffer, row.size, row.precision);
        if (row.expected == nullptr) {
            EXPECT_EQ(end, buffer);
            EXPECT_EQ(buffer[0], kSentinel);
        } else {
            EXPECT_STREQ(buffer, row.expected);
            EXPECT_EQ(end, buffer + std::strlen(row.expected));
        }
        EXPECT_EQ(buffer[row.size], kSentinel);
    }
}

TEST(GenStr, BuildsThePerElementFormat) {
    char buffer[Vorn::Private::kGenStrSize];
    Vorn::Private::GenStr(buffer, 8, 3, 3, true);
    EXPECT_STREQ(buffer, "%8.3f %8.3f %8.3f");
    Vorn::Private::GenStr(buffer, 0, 8, 2, false);
    EXPECT_STREQ(buffer, "%0.8g %0.8g");
    Vorn::Private::GenStr(buffer, 100, 64, 16, true);
    EXPECT_EQ(std::strlen(buffer), Vorn::Private::kGenStrSize - 1);
}

TEST(StrFormatTables, UpperCaseMapMovesOnlyLetters) {
    const auto& map = Vorn::Str::Private::g_upperCaseMap;
    const struct {
        unsigned char in, out;
    } rows[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'{', '{'}, {0xE0, 0xC0}, {0xEF, 0xCF}, {0xF0, 0xF0},
                {0xF1, 0xD1}, {0xF6, 0xD6}, {0xF7, 0xF7}, {0xF8, 0xD8}, {0xFD, 0xDD}, {0xFE, 0xFE}, {0xFF, 0xFF}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.in));
        EXPECT_EQ(map[row.in], row.out);
    }
    EXPECT_EQ(Vorn::Str::Private::g_powerMap[64], 1e64);
    EXPECT_EQ(Vorn::Str::Private::g_fractMap[0], 0.1);
    EXPECT_EQ(Vorn::Str::Private::g_fractMap[64], 0.0);
}

}  // namespace
