// The grass field resource: defaults, its bigfile record, the type table's
// entry, duplication, freeing, mesh validation and the normalised kind
// probabilities. Records are read on the loader thread; the rest on the main
// thread.
#include <cmath>
#include <cstring>
#include <new>

#include <algorithm>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/random_manager.h"
#include "engine/world/object/obj.h"
#include "engine/world/visibility/vis_services.h"
#include "render/effects/gra.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "foundation/float_convert.h"

namespace {

// Turns a bigfile record into a live grass field and looks after that field until its last
// reference goes. GRA_InstallHooks hands out GRA_GrassField_Init, which fills the type table's
// entry, and through that entry the engine reaches loading, duplication, release and drawing.
// Loading and duplication both start from GRA_GrassField_Create, which gives a complete field with
// defaults and owned parts, and then overwrite it. A record is judged to its end before any blade
// mesh is requested, so a refused one is freed with no reference pending. Kind probabilities are
// normalised lazily, behind a dirty flag.
constexpr uint32_t kGraFlagDefaults = 0x1;
constexpr uint32_t kGraIdentityVisu = 0x4000;
// Compared with the lowest bit masked off, so the words 0xFFFFFFFE and 0xFFFFFFFF both count as
// the marker.
constexpr uint32_t kGraInvalidBVMarker = 0xFFFFFFFEu;
// Bytes of one patch in a binary record of version 5 or later: box, samples
// of two words, cells. Sizes a patch count against the bytes left.
constexpr uint64_t kGraPatchBytesMin = 24 + 289 * 8 + 512;
// Two 16-bit links (4 bytes) and a box of six floats (24 bytes).
constexpr uint64_t kGraNodeBytes = 28;
// Elements one patch may place at full detail: every element is one instance
// record, and a bound keeps a damaged count from asking for gigabytes.
constexpr uint32_t kGraMaxElements = 16384;

// Pairs of distance and element count, nearest first. Distances rise and counts fall, the order
// that UpdateLOD enforces on other tables.
constexpr GRA_PatternLevel kGraDefaultLevels[GRA_C_MaxLevels] = {{20, 120}, {40, 60}, {60, 30}, {80, 15},
                                                              {100, 7},  {120, 3}, {140, 1}, {160, 0}};

// A blade mesh key read from the record, kept with the address of the pointer it must fill until
// the whole record has been accepted.
struct GraPendingKey {
    uint32_t key;
    OBJ_tdst_GameObject_** field;
};

void GraReadVector(GEO_Reader& r, MATH_tdst_Vector_* v) {
    v->x = r.F32();
    v->y = r.F32();
    v->z = r.F32();
}

// The parts a field owns; false when memory is short (nothing is kept).
bool GraCreateParts(GRA_tdst_GrassField* f) {
    // The tree comes first because the cache is made only when a tree exists. The cache also keeps
    // the field's address, so the field must not move afterwards.
    f->tree = new (std::nothrow) GRA_GrassTree();
    f->options = new (std::nothrow) GRA_PatternOptions();
    f->pattern = new (std::nothrow) GRA_GrassPattern();
    f->cache = f->tree != nullptr ? new (std::nothrow) GRA_PatchCache(f) : nullptr;
    if (f->tree && f->options && f->pattern && f->cache) return true;
    // The field's pointers are left dangling here. The caller must drop the block itself and not
    // pass it to GraDestroyField, which would delete the parts twice.
    delete f->cache;
    delete f->pattern;
    delete f->options;
    delete f->tree;
    return false;
}

// Deletes the owned parts and nulls their pointers; the field's own block stays for the caller to
// release.
void GraDestroyField(GRA_tdst_GrassField* f) {
    if (f->tree != nullptr && f->cache != nullptr) {
        // Cache entries are given up while both the patches and the cache still exist; after the
        // deletes below there would be nothing to look them up by.
        for (GRA_GrassPatch& patch : f->tree->patches) f->cache->InvalidatePatchCacheEntry(&patch);
    }
    delete f->cache;
    delete f->pattern;
    delete f->options;
    delete f->tree;
    f->cache = nullptr;
    f->pattern = nullptr;
    f->options = nullptr;
    f->tree = nullptr;
}

// Copies the three counts into the tree as floats, so it has to run again whenever the counts
// change, as after a record is read.
void GraSetTreeSize(GRA_tdst_GrassField* f) {
    f->tree->size = {static_cast<float>(f->countA), static_cast<float>(f->countB), static_cast<float>(f->countC)};
}

// A depth-first numbered tree: children come after their parent, so a walk
// from the root always ends.
const char* GraCheckTree(const GRA_GrassTree& tree) {
    const size_t nodes = tree.nodes.size();
    for (size_t i = 0; i < nodes; ++i) {
        const GRA_GrassNode& n = tree.nodes[i];
        // In a leaf, second holds GRA_C_Leaf and first is a patch index; in any other node both
        // are node indices. A link in node 3 must therefore be 4 or more and below the node count.
        if (n.second == GRA_C_Leaf) {
            if (n.first >= tree.patches.size()) return "a leaf names a patch past the patch count";
        } else if (n.first <= i || n.second <= i || n.first >= nodes || n.second >= nodes) {
            return "a node names a child out of order or past the node count";
        }
    }
    return nullptr;
}

// Reads the reference point, the nodes and then the patches. False means the data ran short or a
// count cannot be true; the links between nodes are left to GraCheckTree.
bool GRA_GrassField_LoadTree(GRA_tdst_GrassField* f, GEO_Reader& r, uint32_t version) {
    GRA_GrassTree& tree = *f->tree;
    GraReadVector(r, &tree.reference);
    const uint32_t nodes = r.U32();
    // The count is held against the bytes left before the resize, so a damaged one cannot cause a
    // huge allocation. The product needs 64 bits: 613566757 nodes of 28 bytes would wrap to 12 in
    // 32 bits and pass.
    if (!r.ok || static_cast<uint64_t>(nodes) * kGraNodeBytes > r.Left() || nodes > 0xFFFF) return false;
    tree.nodes.resize(nodes);
    for (GRA_GrassNode& n : tree.nodes) {
        n.first = r.U16();
        n.second = r.U16();
        GraReadVector(r, &n.box.min);
        GraReadVector(r, &n.box.max);
        n.box.valid = 1;
    }
    const uint32_t patches = r.U32();
    // The size used is a minimum that also holds for older versions, whose samples are longer: 16
    // bytes each instead of 8.
    if (!r.ok || static_cast<uint64_t>(patches) * kGraPatchBytesMin > r.Left()) return false;
    tree.patches.resize(patches);
    for (GRA_GrassPatch& p : tree.patches) {
        GraReadVector(r, &p.box.min);
        GraReadVector(r, &p.box.max);
        p.box.valid = 1;
        for (auto& column : p.samples) {
            for (GRA_GrassSample& s : column) {
                s.w0 = r.U32();
                // Before version 5 the normal is stored as three floats and is packed into w1
                // here; from version 5 on, the packed word is read as it is.
                if (version >= 5) {
                    s.w1 = r.U32();
                } else {
                    MATH_tdst_Vector_ n;
                    GraReadVector(r, &n);
                    s.SetNormal(n);
                }
            }
        }
        for (auto& column : p.cells)
            for (auto& cell : column) {
                cell[0] = r.U8();
                cell[1] = r.U8();
            }
        // Editor samples: absent from binary data.
        r.SkipNb(289 * 8);
        // Stops at the first patch that runs short instead of walking through the rest of the
        // count.
        if (!r.ok) return false;
    }
    return r.ok;
}

GRO_tdst_Struct_* GraDuplicateEntry(GRO_tdst_Struct_* resource, const char* name, uint32_t flags) {
    return GRA_GrassField_Duplicate(resource, name, flags);
}

void GraNoTextures(GRO_tdst_Struct_*, char*, GRO_tdst_Struct_*) {}

// Answers yes without looking at the visual, and clears the mesh output so that the caller is not
// left with an old pointer.
int32_t GraAlwaysRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = nullptr;
    return 1;
}

}  // namespace

