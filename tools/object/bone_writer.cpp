// The bone, procedural and soft-body modifier records and their manifest
// words (bone_writer.h).
#include "tools/object/bone_writer.h"

#include <sstream>

#include "tools/manifest/byte_writer.h"

namespace ObjWriter {
namespace {

void Vec(Manifest::ByteWriter& out, const Vec3& v) {
    for (float f : v) out.F32(f);
}

// A comma-separated list of numbers; `each` numbers per entry when the
// entries are joined by ':' (e.g. "1:2:0.5,3:4:0.5").
bool Floats(const std::string& text, std::vector<float>* out) {
    // Both separators end up in one flat list, so "1:2:0.5,3:4:0.5" gives six floats and the
    // grouping itself is lost. An empty item between commas adds nothing, and empty text succeeds
    // with no numbers.
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        std::istringstream parts(item);
        std::string part;
        while (std::getline(parts, part, ':')) {
            float f;
            if (!Manifest::Float(part, &f)) return false;
            out->push_back(f);
        }
    }
    return true;
}

// Reads an optional list field and checks its length by remainder alone. With groups of 3, six
// numbers pass and five fail with the reason in `why`. The callers slice the flat list into
// entries themselves.
bool Grouped(const Manifest::Line& l, const char* name, size_t each, std::vector<float>* out, std::string* why) {
    std::string text;
    // An absent field is a success that leaves `out` untouched, which is how the callers' default
    // values survive.
    if (!l.Get(name, &text)) return true;
    // The remainder is taken over the whole of `out`, so callers hand in an empty vector; numbers
    // already there would count towards the groups.
    if (!Floats(text, out) || out->size() % each != 0) {
        *why = std::string("bad list for ") + name + " (groups of " + std::to_string(each) + ")";
        return false;
    }
    return true;
}

bool Vector(const Manifest::Line& l, const char* name, Vec3* out, std::string* why) {
    std::vector<float> v;
    if (!Grouped(l, name, 3, &v, why)) return false;
    // No numbers means the field was absent or empty, and the caller's default vector stays as it
    // is.
    if (v.empty()) return true;
    // Grouped lets six or nine numbers through as whole groups of three, so the exact count still
    // has to be checked here.
    if (v.size() != 3) {
        *why = std::string(name) + " takes x,y,z";
        return false;
    }
    *out = {v[0], v[1], v[2]};
    return true;
}

Modifier Make(uint32_t type, Bytes record, Bytes binary) {
    Modifier m;
    m.type = type;
    m.record = std::move(record);
    m.binaryRecord = std::move(binary);
    return m;
}

}  // namespace

Bytes WriteSnake(const Snake& s, Form form) {
    Manifest::ByteWriter out;
    // The ordinary form opens with a zero word that the binary form lacks; the rest of the record
    // is the same in both.
    if (form == Form::Ordinary) out.U32(0);
    // A count of 0xFFFFFFFF stands for "take it from the ranks"; another value is written as
    // given, even where it differs from the length of the list.
    const uint32_t count = s.count != 0xFFFFFFFFu ? s.count : static_cast<uint32_t>(s.ranks.size());
    // Versions below 4 have a fixed table of 20 rank slots whatever the count says. From version 4
    // the table has exactly `count` entries.
    size_t ranks = 20;
    if (s.version <= 1) {
        out.U32(count);
    } else {
        // From version 2 the version is stored negated ahead of the count, so version 5 becomes
        // 0xFFFFFFFB. Versions 0 and 1 put the count in that first place and store no version at
        // all.
        out.U32(static_cast<uint32_t>(-static_cast<int32_t>(s.version)));
        out.U32(count);
        if (s.version >= 4) ranks = count;
    }
    out.F32(s.bendRate);
    out.F32(s.stretchRate);
    out.F32(s.bendStep);
    // Slots past the end of the given ranks are filled with zero, which keeps the table at its
    // full length: three ranks in a version 1 record are followed by 17 zero words.
    for (size_t i = 0; i < ranks; ++i) out.U32(i < s.ranks.size() ? s.ranks[i] : 0);
    out.U32(s.flags);
    if (s.version >= 2) {
        out.F32(s.gravityRate);
        out.U8(s.planeRank);
        Vec(out, s.normal);
        out.F32(s.distance);
        if (s.version >= 3) {
            Vec(out, s.boxMin);
            Vec(out, s.boxMax);
        }
    }
    // The twist rate and the axes come last, after the block of versions 2 and 3, so each later
    // version extends the end of the record.
    if (s.version >= 5) {
        out.F32(s.twistRate);
        out.U8(s.mainAxis);
        out.U8(s.secondaryAxis);
    }
    return out.Data();
}

