// The geometry deformers: the wave's record by version, its displacement
// per axis worked with the library sine, the colour weight, the distance
// fade, the element range and the ripple ring; the morphing's record and
// its refusals, its channel blend between two targets, the sweep, the copy
// and the lookup the morph keys use; both through the mesh draw.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/modifiers/mdf_wave.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/mdf.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "tools/object/object_writer.h"

namespace {

constexpr float kPi = 3.14159265f;
// This is the bound for one table read. A check that sums or multiplies several sines needs a
// multiple of it.
constexpr float kTableError = 3.1e-3f;  // the 1024-entry sine's worst error

// The helpers hand out raw pointers and keep a record of them: modifiers passed through Loose go
// to m_loose, meshes made by Mesh go to m_meshes, and TearDown frees both lists. A modifier placed
// on a game object, or a mesh hung on a visual, is therefore made without these helpers. Otherwise
// TearDown would free it while the object still points at it.
class DeformTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        ModifierRenderTest::SetUp();
        // A clock is made only when none exists. In the other case m_clock stays null, and the
        // reset in TearDown leaves the existing instance alone.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        MDF_WaveYourBody_Register(false);
        MDF_Morphing_Register(false);
    }
    void TearDown() override {
        // This runs before the base tear-down, so the modifiers and meshes are freed while the
        // device and world of the base fixture still stand.
        for (MDF_Modifier* m : m_loose) delete m;
        for (GEO_tdst_Object_* mesh : m_meshes) GEO_Free(&mesh->st_Id);
        // Apply points this global at the modifier's own o_Morphed. A test that stops on a failed
        // ASSERT before Unapply would leave it aimed at a modifier the loop above has deleted, and
        // the next test's Drawn would read it.
        gpoMorphingVerticesBuffer = nullptr;
        m_clock.reset();
        ModifierRenderTest::TearDown();
        // The kinds stay registered until the base tear-down has finished, the reverse of the
        // order in SetUp.
        MDF_WaveYourBody_Register(true);
        MDF_Morphing_Register(true);
    }
    // A mesh of the given positions (and vertex colours when given).
    GEO_tdst_Object_* Mesh(const std::vector<std::array<float, 3>>& points, const std::vector<uint32_t>& colours = {},
                           int32_t elements = 1) {
        const auto n = static_cast<int32_t>(points.size());
        // The colour stream is either absent or as long as the positions, so pass no colours or
        // one for each point.
        GEO_tdst_Object_* mesh = GEO_pst_Create(n, 0, elements, colours.empty() ? 0 : n, 0, 0, 1);
        EXPECT_NE(mesh, nullptr);
        for (uint32_t i = 0; i < points.size(); ++i) mesh->o_VertexBuffer.SetPosition(i, points[i].data());
        for (uint32_t i = 0; i < colours.size(); ++i) mesh->o_VertexBuffer.SetColor(i, colours[i]);
        m_meshes.push_back(mesh);
        return mesh;
    }
    // Takes ownership and returns the same pointer, so that creation and bookkeeping fit in one
    // expression. T must derive from MDF_Modifier.
    template <typename T>
    T* Loose(T* m) {
        m_loose.push_back(m);
        return m;
    }
    MDF_WaveYourBody* Wave(const ObjWriter::Wave& record, OBJ_tdst_GameObject_* owner = nullptr) {
        auto* m = Loose(new MDF_WaveYourBody(owner, nullptr));
        std::vector<uint8_t> bytes = ObjWriter::WriteWave(record);
        // Load returns the bytes it used. Equality shows that writer and reader agree on the
        // layout to the last byte; a refused record returns more than the size it was given.
        EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        m->Reinit();
        return m;
    }
    MDF_Morphing* Morph(const ObjWriter::Morphing& record) {
        auto* m = Loose(new MDF_Morphing(nullptr, nullptr));
        std::vector<uint8_t> bytes = ObjWriter::WriteMorphing(record, ObjWriter::Form::Ordinary);
        EXPECT_EQ(m->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        return m;
    }
    // The position the draw would read for vertex i: the last stream that
    // holds positions, as the element draw pushes them.
    std::array<float, 3> Drawn(GEO_tdst_Object_* mesh, uint32_t i) const {
        // Later assignments win: the morph stream over the device's own buffer, and that over the
        // mesh. Both overrides are state left by earlier calls, so a test that applies several
        // times must clear them between cases.
        const GEO_VertexBuffer* b = &mesh->o_VertexBuffer;
        if (m_device->l_OwnBufferFilled != 0) b = &m_device->o_OwnVertexBuffer;
        if (gpoMorphingVerticesBuffer != nullptr) b = gpoMorphingVerticesBuffer;
        std::array<float, 3> p{};
        b->GetPositionCmpr(i, p.data());
        return p;
    }

    std::unique_ptr<CTimeManager> m_clock;
    std::vector<MDF_Modifier*> m_loose;
    std::vector<GEO_tdst_Object_*> m_meshes;
};