// Grows this box to cover the other. An invalid box adds nothing, and an invalid receiver takes
// the other whole, because its own coordinates must not enter the minimum and maximum.
void GRA_Box::Add(const GRA_Box& other) {
    if (!other.valid) return;
    if (!valid) {
        *this = other;
        valid = 1;
        return;
    }
    min = {std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z)};
    max = {std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z)};
}

// Packs the normal into the low three bytes of w1 and keeps the top byte. Each component is scaled
// by 127, so (0, 0, 1) gives 0x7F0000 and an x of -1 gives 0x81. The step through uint8_t stops a
// negative value's sign bits from spilling into the neighbouring bytes.
void GRA_GrassSample::SetNormal(const MATH_tdst_Vector_& n) {
    const auto b = [](float c) { return static_cast<uint32_t>(static_cast<uint8_t>(Vorn::SaturatingCast<int8_t>(c * 127.0f))); };
    w1 = (w1 & 0xFF000000u) | b(n.x) | (b(n.y) << 8) | (b(n.z) << 16);
}

// Returns a field that is ready to use, or null when memory is short. The block comes from
// ::operator new and no constructor runs, so it must be released with ::operator delete after
// GraDestroyField.
GRA_tdst_GrassField* GRA_GrassField_Create() {
    auto* f = static_cast<GRA_tdst_GrassField*>(::operator new(sizeof(GRA_tdst_GrassField), std::nothrow));
    if (f == nullptr) return nullptr;
    std::memset(static_cast<void*>(f), 0, sizeof(*f));
    GRO_Struct_Init(&f->st_Id, static_cast<int32_t>(GRO_Cul_GrassField));
    f->flags = kGraFlagDefaults;
    f->countA = 8;
    f->countB = 16;
    f->countC = 16;
    f->parameter1 = 20.0f;
    f->swayFrequency = 1.0f;
    f->parameter3 = 1.5f;
    f->windSpeed = 10.0f;
    const float p5to9[5] = {0.0f, 20.0f, 50.0f, 20.0f, 10.0f};
    std::memcpy(f->parameters5to9, p5to9, sizeof(p5to9));
    f->colour = 0x00FFFFFFu;
    f->parameters10to12[0] = 0.5f;
    f->parameters10to12[1] = 1.3f;
    f->parameters10to12[2] = 1.3f;
    // Replaces the zeros from the memset with the kind type's own initial values.
    for (GRA_GrassKind& k : f->kinds) k = GRA_GrassKind{};
    if (!GraCreateParts(f)) {
        ::operator delete(f);
        return nullptr;
    }
    GRA_PatternOptions& o = *f->options;
    o.seed = 1;
    o.jitter = 0.8f;
    o.widthVariation = 0.5f;
    o.heightVariation = 0.5f;
    o.levelCount = 7;
    // All eight default levels are copied although seven are in use, so the eighth already holds
    // sensible values if levelCount is raised.
    std::memcpy(o.levels, kGraDefaultLevels, sizeof(kGraDefaultLevels));
    // Each factor falls between 0.8 and 1.2.
    for (float& s : f->swayFactors) s = 1.0f + 0.2f * RandomManager::Instance().RandFloat(RandomManager::CLibrary, -1.0f, 1.0f);
    f->probabilitiesDirty = 1;
    GraSetTreeSize(f);
    // Comes last because the pattern is built from the seed, jitter, variations and levels set
    // above.
    f->pattern->Generate(f->options);
    return f;
}

