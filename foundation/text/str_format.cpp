// The formatter's scanner and output. One directive at a time: its text is
// built in a 256-byte conversion buffer (strings are written from their own
// storage), then written with its fill and inserted zeros into the bounded
// output. All state is on the caller's stack.
#include "foundation/text/str_format.h"

#include <climits>
#include <cstring>

namespace Vorn {

namespace {

// Turns a format and its arguments into bounded text. Format scans the directives, fills a
// Directive for each and hands it to a formatter, which describes its text as a Piece; Emit adds
// padding and passes it to the Sink. The argument source is a template parameter, so the same
// scanner serves a va_list and an array of doubles. Vectors and matrices use this: they generate a
// format for their elements and run the scanner a second time over it.
constexpr int kConversionSize = 256;
constexpr int kMaxFtoAPrecision = 64;
// Widths and precisions read from digits stop growing here; the output of one
// directive is bounded by its buffer anyway.
constexpr int kMaxNumber = 1 << 24;

// The bounded output: counts every character, stores while there is room for
// it and the terminator.
class Sink {
public:
    // A null buffer counts as size 0, so a call can measure the length without storing anything.
    Sink(char* buffer, uint32_t size) : m_buffer(buffer), m_size(buffer ? size : 0) {}

    void Put(const char* text, size_t n) {
        // Returns before text is touched, which lets a null %s argument arrive here with length 0.
        if (n == 0) return;
        const size_t room = Room();
        if (room > 0) std::memcpy(m_buffer + m_count, text, n < room ? n : room);
        m_count += n;
    }
    void Fill(char c, size_t n) {
        const size_t room = Room();
        if (room > 0) std::memset(m_buffer + m_count, c, n < room ? n : room);
        m_count += n;
    }
    // Ends the text and returns the full length, not the stored one: "hello" into 4 bytes stores
    // "hel" and returns 5, so a result not below the size means truncation. With size 0 nothing is
    // written, not even the terminator.
    int Finish() {
        if (m_size > 0) m_buffer[m_count < m_size - 1 ? m_count : m_size - 1] = '\0';
        return m_count > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(m_count);
    }

private:
    size_t Room() const {
        // Tested before the subtraction, since the count goes on growing past the size and the
        // unsigned difference would wrap to a huge room.
        if (m_size == 0 || m_count >= m_size - 1) return 0;
        return static_cast<size_t>(m_size - 1 - m_count);
    }

    char* m_buffer;
    uint64_t m_size;
    uint64_t m_count = 0;
};

// Arguments from a va_list.
class VaArgs {
public:
    // Works on a copy, so the caller's list is not advanced by the formatting and the destructor
    // ends only the copy.
    explicit VaArgs(va_list args) { va_copy(m_args, args); }
    ~VaArgs() { va_end(m_args); }
    VaArgs(const VaArgs&) = delete;
    VaArgs& operator=(const VaArgs&) = delete;

    int Int() { return va_arg(m_args, int); }
    // The length code must select the exact type the caller passed, or this and all later
    // arguments are misread. An 'h' argument has been promoted to int by the call, so it shares
    // the last case.
    long long Signed(int length) {
        if (length == 3) return va_arg(m_args, int32_t);
        if (length == 2) return va_arg(m_args, long long);
        if (length == 1) return va_arg(m_args, long);
        return va_arg(m_args, int);
    }
    unsigned long long Unsigned(int length) {
        if (length == 3) return va_arg(m_args, uint32_t);
        if (length == 2) return va_arg(m_args, unsigned long long);
        if (length == 1) return va_arg(m_args, unsigned long);
        return va_arg(m_args, unsigned int);
    }
    double Double() { return va_arg(m_args, double); }
    const void* Pointer() { return va_arg(m_args, const void*); }

private:
    va_list m_args;
};

// Arguments from an array of doubles: the elements of a vector or matrix,
// read by the per-element format that GenStr builds (only f and g
// directives). Anything else reads as zero.
class DoubleArgs {
public:
    DoubleArgs(const double* values, int count) : m_values(values), m_count(count) {}

