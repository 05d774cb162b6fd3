// The track-list writer: key builders, the record of a list in both forms,
// and the manifest reader.
#include "tools/tracks/tracks_writer.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "engine/anim/eve_key.h"
#include "tools/manifest/manifest_lines.h"

namespace TrackWriter {
namespace {

// Serialises track lists, low byte first, in a portable and a binary form. The key builders return
// events whose fields are already encoded and, for most kinds, a memory size that the track header
// sums up. Write puts the record together: the shared part, the list header, the tracks with their
// events and, in the binary form, a bit mask at the end. BuildFromManifest feeds the same builders
// from text lines, and resolves references between lists only once the whole manifest is parsed.
void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
// Shifting instead of copying memory keeps the order the same on any host: 0x1234 becomes 34 12.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Stores the float's bit pattern, not a converted value: 1.0f is 0x3F800000, written 00 00 80 3F.
void PutF(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}
void PutVec(Bytes& b, const Vec& v) {
    for (float f : v) PutF(b, f);
}

// A curve's count and floats, and its bytes.
uint32_t CurveBytes(const Curve* curve) { return curve == nullptr ? 0 : 4 + 4 * (1 + 2 * static_cast<uint32_t>(curve->more.size())); }
// The count covers s0 and the pairs, but s0 has no start of its own. Two pairs give a count of 3
// and 4 + 4 + 16 = 24 bytes, which must agree with CurveBytes, because the builders put that
// figure in the key's size.
void PutCurve(Bytes& b, const Curve& curve) {
    Put32(b, static_cast<uint32_t>(1 + curve.more.size()));
    PutF(b, curve.s0);
    for (const auto& [start, slope] : curve.more) {
        PutF(b, start);
        PutF(b, slope);
    }
}

// The size goes out twice: into the fields for the reader and into `memory` for KeyDataSize. It is
// the caller's figure and may differ from the bytes appended afterwards. CompactFollowing relies
// on size and type being the first four bytes.
Event KeyHeader(uint16_t frames, uint32_t flags, uint16_t size, uint16_t type) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    Put16(e.fields, size);
    Put16(e.fields, type);
    e.memory = size;
    return e;
}

// A size set on the track wins. Under flag 0x2000 the first event stands for all of them, less 4
// bytes each: three events of 16 give 3 * 12 = 36, where the plain sum gives 48.
uint32_t KeyDataSize(const Track& track) {
    if (track.keyDataSize != 0) return track.keyDataSize;
    if ((track.flags & 0x2000) && !track.events.empty()) {
        const uint32_t first = track.events[0].memory;
        // Sizes of 4 or less give 0, as the unsigned subtraction would otherwise wrap.
        return first > 4 ? static_cast<uint32_t>(track.events.size()) * (first - 4) : 0;
    }
    uint32_t sum = 0;
    for (const Event& e : track.events) sum += e.memory;
    return sum;
}

// The format bits of each track choose the width or presence of the event fields, while the list's
// formatWord chooses the width of the event flags. Events must already be built to suit: their
// fields are copied unchanged.
void PutTracks(Bytes& b, const std::vector<Track>& tracks, Form form, uint16_t formatWord) {
    for (const Track& t : tracks) {
        const uint16_t format = t.flags & 0x3F00;
        Put16(b, static_cast<uint16_t>(t.flags | (t.noObject ? 0x8000 : 0)));
        Put16(b, t.gizmo);
        Put32(b, KeyDataSize(t));
        // A track with an object writes its key, and the name in the portable form only. One
        // without an object writes a zero word when no format bit is set, and nothing otherwise.
        if (!t.noObject) {
            Put32(b, t.objectKey);
            if (form == Form::Portable) {
                char name[16] = {};
                // The zeroed array and the limit of 15 keep a terminator, and 16 bytes go out
                // whatever the name's length.
                std::strncpy(name, t.name.c_str(), 15);
                for (char c : name) Put8(b, static_cast<uint8_t>(c));
            }
        } else if (format == 0) {
            Put32(b, 0);
        }
        Put32(b, static_cast<uint32_t>(t.events.size()));
        for (size_t i = 0; i < t.events.size(); ++i) {
            const Event& e = t.events[i];
            // This format has one byte for the frames, so it can hold 0 to 255.
            if (format & 0x0200) {
                Put8(b, static_cast<uint8_t>(e.frames));
            } else {
                Put16(b, e.frames);
            }
            // Under 0x0800 only the first event carries flags; the later ones go straight from
            // frames to fields.
            if (!(i > 0 && (format & 0x0800))) {
                // PutRecord makes the same test for writing the format word, so the two must
                // change together.
                if (formatWord >= 0x8000) {
                    Put32(b, e.flags);
                } else {
                    Put16(b, static_cast<uint16_t>(e.flags));
                }
            }
            b.insert(b.end(), e.fields.begin(), e.fields.end());
        }
    }
}

// `nested` marks the shared tracks embedded in a binary record. It also stops the recursion after
// one level.
void PutRecord(Bytes& b, const List& list, Form form, bool nested) {
    const bool binaryShared = form == Form::Binary && !nested && !list.shared.empty();
    // With embedded tracks a missing key becomes 0, so kNoKey does not stand in front of a nested
    // record. The nested record itself starts with kNoKey.
    Put32(b, binaryShared ? (list.sharedKey != kNoKey ? list.sharedKey : 0u) : (nested ? kNoKey : list.sharedKey));
    if (binaryShared) {
        List inner;
        inner.tracks = list.shared;
        // The nested events need the same flag width as the outer ones, hence the copied format
        // word.
        inner.formatWord = list.formatWord;
        PutRecord(b, inner, form, true);
    }
    const auto count = static_cast<uint16_t>(list.tracks.size());
    // A format word below 0x8000 is left out of the record, which then has the track count in its
    // place.
    if (list.formatWord >= 0x8000) {
        Put16(b, list.formatWord);
        Put16(b, count);
    } else {
        Put16(b, count);
    }
    Put16(b, list.flags);
    PutTracks(b, list.tracks, form, list.formatWord);
}

}  // namespace

