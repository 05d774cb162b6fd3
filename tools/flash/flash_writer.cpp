// The Flash writers. SWF records are bit-packed, most significant bit
// first; every multi-byte field is little-endian, as are the package words.
#include "tools/flash/flash_writer.h"

#include "platform/flash/swf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace FlashWriter {
namespace {

// Collects bytes and bit fields in one stream. Bits gather in m_byte until eight are there; the
// whole-byte writers call Flush first, so a byte field starts on a byte boundary, with the unused
// low bits before it left at zero.
class Bits {
public:
    void U8(uint32_t v) {
        Flush();
        m_out.push_back(static_cast<uint8_t>(v));
    }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8(v >> 8 & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // Takes the low n bits of v, highest first, and fills each byte from bit 7 down. UBits(5, 3)
    // on an empty byte sets bits 7 and 5, which Flush then writes as 0xA0.
    void UBits(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            m_byte = static_cast<uint8_t>(m_byte | ((v >> i) & 1u) << (7 - m_count));
            if (++m_count == 8) {
                m_out.push_back(m_byte);
                m_byte = 0;
                m_count = 0;
            }
        }
    }
    // The cast keeps the two's complement pattern, so the low n bits are right as long as n is at
    // least SNeed(v): -3 in three bits is 101.
    void SBits(int32_t v, uint32_t n) { UBits(static_cast<uint32_t>(v), n); }
    void Flush() {
        if (m_count != 0) {
            m_out.push_back(m_byte);
            m_byte = 0;
            m_count = 0;
        }
    }
    void Raw(const Bytes& b) {
        Flush();
        m_out.insert(m_out.end(), b.begin(), b.end());
    }
    void String(const std::string& s) {
        Flush();
        m_out.insert(m_out.end(), s.begin(), s.end());
        m_out.push_back(0);
    }
    // Flushes before handing out the buffer, so a record ending inside a byte is padded with
    // zeros. The reference points into this object and lasts no longer than it does.
    Bytes& Out() {
        Flush();
        return m_out;
    }

private:
    Bytes m_out;
    uint8_t m_byte = 0;
    uint32_t m_count = 0;
};

// Bits a signed value needs.
uint32_t SNeed(int32_t v) {
    // n bits hold -2^(n-1) to 2^(n-1)-1, sign bit included: 0 and -1 need one bit, 1 needs two,
    // and 16 needs six because five stop at 15. Stopping at 32 keeps the shifts within the type.
    uint32_t n = 1;
    while (n < 32 && (v < -(1 << (n - 1)) || v > (1 << (n - 1)) - 1)) ++n;
    return n;
}
// The width for a group of fields that share one bit count: the largest need among them.
uint32_t SNeed(std::initializer_list<int32_t> values) {
    uint32_t n = 1;
    for (const int32_t v : values) n = std::max(n, SNeed(v));
    return n;
}

// SWF coordinates are twips, 20 to a pixel, rounded to the nearest: 1.5 pixels become 30.
int32_t Twips(double pixels) { return static_cast<int32_t>(std::lround(pixels * 20.0)); }
// 16.16 fixed point, as matrix scales are stored: 1.0 becomes 65536.
int32_t Fixed(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

// Note the argument order, both x values before both y values, as the record stores them. A
// five-bit width comes first, then four fields of that width. For a 640 by 448 stage the largest
// value is 12800 twips, so n is 15 and the record takes 65 bits, padded to 9 bytes.
void Rect(Bits& b, double x0, double x1, double y0, double y1) {
    const int32_t v[4] = {Twips(x0), Twips(x1), Twips(y0), Twips(y1)};
    const uint32_t n = SNeed({v[0], v[1], v[2], v[3]});
    b.UBits(n, 5);
    for (const int32_t x : v) b.SBits(x, n);
    b.Flush();
}

// The defaults leave an object unchanged: scale 1 and, for the colour, four multipliers of 256,
// which stand for 1.0, followed by four added terms of 0.
struct Transform {
    double x = 0, y = 0, sx = 1, sy = 1;
    bool hasColour = false;
    int32_t colour[8] = {256, 256, 256, 256, 0, 0, 0, 0};
};

// Scale is optional in the record and is left out when both factors are exactly 1. The translation
// is already in twips, while the scales are plain factors converted here.
void Matrix(Bits& b, double sx, double sy, int32_t tx, int32_t ty) {
    const bool scale = sx != 1.0 || sy != 1.0;
    b.UBits(scale ? 1 : 0, 1);
    if (scale) {
        const uint32_t n = SNeed({Fixed(sx), Fixed(sy)});
        b.UBits(n, 5);
        b.SBits(Fixed(sx), n);
        b.SBits(Fixed(sy), n);
    }
    // No rotation or skew terms follow.
    b.UBits(0, 1);
    const uint32_t n = SNeed({tx, ty});
    b.UBits(n, 5);
    b.SBits(tx, n);
    b.SBits(ty, n);
    b.Flush();
}

// The two leading flags say that both added terms and multipliers are present; the multipliers
// still come first in the data. The shared width has a four-bit field, so terms have to fit in 15
// signed bits, -16384 to 16383.
void ColourTransform(Bits& b, const int32_t c[8]) {
    b.UBits(1, 1);
    b.UBits(1, 1);
    const uint32_t n = SNeed({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
    b.UBits(n, 4);
    for (int i = 0; i < 8; ++i) b.SBits(c[i], n);
    b.Flush();
}

// A tag header packs the code above a six-bit length. The length 0x3F is reserved to say that a
// 32-bit length follows, so a 62-byte body uses the short form and a 63-byte body the long one.
// For code 26 with 10 bytes the header word is 26 * 64 + 10 = 1674.
void Tag(Bits& out, uint32_t code, const Bytes& body) {
    if (body.size() < 0x3F) {
        out.U16(code << 6 | static_cast<uint32_t>(body.size()));
    } else {
        out.U16(code << 6 | 0x3F);
        out.U32(static_cast<uint32_t>(body.size()));
    }
    out.Raw(body);
}

bool Colour(const std::string& text, uint8_t rgba[4]) {
    if (text.size() != 6 && text.size() != 8) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string part = text.substr(i, 2);
        const long v = std::strtol(part.c_str(), &end, 16);
        // Both digits of the pair must have been consumed, otherwise the text is not a colour.
        // rgba may be partly filled by then, so callers use it only on success.
        if (end != part.c_str() + 2) return false;
        rgba[i / 2] = static_cast<uint8_t>(v);
    }
    if (text.size() == 6) rgba[3] = 255;
    return true;
}

// One shape being written: its edges as twips relative moves.
struct ShapeSource {
    uint16_t id = 0;
    bool bitmap = false;
    uint16_t bitmapId = 0;
    double bitmapScale = 1;
    uint8_t colour[4] = {};
    Bits records;
    double x = 0, y = 0, startX = 0, startY = 0;
    double xMin = 1e30, yMin = 1e30, xMax = -1e30, yMax = -1e30;
    bool first = true;
    void Bound(double px, double py) {
        xMin = std::min(xMin, px);
        yMin = std::min(yMin, py);
        xMax = std::max(xMax, px);
        yMax = std::max(yMax, py);
    }
};

void ShapeMove(ShapeSource& s, double x, double y) {
    // A style change: move to, and fill style 1 on the right (fill0 ... the
    // subset's reader counts either side).
    s.records.UBits(0, 1);
    s.records.UBits(s.first ? 0x05 : 0x01, 5);  // move to, with fill style 1 the first time
    // The move is measured from the shape's origin, not from the pen, unlike the edges that follow
    // it.
    const int32_t tx = Twips(x), ty = Twips(y);
    const uint32_t n = SNeed({tx, ty});
    s.records.UBits(n, 5);
    s.records.SBits(tx, n);
    s.records.SBits(ty, n);
    if (s.first) s.records.UBits(1, 1);  // fill style 1, one bit
    s.first = false;
    // The start point is remembered so that a contour can be closed back to it.
    s.x = s.startX = x;
    s.y = s.startY = y;
    s.Bound(x, y);
}

void ShapeLine(ShapeSource& s, double x, double y) {
    // Subtracting rounded positions, rather than rounding the difference, keeps errors from adding
    // up along a path. Points at 0, 0.33 and 0.66 pixels are at 0, 7 and 13 twips, giving moves of
    // 7 and 6 that end exactly on 13.
    const int32_t dx = Twips(x) - Twips(s.x), dy = Twips(y) - Twips(s.y);
    // The record stores the width less two in four bits, so two is the smallest width it can
    // express, even for a move of zero.
    const uint32_t n = std::max(2u, SNeed({dx, dy}));
    s.records.UBits(1, 1);
    s.records.UBits(1, 1);
    s.records.UBits(n - 2, 4);
    // Marks a general line carrying both dx and dy, so horizontal and vertical lines need no case
    // of their own.
    s.records.UBits(1, 1);
    s.records.SBits(dx, n);
    s.records.SBits(dy, n);
    s.x = x;
    s.y = y;
    s.Bound(x, y);
}

void ShapeCurve(ShapeSource& s, double cx, double cy, double x, double y) {
    const int32_t c1 = Twips(cx) - Twips(s.x), c2 = Twips(cy) - Twips(s.y);
    // The end point is relative to the control point, not to the pen, which is how the curved edge
    // record chains its two moves.
    const int32_t a1 = Twips(x) - Twips(cx), a2 = Twips(y) - Twips(cy);
    const uint32_t n = std::max(2u, SNeed({c1, c2, a1, a2}));
    s.records.UBits(1, 1);
    s.records.UBits(0, 1);
    s.records.UBits(n - 2, 4);
    s.records.SBits(c1, n);
    s.records.SBits(c2, n);
    s.records.SBits(a1, n);
    s.records.SBits(a2, n);
    s.x = x;
    s.y = y;
    // A quadratic curve stays inside the triangle of its three points, so including the control
    // point gives bounds that cover the curve, if sometimes larger than needed.
    s.Bound(cx, cy);
    s.Bound(x, y);
}

// Builds the body of a DefineShape3 tag: id, bounds, one fill, no lines, then the edges. It may
// change the bounds in `s` and flushes its records, so it is meant to be called once, after the
// last edge.
Bytes ShapeTag(ShapeSource& s) {
    Bits b;
    b.U16(s.id);
    // A shape without points still has the huge starting bounds, which would not fit in twips; it
    // gets an empty rectangle instead.
    if (s.xMin > s.xMax) s.xMin = s.xMax = s.yMin = s.yMax = 0;
    Rect(b, s.xMin, s.xMax, s.yMin, s.yMax);
    b.U8(1);  // one fill style
    if (s.bitmap) {
        b.U8(0x41);
        b.U16(s.bitmapId);
        // A bitmap fill maps one bitmap pixel to one twip, so a factor of 20 is needed to show it
        // at one stage pixel per bitmap pixel when bitmapScale is 1.
        Matrix(b, s.bitmapScale * 20.0, s.bitmapScale * 20.0, 0, 0);
    } else {
        b.U8(0x00);
        for (int i = 0; i < 4; ++i) b.U8(s.colour[i]);
    }
    b.U8(0);  // no line styles
    // The index widths: one bit to select a fill style, none for line styles. ShapeMove writes its
    // fill index with exactly this one bit, so the two must change together.
    b.UBits(1, 4);
    b.UBits(0, 4);
    b.Raw(s.records.Out());
    // The records' last partial byte already went out with Out(): end with
    // a whole zero byte, which reads as the end record.
    b.U8(0);
    return b.Out();
}

// ---- fonts: glyph outlines of a TrueType file through FreeType, unscaled
// and unhinted, in an em of 1024 pixels (20,480 units: the third font form).
constexpr double kEm = 1024.0;

// The state handed through FreeType's `user` pointer: the glyph under construction and the factor
// from font units to em pixels.
struct OutlineSink {
    ShapeSource* shape;
    double scale;  // font units to em pixels
    double X(const FT_Vector* v) const { return double(v->x) * scale; }
    double Y(const FT_Vector* v) const { return -double(v->y) * scale; }  // y down
    void Close() {
        // Compares in twips, the precision that is written, so a contour whose ends round to the
        // same point gets no extra edge. Before the first move there is nothing to close.
        if (!shape->first && (Twips(shape->x) != Twips(shape->startX) || Twips(shape->y) != Twips(shape->startY))) {
            ShapeLine(*shape, shape->startX, shape->startY);
        }
    }
};

int OutlineMove(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    // FreeType reports a new contour only by its first move, so the previous one is closed here;
    // FontTag closes the last one itself.
    sink->Close();
    ShapeMove(*sink->shape, sink->X(to), sink->Y(to));
    return 0;
}
int OutlineLine(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    ShapeLine(*sink->shape, sink->X(to), sink->Y(to));
    return 0;
}
int OutlineConic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    ShapeCurve(*sink->shape, sink->X(control), sink->Y(control), sink->X(to), sink->Y(to));
    return 0;
}
// A cubic piece as the one quadratic that matches its ends and middle.
int OutlineCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    ShapeSource& s = *sink->shape;
    // At its middle the cubic is (p0 + 3c1 + 3c2 + p3) / 8 and the quadratic (p0 + 2c + p3) / 4;
    // setting them equal gives this control point. With ends 0 and 8 and controls 2 and 6, c is 4
    // and both middles are 4. The pen position serves as p0, so this must run before ShapeCurve
    // moves it.
    const double cx = (3.0 * (sink->X(c1) + sink->X(c2)) - s.x - sink->X(to)) / 4.0;
    const double cy = (3.0 * (sink->Y(c1) + sink->Y(c2)) - s.y - sink->Y(to)) / 4.0;
    ShapeCurve(s, cx, cy, sink->X(to), sink->Y(to));
    return 0;
}

// A DefineFont3 body: the name and, with a file, the glyphs of `characters`.
bool FontTag(uint16_t id, const std::string& name, const std::string& file, const std::string& characters,
             Bytes* body, std::string* error) {
    std::u16string codes = swf::Utf16(characters);
    // The code table has to be in ascending order, and glyph i belongs to code i. Sorting and
    // dropping duplicates before the glyphs are loaded settles both.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::vector<Bytes> shapes;
    std::vector<int32_t> advances;
    int32_t ascent = Twips(kEm * 0.8), descent = Twips(kEm * 0.2);
    if (!file.empty()) {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) return (*error = "FreeType does not start"), false;
        FT_Face face = nullptr;
        // Failures from here on clear `ok` instead of returning, so that the face and the library
        // are released below on every path.
        bool ok = FT_New_Face(library, file.c_str(), 0, &face) == 0 && face->units_per_EM != 0;
        if (!ok) *error = "cannot read the font " + file;
        // For a font of 2048 units to the em the scale is 0.5, so an advance of 1000 units becomes
        // 500 em pixels, written as 10000 units.
        const double scale = ok ? kEm / double(face->units_per_EM) : 0.0;
        if (ok) {
            ascent = Twips(double(face->ascender) * scale);
            // FreeType gives the descender as a negative number below the baseline; the font tag
            // wants the distance as a positive one.
            descent = Twips(-double(face->descender) * scale);
        }
        for (size_t i = 0; ok && i < codes.size(); ++i) {
            if (FT_Load_Char(face, codes[i], FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0 ||
                face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
                *error = "the font has no outline for a character";
                ok = false;
                break;
            }
            ShapeSource glyph;
            OutlineSink sink{&glyph, scale};
            const FT_Outline_Funcs funcs = {OutlineMove, OutlineLine, OutlineConic, OutlineCubic, 0, 0};
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
            // No further move follows the last contour, so it is closed here.
            sink.Close();
            Bits g;
            g.UBits(1, 4);  // one fill bit, no line bits
            g.UBits(0, 4);
            g.Raw(glyph.records.Out());
            // A zero byte as the end record, the same way ShapeTag ends its edges.
            g.U8(0);
            shapes.push_back(g.Out());
            advances.push_back(Twips(double(face->glyph->metrics.horiAdvance) * scale));
        }
        if (face != nullptr) FT_Done_Face(face);
        FT_Done_FreeType(library);
        if (!ok) return false;
    } else {
        // Without a file only the name goes out; codes are dropped so that they match the empty
        // glyph list.
        codes.clear();
    }
    // The length goes into a single byte below, hence the upper limit.
    if (name.empty() || name.size() > 255) return (*error = "a font name is 1 to 255 bytes"), false;
    Bits b;
    b.U16(id);
    b.U8((shapes.empty() ? 0 : 0x80) | 0x08 | 0x04);  // layout, wide offsets and codes
    b.U8(0);
    b.U8(static_cast<uint32_t>(name.size()));
    for (const char c : name) b.U8(static_cast<uint8_t>(c));
    b.U16(static_cast<uint32_t>(shapes.size()));
    // Offsets count from the start of the offset table itself, which has one word per glyph plus
    // one for the code table. Two glyphs of 30 and 20 bytes get offsets 12 and 42, and the code
    // table is at 62.
    uint32_t offset = 4 * (static_cast<uint32_t>(shapes.size()) + 1);
    for (const Bytes& shape : shapes) {
        b.U32(offset);
        offset += static_cast<uint32_t>(shape.size());
    }
    b.U32(offset);  // the code table
    for (const Bytes& shape : shapes) b.Raw(shape);
    for (size_t i = 0; i < shapes.size(); ++i) b.U16(codes[i]);
    if (!shapes.empty()) {
        b.U16(static_cast<uint32_t>(ascent));
        b.U16(static_cast<uint32_t>(descent));
        b.U16(0);
        for (const int32_t advance : advances) b.U16(static_cast<uint32_t>(advance));
        // One empty bounds rectangle per glyph; the layout block has to hold as many as there are
        // glyphs.
        for (size_t i = 0; i < shapes.size(); ++i) Rect(b, 0, 0, 0, 0);
        b.U16(0);  // no kerning
    }
    *body = b.Out();
    return true;
}

// Handles both `place` and `move`: a move addresses what already sits at the depth, so it reads
// and writes no character id. The tag is appended only after the whole statement has parsed, so a
// failure leaves `out` untouched.
bool Place(Bits& out, std::istringstream& in, bool move, std::string* error) {
    uint32_t depth = 0;
    uint32_t id = 0;
    Transform t;
    if (!(in >> depth)) return (*error = "a depth is missing"), false;
    if (!move && !(in >> id)) return (*error = "a character id is missing"), false;
    if (!(in >> t.x >> t.y)) return (*error = "a position is missing"), false;
    std::string word;
    while (in >> word) {
        if (word == "scale") {
            if (!(in >> t.sx >> t.sy)) return (*error = "scale needs two numbers"), false;
        } else if (word == "colour") {
            t.hasColour = true;
            for (int32_t& c : t.colour) {
                if (!(in >> c)) return (*error = "colour needs eight numbers"), false;
            }
        } else {
            return (*error = "unknown word " + word), false;
        }
    }
    Bits b;
    // PlaceObject2 flags: 0x01 changes the object at this depth, 0x02 a character id follows, 0x04
    // a matrix, 0x08 a colour transform. The fields after it must come in the order written here
    // and match the flags.
    b.U8((move ? 0x01 : 0x02) | 0x04 | (t.hasColour ? 0x08 : 0));
    b.U16(depth);
    if (!move) b.U16(id);
    Matrix(b, t.sx, t.sy, Twips(t.x), Twips(t.y));
    if (t.hasColour) ColourTransform(b, t.colour);
    Tag(out, 26, b.Out());
    return true;
}

}  // namespace

