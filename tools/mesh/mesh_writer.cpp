// Mesh files in both forms, and the shapes. The layouts are the reader's
// (render/model/geo_load.cpp): words only text data carries are written in
// the ordinary form alone.
#include <cmath>

#include "tools/mesh/mesh_writer.h"
#include "tools/manifest/byte_writer.h"

namespace MeshWriter {

namespace {

constexpr uint32_t kSkinMarker = 0xC0DE2002;
constexpr uint32_t kNoSkin = 0;
constexpr uint32_t kEndMarker = 0xDEADBABE;
constexpr uint32_t kGeometricType = 1;

struct Out : Manifest::ByteWriter {
    bool binary = false;
    // Words only text data carries.
    void Nb(uint32_t words, uint32_t value = 0) {
        // The binary form gets no bytes at all here, not zeros, so the two forms differ in length
        // and every later offset shifts.
        if (!binary)
            for (uint32_t i = 0; i < words; ++i) U32(value);
    }
    // 12 row floats, 3 of translation, w and the type word: 17 words, 68 bytes.
    void Matrix68(const Matrix& m) {
        for (float f : m.rows) F32(f);
        for (float f : m.t) F32(f);
        F32(m.w);
        U32(static_cast<uint32_t>(m.type));
    }
};

// A single array reaching 255 entries is enough. The result only sets a flag in the index buffer's
// head; IndexBuffer writes 16-bit indices either way.
bool Wide(const Mesh& m) {
    const size_t limit = 255;
    return m.positions.size() >= limit || m.normals.size() >= limit || m.colours.size() >= limit ||
           m.uvs.size() >= limit || m.uvs1.size() >= limit;
}

// One bit for each array that is not empty, plus 0x20 for matrix slots. A box gives 0x07, a grid
// floor 0x0F, and a figure's bucket 0x2F. IndexBuffer writes its index runs in the order of these
// bits.
uint32_t Attributes(const Mesh& m, bool matrix) {
    uint32_t a = 0;
    if (!m.positions.empty()) a |= 0x01;
    if (!m.normals.empty()) a |= 0x02;
    if (!m.colours.empty()) a |= 0x04;
    if (!m.uvs.empty()) a |= 0x08;
    if (!m.uvs1.empty()) a |= 0x10;
    if (matrix) a |= 0x20;
    return a;
}

void SkinBlock(Out& o, const Skin& skin) {
    o.U16(skin.header);
    o.U16(static_cast<uint32_t>(skin.lists.size()));
    // The lists go out last first, while stitches name them by their index in the vector: of three
    // lists, number 2 is written first and is still 2 to a stitch. Testing before the decrement
    // lets the unsigned counter stop at 0 without wrapping.
    for (size_t i = skin.lists.size(); i-- > 0;) {
        const PonderationList& list = skin.lists[i];
        o.U16(list.bone);
        o.U16(static_cast<uint32_t>(list.weights.size()));
        o.Matrix68(list.bind);
        for (uint32_t w : list.weights) o.U32(w);
    }
}

// Index buffer file form: version 3, MEM2 usage, one 16-bit index per
// present attribute per corner, then the matrix slots times 3.
void IndexBuffer(Out& o, const Mesh& m, const std::vector<uint32_t>& corners, const std::vector<uint8_t>* slots) {
    // The arrays of a mesh run in parallel, so one corner number serves for each of them. Any
    // array that is not empty must therefore have an entry for every corner used.
    const uint32_t attributes = Attributes(m, slots != nullptr);
    o.U32(3);
    o.U32(0);
    o.U32(static_cast<uint32_t>(corners.size()));
    o.U32(Wide(m) ? 1 : 0);
    o.U32(attributes);
    o.U32(0);
    for (uint32_t bit = 0x01; bit <= 0x10; bit <<= 1) {
        if ((attributes & bit) == 0) continue;
        // A whole run for one attribute comes before the next, not interleaved by corner. A box
        // has 36 corners and three attributes, so it writes 108 indices.
        for (uint32_t c : corners) o.U16(c);
    }
    // The slot is tripled into a single byte, so it may not exceed 85 (85 x 3 = 255). The vector
    // must hold one slot for each corner, in the same order.
    if (slots != nullptr)
        for (uint8_t s : *slots) o.U8(s * 3u);
}

void VertexBuffer(Out& o, const Mesh& m) {
    o.U32(2);
    o.U32(0);
    o.U32(m.compression);
    o.U32(static_cast<uint32_t>(m.positions.size()));
    o.U32(static_cast<uint32_t>(m.normals.size()));
    o.U32(static_cast<uint32_t>(m.colours.size()));
    o.U32(static_cast<uint32_t>(m.uvs.size()));
    o.U32(static_cast<uint32_t>(m.uvs1.size()));
    const auto fixed16 = [&o](float v, float scale) {
        const float r = std::round(v * scale);
        // Clamped before the cast, because converting a float outside the integer's range is
        // undefined. At scale 512, 1.5 becomes 768, and values from about 64 up stop at 32767.
        o.U16(static_cast<uint16_t>(static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r)));
    };
    const auto fixed8 = [&o](float v, float scale) { o.U8(static_cast<uint8_t>(static_cast<int8_t>(std::trunc(v * scale)))); };
    for (const Vec3& p : m.positions)
        for (float c : p) m.compression == 0 ? o.F32(c) : m.compression == 1 ? fixed16(c, 512) : fixed8(c, 128);
    for (const Vec3& n : m.normals)
        for (float c : n) m.compression == 0 ? o.F32(c) : fixed8(c, m.compression == 1 ? 64 : 128);
    for (uint32_t c : m.colours) o.U32(c);
    for (const Vec2& uv : m.uvs)
        for (float c : uv) m.compression == 0 ? o.F32(c) : fixed16(c, 512);
    for (const Vec2& uv : m.uvs1)
        for (float c : uv) m.compression == 0 ? o.F32(c) : o.U16(static_cast<uint16_t>(std::trunc(c * 65536.0f)));
}

// The layout for versions below 15: all counts first, then the skin, the vertex arrays, a head for
// each element, and last the triangles of all elements. Heads and triangles take separate loops
// because every head precedes the first triangle.
void ListForm(Out& o, const Mesh& m) {
    const uint32_t v = m.version;
    o.U32(static_cast<uint32_t>(m.positions.size()));
    o.U32(static_cast<uint32_t>(m.colours.size()));
    if (v >= 3) o.U32(m.hasColours ? 1 : 0);
    o.U32(static_cast<uint32_t>(m.uvs.size()));
    o.U32(static_cast<uint32_t>(m.elements.size()));
    if (v >= 14) {
        o.U32(m.records);
        o.U32(static_cast<uint32_t>(m.uvs1.size()));
    }
    o.Nb(1);
    if (m.skin) {
        o.U32(kSkinMarker);
        SkinBlock(o, *m.skin);
    } else {
        o.U32(kNoSkin);
    }
    o.U32(m.normals.empty() ? 0 : 1);
    for (const Vec3& p : m.positions)
        for (float c : p) o.F32(c);
    for (const Vec3& n : m.normals)
        for (float c : n) o.F32(c);
    const size_t shown = m.colours.size() < m.positions.size() ? m.colours.size() : m.positions.size();
    for (size_t i = 0; i < shown; ++i) {
        // With hasColours the colours are data in both forms; without it they are words only text
        // data carries, and the binary form drops them.
        if (m.hasColours) o.U32(m.colours[i]);
        else o.Nb(1, m.colours[i]);
    }
    for (const Vec2& uv : m.uvs)
        for (float c : uv) o.F32(c);
    for (uint32_t r = 0; r < m.records * 4; ++r) o.F32(0);
    if (v >= 14)
        for (const Vec2& uv : m.uvs1)
            for (float c : uv) o.F32(c);
    for (const Element& e : m.elements) {
        o.U32(static_cast<uint32_t>(e.corners.size() / 3));
        o.U32(static_cast<uint32_t>(e.material));
        o.Nb(6);
    }
    for (const Element& e : m.elements) {
        // The bound skips an incomplete last triangle, in step with the division by 3 in the head:
        // 7 corners count as 2 triangles, and 2 are written.
        for (size_t t = 0; t + 2 < e.corners.size(); t += 3) {
            for (int k = 0; k < 3; ++k) o.U16(e.corners[t + k]);
            // The same three numbers again, since a corner has one number for all its arrays. From
            // version 14 on a triangle takes 32 bytes in the ordinary form and 28 in the binary
            // form.
            for (int k = 0; k < 3; ++k) o.U16(e.corners[t + k]);
            o.U32(0);
            o.Nb(1);
            if (v >= 14) {
                for (int k = 0; k < 3; ++k) o.U16(0);
                for (int k = 0; k < 3; ++k) o.U16(e.corners[t + k]);
            }
        }
    }
}

void BufferForm(Out& o, const Mesh& m) {
    VertexBuffer(o, m);
    o.U32(static_cast<uint32_t>(m.elements.size()));
    if (m.skin) {
        o.U32(kSkinMarker);
        SkinBlock(o, *m.skin);
    } else {
        o.U32(kNoSkin);
    }
    // This index buffer has no matrix slots. For a skinned mesh of version 16 the corners are
    // written once more below, bucket by bucket, with their slots.
    for (const Element& e : m.elements) {
        o.U32(static_cast<uint32_t>(e.material));
        IndexBuffer(o, m, e.corners, nullptr);
    }
    // Version 15 and meshes without a skin end here. A skinned mesh of version 15 would lose its
    // stitches, which is why the manifest refuses a figure below 16.
    if (m.version < 16 || !m.skin) return;
    o.U16(static_cast<uint32_t>(m.skin->stitches.size()));
    for (const Stitch& s : m.skin->stitches) {
        for (int k = 0; k < 3; ++k) {
            o.U32(s.lists[k]);
            o.F32(s.weights[k]);
        }
    }
    for (const Element& e : m.elements) {
        // The count is one byte; Body makes one bucket a limb and so refuses more than 255 limbs.
        o.U8(static_cast<uint32_t>(e.buckets.size()));
        for (const Bucket& b : e.buckets) {
            // Every entry goes out, used or not, so the length of this part does not depend on how
            // many stitches the bucket needs.
            for (uint16_t s : b.stitches) o.U16(s);
            IndexBuffer(o, m, b.corners, &b.slots);
        }
    }
}

}  // namespace