// ---------------------------------------------------------------------------
// Wave
// ---------------------------------------------------------------------------

TEST_F(DeformTest, TheWaveRecordReadsTheFieldsOfItsVersion) {
    struct Case {
        const char* why;
        uint32_t version;
        uint32_t flags;        // as loaded
        float amplitudeMax;    // the max, or the min below version 26
        int32_t element;
        float rippleRadius;    // the default below version 29
    };
    // Each row loads the same written values: flags 0x1, amplitudes 2 and 4, element 3, radius 9.
    // The differences come from the version alone. Up to version 29 the flags return as 0x1 |
    // 0x400 = 0x401, and at 24 and 25 the single amplitude 2 serves as both minimum and maximum.
    const Case cases[] = {
        {"version 24: no element id, no ranges, fade added", 24, 0x401, 2.0f, -1, 5.0f},
        {"version 25 reads the element id", 25, 0x401, 2.0f, 3, 5.0f},
        {"version 26 reads the ranges", 26, 0x401, 4.0f, 3, 5.0f},
        {"version 29 reads the ripple", 29, 0x401, 4.0f, 3, 9.0f},
        {"version 32 keeps the flags as written", 32, 0x001, 4.0f, 3, 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Wave r;
        r.version = c.version;
        r.flags = 0x1;
        r.amplitude = {2.0f, 4.0f, 1.0f, 1.0f};
        r.elementId = 3;
        // Index 4 is the ripple radius. 9 differs from the default 5, so a reader that passed over
        // the field would show.
        r.ripple[4] = 9.0f;
        MDF_WaveYourBody* m = Wave(r);
        EXPECT_EQ(m->ul_WaveFlags, c.flags);
        EXPECT_EQ(m->f_AmplitudeMin, 2.0f);
        EXPECT_EQ(m->f_AmplitudeMax, c.amplitudeMax);
        EXPECT_EQ(m->l_ElementId, c.element);
        EXPECT_EQ(m->f_RippleRadius, c.rippleRadius);
    }
    // A record cut anywhere is refused.
    std::vector<uint8_t> bytes = ObjWriter::WriteWave(ObjWriter::Wave{});
    for (size_t cut : {size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        MDF_WaveYourBody m(nullptr, nullptr);
        // Only the length is cut; the buffer behind the pointer stays whole. The refusal must
        // therefore come from checking the length, and it shows as a return value above that
        // length.
        EXPECT_GT(m.Load(reinterpret_cast<char*>(bytes.data()), uint32_t(cut)), cut) << cut;
    }
}

TEST_F(DeformTest, EachAxisMovesThePositionAsItsSineSays) {
    // f = 1, phase 0.3; the point (0.5, 1.1, 2.0) and amplitude 0.5.
    const float x = 0.5f, y = 1.1f, z = 2.0f, w = 0.5f, ph = 0.3f;
    struct Case {
        const char* why;
        // Bits 0x1, 0x2 and 0x4 choose the axis, 0x8 the double sine and 0x10 the colour weight;
        // 0x1C is thus Z, double sine, weighted.
        uint32_t flags;
        std::array<float, 3> expected;
    };
    // For the first row the angle is 0.5 + 0.3 = 0.8, so y becomes 1.1 + 0.5 * 0.717 = 1.459 and z
    // becomes 2 + 0.5 * 0.697 = 2.348. The double sine on Z has two forms. With colour weight the
    // phase is added inside each sine, giving z = 2.851; without it the sine of the phase
    // multiplies the sines of the position, giving z = 2.405.
    const Case cases[] = {
        {"X, sine and cosine on Y and Z", 0x1, {x, y + w * std::sin(x + ph), z + w * std::cos(x + ph)}},
        {"X, double sine on X", 0x9, {x + w * std::sin(y + ph) + w * std::sin(z + ph), y, z}},
        {"Y, sine and cosine on X and Z", 0x2, {x + w * std::sin(y + ph), y, z + w * std::cos(y + ph)}},
        {"Y, double sine on Y", 0xA, {x, y + w * std::sin(x + ph) + w * std::sin(z + ph), z}},
        {"Z, sine and cosine on X and Y", 0x4, {x + w * std::sin(z + ph), y + w * std::cos(z + ph), z}},
        {"Z, double sine with colour weight", 0x1C, {x, y, z + w * std::sin(x + ph) + w * std::sin(y + ph)}},
        {"Z, double sine without colour weight", 0xC,
         {x, y, z + 2.0f * w * std::sin(ph) * (std::sin(y) + std::sin(x))}},
        {"X wins over Y", 0x3, {x, y + w * std::sin(x + ph), z + w * std::cos(x + ph)}},
        {"no axis moves nothing", 0x8, {x, y, z}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The fields are set by hand, so neither Load nor Reinit plays a part. The amplitude goes
        // in both as a field and as the argument, which keeps the two equal whichever one a branch
        // reads.
        MDF_WaveYourBody m(nullptr, nullptr);
        m.ul_WaveFlags = c.flags;
        m.f_Frequency = 1.0f;
        m.f_Phase = ph;
        m.f_Amplitude = w;
        float p[3] = {x, y, z};
        m.Displace(p, w);
        // Two summed sines of weight 0.5 can be off by 2 * 0.5 * 3.1e-3 = 3.1e-3. The product form
        // is the worst: 3.1e-3 * 1.37 from the phase factor and 0.296 * 6.2e-3 from the other two
        // make about 6.1e-3, just under the 6.2e-3 allowed.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.expected[i], 2 * kTableError) << i;
    }
}

TEST_F(DeformTest, ColourWeightAndDistanceFadeScaleTheWave) {
    // Axis X, sine on Y: with the phase at pi/2 and x = 0 each vertex rises
    // by its weight exactly (table entry 256 is 1).
    GEO_tdst_Object_* mesh = Mesh({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0xFF000000u, 0x00FFFFFFu, 0x80000000u});
    ObjWriter::Wave r;
    r.flags = 0x1 | 0x10 | 0x20 | 0x400;
    // Minimum and maximum are equal, which holds the amplitude at 2. With the first two speeds at
    // zero as well, the expected heights do not depend on the clock.
    r.amplitude = {2.0f, 2.0f, 1.0f, 1.0f};
    r.speed = {0.0f, 0.0f, 1.0f, 1.0f};
    r.phaseBase = kPi / 2;
    MDF_WaveYourBody* m = Wave(r);
    struct Case {
        const char* why;
        float distance;
        bool drawn;
        float fade;
    };
    // The fade runs on squared distances: 55 * 55 = 3025 is the far end, 30 * 30 = 900 the near
    // one, and 2125 is their difference. At 42 units it is 1261 / 2125 = 0.593, so the vertex of
    // full weight rises by 1.187.
    const Case cases[] = {
        {"full within 30 units", 30.0f, true, 1.0f},
        {"(3025 - 1764) / 2125 at 42 units", 42.0f, true, (3025.0f - 1764.0f) / 2125.0f},
        {"the mesh unchanged at 55 units", 55.0f, false, 0.0f},
        {"and beyond", 80.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Camera({0.0f, c.distance, 0.0f});
        // The buffer filled by the previous case would otherwise still count as drawn, and the
        // cases at 55 and 80 units would fail.
        m_device->l_OwnBufferFilled = 0;
        m->Apply(&mesh->st_Id);
        ASSERT_EQ(m_device->l_OwnBufferFilled != 0, c.drawn);
        if (!c.drawn) continue;
        // Colour byte 255 moves by 1/256 of the amplitude, 0 by all of it,
        // 128 by half.
        EXPECT_NEAR(Drawn(mesh, 0)[1], 2.0f * c.fade / 256.0f, 1e-5f);
        EXPECT_NEAR(Drawn(mesh, 1)[1], 2.0f * c.fade, 1e-5f);
        EXPECT_NEAR(Drawn(mesh, 2)[1], 1.0f * c.fade, 1e-5f);
    }
    // The mesh's own positions never change.
    float p[3];
    // This reads the mesh directly, since Drawn would return the device's buffer once that is
    // filled. Vertex 1 carries the full weight, so a write in place would show most clearly there.
    mesh->o_VertexBuffer.GetPositionCmpr(1, p);
    EXPECT_EQ(p[1], 0.0f);
}

TEST_F(DeformTest, AnElementIdLimitsTheWaveToItsPositions) {
    GEO_tdst_Object_* mesh = Mesh({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, 3);
    // Elements of materials 4, 7 and 9 starting at positions 0, 2 and 3.
    GEO_tdst_IndexedTriangle_ triangles[3] = {{{0, 1, 1}, {}, {}}, {{2, 2, 2}, {}, {}}, {{3, 4, 4}, {}, {}}};
    const int16_t ids[3] = {4, 7, 9};
    for (int e = 0; e < 3; ++e) {
        mesh->dst_Element[e].l_MaterialId = ids[e];
        mesh->dst_Element[e].l_NbTriangles = 1;
        mesh->dst_Element[e].dst_Triangle = &triangles[e];
    }
    struct Case {
        int32_t element;
        uint32_t begin, end;
    };
    // Ranges are half open: material 7 owns position 2 alone, written as 2 to 3. Both -1 and an id
    // that no element has, here 12, give the whole mesh, 0 to 5.
    const Case cases[] = {{-1, 0, 5}, {4, 0, 2}, {7, 2, 3}, {9, 3, 5}, {12, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // 99 lies outside the expected results, so an output left unwritten is noticed.
        uint32_t begin = 99, end = 99;
        MDF_Wave_ElementRange(mesh, c.element, &begin, &end);
        EXPECT_EQ(begin, c.begin);
        EXPECT_EQ(end, c.end);
    }
    ObjWriter::Wave r;
    r.flags = 0x1;  // axis X, no fade
    r.speed = {0.0f, 0.0f, 1.0f, 1.0f};
    r.phaseBase = kPi / 2;
    r.elementId = 7;
    Wave(r)->Apply(&mesh->st_Id);
    // The five points share x = 0, so without the element range each of them would rise by 1, not
    // just position 2.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(Drawn(mesh, i)[1], i == 2 ? 1.0f : 0.0f, 1e-6f) << i;
    // The triangles live on this function's stack, and GEO_Free must not find pointers to them in
    // TearDown. The checks above are EXPECT for that reason too: a failed ASSERT would return
    // before this line.
    for (int e = 0; e < 3; ++e) mesh->dst_Element[e].dst_Triangle = nullptr;
}

TEST_F(DeformTest, TheRippleRingRaisesByItsDistanceToTheRing) {
    // On the first pulse the ring's radius is 0: e is the distance to the
    // centre (2, 0); ring width 1, height 0.5, wave number 3.
    GEO_tdst_Object_* mesh = Mesh({{2.5f, 0, 0}, {3.25f, 0, 0}, {4.0f, 0, 0}, {2.0f, 1.2f, 0}});
    ObjWriter::Wave r;
    r.flags = 0x80;
    r.ripple = {0.5f, 2.0f, 2.0f, 0.0f, 5.0f, 1.0f, 3.0f};
    Wave(r)->Apply(&mesh->st_Id);
    struct Case {
        const char* why;
        float distance, k;
    };
    // The share k is 2e/W - 2 held between 0 and 1, and the height is k * 0.5 * cos(3e). At e =
    // 1.25, k is 0.5 and the height 0.25 * cos(3.75) = -0.205, so a vertex can sink as well as
    // rise. At e = 2 the formula gives 2, held to 1, and the height is 0.480.
    const Case cases[] = {
        {"inside the ring width: still", 0.5f, 0.0f},
        {"between one and one and a half widths: 2e/W - 2", 1.25f, 0.5f},
        {"beyond one and a half widths: all of it", 2.0f, 1.0f},
        {"off the axis, by its distance", 1.2f, 0.4f},
    };
    // Row i describes vertex i, so the rows must keep the order of the mesh points.
    for (uint32_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        EXPECT_NEAR(Drawn(mesh, i)[2], c.k * 0.5f * std::cos(3.0f * (0.0f - c.distance)), kTableError);
    }
}

// ---------------------------------------------------------------------------
// Morphing
// ---------------------------------------------------------------------------

// Eight targets: target t moves vertex t by +1 on x.
ObjWriter::Morphing EightTargets() {
    ObjWriter::Morphing r;
    r.pointCount = 8;
    // Each vertex is moved by one target only, so its x reads directly as the total weight given
    // to that target.
    for (uint32_t t = 0; t < 8; ++t) r.targets.push_back({{t}, {{1.0f, 0.0f, 0.0f}}});
    return r;
}

TEST_F(DeformTest, AChannelBlendsTheTwoTargetsAroundItsProgress) {
    GEO_tdst_Object_* mesh = Mesh(std::vector<std::array<float, 3>>(8, {0, 0, 0}));
    struct Case {
        const char* why;
        std::vector<uint32_t> list;
        float progress;
        float vertex3, vertex7;  // x of the two vertices, factor 2
    };
    // The whole part of the progress picks the pair and the fraction is the share of the later
    // target. At 1.5, targets 3 and 7 each get 0.5 * 2 = 1. When the second entry is out of range,
    // target 3 does not stay at half: it takes the full factor, 2.
    const Case cases[] = {
        {"progress 1.5: half of each", {3, 7}, 1.5f, 1.0f, 1.0f},
        {"progress 2: the last target alone", {3, 7}, 2.0f, 0.0f, 2.0f},
        {"progress 1: the first target alone", {3, 7}, 1.0f, 2.0f, 0.0f},
        {"progress 0.5: half the first", {3, 7}, 0.5f, 1.0f, 0.0f},
        {"a target past the count is skipped", {3, 9}, 1.5f, 2.0f, 0.0f},
        {"progress 0 draws nothing", {3, 7}, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ObjWriter::Morphing r = EightTargets();
        r.channels = {{c.list, 2.0f, c.progress}};
        MDF_Morphing* m = Morph(r);
        m->Apply(&mesh->st_Id);
        // The stream is handed over even at progress 0, where it holds the mesh's positions
        // unmoved.
        ASSERT_EQ(gpoMorphingVerticesBuffer, &m->o_Morphed);
        EXPECT_NEAR(Drawn(mesh, 3)[0], c.vertex3, 1e-6f);
        EXPECT_NEAR(Drawn(mesh, 7)[0], c.vertex7, 1e-6f);
        // No channel names target 5, so movement here would mean that a wrong target was applied.
        EXPECT_EQ(Drawn(mesh, 5)[0], 0.0f);
        m->Unapply(&mesh->st_Id);
        EXPECT_EQ(gpoMorphingVerticesBuffer, nullptr);
    }
}

TEST_F(DeformTest, TheSweepMovesTheChannelsInTurn) {
    // N = 2, S = 0, P = 4: w = accumulator.
    ObjWriter::Morphing r = EightTargets();
    r.channels = {{{0}, 1.0f, 0.0f}, {{1}, 1.0f, 0.0f}};
    r.sweepPeriod = 4.0f;
    MDF_Morphing* m = Morph(r);
    // The first half turns the channels on in order, the second turns
    // them off in order; a channel the step does not reach keeps its
    // progress (-1: not looked at).
    struct Case {
        float accumulator;
        float channel0, channel1;
    };
    // Two channels share each half of the period of 4, so each has one unit of time to turn on and
    // one to turn off. At 1.5 the second is half on; at 2.5 the first is half off. The rows run on
    // one modifier in rising time, and a channel may still hold what an earlier row left, so their
    // order matters.
    const Case cases[] = {{1.0f, 1.0f, 0.0f}, {1.5f, 1.0f, 0.5f}, {2.5f, 0.5f, -1.0f}, {3.5f, 0.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accumulator);
        // Sweep adds the step before it uses the time, so the start is set back by that step. 0.02
        // stays below the limit of 0.033 and is added in full.
        m->f_TimeAccumulator = c.accumulator - 0.02f;
        m->Sweep(0.02f);
        EXPECT_NEAR(m->pst_Channels[0].f_Progress, c.channel0, 1e-4f);
        if (c.channel1 >= 0.0f) {
            EXPECT_NEAR(m->pst_Channels[1].f_Progress, c.channel1, 1e-4f);
        }
    }
    // A long frame steps by 0.033 only.
    m->f_TimeAccumulator = 0.0f;
    m->Sweep(0.5f);
    EXPECT_FLOAT_EQ(m->f_TimeAccumulator, 0.033f);
}

TEST_F(DeformTest, BadMorphRecordsAreRefusedWhole) {
    struct Case {
        const char* why;
        ObjWriter::Morphing record;
        size_t cut;  // bytes kept, 0 for all
    };
    ObjWriter::Morphing pastPoints = EightTargets();
    // Eight points allow the indices 0 to 7, so 8 is the first one out of range.
    pastPoints.targets[2].indices = {8};
    ObjWriter::Morphing manyTargets = EightTargets();
    const Case cases[] = {
        {"a target moving a vertex past the point count", pastPoints, 0},
        {"a record cut inside a target", manyTargets, 150},
        {"a record cut inside the dropped positions", manyTargets, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> bytes = ObjWriter::WriteMorphing(c.record, ObjWriter::Form::Ordinary);
        const auto size = static_cast<uint32_t>(c.cut != 0 ? c.cut : bytes.size());
        MDF_Morphing m(nullptr, nullptr);
        EXPECT_GT(m.Load(reinterpret_cast<char*>(bytes.data()), size), size);
        // In the first case targets 0 and 1 are valid and come before the bad one. A count of zero
        // with a null array shows that nothing read earlier is kept.
        EXPECT_EQ(m.l_NbTargets, 0);
        EXPECT_EQ(m.pst_Targets, nullptr);
    }
    // Counts no record could hold are refused before any allocation.
    std::vector<uint8_t> huge = ObjWriter::WriteMorphing(ObjWriter::Morphing{}, ObjWriter::Form::Ordinary);
    // Four bytes of 0xFF read as 4294967295 unsigned or as -1 signed, and the count must be
    // refused under either reading.
    for (int i = 0; i < 4; ++i) huge[12 + i] = 0xFF;  // the target count (version 4, no points)
    MDF_Morphing m(nullptr, nullptr);
    EXPECT_GT(m.Load(reinterpret_cast<char*>(huge.data()), uint32_t(huge.size())), huge.size());
}

TEST_F(DeformTest, AMorphOfMorePointsThanTheMeshIsNotDrawn) {
    GEO_tdst_Object_* mesh = Mesh(std::vector<std::array<float, 3>>(4, {0, 0, 0}));
    ObjWriter::Morphing r = EightTargets();
    // Vertex 3 exists in the mesh of four, so the refusal rests on comparing the point counts, 8
    // against 4, and not on the target in use.
    r.channels = {{{3}, 1.0f, 1.0f}};
    Morph(r)->Apply(&mesh->st_Id);
    EXPECT_EQ(gpoMorphingVerticesBuffer, nullptr);
}

TEST_F(DeformTest, ACopyOwnsItsTargetsAndChannelsAndTheKeysFindIt) {
    OBJ_tdst_GameObject_* o =
        NewObject(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject, {0, 0, 0});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(MDF_Morphing::Get(o), nullptr);
    ObjWriter::Morphing r = EightTargets();
    r.channels = {{{3, 7}, 2.0f, 1.5f}};
    MDF_Morphing* source = Morph(r);
    auto* copy = static_cast<MDF_Morphing*>(MDF_pst_Modifier_Create(o, MDF_C_Modifier_Morphing, source));
    ASSERT_NE(copy, nullptr);
    // The copy goes on the object and is not passed to Loose, which would delete it while still on
    // the object's list. The source has no owner and stays with Loose.
    MDF_Modifier_AddToGameObject(o, copy);
    EXPECT_EQ(MDF_Morphing::Get(o), copy);
    // The source is changed after copying. If the two shared their arrays, the copy would now show
    // target 5 and offset 9 instead of 7 and 1.
    source->pst_Channels[0].pl_Targets[1] = 5;
    source->pst_Targets[3].pst_Offsets[0].x = 9.0f;
    ASSERT_EQ(copy->l_NbChannels, 1);
    ASSERT_EQ(copy->l_NbTargets, 8);
    EXPECT_EQ(copy->pst_Channels[0].pl_Targets[1], 7);
    EXPECT_EQ(copy->pst_Targets[3].pst_Offsets[0].x, 1.0f);
    EXPECT_EQ(copy->pst_Channels[0].f_Progress, 1.5f);
}

TEST_F(DeformTest, TheMeshDrawRunsTheDeformersAroundTheElements) {
    OBJ_tdst_GameObject_* o = NewObject(
        OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu, {0, 0, 0});
    ASSERT_NE(o, nullptr);
    // The positions are left as created, and the result of exactly 1 below relies on x starting at
    // 0. The eight points match the record's point count, so the morph is not turned away.
    GEO_tdst_Object_* mesh = GEO_pst_Create(8, 0, 1, 0, 0, 0, 1);
    ASSERT_NE(mesh, nullptr);
    GRO_AddRef(&mesh->st_Id);
    o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
    auto* morph = static_cast<MDF_Morphing*>(MDF_pst_Modifier_Create(o, MDF_C_Modifier_Morphing, nullptr));
    ASSERT_NE(morph, nullptr);
    std::vector<uint8_t> bytes = ObjWriter::WriteMorphing(
        [] {
            ObjWriter::Morphing r = EightTargets();
            r.channels = {{{3}, 1.0f, 1.0f}};
            return r;
        }(),
        ObjWriter::Form::Ordinary);
    ASSERT_EQ(morph->Load(reinterpret_cast<char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
    MDF_Modifier_AddToGameObject(o, morph);
    m_device->ul_CurrentDrawMask |= 0x8;
    GEO_Render(o);
    // The stream was handed to the draw and taken back after it.
    EXPECT_EQ(gpoMorphingVerticesBuffer, nullptr);
    float p[3];
    // o_Morphed keeps its last result after the draw has dropped the pointer to it. Progress 1,
    // factor 1 and offset 1 put vertex 3 at x = 1.
    morph->o_Morphed.GetPositionCmpr(3, p);
    EXPECT_EQ(p[0], 1.0f);
}

}  // namespace