// Builds a field from the record at the cursor, or returns null after logging why. The cursor
// moves only on success.
GRO_tdst_Struct_* GRA_GrassField_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*,
                                                  uint32_t version) {
    const char* end = GEO_GetRecordEnd();
    if (end == nullptr) {
        LOG_Msg(0, 2, "GRA: record %x refused: no bound for its bytes\n", LOA_ul_GetCurrentKey());
        return nullptr;
    }
    // Starting from the defaults lets an older record simply omit fields: whatever its version
    // lacks keeps the value set by GRA_GrassField_Create.
    GRA_tdst_GrassField* f = GRA_GrassField_Create();
    if (f == nullptr) {
        LOG_Msg(0, 2, "GRA: record %x refused: no memory\n", LOA_ul_GetCurrentKey());
        return nullptr;
    }
    GEO_Reader r(*cursor, end, LOA_IsBinaryData());
    f->flags = r.U32();
    f->countA = r.U32();
    f->countB = r.U32();
    f->countC = r.U32();
    f->parameter1 = r.F32();
    if (version >= 4) {
        f->swayFrequency = r.F32();
        f->parameter3 = r.F32();
        f->windSpeed = r.F32();
        for (float& p : f->parameters5to9) p = r.F32();
        f->colour = r.U32();
        for (float& p : f->parameters10to12) p = r.F32();
    } else {
        // Records before version 4 carry none of the wind, colour and related values, so the field
        // is marked as using defaults whatever flags were read.
        f->flags |= kGraFlagDefaults;
    }
    GraPendingKey keys[GRA_C_Kinds];
    for (int i = 0; i < GRA_C_Kinds; ++i) {
        GRA_GrassKind& k = f->kinds[i];
        k.mesh = nullptr;
        // Only the key is noted here. Asking for the mesh now would give the loader an address
        // inside a field that a later fault may free.
        keys[i] = {r.U32(), &k.mesh};
        k.flags = r.U32();
        k.widthScale = r.F32();
        // Version 1 stores a single scale, which then serves for both width and height.
        k.heightScale = version >= 2 ? r.F32() : k.widthScale;
        if (version >= 3) k.sizeVariation = r.F32();
        k.probability = r.F32();
        if (version >= 4) k.parameter = r.F32();
    }
    GRA_PatternOptions& o = *f->options;
    o.seed = r.U32();
    const uint32_t levels = r.U32();
    if (version >= 3) {
        o.jitter = r.F32();
        o.widthVariation = r.F32();
        o.heightVariation = r.F32();
    }
    // Holds the first fault found. Later checks run only while it is null, and the refusal further
    // down is the one place that frees the field.
    const char* fault = nullptr;
    // Tested first, since a level count taken from a short read means nothing.
    if (!r.ok) {
        fault = "it ends before its options";
    } else if (levels == 0 || levels > GRA_C_MaxLevels) {
        fault = "its level count is not 1 to 8";
    } else if (!std::isfinite(o.jitter) || !std::isfinite(o.widthVariation) || !std::isfinite(o.heightVariation)) {
        fault = "its pattern's jitter or size variation is not a finite number";
    } else {
        o.levelCount = levels;
        for (uint32_t i = 0; i < levels; ++i) {
            o.levels[i].distance = r.F32();
            o.levels[i].count = r.U32();
        }
        for (uint32_t i = 0; i < levels && r.ok && fault == nullptr; ++i) {
            if (!std::isfinite(o.levels[i].distance)) fault = "a level's distance is not a finite number";
        }
        // Generate takes its number of elements from level 0, so a zero there would leave the
        // whole pattern empty.
        if (r.ok && fault == nullptr && o.levels[0].count == 0) fault = "it places no element at full detail";
        // Level 0 alone needs the bound: UpdateLOD later cuts every following count down to the
        // one before it.
        if (r.ok && fault == nullptr && o.levels[0].count > kGraMaxElements) fault = "it places more than 16384 elements per patch";
    }
    // The tree is read only after sound options, because a bad level count would leave the reader
    // at the wrong position.
    if (fault == nullptr && !GRA_GrassField_LoadTree(f, r, version)) fault = "it ends before its tree's last field";
    if (fault == nullptr) fault = GraCheckTree(*f->tree);
    if (fault != nullptr) {
        LOG_Msg(0, 2, "GRA: record %x refused: %s (version %u)\n", LOA_ul_GetCurrentKey(), fault, version);
        GraDestroyField(f);
        ::operator delete(f);
        return nullptr;
    }
    const uint32_t self = LOA_ul_GetCurrentKey();
    for (int i = 0; i < GRA_C_Kinds; ++i) {
        const GraPendingKey& k = keys[i];
        if (k.key == 0) continue;
        if (k.key == self) {
            // Its own key would hand the field to the kind as a game object
            // to draw as a blade.
            LOG_Msg(0, 2, "GRA: grass field %x names itself as the blade of its kind %d; the kind is left out\n", self,
                    i);
            continue;
        }
        (void)_LOA_MakeFileRef(k.key, k.field, OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
    }
    f->probabilitiesDirty = 1;
    GraSetTreeSize(f);
    // Replaces the pattern made from the defaults with one made from the record's options.
    f->pattern->Generate(f->options);
    *cursor = r.cur;
    return &f->st_Id;
}

// Makes an independent field with its own tree, options, pattern and cache. The kinds' mesh
// pointers are copied as they stand, and the name and flags are ignored.
GRO_tdst_Struct_* GRA_GrassField_Duplicate(GRO_tdst_Struct_* resource, const char*, uint32_t) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_GrassField) return nullptr;
    const auto* source = reinterpret_cast<const GRA_tdst_GrassField*>(resource);
    GRA_tdst_GrassField* copy = GRA_GrassField_Create();
    if (copy == nullptr) return nullptr;
    // The header and the four part pointers are set aside because the memcpy overwrites them with
    // the source's. Without putting them back, both fields would own the same parts and delete
    // them twice.
    const GRO_tdst_Struct_ header = copy->st_Id;
    GRA_GrassTree* tree = copy->tree;
    GRA_PatternOptions* options = copy->options;
    GRA_GrassPattern* pattern = copy->pattern;
    GRA_PatchCache* cache = copy->cache;
    std::memcpy(static_cast<void*>(copy), source, sizeof(*copy));
    copy->st_Id = header;
    copy->tree = tree;
    copy->options = options;
    copy->pattern = pattern;
    copy->cache = cache;
    *tree = *source->tree;
    *pattern = *source->pattern;
    *options = *source->options;
    // The copy's patches have no cache entries yet.
    for (GRA_GrassPatch& p : tree->patches) p.cacheSlot = 0;
    // Build drops patches whose box is invalid, which renumbers the rest, so the nodes copied from
    // the source are thrown away and made anew.
    tree->Build();
    return &copy->st_Id;
}