// The rows keep Matrix's defaults; only the translation and the type word are set. Body and Figure
// pass the negated joint, which gives the inverse of a bone that rests unturned there.
Matrix Translation(float x, float y, float z) {
    Matrix m;
    m.t = {x, y, z};
    m.type = 0x2;
    return m;
}

Matrix RotationX(float radians, const Vec3& t) {
    const float c = std::cos(radians), s = std::sin(radians);
    Matrix m;
    // Three rows of three values, each followed by a 0. At 90 degrees (c = 0, s = 1) the second
    // row is the z axis and the third is minus y, so what stood upright leans towards minus y.
    m.rows = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0};
    m.t = t;
    m.type = 0x6;
    return m;
}

// Writes the head, then hands over to one of the two layouts, then adds the tail both share. The
// version decides which words exist at all, and the form decides whether the text-only ones are
// written, so the order of these calls is the file format itself.
Bytes WriteMesh(const Mesh& m, Form form) {
    Out o;
    o.binary = form == Form::Binary;
    o.U32(kGeometricType);
    o.U32(m.version);
    const uint32_t v = m.version;
    if (v >= 4) o.U32(m.flags);
    if (v == 6) {
        o.Nb(5);
        o.U32(0);
    }
    if (v >= 7) o.U32(m.loadFlags);
    if (v < 15) ListForm(o, m);
    else BufferForm(o, m);
    o.U32(0);  // no strip lists
    o.U32(0);  // no counted block
    if (v >= 7) o.Nb(4);
    if (v >= 13) {
        o.Nb(1);
        o.Nb(1, m.companionKey);
        o.Nb(1);
    }
    if (m.loadFlags & 0x40) {
        // Only binary data carries the platform materials in the mesh file. In the ordinary form
        // the flag adds nothing here, and the end marker stands in the separate data that
        // WritePlatformCompanion makes.
        if (o.binary) {
            o.U32(static_cast<uint32_t>(m.platformMaterials.size()));
            for (int32_t material : m.platformMaterials) o.U32(static_cast<uint32_t>(material));
            // The companion key reads as 0 in binary data: the marker is here.
            if (v >= 13) o.U32(kEndMarker);
        }
    }
    return o.Data();
}