Bytes Write(const List& list, Form form) {
    Bytes b;
    PutRecord(b, list, form, false);
    if (form == Form::Binary) {
        // The mask lists the list's own tracks first and the shared ones after them, although the
        // shared record comes earlier in the bytes.
        std::vector<const Track*> all;
        for (const Track& t : list.tracks) all.push_back(&t);
        for (const Track& t : list.shared) all.push_back(&t);
        Bytes mask((all.size() + 7) / 8, 0);
        for (size_t i = 0; i < all.size(); ++i) {
            // Track 0 is the top bit of the first byte. With 10 tracks the mask has 2 bytes, and
            // track 9 sets 0x40 in the second.
            if (all[i]->fast) mask[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        b.insert(b.end(), mask.begin(), mask.end());
    }
    return b;
}

// 16 is the 4-byte header and three floats. A curve adds its own bytes and the kTime bit; one with
// s0 alone makes the size 24.
Event PositionKey(uint16_t frames, Vec p, uint32_t flags, const Curve* curve) {
    const uint16_t type = kPosition | (curve != nullptr ? kTime : 0);
    Event e = KeyHeader(frames, flags, static_cast<uint16_t>(16 + CurveBytes(curve)), type);
    PutVec(e.fields, p);
    if (curve != nullptr) PutCurve(e.fields, *curve);
    return e;
}

Event CubicKey(uint16_t frames, Vec p, Vec c1, Vec c2, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 40, kCubic);
    PutVec(e.fields, p);
    PutVec(e.fields, c1);
    PutVec(e.fields, c2);
    return e;
}

Event ScaleKey(uint16_t frames, Vec s, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 16, kScale);
    PutVec(e.fields, s);
    return e;
}

