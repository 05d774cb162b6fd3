// Reading the SWF subset. Every read is bounded by the tag it belongs to, so
// a field that runs past its tag reads zeros and marks the tag cut; a cut
// tag is dropped whole and named among the skipped.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/flash/swf.h"

namespace swf {

// The result maps a point through this matrix first and through o second, with x' = a*x + c*y + tx
// and y' = b*x + d*y + ty, so swapping the two changes the outcome. With tx = 3 here and an o that
// scales by 2 and moves by 1, r.tx is 2 * 3 + 1 = 7.
Matrix Matrix::Then(const Matrix& o) const {
    Matrix r;
    r.a = o.a * a + o.c * b;
    r.b = o.b * a + o.d * b;
    r.c = o.a * c + o.c * d;
    r.d = o.b * c + o.d * d;
    r.tx = o.a * tx + o.c * ty + o.tx;
    r.ty = o.b * tx + o.d * ty + o.ty;
    return r;
}

// The inverse is built in r and copied out last, so out may point at this very matrix, and a false
// return leaves *out as it was.
bool Matrix::Invert(Matrix* out) const {
    const float det = a * d - b * c;
    // The negated greater-than refuses a NaN determinant along with one near zero.
    if (!(std::fabs(det) > 1e-12f)) return false;
    Matrix r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // The translation is undone through the inverse's own linear part, so r.a to r.d must be set
    // before these two lines.
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    *out = r;
    return true;
}

// Multipliers count 256 as one. This transform acts first, so its add also passes through o's
// multiplier: an add of 100 under a multiplier of 128 and an add of 10 gives 100 * 128 / 256 + 10
// = 60.
ColorTransform ColorTransform::Then(const ColorTransform& o) const {
    ColorTransform r;
    for (int i = 0; i < 4; ++i) {
        // The product is taken in 32 bits and clamped, so strong transforms saturate instead of
        // wrapping when narrowed to int16_t.
        r.mult[i] = static_cast<int16_t>(std::clamp(int32_t(mult[i]) * o.mult[i] / 256, -32768, 32767));
        r.add[i] = static_cast<int16_t>(std::clamp(int32_t(add[i]) * o.mult[i] / 256 + o.add[i], -32768, 32767));
    }
    return r;
}

void ColorTransform::Apply(const uint8_t in[4], uint8_t out[4]) const {
    // A channel of 200 with mult 128 and add 10 gives 110; the clamp keeps sums outside 0 to 255
    // from wrapping in the byte.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(std::clamp(in[i] * mult[i] / 256 + add[i], 0, 255));
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        uint32_t v = c;
        size_t n = 1;
        // The tests against size() keep the lookahead inside the string. A lead byte that is the
        // very last byte matches neither branch and is copied as its own value. In the two-byte
        // case C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        if (c >= 0xE0 && i + 2 < utf8.size()) {
            v = (c & 0x0Fu) << 12 | (uint8_t(utf8[i + 1]) & 0x3Fu) << 6 | (uint8_t(utf8[i + 2]) & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < utf8.size()) {
            v = (c & 0x1Fu) << 6 | (uint8_t(utf8[i + 1]) & 0x3Fu);
            n = 2;
        }
        out.push_back(static_cast<char16_t>(v));
        i += n;
    }
    return out;
}

// A linear search: the first glyph wins when codes repeat, and null means the font lacks the code.
// The pointer refers into glyphs, so it holds only while that vector is unchanged.
const Glyph* Font::Find(uint16_t code) const {
    for (const Glyph& glyph : glyphs) {
        if (glyph.code == code) return &glyph;
    }
    return nullptr;
}

