// The writer of game object files (".gao", every version the reader
// knows), object lists, groups, modifier lists, action kits and actions, in
// the ordinary form (with the text-only fields) or the binary form the
// speed-mode bin files carry. Little-endian, as in the bigfile. A host
// tool: the tests, the fuzzers and the sample disc are made with it. Not
// thread-safe; one writer per thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ObjWriter {

using Bytes = std::vector<uint8_t>;

enum class Form { Ordinary, Binary };

constexpr uint32_t kNoKey = 0xFFFFFFFFu;
constexpr uint32_t kEndOfModifiers = 0xFFFFFFFFu;

// A matrix as stored: twelve floats (rows I, J, K with their scale
// column), the translation, w and the type word.
struct Matrix {
    std::array<float, 12> rows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::array<float, 3> t = {0, 0, 0};
    float w = 1.0f;
    int32_t type = 0;
};

struct Visual {
    uint32_t groKey = kNoKey;
    uint32_t materialKey = kNoKey;
    uint32_t flags = 0;
    uint8_t firstByte = 0;    // version 3 on
    uint8_t secondByte = 0;   // version 5 on
    uint32_t drawWord = 0;    // below version 4 its bits 8-13 leave fields out
    std::vector<uint32_t> colours;
    // Below version 15: old block 2, present when `oldElements` is given.
    std::optional<std::vector<uint32_t>> oldElements;  // per element: its count of 6-float entries
    // The visual's light links: an object carrying an ambient light (type
    // 5) and one carrying a fog zone (type 3).
    uint32_t ambientKey = kNoKey;
    uint32_t fogZoneKey = kNoKey;
    uint32_t textureKey = kNoKey;  // version 15 on
};

struct Modifier {
    uint32_t type = 0;
    uint32_t fileFlags = 0;        // 0x20000000: a target mask follows
    uint32_t targetMask = 0;
    Bytes record;                  // the kind's own record
    Bytes binaryRecord;            // the record in binary data when it differs (editor names left out)
    // The files its record names as key references (a sound bank), which
    // its load files as it reads them, ahead of its object's own.
    std::vector<uint32_t> keys;
};

struct Design {
    std::array<uint32_t, 3> first = {};
    std::array<float, 2> floats = {};
    std::array<std::array<float, 3>, 2> vectors = {};
    std::array<uint32_t, 11> last = {};
};

struct Extended {
    uint32_t groupKey = 0;
    float floatA = 0.0f;
    float floatB = 0.0f;
    uint32_t linkWord = 0;          // 0x1: linked objects follow (version 12 on), 0x2: their mode
    uint16_t capacities = 0;
    uint8_t priority = 127;
    uint8_t secondByte = 0;
    uint16_t extraFlags = 0;
    int32_t aiDataFlags = 0;        // version 14 on; 0x1 personalities, 0x2 system key
    uint32_t instanceKey = kNoKey;  // identity 0x20
    std::vector<uint32_t> personalities;
    uint32_t systemKey = kNoKey;
    uint32_t eventsKey = kNoKey;    // identity 0x2000000
    Bytes soundRolloff;             // identity 0x20000000, the audio layer's record
    uint32_t waypointKey = kNoKey;  // identity 0x40000
    uint32_t lightKey = kNoKey;     // identity 0x10
    std::array<uint32_t, 4> linked = {kNoKey, kNoKey, kNoKey, kNoKey};
    Design design;                  // identity 0x40
    std::vector<Modifier> modifiers;
    Bytes staticWind;               // misc flag 0x10, the wind's record
    uint32_t orderWord = 0;
};

struct BoneGizmo {
    uint32_t objectKey = kNoKey;
    uint32_t matrixId = 0xFFFFFFFFu;
};

struct MatrixGizmo {
    Matrix matrix;
    std::string name;  // at most 63 characters kept (text only)
};

