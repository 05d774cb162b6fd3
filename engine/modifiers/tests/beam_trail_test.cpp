// The beam generator's gen point patterns and quads, its frame table and
// beam time, and the bone trail's ring: the ribbon's size with and without
// subdivision, the collapse after an undrawn frame, one draw per frame,
// and its record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modifiers/mdf_krov.h"
#include "engine/modifiers/tests/effects_rig.h"
#include "render/model/gdi_hooks.h"
#include "render/model/light.h"
#include "tools/object/effects_writer.h"

namespace fxtest {
namespace {

using V = MATH_tdst_Vector_;

// A recording device that also notes the device's state words and the fog
// it was asked for when each object's draw begins.
class StateDevice : public GDI_RecordingDevice {
public:
    // One entry for each object draw. The draw functions change the device's words again before
    // they return, so the values in force during a draw can only be seen in a copy taken at its
    // start.
    struct Seen {
        uint32_t renderFlags, objectFlags;
        uintptr_t fog;
    };
    void BeforeDrawObject() override {
        seen.push_back({ul_RenderFlags, ul_CurrentObjectFlags, fog});
        GDI_RecordingDevice::BeforeDrawObject();
    }
    // The fog is noted on the way through, and the base class still answers the request. The last
    // value stays in fog until a test writes 0, which a case that expects no request has to do
    // first.
    uintptr_t Request(uint32_t id, uintptr_t parameter) override {
        if (id == GDI_Cul_Request_SetFog) fog = parameter;
        return GDI_RecordingDevice::Request(id, parameter);
    }
    std::vector<Seen> seen;
    uintptr_t fog = 0;
};

// Source quadrilateral in z = 0, destination in z = 1, both the unit square.
const V kQuads[7] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};

class BeamGenTest : public EffectsRig {};

// Both quadrilaterals are unit squares with their edges along x and y, so a point's (u, v) can be
// read straight off its position, and each direction is plain +z. The expected lists also fix the
// order: the second index, counted by B, runs fastest.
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
    // The grid of A = 2 and B = 3 has u = 1/3, 2/3 and v = 1/4, 1/2, 3/4, six points. The checker
    // keeps (0,0), (0,2), (1,1), (2,0) and (2,2) of its 3 by 3. The disc spreads its indices from
    // edge to edge, 0, 1/2, 1, so the corners fall outside the circle; a single row has no such
    // spread and sits at 1/2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MDF_BeamGen beam(Make());
        beam.ul_Mode = c.mode;
        beam.l_A = c.a;
        beam.l_B = c.b;
        // A wrong count has to end the test, since the loop below indexes pst_GenPoints by the
        // expected number. For the cases without points this is the whole check.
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
    // Mode 3 works from the point already in the generator: no mesh points are passed, the count
    // stays 1, and f_Length goes from 0 to the 2.0 of parameter 0.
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
    // At the source, eye - P is (0, -10, 0) and D is (0, 0, 1); the cross product (-10, 0, 0)
    // normalises to (-1, 0, 0). At the far end, z = 2 by direction times length, eye - P is (0,
    // -10, -2) and the product is the same, so the quad keeps its width. Even vertices are P minus
    // side, odd ones P plus side.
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
    // The arrays and the point were declared after the beam and so are gone before its destructor
    // runs; the generator must hold no pointer to them by then.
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
    // Unapply is what puts a generator into the table. Without a length it adds nothing, so the
    // next DrawAllBeams is a frame without beams and sets the time back to 0 from the kStep it had
    // reached.
    beams[0]->af_Parameters[0] = 0.0f;
    beams[0]->Unapply(&mesh.st_Id);
    EXPECT_EQ(MDF_g_NbBeamGensToDraw, 0u) << "a length of 0 builds nothing";
    GAO_ModifierBeamGen_DrawAllBeams();
    EXPECT_EQ(MDF_gf_BeamGenTime, 0.0f) << "a frame without beams restarts the time";
    mesh.dst_Point = nullptr;
    for (MDF_BeamGen* b : beams) delete b;
}

