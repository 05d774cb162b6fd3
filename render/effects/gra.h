// Grass fields: a graphic resource (type 14) that scatters small grass
// meshes over square patches of ground. The field owns a box tree over its
// patches, a random element pattern shared by every patch, and a cache of
// per-patch instance buffers; disturbers (moving objects) are collected each
// frame in two lists that swap at the start of every world render.
// Records are read on the loader thread; everything else runs on the main
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/math/mth.h"
#include "render/model/gro.h"

struct OBJ_tdst_GameObject_;
struct CAM_tdst_Camera_;
class GEO_cl_InstanceStream;
class MDF_Disturber;
struct GRA_tdst_GrassField;

constexpr int GRA_C_Kinds = 4;
constexpr int GRA_C_MaxLevels = 8;
constexpr int GRA_C_Cells = 16;
constexpr int GRA_C_Samples = 17;
constexpr int GRA_C_SwayOscillators = 9;
constexpr uint16_t GRA_C_Leaf = 0xFFFF;
constexpr uint8_t GRA_C_NoKind = 255;
// Bytes of one instance record in a grass instance stream.
constexpr uint32_t GRA_C_InstanceStride = 56;

// Grass kind flags.
constexpr uint32_t GRA_C_Kind_TiltToGround = 0x1;
constexpr uint32_t GRA_C_Kind_FixedWidth = 0x2;
constexpr uint32_t GRA_C_Kind_SizeChannel = 0x4;

// ---------------------------------------------------------------------------
// Boxes, samples, patches and the tree
// ---------------------------------------------------------------------------

struct GRA_Box {
    MATH_tdst_Vector_ min{};
    MATH_tdst_Vector_ max{};
    int32_t valid = 0;

    void Reset() { *this = GRA_Box{}; }
    void SetValid(int v) { valid = v; }
    MATH_tdst_Vector_ GetExtent() const { return {max.x - min.x, max.y - min.y, max.z - min.z}; }
    void Add(const GRA_Box& other);
    // The box taken as the sphere around its centre; 1 when that sphere and
    // the given one overlap (strictly).
    int IntersectsBoxSphereWithSphere(const MATH_tdst_Vector_& point, float radius) const;
};

// Word 0: red bits 0-5, green 6-11, blue 12-17, size 18-23 (0..63), ground
// height 24-31. Word 1: normal x, y, z as signed bytes (component x 127) in
// bits 0-7, 8-15, 16-23; bits 24-31 are kept as they are.
struct GRA_GrassSample {
    uint32_t w0 = 32u | (32u << 6) | (32u << 12) | (32u << 18);
    uint32_t w1 = 127u << 16;

    void SetNormal(const MATH_tdst_Vector_& n);
    uint8_t Height() const { return static_cast<uint8_t>(w0 >> 24); }
    // Channel c: 0 red, 1 green, 2 blue, 3 size (0..63).
    uint32_t Channel(int c) const { return (w0 >> (6 * c)) & 63u; }
    float Normal(int c) const { return static_cast<float>(static_cast<int8_t>((w1 >> (8 * c)) & 0xFF)) / 127.0f; }
};
static_assert(sizeof(GRA_GrassSample) == 8);

struct GRA_GrassPatch {
    GRA_Box box;
    uint32_t version = 0;
    uint32_t cacheSlot = 0;
    uint32_t countedVersion = 0xFFFFFFFFu;
    uint32_t countedPattern = 0xFFFFFFFFu;
    uint32_t counts[GRA_C_Kinds] = {};
    // Per cell (x outer, y inner): byte 0 height override, byte 1 density
    // (high nibble) and allowed kinds (low nibble).
    uint8_t cells[GRA_C_Cells][GRA_C_Cells][2] = {};
    GRA_GrassSample samples[GRA_C_Samples][GRA_C_Samples];
};

struct GRA_GrassNode {
    GRA_Box box;
    uint16_t first = 0;   // left child, or a leaf's patch index
    uint16_t second = 0;  // right child, or GRA_C_Leaf
};

struct GRA_PatchToRender {
    uint32_t node;
    float level;
    float distance;
};

struct GRA_PatternOptions;

struct GRA_GrassTree {
    MATH_tdst_Vector_ size{};
    std::vector<GRA_GrassPatch> patches;
    MATH_tdst_Vector_ reference{};
    std::vector<GRA_GrassNode> nodes;