struct GameObject {
    uint32_t version = 21;
    uint32_t ignoredWord = 0;
    uint32_t identity = 0;
    std::string name;               // version 2 on (and, below 2, at the end)
    uint32_t statusWord = 0;
    uint8_t misc = 0;
    uint8_t visibility = 0;
    uint8_t lod = 0;
    uint8_t byteB = 0;
    uint8_t byteC = 0;
    uint8_t process = 0;
    Matrix global;
    Matrix second;                  // version 16 on, text only
    std::array<float, 3> boxMin = {};
    std::array<float, 3> boxMax = {};
    std::array<float, 3> obMin = {};  // identity 0x80000
    std::array<float, 3> obMax = {};
    Visual visual;                  // identity 0x1000 and 0x4000
    uint32_t fatherKey = kNoKey;    // identity 0x1000 and 0x400000
    Matrix local;
    std::array<uint32_t, 4> animWords = {};  // words 9, 8, 1 and (version 14 on) 2
    std::vector<std::optional<Visual>> canalVisuals;  // version 2 on
    uint32_t kitKey = 0;
    uint32_t graphKey = kNoKey;     // version 14 on
    std::vector<BoneGizmo> boneGizmos;      // identity 0x1200000
    std::vector<MatrixGizmo> matrixGizmos;  // identity 0x200000 alone
    Extended extended;              // identity 0x2000
    uint32_t collisionInstanceKey = kNoKey;  // identity 0x200 or 0x400
    uint32_t collisionMapKey = kNoKey;       // identity 0x100
};

// A sector element's record (modifier type 36): the fields present depend
// on the version and the kind, as the reader reads them (versions 0 to 4;
// 4 is the newest).
constexpr uint32_t kSectoElementType = 36;
struct SectoElement {
    uint32_t version = 4;
    uint32_t kind = 0;            // 0 sector, 1 door, 2 occluder, 3 quadtree
    uint32_t flags = 0;           // 0x1: already registered (never registered again)
    uint32_t firstKey = kNoKey;   // doors: the two sectors' objects
    uint32_t secondKey = kNoKey;
    uint32_t firstDepth = 4;      // doors, version 4 on
    uint32_t secondDepth = 4;
    uint32_t spare = 0;           // version 2 sectors only
};
Bytes WriteSectoElement(const SectoElement& element);
// The element as an entry of an object's modifier list.
Modifier SectoElementModifier(const SectoElement& element);

// A wind source's record (inside the wind modifier's record), versions 0
// to 6 (6 is the newest; 1 to 3 carry reserved words around the distances).
struct WindSource {
    uint32_t version = 6;
    float minStrength = 0.0f, maxStrength = 1.0f;
    float amplitudeJitter = 0.0f, bias = 0.0f, periodJitter = 0.0f, frequency = 1.0f;
    float halfWidth = 10.0f, halfDepth = 10.0f;
    float swingAmplitude = 0.0f, swingFrequency = 1.0f;
    float nearDistance = 0.0f, farDistance = 0.0f;  // versions 1 on
    uint32_t noShelterTest = 0;                     // version 5 on
    uint32_t followOwner = 0;                       // version 6 on
};
Bytes WriteWindSource(const WindSource& source);
// The wind modifier's record (type 27): version 0 or 1, the source, then
// (version 1) the start and stop sound events.
constexpr uint32_t kWindType = 27;
struct Wind {
    uint32_t version = 1;
    WindSource source;
    uint32_t startEvent = kNoKey;
    uint32_t stopEvent = kNoKey;
};
Bytes WriteWind(const Wind& wind);
Modifier WindModifier(const Wind& wind);
// A static wind current's record: a reserved word and the key of the object
// carrying the wind modifier (kNoKey: none). The object asks for it with
// misc flag 0x10.
Bytes WriteStaticWind(uint32_t sourceKey);
// An object's sound roll-off record (identity 0x20000000): a skipped word,
// the first value and the object id the sound engine takes as the roll-off.
Bytes WriteSoundRolloff(uint32_t firstValue, uint32_t objectId);

