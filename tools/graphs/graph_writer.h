// The writer of animation-graph files (versions 0 to 8) and fight-matrix
// files (engine/anim/ag_graph.h, ag_fightmatrix.h), little-endian, for the
// tests, the fuzzer and the command graphfile. Names are hashed here with
// zlib's CRC-32, apart from the engine's own table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace GraphWriter {

using Bytes = std::vector<uint8_t>;

// Portable: every field. Binary: the speed-mode form, where the reserved
// block and the clip and pose names are absent.
enum class Form { Portable, Binary };

// The hash graph files store for a name: CRC-32 from all ones, without
// the final inversion.
uint32_t NameHash(const std::string& name);

struct Property {
    uint32_t id = 0;
    float value = 0.0f;
};

struct Group {
    int32_t id = -1;
    uint64_t value = 0;
    std::vector<Property> properties;
};

struct Analog {
    int32_t key = 0;
    uint32_t value = 0;
    float f = 0.0f;
};

struct TriggerBind {
    uint8_t high = 0;
    uint8_t low = 0;  // written from version 1
    uint32_t bits[4][2] = {};
    std::vector<Analog> analogs;
};

struct ReceiveInfo {
    int16_t s = 0;
    uint32_t u = 0;
};

struct Clip {
    uint32_t id = 0;
    std::string name;       // written padded to its length (64 below version 4)
    std::string shortName;  // 8 bytes below version 4
    int16_t value = -1;
    int16_t firstByte = 1;
    float floats[3] = {-1.0f, 0.0f, 1.0f};
    uint32_t secondByte = 64;
    std::vector<ReceiveInfo> receive = {ReceiveInfo{}};  // 4 below version 4 (padded or cut)
    uint8_t afterReceive = 0;
    int16_t shorts[4] = {-1, -1, 10, 0};
    float f = 0.0f;
    uint32_t u32 = 0;     // from version 2
    uint16_t u16[2] = {};  // from version 2
    std::vector<TriggerBind> binds;
    uint32_t groupValue = 0;
    std::vector<Group> groups;
    bool hasRelated = false;
    int16_t related[32] = {};
    uint8_t relatedBytes[32] = {};
    uint32_t last = 0;
};

struct Pose {
    uint16_t tag = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    std::string name;  // 8 bytes below version 4
    uint8_t fightByte = 0;
    uint32_t value = 2;
    bool hasGroup = false;
    Group group;
};

struct Graph {
    uint32_t version = 8;
    uint32_t fightMatrixKey = 0;
    float values[2] = {};
    // Name hashes: dynamic enumerations (3 below version 4) and property
    // registers (16 below version 4); a table is written with 64 slots.
    std::vector<std::vector<uint32_t>> enums = {{}, {}, {}};
    std::vector<std::vector<uint32_t>> registers = std::vector<std::vector<uint32_t>>(16);
    std::vector<uint16_t> firstSmall = std::vector<uint16_t>(26);  // 26 below version 4
    std::vector<uint16_t> secondSmall = std::vector<uint16_t>(9);  // 9 below version 4
    std::vector<Clip> clips;
    std::vector<Pose> poses;
    std::vector<uint16_t> firstIndex;
    std::vector<uint16_t> secondIndex;
    std::vector<uint16_t> lookup = std::vector<uint16_t>(2000, 0xFFFF);  // 2,000 written
    // Versions 2 to 6 carry exactly 13 (padded with -1 or cut), version 7
    // and later their own count, below 2 none.
    std::vector<std::pair<int32_t, int32_t>> recognised;
    // The pool sizes of the header; by default the records the graph holds.
    bool explicitPools = false;
    uint32_t pools[4] = {};  // trigger binds, related clips, groups, properties

    // Appends a name's hash to a table; its id is its index there.
    void AddEnumName(uint32_t table, const std::string& name);
    void AddPropertyName(uint32_t group, const std::string& name);
};

Bytes Write(const Graph& graph, Form form);

struct FightMatrix {
    char name[8] = {};
    uint32_t first[2] = {};
    float f = 0.0f;          // from version 1
    uint32_t values[4] = {};  // the last two from version 3
    uint32_t last = 0;
    uint8_t bytes[2] = {};
};

struct FightMatrixFile {
    uint32_t version = 3;
    uint32_t defaultPose = 0xFFFFFFFFu;
    uint32_t second = 0xFFFFFFFFu;  // from version 3
    std::vector<uint32_t> extra;
    std::vector<FightMatrix> matrices;
};

Bytes Write(const FightMatrixFile& file);

// Reads a manifest of graphs and fight-matrix files into one record per
// key; false with the line at fault in *error.
bool BuildFromManifest(const std::string& path, Form form, std::vector<std::pair<uint32_t, Bytes>>* records,
                       std::string* error);

}  // namespace GraphWriter
