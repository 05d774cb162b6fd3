// The SWF subset our player reads (docs/porting.md, "Flash movies"): the
// header, plain or zlib-compressed; shapes with solid and bitmap fills and
// straight and curved edges; lossless bitmaps; fonts with their glyph
// outlines or their names only; edit-text fields; placing,
// moving and removing objects with matrices and colour transforms; frames.
// Everything else is skipped and named in one line of the parse's notes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace swf {

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (stage pixels).
struct Matrix {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Matrix Then(const Matrix& outer) const;  // outer applied after this
    bool Invert(Matrix* out) const;
    void Apply(float x, float y, float* ox, float* oy) const {
        *ox = a * x + c * y + tx;
        *oy = b * x + d * y + ty;
    }
};

// colour' = colour * mult / 256 + add, per channel, clamped.
struct ColorTransform {
    int16_t mult[4] = {256, 256, 256, 256};
    int16_t add[4] = {0, 0, 0, 0};
    ColorTransform Then(const ColorTransform& outer) const;
    void Apply(const uint8_t in[4], uint8_t out[4]) const;
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct FillStyle {
    enum Kind : uint8_t { Solid, Bitmap, Unsupported };
    Kind kind = Solid;
    Rgba colour;
    uint16_t bitmap = 0;
    Matrix bitmapMatrix;  // bitmap texels (in twentieths) -> shape pixels
};

// A flattened edge in shape pixels with the fills on its two sides
// (0: none; otherwise an index + 1 into the shape's fills).
struct Edge {
    float x0, y0, x1, y1;
    uint16_t fill0, fill1;
};

struct Shape {
    std::vector<FillStyle> fills;
    std::vector<Edge> edges;
    float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct Bitmap {
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight alpha, rows from the top
};

// A font's glyphs: outlines in ems (1 is the font's height), y down from
// the baseline, filled even-odd (every edge names fill 1).
struct Glyph {
    uint16_t code = 0;
    float advance = 0;  // ems
    std::vector<Edge> edges;
};

struct Font {
    std::string name;
    float ascent = 0.8f, descent = 0.2f;  // ems
    std::vector<Glyph> glyphs;  // none: the font only names a font to find elsewhere
    const Glyph* Find(uint16_t code) const;
};

struct EditText {
    float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t font = 0;  // the font character, 0 for none
    float height = 12;  // pixels
    Rgba colour;
    uint8_t align = 0;  // 0 left, 1 right, 2 centre
    std::string variable;
    std::string text;
};

struct Character {
    enum Kind : uint8_t { None, ShapeKind, BitmapKind, TextKind, FontKind };
    Kind kind = None;
    Shape shape;
    Bitmap bitmap;
    EditText text;
    Font font;
};

struct Place {
    enum Kind : uint8_t { PlaceKind, RemoveKind };
    Kind kind = PlaceKind;
    uint16_t depth = 0;
    bool move = false;  // modifies what the depth holds
    bool hasCharacter = false, hasMatrix = false, hasColour = false;
    uint16_t character = 0;
    Matrix matrix;
    ColorTransform colour;
    std::string name;
};

struct Movie {
    uint8_t version = 0;
    float width = 0, height = 0;  // stage pixels
    float frameRate = 0;
    uint32_t frameCount = 0;      // as the header says
    Rgba background{255, 255, 255, 255};
    std::map<uint16_t, Character> characters;
    std::vector<std::vector<Place>> frames;  // the tags of each ShowFrame
    std::string skipped;  // what the reader left out, "" when nothing
};

// Limits that keep a hostile file from asking for unbounded memory.
constexpr uint32_t kMaxFileBytes = 64u << 20;
constexpr uint32_t kMaxBitmapSide = 2048;
constexpr uint32_t kMaxEdges = 1u << 18;
constexpr uint32_t kMaxFrames = 1u << 16;

// UTF-8 (up to three-byte forms) as UTF-16, as text fields hold their texts.
std::u16string Utf16(const std::string& utf8);

// Parses a whole file. False with `error` set for what is not a movie at
// all (bad signature, cut header, a bad zlib stream); tags outside the
// subset or cut short are skipped and named in movie->skipped.
bool Parse(const uint8_t* data, size_t size, Movie* movie, std::string* error);

}  // namespace swf