// The disturber modifier's record (type 24): the fields a version (0 to 11)
// carries, in the reader's order.
constexpr uint32_t kDisturberType = 24;
struct Disturber {
    uint32_t version = 11;
    float strengthFactor = 1.0f;
    uint32_t randomMode = 0;
    float randomAmplitude = 1.0f, randomPeriod = 0.0f;
    uint32_t particles = 0;
    // Radius, front factor, front spin, side factor, side spin, side min, side max.
    float particle[7] = {0, 0, 0, 0, 0, 0, 0};
    uint32_t grass = 0;
    float grassRadius = 0.5f, grassValue2 = 1.0f;
    uint32_t grassValue3 = 0;
    float grassValue4 = 0.7f, grassHeight = 0.2f;
};
Bytes WriteDisturber(const Disturber& disturber);
Modifier DisturberModifier(const Disturber& disturber);

// The pre-depth pass modifier (type 56): its record holds no field; its
// entry in an object's modifier list is the type and the flags alone.
constexpr uint32_t kPreDepthPassType = 56;
Modifier PreDepthPassModifier();

// The shadow modifier's record (type 6). Version 4 on: flags, texture key,
// a reserved word, colour, offset, far and near distances. Versions 2 and 3
// hold the old layout, whose distances the reader leaves at their defaults.
constexpr uint32_t kShadowType = 6;
struct Shadow {
    uint32_t version = 4;
    uint32_t flags = 0;                  // 0x1 every other frame, 0x2 root bone, 0x4 kept while hidden
    uint32_t textureKey = kNoKey;        // kNoKey: the picture is drawn
    uint32_t colour = 0x80808080u;
    std::array<float, 3> offset = {};
    float farDistance = 25.0f, nearDistance = 15.0f;
};
Bytes WriteShadow(const Shadow& shadow);
Modifier ShadowModifier(const Shadow& shadow);

// The alpha fade's record (type 52): version, first and second distances,
// far mode (0: fades as the camera comes near), keep material.
constexpr uint32_t kAlphaFadeType = 52;
struct AlphaFade {
    float firstDistance = 10.0f, secondDistance = 2.0f;
    uint32_t farMode = 0;
    uint32_t keepMaterial = 0;
};
Bytes WriteAlphaFade(const AlphaFade& fade);
// The alpha occluder's record (type 53), versions 1 to 3: version, flags
// (version 2 on; bit 0: a registered occluder), minimum fade, fade speed,
// radius factor and centre offset (version 3).
constexpr uint32_t kAlphaOccluderType = 53;
struct AlphaOccluder {
    uint32_t version = 3;
    uint32_t flags = 0;
    float minimumFade = 0.5f, fadeSpeed = 2.0f;
    float radiusFactor = 1.0f;
    std::array<float, 3> offset = {};
};
Bytes WriteAlphaOccluder(const AlphaOccluder& occluder);

// The animated-material modifier's record (type 37), versions 0 to 4:
// version, flags, kind, slot, two kept words (versions 2 and 3 on), then
// the kind's parameters in the order its reader takes them: kind 0 p0 p1
// p2 p4 p5 p6 p3 (+ p8 p9 from version 4); kind 1 p0 p1 p2 (+ byte p3, p4
// p5 p6, byte p7 from version 1; + p8 p9 from version 4); kind 2 p0 .. p6;
// kind 3 p0 p1 p4 p2 p3; kind 4 p0 .. p3 (+ p5 p6 from version 4); kind 5
// p0 (a word), p1, the key count and five floats per key.
constexpr uint32_t kAnimatedMaterialType = 37;
struct AnimatedMaterial {
    uint32_t version = 4;
    uint32_t flags = 0;
    uint32_t kind = 2;
    uint32_t slot = 0;
    std::array<float, 10> params = {};
    std::vector<std::array<float, 5>> keys;  // kind 5: duration, four values
};
Bytes WriteAnimatedMaterial(const AnimatedMaterial& material);

// The wave modifier's record (type 1), versions 24 to 31 (fields by version
// as the reader takes them, mdf_wave.cpp). Ranges are min, max, noise
// scale, noise rate; the last three are not written below version 26.
constexpr uint32_t kWaveType = 1;
struct Wave {
    uint32_t version = 31;
    uint32_t flags = 0x400;  // 0x1/0x2/0x4 axis, 0x8 double sine, 0x10 colour weight, 0x80 ripple, 0x400 fade
    float phase = 0.0f;
    std::array<float, 4> amplitude = {1, 1, 1, 1}, frequency = {1, 1, 1, 1}, speed = {0.1f, 0.1f, 0.1f, 0.1f};
    int32_t elementId = -1;
    float calmSpeed = 0.0f, smoothing = 1.0f;
    // Ripple height, pulse period, centre x, centre y, radius, ring width,
    // wave number.
    std::array<float, 7> ripple = {0.1f, 2.0f, 0.0f, 0.0f, 5.0f, 1.0f, 5.0f};
    float phaseBase = 0.0f;
};
Bytes WriteWave(const Wave& wave);
Modifier WaveModifier(const Wave& wave);

