// The particle generator record (graphic resource type 11) in every form the
// reader takes: the fields a version carries, in the reader's order, each
// little-endian. Used by the tests, the fuzz seeds, the world writer's
// "particles" word and the command pagfile.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PagWriter {

struct Curve {
    std::vector<std::pair<float, float>> keys;  // (time, value), times ascending
};

// Every field of the record. Object references are keys (0 = none).
struct Generator {
    int32_t maximum = 32;
    uint32_t flags = 0;
    uint32_t flags2 = 0;
    uint8_t shape = 0, speedKind = 0, renderKind = 0;
    float offset[3] = {0, 0, 0};
    float floorSpin = 0, ceilingSpin = 0, spinFriction = 0;
    float shapeSize[3] = {0, 0, 0};
    float emission[2] = {0, 0}, frequency[2] = {10, 10}, pause[2] = {0, 0};
    float speed[2] = {1, 1};
    float inheritFactor = 0, windFactor = 0;
    float spread[2] = {0, 0};
    float width[2] = {0.1f, 0.1f}, height[2] = {0.1f, 0.1f};
    float stretch[2] = {0, 0};
    float flutterPeriodMin = 0;
    float life[2] = {1, 1}, death[2] = {0, 0}, birth[2] = {0, 0};
    float gravity[3] = {0, 0, 0};
    float friction = 1, deathGrowth = 0;
    // Birth start, life start, life end, death end (the file's order).
    uint32_t colours[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu};
    uint32_t coloursB[4] = {0, 0, 0, 0};
    float floorHeight = 0, floorBounce = 0, ceilingHeight = 0, ceilingBounce = 0;
    float rotation[4] = {0, 0, 0, 0};
    uint8_t columns = 1, rows = 1;
    int8_t frameSpeed = 0;     // the single byte before version 47, else the minimum
    int8_t frameSpeedMax = 0;  // version 47 on
    uint8_t mirror = 0;
    uint32_t emitterKey = 0, trailKey = 0, deathStartKey = 0, deathKeys[2] = {0, 0};
    uint16_t trailThreshold = 0, deathStartCount = 0, deathThresholds[2] = {0, 0};
    uint32_t modelKey = 0;
    uint8_t modelFlags = 0, animParam = 0;
    float paramRates[2] = {0, 0}, scale[2] = {1, 1};
    int8_t stripMode = 0;
    int32_t growingSegment = 0;
    uint32_t stripExtra = 0;
    uint8_t stripGrowth = 0;
    float rotation2[4] = {0, 0, 0, 0}, rotation3[4] = {0, 0, 0, 0};
    uint8_t axisA = 0, axisB = 0;
    uint32_t soundEvent = 0xFFFFFFFFu;
    int32_t slots = 1;
    uint8_t animRate = 0;
    uint8_t attractorKind = 0;
    uint32_t attractorKey = 0;
    float attractor[6] = {0, 0, 0, 0, 0, 0};
    float attractorPoint[3] = {0, 0, 0};
    float damper[3] = {0, 0, 0};
    float pushLimits[2] = {0, 0};
    float rateFloor = 0.5f;  // written only when flags2 has 0x800
    float curveLife[2] = {1, 1};
    Curve curves[8];
    uint8_t curveVariants = 0;
    float emissionAngles[3] = {0, 0, 0};
    float startDelay[2] = {0, 0};
    int32_t zGroupOrder = 0, zGroupId = 0;
    float pivot[2] = {0.5f, 0.5f};
};

// The record as CreateFromBuffer reads it for the version the loader
// passes; below 21 the record carries `recordVersion` as its second word.
std::vector<uint8_t> WriteRecord(const Generator& g, uint32_t passedVersion, uint32_t recordVersion = 20);
// A graphic-resource file: the 8-byte header (type 11, the passed version)
// and the record.
std::vector<uint8_t> WriteFile(const Generator& g, uint32_t passedVersion, uint32_t recordVersion = 20);
constexpr uint32_t kLatestVersion = 49;

// A generator from manifest words ("max=48 rate=200 ..."); false with the
// reason when a word is unknown or malformed.
bool FromWords(const std::vector<std::string>& words, Generator* out, std::string* why);

}  // namespace PagWriter
