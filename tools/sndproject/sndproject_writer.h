// The sound project writer: the project description (244 bytes) followed by
// its blob of record tables, every word big-endian, as the sound engine
// loads it under the project's object id. Used by the tests, the fuzz seeds
// and the sample disc.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace SndProjectWriter {

struct Reverb {
    uint32_t id = 0;
    uint32_t values[6] = {};  // 16.16: time, pre-delay, coloration, damping, mix, crosstalk
};
struct Occlusion {
    uint32_t id = 0;
    uint32_t softwareFilter = 0;
    float attenuation = 0, hwVolume = 0, hwCutoff = 0, bandCentre = 0, bandWidth = 0, bandVolume = 0;
    uint32_t flags = 0;
};
struct SoundTexture {
    uint32_t id = 0;
    uint32_t resourceId = 0;
    float readRate = 0;
    float contactDuration = 0;
};
struct Multilayer {
    uint32_t id = 0;
    float defaultValue = 0;
};

struct Project {
    uint32_t version = 0x00220000;  // 34.0
    std::string loadingMode = "ATOMIC";
    bool localised = false;
    int32_t maxStreams = 4;
    int32_t prefetchLength = 0x8000;  // 16.16 seconds
    uint32_t obstructionSoftwareFilter = 0;
    float cutoffFullObstruction = 120.0f;
    float cutoffNoObstruction = 20000.0f;
    std::vector<Reverb> reverbs;
    std::vector<Occlusion> occlusions;
    std::vector<uint32_t> channels;
    std::vector<SoundTexture> textures;
    std::vector<Multilayer> layers;
};

using Bytes = std::vector<uint8_t>;

// The stored project. False, with the reason, for a loading mode name of 128
// characters or more.
bool Build(const Project& project, Bytes* out, std::string* error);

// Reads a manifest (see README.md); false with "line N: why".
bool ReadManifest(std::istream& in, Project* project, std::string* error);

}  // namespace SndProjectWriter