Bytes WritePlatformCompanion() {
    Out o;
    o.U32(kEndMarker);
    return o.Data();
}

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------

namespace {

// Two triangles of a quad whose corners a, b, c, d run counter-clockwise
// seen from the side the quad faces.
void Quad(std::vector<uint32_t>& corners, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // A fan from a: both triangles share the diagonal a-c and keep the quad's winding. Passing the
    // corners in reverse turns the face round, as Figure does for its sole.
    corners.insert(corners.end(), {a, b, c, a, c, d});
}

// Scales the three low bytes and keeps the top one. A share of 0.5 turns 0xFF804020 into
// 0xFF402010; fractions are cut off. The share must lie within 0 to 1, since a channel above 255
// would spill into the next.
uint32_t Darken(uint32_t colour, float share) {
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float channel = static_cast<float>((colour >> shift) & 0xFF) * share;
        out |= static_cast<uint32_t>(channel) << shift;
    }
    return out;
}

}  // namespace

// Colours are taken in the order +x, -x, +y, -y, +z, -z. Each face has four corners of its own, 24
// in all, because neighbouring faces differ in normal and colour.
Mesh Box(const Vec3& size, const std::array<uint32_t, 6>& faceColours) {
    Mesh m;
    m.version = 15;
    Element e;
    const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const Vec3& n = axes[f];
        // Two axes across the face with u x v = n.
        Vec3 u = n[2] != 0 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
        // Faces across z take x as u, those across x take y, and those across y take z. So u is
        // never parallel to n, where the cross product below would vanish.
        if (n[0] != 0) u = {0, 1, 0};
        const Vec3 v = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        const auto first = static_cast<uint32_t>(m.positions.size());
        for (const auto& c : corner) {
            Vec3 p;
            // n moves the point out to the face, and u and v spread it to the corner. For size 2,
            // 4, 6 the first corner of the +x face is (1, -2, -3).
            for (int k = 0; k < 3; ++k) p[k] = 0.5f * size[k] * (n[k] + c[0] * u[k] + c[1] * v[k]);
            m.positions.push_back(p);
            m.normals.push_back(n);
            m.colours.push_back(faceColours[f]);
        }
        Quad(e.corners, first, first + 1, first + 2, first + 3);
    }
    m.elements.push_back(e);
    return m;
}