Bytes WriteSpring(const Spring& s, Form form) {
    Manifest::ByteWriter out;
    if (form == Form::Ordinary) out.U32(0);
    out.U32(s.version);
    // The flags came with version 3 but sit ahead of the version 1 fields, so they shift
    // everything after them by four bytes. Version 0 stops after the version word.
    if (s.version >= 3) out.U32(s.flags);
    if (s.version >= 1) {
        out.F32(s.stiffness);
        out.F32(s.damping);
        Vec(out, s.boxMin);
        Vec(out, s.boxMax);
        Vec(out, s.gravity);
    }
    if (s.version >= 2) out.F32(s.windFactor);
    return out.Data();
}

Bytes WritePendulum(const Pendulum& p) {
    Manifest::ByteWriter out;
    out.U32(p.version);
    // Version 0 is the version word alone, without flags or axes.
    if (p.version == 0) return out.Data();
    out.U32(p.flags);
    for (int a = 0; a < 3; ++a) {
        // Bits 0, 1 and 2 of the flags choose the x, y and z blocks, and a clear bit leaves no
        // gap. Flags of 5 write x and z at 16 bytes each, which makes a 40-byte record with the
        // two leading words.
        if ((p.flags & (1u << a)) == 0) continue;
        out.F32(p.axes[a].amplitude);
        // Two zero floats hold their places between amplitude and frequency, keeping the block at
        // four floats.
        out.F32(0.0f);
        out.F32(0.0f);
        out.F32(p.axes[a].frequency);
    }
    return out.Data();
}

Bytes WriteSoftBody(const SoftBody& b, Form form) {
    Manifest::ByteWriter out;
    if (form == Form::Ordinary) out.U32(0);
    const uint32_t v = b.version;
    out.U32(v);
    if (v == 0) return out.Data();
    if (v >= 3) out.U32(b.flags);
    out.U32(b.iterations);
    out.U32(b.relaxation);
    // The three counts stand together near the front, while the arrays they describe come after
    // all the scalar fields, in the same order: vertices, constraints, planes.
    out.U32(static_cast<uint32_t>(b.vertices.size()));
    out.U32(static_cast<uint32_t>(b.constraints.size()));
    out.U32(static_cast<uint32_t>(b.planes.size()));
    Vec(out, b.gravity);
    if (v >= 10) Vec(out, b.localForce);
    out.F32(b.smoothing);
    Vec(out, b.windA);
    Vec(out, b.windB);
    out.F32(b.noiseFreqU);
    out.F32(b.noiseFreqV);
    out.F32(b.noiseSpeedU);
    out.F32(b.noiseSpeedV);
    if (v >= 2) {
        out.F32(b.staticFriction);
        out.F32(b.dynamicFriction);
    }
    // Version 5 added six floats, written here as zeros; they keep the later fields at their
    // offsets.
    if (v >= 5)
        for (int i = 0; i < 6; ++i) out.F32(0.0f);
    if (v >= 6) {
        out.U32(b.attachChannel);
        out.U32(b.attachKey);
        out.F32(b.inertiaLimit);
        out.F32(b.inertiaBlend);
    }
    // The count of bone channels belongs to the header fields, but the channels themselves are the
    // last thing in the record, after the planes.
    if (v >= 7) out.U32(static_cast<uint32_t>(b.boneChannels.size()));
    if (v >= 8) {
        out.F32(b.inertiaSpeed);
        out.F32(b.inertiaLimitAtSpeed);
    }
    if (v >= 9) out.F32(b.inertiaSmoothing);
    for (const SoftVertex& x : b.vertices) {
        out.U32(x.flags);
        out.U32(x.bone);
        out.F32(x.u);
        out.F32(x.v);
        // The partner word is present from version 4 on vertices with flag 2. Such a vertex takes
        // 20 bytes and the others 16, so vertices cannot be found by a fixed stride.
        if (v >= 4 && (x.flags & 2) != 0) out.U32(x.partner);
    }
    for (const SoftConstraint& c : b.constraints) {
        out.U32(c.a);
        out.U32(c.b);
        out.F32(c.rest);
    }
    for (const auto& p : b.planes)
        for (float f : p) out.F32(f);
    if (v >= 7)
        for (uint32_t c : b.boneChannels) out.U32(c);
    return out.Data();
}

