// The collision file writer (collision_writer.h).
#include "tools/collision/collision_writer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "tools/manifest/byte_writer.h"

namespace ColWriter {

namespace {

struct Out : Manifest::ByteWriter {
    void V(const Vec& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
};

// The kind alone decides which fields go out: 24 bytes for a box, 16 for a sphere, 20 for a
// cylinder, none for other kinds. No size is written, so both callers put the kind byte out
// beforehand for a reader to go by.
void WriteShape(Out& o, uint8_t kind, const Shape& s) {
    switch (kind) {
        case 2: o.V(s.a), o.F32(s.radius); break;
        case 1: o.V(s.a), o.V(s.b); break;
        case 3: o.V(s.a), o.F32(s.radius), o.F32(s.half); break;
        default: break;
    }
}

// The binary form drops the name and the lead byte altogether. In the ordinary form the length
// leaves out the closing zero: the name "ab" is written as 2, 'a', 'b', 0. Only the zones an
// instance owns have the lead byte; those of a set do not.
void WriteZone(Out& o, const Zone& z, Form form, bool leadByte) {
    o.U8(z.flags);
    o.U8(z.kind);
    o.U8(z.byte2);
    o.U8(z.byte3);
    if (form == Form::Ordinary) {
        if (leadByte) o.U8(0);
        o.U32(static_cast<uint32_t>(z.name.size()));
        for (char c : z.name) o.U8(static_cast<uint8_t>(c));
        o.U8(0);
    }
    WriteShape(o, z.kind, z.shape);
}

void WriteEvents(Out& o, const std::vector<Line>& lines) {
    o.U32(static_cast<uint32_t>(lines.size()));
    for (const Line& l : lines) {
        o.U32(l.kind);
        // Bit 31 announces the extra word written at the end of the line, so the mask keeps a
        // large subType from setting it by accident; bit 30 is cleared too. Subtype 5 with an
        // extra word becomes 0x80000005.
        o.U32((l.subType & 0x3FFFFFFFu) | (l.extra ? 0x80000000u : 0u));
        o.V(l.v0);
        o.V(l.v1);
        o.V(l.normal);
        o.F32(l.value);
        if (l.extra) o.U32(l.extraWord);
    }
}

Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec UnitCross(const Vec& a, const Vec& b) {
    const Vec c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // A triangle without area has a zero cross product; it gets a zero normal instead of a
    // division by zero.
    return n > 0 ? Vec{c.x / n, c.y / n, c.z / n} : Vec{};
}

// Rebuilds the normals from the triangles, so points and elements must be complete and each index
// must lie within points. The walk goes element by element, which gives the one-per-triangle order
// Cob asks for. Corners that run counter-clockwise to a viewer give a normal facing that viewer.
void AddNormals(Cob& cob) {
    cob.normals.clear();
    for (const Element& e : cob.elements) {
        for (const auto& t : e.triangles) {
            const Vec& a = cob.points[t[0]];
            cob.normals.push_back(UnitCross(Sub(cob.points[t[1]], a), Sub(cob.points[t[2]], a)));
        }
    }
}

}  // namespace

Bytes WriteGameMaterials(const std::vector<Material>& materials) {
    Out o;
    o.U32(static_cast<uint32_t>(materials.size()));
    // All identifiers come first as one table, then the 16-byte records in the same order, so the
    // position in the table is what ties an identifier to its record.
    for (const Material& m : materials) o.U32(m.id);
    for (const Material& m : materials) {
        o.U32(m.flags);
        o.F32(m.value1);
        o.F32(m.value2);
        o.U8(m.byte1);
        o.U8(m.byte2);
        o.U16(m.last);
    }
    return std::move(o.Data());
}

Bytes WriteCob(const Cob& cob, Form form) {
    Out o;
    o.U32(cob.materialKey);
    o.U8(cob.kind);
    o.U8(cob.flags);
    // Kinds outside 1 to 3 and 5 write no geometry; the header is then followed directly by the
    // event lines.
    if (cob.kind >= 1 && cob.kind <= 3) {
        o.U32(cob.mathMaterial);
        WriteShape(o, cob.kind, cob.shape);
    } else if (cob.kind == 5) {
        o.U32(static_cast<uint32_t>(cob.points.size()));
        for (const Vec& p : cob.points) o.V(p);
        o.U32(static_cast<uint32_t>(cob.normals.size()));
        for (const Vec& n : cob.normals) o.V(n);
        o.U32(static_cast<uint32_t>(cob.elements.size()));
        size_t total = 0;
        for (const Element& e : cob.elements) {
            o.U16(static_cast<uint32_t>(e.triangles.size()));
            o.U16(e.flags);
            o.U32(e.material);
            for (const auto& t : e.triangles) {
                for (uint16_t i : t) o.U16(i);
            }
            total += e.triangles.size();
        }
        // The binary form has the block in every indexed cob and so needs no marker. In the
        // ordinary form the marker is what shows that the block is there.
        const bool proximity = form == Form::Binary || cob.proximity;
        if (proximity) {
            if (form == Form::Ordinary) o.U32(0xFFFEDCBAu);
            // The loop runs over the triangles, not over neighbours, so a short or empty list is
            // filled up with 0xFFFF and surplus entries are left out.
            for (size_t t = 0; t < total; ++t) {
                for (int k = 0; k < 3; ++k) o.U16(t < cob.neighbours.size() ? cob.neighbours[t][k] : 0xFFFFu);
            }
            if ((cob.flags & 0x8) != 0) {
                o.U32(static_cast<uint32_t>(cob.boxes.size()));
                for (const Box& box : cob.boxes) {
                    o.U32(static_cast<uint32_t>(box.entries.size()));
                    o.V(box.max);
                    o.V(box.min);
                    for (const Box::Entry& e : box.entries) {
                        o.U16(e.element);
                        o.U16(static_cast<uint32_t>(e.triangles.size()));
                        for (uint16_t t : e.triangles) o.U16(t);
                    }
                }
            }
        }
    }
    // The line block closes a cob of any kind; without lines it is a single zero count.
    WriteEvents(o, cob.lines);
    return std::move(o.Data());
}

Bytes WriteColMap(const ColMap& map) {
    Out o;
    if (map.shortForm) {
        o.U32(map.cobKeys.empty() ? kNoKey : map.cobKeys[0]);
        return std::move(o.Data());
    }
    // The count is a single byte, so a full map can hold at most 255 keys.
    o.U8(static_cast<uint32_t>(map.cobKeys.size()));
    o.U8(map.form);
    o.U8(map.flags);
    o.U8(map.kept);
    for (uint32_t k : map.cobKeys) o.U32(k);
    // Form 255 leaves out even the zero count, whereas other forms write the count with no lines
    // present.
    if (map.form != 255) WriteEvents(o, map.lines);
    return std::move(o.Data());
}

Bytes WriteColSet(const ColSet& set, Form form) {
    Out o;
    o.U8(static_cast<uint32_t>(set.zones.size()));
    o.U8(set.kept);
    if (form == Form::Ordinary) o.U16(0);
    for (uint8_t a : set.activation) o.U8(a);
    for (const Zone& z : set.zones) WriteZone(o, z, form, false);
    return std::move(o.Data());
}

Bytes WriteInstance(const Instance& in, Form form) {
    Out o;
    o.U32(in.setKey);
    if (in.shortForm) return std::move(o.Data());
    // These four bytes go out as given; nothing here derives them from the sizes of indices and
    // ownZones, so the caller must keep them in agreement.
    o.U8(in.zones);
    o.U8(in.shared);
    o.U8(in.own);
    o.U8(in.priority);
    for (uint8_t i : in.indices) o.U8(i);
    for (const Zone& z : in.ownZones) WriteZone(o, z, form, true);
    o.U16(in.activation);
    o.U16(in.ownMask);
    if (form == Form::Ordinary) o.U16(0);
    o.U16(in.crossable);
    o.U16(in.state);
    o.U8(in.byte1);
    o.U8(in.byte2);
    return std::move(o.Data());
}

Cob GridCob(uint32_t cells, float size) {
    Cob cob;
    // Shifting by half the total width centres the grid: 2 cells of size 1 give coordinates -1, 0
    // and 1.
    const float half = cells * size * 0.5f;
    for (uint32_t y = 0; y <= cells; ++y) {
        for (uint32_t x = 0; x <= cells; ++x) cob.points.push_back({x * size - half, y * size - half, 0});
    }
    Element e;
    const uint32_t row = cells + 1;
    for (uint32_t y = 0; y < cells; ++y) {
        for (uint32_t x = 0; x < cells; ++x) {
            // A row has one point more than it has cells. With 2 cells, the cell x = 1, y = 1
            // starts at point 1 * 3 + 1 = 4 and yields the triangles 4, 5, 8 and 4, 8, 7. Both
            // share the diagonal and the same turning direction, so a positive size gives normals
            // towards +z.
            const auto p = static_cast<uint16_t>(y * row + x);
            e.triangles.push_back({p, static_cast<uint16_t>(p + 1), static_cast<uint16_t>(p + row + 1)});
            e.triangles.push_back({p, static_cast<uint16_t>(p + row + 1), static_cast<uint16_t>(p + row)});
        }
    }
    cob.elements.push_back(e);
    AddNormals(cob);
    return cob;
}

Cob BoxMeshCob(const Vec& lo, const Vec& hi) {
    Cob cob;
    // Each bit of the corner number picks the high side of one axis: corner 5 is binary 101, thus
    // high x, low y, high z. The face table depends on this numbering, and its outward normals on
    // lo being below hi; swapping them on one axis turns the faces inward.
    for (int i = 0; i < 8; ++i) cob.points.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    // Outward faces, two triangles each.
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    Element e;
    for (const auto& f : faces) {
        e.triangles.push_back({f[0], f[1], f[2]});
        e.triangles.push_back({f[0], f[2], f[3]});
    }
    cob.elements.push_back(e);
    AddNormals(cob);
    return cob;
}

}  // namespace ColWriter