// Two bones in the owner's space, at (1, 0, 0) and (0, 2, 0), and a skin
// whose lists weigh both with the identity as bind matrix.
struct TwoBoneSkin {
    // With identity bind matrices and bones that only translate, a skinned point is the weighted
    // sum of the point moved by each bone. The tables point into this object, so it must not be
    // copied or moved.
    TwoBoneSkin() {
        for (int b = 0; b < 2; ++b) {
            MATH_SetIdentityMatrix(&bones[b]);
            MATH_SetIdentityMatrix(&lists[b].st_FlashedMatrix);
            lists[b].uw_IndexOfMatrix = static_cast<uint16_t>(b);
            lists[b].us_NbOfPonderatedVertices = 1;
            table[b] = &lists[b];
        }
        bones[0].T = {1, 0, 0};
        bones[1].T = {0, 2, 0};
        group.l_NbBones = 2;
        group.p_Bones = bones;
        skin.NumberPdrtLists = 2;
        skin.pp_PdrtLst = table;
        GRO_Struct_Init(&mesh.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
        mesh.p_SKN_Objectponderation = &skin;
        saved = GRO_g_ObjectAccess;
        // The hook is a plain function pointer whose lambda can capture nothing, so the group
        // reaches it through a static. Two of these rigs alive at once would share the later one's
        // group.
        s_group = &group;
        GRO_g_ObjectAccess.pfn_GetBoneGroup = [](OBJ_tdst_GameObject_*) { return s_group; };
        GRO_g_ObjectAccess.pfn_GetIdentityFlags = nullptr;
        GRO_g_ObjectAccess.pfn_GetVisu = nullptr;
    }
    ~TwoBoneSkin() {
        GRO_g_ObjectAccess = saved;
        mesh.p_SKN_Objectponderation = nullptr;
    }
    MATH_tdst_Matrix_ bones[2];
    GEO_tdst_PonderationList_ lists[2]{};
    GEO_tdst_PonderationList_* table[2];
    GEO_tdst_BoneGroup_ group{};
    GEO_tdst_ObjectPonderation_ skin{};
    GEO_tdst_Object_ mesh{};
    GRO_tdst_ObjectAccess_ saved;
    static inline GEO_tdst_BoneGroup_* s_group = nullptr;
};

TEST_F(BeamGenTest, SkinnedBeamsLeaveTheSkinsPointsAwayFromTheirTarget) {
    TwoBoneSkin rig;
    OBJ_tdst_GameObject_* owner = Make();
    OBJ_tdst_GameObject_* target = Make(0, {0, 0, 5});
    MDF_BeamGen beam(owner);
    beam.ul_Mode = 4;
    MDF_tdst_BeamGen_SkinPoint_ points[3] = {
        {{0, 0, 1}, {0, 0, 0, 0}, {255, 0, 0, 0}},
        {{0, 0, 0}, {0, 1, 0, 0}, {51, 204, 0, 0}},
        {{0, 0, 0}, {5, 1, 0, 0}, {255, 255, 0, 0}},  // bone 5: past the skeleton, counts for nothing
    };
    beam.pst_Skin = points;
    beam.ul_SkinCount = 3;
    beam.pst_Target = target;
    // First point: bone 0 at full weight moves (0, 0, 1) by (1, 0, 0). Second: 51/255 = 0.2 of (1,
    // 0, 0) plus 204/255 = 0.8 of (0, 2, 0) gives (0.2, 1.6, 0). Third: bone 5 is dropped, and
    // bone 1 at 255 gives (0, 2, 0).
    const V positions[3] = {{1, 0, 1}, {0.2f, 1.6f, 0}, {0, 2, 0}};
    struct Case {
        uint32_t options, bone;
        OBJ_tdst_GameObject_* drawn;
        V target;
        const char* why;
    } cases[] = {
        {0x2, 0, nullptr, {0, 0, 5}, "bit 1: the target object, in the owner's space"},
        {0x1 | 0x2, 0, owner, {1, 0, 0}, "bit 0 first: bone 0 of the drawn object's skeleton"},
        {0x1, 7, owner, {1, 0, 0}, "bone 7 past the skeleton: the target point stays"},
    };
    // The order of the cases matters, because they share one beam. The third has a bone past the
    // skeleton and bit 1 clear, so it keeps the target (1, 0, 0) that the second one found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // In mode 4 l_B is no row count: its low bits are options and the bone number starts at
        // bit 16, so bone 7 with bit 0 is 0x70001.
        beam.l_B = static_cast<int32_t>(c.options | c.bone << 16);
        ASSERT_EQ(GAO_ModifierBeamGen_CalculateSkinnedGenPoints(&beam, &rig.mesh, c.drawn), 3u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const _MDF_tdst_BeamGen_GenPoint& g = beam.pst_GenPoints[i];
            EXPECT_NEAR(g.st_Position.x, positions[i].x, 1e-5f);
            EXPECT_NEAR(g.st_Position.y, positions[i].y, 1e-5f);
            EXPECT_NEAR(g.st_Position.z, positions[i].z, 1e-5f);
            V away{positions[i].x - c.target.x, positions[i].y - c.target.y, positions[i].z - c.target.z};
            MATH_NormalizeEqualAnyVector(&away);
            EXPECT_NEAR(g.st_Direction.x, away.x, 1e-5f);
            EXPECT_NEAR(g.st_Direction.y, away.y, 1e-5f);
            EXPECT_NEAR(g.st_Direction.z, away.z, 1e-5f);
            EXPECT_EQ(g.f_Length, 1.0f) << "parameter 0";
        }
    }
    beam.l_B = 0;
    EXPECT_EQ(GAO_ModifierBeamGen_CalculateSkinnedGenPoints(&beam, &rig.mesh, owner), 0u)
        << "no target and no second data block: nothing is built";
    beam.pst_Skin = nullptr;
}

