// The audio modifiers' record writers (audio_writer.h).
#include "tools/object/audio_writer.h"

#include "tools/manifest/byte_writer.h"

namespace ObjWriter {

namespace {

// Kind 2 is followed by four floats and kind 1 by six; other kinds write the kind byte alone, so
// the record's length depends on the kind.
void Shape(Manifest::ByteWriter& out, const SoundZoneShape& zone) {
    out.U8(zone.kind);
    const size_t n = zone.kind == 2 ? 4 : (zone.kind == 1 ? 6 : 0);
    for (size_t i = 0; i < n; ++i) out.F32(zone.values[i]);
}

// The count goes first, then twelve bytes per message. An empty list still writes its zero count.
void List(Manifest::ByteWriter& out, const std::vector<SoundMessage>& list) {
    out.U32(static_cast<uint32_t>(list.size()));
    for (const SoundMessage& m : list) {
        out.U32(m.eventId);
        out.U32(m.kind);
        out.U32(m.audioType);
    }
}

// The size word counts the bytes after the version word.
Bytes Sized(uint32_t version, const Bytes& body) {
    // A reverb body of one word gives the size word 4, then the version, then the body: twelve
    // bytes in all.
    Manifest::ByteWriter out;
    out.U32(static_cast<uint32_t>(body.size()));
    out.U32(version);
    Bytes bytes = out.Data();
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

}  // namespace

Bytes WriteSoundZone(const SoundZone& zone) {
    // Versions other than 5 pass their raw body through, and the named fields are ignored.
    if (zone.version != 5) return Sized(static_cast<uint32_t>(zone.version), zone.otherBody);
    Manifest::ByteWriter body;
    body.U32(zone.flags);
    List(body, zone.entry);
    List(body, zone.exit);
    Shape(body, zone.entryZone);
    // When this shape is left out, the detection mode follows the entry shape directly, with no
    // filler in between.
    if (!zone.exit.empty() && (zone.flags & 0x10) == 0) Shape(body, zone.exitZone);
    body.U32(zone.detectionMode);
    return Sized(5, body.Data());
}

Bytes WriteReverbZone(const ReverbZone& zone) {
    if (zone.version != 1) return Sized(zone.version, zone.otherBody);
    Manifest::ByteWriter body;
    body.U32(zone.reverbType);
    return Sized(1, body.Data());
}

Bytes WriteSoundBank(bool hasBank, uint32_t key) {
    Manifest::ByteWriter out;
    out.U32(hasBank ? 1 : 0);
    if (hasBank) out.U32(key);
    return out.Data();
}

}  // namespace ObjWriter