namespace {

// A bit and byte cursor over one tag's bytes.
class Reader {
public:
    // The reader borrows the bytes, which must outlive it and whatever Rest() hands out. Once
    // m_cut is set nothing clears it, so a caller may read many fields and test Cut() once.
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Cut() const { return m_cut; }
    // Counts whole bytes not yet started; unread bits of the current byte are not included.
    size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    size_t Pos() const { return m_pos; }
    // Dropping the leftover bits is enough, because UBits has already moved m_pos past the byte
    // they came from.
    void Align() { m_bitCount = 0; }
    uint8_t U8() {
        Align();
        if (m_pos >= m_size) {
            m_cut = true;
            return 0;
        }
        return m_data[m_pos++];
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    // Bits come out of each byte from the top down: from 0xB0 (1011 0000) three bits give 101,
    // which is 5, and five bits stay for the next call. A width of 0 reads nothing and returns 0.
    uint32_t UBits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (m_bitCount == 0) {
                if (m_pos >= m_size) {
                    m_cut = true;
                    // Bits gathered so far are thrown away, so a cut field reads as 0 and not as a
                    // fragment.
                    return 0;
                }
                m_bits = m_data[m_pos++];
                m_bitCount = 8;
            }
            --m_bitCount;
            v = v << 1 | ((m_bits >> m_bitCount) & 1u);
        }
        return v;
    }
    int32_t SBits(uint32_t n) {
        // Without this return the sign test below would shift by n - 1 with n at 0.
        if (n == 0) return 0;
        const uint32_t v = UBits(n);
        // The top bit of the field is its sign: four bits 1111 become 0xF | ~0xF, which is -1. At
        // 32 bits the value is already complete, and a shift by 32 would be undefined.
        if (n < 32 && (v & (1u << (n - 1))) != 0) return static_cast<int32_t>(v | ~((1u << n) - 1));
        return static_cast<int32_t>(v);
    }
    std::string String() {
        Align();
        std::string s;
        while (m_pos < m_size && m_data[m_pos] != 0) s.push_back(static_cast<char>(m_data[m_pos++]));
        // Running out of bytes before the zero marks the cut, though the characters found are
        // still returned; otherwise the terminator is stepped over so the next field starts after
        // it.
        if (m_pos >= m_size) m_cut = true;
        else ++m_pos;
        return s;
    }
    // Hands over the unread bytes without copying and moves the cursor to the end. An empty
    // remainder gives size 0 and does not count as a cut.
    const uint8_t* Rest(size_t* size) {
        Align();
        *size = Left();
        const uint8_t* p = m_data + std::min(m_pos, m_size);
        m_pos = m_size;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    uint8_t m_bits = 0;
    uint32_t m_bitCount = 0;
    bool m_cut = false;
};

// SWF stores lengths in twips, twenty to a pixel; dividing by this yields pixels.
constexpr float kTwips = 20.0f;

// The first five bits give the width of the four fields, which are stored as both x values and
// then both y values. A single zero byte is therefore a complete empty rect. The cursor may be
// left inside a byte, which the next byte read aligns away.
void ReadRect(Reader& r, float* x0, float* x1, float* y0, float* y1) {
    r.Align();
    const uint32_t n = r.UBits(5);
    *x0 = float(r.SBits(n)) / kTwips;
    *x1 = float(r.SBits(n)) / kTwips;
    *y0 = float(r.SBits(n)) / kTwips;
    *y1 = float(r.SBits(n)) / kTwips;
}

Matrix ReadMatrix(Reader& r) {
    r.Align();
    Matrix m;
    // A clear bit means the pair is absent, and m.a and m.d keep the values Matrix starts with.
    if (r.UBits(1) != 0) {
        const uint32_t n = r.UBits(5);
        // Scale and skew are 16.16 fixed point, so a raw 32768 is 0.5.
        m.a = float(r.SBits(n)) / 65536.0f;
        m.d = float(r.SBits(n)) / 65536.0f;
    }
    if (r.UBits(1) != 0) {
        const uint32_t n = r.UBits(5);
        // b is stored before c; reading them the other way round would turn rotations backwards.
        m.b = float(r.SBits(n)) / 65536.0f;
        m.c = float(r.SBits(n)) / 65536.0f;
    }
    // The translation has no presence bit. Its width is read in every case, and a width of 0 makes
    // both terms 0.
    const uint32_t n = r.UBits(5);
    m.tx = float(r.SBits(n)) / kTwips;
    m.ty = float(r.SBits(n)) / kTwips;
    r.Align();
    return m;
}

ColorTransform ReadColorTransform(Reader& r, bool alpha) {
    r.Align();
    ColorTransform t;
    // The flag for the add terms comes first, yet the multiply terms are stored first, so the
    // flags and the loops below run in opposite orders.
    const bool hasAdd = r.UBits(1) != 0;
    const bool hasMult = r.UBits(1) != 0;
    const uint32_t n = r.UBits(4);
    // Without alpha the fourth multiplier and add are not in the data and keep their defaults.
    const int count = alpha ? 4 : 3;
    if (hasMult) {
        for (int i = 0; i < count; ++i) t.mult[i] = static_cast<int16_t>(r.SBits(n));
    }
    if (hasAdd) {
        for (int i = 0; i < count; ++i) t.add[i] = static_cast<int16_t>(r.SBits(n));
    }
    r.Align();
    return t;
}

Rgba ReadColour(Reader& r, bool alpha) {
    Rgba c;
    c.r = r.U8();
    c.g = r.U8();
    c.b = r.U8();
    c.a = alpha ? r.U8() : 255;
    return c;
}

// Collects one movie tag by tag. Placements wait in m_frame until a ShowFrame tag moves them into
// the movie, while definitions go straight to m_movie->characters. Finish() must follow the last
// Tag(), since it flushes the waiting frame and writes the skipped list. The movie is borrowed and
// must outlive the parser.
class Parser {
public:
    explicit Parser(Movie* movie) : m_movie(movie) {}
    void Tag(uint16_t code, const uint8_t* data, size_t size);
    void Finish();
    void CutTag() { m_skipped.insert("a tag cut short by the end of the file"); }
    void ShortFile() { m_skipped.insert("the file is shorter than its header says"); }

private:
    // Returns false so that a failing read can note its reason and leave in one statement. Callers
    // that merely note a simplification ignore the result and carry on.
    bool Skip(const char* what) {
        m_skipped.insert(what);
        return false;
    }
    bool ReadFills(Reader& r, int shapeVersion, std::vector<FillStyle>* fills);
    bool ReadLines(Reader& r, int shapeVersion, size_t* count);
    bool ReadRecords(Reader& r, int version, float unit, float flatten, Shape* shape, size_t* lineCount);
    bool DefineShape(Reader& r, int version);
    bool DefineFont(Reader& r, const uint8_t* data, size_t size, int version);
    bool DefineBits(Reader& r, bool alpha);
    bool DefineEditText(Reader& r);
    bool PlaceObject(Reader& r, int version);

