// The writer of material and light files (graphic resources of type 4, 5
// and 2), each with its 8-byte resource header, in the ordinary form (with
// the words only text data carries) or the binary form of speed-mode bin
// files. Little-endian. Also the readable manifest of materials and lights
// the sample disc's stage uses. A host tool; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MatWriter {

using Bytes = std::vector<uint8_t>;
enum class Form { Ordinary, Binary };

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

struct Layer {
    uint32_t extendedFlags = 0;
    uint32_t flags = 0x3;        // the blending word: repeat U and V, opaque, colour source 0
    uint32_t u = 0x3F800000u;    // U and V animation words (scale 1.0)
    uint32_t v = 0x3F800000u;
    uint32_t atlas = 0;          // version 10 on
    uint8_t byte = 0;            // version 9 on
    float value = 0.0f;
    float pivotU = 0.0f, pivotV = 0.0f;
    uint32_t motion = 0;         // version 3 on
    uint32_t textureKey = kNoKey;
};

struct MultiTexture {
    uint32_t version = 11;
    uint32_t lightingColour = 0;     // version 11 on
    uint32_t constantColour = 0xFFFFFFFFu;
    uint32_t secondColour = 0xFFFFFFFFu;  // version 8 on
    float parameter = 0.0f;
    uint32_t flags = 0;
    uint32_t savedMask = 0;
    std::vector<Layer> layers;
};

struct Light {
    uint32_t version = 11;
    uint32_t flags = 0x200200;   // omni, lights objects, on
    uint32_t colour = 0xFFFFFF;
    uint32_t secondColour = 0xFFFFFF;  // version 10 on
    float nearRange = 2.0f, farRange = 5.0f;
    float angleA = 0.1f, angleB = 0.2f;
    float multiplier = 1.0f;           // version 1 on
    float occlusionBlend = 1.0f;       // version 11 on
    // A fog zone's (type 3) lists: linked objects from version 8 on, boxes
    // from version 9 on. A box's matrix is the engine's stored matrix: rows
    // I, J, K with their scale words, T, w, then the type word (0: identity).
    struct FogLink {
        uint32_t key = kNoKey;
        float vector[3] = {};
    };
    struct FogBox {
        float minimum[3] = {}, maximum[3] = {};
        float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        int32_t type = 0;
    };
    std::vector<FogLink> fogLinks;
    std::vector<FogBox> fogBoxes;
};

Bytes WriteMultiTexture(const MultiTexture& material, Form form);
// A multi-material: the keys of its sub-materials (kNoKey for none).
Bytes WriteMulti(const std::vector<uint32_t>& subKeys);
Bytes WriteLight(const Light& light, Form form);
// A texture projector (type 15). Receivers with a skip word of 0 and a
// valid key carry their triangle list (position indices) from version 2
// on when the precomputed flag is set.
struct TextureProjector {
    uint32_t version = 2;
    float farDistance = 10.0f, nearDistance = 0.01f;
    float angleH = 40.0f, angleV = 40.0f;
    float parameters[4] = {0.01f, 0.0f, 10.0f, 0.0f};
    uint32_t precomputed = 0;
    uint32_t option = 1;
    struct Receiver {
        uint32_t skip = 0;
        uint32_t key = kNoKey;
        std::vector<uint16_t> triangles;
    };
    std::vector<Receiver> receivers;
};
Bytes WriteTextureProjector(const TextureProjector& projector);

// A projector resource (type 13), every version's fields.
struct Projector {
    uint32_t version = 2;
    uint32_t mode = 0;
    float farDistance = 11.0f, nearDistance = 1.0f, angleH = 90.0f, angleV = 60.0f;
    float extents[4] = {0, 0, 0, 0};
    float one[2] = {1.0f, 1.0f};
    uint32_t options[6] = {1, 0, 0, 0, 0, 0};
    float halfDefault = 0.5f, last = 0.5f, fileFloat = 0.0f;
    uint32_t textureKeys[2] = {kNoKey, kNoKey};
    uint32_t option7 = 1;
    uint32_t words[2] = {0, 0};
    struct Receiver {
        uint32_t flag = 0;  // non-zero: no key follows
        uint32_t key = kNoKey;
    };
    std::vector<Receiver> receivers;
};
Bytes WriteProjector(const Projector& projector);

// A layer flags word from its fields.
constexpr uint32_t LayerFlags(uint32_t blend, uint32_t colourSource, uint32_t texCoord, uint32_t bits) {
    return bits | (colourSource & 7) << 13 | (blend & 15) << 16 | (texCoord & 15) << 20;
}

// The files of a manifest (format in README.md), each with its key; the
// texture keys the materials name, in order.
struct Look {
    std::vector<std::pair<uint32_t, MultiTexture>> materials;
    std::vector<std::pair<uint32_t, Light>> lights;
    std::vector<std::pair<uint32_t, TextureProjector>> projectors;
};
[[nodiscard]] bool ParseLooks(const std::string& text, Look* look, std::string* error);
[[nodiscard]] bool ReadLooks(const std::string& path, Look* look, std::string* error);

}  // namespace MatWriter