// Compiles in one pass, appending tags to a buffer as statements are read. The file header is
// built last because it needs the frame count and total length; `swf` is set only on success.
bool CompileMovie(const std::string& source, Bytes* swf, std::string* error) {
    std::istringstream lines(source);
    std::string line;
    double width = 640, height = 448, rate = 30;
    bool compressed = false;
    bool haveMovie = false;
    Bits tags;
    uint32_t frames = 0;
    bool pending = false;  // tags since the last frame
    // Doubles as the parser's mode: while it points at `current`, lines are read as shape
    // statements, so `move` draws there and moves a placed object elsewhere.
    ShapeSource* shape = nullptr;
    ShapeSource current;
    int number = 0;
    // `what` may be *error itself, as after Place or FontTag. That works because the new message
    // is built completely before it is assigned.
    const auto fail = [&](const std::string& what) {
        *error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        // Everything from '#' on goes before any parsing, so the text of a `text` statement cannot
        // contain that character either.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        if (shape != nullptr) {
            double a = 0, b = 0, c = 0, d = 0;
            // When the numbers are missing, the condition fails and the line drops through the
            // chain to the error at its end.
            if (word == "move" && (in >> a >> b)) ShapeMove(*shape, a, b);
            else if (word == "line" && (in >> a >> b)) ShapeLine(*shape, a, b);
            else if (word == "curve" && (in >> a >> b >> c >> d)) ShapeCurve(*shape, a, b, c, d);
            else if (word == "close") ShapeLine(*shape, shape->startX, shape->startY);
            else if (word == "end") {
                Tag(tags, 32, ShapeTag(*shape));
                shape = nullptr;
            } else return fail("bad shape statement " + word);
            continue;
        }
        if (word == "movie") {
            if (!(in >> width >> height >> rate)) return fail("movie needs width, height and rate");
            std::string flag;
            compressed = (in >> flag) && flag == "compressed";
            haveMovie = true;
        } else if (word == "background") {
            std::string c;
            uint8_t rgba[4];
            // An RRGGBBAA colour is accepted, but the background tag holds three bytes, so alpha
            // is not written.
            if (!(in >> c) || !Colour(c, rgba)) return fail("bad colour");
            tags.U16(9 << 6 | 3);
            tags.U8(rgba[0]);
            tags.U8(rgba[1]);
            tags.U8(rgba[2]);
        } else if (word == "shape") {
            // Starts from a fresh shape; otherwise the edges, bounds and `first` flag of the
            // previous one would carry over.
            current = ShapeSource{};
            std::string c;
            uint32_t id = 0;
            if (!(in >> id >> c)) return fail("shape needs an id and a fill");
            current.id = static_cast<uint16_t>(id);
            if (c == "bitmap") {
                uint32_t bitmap = 0;
                if (!(in >> bitmap >> current.bitmapScale)) return fail("bitmap fill needs an id and a scale");
                current.bitmap = true;
                current.bitmapId = static_cast<uint16_t>(bitmap);
            } else if (!Colour(c, current.colour)) {
                return fail("bad colour");
            }
            shape = &current;
        } else if (word == "bitmap") {
            uint32_t id = 0, w = 0, h = 0;
            if (!(in >> id >> w >> h) || w == 0 || h == 0 || w > 1024 || h > 1024) return fail("bad bitmap size");
            Bytes argb;
            for (uint32_t i = 0; i < w * h; ++i) {
                std::string c;
                uint8_t rgba[4];
                if (!(in >> c) || !Colour(c, rgba)) return fail("bitmap needs width x height colours");
                // Stored premultiplied, alpha first.
                argb.insert(argb.end(), {rgba[3], static_cast<uint8_t>(rgba[0] * rgba[3] / 255),
                                         static_cast<uint8_t>(rgba[1] * rgba[3] / 255),
                                         static_cast<uint8_t>(rgba[2] * rgba[3] / 255)});
            }
            // compressBound gives the room needed in the worst case; compress then sets packedSize
            // to the bytes really used, and the buffer is cut to that. For the colour FF800080 the
            // loop above stored the bytes 80 80 40 00.
            uLongf packedSize = compressBound(static_cast<uLong>(argb.size()));
            Bytes packed(packedSize);
            if (compress(packed.data(), &packedSize, argb.data(), static_cast<uLong>(argb.size())) != Z_OK) {
                return fail("zlib");
            }
            packed.resize(packedSize);
            Bits b;
            b.U16(id);
            // Format 5 of DefineBitsLossless2 is 32-bit colour with alpha, which is the layout of
            // argb.
            b.U8(5);
            b.U16(w);
            b.U16(h);
            b.Raw(packed);
            Tag(tags, 36, b.Out());
        } else if (word == "text") {
            uint32_t id = 0;
            double x0, y0, x1, y1, size = 0;
            std::string c, align, variable, height;
            uint8_t rgba[4];
            if (!(in >> id >> x0 >> y0 >> x1 >> y1 >> height >> c >> align >> variable) || !Colour(c, rgba)) {
                return fail("text needs id, box, height, colour, alignment and variable");
            }
            // <height>[:<font-id>]; without a font, id 1 (the ROM font unless
            // character 1 is a font).
            uint32_t font = 1;
            char* end = nullptr;
            // strtod stops at the first character that is not part of the number, which must be
            // the end or a colon: "12" gives size 12 with font 1, "12:3" gives size 12 with font
            // 3.
            size = std::strtod(height.c_str(), &end);
            if (end == height.c_str() || (*end != 0 && *end != ':')) return fail("bad text height " + height);
            if (*end == ':') {
                char* fontEnd = nullptr;
                font = static_cast<uint32_t>(std::strtoul(end + 1, &fontEnd, 10));
                if (fontEnd == end + 1 || *fontEnd != 0 || font == 0 || font > 0xFFFF) return fail("bad text font");
            }
            std::string text;
            std::getline(in, text);
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
            Bits b;
            b.U16(id);
            // The statement lists corners as x0 y0 x1 y1, while Rect takes the x pair first.
            Rect(b, x0, x1, y0, y1);
            b.U8((text.empty() ? 0 : 0x80) | 0x04 | 0x01);  // text, colour, font
            b.U8(0x20);                                      // layout
            b.U16(font);
            b.U16(static_cast<uint32_t>(Twips(size)));
            for (const uint8_t v : rgba) b.U8(v);
            // Any alignment word other than `right` and `centre` gives left.
            b.U8(align == "right" ? 1 : align == "centre" ? 2 : 0);
            // Left margin, right margin, indent and leading, all zero; the layout flag above
            // requires them.
            for (int i = 0; i < 4; ++i) b.U16(0);
            b.String(variable == "-" ? "" : variable);
            if (!text.empty()) b.String(text);
            Tag(tags, 37, b.Out());
        } else if (word == "font") {
            uint32_t id = 0;
            std::string name, file, characters;
            if (!(in >> id >> name) || id == 0 || id > 0xFFFF) return fail("font needs an id and a name");
            // The file is optional. Once one is given, the rest of the line lists the characters,
            // and inner spaces count as characters to take.
            if (in >> file) {
                std::getline(in, characters);
                while (!characters.empty() && characters.front() == ' ') characters.erase(0, 1);
                if (characters.empty()) return fail("a font file needs the characters to take");
            }
            Bytes body;
            if (!FontTag(static_cast<uint16_t>(id), name, file, characters, &body, error)) return fail(*error);
            Tag(tags, 75, body);
        } else if (word == "place" || word == "move") {
            if (!Place(tags, in, word == "move", error)) return fail(*error);
            pending = true;
        } else if (word == "remove") {
            uint32_t depth = 0;
            if (!(in >> depth)) return fail("remove needs a depth");
            Bits b;
            b.U16(depth);
            Tag(tags, 28, b.Out());
        } else if (word == "frame") {
            tags.U16(1 << 6);
            ++frames;
            pending = false;
        } else if (word == "tag") {
            uint32_t code = 0;
            // The code has the upper ten bits of the 16-bit tag header, so 1023 is the largest.
            if (!(in >> code) || code > 1023) return fail("tag needs a code");
            Bytes body;
            std::string hex;
            while (in >> hex) {
                for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                    body.push_back(static_cast<uint8_t>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
                }
            }
            Tag(tags, code, body);
        } else {
            return fail("unknown statement " + word);
        }
    }
    if (shape != nullptr) return fail("shape without end");
    if (!haveMovie) return fail("no movie statement");
    // A movie needs at least one frame, and objects placed or moved after the last `frame` would
    // never be shown, so a final ShowFrame is added in both cases.
    if (pending || frames == 0) {
        tags.U16(1 << 6);
        ++frames;
    }
    // The End tag, code 0 with no body.
    tags.U16(0);
    Bits body;
    Rect(body, 0, width, 0, height);
    // The rate is 8.8 fixed point: 30 frames a second becomes 7680, or 0x1E00.
    body.U16(static_cast<uint32_t>(std::lround(rate * 256.0)));
    body.U16(frames);
    body.Raw(tags.Out());
    const Bytes& content = body.Out();
    Bytes out = {static_cast<uint8_t>(compressed ? 'C' : 'F'), 'W', 'S', 8};
    // The length covers the 8 header bytes and the uncompressed content, even when the content is
    // then packed. The header itself always stays uncompressed.
    const uint32_t length = static_cast<uint32_t>(content.size() + 8);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    if (compressed) {
        uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
        Bytes packed(packedSize);
        if (compress(packed.data(), &packedSize, content.data(), static_cast<uLong>(content.size())) != Z_OK) {
            *error = "zlib";
            return false;
        }
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packedSize));
    } else {
        out.insert(out.end(), content.begin(), content.end());
    }
    *swf = std::move(out);
    return true;
}