    Movie* m_movie;
    std::vector<Place> m_frame;
    // A set, so a reason met many times is named once and the list comes out sorted.
    std::set<std::string> m_skipped;
};

// Appends to fills and does not clear it, which lets ReadRecords add a second list behind the
// first.
bool Parser::ReadFills(Reader& r, int version, std::vector<FillStyle>* fills) {
    uint32_t count = r.U8();
    // From the second shape version on, 0xFF announces a 16-bit count; in version 1 it simply
    // means 255 styles.
    if (count == 0xFF && version >= 2) count = r.U16();
    for (uint32_t i = 0; i < count && !r.Cut(); ++i) {
        FillStyle f;
        const uint8_t type = r.U8();
        if (type == 0x00) {
            f.colour = ReadColour(r, version >= 3);
        } else if (type == 0x10 || type == 0x12 || type == 0x13) {
            // Gradients are read past and drawn as their first colour.
            (void)ReadMatrix(r);
            const uint8_t head = r.U8();
            // The low four bits hold the number of stops. All of them are read, though one colour
            // is kept, because the next style starts after the last stop.
            const uint32_t stops = head & 0x0Fu;
            for (uint32_t s = 0; s < stops; ++s) {
                (void)r.U8();
                const Rgba c = ReadColour(r, version >= 3);
                if (s == 0) f.colour = c;
            }
            // The focal gradient carries one more 16-bit field than the other two kinds.
            if (type == 0x13) (void)r.U16();
            f.kind = FillStyle::Kind::Solid;
            Skip("gradient fills (drawn in their first colour)");
        } else if (type >= 0x40 && type <= 0x43) {
            f.kind = FillStyle::Kind::Bitmap;
            f.bitmap = r.U16();
            f.bitmapMatrix = ReadMatrix(r);
            // Bitmap matrices map texels to twips.
            f.bitmapMatrix.a /= kTwips;
            // A stored scale of 20 becomes 1, one pixel per texel. tx and ty are not divided here
            // because ReadMatrix has already turned them into pixels.
            f.bitmapMatrix.b /= kTwips;
            f.bitmapMatrix.c /= kTwips;
            f.bitmapMatrix.d /= kTwips;
        } else {
            // The length of an unknown style is unknown too, so nothing after it can be located
            // and the shape is given up.
            return Skip("fill styles of unknown kind");
        }
        fills->push_back(f);
    }
    return !r.Cut() || Skip("cut shapes");
}

// Line styles are read to reach what follows them; their number is all that is kept, and
// ReadRecords uses it to decide whether outlines were lost.
bool Parser::ReadLines(Reader& r, int version, size_t* count) {
    uint32_t n = r.U8();
    if (n == 0xFF && version >= 2) n = r.U16();
    for (uint32_t i = 0; i < n && !r.Cut(); ++i) {
        (void)r.U16();
        (void)ReadColour(r, version >= 3);
    }
    *count = n;
    return !r.Cut() || Skip("cut shapes");
}

// The edge records of a shape (or a glyph) until the end record. Coordinates
// are divided by `unit`; curves are flattened into `flatten` pieces per unit
// of their control polygon's length (2 to 32 pieces).
bool Parser::ReadRecords(Reader& r, int version, float unit, float flatten, Shape* shape, size_t* lineCount) {
    // Bit widths of the fill and line indexes in the records below, replaced when a record brings
    // new styles.
    uint32_t fillBits = r.UBits(4);
    uint32_t lineBits = r.UBits(4);
    size_t fillBase = 0;
    float x = 0, y = 0;
    uint16_t fill0 = 0, fill1 = 0;
    bool lines = false;
    // Turns a stored index into a 1-based index over all fills of the shape, with 0 for no fill.
    // After a second list is added behind three fills, fillBase is 3 and a stored 1 becomes 4. An
    // index past the end counts as no fill.
    const auto fillIndex = [&](uint32_t index) -> uint16_t {
        if (index == 0) return 0;
        const size_t at = fillBase + index;
        return at <= shape->fills.size() ? static_cast<uint16_t>(at) : 0;
    };
    // Stores an edge from the pen to the new point and moves the pen. An edge with the same fill
    // on both sides separates nothing and is left out, but the pen must still move or later edges
    // would start in the wrong place.
    const auto add = [&](float x1, float y1) {
        if (shape->edges.size() < kMaxEdges && (fill0 != 0 || fill1 != 0) && fill0 != fill1) {
            shape->edges.push_back({x, y, x1, y1, fill0, fill1});
        }
        x = x1;
        y = y1;
    };
    for (;;) {
        if (r.Cut()) return Skip("cut shapes");
        if (r.UBits(1) == 0) {
            const uint32_t flags = r.UBits(5);
            if (flags == 0) break;
            if ((flags & 1u) != 0) {
                const uint32_t n = r.UBits(5);
                // A move is absolute in the shape's coordinates, unlike the edges below, which are
                // relative to the pen.
                x = float(r.SBits(n)) / unit;
                y = float(r.SBits(n)) / unit;
            }
            if ((flags & 2u) != 0) fill0 = fillIndex(r.UBits(fillBits));
            if ((flags & 4u) != 0) fill1 = fillIndex(r.UBits(fillBits));
            if ((flags & 8u) != 0) lines = lines || r.UBits(lineBits) != 0;
            if ((flags & 16u) != 0) {
                if (version < 2) return Skip("cut shapes");
                // Must be taken before ReadFills appends, so that new indexes count from the end
                // of the old list. The old fills stay in place because stored edges still refer to
                // them.
                fillBase = shape->fills.size();
                if (!ReadFills(r, version, &shape->fills) || !ReadLines(r, version, lineCount)) return false;
                fillBits = r.UBits(4);
                lineBits = r.UBits(4);
            }
            continue;
        }
        const bool straight = r.UBits(1) != 0;
        // The width is stored less two, so the four bits cover 2 to 17.
        const uint32_t n = r.UBits(4) + 2;
        if (straight) {
            float dx = 0, dy = 0;
            // A set bit means both deltas are stored. Otherwise one more bit picks the axis, 1 for
            // vertical and 0 for horizontal, and the other delta stays 0.
            if (r.UBits(1) != 0) {
                dx = float(r.SBits(n)) / unit;
                dy = float(r.SBits(n)) / unit;
            } else if (r.UBits(1) != 0) {
                dy = float(r.SBits(n)) / unit;
            } else {
                dx = float(r.SBits(n)) / unit;
            }
            add(x + dx, y + dy);
        } else {
            // The control point is relative to the pen and the end point is relative to the
            // control point.
            const float cx = x + float(r.SBits(n)) / unit;
            const float cy = y + float(r.SBits(n)) / unit;
            const float ax = cx + float(r.SBits(n)) / unit;
            const float ay = cy + float(r.SBits(n)) / unit;
            // Flattened into pieces short enough for a pixel's error.
            const float length = std::fabs(cx - x) + std::fabs(cy - y) + std::fabs(ax - cx) + std::fabs(ay - cy);
            // A 40-pixel control polygon at 0.25 pieces per pixel makes 10 pieces; the clamp keeps
            // tiny curves at 2 and huge ones at 32.
            const int pieces = std::clamp(int(length * flatten), 2, 32);
            // The start is copied because add() moves x and y while the curve is still being
            // evaluated.
            const float x0 = x, y0 = y;
            for (int i = 1; i <= pieces; ++i) {
                // At the last step t is 1 and u is 0, so the pieces end on the curve's end point
                // and the next edge joins it.
                const float t = float(i) / float(pieces);
                const float u = 1.0f - t;
                add(u * u * x0 + 2 * u * t * cx + t * t * ax, u * u * y0 + 2 * u * t * cy + t * t * ay);
            }
        }
    }
    // DefineFont passes a line count of 0, so glyphs do not raise this note unless their records
    // bring line styles.
    if (lines && *lineCount != 0) Skip("outlines (not drawn)");
    return true;
}

bool Parser::DefineShape(Reader& r, int version) {
    Character ch;
    ch.kind = Character::Kind::ShapeKind;
    Shape& shape = ch.shape;
    const uint16_t id = r.U16();
    ReadRect(r, &shape.xMin, &shape.xMax, &shape.yMin, &shape.yMax);
    r.Align();
    size_t lineCount = 0;
    if (!ReadFills(r, version, &shape.fills) || !ReadLines(r, version, &lineCount)) return false;
    if (!ReadRecords(r, version, kTwips, 0.25f, &shape, &lineCount)) return false;
    // ch is stored after all the parts have succeeded, so a failed shape leaves an earlier
    // character with this id untouched. The other definitions work the same way.
    m_movie->characters[id] = std::move(ch);
    return true;
}

// DefineFont2 and DefineFont3: the name, the glyph outlines (an em is 1024
// units, twenty times that for the third form), the codes and the layout.
bool Parser::DefineFont(Reader& r, const uint8_t* data, size_t size, int version) {
    Character ch;
    ch.kind = Character::Kind::FontKind;
    Font& font = ch.font;
    const uint16_t id = r.U16();
    const uint8_t flags = r.U8();
    (void)r.U8();  // language
    const uint8_t nameLength = r.U8();
    for (uint8_t i = 0; i < nameLength; ++i) {
        const char c = static_cast<char>(r.U8());
        // Zero bytes, such as a terminator counted in the length, are kept out of the name.
        if (c != 0) font.name.push_back(c);
    }
    const uint16_t count = r.U16();
    const bool wideOffsets = (flags & 0x08) != 0, wideCodes = (flags & 0x04) != 0 || version == 3;
    // Glyph offsets count from the start of the offset table itself, so its position is noted
    // before the table is read.
    const size_t tableAt = r.Pos();
    // One entry more than there are glyphs: the last is the offset of the code table and also ends
    // the last glyph.
    std::vector<uint32_t> offsets(size_t(count) + 1);
    for (uint32_t& offset : offsets) offset = wideOffsets ? r.U32() : r.U16();
    if (r.Cut()) return Skip("cut fonts");
    const float unit = version == 3 ? 1024.0f * kTwips : 1024.0f;
    // ReadRecords limits each outline by itself; this sum limits the whole font.
    size_t edges = 0;
    font.glyphs.resize(count);
    for (uint16_t g = 0; g < count; ++g) {
        const size_t from = tableAt + offsets[g], to = tableAt + offsets[g + 1];
        if (from > to || to > size) return Skip("fonts with bad glyph offsets");
        // Each glyph gets its own reader, so a damaged outline cannot run on into its neighbour.
        Reader glyph(data + from, to - from);
        Shape outline;
        // Glyphs carry no fill list. One placeholder fill makes index 1 valid in ReadRecords,
        // which would otherwise turn it into 0 and drop the edges.
        outline.fills.resize(1);
        size_t lineCount = 0;
        if (!ReadRecords(glyph, version, unit, 32.0f, &outline, &lineCount)) return false;
        edges += outline.edges.size();
        if (edges > kMaxEdges) return Skip("fonts of too many edges");
        font.glyphs[g].edges = std::move(outline.edges);
    }
    // Both minimums keep the start inside the tag: an offset beyond the end gives an empty reader,
    // and reading from it marks the cut.
    Reader rest(data + std::min(size, tableAt + offsets[count]), size - std::min(size, tableAt + offsets[count]));
    for (Glyph& glyph : font.glyphs) glyph.code = wideCodes ? rest.U16() : rest.U8();
    if ((flags & 0x80) != 0) {
        font.ascent = float(rest.U16()) / unit;
        font.descent = float(rest.U16()) / unit;
        (void)rest.U16();  // leading
        for (Glyph& glyph : font.glyphs) glyph.advance = float(static_cast<int16_t>(rest.U16())) / unit;
    } else {
        // Without layout data the rightmost point of the outline stands in for the advance.
        for (Glyph& glyph : font.glyphs) {
            for (const Edge& e : glyph.edges) glyph.advance = std::max({glyph.advance, e.x0, e.x1});
        }
    }
    // rest is a separate reader with its own flag, so the earlier test of r does not cover the
    // codes and the layout.
    if (rest.Cut()) return Skip("cut fonts");
    m_movie->characters[id] = std::move(ch);
    return true;
}

bool Parser::DefineBits(Reader& r, bool alpha) {
    const uint16_t id = r.U16();
    const uint8_t format = r.U8();
    const uint16_t width = r.U16();
    const uint16_t height = r.U16();
    if (format != 3 && format != 5) return Skip("15-bit bitmaps");
    uint32_t tableSize = 0;
    // The palette size is stored less one, so 255 means 256 entries.
    if (format == 3) tableSize = uint32_t(r.U8()) + 1;
    // The sides are checked before they size the buffers below.
    if (r.Cut() || width == 0 || height == 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) {
        return Skip("bitmaps of a bad size");
    }
    const uint32_t entry = alpha ? 4 : 3;
    // Palette rows are padded to a multiple of four bytes: width 5 gives (5 + 3) & ~3 = 8. Rows of
    // 32-bit pixels need no padding.
    const uint32_t stride = format == 3 ? (uint32_t(width) + 3u) & ~3u : uint32_t(width) * 4u;
    const uLongf expected = tableSize * entry + uLongf(stride) * height;
    std::vector<uint8_t> raw(expected);
    uLongf got = expected;
    size_t packedSize = 0;
    const uint8_t* packed = r.Rest(&packedSize);
    // The data must inflate to exactly the expected size. Too much makes uncompress fail and too
    // little shows in got, so the indexing below stays inside raw.
    if (uncompress(raw.data(), &got, packed, static_cast<uLong>(packedSize)) != Z_OK || got != expected) {
        return Skip("bitmaps with bad pixel data");
    }
    Character ch;
    ch.kind = Character::Kind::BitmapKind;
    ch.bitmap.width = width;
    ch.bitmap.height = height;
    ch.bitmap.rgba.resize(size_t(width) * height * 4);
    for (uint32_t yy = 0; yy < height; ++yy) {
        for (uint32_t xx = 0; xx < width; ++xx) {
            uint8_t* out = &ch.bitmap.rgba[(size_t(yy) * width + xx) * 4];
            if (format == 3) {
                const uint32_t index = raw[tableSize * entry + yy * stride + xx];
                // An index beyond the palette becomes transparent black instead of reading pixel
                // data as a colour.
                if (index >= tableSize) {
                    std::memset(out, 0, 4);
                    continue;
                }
                const uint8_t* c = &raw[index * entry];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
                out[3] = alpha ? c[3] : 255;
            } else {
                const uint8_t* c = &raw[yy * stride + xx * 4];
                out[3] = alpha ? c[0] : 255;
                // Stored premultiplied: back to straight colour.
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = c[k + 1];
                    // With alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. The minimum catches
                    // colours larger than their alpha, and alpha 0 skips the division and gives 0.
                    out[k] = alpha && out[3] != 0 ? static_cast<uint8_t>(std::min(255u, v * 255u / out[3]))
                                                  : static_cast<uint8_t>(alpha ? 0 : v);
                }
            }
        }
    }
    m_movie->characters[id] = std::move(ch);
    return true;
}