// Both forms state a size of 8, so the key data size is the same in each. Only the binary key
// really takes 8 bytes, a header and one packed word marked by 0x4000; the portable one writes
// four whole floats, 20 bytes with the header.
Event QuaternionKey(uint16_t frames, Quat q, Form form, uint32_t flags) {
    if (form == Form::Portable) {
        Event e = KeyHeader(frames, flags, 8, kQuaternion);
        for (float f : q) PutF(e.fields, f);
        return e;
    }
    Event e = KeyHeader(frames, flags, 8, kQuaternion | 0x4000);
    const MATH_tdst_Quaternion_ in{q[0], q[1], q[2], q[3]};
    Put32(e.fields, MATH_ul_CompressedQuaternion10_Set(&in));
    return e;
}

// Turns about X first, then Y, then Z, with components in the order x, y, z, w. Dividing by 360
// instead of 180 gives the half angle in radians: 90 degrees about Z becomes {0, 0, 0.7071,
// 0.7071}.
Quat TurnQuaternion(float xDegrees, float yDegrees, float zDegrees) {
    const auto about = [](int axis, float degrees) {
        const float half = degrees * 3.14159265f / 360.0f;
        Quat q = {0, 0, 0, std::cos(half)};
        q[static_cast<size_t>(axis)] = std::sin(half);
        return q;
    };
    // Hamilton product a then b applied after it: b * a.
    const auto after = [](const Quat& b, const Quat& a) {
        return Quat{b[3] * a[0] + b[0] * a[3] + b[1] * a[2] - b[2] * a[1],
                    b[3] * a[1] + b[1] * a[3] + b[2] * a[0] - b[0] * a[2],
                    b[3] * a[2] + b[2] * a[3] + b[0] * a[1] - b[1] * a[0],
                    b[3] * a[3] - b[0] * a[0] - b[1] * a[1] - b[2] * a[2]};
    };
    return after(about(2, zDegrees), after(about(1, yDegrees), about(0, xDegrees)));
}

// Each row of three is padded to four floats, and a last row 0 0 0 1 follows. That makes 64 bytes,
// and with the closing word and the header 72.
Event MatrixKey(uint16_t frames, const std::array<float, 9>& rows, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 72, kMatrix);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) PutF(e.fields, rows[3 * r + c]);
        PutF(e.fields, 0.0f);
    }
    PutVec(e.fields, {0.0f, 0.0f, 0.0f});
    PutF(e.fields, 1.0f);
    Put32(e.fields, 0x4);
    return e;
}

// The size stays 16, as for a plain position, however few bytes are written. Compressions 0x1000
// and 0x3000 keep three 16-bit words; any other value keeps one word and two bytes, so there the
// last two numbers must fit in 8 bits.
Event CompressedPositionKey(uint16_t frames, uint16_t compression, std::array<int16_t, 3> words, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 16, static_cast<uint16_t>(kPosition | compression));
    if (compression == 0x3000 || compression == 0x1000) {
        for (int16_t w : words) Put16(e.fields, static_cast<uint16_t>(w));
    } else {
        Put16(e.fields, static_cast<uint16_t>(words[0]));
        Put8(e.fields, static_cast<uint8_t>(words[1]));
        Put8(e.fields, static_cast<uint8_t>(words[2]));
    }
    return e;
}

Event UnitQuaternionKey(uint16_t frames, std::array<int16_t, 3> words, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 8, kQuaternion | 0x4000 | 0x0080);
    for (int16_t w : words) Put16(e.fields, static_cast<uint16_t>(w));
    return e;
}

// The axis bits are merged into the type word. One 16-bit and two 8-bit deltas fill the 4 bytes
// after the header, which makes the size of 8 exact.
Event DeltaRotationKey(uint16_t frames, uint16_t axis, int16_t d0, int8_t d1, int8_t d2, uint32_t flags) {
    Event e = KeyHeader(frames, flags, 8, static_cast<uint16_t>(kQuaternion | 0x4000 | axis));
    Put16(e.fields, static_cast<uint16_t>(d0));
    Put8(e.fields, static_cast<uint8_t>(d1));
    Put8(e.fields, static_cast<uint8_t>(d2));
    return e;
}

