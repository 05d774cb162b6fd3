// The records of the bone, procedural and soft-body modifiers: the snake
// chain (type 14, versions 1 to 5), the spring (19), the pendulum (42) and
// the soft body (18), with their object-manifest words (README.md).
// Little-endian, as in the bigfile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/manifest/manifest_lines.h"
#include "tools/object/object_writer.h"

namespace ObjWriter {

constexpr uint32_t kSnakeType = 14;
constexpr uint32_t kSoftBodyType = 18;
constexpr uint32_t kSpringType = 19;
constexpr uint32_t kPendulumType = 42;

using Vec3 = std::array<float, 3>;

// Version 1 writes the count as the first word and 20 ranks; later versions
// a negated version, the count and (version 4 on) one rank per link, up to
// 20 before. Version 2's plane has no box; version 5 adds the twist rate and
// the two axis codes.
struct Snake {
    uint32_t version = 5;
    std::vector<uint32_t> ranks;
    float bendRate = 0, stretchRate = 0, bendStep = 0, gravityRate = 0, twistRate = 0;
    uint32_t flags = 0;
    uint8_t planeRank = 0;
    Vec3 normal = {0, 0, 1};
    float distance = 0;
    Vec3 boxMin = {-1, -1, -1}, boxMax = {1, 1, 1};
    uint8_t mainAxis = 1, secondaryAxis = 2;
    uint32_t count = 0xFFFFFFFFu;  // the count written; all means the ranks' number
};
Bytes WriteSnake(const Snake& snake, Form form);

struct Spring {
    uint32_t version = 3;
    uint32_t flags = 0;
    float stiffness = 10, damping = 0.1f;
    Vec3 boxMin = {-2, 0, 0}, boxMax = {2, 2, 2}, gravity = {0, 0, -10};
    float windFactor = 5;
};
Bytes WriteSpring(const Spring& spring, Form form);

struct PendulumAxis {
    float amplitude = 0, frequency = 0;
};
struct Pendulum {
    uint32_t version = 1;
    uint32_t flags = 0;  // bit 0 X, 1 Y, 2 Z, 3 phase from the clock
    std::array<PendulumAxis, 3> axes = {};
};
Bytes WritePendulum(const Pendulum& pendulum);

struct SoftVertex {
    uint32_t flags = 0;  // 1 fixed, 2 seam
    uint32_t bone = 0;
    float u = 0, v = 0;
    uint32_t partner = 0;  // written for a seam vertex from version 4 on
};
struct SoftConstraint {
    uint32_t a = 0, b = 0;
    float rest = 0;
};
struct SoftBody {
    uint32_t version = 10;
    uint32_t flags = 0;
    uint32_t iterations = 2, relaxation = 2;
    Vec3 gravity = {0, 0, -30}, localForce = {0, 0, 0};
    float smoothing = 1;
    Vec3 windA = {0, 0, 0}, windB = {0, 0, 0};
    float noiseFreqU = 0.8f, noiseFreqV = 0.8f, noiseSpeedU = 1.2f, noiseSpeedV = 1.2f;
    float staticFriction = 0.5f, dynamicFriction = 0.95f;
    uint32_t attachChannel = 0xFFFFFFFFu, attachKey = 0;
    float inertiaLimit = 1, inertiaBlend = 0, inertiaSpeed = 0, inertiaLimitAtSpeed = 0, inertiaSmoothing = 1;
    std::vector<SoftVertex> vertices;
    std::vector<SoftConstraint> constraints;
    std::vector<std::array<float, 4>> planes;
    std::vector<uint32_t> boneChannels;
};
Bytes WriteSoftBody(const SoftBody& body, Form form);

constexpr uint32_t kLazyType = 3;
constexpr uint32_t kBoneMecaType = 4;

struct Lazy {
    float factor = 0.5f;
    uint32_t flags = 1;
    Vec3 min = {-0.1f, -0.1f, -0.1f}, max = {0.1f, 0.1f, 0.1f};
    float gravity = 0, friction = 40;
};
Bytes WriteLazy(const Lazy& lazy, Form form);

// Bone mechanics: collision entries (bone, radii, offset) and skeleton bone
// indices, written as many as given (the reader keeps 8 and 16).
struct BoneMecaEntry {
    uint32_t bone = 0;
    Vec3 radius = {0, 0, 0}, offset = {0, 0, 0};
};
struct BoneMeca {
    std::vector<BoneMecaEntry> entries;
    std::vector<uint32_t> bones;
    float gravity = 0, damping = 1, fatherShare = 0;
};
Bytes WriteBoneMeca(const BoneMeca& meca);

constexpr uint32_t kRotRType = 13;
constexpr uint32_t kRotCType = 22;

// The rotation constraint (versions 0 to 3): per cone its plane normals A
// and B and edges A and B (written B before A, as the reader reads them).
struct RotCone {
    Vec3 normalA = {1, 0, 0}, normalB = {0, 1, 0}, edgeA = {0, 0, 1}, edgeB = {0, 0, 1};
};
struct RotC {
    uint32_t version = 3;
    uint32_t flags = 8;
    float follow = 1, speed = 1;
    Vec3 gravity = {0, 0, -10}, tipOffset = {0, 0, 0};
    float settleTime = 0, threshold = 0, windFactor = 2;
    std::vector<RotCone> cones;
};
Bytes WriteRotC(const RotC& rotc, Form form);
Bytes WriteRotR(const Vec3& speed);

constexpr uint32_t kProceduralBoneType = 58;

// The procedural bone: kind 1 rotation, 2 collar, 3 position. A rotation
// below version 2, and a collar or no kind below version 2, are written as a
// position record.
struct ProceduralBone {
    uint32_t version = 2;
    uint32_t flags = 0;
    uint8_t kind = 3;
    uint8_t a = 0, b = 0, c = 0, d = 0, aim1 = 0, aim2 = 1;
    float blend = 0.5f;
    Vec3 offsetA = {0, 0, 0}, offsetB = {0, 0, 0};
    float pushLimit = 0;
    Vec3 centre1 = {0, 0, 0}, centre2 = {0, 0, 0};
    float radius1 = 0, radius2 = 0;
    Vec3 elevationFactor = {0, 0, 0}, headingFactor = {0, 0, 0};
    float refElevation = 0, refHeading = 0;
};
Bytes WriteProceduralBone(const ProceduralBone& bone);

constexpr uint32_t kAnimatedPagType = 44;
constexpr uint32_t kAnimatedGaoType = 45;

// Animated particles: noise flags, the delay, value-B and cycle ranges and
// the generator object's key.
struct AnimatedPag {
    uint32_t noiseFlags = 0;
    float delayMin = 0, delayMax = 0, valueBMin = 0, valueBMax = 0, cycleMin = 1, cycleMax = 1;
    uint32_t generatorKey = 0;
};
Bytes WriteAnimatedPag(const AnimatedPag& pag);

// One channel of an animated object: its type (0 ramp, 1 noise ramp, 2
// noise, 3 swing) and its fields in the record's order (the ramp's six
// floats; the noise ramp's ten; the noise's four; the swing's amplitude in
// degrees, period and clock offset), with the triangle mode or the
// full-cycle flag.
struct AnimatedChannel {
    uint32_t type = 0;
    std::vector<float> values;
    uint32_t word = 0;
};
struct AnimatedGao {
    uint32_t version = 3;
    uint32_t flags = 0;  // the channels written are those whose flag bit is set
    uint32_t referenceKey = 0;
    float speed = 1;
    std::array<AnimatedChannel, 9> channels = {};
};
Bytes WriteAnimatedGao(const AnimatedGao& gao);

// The modifier a manifest word names (snake, spring, pendulum, softbody),
// appended to `out`; *handled is false for any other command.
bool BoneModifierFromLine(const Manifest::Line& line, std::vector<Modifier>* out, bool* handled,
                          std::string* why);

}  // namespace ObjWriter
