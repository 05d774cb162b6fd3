// The beam generator's gen point patterns and quads, its frame table and
// beam time, and the bone trail's ring: the ribbon's size with and without
// subdivision, the collapse after an undrawn frame, one draw per frame,
// and its record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modifiers/mdf_krov.h"
#include "engine/modifiers/tests/effects_rig.h"
#include "tools/object/effects_writer.h"

namespace fxtest {
namespace {

using V = MATH_tdst_Vector_;

// Source quadrilateral in z = 0, destination in z = 1, both the unit square.
const V kQuads[7] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};

class BeamGenTest : public EffectsRig {};

TEST_F(BeamGenTest, PatternsZeroTwoAndFivePlaceTheirPointsOnTheQuadrilaterals) {
    struct Case {
        uint32_t mode;
        int32_t a, b;
        std::vector<std::pair<float, float>> uv;
        const char* why;
    } cases[] = {
        {0, 2, 3, {{1 / 3.f, .25f}, {1 / 3.f, .5f}, {1 / 3.f, .75f}, {2 / 3.f, .25f}, {2 / 3.f, .5f}, {2 / 3.f, .75f}},
         "grid: (i+1)/(A+1), (j+1)/(B+1)"},
        {5, 3, 3, {{.25f, .25f}, {.25f, .75f}, {.5f, .5f}, {.75f, .25f}, {.75f, .75f}}, "checker: i + j even"},
        {2, 3, 3, {{0, .5f}, {.5f, 0}, {.5f, .5f}, {.5f, 1}, {1, .5f}}, "disc: the centre cross, corners outside"},
        {2, 1, 3, {{.5f, 0}, {.5f, .5f}, {.5f, 1}}, "disc of one row: at the centre, no division by zero"},
        {2, 0, 3, {}, "disc without rows: no point"},
        {0, -2, 3, {}, "negative counts count as 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MDF_BeamGen beam(Make());
        beam.ul_Mode = c.mode;
        beam.l_A = c.a;
        beam.l_B = c.b;
        ASSERT_EQ(GAO_ModifierBeamGen_CalculateGenPoints(&beam, kQuads, 7, 1), c.uv.size());
        for (size_t k = 0; k < c.uv.size(); ++k) {
            const _MDF_tdst_BeamGen_GenPoint& g = beam.pst_GenPoints[k];
            EXPECT_NEAR(g.st_Position.x, c.uv[k].first, 1e-6f) << k;
            EXPECT_NEAR(g.st_Position.y, c.uv[k].second, 1e-6f) << k;
            EXPECT_EQ(g.st_Position.z, 0.0f);
            EXPECT_NEAR(g.st_Direction.z, 1.0f, 1e-6f) << "towards the same point of the destination";
            EXPECT_NEAR(std::fabs(g.st_Direction.x) + std::fabs(g.st_Direction.y), 0.0f, 1e-6f);
            EXPECT_EQ(g.f_Length, 1.0f) << "parameter 0";
        }
    }
}

TEST_F(BeamGenTest, ABeamIsAQuadFacingTheEyeFromSourceColourToDestinationColour) {
    MDF_BeamGen beam(Make());
    beam.ul_Mode = 3;
    _MDF_tdst_BeamGen_GenPoint point{{0, 0, 0}, {0, 0, 1}, 0};
    beam.pst_GenPoints = &point;
    beam.ul_NbGenPoints = 1;
    beam.b_OwnsGenPoints = false;
    beam.af_Parameters[0] = 2.0f;
    beam.ul_SourceColour = 0xFF00FF00u;
    beam.ul_DestColour = 0x80402010u;
    ASSERT_EQ(GAO_ModifierBeamGen_CalculateGenPoints(&beam, nullptr, 0, 1), 1u);
    EXPECT_EQ(point.f_Length, 2.0f);
    beam.ul_NbBeamTriangles = 2;
    beam.ul_NbVertices = 4;
    V positions[4];
    uint32_t colours[4];
    GEO_tdst_IndexedTriangle_ triangles[2] = {};
    beam.pst_Positions = positions;
    beam.pul_Colours = colours;
    beam.pst_Triangles = triangles;
    MATH_tdst_Matrix_ eye;
    MATH_SetIdentityMatrix(&eye);
    eye.T = {0, -10, 0};
    GAO_ModifierBeamGen_GenerateGeometry(&beam, &eye, 0.0f, 1);
    // side = normalise((eye - P) x D) x 0.1 = (-0.1, 0, 0) at both ends.
    const V expected[4] = {{0.1f, 0, 0}, {-0.1f, 0, 0}, {0.1f, 0, 2}, {-0.1f, 0, 2}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(positions[i].x, expected[i].x, 1e-6f);
        EXPECT_NEAR(positions[i].y, expected[i].y, 1e-6f);
        EXPECT_NEAR(positions[i].z, expected[i].z, 1e-6f);
    }
    EXPECT_EQ(colours[0], 0xFF00FF00u);
    EXPECT_EQ(colours[1], 0xFF00FF00u);
    EXPECT_EQ(colours[3], 0x80402010u);
    EXPECT_EQ(triangles[0].auw_Index[2], 2);
    EXPECT_EQ(triangles[1].auw_Index[0], 1);
    EXPECT_EQ(triangles[1].auw_Index[2], 3);
    beam.pst_Positions = nullptr;
    beam.pul_Colours = nullptr;
    beam.pst_Triangles = nullptr;
    beam.pst_GenPoints = nullptr;
}

TEST_F(BeamGenTest, TheFrameTableHolds128AndTheBeamTimeRestartsWithoutBeams) {
    GEO_tdst_Object_ mesh{};
    GRO_Struct_Init(&mesh.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
    V points[7];
    std::copy(std::begin(kQuads), std::end(kQuads), points);
    mesh.dst_Point = points;
    mesh.l_NbPoints = 7;
    std::vector<MDF_BeamGen*> beams;
    for (int i = 0; i < 130; ++i) beams.push_back(new MDF_BeamGen(Make()));
    for (MDF_BeamGen* b : beams) b->Unapply(&mesh.st_Id);
    EXPECT_EQ(MDF_g_NbBeamGensToDraw, 128u) << "the rest wait for the next frame";
    m_clock->Update();
    m_device->ClearCalls();
    GAO_ModifierBeamGen_DrawAllBeams();
    EXPECT_EQ(MDF_g_NbBeamGensToDraw, 0u);
    EXPECT_EQ(MDF_gf_BeamGenTime, kStep);
    EXPECT_GE(m_device->Count("DrawTriangles"), 128u) << "one beam quad pair each";
    beams[0]->af_Parameters[0] = 0.0f;
    beams[0]->Unapply(&mesh.st_Id);
    EXPECT_EQ(MDF_g_NbBeamGensToDraw, 0u) << "a length of 0 builds nothing";
    GAO_ModifierBeamGen_DrawAllBeams();
    EXPECT_EQ(MDF_gf_BeamGenTime, 0.0f) << "a frame without beams restarts the time";
    mesh.dst_Point = nullptr;
    for (MDF_BeamGen* b : beams) delete b;
}

class TrailTest : public EffectsRig {
protected:
    MDF_KROV* Trail(OBJ_tdst_GameObject_* owner, uint32_t flags, uint32_t exponent = 3) {
        ObjWriter::Trail t;
        t.flags = flags;
        t.exponent = exponent;
        t.entries = {{0, 0.5f}};
        t.axisMode = 2;  // the width along the gizmo's first row
        return Load<MDF_KROV>(owner, MDF_C_Modifier_KROV, ObjWriter::WriteTrail(t, ObjWriter::Form::Ordinary));
    }
    // One frame: the owner moves to x, is drawn, and the trails are drawn.
    void Frame(MDF_KROV* trail, float x, bool drawn = true) {
        m_clock->Update();
        trail->pst_GO->pst_GlobalMatrix->T.x = x;
        if (drawn) trail->Apply(nullptr);
        (void)GAO_ModifierKROV_DRAW_ALL();
    }
};

TEST_F(TrailTest, ARingOfEightGivesSixteenVerticesAndFourteenTrianglesOrSixtyFourAndFiftySix) {
    struct Case {
        uint32_t flags;
        uint32_t vertices, triangles;
    } cases[] = {{0, 16, 14}, {MDF_C_KROV_Smooth, 64, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        MDF_KROV* trail = Trail(Make(), c.flags);
        for (int f = 0; f < 8; ++f) Frame(trail, static_cast<float>(f));
        const MDF_tdst_MeshSource_ ribbon = GAO_ModifierKROV_BuildRibbon(trail, 0);
        EXPECT_EQ(ribbon.pointCount, c.vertices);
        EXPECT_EQ(ribbon.uvCount, c.vertices);
        EXPECT_EQ(ribbon.triangleCount, c.triangles);
        // No triangle joins the newest sample to the oldest across the seam.
        const uint32_t per = c.vertices / 8;  // vertices a ring sample spans
        const uint32_t oldest = trail->ul_Head * per, newest = (oldest + c.vertices - per) % c.vertices;
        for (uint32_t t = 0; t < ribbon.triangleCount; ++t) {
            bool hasOldest = false, hasNewest = false;
            for (uint16_t i : ribbon.triangles[t].auw_Index) {
                hasOldest |= i / 2 * 2 == oldest;
                hasNewest |= i / 2 * 2 == newest;
            }
            EXPECT_FALSE(hasOldest && hasNewest && per == 2) << t;
        }
    }
}

TEST_F(TrailTest, TheRingCollapsesOnItsGizmoAfterAFrameUndrawnAndGrowsOneSampleAFrame) {
    MDF_KROV* trail = Trail(Make(), 0);
    const auto xs = [trail] {
        std::vector<float> out;
        for (uint32_t i = 0; i < 8; ++i) out.push_back(trail->pst_Memory[i].st_Edge[0].x);
        return out;
    };
    Frame(trail, 3.0f);
    EXPECT_EQ(xs(), std::vector<float>(8, 3.0f)) << "the first draw collapses the ring";
    Frame(trail, 4.0f);
    Frame(trail, 5.0f);
    std::vector<float> grown = xs();
    EXPECT_EQ(std::count(grown.begin(), grown.end(), 3.0f), 6);
    EXPECT_EQ(std::count(grown.begin(), grown.end(), 4.0f), 1);
    EXPECT_EQ(std::count(grown.begin(), grown.end(), 5.0f), 1);
    EXPECT_EQ(trail->pst_Memory[0].st_Edge[1].x - trail->pst_Memory[0].st_Edge[0].x, 0.5f) << "edge 1 a width along the row";
    Frame(trail, 9.0f, false);
    Frame(trail, 7.0f);
    EXPECT_EQ(xs(), std::vector<float>(8, 7.0f)) << "continuity broken: collapsed again";
}

TEST_F(TrailTest, ATrailAppliedInTwoViewsIsDrawnOnce) {
    MDF_KROV* trail = Trail(Make(), 0);
    trail->Apply(nullptr);
    trail->Apply(nullptr);
    m_device->ClearCalls();
    EXPECT_EQ(GAO_ModifierKROV_DRAW_ALL(), 1);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 1u) << "one ribbon";
    EXPECT_EQ(KROV_STACK_PTR, 0u);
}

TEST_F(TrailTest, RecordsOfOldVersionsTakeTheirDefaultsAndUndrawableRingsAreRefused) {
    OBJ_tdst_GameObject_* owner = Make();
    struct Case {
        uint32_t version, flags, exponent;
        bool loads;
        uint32_t keptExponent, keptFlags;
    } cases[] = {
        {4, 0x40, 0, true, 3, 0x80 | 0x08},  // exponent 3 and scrolling; 0x40 dropped, 0x08 set
        {0, 0, 0, true, 3, 0x80 | 0x08},
        {6, 0, 5, true, 5, 0x08},
        {6, 0, 6, false, 0, 0},     // 2^6 samples pass the shared scratch
        {6, 0x80, 1, false, 0, 0},  // scrolling divides by 2^s - 2
        {7, 0, 3, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version * 100 + c.exponent);
        ObjWriter::Trail t;
        t.version = c.version;
        t.flags = c.flags;
        t.exponent = c.exponent;
        t.entries = {{1, 2.0f}};
        std::vector<uint8_t> bytes = ObjWriter::WriteTrail(t, ObjWriter::Form::Ordinary);
        MDF_KROV trail(owner, nullptr);
        const uint32_t used = trail.Load(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(used <= bytes.size(), c.loads);
        if (!c.loads) continue;
        EXPECT_EQ(trail.ul_Exponent, c.keptExponent);
        EXPECT_EQ(trail.ul_TrailFlags, c.keptFlags);
        if (c.version == 0) {
            EXPECT_EQ(trail.ul_AxisMode, 0u);
            EXPECT_EQ(trail.f_Period, 0.0f);
        }
    }
}

}  // namespace
}  // namespace fxtest
