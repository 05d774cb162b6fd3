// The grass field resource: defaults, records of every version in both
// forms, the refusals, normalised probabilities, duplication and freeing.
#include <cmath>
#include <cstring>
#include <limits>

#include "render/effects/tests/gra_test_support.h"

namespace gfxtest {
namespace {

using GraLoad = GrassTest;

// Builds the field that the record tests start from: two 4 m patches side by side along x under
// one root node. Its values differ from those of a created field, so that a value an old record
// lacks can be told from one that was read.
GraWriter::Field Small() {
    GraWriter::Patch model;
    // Red 1, green 2, blue 3, size 4 and height byte 200; the height is what Height() gives back
    // after reading.
    model.SetSamples(1, 2, 3, 4, 200);
    // Byte 0 is the cell's own height. Byte 1 holds the density in its high four bits and one bit
    // per kind in its low four, so 0xF3 is density 15 with kinds 0 and 1 allowed.
    model.cells[3][5][0] = 40;
    model.cells[3][5][1] = 0xF3;
    // A unit normal (0.36 + 0.64 = 1) with a negative part, so that packing is tested for sign as
    // well as scale.
    model.normal[2][7][0] = 0.6f, model.normal[2][7][1] = -0.8f, model.normal[2][7][2] = 0.0f;
    GraWriter::Field f = GraWriter::Flat(2, 1, 4.0f, 1.0f, model);
    f.flags = 0x10;
    f.parameters[0] = 2.5f;  // sway frequency
    f.parameters[2] = 7.0f;  // wind speed
    f.colour = 0x00123456u;
    f.kinds[1].flags = 3;
    f.kinds[1].width = 0.5f;
    f.kinds[1].height = 2.0f;
    f.kinds[1].sizeVariation = 0.25f;
    f.kinds[1].probability = 3.0f;
    f.kinds[1].parameter = 9.0f;
    f.seed = 7;
    f.jitter = 0.4f;
    // The first level is full detail, so its 16 is also the number of elements the pattern holds
    // after reading.
    f.levels = {{10, 16}, {25, 8}, {30, 2}};
    return f;
}

TEST_F(GraLoad, CreateGivesTheDefaults) {
    GRA_tdst_GrassField* f = GRA_GrassField_Create();
    ASSERT_NE(f, nullptr);
    // TearDown frees what is in m_fields and then checks that no patch cache is left. A field from
    // Create or Read has to be added by hand; Load adds its own.
    m_fields.push_back(f);
    EXPECT_EQ(GRO_ul_Struct_GetType(&f->st_Id), GRO_Cul_GrassField);
    EXPECT_EQ(f->flags, 1u);
    EXPECT_EQ(f->countA, 8u);
    EXPECT_FLOAT_EQ(f->windSpeed, 10.0f);
    EXPECT_EQ(f->colour, 0x00FFFFFFu);
    EXPECT_EQ(f->kinds[2].flags, 4u);
    EXPECT_EQ(f->kinds[2].mesh, nullptr);
    EXPECT_EQ(f->options->levelCount, 7u);
    // Seven levels use slots 0 to 6. Slot 7 is still filled in, with a distance but a count of 0.
    EXPECT_FLOAT_EQ(f->options->levels[7].distance, 160.0f);
    EXPECT_EQ(f->options->levels[7].count, 0u);
    EXPECT_EQ(f->pattern->elements.size(), 120u);
    EXPECT_FLOAT_EQ(f->tree->size.y, 16.0f);
    // The factors are held to their range, not to fixed values.
    for (float s : f->swayFactors) {
        EXPECT_GE(s, 0.8f);
        EXPECT_LE(s, 1.2f);
    }
    EXPECT_TRUE(f->tree->nodes.empty());
}

// Each version in both forms reads to the record's last byte.
TEST_F(GraLoad, EveryVersionReadsInBothForms) {
    const GraWriter::Field source = Small();
    for (uint32_t version : {1u, 2u, 3u, 4u, 5u}) {
        for (bool binary : {true, false}) {
            SCOPED_TRACE(testing::Message() << "version " << version << (binary ? " binary" : " editor"));
            const std::vector<uint8_t> record =
                GraWriter::WriteRecord(source, version, binary ? GraWriter::Form::Binary : GraWriter::Form::Editor);
            size_t consumed = 0;
            GRA_tdst_GrassField* f = Read(record, version, binary, &consumed);
            ASSERT_NE(f, nullptr);
            m_fields.push_back(f);
            // The reader must stop where the writer did. A version that skips a value or reads one
            // too many moves the cursor, even if the values checked below happen to look right.
            EXPECT_EQ(consumed, record.size());
            const GRA_GrassKind& k = f->kinds[1];
            EXPECT_FLOAT_EQ(k.widthScale, 0.5f);
            EXPECT_FLOAT_EQ(k.heightScale, version >= 2 ? 2.0f : 0.5f) << "before 2 the height is the width";
            EXPECT_FLOAT_EQ(k.sizeVariation, version >= 3 ? 0.25f : 1.0f);
            EXPECT_FLOAT_EQ(f->options->jitter, version >= 3 ? 0.4f : 0.8f);
            EXPECT_FLOAT_EQ(k.parameter, version >= 4 ? 9.0f : 1.0f);
            EXPECT_FLOAT_EQ(f->swayFrequency, version >= 4 ? 2.5f : 1.0f);
            EXPECT_EQ(f->colour, version >= 4 ? 0x00123456u : 0x00FFFFFFu);
            // 0x11 is the written 0x10 with bit 0 added, the same bit that is set in a newly
            // created field.
            EXPECT_EQ(f->flags, version >= 4 ? 0x10u : 0x11u) << "older records are marked as defaults";
            ASSERT_EQ(f->tree->patches.size(), 2u);
            // One root, and one leaf for each of the two patches.
            ASSERT_EQ(f->tree->nodes.size(), 3u);
            const GRA_GrassPatch& p = f->tree->patches[1];
            EXPECT_FLOAT_EQ(p.box.min.x, 4.0f);
            EXPECT_EQ(p.version, 0u);
            // The counted version starts out different from the patch's version 0, so the first
            // request for element counts works them out instead of trusting stored ones.
            EXPECT_EQ(p.countedVersion, 0xFFFFFFFFu);
            EXPECT_EQ(p.samples[0][0].Height(), 200);
            EXPECT_EQ(p.cells[3][5][0], 40);
            EXPECT_EQ(p.cells[3][5][1], 0xF3);
            // (0.6, -0.8, 0) packs to 76, -101 (0x9B), 0; the untouched
            // samples keep (0, 0, 1): 127 in bits 16-23.
            EXPECT_EQ(p.samples[2][7].w1, 76u | (0x9Bu << 8));
            EXPECT_EQ(p.samples[0][0].w1, 127u << 16);
            EXPECT_EQ(f->options->levelCount, 3u);
            EXPECT_EQ(f->pattern->elements.size(), 16u);
        }
    }
}

// Every corner of every node's and patch's box is read as written, in each
// version and form: the boxes are what the field's culling walks.
TEST_F(GraLoad, NodeAndPatchBoxesAreReadWhole) {
    GraWriter::Field source = Small();
    ASSERT_EQ(source.nodes.size(), 3u);
    // The six corner values of a node all differ and shift with its index, so a swapped axis, a
    // minimum taken for a maximum or a node read twice shows up. All are exact in a float.
    for (size_t i = 0; i < source.nodes.size(); ++i) {
        const float f = float(i);
        source.nodes[i].min[0] = -1.25f - f, source.nodes[i].min[1] = -2.5f - f, source.nodes[i].min[2] = -3.75f - f;
        source.nodes[i].max[0] = 10.5f + f, source.nodes[i].max[1] = 20.25f + f, source.nodes[i].max[2] = 30.75f + f;
    }
    for (size_t i = 0; i < source.patches.size(); ++i) {
        const float f = float(i);
        // Each patch stays within its own 4 m stretch along x: patch 1 runs from 4.125 to 7.875.
        source.patches[i].min[0] = 4.0f * f + 0.125f, source.patches[i].min[1] = -0.375f, source.patches[i].min[2] = -1.5f;
        source.patches[i].max[0] = 4.0f * f + 3.875f, source.patches[i].max[1] = 3.625f + f, source.patches[i].max[2] = 2.5f;
    }
    // Compares exactly, with no tolerance: the values written have no rounding, and reading must
    // not change them. The array reference makes the compiler insist on three components.
    const auto same = [](const MATH_tdst_Vector_& v, const float (&w)[3]) {
        return v.x == w[0] && v.y == w[1] && v.z == w[2];
    };
    for (uint32_t version : {1u, 4u, 5u}) {
        for (bool binary : {true, false}) {
            SCOPED_TRACE(testing::Message() << "version " << version << (binary ? " binary" : " editor"));
            const std::vector<uint8_t> record =
                GraWriter::WriteRecord(source, version, binary ? GraWriter::Form::Binary : GraWriter::Form::Editor);
            GRA_tdst_GrassField* f = Read(record, version, binary, nullptr);
            ASSERT_NE(f, nullptr);
            m_fields.push_back(f);
            ASSERT_EQ(f->tree->nodes.size(), source.nodes.size());
            for (size_t i = 0; i < source.nodes.size(); ++i) {
                const GRA_GrassNode& n = f->tree->nodes[i];
                EXPECT_TRUE(same(n.box.min, source.nodes[i].min)) << "node " << i << " minimum";
                EXPECT_TRUE(same(n.box.max, source.nodes[i].max)) << "node " << i << " maximum";
                // The links must survive with the boxes. In the root both name child nodes; in a
                // leaf the first names a patch.
                EXPECT_EQ(n.first, source.nodes[i].first);
                EXPECT_EQ(n.second, source.nodes[i].second);
            }
            ASSERT_EQ(f->tree->patches.size(), source.patches.size());
            for (size_t i = 0; i < source.patches.size(); ++i) {
                EXPECT_TRUE(same(f->tree->patches[i].box.min, source.patches[i].min)) << "patch " << i << " minimum";
                EXPECT_TRUE(same(f->tree->patches[i].box.max, source.patches[i].max)) << "patch " << i << " maximum";
            }
        }
    }
}

TEST_F(GraLoad, AnOldRecordsNormalOfAnyFloatPacksIntoItsBytes) {
    // Before version 5 a sample's normal is three floats; a damaged one may
    // hold no number or values far past 1, each packed to a signed byte.
    GraWriter::Field f = Small();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f.patches[0].normal[4][4][0] = nan, f.patches[0].normal[4][4][1] = 1e9f, f.patches[0].normal[4][4][2] = -1e9f;
    f.patches[0].normal[4][5][0] = std::numeric_limits<float>::infinity(), f.patches[0].normal[4][5][1] = -1.5f;
    f.patches[0].normal[4][5][2] = 0.5f;
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "editor");
        GRA_tdst_GrassField* read =
            Read(GraWriter::WriteRecord(f, 4, binary ? GraWriter::Form::Binary : GraWriter::Form::Editor), 4, binary);
        ASSERT_NE(read, nullptr);
        m_fields.push_back(read);
        const GRA_GrassPatch& p = read->tree->patches[0];
        // The normal fills the lower three bytes, x in bits 0-7, y in 8-15 and z in 16-23; the
        // mask leaves the top byte out of the comparison.
        EXPECT_EQ(p.samples[4][4].w1 & 0xFFFFFFu, 0u | (0x7Fu << 8) | (0x80u << 16)) << "no number: 0; past the ends: 127 and -128";
        // Values are scaled by 127 and cut toward zero, so 0.5 gives 63.5 and then 63. -1.5 gives
        // -190.5, which stops at the low end of a signed byte, -128, and not at -127.
        EXPECT_EQ(p.samples[4][5].w1 & 0xFFFFFFu, 0x7Fu | (0x80u << 8) | (63u << 16)) << "-1.5 gives -128; 0.5 gives 63";
    }
}

