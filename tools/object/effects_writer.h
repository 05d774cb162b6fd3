// Writers of the effect modifiers' records: the character effects (type 47)
// with their groups, the bone trail (type 9), the beam generator (type 23)
// and the transform kinds (5, 26, 38, 43). The binary form leaves out what
// binary data leaves out (editor names and editor-only words).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/object/object_writer.h"

namespace ObjWriter {

using Vec3 = std::array<float, 3>;

struct CfxParticle {
    uint32_t id = 0;
    int32_t canal = -1;
    uint32_t flags = 0;
    Vec3 offset = {};
    Vec3 rotation = {};
    uint32_t objectKey = kNoKey;
};
struct CfxAlpha {
    uint32_t id = 0, material = 0, level = 0, flags = 0;
    int32_t start = 0, end = 255;
    float duration = 0.0f;
};
struct CfxBeam {
    uint32_t id = 0;
    int32_t canal = -1;
    uint32_t flags = 0;
    Vec3 offset = {}, rotation = {}, scale = {1, 1, 1};
    uint32_t templateKey = kNoKey;
    float fadeIn = 0, hold = 0, fadeOut = 0;
    uint32_t options = 0;
    float noiseAmplitude = 0, noiseFrequency = 0;
};
struct CfxSound {
    uint32_t id = 0, flags = 0, audioType = 0, eventKey = kNoKey;
    int32_t stopWithGroup = 0;
    uint32_t stopEventKey = kNoKey;
    float duration = 0.0f;
};
// An after-effect (its words are written as zeros); one of kind 3 carries
// a colour, as three floats in version 14 and packed in a word later.
struct CfxAfterEffect {
    uint32_t flags = 0, id = 0, second = 0, kind = 1;
    Vec3 colour = {};
};
struct CfxLink {
    uint32_t id = 0;
    float delay = 0.0f;
    float value = 0.0f;      // duration of a particle link, life or duration of the others
    uint32_t removeAtStop = 0;  // particle links, version 20
};
struct CfxGroup {
    uint32_t id = 0;
    std::vector<uint32_t> slots;
    uint32_t variant = 0;
    uint32_t flags = 0;
    std::vector<CfxLink> particles, alphas, beams, sounds, afterEffects;
};
struct CharacterFx {
    uint32_t version = 20;
    int32_t liveCapacity = 10;
    std::vector<CfxParticle> particles;
    std::vector<CfxAlpha> alphas;
    std::vector<CfxBeam> beams;
    std::vector<CfxSound> sounds;
    std::vector<CfxAfterEffect> afterEffects;
    std::vector<CfxGroup> groups;
};
constexpr uint32_t kCharacterFxType = 47;
Bytes WriteCharacterFx(const CharacterFx& fx, Form form);
// Reference to another object's character effects (type 63).
Bytes WriteCharacterFxRef(uint32_t sourceKey);

struct Trail {
    uint32_t version = 6;
    uint32_t flags = 0;
    std::vector<std::pair<uint32_t, float>> entries;  // gizmo, width
    uint32_t materialElement = 0;
    uint32_t axisMode = 0;
    float period = 0.0f;
    Vec3 offset = {};
    uint32_t exponent = 3;
};
constexpr uint32_t kTrailType = 9;
Bytes WriteTrail(const Trail& trail, Form form);

struct BeamGen {
    uint32_t version = 8;
    uint32_t flags = 0;
    uint32_t mode = 0;
    int32_t a = 1, b = 1;
    std::vector<std::pair<Vec3, Vec3>> listed;  // mode 3: position, direction
    std::array<float, 13> parameters = {1.0f, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0};
    uint32_t sourceColour = 0xFFFFFFFFu, destColour = 0xFFFFFFFFu, flareColour = 0;
    uint32_t materialKey = kNoKey;
    int32_t number = 0;
};
constexpr uint32_t kBeamGenType = 23;
Bytes WriteBeamGen(const BeamGen& beam, Form form);

// Animated scale (26): minimum, maximum, frequency.
Bytes WriteAnimatedScale(const Vec3& minimum, const Vec3& maximum, const Vec3& frequency);
// Rotation (38) or translation (43) paste of a source object.
Bytes WritePaste(uint32_t sourceKey);
// Semi look-at (5): one word that binary data leaves out.
Bytes WriteSemiLookAt(Form form);
// Special look-at (7): mode 0 screen plane, 1 sphere silhouette, 2 aim; the
// target is the object of a group rank, or without one (-1) the object of
// that key; the animation channel is written from version 29 on.
struct SpecialLookAt {
    uint32_t version = 29;
    uint32_t mode = 2;
    float distance = 5.0f;
    int32_t groupRank = -1;
    uint32_t targetKey = kNoKey;
    int32_t channel = -1;
};
constexpr uint32_t kSpecialLookAtType = 7;
Bytes WriteSpecialLookAt(const SpecialLookAt& lookAt);

}  // namespace ObjWriter
