// The grass pattern, the sprite queries and the instance buffers: the grid
// and level distribution of a seed, the level corrections, heights,
// densities, colours and kinds of a patch, and the records a patch writes.
#include <algorithm>
#include <cmath>
#include <set>

#include "render/effects/tests/gra_test_support.h"

namespace gfxtest {
namespace {

using GraPattern = GrassTest;

TEST_F(GraPattern, SeedOneGivesTheGridAndTheLevelShares) {
    GRA_PatternOptions o;
    o.seed = 1;
    o.levelCount = 1;
    o.levels[0] = {10, 4};
    GRA_GrassPattern p;
    p.Generate(&o);
    ASSERT_EQ(p.elements.size(), 4u);
    // A set makes the comparison independent of the order of the elements. Four elements make a 2
    // x 2 grid with points at the cell centres, (0 + 0.5) / 2 = 0.25 and (1 + 0.5) / 2 = 0.75.
    std::set<std::pair<float, float>> at;
    for (const GRA_PatternElement& e : p.elements) at.insert({e.x, e.y});
    EXPECT_EQ(at, (std::set<std::pair<float, float>>{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}))
        << "jitter 0 keeps the grid points";
    EXPECT_EQ(p.generation, 1u);

    GRA_PatternOptions d;
    d.seed = 1;
    d.jitter = 0.8f;
    // A variation of 0.5 spreads a factor by half of that to either side of 1, hence the range
    // 0.75 to 1.25 below.
    d.widthVariation = d.heightVariation = 0.5f;
    d.levelCount = 7;
    const uint32_t counts[7] = {120, 60, 30, 15, 7, 3, 1};
    for (int i = 0; i < 7; ++i) d.levels[i] = {20.0f * static_cast<float>(i + 1), counts[i]};
    GRA_GrassPattern q;
    q.Generate(&d);
    ASSERT_EQ(q.elements.size(), 120u);
    int perLevel[7] = {};
    for (const GRA_PatternElement& e : q.elements) {
        // These two must stop the test on failure, since the level is used as an index into
        // perLevel right after.
        ASSERT_GE(e.level, 0);
        ASSERT_LT(e.level, 7);
        ++perLevel[e.level];
        EXPECT_LT(e.sway, 9u);
        EXPECT_LT(e.threshold, 255);
        EXPECT_GE(e.heightFactor, 0.75f);
        EXPECT_LE(e.heightFactor, 1.25f);
        EXPECT_GE(e.x, 0.0f);
        EXPECT_LE(e.x, 1.0f);
    }
    // The counts of the options are totals: an element of level n is also part of all finer
    // levels. The elements of one level are therefore the difference to the next count, 120 - 60 =
    // 60, 60 - 30 = 30, down to 15 - 7 = 8 and a last 1.
    EXPECT_EQ(std::vector<int>(perLevel, perLevel + 7), (std::vector<int>{60, 30, 15, 8, 4, 2, 1}));
    // With the elements in rising level order, those needed at a given level form one run at the
    // end of the list.
    EXPECT_TRUE(std::is_sorted(q.elements.begin(), q.elements.end(),
                               [](const GRA_PatternElement& a, const GRA_PatternElement& b) { return a.level < b.level; }));
    // The same seed makes the same pattern.
    GRA_GrassPattern again;
    again.Generate(&d);
    for (size_t i = 0; i < q.elements.size(); ++i) {
        EXPECT_EQ(again.elements[i].x, q.elements[i].x);
        EXPECT_EQ(again.elements[i].chooser, q.elements[i].chooser);
    }
}

TEST_F(GraPattern, LevelsAreForcedIntoOrder) {
    GRA_PatternOptions o;
    o.levelCount = 3;
    o.levels[0] = {20, 10}, o.levels[1] = {20, 20}, o.levels[2] = {5, 4};
    GRA_GrassPattern p;
    // The options are corrected in place, from first to last, each level against its already
    // corrected neighbour: 20 after 20 becomes 21, then 5 after 21 becomes 22.
    p.UpdateLOD(&o);
    EXPECT_EQ(o.levels[1].count, 10u) << "a count may not rise";
    EXPECT_FLOAT_EQ(o.levels[1].distance, 21.0f) << "each distance at least 1 beyond the last";
    EXPECT_FLOAT_EQ(o.levels[2].distance, 22.0f);
    EXPECT_EQ(p.levels, (std::vector<uint32_t>{10, 10, 4}));
}

TEST_F(GraPattern, SpritesReadHeightsDensitiesColoursAndKinds) {
    GRA_GrassPatch patch;
    // Cell (0, 0): corner heights 0, 255, 255, 255 with corner (0, 0) low.
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) patch.samples[x][y].w0 = (x + y == 0 ? 0u : 255u) << 24;
    // A cell is two triangles, not a bilinear patch. At (0.25, 0.25) the low corner weighs 1 -
    // 0.25 - 0.25 = 0.5, giving 127.5 and then 127; a bilinear blend would give 111.
    EXPECT_EQ(GRA_GrassSprite(&patch, 0.25f / 16, 0.25f / 16).GetHeight(), 127);
    // This point lies in the other triangle, whose three corners are all 255.
    EXPECT_EQ(GRA_GrassSprite(&patch, 0.75f / 16, 0.75f / 16).GetHeight(), 255);
    patch.cells[0][0][0] = 40;
    EXPECT_EQ(GRA_GrassSprite(&patch, 0.25f / 16, 0.25f / 16).GetHeight(), 40) << "the cell's own height wins";