TEST_F(GraLoad, FaultyRecordsAreRefused) {
    // The faulty indices follow from the shape of Small(). With patches 0 and 1, leaf index 2 is
    // one too many; with nodes 0 to 2, so is child 3. A root whose child is 0 points at itself,
    // and a walk down such a tree would not end. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    const struct {
        const char* why;
        void (*spoil)(GraWriter::Field&);
    } cases[] = {
        {"no level", [](GraWriter::Field& f) { f.levels.clear(); }},
        {"nine levels", [](GraWriter::Field& f) { f.levels.assign(9, {10.0f, 4u}); }},
        {"no element at full detail", [](GraWriter::Field& f) { f.levels = {{10, 0}}; }},
        {"more elements than a patch holds", [](GraWriter::Field& f) { f.levels = {{10, 20000}}; }},
        {"a level distance of no number", [](GraWriter::Field& f) { f.levels = {{10, 8}, {std::nanf(""), 4}}; }},
        {"an infinite level distance", [](GraWriter::Field& f) { f.levels = {{-HUGE_VALF, 8}}; }},
        {"a jitter of no number", [](GraWriter::Field& f) { f.jitter = std::nanf(""); }},
        {"an infinite size variation", [](GraWriter::Field& f) { f.widthVariation = HUGE_VALF; }},
        {"a leaf past the patches", [](GraWriter::Field& f) { f.nodes[1].first = 2; }},
        {"a child before its parent", [](GraWriter::Field& f) { f.nodes[0].second = 0; }},
        {"a child past the nodes", [](GraWriter::Field& f) { f.nodes[0].first = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh field for each case keeps one fault from hiding another.
        GraWriter::Field f = Small();
        c.spoil(f);
        EXPECT_EQ(Load(f), nullptr);
    }
    // Every cut of a record is refused, in both forms.
    for (bool binary : {true, false}) {
        const std::vector<uint8_t> whole =
            GraWriter::WriteRecord(Small(), 5, binary ? GraWriter::Form::Binary : GraWriter::Form::Editor);
        // The cuts run from an empty record to one that lacks just its last byte. Read announces
        // the end of the bytes through GEO_SetRecordEnd, so running out must give null and not a
        // half-filled field.
        for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, size_t{200}, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << (binary ? " binary" : " editor"));
            EXPECT_EQ(Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)), 5, binary),
                      nullptr);
        }
    }
    // Editor data read as binary leaves bytes behind but reads; binary data
    // read as editor data runs out and is refused.
    EXPECT_EQ(Read(GraWriter::WriteRecord(Small(), 5, GraWriter::Form::Binary), 5, false), nullptr);
}