    GRA_GrassTree() = default;
    explicit GRA_GrassTree(const GRA_GrassTree* source);
    // Rebuilds the nodes from the valid patches (invalid ones are dropped).
    void Build();
};

// Appends the visible leaves below node `index`; forced level >= 0 gives
// every leaf that level. The tree must have nodes.
void GRA_GetGrassPatchesToRender(const GRA_GrassTree* tree, const GRA_PatternOptions* options, uint32_t index,
                                 const MATH_tdst_Matrix_* matrix, const CAM_tdst_Camera_* camera,
                                 std::vector<GRA_PatchToRender>* out, int32_t forcedLevel);

// ---------------------------------------------------------------------------
// Pattern, sprites and instance buffers (gra_pattern.cpp)
// ---------------------------------------------------------------------------

struct GRA_PatternLevel {
    float distance;
    uint32_t count;
};

struct GRA_PatternOptions {
    uint32_t seed = 0;
    float jitter = 0.0f;
    float widthVariation = 0.0f;
    float heightVariation = 0.0f;
    uint32_t levelCount = 0;
    GRA_PatternLevel levels[GRA_C_MaxLevels] = {{100, 200}, {100, 200}, {100, 200}, {100, 200},
                                                {100, 200}, {100, 200}, {100, 200}, {100, 200}};
};

struct GRA_PatternElement {
    uint8_t threshold;
    uint32_t sway;
    int32_t level;
    float angle;
    float heightFactor;
    float widthFactor;
    float x;
    float y;
    float chooser;
};

struct GRA_GrassPattern {
    std::vector<GRA_PatternElement> elements;
    std::vector<uint32_t> levels;
    uint32_t generation = 0;

    void Generate(GRA_PatternOptions* options);
    void UpdateLOD(GRA_PatternOptions* options);
};

// One query of a patch's grids at (u, v) in [0, 1]^2.
struct GRA_GrassSprite {
    int32_t cellX, cellY;
    const GRA_GrassPatch* patch;
    float u, v, fx, fy;

    GRA_GrassSprite(const GRA_GrassPatch* p, float u, float v);
    uint8_t GetHeight() const;
    uint8_t GetDensity() const;
    void GetColors(uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t& size) const;
    void GetNormal(float& x, float& y, float& z) const;
    // The kind index, or GRA_C_NoKind.
    uint8_t GetVariety(float chooser, const float* probabilities) const;
};

struct GRA_PatchStreams {
    GEO_cl_InstanceStream* streams[GRA_C_Kinds] = {};
    uint32_t levelStart[GRA_C_Kinds][GRA_C_MaxLevels] = {};
};

// Instance record as written into a grass stream (host byte order).
struct GRA_Instance {
    float m[3][4];       // row i: component i of the X, Y, Z axes and the position
    uint8_t colour[4];   // alpha, red, green, blue
    uint8_t sway;
    uint8_t level;
    uint8_t unused[2];
};
static_assert(sizeof(GRA_Instance) == GRA_C_InstanceStride);

// The drawing matrix of a record: its axes and position, the Z axis leaning
// by (lx, ly) per unit of its own length.
void GRA_InstanceMatrix(const GRA_Instance& record, float lx, float ly, MATH_tdst_Matrix_* out);

void GRA_GetPatchElementCount(GRA_tdst_GrassField* field, GRA_GrassPatch* patch, float level,
                              uint32_t counts[GRA_C_Kinds]);
void GRA_CreatePatchInstanceBuffers(GRA_tdst_GrassField* field, GRA_GrassPatch* patch, GRA_PatchStreams* streams);

// ---------------------------------------------------------------------------
// The patch cache (gra_draw.cpp)
// ---------------------------------------------------------------------------

struct GRA_PatchCacheEntry {
    GRA_GrassPatch* patch = nullptr;
    float lastUse = 0.0f;
    uint32_t builtVersion = 0;
    GRA_PatchStreams streams;
};

class GRA_PatchCache {
public:
    explicit GRA_PatchCache(GRA_tdst_GrassField* field);
    ~GRA_PatchCache();
    GRA_PatchCache(const GRA_PatchCache&) = delete;
    GRA_PatchCache& operator=(const GRA_PatchCache&) = delete;

    GRA_PatchCacheEntry* GetPatchCacheEntry(GRA_GrassPatch* patch);
    GRA_PatchStreams* GetPatchStreams(GRA_GrassPatch* patch) { return &GetPatchCacheEntry(patch)->streams; }
    void InvalidatePatchCacheEntry(GRA_GrassPatch* patch);