bool Parser::DefineEditText(Reader& r) {
    Character ch;
    ch.kind = Character::Kind::TextKind;
    EditText& t = ch.text;
    const uint16_t id = r.U16();
    ReadRect(r, &t.xMin, &t.xMax, &t.yMin, &t.yMax);
    const uint8_t f0 = r.U8();
    const uint8_t f1 = r.U8();
    const bool hasText = (f0 & 0x80) != 0, hasColour = (f0 & 0x04) != 0, hasMax = (f0 & 0x02) != 0;
    const bool hasFont = (f0 & 0x01) != 0, hasFontClass = (f1 & 0x80) != 0, hasLayout = (f1 & 0x20) != 0;
    if ((f1 & 0x02) != 0) Skip("HTML text (shown as plain)");
    if (hasFont) t.font = r.U16();
    if (hasFontClass) (void)r.String();
    // The height is present after either a font id or a font class name.
    if (hasFont || hasFontClass) t.height = float(r.U16()) / kTwips;
    if (hasColour) t.colour = ReadColour(r, true);
    if (hasMax) (void)r.U16();
    if (hasLayout) {
        t.align = r.U8();
        (void)r.U16();
        (void)r.U16();
        (void)r.U16();
        (void)r.U16();
    }
    // The variable name has no flag and is read even when empty; the initial text follows it.
    t.variable = r.String();
    if (hasText) t.text = r.String();
    if (r.Cut()) return Skip("cut text fields");
    m_movie->characters[id] = std::move(ch);
    return true;
}