Bytes WriteLazy(const Lazy& l, Form form) {
    Manifest::ByteWriter out;
    if (form == Form::Ordinary) out.U32(0);
    // This zero word is written in both forms; the ordinary form therefore starts with two zero
    // words and the binary form with one.
    out.U32(0);
    out.F32(l.factor);
    out.U32(l.flags);
    Vec(out, l.min);
    Vec(out, l.max);
    out.F32(l.gravity);
    out.F32(l.friction);
    return out.Data();
}

// Both lists carry their own count directly before their items, so an empty list still leaves a
// zero word. An entry is 28 bytes: the bone and two vectors.
Bytes WriteBoneMeca(const BoneMeca& m) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(0);
    out.U32(static_cast<uint32_t>(m.entries.size()));
    for (const BoneMecaEntry& e : m.entries) {
        out.U32(e.bone);
        Vec(out, e.radius);
        Vec(out, e.offset);
    }
    out.U32(static_cast<uint32_t>(m.bones.size()));
    for (uint32_t b : m.bones) out.U32(b);
    out.F32(m.gravity);
    out.F32(m.damping);
    out.U32(0);
    out.F32(m.fatherShare);
    return out.Data();
}

Bytes WriteRotC(const RotC& r, Form form) {
    Manifest::ByteWriter out;
    out.U32(r.version);
    out.U32(r.flags);
    out.F32(r.follow);
    out.F32(r.speed);
    Vec(out, r.gravity);
    // These fields go in before the cone count, so versions 2 and 3 move the cones further into
    // the record.
    if (r.version >= 2) {
        Vec(out, r.tipOffset);
        out.F32(r.settleTime);
    }
    if (r.version >= 3) out.F32(r.threshold);
    out.U32(static_cast<uint32_t>(r.cones.size()));
    for (const RotCone& c : r.cones) {
        Vec(out, c.normalA);
        Vec(out, c.normalB);
        // The edges are stored in the reverse order of the normals: B first, then A.
        Vec(out, c.edgeB);
        Vec(out, c.edgeA);
        // An ordinary cone ends with five zero words, making it 68 bytes against 48 in the binary
        // form. This is the one difference between the two forms here, as there is no leading zero
        // word.
        if (form == Form::Ordinary)
            for (int i = 0; i < 5; ++i) out.U32(0);
    }
    // The wind factor dates from version 1 yet follows the cones, so its offset depends on their
    // number.
    if (r.version >= 1) out.F32(r.windFactor);
    return out.Data();
}

Bytes WriteRotR(const Vec3& speed) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(0);
    Vec(out, speed);
    out.F32(0.0f);
    return out.Data();
}

Bytes WriteProceduralBone(const ProceduralBone& p) {
    Manifest::ByteWriter out;
    out.U32(p.version);
    out.U32(p.flags);
    out.U8(p.kind);
    // The block shared by several kinds: 34 bytes, or 46 below version 2, where a zero vector
    // closes it.
    auto position = [&] {
        out.U8(p.a);
        out.U8(p.b);
        out.F32(p.blend);
        out.U8(p.c);
        out.U8(p.d);
        out.U8(p.aim1);
        out.U8(p.aim2);
        Vec(out, p.offsetA);
        Vec(out, p.offsetB);
        if (p.version < 2) Vec(out, {0, 0, 0});
    };
    // This comes down to kind 3 in every version, and all kinds below version 2. From version 2,
    // kinds 1 and 2 have layouts of their own, and kind 0 and those above 3 write nothing after
    // the kind byte.
    if (p.kind == 3 || ((p.kind == 1 || p.kind == 2) && p.version <= 1) || (p.kind > 3 && p.version < 2) ||
        (p.kind == 0 && p.version < 2)) {
        position();
    } else if (p.kind == 1) {
        out.U8(p.a);
        out.U8(p.b);
        out.F32(p.blend);
    } else if (p.kind == 2) {
        // Versions 0 and 1 have already gone to the shared block, so this zero vector appears in
        // version 2 alone, and from version 3 the push limit comes first.
        if (p.version == 2) Vec(out, {0, 0, 0});
        out.F32(p.pushLimit);
        out.U8(p.a);
        out.U8(p.b);
        Vec(out, p.centre1);
        out.F32(p.radius1);
        Vec(out, p.centre2);
        out.F32(p.radius2);
        Vec(out, p.elevationFactor);
        Vec(out, p.headingFactor);
        out.F32(p.refElevation);
        out.F32(p.refHeading);
    }
    return out.Data();
}

