// The writer of collision files: game-material tables, cobs (boxes,
// spheres, cylinders, indexed triangles with or without the proximity
// marker and box tree, no geometry), collision maps (the 4-byte form and
// the full form), collision sets and instances, in the ordinary form (with
// the fields only text data carries) or the binary form of speed-mode bin
// files. Little-endian. A host tool; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ColWriter {

using Bytes = std::vector<uint8_t>;
enum class Form { Ordinary, Binary };
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

struct Vec {
    float x = 0, y = 0, z = 0;
};

struct Material {
    uint32_t id = 0;
    uint32_t flags = 0;
    float value1 = 0, value2 = 0;
    uint8_t byte1 = 0, byte2 = 0;
    uint16_t last = 0;
};
// Identifiers must be given ascending.
Bytes WriteGameMaterials(const std::vector<Material>& materials);

// A line of an event object: kind 1 (line) or 2 (dynamic line).
struct Line {
    uint32_t kind = 1;
    uint32_t subType = 0;
    bool extra = false;  // bit 31: the extra word follows
    uint32_t extraWord = 0;
    Vec v0, v1, normal{0, 0, 1};
    float value = 0;
};

// A primitive: sphere (kind 2: centre, radius), box (kind 1: max, min),
// cylinder (kind 3: centre, radius, half height).
struct Shape {
    Vec a;      // sphere and cylinder centre, box maximum
    Vec b;      // box minimum
    float radius = 0, half = 0;
};

struct Zone {
    uint8_t flags = 1, kind = 2, byte2 = 0, byte3 = 0;
    std::string name;
    Shape shape;
};

struct Element {
    uint16_t flags = 0;
    uint32_t material = 0;
    std::vector<std::array<uint16_t, 3>> triangles;
};

struct Box {
    Vec max, min;
    struct Entry {
        uint16_t element = 0;
        std::vector<uint16_t> triangles;
    };
    std::vector<Entry> entries;
};

struct Cob {
    uint32_t materialKey = kNoKey;
    uint8_t kind = 5;
    uint8_t flags = 0;
    uint32_t mathMaterial = 0;  // kinds 1 to 3
    Shape shape;                // kinds 1 to 3
    std::vector<Vec> points;    // kind 5
    std::vector<Vec> normals;   // one per triangle, in element order
    std::vector<Element> elements;
    // Ordinary form: the proximity block (with its marker) is written when
    // set; the binary form always carries it. Neighbours per triangle, in
    // element order; empty: none (0xFFFF) everywhere.
    bool proximity = false;
    std::vector<std::array<uint16_t, 3>> neighbours;
    std::vector<Box> boxes;     // written with flag 0x8 and a proximity block
    std::vector<Line> lines;
};
Bytes WriteCob(const Cob& cob, Form form);

struct ColMap {
    bool shortForm = false;     // 4 bytes: one cob key
    uint8_t form = 0;           // 255: no event-object block
    uint8_t flags = 0, kept = 0;
    std::vector<uint32_t> cobKeys;
    std::vector<Line> lines;
};
Bytes WriteColMap(const ColMap& map);

struct ColSet {
    uint8_t kept = 0;
    std::array<uint8_t, 16> activation{};  // 255: none
    std::vector<Zone> zones;
};
Bytes WriteColSet(const ColSet& set, Form form);

struct Instance {
    uint32_t setKey = kNoKey;
    bool shortForm = false;     // 4 bytes: the set key alone
    uint8_t zones = 0, shared = 0, own = 0, priority = 0;
    std::vector<uint8_t> indices;
    std::vector<Zone> ownZones;
    uint16_t activation = 0xFFFF, ownMask = 0, crossable = 0, state = 0;
    uint8_t byte1 = 0, byte2 = 0;
};
Bytes WriteInstance(const Instance& instance, Form form);

// Cobs of ready shapes: a flat grid of cells x cells squares of `size`
// (two triangles each, z = 0, normals up), centred on the origin; and a
// closed box mesh (12 triangles) from min to max.
Cob GridCob(uint32_t cells, float size);
Cob BoxMeshCob(const Vec& min, const Vec& max);

}  // namespace ColWriter