bool Parser::PlaceObject(Reader& r, int version) {
    Place p;
    if (version == 1) {
        p.hasCharacter = true;
        p.character = r.U16();
        p.depth = r.U16();
        p.hasMatrix = true;
        p.matrix = ReadMatrix(r);
        // The colour transform has no flag in this form, so leftover bytes are the sign of it.
        // ReadMatrix ends aligned, which makes Left() exact here.
        if (r.Left() != 0) {
            p.hasColour = true;
            p.colour = ReadColorTransform(r, false);
        }
    } else {
        // The flags say which fields exist; those present follow in the order of the tests below,
        // so the tests must not be rearranged.
        const uint8_t flags = r.U8();
        p.depth = r.U16();
        p.move = (flags & 0x01) != 0;
        if ((flags & 0x02) != 0) {
            p.hasCharacter = true;
            p.character = r.U16();
        }
        if ((flags & 0x04) != 0) {
            p.hasMatrix = true;
            p.matrix = ReadMatrix(r);
        }
        if ((flags & 0x08) != 0) {
            p.hasColour = true;
            p.colour = ReadColorTransform(r, true);
        }
        if ((flags & 0x10) != 0) (void)r.U16();
        if ((flags & 0x20) != 0) p.name = r.String();
        // The clip depth is read past after the note.
        if ((flags & 0x40) != 0) Skip("clipping layers (drawn unclipped)"), (void)r.U16();
        if ((flags & 0x80) != 0) Skip("clip actions");
    }
    if (r.Cut()) return Skip("cut placements");
    m_frame.push_back(p);
    return true;
}

