// The writer of track-list files in both forms: portable (every read other
// than a speed-mode bin file: track names, shared lists in their own files,
// rotations as four floats) and binary (speed-mode bin files: shared lists
// nested, rotations as 10-bit words, the fast-track bitmask after the list).
// Little-endian, as in the bigfile. Keys are built with the helpers below,
// which also give the bytes each key takes in the loader's key-data block.
// A host tool for the tests, the fuzzer, the benchmark and the sample disc;
// not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TrackWriter {

using Bytes = std::vector<uint8_t>;

enum class Form { Portable, Binary };

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// One event: its duration (1/60 s), its flag word (kind, label, options)
// and the key fields that follow in the file.
struct Event {
    uint16_t frames = 0;
    uint32_t flags = 0;
    Bytes fields;         // as the file holds them
    uint32_t memory = 0;  // bytes the key takes in the key-data block
};

struct Track {
    uint16_t flags = 0;       // run flags (0x1 runs, 0x2 loops, 0x4 holds, ...) and format bits 0x3F00
    uint16_t gizmo = 0xFFFF;  // 0xFFFF: the magic box (the owner itself)
    uint32_t objectKey = 0;   // 0: the owner; with noObject the record has no key
    bool noObject = false;    // flag 0x8000: no object key, name or byte
    std::string name;         // portable only, at most 15 bytes
    bool fast = false;        // binary only: a fast interpolation track
    // Bytes of the key-data block; 0 takes the sum of the events' memory.
    uint32_t keyDataSize = 0;
    std::vector<Event> events;
};

struct List {
    uint32_t sharedKey = kNoKey;  // portable: the shared list's own file
    std::vector<Track> shared;    // binary: the shared list nested here
    uint16_t formatWord = 0;      // 0x8000 and up: a format word, 32-bit event flags
    uint16_t flags = 0;
    std::vector<Track> tracks;
};

// The file of a list. The fast-track bitmask follows in the binary form.
Bytes Write(const List& list, Form form);

// Event flag words.
constexpr uint32_t kEmpty = 0x0000;
constexpr uint32_t kAIFunction = 0x0040;
constexpr uint32_t kKey = 0x0080;
constexpr uint32_t kGoto = 0x0200;
constexpr uint32_t kMagic = 0x0300;
constexpr uint32_t kGotoAll = 0x0400;
constexpr uint32_t kMorph = 0x0600;
constexpr uint32_t kVCR = 0x1000;
constexpr uint32_t kOneShot = 0x0001;
constexpr uint32_t kFlash = 0x0004;
constexpr uint32_t kShared = 0x0020;
constexpr uint32_t kCut = 0x0800;
// A label; its bit 0x1000 is also the VCR kind bit, so labels of gotos are even.
inline uint32_t Label(uint32_t n) { return (n & 0xF) << 12; }

// Key types.
constexpr uint16_t kPosition = 0x0001;
constexpr uint16_t kScale = 0x0002;
constexpr uint16_t kMatrix = 0x0004;
constexpr uint16_t kTime = 0x0008;
constexpr uint16_t kQuaternion = 0x0010;
constexpr uint16_t kCubic = 0x0800;

using Vec = std::array<float, 3>;
using Quat = std::array<float, 4>;  // x, y, z, w

// A time curve: slope s0, then (start, slope) of each further segment.
struct Curve {
    float s0 = 1.0f;
    std::vector<std::pair<float, float>> more;
};

// Interpolation keys (pointer form: size and type precede the payload).
Event PositionKey(uint16_t frames, Vec p, uint32_t flags = kKey, const Curve* curve = nullptr);
Event CubicKey(uint16_t frames, Vec p, Vec c1, Vec c2, uint32_t flags = kKey);
Event ScaleKey(uint16_t frames, Vec s, uint32_t flags = kKey);
// Portable data holds four floats, binary data the 10-bit word.
Event QuaternionKey(uint16_t frames, Quat q, Form form, uint32_t flags = kKey);
// The rotation of turning about x, then y, then z by the angles in degrees
// (right-handed: a positive turn about z takes x towards y).
Quat TurnQuaternion(float xDegrees, float yDegrees, float zDegrees);
Event MatrixKey(uint16_t frames, const std::array<float, 9>& rows, uint32_t flags = kKey);
// A position compressed as (type AND 0xF000) says: absolute or relative
// 1/1024 steps (3 words), or an ultra-compressed delta on one axis.
Event CompressedPositionKey(uint16_t frames, uint16_t compression, std::array<int16_t, 3> words,
                            uint32_t flags = kKey);
// A rotation as a compressed unit quaternion (type bit 0x0080).
Event UnitQuaternionKey(uint16_t frames, std::array<int16_t, 3> words, uint32_t flags = kKey);
// A rotation as a delta on the previous key (0x0100, 0x0200 or 0x0400 names d0's axis).
Event DeltaRotationKey(uint16_t frames, uint16_t axis, int16_t d0, int8_t d1, int8_t d2, uint32_t flags = kKey);
// A key that plays the key of event `eventIndex` of track `trackIndex` (mirrored in X).
Event SharedKey(uint16_t frames, int16_t trackIndex, int16_t eventIndex, uint32_t flags = kKey | kShared);

// Compact tracks (format bit 0x2000, with 0x1000 the type is not repeated):
// the first key as above, the following ones with `CompactFollowing`.
Event CompactFollowing(const Event& key, bool typeRepeated);

// A script node: value, parameter (type or function id), category id.
struct Node {
    uint32_t value = 0;
    int16_t parameter = 0;
    uint8_t category = 0;
};
constexpr uint8_t kCategValue = 1;
constexpr uint8_t kCategCallOnObject = 2;
constexpr uint8_t kCategCall = 3;
constexpr uint8_t kCategEnd = 0x1F;
Event AIFunction(uint16_t frames, const std::vector<Node>& nodes, uint32_t flags = kAIFunction);

Event MorphKey(uint16_t frames, int32_t channel, int32_t targetA, int32_t targetB, float blend, float weight,
               int32_t canal = 0, uint32_t flags = kMorph, const Curve* curve = nullptr);
Event MagicKey(uint16_t frames, int32_t kind, uint32_t value, float nearDistance, float farDistance,
               uint32_t flags = kMagic);
Event EmptyEvent(uint16_t frames, uint32_t flags = kEmpty);

// The manifest (README.md): lists into one record per key.
bool BuildFromManifest(const std::string& path, Form form, std::vector<std::pair<uint32_t, Bytes>>* records,
                       std::string* error);

}  // namespace TrackWriter