// Lies at z = 0, centred on the origin: size 8 with 4 cells gives a step of 2 and runs from -4 to
// 4. `cells` must be above 0 because it divides; the manifest checks that.
Mesh GridFloor(uint32_t cells, float size, uint32_t colourA, uint32_t colourB) {
    Mesh m;
    m.version = 15;
    Element e;
    const float step = size / static_cast<float>(cells), origin = -0.5f * size;
    for (uint32_t y = 0; y < cells; ++y) {
        for (uint32_t x = 0; x < cells; ++x) {
            const float x0 = origin + step * static_cast<float>(x), y0 = origin + step * static_cast<float>(y);
            const auto first = static_cast<uint32_t>(m.positions.size());
            // Neighbours differ by 1 in x + y, so the two colours alternate like a chessboard.
            // That is why cells do not share corners.
            const uint32_t colour = (x + y) % 2 == 0 ? colourA : colourB;
            // The corners run counter-clockwise seen from above, matching the upward normal and
            // the order Quad expects. In the picture coordinates v is flipped: the edge at lowest
            // y gets 1, the edge at highest y gets 0.
            for (const Vec2& c : {Vec2{x0, y0}, Vec2{x0 + step, y0}, Vec2{x0 + step, y0 + step}, Vec2{x0, y0 + step}}) {
                m.positions.push_back({c[0], c[1], 0.0f});
                m.normals.push_back({0, 0, 1});
                m.colours.push_back(colour);
                // One picture over the whole floor.
                m.uvs.push_back({(c[0] - origin) / size, 1.0f - (c[1] - origin) / size});
            }
            Quad(e.corners, first, first + 1, first + 2, first + 3);
        }
    }
    m.elements.push_back(e);
    return m;
}