    int Int() { return 0; }
    long long Signed(int) { return 0; }
    unsigned long long Unsigned(int) { return 0; }
    double Double() { return m_next < m_count ? m_values[m_next++] : 0.0; }
    const void* Pointer() { return nullptr; }

private:
    const double* m_values;
    int m_count;
    int m_next = 0;
};

struct Directive {
    bool left = false;
    bool zeroPad = false;
    bool sign = false;
    bool signIsSpace = false;
    bool alternate = false;
    int width = 0;
    int precision = 0;
    // Keeps an explicit precision of 0 apart from none at all: the first suppresses the digits of
    // a zero integer, the second selects the conversion's default.
    bool hasPrecision = false;
    int length = 0;  // 0 none or 'h', 1 'l', 2 "ll", 3 'l' read as 32 bits
    char conversion = 0;
};

// The text of one directive: `n` characters in `text`, of which the first
// `prefix` are sign and "0x"; `zeros` zeros go after the prefix.
struct Piece {
    const char* text = nullptr;
    size_t n = 0;
    size_t prefix = 0;
    size_t zeros = 0;
    bool zeroFill = false;
};

// Writes fill, prefix, zeros and the remaining text in that order, or puts the fill last for left
// alignment, where it is always spaces. A text as wide as the field or wider is written whole,
// never cut.
void Emit(Sink& sink, const Directive& d, const Piece& piece) {
    const int64_t fill = static_cast<int64_t>(d.width) - static_cast<int64_t>(piece.n) -
                         static_cast<int64_t>(piece.zeros);
    if (!d.left && fill > 0) sink.Fill(piece.zeroFill ? '0' : ' ', static_cast<size_t>(fill));
    if (piece.zeros > 0) {
        sink.Put(piece.text, piece.prefix);
        sink.Fill('0', piece.zeros);
        sink.Put(piece.text + piece.prefix, piece.n - piece.prefix);
    } else {
        sink.Put(piece.text, piece.n);
    }
    if (d.left && fill > 0) sink.Fill(' ', static_cast<size_t>(fill));
}

int ReadNumber(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        // The test precedes the multiplication, so the value stays below 168 million and cannot
        // overflow. Further digits are skipped but still consumed: "99999999999" reads as
        // 99999999.
        if (value < kMaxNumber) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

// Digits of value in the given base into the end of `out` (64 bytes);
// returns the first digit.
char* MakeDigits(unsigned long long value, unsigned base, bool upper, char* end) {
    // Writes backwards from end, and the caller must leave room before it; 64 bits need at most 22
    // digits, in octal. Zero produces no digits, so callers add a "0" where they want one.
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    while (value != 0) {
        *--p = digits[value % base];
        value /= base;
    }
    return p;
}

template <class Args>
void FormatInteger(Sink& sink, const Directive& d, Args& args, char* buffer, const StrFormat::Dialect& dialect) {
    bool negative = false;
    unsigned long long magnitude = 0;
    unsigned base = 10;
    bool upper = false;
    // The default of 1 makes a plain zero print as "0", while an explicit precision of 0 prints no
    // digit for it.
    int precision = d.hasPrecision ? d.precision : 1;
    switch (d.conversion) {
    case 'd': {
        const long long v = args.Signed(d.length);
        negative = v < 0;
        // Negation is done in unsigned arithmetic because the most negative long long has no
        // positive counterpart.
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        break;
    }
    case 'p':
        magnitude = reinterpret_cast<uintptr_t>(args.Pointer());
        base = 16;
        upper = true;
        // Pointers show at least 8 digits, so a null pointer prints as 00000000 unless a larger
        // precision is given.
        if (precision < 8) precision = 8;
        break;
    default:
        magnitude = args.Unsigned(d.length);
        if (d.conversion == 'x' || d.conversion == 'X') base = 16;
        // Without octalIsOctal the base stays 10, so the directive prints decimal digits.
        if (d.conversion == 'o' && dialect.octalIsOctal) base = 8;
        upper = d.conversion == 'X';
        break;
    }

    char digitsBuffer[64];
    char* const end = digitsBuffer + sizeof digitsBuffer;
    const char* first = MakeDigits(magnitude, base, upper, end);
    size_t digitCount = static_cast<size_t>(end - first);
    if (magnitude == 0 && precision != 0) {
        first = "0";
        digitCount = 1;
    }
    // The alternate form gets its leading zero by raising the precision: 8 gives "10", precision
    // becomes 3 and the output is "010". A text that already starts with 0 is left alone.
    if (d.conversion == 'o' && d.alternate && !(digitCount > 0 && first[0] == '0') &&
        precision < static_cast<int>(digitCount) + 1) {
        precision = static_cast<int>(digitCount) + 1;
    }

    size_t prefix = 0;
    if (negative) {
        buffer[prefix++] = '-';
    } else if (d.conversion == 'd' && d.sign) {
        buffer[prefix++] = d.signIsSpace ? ' ' : '+';
    }
    if ((d.conversion == 'x' || d.conversion == 'X') && d.alternate && magnitude != 0) {
        buffer[prefix++] = '0';
        buffer[prefix++] = d.conversion;
    }
    std::memcpy(buffer + prefix, first, digitCount);

    Piece piece;
    piece.text = buffer;
    piece.n = prefix + digitCount;
    piece.prefix = prefix;
    if (precision > static_cast<int>(digitCount)) piece.zeros = static_cast<size_t>(precision) - digitCount;
    // The zero flag fills the width with zeros after the prefix; digits the
    // precision asks for are never taken away.
    if (d.zeroPad && !d.left && d.width > static_cast<int>(piece.n + piece.zeros)) {
        // With this the zeros take up the whole width and Emit finds no fill left: %06d of -42 has
        // n 3 and zeros 3, giving "-00042".
        piece.zeros = static_cast<size_t>(d.width) - piece.n;
    }
    Emit(sink, d, piece);
}

template <class Args>
void FormatFloat(Sink& sink, const Directive& d, Args& args, char* buffer) {
    const double value = args.Double();
    // The letter selects only the default precision, 6 for f and 8 for g; all four letters go
    // through the same FtoA call.
    int precision = d.hasPrecision ? d.precision : (d.conversion == 'f' || d.conversion == 'F' ? 6 : 8);
    if (precision > kMaxFtoAPrecision) precision = kMaxFtoAPrecision;
    int n = 0;
    if (d.sign && value > 0.0) buffer[n++] = '+';
    buffer[n] = '\0';
    Str::Private::FtoA(value, buffer + n, kConversionSize - n, precision);
    Piece piece;
    piece.text = buffer;
    piece.n = std::strlen(buffer);
    piece.zeroFill = d.zeroPad;
    Emit(sink, d, piece);
}

// Declared ahead because the calls form a ring: Format, FormatVectorOrMatrix, FormatDoubles,
// Format. It ends after one round, as the generated format holds only f and g directives.
int FormatDoubles(char* out, const char* format, const double* values, int count);

// %v<count><f|d> and %m<rows><columns><f|d>. The characters after v or m are
// part of the directive; `p` is left after them.
template <class Args>
void FormatVectorOrMatrix(Sink& sink, const Directive& d, Args& args, const char*& p, char* buffer) {
    const bool matrix = d.conversion == 'm';
    char shape[3] = {0, 0, 0};
    const int shapeLength = matrix ? 3 : 2;
    for (int i = 0; i < shapeLength && *p != '\0'; ++i) shape[i] = *p++;
    // Taken before the shape is checked, so that a rejected shape still consumes its argument and
    // later directives stay aligned with theirs.
    const void* data = args.Pointer();

    int rows = 0;
    int columns = 1;
    char letter = 0;
    if (matrix) {
        rows = shape[0] - '0';
        columns = shape[1] - '0';
        letter = shape[2];
        const bool supported = (rows == 2 && columns == 2) || (rows == 3 && columns == 3) ||
                               (rows == 3 && columns == 4) || (rows == 4 && columns == 4);
        if (!supported) return;
    } else {
        rows = shape[0] - '0';
        letter = shape[1];
        if (rows < 2 || rows > 4) return;
    }
    if ((letter != 'f' && letter != 'd') || data == nullptr) return;

    const int count = rows * columns;
    double values[16];
    // Memory holds `columns` groups of `rows` values; the text is written row
    // by row, so row r takes the r-th value of every group.
    for (int k = 0; k < count; ++k) {
        const int r = k / columns;
        const int c = k % columns;
        // For a 3 by 4 matrix, k = 5 is row 1, column 1 and reads element 1 + 1 * 3 = 4. A vector
        // has one column, so its elements keep their order.
        const int at = r + c * rows;
        values[k] = letter == 'f' ? static_cast<const float*>(data)[at] : static_cast<const double*>(data)[at];
    }
    const int precision = d.hasPrecision ? d.precision : (letter == 'f' ? 6 : 8);
    char elementFormat[Private::kGenStrSize];
    // Width and precision apply to each element: %6.2v3f becomes "%6.2f %6.2f %6.2f". The flags
    // are not passed on.
    Private::GenStr(elementFormat, static_cast<uint32_t>(d.width), static_cast<uint32_t>(precision),
                    static_cast<uint32_t>(count), letter == 'f');
    // The nested Format has a conversion buffer of its own, so writing into this one does not
    // disturb it.
    const int written = FormatDoubles(buffer, elementFormat, values, count);

    Piece piece;
    piece.text = buffer;
    // The returned length also counts characters that did not fit, so it is limited to what the
    // buffer holds before the terminator.
    piece.n = static_cast<size_t>(written < kConversionSize - 1 ? written : kConversionSize - 1);
    piece.zeroFill = d.zeroPad;
    Emit(sink, d, piece);
}

template <class Args>
void Format(Sink& sink, const char* format, Args& args, const StrFormat::Dialect& dialect) {
    // A null format writes nothing; the caller's Finish still terminates the output.
    if (format == nullptr) return;
    char buffer[kConversionSize];
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') ++p;
            sink.Put(run, static_cast<size_t>(p - run));
            continue;
        }
        ++p;
        Directive d;
        bool plusSeen = false;
        for (;; ++p) {
            if (*p == '-') {
                d.left = true;
            } else if (*p == '0') {
                d.zeroPad = true;
            } else if (*p == '+') {
                d.sign = true;
                d.signIsSpace = false;
                plusSeen = true;
            } else if (*p == ' ') {
                // A plus beats a space in either order: a later plus clears signIsSpace, and a
                // later space is ignored here.
                if (!plusSeen) {
                    d.sign = true;
                    d.signIsSpace = true;
                }
            } else if (*p == '#') {
                d.alternate = true;
            } else if (*p != '\'') {
                break;
            }
        }
        if (*p == '*') {
            ++p;
            const int w = args.Int();
            if (w < 0) {
                d.left = true;
                // A negative width means left alignment. INT_MIN cannot be negated, so it becomes
                // the largest width.
                d.width = w == INT_MIN ? INT_MAX : -w;
            } else {
                d.width = w;
            }
        } else {
            d.width = ReadNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                const int precision = args.Int();
                // A negative precision argument counts as none given, so the conversion's default
                // applies.
                d.hasPrecision = precision >= 0;
                d.precision = precision >= 0 ? precision : 0;
            } else {
                d.hasPrecision = true;
                d.precision = ReadNumber(p);
            }
        }
        if (*p == 'h') {
            ++p;
        } else if (*p == 'l') {
            ++p;
            d.length = 1;
            if (*p == 'l') {
                ++p;
                d.length = 2;
            }
        }
        // Only a single 'l' is narrowed to 32 bits; "ll" remains 64-bit in either dialect.
        if (d.length == 1 && dialect.longIs32Bits) d.length = 3;
        // A format that ends inside a directive stops here, and nothing is written for the
        // unfinished part.
        if (*p == '\0') break;
        d.conversion = *p++;
        // Folds the synonyms so later code sees only d, u and o. The capital forms imply 'l'
        // unless a length was already given.
        switch (d.conversion) {
        case 'i': d.conversion = 'd'; break;
        case 'D': d.conversion = 'd'; if (d.length == 0) d.length = dialect.longIs32Bits ? 3 : 1; break;
        case 'U': d.conversion = 'u'; if (d.length == 0) d.length = dialect.longIs32Bits ? 3 : 1; break;
        case 'O': d.conversion = 'o'; if (d.length == 0) d.length = dialect.longIs32Bits ? 3 : 1; break;
        default: break;
        }

