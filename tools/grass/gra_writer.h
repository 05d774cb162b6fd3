// The grass field record (graphic resource type 14) in every form the reader
// takes: versions 1 to 5, binary data (no editor samples) or editor data
// (289 editor samples of 32 bytes after each patch's cells), little-endian.
// Used by the tests, the fuzz seeds, the world writer's "grass" word and the
// command grafile.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace GraWriter {

constexpr uint32_t kLatestVersion = 5;
enum class Form { Binary, Editor };

struct Kind {
    uint32_t key = 0;  // the grass mesh's game object; 0 = none
    uint32_t flags = 4;
    float width = 1.0f, height = 1.0f, sizeVariation = 1.0f, probability = 1.0f, parameter = 1.0f;
};

struct Patch {
    float min[3] = {0, 0, 0}, max[3] = {1, 1, 1};
    // Sample word 0 (colour, size, height) and the normal, x outer.
    uint32_t w0[17][17];
    float normal[17][17][3];
    // Per cell, x outer: height override, density (high nibble) and kinds.
    uint8_t cells[16][16][2] = {};

    Patch();
    // Every sample: colour channels and size 0..63, ground height 0..255.
    void SetSamples(uint32_t red, uint32_t green, uint32_t blue, uint32_t size, uint32_t height);
    // Every cell: density 0..15 and the mask of allowed kinds.
    void SetCells(uint32_t density, uint32_t kinds);
};

struct Node {
    uint16_t first = 0, second = 0xFFFF;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
};

struct Field {
    uint32_t flags = 0, countA = 8, countB = 16, countC = 16;
    float parameter1 = 20.0f;
    // Sway frequency, parameter 3, wind speed, parameters 5 to 9.
    float parameters[8] = {1.0f, 1.5f, 10.0f, 0.0f, 20.0f, 50.0f, 20.0f, 10.0f};
    uint32_t colour = 0x00FFFFFFu;
    float parameters2[3] = {0.5f, 1.3f, 1.3f};
    Kind kinds[4];
    uint32_t seed = 1;
    float jitter = 0.8f, widthVariation = 0.5f, heightVariation = 0.5f;
    std::vector<std::pair<float, uint32_t>> levels = {{20, 120}, {40, 60}, {60, 30}, {80, 15}, {100, 7}, {120, 3}, {140, 1}};
    float reference[3] = {0, 0, 0};
    std::vector<Node> nodes;
    std::vector<Patch> patches;
};

// Nodes over the patches: a leaf per patch, inner nodes splitting the patch
// list in halves, numbered depth first (a node's children follow it).
void BuildNodes(Field* field);
// A field of nx x ny square patches of `size` metres side by side from the
// origin, `depth` metres of ground height range, every sample and cell as
// given; its nodes are built.
Field Flat(uint32_t nx, uint32_t ny, float size, float depth, const Patch& model);

std::vector<uint8_t> WriteRecord(const Field& f, uint32_t version, Form form);
// The 8-byte graphic-resource header (type 14, the version) and the record.
std::vector<uint8_t> WriteFile(const Field& f, uint32_t version, Form form);

// A field from manifest words ("patches=4x1 size=4 mesh=0x... density=15"
// ...); false with the reason when a word is unknown or malformed.
bool FromWords(const std::vector<std::string>& words, Field* out, std::string* why);

}  // namespace GraWriter