void GRA_GrassField_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_GrassField) return;
    // With more than one reference only the count goes down; at 1 or 0 the field is destroyed.
    if (resource->ul_NbReferences > 1) {
        --resource->ul_NbReferences;
        return;
    }
    auto* f = reinterpret_cast<GRA_tdst_GrassField*>(resource);
    GraDestroyField(f);
    // The address is taken out of the manager before the block is released, so it is not still
    // listed when the allocator hands it out again.
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr) manager->DeleteAddress(reinterpret_cast<uintptr_t>(f));
    ::operator delete(f);
}

// Clears the mesh of each kind whose object has no geometric visual, and works out the blade
// height of the others.
void GRA_GrassField_ValidateGrassMeshes(GRA_tdst_GrassField* f) {
    for (GRA_GrassKind& k : f->kinds) {
        OBJ_tdst_GameObject_* o = k.mesh;
        if (o == nullptr) continue;
        GRO_tdst_Visu_* visu = (o->ul_IdentityFlags & kGraIdentityVisu) && o->pst_Base != nullptr ? o->pst_Base->pst_Visu
                                                                                              : nullptr;
        if (visu == nullptr || visu->pst_Object == nullptr ||
            GRO_ul_Struct_GetType(visu->pst_Object) != GRO_Cul_Geometric) {
            k.mesh = nullptr;
            continue;
        }
        // Height used when the object has no bounding volume or an invalid one.
        k.meshHeight = 0.1f;
        if (o->pst_BV != nullptr) {
            uint32_t word;
            // The marker is a bit pattern that reads as NaN in a float, so it has to be compared
            // as an integer. Otherwise the height is the sixth value less the third: 0.7 and -0.1
            // give 0.8.
            std::memcpy(&word, &o->pst_BV[5], 4);
            if ((word & ~1u) != kGraInvalidBVMarker) k.meshHeight = o->pst_BV[5] - o->pst_BV[2];
        }
    }
}

