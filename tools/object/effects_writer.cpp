// The effect modifiers' record writers (effects_writer.h).
#include "tools/object/effects_writer.h"

#include <algorithm>

#include "tools/manifest/byte_writer.h"

namespace ObjWriter {

namespace {

// Size passed to ByteWriter::Text with an editor name; Name below is its one user.
constexpr size_t kNameBytes = 128;

void Vector(Manifest::ByteWriter& out, const Vec3& v) {
    for (float f : v) out.F32(f);
}

// In the binary form the field is absent, not blank, so whatever follows a name sits directly
// after the field before it.
void Name(Manifest::ByteWriter& out, Form form, const std::string& name) {
    if (form == Form::Ordinary) out.Text(name, kNameBytes);
}

}  // namespace

// Counts come first, then the definitions, then the group headers, then the links. Each version
// test on a count is repeated on its list and the two must stay equal, or a reader would lose its
// place. Version 4, for example, has five counts: particles, alphas, beams, sounds and groups. A
// list too new for the version is dropped without an error.
Bytes WriteCharacterFx(const CharacterFx& fx, Form form) {
    Manifest::ByteWriter out;
    const uint32_t v = fx.version;
    out.U32(v);
    out.U32(static_cast<uint32_t>(fx.particles.size()));
    out.U32(static_cast<uint32_t>(fx.alphas.size()));
    if (v >= 2) out.U32(static_cast<uint32_t>(fx.beams.size()));
    if (v >= 3) out.U32(static_cast<uint32_t>(fx.sounds.size()));
    if (v >= 5) out.U32(static_cast<uint32_t>(fx.afterEffects.size()));
    out.U32(static_cast<uint32_t>(fx.groups.size()));
    if (v >= 16) out.U32(static_cast<uint32_t>(fx.liveCapacity));
    for (const CfxParticle& p : fx.particles) {
        out.U32(p.id);
        // The cast keeps the bit pattern, so the default canal of -1 goes out as 0xFFFFFFFF.
        out.U32(static_cast<uint32_t>(p.canal));
        out.U32(p.flags);
        Vector(out, p.offset);
        Vector(out, p.rotation);
        Name(out, form, "particle");
        out.U32(p.objectKey);
    }
    for (const CfxAlpha& a : fx.alphas) {
        // The braced list needs a single element type, hence the casts of the signed start and
        // end; the float duration has to follow on its own.
        for (uint32_t w : {a.id, a.material, a.level, a.flags, static_cast<uint32_t>(a.start), static_cast<uint32_t>(a.end)})
            out.U32(w);
        out.F32(a.duration);
        Name(out, form, "alpha");
    }
    if (v >= 2)
        for (const CfxBeam& b : fx.beams) {
            out.U32(b.id);
            out.U32(static_cast<uint32_t>(b.canal));
            out.U32(b.flags);
            Vector(out, b.offset);
            Vector(out, b.rotation);
            Name(out, form, "beam");
            out.U32(b.templateKey);
            // Before version 4 just bit 1 of the options survives, as a byte ahead of the fades.
            // Options 0x6 give the byte 1 in version 3 and the whole word 6, after the scale, in
            // version 4.
            if (v < 4) out.U8((b.options & 0x2) != 0 ? 1 : 0);
            out.F32(b.fadeIn);
            out.F32(b.hold);
            out.F32(b.fadeOut);
            if (v >= 4) {
                Vector(out, b.scale);
                out.U32(b.options);
            }
            if (v >= 13) {
                out.F32(b.noiseAmplitude);
                out.F32(b.noiseFrequency);
            }
        }
    if (v >= 3)
        for (const CfxSound& s : fx.sounds) {
            out.U32(s.id);
            out.U32(s.flags);
            out.U32(s.audioType);
            out.U32(s.eventKey);
            // The newer field stands before the older one: version 18 put this word ahead of the
            // stop key that version 10 added, so the tests are not in version order.
            if (v >= 18) out.U32(static_cast<uint32_t>(s.stopWithGroup));
            if (v >= 10) out.U32(s.stopEventKey);
            out.F32(s.duration);
            Name(out, form, "sound");
        }
    if (v >= 5)
        for (const CfxAfterEffect& e : fx.afterEffects) {
            // Here the flags precede the id, the reverse of the particle, beam and sound records.
            out.U32(e.flags);
            out.U32(e.id);
            out.U32(e.second);
            out.U32(e.kind);
            Vector(out, {});
            out.F32(0.0f);
            Name(out, form, "after-effect");
            // The tail depends on kind and version. Kind 1 has 6 zero words in version 5, 7 in
            // versions 6 and 7, and 8 from version 8 on. A kind without a matching branch ends at
            // its name.
            if (e.kind == 1) {
                const int words = 6 + (v >= 6 ? 1 : 0) + (v >= 8 ? 1 : 0);
                for (int i = 0; i < words; ++i) out.U32(0);
            } else if ((e.kind == 2 || e.kind == 4) && v >= 7) {
                for (int i = 0; i < 11 + (v >= 11 ? 1 : 0); ++i) out.U32(0);
            } else if (e.kind == 3 && v >= 14) {
                for (int i = 0; i < 4; ++i) out.U32(0);
                if (v == 14) {
                    Vector(out, e.colour);
                } else {
                    // Clamping keeps each channel within 0 to 255, so the sums below cannot carry
                    // into the next byte. The cast truncates: colour (1, 0.5, 0) gives 255, 127
                    // and 0, packed as 0xFF007FFF.
                    const auto byte = [](float f) { return static_cast<uint32_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
                    out.U32(0xFF000000u + byte(e.colour[0]) + byte(e.colour[1]) * 0x100u + byte(e.colour[2]) * 0x10000u);
                }
                for (int i = 0; i < 3 + (v >= 17 ? 6 : 0); ++i) out.U32(0);
            }
        }
    for (const CfxGroup& g : fx.groups) {
        out.U32(g.id);
        if (v >= 12) {
            out.U32(static_cast<uint32_t>(g.slots.size()));
            for (uint32_t s : g.slots) out.U32(s);
            out.U32(g.variant);
        }
        // Alphas are counted before particles here, although the file header counts particles
        // first and the links below also start with particles.
        out.U32(static_cast<uint32_t>(g.alphas.size()));
        out.U32(static_cast<uint32_t>(g.particles.size()));
        if (v >= 2) out.U32(static_cast<uint32_t>(g.beams.size()));
        if (v >= 3) out.U32(static_cast<uint32_t>(g.sounds.size()));
        if (v >= 5) out.U32(static_cast<uint32_t>(g.afterEffects.size()));
        out.U32(g.flags);
        Name(out, form, "group");
    }
    // A second pass, because the links of all groups follow the last group header. Nothing
    // separates one group's links from the next; the counts in the headers are what divides them.
    for (const CfxGroup& g : fx.groups) {
        for (const CfxLink& l : g.particles) {
            out.U32(l.id);
            out.F32(l.delay);
            if (v >= 1) out.F32(l.value);
            if (v >= 20) out.U32(l.removeAtStop);
        }
        // An alpha link is just id and delay in all versions; its value field is not written.
        for (const CfxLink& l : g.alphas) {
            out.U32(l.id);
            out.F32(l.delay);
        }
        const auto fxLinks = [&](const std::vector<CfxLink>& links) {
            for (const CfxLink& l : links) {
                out.U32(l.id);
                out.F32(l.delay);
                out.F32(l.value);
            }
        };
        if (v >= 2) fxLinks(g.beams);
        if (v >= 3) fxLinks(g.sounds);
        if (v >= 5) fxLinks(g.afterEffects);
    }
    return out.Data();
}

Bytes WriteCharacterFxRef(uint32_t sourceKey) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(sourceKey);
    return out.Data();
}

Bytes WriteTrail(const Trail& t, Form form) {
    Manifest::ByteWriter out;
    // The ordinary form puts a zero word before the version, which moves the whole record by four
    // bytes.
    if (form == Form::Ordinary) out.U32(0);
    out.U32(t.version);
    out.U32(t.flags);
    out.U32(static_cast<uint32_t>(t.entries.size()));
    for (const auto& [gizmo, width] : t.entries) {
        out.U32(gizmo);
        out.F32(width);
    }
    out.U32(t.materialElement);
    // Each version adds to the end of the one before. With no entries, version 6 takes 12 words in
    // the binary form and 13 in the ordinary form.
    if (t.version >= 1) out.U32(t.axisMode);
    if (t.version >= 2) out.F32(t.period);
    if (t.version >= 3) out.U32(0);
    if (t.version >= 4) Vector(out, t.offset);
    if (t.version >= 5) out.U32(t.exponent);
    if (t.version >= 6) out.U32(0);
    return out.Data();
}

Bytes WriteBeamGen(const BeamGen& b, Form form) {
    Manifest::ByteWriter out;
    out.U32(b.version);
    // A version 0 record is the version word alone.
    if (b.version == 0) return out.Data();
    out.U32(b.flags);
    out.U32(b.mode);
    switch (b.mode) {
    case 1:
        // Mode 1 stores b before a, while the default branch stores a before b.
        out.U32(static_cast<uint32_t>(b.b));
        out.U32(static_cast<uint32_t>(b.a));
        break;
    case 3:
        if (form == Form::Ordinary) out.U32(0);
        out.U32(static_cast<uint32_t>(b.listed.size()));
        for (const auto& [position, direction] : b.listed) {
            Vector(out, position);
            Vector(out, direction);
        }
        break;
    case 4:
        // Mode 4 narrows a to 16 bits and leaves b out; the rest is fixed filler whose size
        // depends on form and version. At version 8 this part is 14 bytes in the binary form and
        // 22 in the ordinary one.
        out.U16(static_cast<uint32_t>(b.a));
        if (form == Form::Ordinary) out.F32(0.0f);
        out.U32(kNoKey);
        // From version 3 on both forms carry this field, as 16 bits; before that it is one byte,
        // and in the ordinary form alone.
        if (b.version >= 3)
            out.U16(0);
        else if (form == Form::Ordinary)
            out.U8(0);
        if (form == Form::Ordinary) out.U32(0);
        if (b.version >= 6) out.U16(0);
        out.U32(0);
        break;
    default:
        out.U32(static_cast<uint32_t>(b.a));
        out.U32(static_cast<uint32_t>(b.b));
        break;
    }
    for (float p : b.parameters) out.F32(p);
    out.U32(b.sourceColour);
    out.U32(b.destColour);
    out.U32(b.flareColour);
    if (b.version >= 8) {
        // The version 8 block is 22 words, 88 bytes: a zero, four zero floats, a 4x4 identity
        // matrix and another zero. It stands before the material key, so that key's position
        // depends on the version.
        out.U32(0);
        for (int i = 0; i < 4; ++i) out.F32(0.0f);
        for (float f : {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
            out.F32(f);
        out.U32(0);
    }
    out.U32(b.materialKey);
    if (b.version >= 2) out.U32(static_cast<uint32_t>(b.number));
    return out.Data();
}

Bytes WriteAnimatedScale(const Vec3& minimum, const Vec3& maximum, const Vec3& frequency) {
    Manifest::ByteWriter out;
    out.U32(0);
    Vector(out, minimum);
    Vector(out, maximum);
    Vector(out, frequency);
    return out.Data();
}

Bytes WritePaste(uint32_t sourceKey) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(sourceKey);
    return out.Data();
}

Bytes WriteSpecialLookAt(const SpecialLookAt& l) {
    Manifest::ByteWriter out;
    out.U32(l.version);
    out.U32(l.mode);
    out.F32(l.distance);
    out.U32(static_cast<uint32_t>(l.groupRank));
    out.U32(l.targetKey);
    // Two constants sit between the target key and the channel; SpecialLookAt has no fields for
    // them.
    out.F32(5.0f);
    out.F32(5.0f);
    if (l.version >= 29) out.U32(static_cast<uint32_t>(l.channel));
    return out.Data();
}

// The binary record is empty, zero bytes long, so a caller must accept an empty result as valid.
Bytes WriteSemiLookAt(Form form) {
    Manifest::ByteWriter out;
    if (form == Form::Ordinary) out.U32(0);
    return out.Data();
}

}  // namespace ObjWriter