        switch (d.conversion) {
        case '%': {
            Piece piece;
            piece.text = "%";
            piece.n = 1;
            Emit(sink, d, piece);
            break;
        }
        case 'c': {
            buffer[0] = static_cast<char>(args.Int());
            Piece piece;
            piece.text = buffer;
            piece.n = 1;
            piece.zeroFill = d.zeroPad && dialect.zeroPadsCharacters;
            Emit(sink, d, piece);
            break;
        }
        case 's': {
            const char* s = static_cast<const char*>(args.Pointer());
            Piece piece;
            piece.text = s;
            if (s != nullptr) {
                // With a precision, strnlen looks at no more than that many bytes, so the string
                // need not be terminated within them. A null string keeps n at 0 and prints only
                // its fill.
                piece.n = d.hasPrecision ? strnlen(s, static_cast<size_t>(d.precision)) : std::strlen(s);
            }
            Emit(sink, d, piece);
            break;
        }
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
            FormatInteger(sink, d, args, buffer, dialect);
            break;
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            FormatFloat(sink, d, args, buffer);
            break;
        case 'v':
        case 'm':
            if (dialect.vectorAndMatrix) {
                FormatVectorOrMatrix(sink, d, args, p, buffer);
            } else {
                // No argument is taken and the shape characters follow as ordinary text, so "%v3f"
                // prints "v3f".
                sink.Put(&d.conversion, 1);
            }
            break;
        default:
            // An unknown letter is printed alone; its flags and width are dropped and no value is
            // fetched for it.
            sink.Put(&d.conversion, 1);
            break;
        }
    }
}