Event SharedKey(uint16_t frames, int16_t trackIndex, int16_t eventIndex, uint32_t flags) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    // The casts to unsigned come first so that a negative track index cannot spill into the event
    // half: track -1, event 2 gives 0x0002FFFF.
    Put32(e.fields, static_cast<uint16_t>(trackIndex) | (uint32_t{static_cast<uint16_t>(eventIndex)} << 16));
    return e;
}

// Drops the size word, and the type word as well when `typeRepeated` is false. The key needs at
// least four bytes of fields, so an EmptyEvent cannot be passed. `memory` keeps the full key's
// size, which KeyDataSize still reads.
Event CompactFollowing(const Event& key, bool typeRepeated) {
    Event e = key;
    e.fields.assign(key.fields.begin() + (typeRepeated ? 2 : 4), key.fields.end());
    return e;
}

// Each node takes 8 bytes after a 4-byte count, so three nodes make 28. With no nodes the count is
// still written, but the memory size is 0.
Event AIFunction(uint16_t frames, const std::vector<Node>& nodes, uint32_t flags) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    Put32(e.fields, static_cast<uint32_t>(nodes.size()));
    for (const Node& n : nodes) {
        Put32(e.fields, n.value);
        Put16(e.fields, static_cast<uint16_t>(n.parameter));
        Put8(e.fields, 0);
        Put8(e.fields, n.category);
    }
    e.memory = nodes.empty() ? 0 : static_cast<uint32_t>(4 + 8 * nodes.size());
    return e;
}

// The fields do not follow the parameter order: `canal` goes before the channel and the targets.
// 28 is the 4-byte header, four integers and two floats; a curve is added on top and sets the type
// word to 1.
Event MorphKey(uint16_t frames, int32_t channel, int32_t targetA, int32_t targetB, float blend, float weight,
               int32_t canal, uint32_t flags, const Curve* curve) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    const auto size = static_cast<uint16_t>(28 + CurveBytes(curve));
    Put16(e.fields, size);
    Put16(e.fields, curve != nullptr ? 1 : 0);
    Put32(e.fields, static_cast<uint32_t>(canal));
    Put32(e.fields, static_cast<uint32_t>(channel));
    Put32(e.fields, static_cast<uint32_t>(targetA));
    Put32(e.fields, static_cast<uint32_t>(targetB));
    PutF(e.fields, blend);
    PutF(e.fields, weight);
    if (curve != nullptr) PutCurve(e.fields, *curve);
    e.memory = size;
    return e;
}

// These fields have no size or type word. The memory size of 20 is 4 more than the 16 bytes
// written, so it cannot be taken from the length of the fields.
Event MagicKey(uint16_t frames, int32_t kind, uint32_t value, float nearDistance, float farDistance, uint32_t flags) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    Put32(e.fields, static_cast<uint32_t>(kind));
    Put32(e.fields, value);
    PutF(e.fields, nearDistance);
    PutF(e.fields, farDistance);
    e.memory = 20;
    return e;
}

Event EmptyEvent(uint16_t frames, uint32_t flags) {
    Event e;
    e.frames = frames;
    e.flags = flags;
    return e;
}

// ---------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------

namespace {

// Holds the shared list as a key only, so a list may refer to one that comes later in the
// manifest.
struct Pending {
    uint32_t key = 0;
    uint32_t sharedKey = kNoKey;
    List list;
};

// A missing option counts as success and leaves `out` alone, so the value the caller put there is
// the default.
bool Word(const Manifest::Line& line, const char* name, uint32_t* out, std::string* why) {
    std::string text;
    if (!line.Get(name, &text)) return true;
    if (!Manifest::Number(text, out)) {
        *why = std::string("bad ") + name + "=" + text;
        return false;
    }
    return true;
}

// `first` skips leading words, such as the frames of an event line. Words beyond the needed count
// are ignored, and a failure may leave `out` partly filled.
bool Floats(const Manifest::Line& line, size_t first, size_t count, float* out, std::string* why) {
    if (line.words.size() < first + count) {
        *why = line.command + " needs " + std::to_string(count) + " numbers";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!Manifest::Float(line.words[first + i], &out[i])) {
            *why = "bad number " + line.words[first + i];
            return false;
        }
    }
    return true;
}