Bytes WriteAnimatedPag(const AnimatedPag& a) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(a.noiseFlags);
    // The six floats go out as three minimum and maximum pairs, so their order in this list is the
    // file's order.
    for (float f : {a.delayMin, a.delayMax, a.valueBMin, a.valueBMax, a.cycleMin, a.cycleMax}) out.F32(f);
    out.U32(a.generatorKey);
    return out.Data();
}

Bytes WriteAnimatedGao(const AnimatedGao& a) {
    Manifest::ByteWriter out;
    out.U32(a.version);
    out.U32(a.flags);
    if (a.version >= 2) {
        out.U32(a.referenceKey);
        Vec(out, {0, 0, 0});
    }
    if (a.version >= 3) out.F32(a.speed);
    // Number of floats by the low two bits of the channel type.
    static constexpr size_t kFloats[4] = {6, 10, 4, 3};
    for (uint32_t c = 0; c < 9; ++c) {
        // The nine channels are three groups of three, and one flag bit is skipped between groups:
        // channels 0 to 2 use bits 1 to 3, channels 3 to 5 bits 5 to 7, and channels 6 to 8 bits 9
        // to 11. Channel 4, for instance, gives 4 + 1 + 1 = bit 6. A clear bit writes nothing for
        // its channel.
        if ((a.flags & (1u << (c + c / 3 + 1))) == 0) continue;
        const AnimatedChannel& ch = a.channels[c];
        out.U32(ch.type);
        size_t n = kFloats[ch.type & 3];
        // In version 0 a type 3 channel has two floats instead of three.
        if ((ch.type & 3) == 3 && a.version < 1) n = 2;
        // The type fixes the length, so missing values become zero and surplus ones are dropped.
        for (size_t i = 0; i < n; ++i) out.F32(i < ch.values.size() ? ch.values[i] : 0.0f);
        // Type 2 channels have no trailing word.
        if ((ch.type & 3) != 2) out.U32(ch.word);
    }
    return out.Data();
}