TEST_F(GraLoad, ProbabilitiesAreSharedAmongKindsWithAMesh) {
    GRA_tdst_GrassField* f = Load(Small());
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* blade = Blade();
    // Kind 3 has a probability but gets no mesh, so the total is 2 + 1 + 0 = 3 and the shares are
    // 2/3 and 1/3. Counting kind 3 would make the total 4 and the first share 1/2.
    const float probabilities[4] = {2, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        f->kinds[i].probability = probabilities[i];
        f->kinds[i].mesh = i < 3 ? blade : nullptr;
    }
    // Writing to the kinds directly does not mark the shares as stale; the update does its work
    // only when this flag is set, and clears it afterwards.
    f->probabilitiesDirty = 1;
    GRA_GrassField_UpdateNormalizedProb(f);
    EXPECT_FLOAT_EQ(f->normalisedProbabilities[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(f->normalisedProbabilities[1], 1.0f / 3.0f);
    EXPECT_EQ(f->normalisedProbabilities[2], 0.0f);
    EXPECT_EQ(f->normalisedProbabilities[3], 0.0f) << "a kind without mesh takes no share";
    EXPECT_EQ(f->probabilitiesDirty, 0u);
    // Clean: nothing changes until marked dirty again.
    f->kinds[0].probability = 0.0f;
    // Had this call recomputed, kind 0 would have dropped to a share of 0.
    GRA_GrassField_UpdateNormalizedProb(f);
    EXPECT_FLOAT_EQ(f->normalisedProbabilities[0], 2.0f / 3.0f);
}

TEST_F(GraLoad, ValidationKeepsOnlyMeshKinds) {
    GRA_tdst_GrassField* f = Load(Small());
    ASSERT_NE(f, nullptr);
    OBJ_tdst_GameObject_* blade = Blade();
    // Created without the visual flag, so there is no visual that could hold a mesh.
    OBJ_tdst_GameObject_* bare = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    ASSERT_NE(bare, nullptr);
    m_objects.push_back(bare);
    // A second blade with its own bounding volume, so that marking it leaves the first one a box.
    OBJ_tdst_GameObject_* sphere = Blade();
    ASSERT_NE(blade->pst_BV, nullptr);
    // Slots 2 and 5 are the low and high z of the box: 1.0 - 0.25 gives the height of 0.75
    // expected below.
    blade->pst_BV[2] = 0.25f, blade->pst_BV[5] = 1.0f;
    const int32_t marker = OBJ_C_BV_CylinderMarker;
    // The marker is an integer stored in a float slot. Copying the bytes keeps its bit pattern,
    // where an assignment would convert it to a float value.
    std::memcpy(&sphere->pst_BV[5], &marker, 4);
    f->kinds[0].mesh = blade;
    f->kinds[1].mesh = bare;
    f->kinds[2].mesh = sphere;
    GRA_GrassField_Reinit(&f->st_Id);
    EXPECT_EQ(f->kinds[0].mesh, blade);
    EXPECT_FLOAT_EQ(f->kinds[0].meshHeight, 0.75f) << "the box's height";
    EXPECT_FLOAT_EQ(f->kinds[2].meshHeight, 0.1f) << "a volume marked not a box";
    EXPECT_EQ(f->kinds[1].mesh, nullptr) << "an object without a mesh visual disables its kind";
}

TEST_F(GraLoad, DuplicateOwnsItsPartsAndRebuildsItsTree) {
    GRA_tdst_GrassField* f = Load(Small());
    ASSERT_NE(f, nullptr);
    f->tree->nodes[0].box.min.z = -50.0f;  // rebuilt away in the copy
    auto* copy = reinterpret_cast<GRA_tdst_GrassField*>(GRA_GrassField_Duplicate(&f->st_Id, nullptr, 0));
    ASSERT_NE(copy, nullptr);
    m_fields.push_back(copy);
    EXPECT_NE(copy->tree, f->tree);
    EXPECT_NE(copy->pattern, f->pattern);
    EXPECT_NE(copy->options, f->options);
    EXPECT_NE(copy->cache, f->cache);
    // A back pointer copied as it stood would still name the source field, which can be freed
    // before the copy.
    EXPECT_EQ(copy->cache->field, copy);
    // References to the source are not references to the copy, so its count starts at zero.
    EXPECT_EQ(copy->st_Id.ul_NbReferences, 0u);
    EXPECT_FLOAT_EQ(copy->windSpeed, f->windSpeed);
    EXPECT_EQ(std::memcmp(copy->swayFactors, f->swayFactors, sizeof(f->swayFactors)), 0);
    EXPECT_EQ(copy->pattern->generation, f->pattern->generation) << "the pattern is copied, not generated";
    ASSERT_EQ(copy->pattern->elements.size(), f->pattern->elements.size());
    EXPECT_EQ(copy->pattern->elements[3].x, f->pattern->elements[3].x);
    ASSERT_EQ(copy->tree->nodes.size(), 3u);
    // The source's root was pushed down to -50. The copy shows 0 because its nodes are built again
    // from the patches instead of being copied.
    EXPECT_FLOAT_EQ(copy->tree->nodes[0].box.min.z, 0.0f);
}

TEST_F(GraLoad, FreeingASharedFieldOnlyDropsAReference) {
    GRA_tdst_GrassField* f = GRA_GrassField_Create();
    ASSERT_NE(f, nullptr);
    // The count is set by hand, and the field is kept out of m_fields because the test frees it
    // itself; TearDown would otherwise free it again.
    f->st_Id.ul_NbReferences = 2;
    GRA_GrassField_Free(&f->st_Id);
    EXPECT_EQ(f->st_Id.ul_NbReferences, 1u);
    EXPECT_NE(GRA_PatchCache::sm_pFirstCache, nullptr);
    GRA_GrassField_Free(&f->st_Id);
    // The field is gone by now, so the check reads the static list head and nothing through f.
    EXPECT_EQ(GRA_PatchCache::sm_pFirstCache, nullptr) << "the last reference frees the field and its cache";
}

}  // namespace
}  // namespace gfxtest
