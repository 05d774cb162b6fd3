// The record writers; see object_writer.h.
#include "tools/object/object_writer.h"

#include <cstring>

#include "tools/manifest/byte_writer.h"

namespace ObjWriter {
namespace {

// Turns in-memory descriptions of game objects, actions, groups and modifiers into byte records,
// written front to back with nothing patched afterwards, so the order of the calls is the file
// layout. Out builds the records that differ between the two forms, with Text() guarding the
// ordinary-only fields; Manifest::ByteWriter or a plain byte vector builds the others.
// WriteGameObject drives WriteVisual, WriteExtended and WriteModifiers, and the version, identity
// bits and flag words choose the blocks. The functions returning a Modifier wrap a finished
// record, which WriteModifiers later copies out. The References functions walk the same structures
// but collect keys, so their conditions have to follow the writers'.
class Out {
public:
    explicit Out(Form form) : m_binary(form == Form::Binary) {}
    void U32(uint32_t v) {
        // Shifting gives low byte first whatever the host's own order: 0x01020304 is stored as 04
        // 03 02 01.
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void F32(float f) {
        uint32_t v;
        // Copies the bit pattern without breaking the aliasing rules; 1.0f becomes 0x3F800000 and
        // is stored as 00 00 80 3F.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Vec(const std::array<float, 3>& v) {
        for (float f : v) F32(f);
    }
    // Takes 68 bytes in both forms: 48 for the rows, 12 for the translation, 4 for w and 4 for the
    // type.
    void Mat(const Matrix& m) {
        for (float f : m.rows) F32(f);
        Vec(m.t);
        F32(m.w);
        U32(static_cast<uint32_t>(m.type));
    }
    void Raw(const Bytes& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    // Text-only fields exist in the ordinary form only.
    bool Text() const { return !m_binary; }
    // Handed out by reference so that a finished writer can move its buffer into the return value;
    // that has to be the last use of the Out.
    Bytes& bytes() { return m_bytes; }

private:
    bool m_binary;
    Bytes m_bytes;
};

// Used for the object's own visual and for each canal visual present, with the object's version
// both times, since a visual stores no version of its own.
void WriteVisual(Out& o, const Visual& v, uint32_t version) {
    o.U32(v.groKey);
    o.U32(v.materialKey);
    o.U32(v.flags);
    if (version >= 3) o.U8(v.firstByte);
    if (version >= 5) o.U8(v.secondByte);
    o.U32(v.drawWord);
    o.U32(static_cast<uint32_t>(v.colours.size()));
    for (uint32_t c : v.colours) o.U32(c);
    // From version 4 these fields no longer depend on the draw word. Below it a set bit leaves its
    // field out: version 3 with drawWord 0x500 skips the 12 zero bytes (0x100) and the ambient key
    // (0x400), but still writes the old block and the fog zone key.
    const bool modern = version >= 4;
    const uint32_t w = v.drawWord;
    if (version < 15 && (modern || (w & 0x100) == 0) && o.Text()) o.Zeros(12);
    if (version < 15 && (modern || (w & 0x200) == 0)) {
        o.U32(0);
        // No value and an empty list differ: no value writes 0xFFFFFFFF, while an empty list
        // writes 1 and then a count of 0.
        if (!v.oldElements) {
            o.U32(0xFFFFFFFFu);
        } else {
            o.U32(1);
            o.U32(static_cast<uint32_t>(v.oldElements->size()));
            for (uint32_t l : *v.oldElements) {
                o.U32(l);
                // Filler values, six floats per entry: an element with a count of 2 gets the
                // floats 0 to 11, 48 bytes.
                for (uint32_t i = 0; i < l * 6; ++i) o.F32(static_cast<float>(i));
            }
        }
    }
    if (modern || (w & 0x400) == 0) o.U32(v.ambientKey);
    if (modern || (w & 0x2000) == 0) o.U32(v.fogZoneKey);
    if (version >= 4 && version <= 6) o.U16(0);
    // The two zero runs add up: an ordinary visual has 16 bytes here in versions 7 to 12 and 28
    // from version 13.
    if (version >= 7 && o.Text()) o.Zeros(16);
    if (version >= 13 && o.Text()) o.Zeros(12);
    if (version >= 15) o.U32(v.textureKey);
}

// The list carries no count. The end marker stands where the next type would be, so no modifier
// may use 0xFFFFFFFF as its type.
void WriteModifiers(Out& o, const std::vector<Modifier>& modifiers) {
    for (const Modifier& m : modifiers) {
        o.U32(m.type);
        o.U32(m.fileFlags);
        if (m.fileFlags & 0x20000000u) o.U32(m.targetMask);
        // An empty binaryRecord means that the record is the same in both forms, so a modifier
        // fills it only when its binary layout differs, as MorphingModifier does. No length is
        // written, so the record must be complete for its kind.
        o.Raw(!o.Text() && !m.binaryRecord.empty() ? m.binaryRecord : m.record);
    }
    o.U32(kEndOfModifiers);
}

// Optional blocks hang on several sources: identity bits, the AI data flags, the link word and the
// misc byte. The flag words are written whether or not their blocks follow.
void WriteExtended(Out& o, const GameObject& g) {
    const Extended& e = g.extended;
    const uint32_t id = g.identity;
    o.U32(e.groupKey);
    // Only announces the modifier list, which comes near the end of the block. Both places must
    // use the same test, because an empty list is left out entirely, end marker included.
    o.U32(e.modifiers.empty() ? 0 : 1);
    o.F32(e.floatA);
    o.F32(e.floatB);
    o.U32(e.linkWord);
    if (o.Text()) o.Zeros(16);
    o.U16(e.capacities);
    if (o.Text()) o.Zeros(2);
    o.U8(e.priority);
    o.U8(e.secondByte);
    o.U16(e.extraFlags);
    // Below version 14 the flags word is not in the record, so it counts as zero here and the
    // personalities cannot appear unannounced.
    const int32_t aiFlags = g.version >= 14 ? e.aiDataFlags : 0;
    if (g.version >= 14) o.U32(static_cast<uint32_t>(e.aiDataFlags));
    if (id & 0x20) o.U32(e.instanceKey);
    if (aiFlags & 0x1) {
        o.U32(static_cast<uint32_t>(e.personalities.size()));
        for (uint32_t k : e.personalities) o.U32(k);
    }
    if (g.version >= 14 && (aiFlags & 0x2)) o.U32(e.systemKey);
    if (id & 0x2000000) o.U32(e.eventsKey);
    // Copied as it stands with no length before it, so a caller that sets this bit must supply the
    // whole record, such as the result of WriteSoundRolloff.
    if (id & 0x20000000) o.Raw(e.soundRolloff);
    if (id & 0x40000) o.U32(e.waypointKey);
    if (id & 0x10) o.U32(e.lightKey);
    // Four keys with no count; unused places hold kNoKey. Below version 12 the link word is still
    // written, but its bit 0x1 brings no keys.
    if (g.version >= 12 && (e.linkWord & 0x1)) {
        for (uint32_t k : e.linked) o.U32(k);
    }
    // A fixed 92 bytes: the zero word, 3 words, 2 floats, 2 vectors and 11 words.
    if (id & 0x40) {
        o.U32(0);
        for (uint32_t v : e.design.first) o.U32(v);
        for (float f : e.design.floats) o.F32(f);
        for (const auto& v : e.design.vectors) o.Vec(v);
        for (uint32_t v : e.design.last) o.U32(v);
    }
    if (!e.modifiers.empty()) WriteModifiers(o, e.modifiers);
    // This block is asked for by the misc byte, not by an identity bit, and is also copied without
    // a length.
    if (g.misc & 0x10) o.Raw(e.staticWind);
    o.U32(e.orderWord);
}

}  // namespace

// Writes the version and the identity as given, before the blocks that depend on them. Nothing
// checks the bits against the filled fields: a filled field whose bit is clear is silently left
// out, and a set bit writes the defaults.
Bytes WriteGameObject(const GameObject& g, Form form) {
    Out o(form);
    const uint32_t id = g.identity;
    const uint32_t v = g.version;
    o.Raw({'.', 'g', 'a', 'o'});
    o.U32(v);
    o.U32(g.ignoredWord);
    o.U32(id);
    // The name goes here from version 2 and near the end below it; the two tests exclude each
    // other, so it is written once. It has a length but no terminator, and an empty name is just a
    // zero length.
    if (v >= 2) {
        o.U32(static_cast<uint32_t>(g.name.size()));
        o.Raw(Bytes(g.name.begin(), g.name.end()));
    }
    o.U32(g.statusWord);
    o.U8(g.misc);
    o.U8(g.visibility);
    if (o.Text()) o.Zeros(2);
    o.U8(g.lod);
    o.U8(g.byteB);
    o.U8(g.byteC);
    o.U8(g.process);
    o.Mat(g.global);
    if (v >= 16 && o.Text()) o.Mat(g.second);
    if (o.Text()) o.Zeros(4);
    o.Vec(g.boxMin);
    o.Vec(g.boxMax);
    // The second box does not depend on identity bit 0x1000, unlike the visual, father, animation
    // and gizmo blocks below.
    if (id & 0x80000) {
        o.Vec(g.obMin);
        o.Vec(g.obMax);
    }
    // Without this bit the four blocks that test it are skipped even when their own bits are set,
    // though those bits still go out in the identity word.
    const bool base = (id & 0x1000) != 0;
    if (base && (id & 0x4000)) WriteVisual(o, g.visual, v);
    if (base && (id & 0x400000)) {
        o.U32(g.fatherKey);
        o.Mat(g.local);
    }
    // The reader's object drops 0x2 when it has a visual.
    if (base && (id & 0x2) && !(id & 0x4000)) {
        o.U32(g.animWords[0]);
        o.U32(g.animWords[1]);
        o.U32(g.animWords[2]);
        if (v >= 14) o.U32(g.animWords[3]);
        if (v >= 2) {
            o.U32(static_cast<uint32_t>(g.canalVisuals.size()));
            for (const auto& canal : g.canalVisuals) {
                // The presence word keeps each canal at its own position, so an empty canal in the
                // middle does not shift the later ones.
                o.U32(canal ? 1 : 0);
                if (canal) WriteVisual(o, *canal, v);
            }
        }
        o.U32(g.kitKey);
        if (v >= 14) o.U32(g.graphKey);
    }
    // The mask is 0x1000000 and 0x200000 together. Either opens the block, but 0x1000000 wins:
    // with both set the bone gizmos are written and matrixGizmos is ignored.
    if (base && (id & 0x1200000)) {
        if (id & 0x1000000) {
            o.U32(static_cast<uint32_t>(g.boneGizmos.size()));
            for (const BoneGizmo& b : g.boneGizmos) {
                o.U32(0);  // the entry's matrix pointer, not read
                o.U32(b.objectKey);
                o.U32(b.matrixId);
            }
        } else {
            o.U32(static_cast<uint32_t>(g.matrixGizmos.size()));
            for (const MatrixGizmo& m : g.matrixGizmos) {
                o.Mat(m.matrix);
                if (o.Text()) {
                    // A fixed 64-byte field, zero-filled first. At most 63 characters are copied,
                    // so the last byte stays zero: a 70-character name keeps its first 63.
                    Bytes name(64, 0);
                    std::memcpy(name.data(), m.name.data(), std::min<size_t>(m.name.size(), 63));
                    o.Raw(name);
                }
            }
        }
    }
    if (id & 0x2000) WriteExtended(o, g);
    // Either bit, or both together, gives one key.
    if (id & 0x600) o.U32(g.collisionInstanceKey);
    if (id & 0x100) o.U32(g.collisionMapKey);
    if (v < 2) {
        o.U32(static_cast<uint32_t>(g.name.size()));
        o.Raw(Bytes(g.name.begin(), g.name.end()));
    }
    // The ordinary form ends in 20 zero bytes at version 0 and 36 from version 1; the binary form
    // has none.
    if (o.Text()) o.Zeros(20);
    if (v >= 1 && o.Text()) o.Zeros(16);
    // bytes() returns a reference, so without the move the whole record would be copied.
    return std::move(o.bytes());
}

// Collects in load order, which is not the order of the bytes: the modifiers' keys come first
// although WriteExtended writes the list near its end, and the extended block's other keys come
// after the gizmos.
std::vector<uint32_t> References(const GameObject& g) {
    std::vector<uint32_t> keys;
    // Drops the two empty key values but keeps duplicates, so a key used twice is listed twice.
    const auto add = [&](uint32_t k) {
        if (k != 0 && k != kNoKey) keys.push_back(k);
    };
    const auto visual = [&](const Visual& v) {
        add(v.groKey);
        add(v.materialKey);
        add(v.ambientKey);
        add(v.fogZoneKey);
    };
    const uint32_t id = g.identity;
    if (id & 0x2000) {
        for (const Modifier& m : g.extended.modifiers) {
            for (uint32_t k : m.keys) add(k);
        }
    }
    const bool base = (id & 0x1000) != 0;
    if (base && (id & 0x4000)) visual(g.visual);
    if (base && (id & 0x400000)) add(g.fatherKey);
    if (base && (id & 0x2) && !(id & 0x4000)) {
        if (g.version >= 2) {
            for (const auto& canal : g.canalVisuals) {
                if (canal) visual(*canal);
            }
        }
        add(g.kitKey);
        // WriteGameObject writes the graph key from version 14 whatever the kit key is, but it
        // counts as a reference only beside a real kit: with kitKey 0 it is written and not
        // listed.
        if (g.version >= 14 && g.kitKey != 0 && g.kitKey != kNoKey) add(g.graphKey);
    }
    // Only bone gizmos name objects; matrix gizmos hold no key, so bit 0x200000 alone adds
    // nothing.
    if (base && (id & 0x1000000)) {
        for (const BoneGizmo& b : g.boneGizmos) add(b.objectKey);
    }
    if (id & 0x2000) {
        const Extended& e = g.extended;
        // The group key is in every extended block, but it is a reference only when this bit is
        // set.
        if (id & 0x800000) add(e.groupKey);
        if (id & 0x20) add(e.instanceKey);
        // This reads the stored flags directly, so it needs the version test that WriteExtended
        // gets by clearing its copy below version 14.
        if (g.version >= 14 && (e.aiDataFlags & 0x1)) {
            // WriteExtended writes all the personalities, but at most the first three are listed:
            // five in the record give no more than three references.
            for (size_t i = 0; i < e.personalities.size() && i < 3; ++i) add(e.personalities[i]);
        }
        if (g.version >= 14 && (e.aiDataFlags & 0x2)) add(e.systemKey);
        if (id & 0x2000000) add(e.eventsKey);
        if (id & 0x40000) add(e.waypointKey);
        if (id & 0x10) add(e.lightKey);
        if (g.version >= 12 && (e.linkWord & 0x1)) {
            for (uint32_t k : e.linked) add(k);
        }
    }
    if (id & 0x600) add(g.collisionInstanceKey);
    if (id & 0x100) add(g.collisionMapKey);
    return keys;
}

// Goes item by item, the track lists before the shape. Transitions add nothing, as their
// destinations are not listed as keys.
std::vector<uint32_t> References(const Action& action) {
    std::vector<uint32_t> keys;
    for (const ActionItem& item : action.items) {
        for (uint32_t k : item.trackLists) {
            if (k != 0 && k != kNoKey) keys.push_back(k);
        }
        if (item.shapeKey != 0 && item.shapeKey != kNoKey) keys.push_back(item.shapeKey);
    }
    return keys;
}

// Always uses the ordinary form, so binaryRecord is never taken. An empty list still gives the
// four-byte end marker, whereas WriteExtended writes nothing for it.
Bytes WriteModifierList(const std::vector<Modifier>& modifiers) {
    Out o(Form::Ordinary);
    WriteModifiers(o, modifiers);
    return std::move(o.bytes());
}

// No count is stored, so the number of entries shows only in the size: three keys take 24 bytes in
// the ordinary form and 12 in the binary one.
Bytes WriteObjectList(const std::vector<uint32_t>& objectKeys, Form form) {
    Out o(form);
    for (uint32_t k : objectKeys) {
        o.U32(k);
        if (o.Text()) o.U32(0);
    }
    return std::move(o.bytes());
}

Bytes WriteGroup(uint32_t objectListKey, uint32_t flags, Form form) {
    Out o(form);
    o.U32(objectListKey);
    o.U32(flags);
    if (o.Text()) o.Zeros(8);
    return std::move(o.bytes());
}

// An action kit has the same layout as an object list, so a change to WriteObjectList changes
// both.
Bytes WriteActionKit(const std::vector<uint32_t>& actionKeys, Form form) { return WriteObjectList(actionKeys, form); }

// Works in two passes: first the fixed-size items (52 bytes each in the ordinary form, 50 in the
// binary one), then the transition blocks of the items that have any, in the same order.
Bytes WriteAction(const Action& action, Form form) {
    Out o(form);
    // An action without items is an empty record, without even the header.
    if (action.items.empty()) return {};
    // The count has one byte, hence the limit of 255 items; the caller must keep to it, as nothing
    // here checks.
    o.U8(static_cast<uint8_t>(action.items.size()));
    o.U8(action.actionByte);
    if (o.Text()) o.U16(0);
    for (const ActionItem& item : action.items) {
        for (uint32_t k : item.trackLists) o.U32(k);
        o.F32(item.frequency);
        // Announces a block in the second pass, which must skip exactly the items that wrote 0
        // here, or the blocks would be matched to the wrong items.
        o.U32(item.transitions.empty() ? 0 : 1);
        o.U32(item.shapeKey);
        o.U8(item.a);
        o.U8(item.b);
        o.U8(item.c);
        o.U8(item.d);
        o.U16(item.word);
        if (o.Text()) o.U16(0);
    }
    for (const ActionItem& item : action.items) {
        if (item.transitions.empty()) continue;
        if (o.Text()) o.U32(0);
        o.U32(static_cast<uint32_t>(item.transitions.size()));
        if (o.Text()) o.U32(0);
        o.U32(item.growth);
        // All destinations come first, then all the targets with their flags and blend, matched by
        // position. The order is kept as given, so the caller must sort by destination. Two
        // transitions take 40 bytes with the block's head in the ordinary form and 24 in the
        // binary one.
        for (const Transition& t : item.transitions) {
            o.U32(t.destination);
            if (o.Text()) o.U32(0);
        }
        for (const Transition& t : item.transitions) {
            o.U16(t.target);
            o.U8(t.flags);
            o.U8(t.blend);
        }
    }
    return std::move(o.bytes());
}

Bytes WriteSectoElement(const SectoElement& e) {
    Bytes out;
    auto word = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    word(e.version);
    if (e.version == 0) return out;
    word(e.kind);
    // Up to version 2 both keys stand before the flags for every kind; from version 3 they follow
    // the flags and only doors have them. A version 4 door is 28 bytes, a version 4 sector 12.
    if (e.version <= 2) {
        word(e.firstKey);
        word(e.secondKey);
    }
    word(e.flags);
    if (e.version == 2 && e.kind == 0) word(e.spare);
    if (e.version >= 3 && e.kind == 1) {
        word(e.firstKey);
        word(e.secondKey);
    }
    if (e.version >= 4 && e.kind == 1) {
        word(e.firstDepth);
        word(e.secondDepth);
    }
    return out;
}

// Leaves binaryRecord empty, so WriteModifiers uses this one record in both forms.
Modifier SectoElementModifier(const SectoElement& element) {
    Modifier m;
    m.type = kSectoElementType;
    m.record = WriteSectoElement(element);
    return m;
}

Bytes WriteWindSource(const WindSource& w) {
    Manifest::ByteWriter out;
    out.U32(w.version);
    for (float f : {w.minStrength, w.maxStrength, w.amplitudeJitter, w.bias, w.periodJitter, w.frequency, w.halfWidth,
                    w.halfDepth, w.swingAmplitude, w.swingFrequency})
        out.F32(f);
    // The reserved words grow with the version: after the ten floats come 4 words at version 1, 5
    // at version 2 and 7 at version 3. Version 0 falls through both branches and stores no
    // distances.
    if (w.version >= 1 && w.version <= 3) {
        out.U32(0);
        out.U32(0);
        out.F32(w.nearDistance);
        out.F32(w.farDistance);
        if (w.version >= 2) out.U32(0);
        if (w.version == 3) {
            out.U32(0);
            out.F32(0.0f);
        }
    } else if (w.version >= 4) {
        out.F32(w.nearDistance);
        out.F32(w.farDistance);
        if (w.version >= 5) out.U32(w.noShelterTest);
        if (w.version >= 6) out.U32(w.followOwner);
    }
    return out.Data();
}

Bytes WriteWind(const Wind& wind) {
    Manifest::ByteWriter out;
    out.U32(wind.version);
    // Must stay a reference: the source is inserted through it and the events are then appended
    // through the writer, all into one buffer. A copy would return without the events.
    Bytes& bytes = out.Data();
    // The source starts with its own version, so the wind's version and the source's are chosen
    // independently.
    const Bytes source = WriteWindSource(wind.source);
    bytes.insert(bytes.end(), source.begin(), source.end());
    if (wind.version == 1) {
        out.U32(wind.startEvent);
        out.U32(wind.stopEvent);
    }
    return bytes;
}

Modifier WindModifier(const Wind& wind) {
    Modifier m;
    m.type = kWindType;
    m.record = WriteWind(wind);
    return m;
}

Bytes WriteDisturber(const Disturber& d) {
    Manifest::ByteWriter out;
    out.U32(d.version);
    out.F32(d.strengthFactor);
    if (d.version >= 2) {
        out.U32(d.randomMode);
        out.F32(d.randomAmplitude);
        out.F32(d.randomPeriod);
    }
    // Version 2 alone has these ten words; from version 3 one word and twelve floats take their
    // place.
    if (d.version == 2)
        for (int i = 0; i < 10; ++i) out.U32(0);
    if (d.version >= 3) {
        out.U32(0);
        for (int i = 0; i < 12; ++i) out.F32(0.0f);
    }
    if (d.version >= 8) {
        out.U32(d.particles);
        // The length depends on this value as well as on the version: a version 11 record is 26
        // words without particles and 33 with them.
        if (d.particles != 0)
            for (float f : d.particle) out.F32(f);
    }
    if (d.version >= 9) out.U32(0);
    if (d.version >= 11) {
        out.U32(d.grass);
        out.F32(d.grassRadius);
        out.F32(d.grassValue2);
        out.U32(d.grassValue3);
        out.F32(d.grassValue4);
        out.F32(d.grassHeight);
    }
    return out.Data();
}

Modifier DisturberModifier(const Disturber& d) {
    Modifier m;
    m.type = kDisturberType;
    m.record = WriteDisturber(d);
    return m;
}

// Both records stay empty, so its entry in a list is 8 bytes, the type and the flags.
Modifier PreDepthPassModifier() {
    Modifier m;
    m.type = kPreDepthPassType;
    return m;
}

Bytes WriteStaticWind(uint32_t sourceKey) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(sourceKey);
    return out.Data();
}

Bytes WriteSoundRolloff(uint32_t firstValue, uint32_t objectId) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.U32(firstValue);
    out.U32(objectId);
    return out.Data();
}

Bytes WriteShadow(const Shadow& shadow) {
    Manifest::ByteWriter out;
    out.U32(shadow.version);
    out.U32(shadow.flags);
    out.U32(shadow.textureKey);
    // The top bit is left out of the comparison but kept in the version word written above:
    // 0x80000004 is stored whole and takes the new layout.
    if ((shadow.version & 0x7FFFFFFFu) >= 4) {
        out.U32(0);
        out.U32(shadow.colour);
        for (float f : shadow.offset) out.F32(f);
        out.F32(shadow.farDistance);
        out.F32(shadow.nearDistance);
        return out.Data();
    }
    // In the old layout the zeros hold the places of fields that Shadow does not carry, which
    // keeps the colour and offset where they belong. The far and near distances are not written at
    // all.
    out.F32(0.0f);
    out.F32(0.0f);
    out.U32(0);
    out.F32(0.0f);
    out.U32(shadow.colour);
    out.F32(0.0f);
    for (float f : shadow.offset) out.F32(f);
    out.F32(0.0f);
    out.U32(0);
    out.U8(0);
    for (int k = 0; k < 6; ++k) out.F32(0.0f);
    if ((shadow.version & 0x7FFFFFFFu) == 3) out.F32(0.0f);
    return out.Data();
}

Modifier ShadowModifier(const Shadow& shadow) {
    Modifier m;
    m.type = kShadowType;
    m.record = WriteShadow(shadow);
    return m;
}

Bytes WriteWave(const Wave& wave) {
    Manifest::ByteWriter out;
    const uint32_t v = wave.version;
    out.U32(v);
    out.U32(wave.flags);
    out.F32(wave.phase);
    // Loops over pointers to avoid copying the arrays. Below version 26 a range is only its first
    // value, so the three take 3 floats at version 25 and 12 at version 26.
    for (const auto* range : {&wave.amplitude, &wave.frequency, &wave.speed}) {
        out.F32((*range)[0]);
        if (v >= 26)
            for (int i = 1; i < 4; ++i) out.F32((*range)[i]);
    }
    // The default of -1 is stored as 0xFFFFFFFF.
    if (v >= 25) out.U32(static_cast<uint32_t>(wave.elementId));
    if (v >= 27) out.F32(wave.calmSpeed);
    if (v >= 28) out.F32(wave.smoothing);
    if (v >= 29) {
        out.U32(0);
        for (float f : wave.ripple) out.F32(f);
    }
    if (v >= 30) out.F32(wave.phaseBase);
    if (v >= 31) out.U32(0xFFFFFFFFu);
    return out.Data();
}

Modifier WaveModifier(const Wave& wave) {
    Modifier m;
    m.type = kWaveType;
    m.record = WriteWave(wave);
    return m;
}

Bytes WriteMovieTex(const MovieTex& movie) {
    Manifest::ByteWriter out;
    out.U32(movie.version);
    out.U32(movie.loadedWord);
    // As with shadows, the top bit is written but ignored when choosing the layout.
    const uint32_t v = movie.version & 0x7FFFFFFFu;
    if (v == 1)
        for (int i = 0; i < 3; ++i) out.U32(0);
    out.F32(movie.width);
    out.F32(movie.height);
    out.F32(movie.third);
    if (v > 1) out.U32(movie.renderOption);
    return out.Data();
}

// Flash and video textures share one record, so the caller's type is all that tells them apart.
Modifier MovieTexModifier(uint32_t type, const MovieTex& movie) {
    Modifier m;
    m.type = type;
    m.record = WriteMovieTex(movie);
    return m;
}

Bytes WriteMorphing(const Morphing& morphing, Form form) {
    Out o(form);
    const uint32_t v = morphing.version;
    o.U32(v);
    o.U32(0);
    o.U32(morphing.pointCount);
    // One zero vector per point. The size_t makes the product 64-bit on a 64-bit host, where 32
    // bits would wrap from about 358 million points.
    if (v >= 4) o.Zeros(size_t{12} * morphing.pointCount);
    o.U32(static_cast<uint32_t>(morphing.targets.size()));
    o.U32(static_cast<uint32_t>(morphing.channels.size()));
    if (v >= 2) {
        o.F32(morphing.sweepPeriod);
        o.F32(morphing.sweepSoftness);
    }
    if (v >= 3)
        for (float f : morphing.automatic) o.F32(f);
    for (const MorphTarget& t : morphing.targets) {
        o.U32(static_cast<uint32_t>(t.indices.size()));
        if (o.Text()) o.Zeros(64);
        for (uint32_t i : t.indices) o.U32(i);
        // Writes one vector per index whatever the length of offsets: three indices with one
        // offset get two zero vectors, and surplus offsets are dropped.
        for (size_t i = 0; i < t.indices.size(); ++i) o.Vec(i < t.offsets.size() ? t.offsets[i] : std::array<float, 3>{});
    }
    for (const MorphChannel& c : morphing.channels) {
        o.U32(static_cast<uint32_t>(c.targets.size()));
        o.F32(c.factor);
        o.F32(c.progress);
        if (o.Text()) o.Zeros(64);
        for (uint32_t t : c.targets) o.U32(t);
    }
    return o.bytes();
}

Modifier MorphingModifier(const Morphing& morphing) {
    Modifier m;
    m.type = kMorphingType;
    m.record = WriteMorphing(morphing, Form::Ordinary);
    // The two records differ by the 64-byte name fields, so both are built now and WriteModifiers
    // picks by form. Two targets and one channel make the binary record 192 bytes shorter.
    m.binaryRecord = WriteMorphing(morphing, Form::Binary);
    return m;
}

namespace {

// Zones and pockets gained these groups at different versions, so each caller turns its own
// version into these switches. They are filled by position, so their order matters.
struct SetVersions {
    bool secondOverlay, colourBalance, spiral, kept800;
};

// The groups do not follow bit order: 0x8 comes before 0x4, and 0x400 before 0x100. A group that
// its version lacks is skipped although its bit stays in the flags already written.
void WriteAmbianceSet(Manifest::ByteWriter& out, const AmbianceSet& s, const SetVersions& since) {
    const uint16_t f = s.flags;
    if (f & 0x1) out.U32(s.colourBurn);
    if (f & 0x2) out.U32(s.highlight);
    if (f & 0x8) out.U32(s.smartBlur);
    if (f & 0x4)
        for (uint32_t w : s.glow) out.U32(w);
    // Six words, of which the set supplies the first three; the rest are zero.
    if (f & 0x10) {
        out.F32(s.monoStrength);
        out.U32(s.monoWords56[0]);
        out.U32(s.monoWords56[1]);
        out.F32(0.0f);
        out.U32(0);
        out.U32(0);
    }
    if (f & 0x20) out.U32(s.colorize);
    if (f & 0x40) {
        out.U32(s.overlay[0]);
        if (since.secondOverlay) out.U32(s.overlay[1]);
    }
    if (f & 0x80) out.F32(s.contrast);
    if ((f & 0x400) && since.colourBalance)
        for (float v : s.colourBalance) out.F32(v);
    if (f & 0x100) out.F32(s.brightness);
    if ((f & 0x200) && since.spiral) {
        // Maps file order to parameter index: the first float written is spiral[3] and the last is
        // spiral[1], with each of the nine used once.
        static constexpr int order[9] = {3, 7, 8, 2, 5, 4, 6, 0, 1};
        for (int i : order) out.F32(s.spiral[static_cast<size_t>(i)]);
    }
    if ((f & 0x800) && since.kept800)
        for (float v : s.kept800) out.F32(v);
}

}  // namespace

Bytes WriteAmbiance(const Ambiance& a) {
    Manifest::ByteWriter out;
    const uint32_t v = a.version;
    out.U32(v);
    // Version 0 keeps the flags in one byte, while WriteAmbianceSet tests all 16 bits, so a
    // version 0 caller must leave the bits above 0x80 clear.
    if (v == 0) out.U8(a.set.flags);
    else out.U16(a.set.flags);
    // A version 4 zone, for example, can hold the colour balance and the spiral, but not the
    // second overlay word or the 0x800 values.
    WriteAmbianceSet(out, a.set, {v >= 5, v >= 4, v >= 3, v >= 6});
    // AmbianceSet has no fields for this group or the next, so setting their bits writes fixed
    // filler: 14 words here and 5 floats below.
    if ((a.set.flags & 0x1000) && v >= 7) {
        for (int i = 0; i < 8; ++i) out.F32(0.0f);
        out.U32(0xFFFFFFFFu);
        out.F32(0.0f);
        out.U32(0);
        for (int i = 0; i < 3; ++i) out.F32(0.0f);
    }
    if ((a.set.flags & 0x2000) && v >= 8)
        for (int i = 0; i < 5; ++i) out.F32(0.0f);
    // Versions 0 and 1 have one extra word ahead of the link count.
    if (v <= 1) out.U32(0);
    out.U32(static_cast<uint32_t>(a.links.size()));
    for (uint32_t key : a.links) out.U32(key);
    return out.Data();
}

Bytes WriteAmbianceLinker(const AmbianceLinker& l) {
    Manifest::ByteWriter out;
    const uint32_t v = l.version;
    out.U32(v);
    out.U8(l.axis);
    // Before version 2 the record ends after the axis, and the sides and the extra time are not
    // stored.
    if (v < 2) return out.Data();
    out.U8(l.directionMode);
    for (const AmbianceSide& s : l.sides) {
        // Sides widen their flags to 16 bits at version 3, not at version 1 as zones and pockets
        // do.
        if (v < 3) out.U8(s.flags);
        else out.U16(s.flags);
        out.F32(s.threshold);
        out.F32(s.fadeIn);
        out.F32(s.fadeOut);
        out.F32(s.hold);
        // A side has data only for the five bits tested from here on; other bits are stored in its
        // flags with nothing following.
        if (s.flags & 0x4)
            for (uint32_t w : s.glow) out.U32(w);
        if (s.flags & 0x80) out.F32(s.contrast);
        if ((s.flags & 0x400) && v >= 4)
            for (float f : s.colourBalance) out.F32(f);
        if (s.flags & 0x100) out.F32(s.brightness);
        if ((s.flags & 0x800) && v >= 5)
            for (float f : s.kept800) out.F32(f);
    }
    out.F32(l.extraTime);
    return out.Data();
}

Bytes WriteAmbiancePocket(const AmbiancePocket& p) {
    Manifest::ByteWriter out;
    const uint32_t v = p.version;
    out.U32(v);
    if (v == 0) out.U8(p.set.flags);
    else out.U16(p.set.flags);
    out.F32(p.nearDistance);
    out.F32(p.farDistance);
    out.U32(p.referenceKey);
    // Pockets never write the colour balance, even with 0x400 set. The spiral starts at version 2,
    // the second overlay word at version 3 and the 0x800 values at version 4.
    WriteAmbianceSet(out, p.set, {v >= 3, false, v >= 2, v >= 4});
    return out.Data();
}

Bytes WriteAlphaFade(const AlphaFade& fade) {
    Manifest::ByteWriter out;
    out.U32(0);
    out.F32(fade.firstDistance);
    out.F32(fade.secondDistance);
    out.U32(fade.farMode);
    out.U32(fade.keepMaterial);
    return out.Data();
}

Bytes WriteAlphaOccluder(const AlphaOccluder& occluder) {
    Manifest::ByteWriter out;
    out.U32(occluder.version);
    if (occluder.version >= 2) out.U32(occluder.flags);
    out.F32(occluder.minimumFade);
    out.F32(occluder.fadeSpeed);
    if (occluder.version >= 3) {
        out.F32(occluder.radiusFactor);
        for (float f : occluder.offset) out.F32(f);
    }
    return out.Data();
}

Bytes WriteAnimatedMaterial(const AnimatedMaterial& m) {
    Manifest::ByteWriter out;
    out.U32(m.version);
    out.U32(m.flags);
    out.U32(m.kind);
    out.U32(m.slot);
    if (m.version >= 2) out.U32(0);
    if (m.version >= 3) out.U32(0);
    const auto floats = [&](std::initializer_list<int> order) {
        for (int i : order) out.F32(m.params[static_cast<size_t>(i)]);
    };
    // The parameter is cut to a whole number, so 2.7 is stored as 2. It must not be negative, as
    // converting a negative float to an unsigned type is undefined.
    const auto byte = [&](int i) { out.U8(static_cast<uint32_t>(m.params[static_cast<size_t>(i)])); };
    switch (m.kind) {
    case 0:
        floats({0, 1, 2, 4, 5, 6, 3});
        if (m.version >= 4) floats({8, 9});
        break;
    case 1:
        floats({0, 1, 2});
        if (m.version >= 1) {
            byte(3);
            floats({4, 5, 6});
            byte(7);
        }
        if (m.version >= 4) floats({8, 9});
        break;
    case 2: floats({0, 1, 2, 3, 4, 5, 6}); break;
    case 3: floats({0, 1, 4, 2, 3}); break;
    // Parameter 4 is passed over for this kind: version 4 goes from 3 straight to 5 and 6.
    case 4:
        floats({0, 1, 2, 3});
        if (m.version >= 4) floats({5, 6});
        break;
    case 5:
        out.U32(0);
        out.F32(m.params[1]);
        out.U32(static_cast<uint32_t>(m.keys.size()));
        for (const auto& key : m.keys)
            for (float f : key) out.F32(f);
        break;
    // An unknown kind writes the leading words alone, with no parameters.
    default: break;
    }
    return out.Data();
}

Bytes WriteTextVisual(uint32_t letters) {
    constexpr uint32_t kTextType = 10;
    Bytes out;
    // Twelve bytes, low byte first: 256 letters give 0A 00 00 00, 00 00 00 00, 00 01 00 00.
    for (const uint32_t word : {kTextType, 0u, letters})
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
    return out;
}

}  // namespace ObjWriter