// Turns one manifest line into a modifier appended to `out`. A command it does not know is no
// error: it returns true with `handled` false and adds nothing. A bad line of a known command
// returns false with `handled` still true, and also adds nothing, since the append is the last
// step of each branch.
bool BoneModifierFromLine(const Manifest::Line& l, std::vector<Modifier>* out, bool* handled,
                          std::string* why) {
    *handled = true;
    Manifest::Fields f(l, why);
    if (l.command == "snake") {
        Snake s;
        // These three are bytes in the record but are parsed as 32-bit numbers, so they start from
        // temporaries and are narrowed after the checks. The axes begin at the struct's defaults,
        // which stay when the fields are absent.
        uint32_t plane = 0, main = s.mainAxis, secondary = s.secondaryAxis;
        std::vector<float> ranks, box;
        if (!f.OnlyKnown({"version", "ranks", "bend", "stretch", "bendstep", "gravity", "twist", "flags", "plane",
                          "normal", "distance", "box", "main", "secondary"}) ||
            !f.Number("version", &s.version, false) || !f.Number("flags", &s.flags, false) ||
            !f.Number("plane", &plane, false) || !f.Number("main", &main, false) ||
            !f.Number("secondary", &secondary, false) || !f.Float("bend", &s.bendRate) ||
            !f.Float("stretch", &s.stretchRate) || !f.Float("bendstep", &s.bendStep) ||
            !f.Float("gravity", &s.gravityRate) || !f.Float("twist", &s.twistRate) ||
            !f.Float("distance", &s.distance) || !Grouped(l, "ranks", 1, &ranks, why) ||
            !Vector(l, "normal", &s.normal, why) || !Grouped(l, "box", 6, &box, why))
            return false;
        if (s.version < 1 || s.version > 5 || ranks.size() > 25) {
            *why = "snake version is 1 to 5 with at most 25 ranks";
            return false;
        }
        // Ranks arrive as floats because they share the list parser. Fractions are cut off, and
        // whole numbers are exact up to 16777216.
        for (float r : ranks) s.ranks.push_back(static_cast<uint32_t>(r));
        // The first three numbers are the minimum corner and the last three the maximum. Without
        // the field, the defaults remain.
        if (box.size() == 6) s.boxMin = {box[0], box[1], box[2]}, s.boxMax = {box[3], box[4], box[5]};
        s.planeRank = static_cast<uint8_t>(plane);
        s.mainAxis = static_cast<uint8_t>(main);
        s.secondaryAxis = static_cast<uint8_t>(secondary);
        // Both forms are written from the same parsed values, so they describe the same snake.
        out->push_back(Make(kSnakeType, WriteSnake(s, Form::Ordinary), WriteSnake(s, Form::Binary)));
        return true;
    }
    if (l.command == "spring") {
        Spring s;
        if (!f.OnlyKnown({"version", "flags", "stiffness", "damping", "boxmin", "boxmax", "gravity", "wind"}) ||
            !f.Number("version", &s.version, false) || !f.Number("flags", &s.flags, false) ||
            !f.Float("stiffness", &s.stiffness) || !f.Float("damping", &s.damping) ||
            !f.Float("wind", &s.windFactor) || !Vector(l, "boxmin", &s.boxMin, why) ||
            !Vector(l, "boxmax", &s.boxMax, why) || !Vector(l, "gravity", &s.gravity, why))
            return false;
        out->push_back(Make(kSpringType, WriteSpring(s, Form::Ordinary), WriteSpring(s, Form::Binary)));
        return true;
    }
    if (l.command == "pendulum") {
        Pendulum p;
        if (!f.OnlyKnown({"version", "flags", "x", "y", "z"}) || !f.Number("version", &p.version, false) ||
            !f.Number("flags", &p.flags, false))
            return false;
        const char* names[3] = {"x", "y", "z"};
        // The index ties each name to its flag bit, x being bit 0. Giving an axis does not set its
        // bit: WritePendulum leaves out an axis whose flag is clear.
        for (int a = 0; a < 3; ++a) {
            std::vector<float> v;
            if (!Grouped(l, names[a], 2, &v, why)) return false;
            if (v.size() == 2) p.axes[a] = {v[0], v[1]};
        }
        // The pendulum record does not depend on the form, so it is built once and the binary
        // record is left empty.
        out->push_back(Make(kPendulumType, WritePendulum(p), {}));
        return true;
    }
    if (l.command == "softbody") {
        SoftBody b;
        std::vector<float> vertices, constraints, planes;
        if (!f.OnlyKnown({"version", "flags", "iterations", "relaxation", "gravity", "force", "smoothing", "winda",
                          "windb", "friction", "dynamic", "vertices", "constraints", "planes"}) ||
            !f.Number("version", &b.version, false) || !f.Number("flags", &b.flags, false) ||
            !f.Number("iterations", &b.iterations, false) || !f.Number("relaxation", &b.relaxation, false) ||
            !f.Float("smoothing", &b.smoothing) || !f.Float("friction", &b.staticFriction) ||
            !f.Float("dynamic", &b.dynamicFriction) || !Vector(l, "gravity", &b.gravity, why) ||
            !Vector(l, "force", &b.localForce, why) || !Vector(l, "winda", &b.windA, why) ||
            !Vector(l, "windb", &b.windB, why) || !Grouped(l, "vertices", 5, &vertices, why) ||
            !Grouped(l, "constraints", 3, &constraints, why) || !Grouped(l, "planes", 4, &planes, why))
            return false;
        if (b.version > 10) {
            *why = "softbody version is 0 to 10";
            return false;
        }
        // Grouped has made sure the length is a multiple of 5, so the reads up to i + 4 stay
        // inside the list; ten numbers make two vertices. The first two and the last of each five
        // are cut to whole numbers.
        for (size_t i = 0; i < vertices.size(); i += 5)
            b.vertices.push_back({static_cast<uint32_t>(vertices[i]), static_cast<uint32_t>(vertices[i + 1]),
                                  vertices[i + 2], vertices[i + 3], static_cast<uint32_t>(vertices[i + 4])});
        // Three numbers per constraint: the first two are cut to whole numbers and the third stays
        // a float.
        for (size_t i = 0; i < constraints.size(); i += 3)
            b.constraints.push_back(
                {static_cast<uint32_t>(constraints[i]), static_cast<uint32_t>(constraints[i + 1]), constraints[i + 2]});
        for (size_t i = 0; i < planes.size(); i += 4)
            b.planes.push_back({planes[i], planes[i + 1], planes[i + 2], planes[i + 3]});
        out->push_back(Make(kSoftBodyType, WriteSoftBody(b, Form::Ordinary), WriteSoftBody(b, Form::Binary)));
        return true;
    }
    *handled = false;
    return true;
}

}  // namespace ObjWriter