void GRA_GrassField_Reinit(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_GrassField) return;
    GRA_GrassField_ValidateGrassMeshes(reinterpret_cast<GRA_tdst_GrassField*>(resource));
}

// Scales the probabilities of kinds that have a mesh to a sum of 1. Weights 1, 1 and 2, where the
// last kind has no mesh, become 0.5, 0.5 and 0. Set probabilitiesDirty after changing a weight or
// a mesh, or the old shares stay.
void GRA_GrassField_UpdateNormalizedProb(GRA_tdst_GrassField* f) {
    if (f->probabilitiesDirty == 0) return;
    float sum = 0.0f;
    for (int i = 0; i < GRA_C_Kinds; ++i) {
        f->normalisedProbabilities[i] = 0.0f;
        if (f->kinds[i].mesh != nullptr) sum += f->kinds[i].probability;
    }
    // With no usable weight the shares all stay 0, which also avoids a division by zero;
    // GetVariety then places nothing.
    if (sum > 0.0f) {
        for (int i = 0; i < GRA_C_Kinds; ++i)
            if (f->kinds[i].mesh != nullptr) f->normalisedProbabilities[i] = f->kinds[i].probability / sum;
    }
    f->probabilitiesDirty = 0;
}

// Returns the grass field an object shows, or null. The identity flag is tested before the visual
// is read, as in the mesh validation.
GRA_tdst_GrassField* GRA_pst_GetGameObjectGrassField(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & kGraIdentityVisu) == 0 || object->pst_Base == nullptr) return nullptr;
    GRO_tdst_Visu_* visu = object->pst_Base->pst_Visu;
    if (visu == nullptr || visu->pst_Object == nullptr || GRO_ul_Struct_GetType(visu->pst_Object) != GRO_Cul_GrassField)
        return nullptr;
    return reinterpret_cast<GRA_tdst_GrassField*>(visu->pst_Object);
}

void GRA_GrassField_Init() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_GrassField];
    entry.CreateFromBuffer = &GRA_GrassField_CreateFromBuffer;
    entry.Duplicate = &GraDuplicateEntry;
    entry.Release = &GRA_GrassField_Free;
    entry.GetTexturesUsed = &GraNoTextures;
    entry.HasSomethingToRender = &GraAlwaysRender;
    entry.Render = &GRA_GrassField_Render;
    entry.Reinit = &GRA_GrassField_Reinit;
}

// Must run before the engine calls pfn_GrassFieldInit, since that call is what fills the type
// table's entry.
void GRA_InstallHooks() {
    GDI_g_Hooks.pfn_GrassFieldInit = &GRA_GrassField_Init;
    VIS_g_Services.GRA_GrassField_BeforeDraw = &GRA_GrassField_BeforeDraw;
}

// Clears the same two pointers that GRA_InstallHooks sets; keep the pair in step.
void GRA_UninstallHooks() {
    GDI_g_Hooks.pfn_GrassFieldInit = nullptr;
    VIS_g_Services.GRA_GrassField_BeforeDraw = nullptr;
}