TEST_F(BeamGenTest, TheBeamDrawAsksForTheFogAndSetsItsRenderFlagsOnlyWhileItDraws) {
    GEO_tdst_Object_ mesh{};
    GRO_Struct_Init(&mesh.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
    StateDevice device;
    // The test made this device itself, so it sets up the matrix stack before making it current.
    // The rig's device has to be current again before this one goes out of scope.
    SOFT_l_MatrixStack_Init(&device.st_MatrixStack);
    GDInterface::SetCurrent(&device);
    struct Case {
        bool visualKeeps;  // the owner has a visual with draw-mask bit 0x4000
        int32_t cameraFog;
        const char* why;
    } cases[] = {
        {false, 3, "no visual: 0x4000 cleared; the camera's fog"},
        {true, -1, "a visual with 0x4000 keeps it; no fog asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OBJ_tdst_GameObject_* owner = Make(c.visualKeeps ? OBJ_C_IdentityFlag_Visu : 0);
        if (c.visualKeeps) owner->pst_Base->pst_Visu->ul_DrawMask |= 0x4000;
        auto* beam = new MDF_BeamGen(owner);
        beam->ul_Mode = 3;
        beam->pst_GenPoints = static_cast<_MDF_tdst_BeamGen_GenPoint*>(_MEM_p_Alloc(sizeof(_MDF_tdst_BeamGen_GenPoint), "test"));
        *beam->pst_GenPoints = {{0, 0, 0}, {0, 0, 1}, 1.0f};
        beam->ul_NbGenPoints = 1;
        beam->Unapply(&mesh.st_Id);
        ASSERT_EQ(MDF_g_NbBeamGensToDraw, 1u);
        LIGHT_gul_CameraFog = c.cameraFog;
        device.seen.clear();
        device.fog = 0;
        device.ul_RenderFlags = 0x4000 | 0x1;
        device.ul_CurrentObjectFlags = 0x2 | 0x4;
        GAO_ModifierBeamGen_DrawAllBeams();
        ASSERT_FALSE(device.seen.empty());
        const StateDevice::Seen& during = device.seen.front();
        EXPECT_EQ(during.renderFlags & 0x848u, 0x848u) << "0x800, 0x8 and 0x40 set";
        EXPECT_EQ((during.renderFlags & 0x4000u) != 0, c.visualKeeps);
        EXPECT_EQ(during.objectFlags & 0x6u, 0x4u) << "state bit 0x2 cleared, the others kept";
        // A camera fog of 0 or more is an index into the blended table, and the request carries
        // the address of that entry, here 3. With -1, fog keeps the 0 written before the draw.
        EXPECT_EQ(during.fog, c.cameraFog >= 0 ? reinterpret_cast<uintptr_t>(&LIGHT_gst_BlendedFogTable[3]) : 0u);
        EXPECT_EQ(device.ul_RenderFlags, 0x4001u) << "the render flags come back";
        delete beam;
    }
    LIGHT_gul_CameraFog = -1;
    GDInterface::SetCurrent(m_device);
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
        // Time moves first, then the owner, then Apply queues the trail for the draw. With drawn
        // false the clock still advances and the queue is still run, so the trail sees a gap.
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
        // The first frame fills all eight slots with x = 0 and the next seven replace one slot
        // each, so the ring ends with eight different positions. Two edges a sample make 16
        // vertices, and seven gaps of two triangles make 14; smoothing cuts each gap into four, 4
        // x 14 = 56.
        for (int f = 0; f < 8; ++f) Frame(trail, static_cast<float>(f));
        const MDF_tdst_MeshSource_ ribbon = GAO_ModifierKROV_BuildRibbon(trail, 0);
        EXPECT_EQ(ribbon.pointCount, c.vertices);
        EXPECT_EQ(ribbon.uvCount, c.vertices);
        EXPECT_EQ(ribbon.triangleCount, c.triangles);
        // No triangle joins the newest sample to the oldest across the seam.
        const uint32_t per = c.vertices / 8;  // vertices a ring sample spans
        // ul_Head is the slot of the oldest sample, and the newest sits just before it round the
        // ring. Adding the vertex count before taking per away keeps the unsigned value from
        // passing below 0: with head 0 and 16 vertices it is (0 + 16 - 2) % 16 = 14.
        const uint32_t oldest = trail->ul_Head * per, newest = (oldest + c.vertices - per) % c.vertices;
        for (uint32_t t = 0; t < ribbon.triangleCount; ++t) {
            bool hasOldest = false, hasNewest = false;
            for (uint16_t i : ribbon.triangles[t].auw_Index) {
                // i / 2 * 2 is the first vertex of the pair i belongs to, 5 becoming 4. A pair is
                // a whole sample only when per is 2, hence that condition in the expectation after
                // the loop.
                hasOldest |= i / 2 * 2 == oldest;
                hasNewest |= i / 2 * 2 == newest;
            }
            EXPECT_FALSE(hasOldest && hasNewest && per == 2) << t;
        }
    }
}

TEST_F(TrailTest, TheRingCollapsesOnItsGizmoAfterAFrameUndrawnAndGrowsOneSampleAFrame) {
    MDF_KROV* trail = Trail(Make(), 0);
    // Reads the slots in storage order, not by age, so the checks on the grown ring count values:
    // eight at 3, less the two replaced by 4 and 5, leaves 6.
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
    // The owner goes to 9 without being drawn. After the next draw, at 7, the ring must hold
    // neither that position nor the old samples, or the ribbon would stretch across the gap.
    Frame(trail, 9.0f, false);
    Frame(trail, 7.0f);
    EXPECT_EQ(xs(), std::vector<float>(8, 7.0f)) << "continuity broken: collapsed again";
}

TEST_F(TrailTest, ATrailAppliedInTwoViewsIsDrawnOnce) {
    MDF_KROV* trail = Trail(Make(), 0);
    // No clock step separates the two calls, so both belong to one frame and the second must not
    // queue the trail again.
    trail->Apply(nullptr);
    trail->Apply(nullptr);
    m_device->ClearCalls();
    EXPECT_EQ(GAO_ModifierKROV_DRAW_ALL(), 1);
    EXPECT_EQ(m_device->Count("DrawTriangles"), 1u) << "one ribbon";
    EXPECT_EQ(KROV_STACK_PTR, 0u);
}

TEST_F(TrailTest, TheTrailsDrawWithStateBitTwoAndRenderFlag0x800AndClearThemAfter) {
    MDF_KROV* trail = Trail(Make(), 0);
    StateDevice device;
    SOFT_l_MatrixStack_Init(&device.st_MatrixStack);
    GDInterface::SetCurrent(&device);
    // 0x400 and 0x4 start set and 0x2 clear. After the draw 0x4 alone is left: 0x2 is taken away
    // again and 0x400 is not put back, whereas the render flags return to the 0x1 they began with.
    device.ul_CurrentObjectFlags = 0x400 | 0x4;
    device.ul_RenderFlags = 0x1;
    trail->Apply(nullptr);
    EXPECT_EQ(GAO_ModifierKROV_DRAW_ALL(), 1);
    ASSERT_FALSE(device.seen.empty());
    EXPECT_EQ(device.seen.front().objectFlags & 0x406u, 0x6u) << "0x400 cleared, 0x2 set, 0x4 kept";
    EXPECT_EQ(device.seen.front().renderFlags, 0x801u);
    EXPECT_EQ(device.ul_CurrentObjectFlags, 0x4u);
    EXPECT_EQ(device.ul_RenderFlags, 0x1u);
    GDInterface::SetCurrent(m_device);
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
    // Versions 0 and 4 are written with exponent 0 and load with 3, while version 6 keeps its own.
    // Exponent 5, a ring of 32, still loads; scrolling with exponent 1 is refused because 2^1 - 2
    // is 0.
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
        // Load reports a refusal by returning more than the size it was given.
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