namespace {
void Le32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Le16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Always writes 64 bytes: shorter names are padded with zeros, longer ones cut. A name of exactly
// 64 bytes has no terminating zero.
void Name64(Bytes& out, const std::string& name) {
    for (size_t i = 0; i < 64; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}
}  // namespace

Bytes BuildClip(uint32_t version, const std::vector<ClipTexture>& textures, const Bytes& swf) {
    Bytes out = {'C', 'L', 'I', 'P'};
    Le32(out, version);
    Le32(out, static_cast<uint32_t>(swf.size()));
    Le32(out, static_cast<uint32_t>(textures.size()));
    // The words here depend on the version, so the first texture record starts at byte 16 in
    // version 1, 24 in version 2 and 28 in version 3.
    if (version >= 2) {
        if (version >= 3) Le32(out, 0);
        Le32(out, 1);  // one value of the optional list, which readers skip
        Le32(out, 0);
    }
    for (const ClipTexture& t : textures) {
        Name64(out, t.name);
        // This is the unpacked size; the packed size follows later, just before the data. Each
        // record has 1104 bytes ahead of its packed data, including the 1024 zero bytes.
        Le32(out, static_cast<uint32_t>(t.pixels.size()));
        Le32(out, t.width);
        Le32(out, t.height);
        out.insert(out.end(), 1024, 0);
        uLongf packedSize = compressBound(static_cast<uLong>(t.pixels.size()));
        Bytes packed(packedSize);
        // A texture without pixels is written with a packed size of 0 and no data.
        if (t.pixels.empty() ||
            compress(packed.data(), &packedSize, t.pixels.data(), static_cast<uLong>(t.pixels.size())) != Z_OK) {
            packedSize = 0;
        }
        Le32(out, static_cast<uint32_t>(packedSize));
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packedSize));
    }
    out.insert(out.end(), swf.begin(), swf.end());
    return out;
}