Mesh Figure(uint32_t bones, float height, float width, uint32_t colour) {
    if (bones < 1) bones = 1;
    if (bones > 5) bones = 5;
    Mesh m;
    m.version = 16;
    Skin skin;
    const float segment = height / static_cast<float>(bones);
    for (uint32_t b = 0; b < bones; ++b) {
        PonderationList list;
        list.bone = static_cast<uint16_t>(b);
        // The bone rests at height segment x b, so its inverse moves down by as much: with height
        // 3 and three bones, bone 2 has -2.
        list.bind = Translation(0, 0, -segment * static_cast<float>(b));
        list.weights = {1};
        skin.lists.push_back(list);
    }
    // Stitch b: bone b alone; stitch bones + b: the joint between b and b + 1.
    for (uint32_t b = 0; b < bones; ++b) skin.stitches.push_back({{b, 0, 0}, {1, 0, 0}});
    // One joint fewer than bones, and none for a single bone. Three bones make 3 + 2 = 5 stitches,
    // five make 9.
    for (uint32_t b = 0; b + 1 < bones; ++b) skin.stitches.push_back({{b, b + 1, 0}, {0.5f, 0.5f, 0}});
    Bucket bucket;
    // Slot s holds stitch s, so the stitch numbers can serve directly as the slots below.
    for (size_t s = 0; s < skin.stitches.size(); ++s) bucket.stitches[s] = static_cast<uint16_t>(s);

    // Rings of four corners at each joint and at the top; the ring at a
    // joint blends its two bones.
    const float h = 0.5f * width;
    const Vec2 square[4] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    std::vector<uint8_t> ringSlot;
    for (uint32_t ring = 0; ring <= bones; ++ring) {
        const float z = segment * static_cast<float>(ring);
        // For three bones, rings 0 to 3 get slots 0, 3, 4 and 2: the foot follows bone 0 alone,
        // the rings between follow joint stitches, and the top follows the last bone alone.
        const uint8_t slot = ring == 0 ? 0 : ring == bones ? static_cast<uint8_t>(bones - 1)
                                                           : static_cast<uint8_t>(bones + ring - 1);
        for (size_t k = 0; k < 4; ++k) {
            const Vec2& c = square[k];
            m.positions.push_back({c[0], c[1], z});
            // Lit from the side: the corner's direction from the axis.
            m.normals.push_back({c[0] * 0.70710678f / h, c[1] * 0.70710678f / h, 0.0f});
            m.uvs.push_back({0.25f * static_cast<float>(k), 1.0f - static_cast<float>(ring) / static_cast<float>(bones)});
            // The shade falls evenly from the full colour at the foot to half of it at the top.
            m.colours.push_back(Darken(colour, 1.0f - 0.5f * static_cast<float>(ring) / static_cast<float>(bones)));
        }
        ringSlot.push_back(slot);
    }
    const auto add = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        for (uint32_t v : {a, b, c, a, c, d}) {
            bucket.corners.push_back(v);
            // Four corners a ring are pushed in order, so v / 4 is the ring of a corner. Adding
            // corners outside that pattern would give wrong slots.
            bucket.slots.push_back(ringSlot[v / 4]);
        }
    };
    for (uint32_t ring = 0; ring < bones; ++ring) {
        const uint32_t lo = ring * 4, hi = lo + 4;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t k1 = (k + 1) % 4;
            add(lo + k, lo + k1, hi + k1, hi + k);
        }
    }
    add(3, 2, 1, 0);  // the sole, facing down
    const uint32_t top = bones * 4;
    add(top, top + 1, top + 2, top + 3);
    Element e;
    // The element and its one bucket carry the same corners; BufferForm writes both, so they must
    // stay alike.
    e.corners = bucket.corners;
    e.buckets.push_back(bucket);
    m.elements.push_back(e);
    m.skin = skin;
    return m;
}

// Gives one matrix a bone, placing it in the figure's space. The height and bone count must be
// those given to Figure, or the bones will not sit at its joints.
std::vector<Matrix> FigurePose(uint32_t bones, float height, uint32_t bent, float radians) {
    const float segment = height / static_cast<float>(bones);
    const float c = std::cos(radians), s = std::sin(radians);
    std::vector<Matrix> pose;
    for (uint32_t b = 0; b < bones; ++b) {
        const float z = segment * static_cast<float>(b);
        if (b < bent || radians == 0.0f) {
            pose.push_back(Translation(0, 0, z));
            continue;
        }
        // The joint of the bent bone stays; what lies above it turns about x.
        const float joint = segment * static_cast<float>(bent), d = z - joint;
        // d is the bone's height above the bent joint, turned about x with the bone. With three
        // bones of length 1, `bent` 1 and 90 degrees, bone 1 has d = 0 and stays at (0, 0, 1),
        // while bone 2 has d = 1 and moves to (0, -1, 1).
        pose.push_back(RotationX(radians, {0, -s * d, c * d + joint}));
    }
    return pose;
}

}  // namespace MeshWriter