// The Flash-texture (type 65) and video-texture (type 66) records: version
// (its top bit ignored), a loaded word, three unused words when the version
// is 1, width, height and a third value, and from version 2 the render
// option (0: the movie over a clear background).
constexpr uint32_t kFlashTexType = 65;
constexpr uint32_t kVideoTexType = 66;
struct MovieTex {
    uint32_t version = 2;
    uint32_t loadedWord = 0;
    float width = 512.0f, height = 512.0f, third = 0.0f;
    uint32_t renderOption = 1;
};
Bytes WriteMovieTex(const MovieTex& movie);
Modifier MovieTexModifier(uint32_t type, const MovieTex& movie);

// The morphing modifier's record (type 2), versions 1 to 4: the targets'
// vertex indices and offsets and the channels' target lists; a 64-byte
// name before each target's and channel's data in the ordinary form only.
constexpr uint32_t kMorphingType = 2;
struct MorphTarget {
    std::vector<uint32_t> indices;
    std::vector<std::array<float, 3>> offsets;  // one per index
};
struct MorphChannel {
    std::vector<uint32_t> targets;
    float factor = 1.0f, progress = 0.0f;
};
struct Morphing {
    uint32_t version = 4;
    uint32_t pointCount = 0;
    std::vector<MorphTarget> targets;
    std::vector<MorphChannel> channels;
    float sweepPeriod = 0.0f, sweepSoftness = 0.0f;
    // Channel 0's automatic play: duration min, max, noise rate, scale.
    std::array<float, 4> automatic = {};
};
Bytes WriteMorphing(const Morphing& morphing, Form form);
Modifier MorphingModifier(const Morphing& morphing);

// An ambiance parameter set as zones and pockets write it: the flags pick
// the groups (0x1 colour burn, 0x2 highlight, 0x4 glow, 0x8 smart blur,
// 0x10 monochrome, 0x20 colorize, 0x40 overlay, 0x80 contrast, 0x100
// brightness, 0x200 spiral blur, 0x400 colour balance, 0x800 kept values).
struct AmbianceSet {
    uint16_t flags = 0;
    uint32_t colourBurn = 0, highlight = 0, smartBlur = 0, colorize = 0;
    std::array<uint32_t, 6> glow = {1, 0, 128, 0, 0, 0};
    float monoStrength = 0.0f;
    std::array<uint32_t, 2> monoWords56 = {};
    std::array<uint32_t, 2> overlay = {};
    float contrast = 0.0f, brightness = 0.0f;
    std::array<float, 9> spiral = {};  // by parameter index
    std::array<float, 2> colourBalance = {};
    std::array<float, 3> kept800 = {};
};
// The ambiance zone's record (type 39), versions 0 to 8: version, flags,
// the set's groups by version, then the linked objects' keys.
constexpr uint32_t kAmbianceType = 39;
struct Ambiance {
    uint32_t version = 8;
    AmbianceSet set;
    std::vector<uint32_t> links;
};
Bytes WriteAmbiance(const Ambiance& ambiance);
// The ambiance linker's record (type 40), versions 0 to 5: the crossing
// axis, and from version 2 the direction mode, both sides' flags, times
// and glow, contrast, colour balance, brightness and kept values, then the
// extra time.
constexpr uint32_t kAmbianceLinkerType = 40;
struct AmbianceSide {
    uint16_t flags = 0;
    float threshold = 0.0f, fadeIn = 0.0f, fadeOut = 0.0f, hold = 0.0f;
    std::array<uint32_t, 6> glow = {1, 0, 128, 0, 0, 0};
    float contrast = 0.0f, brightness = 0.0f;
    std::array<float, 2> colourBalance = {};
    std::array<float, 3> kept800 = {};
};
struct AmbianceLinker {
    uint32_t version = 5;
    uint8_t axis = 0;
    uint8_t directionMode = 0;
    std::array<AmbianceSide, 2> sides;
    float extraTime = 0.0f;
};
Bytes WriteAmbianceLinker(const AmbianceLinker& linker);
// The ambiance pocket's record (type 41), versions 0 to 4: version, flags,
// near and far distances, the reference object's key, the set's groups.
constexpr uint32_t kAmbiancePocketType = 41;
struct AmbiancePocket {
    uint32_t version = 4;
    float nearDistance = 1.0f, farDistance = 5.0f;
    uint32_t referenceKey = kNoKey;
    AmbianceSet set;
};
Bytes WriteAmbiancePocket(const AmbiancePocket& pocket);