Bytes BuildPackage(const std::vector<PackageEntry>& entries) {
    Bytes out;
    Le32(out, 1);
    Le32(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 0;
    for (const PackageEntry& e : entries) {
        Name64(out, e.name);
        Le32(out, static_cast<uint32_t>(e.data.size()));
        // Offsets count from the end of the table, not from the start of the package. With entries
        // of 100 and 50 bytes they are 0 and 100, while the data begins at 8 + 2 * 72 = 152. The
        // data loop must therefore keep the table's order and add no padding.
        Le32(out, offset);
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const PackageEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

Bytes BuildTextPackage(uint32_t columns, const std::vector<TextEntry>& entries) {
    Bytes out;
    Le32(out, columns);
    Le32(out, static_cast<uint32_t>(entries.size()));
    const auto text = [&](const std::u16string& s) {
        // The length is in bytes and includes the terminating zero: "AB" is written as 6, then
        // three 16-bit units. A 16-bit length allows for up to 32,766 units of text.
        Le16(out, static_cast<uint32_t>((s.size() + 1) * 2));
        for (const char16_t c : s) Le16(out, c);
        Le16(out, 0);
    };
    for (const TextEntry& e : entries) {
        text(e.key);
        // Every key gets exactly `columns` texts, as no count is stored per key: missing ones are
        // written as empty texts, and extra ones are left out.
        for (uint32_t j = 0; j < columns; ++j) text(j < e.columns.size() ? e.columns[j] : std::u16string());
    }
    return out;
}

std::vector<TextEntry> ParseTextTable(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    std::vector<TextEntry> entries;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        TextEntry e;
        bool first = true;
        // An empty field between two tabs is kept as an empty text, so later columns stay in
        // place. A tab at the very end of the line adds no field; BuildTextPackage fills such a
        // gap.
        while (std::getline(fields, field, '\t')) {
            if (first) e.key = swf::Utf16(field);
            else e.columns.push_back(swf::Utf16(field));
            first = false;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace FlashWriter