    // Cell (5, 2): red 0 on the left corners, 63 on the right: half way 127.
    for (int y = 2; y < 4; ++y) {
        patch.samples[5][y].w0 = 0;
        // Colour channels and size take six bits each: red in the lowest, size from bit 18.
        patch.samples[6][y].w0 = 63u | (63u << 18);
    }
    uint8_t r, g, b, size;
    GRA_GrassSprite(&patch, 5.5f / 16, 2.25f / 16).GetColors(r, g, b, size);
    EXPECT_EQ(r, 127);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(size, 127);

    patch.cells[5][2][1] = 0xF3;
    const GRA_GrassSprite dense(&patch, 5.5f / 16, 2.25f / 16);
    // The high four bits, 15, stretch to the full byte: 15 * 17 = 255.
    EXPECT_EQ(dense.GetDensity(), 255);
    const float halves[4] = {0.5f, 0.5f, 0.0f, 0.0f};
    const struct {
        uint8_t cell;
        float chooser;
        uint8_t kind;
    } kinds[] = {{0xF3, 0.3f, 0}, {0xF3, 0.7f, 1}, {0xF3, 1.0f, 1}, {0xF4, 0.3f, GRA_C_NoKind}, {0xF2, 0.3f, 1}};
    // With 0xF3 the two halves split the chooser at 0.5, and 1.0 still falls in the last kind
    // instead of past it. 0xF4 allows just kind 2, whose share is 0, so no kind is found. 0xF2
    // rules out kind 0, so even a low chooser gives kind 1.
    for (const auto& k : kinds) {
        SCOPED_TRACE(testing::Message() << "cell " << int(k.cell) << " chooser " << k.chooser);
        patch.cells[5][2][1] = k.cell;
        EXPECT_EQ(GRA_GrassSprite(&patch, 5.5f / 16, 2.25f / 16).GetVariety(k.chooser, halves), k.kind);
    }
    patch.cells[5][2][1] = 0x03;
    EXPECT_EQ(GRA_GrassSprite(&patch, 5.5f / 16, 2.25f / 16).GetDensity(), 0);