bool HasWord(const Manifest::Line& line, const char* word) {
    for (const std::string& w : line.words) {
        if (w == word) return true;
    }
    return false;
}

}  // namespace

// Works in two passes: parse every line into `lists`, then resolve shared keys and write. Records
// are appended to what the caller passed in, and a missing shared list in the second pass leaves
// the earlier ones there.
bool BuildFromManifest(const std::string& path, Form form, std::vector<std::pair<uint32_t, Bytes>>* records,
                       std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::vector<Pending> lists;
    bool open = false;
    // Handles one line. State between lines is just `open` and the ends of the vectors: keys go to
    // the last track of the last list.
    auto apply = [&](const Manifest::Line& line, std::string* why) -> bool {
        const std::string& c = line.command;
        if (c == "list") {
            if (open || line.words.empty()) {
                *why = open ? "list inside a list" : "list needs a key";
                return false;
            }
            Pending p;
            uint32_t format = 0, flags = 0;
            if (!Manifest::Number(line.words[0], &p.key)) {
                *why = "bad list key " + line.words[0];
                return false;
            }
            if (!Word(line, "shared", &p.sharedKey, why) || !Word(line, "format", &format, why) ||
                !Word(line, "flags", &flags, why))
                return false;
            p.list.formatWord = static_cast<uint16_t>(format);
            p.list.flags = static_cast<uint16_t>(flags);
            lists.push_back(p);
            open = true;
            return true;
        }
        if (!open) {
            *why = c + " outside a list";
            return false;
        }
        List& list = lists.back().list;
        if (c == "end") {
            open = false;
            return true;
        }
        if (c == "track") {
            Track t;
            // These defaults apply to a track line that leaves the options out.
            uint32_t flags = 0x1, gizmo = 0xFFFF, object = 0;
            if (!Word(line, "flags", &flags, why) || !Word(line, "gizmo", &gizmo, why) || !Word(line, "object", &object, why))
                return false;
            t.flags = static_cast<uint16_t>(flags);
            t.gizmo = static_cast<uint16_t>(gizmo);
            t.objectKey = object;
            t.noObject = HasWord(line, "noobject");
            t.fast = HasWord(line, "fast");
            line.Get("name", &t.name);
            list.tracks.push_back(t);
            return true;
        }
        if (list.tracks.empty()) {
            *why = c + " before a track";
            return false;
        }
        Track& track = list.tracks.back();
        uint32_t frames = 0, flags = 0;
        // The frames are checked before the command is known, so an unknown command without them
        // gets this message. The limit makes the 16-bit cast below lossless.
        if (line.words.empty() || !Manifest::Number(line.words[0], &frames) || frames > 0xFFFF) {
            *why = c + " needs its frames first";
            return false;
        }
        if (!Word(line, "flags", &flags, why)) return false;
        const auto f16 = static_cast<uint16_t>(frames);
        float v[4];
        if (c == "empty") {
            track.events.push_back(EmptyEvent(f16, flags));
        } else if (c == "pos") {
            if (!Floats(line, 1, 3, v, why)) return false;
            // kKey is always set here; the line's flags can add bits but not clear it.
            track.events.push_back(PositionKey(f16, {v[0], v[1], v[2]}, kKey | flags));
        } else if (c == "scale") {
            if (!Floats(line, 1, 3, v, why)) return false;
            track.events.push_back(ScaleKey(f16, {v[0], v[1], v[2]}, kKey | flags));
        } else if (c == "quat") {
            if (!Floats(line, 1, 4, v, why)) return false;
            track.events.push_back(QuaternionKey(f16, {v[0], v[1], v[2], v[3]}, form, kKey | flags));
        } else if (c == "turn") {
            if (!Floats(line, 1, 3, v, why)) return false;
            track.events.push_back(QuaternionKey(f16, TurnQuaternion(v[0], v[1], v[2]), form, kKey | flags));
        } else if (c == "goto" || c == "gotoall") {
            uint32_t label = 0;
            if (!Word(line, "label", &label, why)) return false;
            track.events.push_back(EmptyEvent(f16, (c == "goto" ? kGoto : kGotoAll) | Label(label) | flags));
        } else if (c == "magic") {
            uint32_t kind = 0, value = 0;
            float nearFar[2] = {0.0f, 0.0f};
            std::string text;
            if (!Word(line, "kind", &kind, why) || !Word(line, "value", &value, why)) return false;
            if ((line.Get("near", &text) && !Manifest::Float(text, &nearFar[0])) ||
                (line.Get("far", &text) && !Manifest::Float(text, &nearFar[1]))) {
                *why = "bad near or far distance";
                return false;
            }
            track.events.push_back(MagicKey(f16, static_cast<int32_t>(kind), value, nearFar[0], nearFar[1], kMagic | flags));
        } else if (c == "call") {
            uint32_t function = 0, receiver = 0;
            if (!Word(line, "fn", &function, why) || !Word(line, "receiver", &receiver, why)) return false;
            std::vector<Node> nodes;
            // The receiver must come before the arguments, as a value followed by the node that
            // calls on it. A receiver of 0 means none.
            if (receiver != 0) {
                nodes.push_back({receiver, 0, kCategValue});
                nodes.push_back({0, 0, kCategCallOnObject});
            }
            std::string args;
            if (line.Get("args", &args)) {
                size_t start = 0;
                // `<=` lets the empty part after a trailing comma be tried like any other instead
                // of being skipped.
                while (start <= args.size()) {
                    const size_t comma = args.find(',', start);
                    const std::string one = args.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    uint32_t value = 0;
                    float fv = 0.0f;
                    // Integers are tried first, so that 3 is stored as 3 and not as the float bits
                    // 0x40400000. What only Float accepts is stored as its bit pattern, 0.5 as
                    // 0x3F000000.
                    if (Manifest::Number(one, &value)) {
                        nodes.push_back({value, 0, kCategValue});
                    } else if (Manifest::Float(one, &fv)) {
                        std::memcpy(&value, &fv, 4);
                        nodes.push_back({value, 0, kCategValue});
                    } else {
                        *why = "bad argument " + one;
                        return false;
                    }
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
            // The function number travels in the 16-bit parameter, not in the value. With two
            // arguments and no receiver the event has four nodes, 4 + 32 = 36 bytes.
            nodes.push_back({0, static_cast<int16_t>(function), kCategCall});
            nodes.push_back({0, 0, kCategEnd});
            track.events.push_back(AIFunction(f16, nodes, kAIFunction | flags));
        } else {
            *why = "unknown command " + c;
            return false;
        }
        return true;
    };
    if (!Manifest::ForEachLine(in, apply, error)) return false;
    if (open) {
        *error = "list without end";
        return false;
    }
    std::map<uint32_t, const Pending*> byKey;
    // The pointers hold because `lists` does not grow after this point. For a repeated key the
    // last list wins the lookup, yet each one still gets its record.
    for (const Pending& p : lists) byKey[p.key] = &p;
    for (Pending& p : lists) {
        // A copy is filled in, so lists that share this one still see it as parsed.
        List list = p.list;
        if (p.sharedKey != kNoKey) {
            const auto found = byKey.find(p.sharedKey);
            if (found == byKey.end()) {
                *error = "list " + std::to_string(p.key) + ": no shared list " + std::to_string(p.sharedKey);
                return false;
            }
            list.sharedKey = p.sharedKey;
            // Only the binary form embeds the tracks; the portable one writes the key, though the
            // list must exist for both. The shared list's own shared key is not followed.
            if (form == Form::Binary) list.shared = found->second->list.tracks;
        }
        records->emplace_back(p.key, Write(list, form));
    }
    return true;
}

}  // namespace TrackWriter