// Each tag gets a fresh reader bounded by its size. The handlers' results are dropped because
// their reasons are already in m_skipped.
void Parser::Tag(uint16_t code, const uint8_t* data, size_t size) {
    Reader r(data, size);
    switch (code) {
    case 1:
        if (m_movie->frames.size() < kMaxFrames) m_movie->frames.push_back(std::move(m_frame));
        // Needed when the frame limit is reached: the placements were not moved out and would
        // otherwise pile up into the next frame.
        m_frame.clear();
        return;
    case 2: (void)DefineShape(r, 1); return;
    case 22: (void)DefineShape(r, 2); return;
    case 32: (void)DefineShape(r, 3); return;
    case 20: (void)DefineBits(r, false); return;
    case 36: (void)DefineBits(r, true); return;
    case 37: (void)DefineEditText(r); return;
    case 4: (void)PlaceObject(r, 1); return;
    case 26: (void)PlaceObject(r, 2); return;
    case 5:
    case 28: {
        Place p;
        p.kind = Place::Kind::RemoveKind;
        // The older remove tag stores a character id before the depth; the newer one stores the
        // depth alone.
        if (code == 5) (void)r.U16();
        p.depth = r.U16();
        if (r.Cut()) Skip("cut placements");
        else m_frame.push_back(p);
        return;
    }
    case 9: {
        m_movie->background = ReadColour(r, false);
        return;
    }
    case 43:  // frame labels and file attributes say nothing we draw
    case 69:
    case 77:
        return;
    case 12:
    case 59:
    case 82: Skip("actions"); return;
    // Fonts also get the raw bytes, because their offsets jump about in the tag and the
    // forward-moving reader cannot follow them.
    case 48: (void)DefineFont(r, data, size, 2); return;
    case 75: (void)DefineFont(r, data, size, 3); return;
    case 10: Skip("fonts of the first form"); return;
    case 62:  // font names and alignment zones change nothing we draw
    case 73:
    case 88: return;
    case 11:
    case 33: Skip("static text"); return;
    case 39: Skip("sprites"); return;
    case 6:
    case 21:
    case 35: Skip("JPEG bitmaps"); return;
    case 14:
    case 15:
    case 18:
    case 19:
    case 45: Skip("sounds"); return;
    default: {
        // The code has ten bits, so the text fits easily. Skip copies it into a string, so the
        // local buffer may go.
        char name[32];
        std::snprintf(name, sizeof name, "tag %u", unsigned(code));
        Skip(name);
        return;
    }
    }
}