int FormatDoubles(char* out, const char* format, const double* values, int count) {
    // The sink assumes the full conversion size, so out must have at least kConversionSize bytes.
    Sink sink(out, kConversionSize);
    DoubleArgs args(values, count);
    Format(sink, format, args, StrFormat::kVornDialect);
    return sink.Finish();
}

}  // namespace

namespace StrFormat {

int snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    return vsnprintfDialect(buffer, size, format, args, kVornDialect);
}

int vsnprintfDialect(char* buffer, uint32_t size, const char* format, va_list args, const Dialect& dialect) {
    Sink sink(buffer, size);
    VaArgs source(args);
    Format(sink, format, source, dialect);
    return sink.Finish();
}

}  // namespace StrFormat

namespace Private {

// The caller's buffer must hold kGenStrSize bytes, and a longer format is cut to that. Elements
// are separated by one space, with none after the last.
void GenStr(char* buffer, uint32_t width, uint32_t precision, uint32_t count, bool fixed) {
    Sink sink(buffer, kGenStrSize);
    char number[16];
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) sink.Put(" ", 1);
        sink.Put("%", 1);
        char* first = MakeDigits(width, 10, false, number + sizeof number);
        // MakeDigits gives nothing for zero, so the digit is added by hand. The scanner reads the
        // resulting "%0.6f" as a zero flag with width 0, which causes no fill.
        if (width == 0) *--first = '0';
        sink.Put(first, static_cast<size_t>(number + sizeof number - first));
        sink.Put(".", 1);
        first = MakeDigits(precision, 10, false, number + sizeof number);
        if (precision == 0) *--first = '0';
        sink.Put(first, static_cast<size_t>(number + sizeof number - first));
        sink.Put(fixed ? "f" : "g", 1);
    }
    sink.Finish();
}

}  // namespace Private

}  // namespace Vorn