// The record; identity bits decide which blocks are written, as the reader
// reads them. Identity bits the reader implies (0x1000, 0x2000, 0x200000)
// must be set by the caller when the blocks are wanted.
Bytes WriteGameObject(const GameObject& object, Form form);
// The modifier list as it stands inside the extended block, with the
// 0xFFFFFFFF that ends it.
Bytes WriteModifierList(const std::vector<Modifier>& modifiers);
Bytes WriteObjectList(const std::vector<uint32_t>& objectKeys, Form form);
Bytes WriteGroup(uint32_t objectListKey, uint32_t flags, Form form);
Bytes WriteActionKit(const std::vector<uint32_t>& actionKeys, Form form);

struct Transition {
    uint32_t destination = 0;   // the action this entry is for (sorted ascending)
    uint16_t target = 0xFFFF;
    uint8_t flags = 0;
    uint8_t blend = 0;
};

struct ActionItem {
    std::array<uint32_t, 8> trackLists = {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey};
    float frequency = 1.0f;
    uint32_t shapeKey = kNoKey;
    uint8_t a = 1, b = 0, c = 0, d = 0;
    uint16_t word = 0;
    std::vector<Transition> transitions;  // written as the item's block when not empty
    uint32_t growth = 4;
};

struct Action {
    uint8_t actionByte = 0;
    std::vector<ActionItem> items;  // at most 255
};
Bytes WriteAction(const Action& action, Form form);

// Shape files: per entry a bone index (below 64), its AI canal and its
// visual number; `count` overrides the count byte (the entries written stay
// as given) so that refused files can be made too.
struct ShapeEntry {
    uint8_t bone = 0;
    uint8_t canal = 255;
    uint8_t visual = 255;
};
Bytes WriteShape(const std::vector<ShapeEntry>& entries, std::optional<uint8_t> count = std::nullopt);

// Skeleton-information files: the version (the bone LODs are written from
// version 2 on), per bone the bone that plays its track mirrored and its
// level of detail (one entry per mirror bone; missing ones are 1).
struct SkeletonInfo {
    uint16_t version = 2;
    std::vector<uint8_t> mirror;
    std::vector<uint8_t> lod;
};
Bytes WriteSkeletonInfo(const SkeletonInfo& info, std::optional<uint8_t> count = std::nullopt);

// A text visual's graphic-resource file: the 8-byte header (type 10,
// version 0) and the letter capacity, the record's only field; the same in
// both forms.
Bytes WriteTextVisual(uint32_t letters);

// The keys a record's load files as key references, in the order the
// reader files them (a speed-mode bin must hold the records in the order
// the resolution of those references reads them). Keys 0 and 0xFFFFFFFF
// are left out.
std::vector<uint32_t> References(const GameObject& object);
std::vector<uint32_t> References(const Action& action);

// Builds every record of a manifest (format in tools/object/README.md)
// into `out` as (key, bytes) pairs in manifest order. False with the line
// at fault in `error`. With `references`, each record's keys as
// References gives them (a group: its object list; object and action kits:
// their entries).
bool BuildFromManifest(const std::string& manifestPath, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                       std::string* error, std::map<uint32_t, std::vector<uint32_t>>* references = nullptr);

}  // namespace ObjWriter