void Parser::Finish() {
    // Tags after the last ShowFrame make a frame of their own.
    if (!m_frame.empty() && m_movie->frames.size() < kMaxFrames) m_movie->frames.push_back(std::move(m_frame));
    // A parsed movie has at least one frame, even if it is empty.
    if (m_movie->frames.empty()) m_movie->frames.emplace_back();
    for (const std::string& s : m_skipped) {
        if (!m_movie->skipped.empty()) m_movie->skipped += ", ";
        m_movie->skipped += s;
    }
}

}  // namespace

// Fails with *error set when the header or the zlib stream cannot be used. Damage further in still
// returns true, with the losses named in movie->skipped. *movie is reset first, so nothing of an
// earlier parse survives.
bool Parse(const uint8_t* data, size_t size, Movie* movie, std::string* error) {
    *movie = Movie{};
    if (size < 8 || data[1] != 'W' || data[2] != 'S' || (data[0] != 'F' && data[0] != 'C')) {
        *error = "not a SWF file";
        return false;
    }
    const uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                            uint32_t(data[7]) << 24;
    // The length includes the 8 header bytes, so less than 8 would wrap in length - 8, and the
    // upper bound limits what is allocated below.
    if (length < 8 || length > kMaxFileBytes) {
        *error = "SWF length out of range";
        return false;
    }
    std::vector<uint8_t> inflated;
    const uint8_t* body = data + 8;
    size_t bodySize = size - 8;
    if (data[0] == 'C') {
        inflated.resize(length - 8);
        z_stream z{};
        if (inflateInit(&z) != Z_OK) {
            *error = "zlib";
            return false;
        }
        z.next_in = const_cast<Bytef*>(body);
        z.avail_in = static_cast<uInt>(bodySize);
        z.next_out = inflated.data();
        z.avail_out = static_cast<uInt>(inflated.size());
        const int rc = inflate(&z, Z_FINISH);
        const size_t produced = inflated.size() - z.avail_out;
        inflateEnd(&z);
        // A stream that stops early is accepted, and the bytes it did yield are parsed; corrupt
        // data is refused.
        if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {
            *error = "bad zlib stream";
            return false;
        }
        // Trimmed to what came out, so the zeros left in the buffer are not taken for tags.
        inflated.resize(produced);
        body = inflated.data();
        bodySize = inflated.size();
    } else {
        // Bytes beyond the stated length are ignored.
        bodySize = std::min<size_t>(bodySize, length - 8);
    }
    movie->version = data[3];
    Reader head(body, bodySize);
    float x0, x1, y0, y1;
    ReadRect(head, &x0, &x1, &y0, &y1);
    const uint16_t rate = head.U16();
    movie->frameCount = head.U16();
    if (head.Cut()) {
        *error = "cut SWF header";
        return false;
    }
    movie->width = x1 - x0;
    movie->height = y1 - y0;
    // The rate is 8.8 fixed point: a raw 15360 is 60 frames per second.
    movie->frameRate = float(rate) / 256.0f;
    Parser parser(movie);
    if (bodySize < length - 8) parser.ShortFile();
    size_t pos = head.Pos();
    while (pos + 2 <= bodySize) {
        // The low six bits are the size and the upper ten the code: 0x068B is code 26 with 11
        // bytes. A size of 0x3F means that a 32-bit size follows.
        const uint16_t codeLength = static_cast<uint16_t>(body[pos] | body[pos + 1] << 8);
        pos += 2;
        const uint16_t code = codeLength >> 6;
        size_t tagSize = codeLength & 0x3Fu;
        if (tagSize == 0x3F) {
            if (pos + 4 > bodySize) {
                parser.CutTag();
                break;
            }
            tagSize = uint32_t(body[pos]) | uint32_t(body[pos + 1]) << 8 | uint32_t(body[pos + 2]) << 16 |
                      uint32_t(body[pos + 3]) << 24;
            pos += 4;
        }
        if (code == 0) break;
        // pos never exceeds bodySize here, so the subtraction cannot wrap, whereas pos + tagSize
        // could where size_t has 32 bits.
        if (tagSize > bodySize - pos) {
            parser.CutTag();
            break;
        }
        parser.Tag(code, body + pos, tagSize);
        pos += tagSize;
    }
    parser.Finish();
    return true;
}

}  // namespace swf