    // Normals: (1, 0, 0) on the left, (0, 0, 1) on the right: half way
    // they make (1, 0, 1) normalised.
    for (int y = 0; y < 2; ++y) {
        patch.samples[10][y].SetNormal({1, 0, 0});
        patch.samples[11][y].SetNormal({0, 0, 1});
    }
    float nx, ny, nz;
    GRA_GrassSprite(&patch, 10.5f / 16, 0.5f / 16).GetNormal(nx, ny, nz);
    EXPECT_NEAR(nx, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(ny, 0.0f, 1e-6f);
    EXPECT_NEAR(nz, std::sqrt(0.5f), 1e-5f);
    // Out-of-range points land in the edge cells.
    const GRA_GrassSprite edge(&patch, 1.2f, -0.5f);
    // 1.2 * 16 lies past the grid, so it becomes cell 15 with fraction 1, the far edge of that
    // cell. A negative place becomes cell 0 with fraction 0.
    EXPECT_EQ(edge.cellX, 15);
    EXPECT_EQ(edge.cellY, 0);
    EXPECT_EQ(edge.fx, 1.0f);
    EXPECT_EQ(edge.fy, 0.0f);
}

// One element at the middle of a 4 x 4 x 2 m patch: its record, worked by
// hand from the element and the samples.
TEST_F(GraPattern, InstanceRecordsFollowTheElementAndTheKind) {
    GraWriter::Patch model = Model();
    model.SetSamples(8, 40, 16, 63, 255);
    GraWriter::Field source = GraWriter::Flat(1, 1, 4.0f, 2.0f, model);
    // Without jitter a single element sits at (0.5, 0.5), which is 2 m along both sides of the 4 m
    // patch.
    source.jitter = 0.0f;
    source.levels = {{10, 1}};
    source.kinds[0].flags = GRA_C_Kind_FixedWidth | GRA_C_Kind_SizeChannel;
    source.kinds[0].width = 0.5f;
    source.kinds[0].height = 3.0f;
    source.kinds[0].sizeVariation = 1.0f;
    GRA_tdst_GrassField* f = Load(source);
    ASSERT_NE(f, nullptr);
    f->kinds[0].mesh = Blade();
    // Shares count only kinds with a mesh, so they are worked out after the mesh is set.
    GRA_GrassField_UpdateNormalizedProb(f);
    // The threshold depends on the seed; 0 makes sure that the one element is kept.
    f->pattern->elements[0].threshold = 0;
    GRA_PatchStreams s;
    GRA_CreatePatchInstanceBuffers(f, &f->tree->patches[0], &s);
    ASSERT_EQ(Instances(s, 0), 1u);
    EXPECT_EQ(s.streams[1], nullptr) << "a kind without mesh has no stream";
    EXPECT_EQ(s.streams[0]->mul_Stride, 56u);
    const GRA_Instance& r = Records(s, 0)[0];
    const GRA_PatternElement& e = f->pattern->elements[0];
    EXPECT_FLOAT_EQ(r.m[0][3], 2.0f);
    EXPECT_FLOAT_EQ(r.m[1][3], 2.0f);
    EXPECT_FLOAT_EQ(r.m[2][3], 2.0f) << "height byte 255 of a 2 m deep patch";
    // Axes: X and Y of length width scale x 1 (fixed width), Z of length
    // height factor x 3 x size (63 of 63: 255/255), turned by the angle.
    const auto column = [&r](int c) { return MATH_tdst_Vector_{r.m[0][c], r.m[1][c], r.m[2][c]}; };
    const auto length = [](MATH_tdst_Vector_ v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    EXPECT_NEAR(length(column(0)), 0.5f, 1e-5f);
    EXPECT_NEAR(length(column(1)), 0.5f, 1e-5f);
    EXPECT_NEAR(length(column(2)), e.heightFactor * 3.0f, 1e-5f);
    // The remainder brings the angle into the range from -pi to pi that atan2 returns.
    EXPECT_NEAR(std::atan2(column(0).y, column(0).x), std::remainder(e.angle, 6.2831853f), 1e-4f);
    EXPECT_NEAR(column(2).x, 0.0f, 1e-6f);
    EXPECT_EQ(r.colour[0], 255);
    // Six-bit values are stretched to a byte and cut: 8 * 255 / 63 = 32.4 gives 32, and 40 gives
    // 161.9, then 161.
    EXPECT_EQ(r.colour[1], 32) << "red 8 of 63";
    EXPECT_EQ(r.colour[2], 161) << "green 40 of 63";
    EXPECT_EQ(r.colour[3], 64) << "blue 16 of 63";
    EXPECT_EQ(r.sway, e.sway);
    EXPECT_EQ(r.level, 0);
    // The sole element has level 0, so all later levels start at 1, past the end, and are empty.
    for (int level = 0; level < 8; ++level) EXPECT_EQ(s.levelStart[0][level], level == 0 ? 0u : 1u);
    // The streams made by this call belong to the caller. Deleting the null ones of kinds without
    // a mesh does nothing.
    for (GEO_cl_InstanceStream* stream : s.streams) delete stream;
}

TEST_F(GraPattern, CountsFollowThePatchAndItsVersion) {
    GraWriter::Field source = GraWriter::Flat(2, 1, 4.0f, 1.0f, Model());
    source.levels = {{10, 64}, {20, 16}};
    GRA_tdst_GrassField* f = Load(source);
    ASSERT_NE(f, nullptr);
    f->kinds[0].mesh = Blade();
    GRA_GrassField_UpdateNormalizedProb(f);
    GRA_GrassPatch& a = f->tree->patches[0];
    GRA_GrassPatch& b = f->tree->patches[1];
    uint32_t counts[4];
    GRA_GetPatchElementCount(f, &a, 0.0f, counts);
    EXPECT_GT(counts[0], 0u);
    EXPECT_LE(counts[0], 64u);
    EXPECT_EQ(counts[1], 0u);
    GRA_PatchStreams sa, sb;
    GRA_CreatePatchInstanceBuffers(f, &a, &sa);
    GRA_CreatePatchInstanceBuffers(f, &b, &sb);
    // Counting and building have to agree on which elements are kept; the loop below also relies
    // on both patches having this many records.
    ASSERT_EQ(Instances(sa, 0), counts[0]);
    ASSERT_EQ(Instances(sb, 0), counts[0]);
    // Same samples, same records, apart from the patch's place along x.
    for (uint32_t i = 0; i < counts[0]; ++i) {
        EXPECT_FLOAT_EQ(Records(sb, 0)[i].m[0][3] - Records(sa, 0)[i].m[0][3], 4.0f);
        EXPECT_EQ(std::memcmp(Records(sb, 0)[i].colour, Records(sa, 0)[i].colour, 6), 0);
    }
    EXPECT_LT(sa.levelStart[0][1], sa.levelStart[0][2] + 1);
    // There are two levels, so slot 7 is past the last one and holds the total.
    EXPECT_EQ(sa.levelStart[0][7], counts[0]);
    // Emptied cells count again only once the version moves.
    for (auto& column : a.cells)
        for (auto& cell : column) cell[1] = 0;
    GRA_GetPatchElementCount(f, &a, 0.0f, counts);
    EXPECT_GT(counts[0], 0u) << "the stored counts stand until the version changes";
    // Whoever edits the cells has to raise the version, since that is what makes the stored counts
    // stale.
    ++a.version;
    GRA_GetPatchElementCount(f, &a, 0.0f, counts);
    EXPECT_EQ(counts[0], 0u);
    for (GRA_PatchStreams* s : {&sa, &sb})
        for (GEO_cl_InstanceStream* stream : s->streams) delete stream;
}

}  // namespace
}  // namespace gfxtest