    static void PurgeDeleteStreams();
    static void DeleteOldEntriesFromAllCaches(float maxAge);

    GRA_tdst_GrassField* field;
    std::vector<GRA_PatchCacheEntry> entries;
    GRA_PatchCache* next = nullptr;

    static GRA_PatchCache* sm_pFirstCache;
    static std::vector<GEO_cl_InstanceStream*> sm_StreamsToDelete[2];
    static uint32_t sm_ulFrameCounter;
};

// ---------------------------------------------------------------------------
// The field (gra_load.cpp)
// ---------------------------------------------------------------------------

struct GRA_GrassKind {
    uint32_t flags = GRA_C_Kind_SizeChannel;
    OBJ_tdst_GameObject_* mesh = nullptr;
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    float probability = 1.0f;
    float sizeVariation = 1.0f;
    float parameter = 1.0f;
    float meshHeight = 0.0f;
};

struct GRA_tdst_GrassField {
    GRO_tdst_Struct_ st_Id;
    uint32_t flags;
    uint32_t countA, countB, countC;
    float parameter1;
    float swayFrequency;
    float parameter3;
    float windSpeed;
    float parameters5to9[5];
    uint32_t colour;
    float parameters10to12[3];
    GRA_GrassKind kinds[GRA_C_Kinds];
    float normalisedProbabilities[GRA_C_Kinds];
    uint32_t probabilitiesDirty;
    GRA_GrassTree* tree;
    GRA_PatternOptions* options;
    GRA_GrassPattern* pattern;
    GRA_PatchCache* cache;
    float swayFactors[GRA_C_SwayOscillators];
    float swayValues[GRA_C_SwayOscillators];
    float windPhase;
};

// Fills the type-14 entry of the graphic-object table.
void GRA_GrassField_Init();
// Null when memory runs out.
GRA_tdst_GrassField* GRA_GrassField_Create();
// Reads one record (after the 8-byte header) within the bound the loader
// set; null, with a log line and nothing kept, for a record that is short,
// announces more than 8 levels, no level, no element at full detail, or a
// node or patch index out of its array.
GRO_tdst_Struct_* GRA_GrassField_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                                  uint32_t version);
GRO_tdst_Struct_* GRA_GrassField_Duplicate(GRO_tdst_Struct_* field, const char* name, uint32_t flags);
void GRA_GrassField_Free(GRO_tdst_Struct_* field);
void GRA_GrassField_Reinit(GRO_tdst_Struct_* field);
void GRA_GrassField_ValidateGrassMeshes(GRA_tdst_GrassField* field);
void GRA_GrassField_UpdateNormalizedProb(GRA_tdst_GrassField* field);
// The field an object shows, or null.
GRA_tdst_GrassField* GRA_pst_GetGameObjectGrassField(OBJ_tdst_GameObject_* object);
// Fills the display device's init hook and the world render's grass entry;
// GRA_UninstallHooks empties them.
void GRA_InstallHooks();
void GRA_UninstallHooks();

// ---------------------------------------------------------------------------
// Drawing and disturbers (gra_draw.cpp)
// ---------------------------------------------------------------------------

// A disturber's grass settings, kept in the disturber modifier.
struct GRA_tdst_DisturberGrass {
    float radius = 0.5f;
    float value2 = 1.0f;
    uint32_t value3 = 0;
    float value4 = 0.7f;
    float heightOffset = 0.2f;
    uint32_t pendingWord = 0;
    uint32_t previousWord = 0;
};

struct GRA_Disturber {
    MDF_Disturber* disturber;
    int32_t touching;
    MATH_tdst_Vector_ position;
    MATH_tdst_Vector_ fieldPosition;
    float radius;
    float value2;
    uint32_t value3;
    float value4;
};

struct GRA_DisturberList {
    uint32_t current = 0;
    std::vector<GRA_Disturber> lists[2];
};
extern GRA_DisturberList g_GRA_Disturbers;

void GRA_GrassField_BeforeDraw();
void GRA_GrassField_Reset();
void GRA_GrassField_Render(OBJ_tdst_GameObject_* object);
void GRA_GrassField_EngineRender(OBJ_tdst_GameObject_* object);
void GRA_DisturbGrass(OBJ_tdst_GameObject_* object, MDF_Disturber* disturber, GRA_tdst_DisturberGrass* grass);
void GRA_RemoveDisturber(MDF_Disturber* disturber);
