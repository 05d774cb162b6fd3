// The collision pass through the engine's per-world order (dynamics, the
// pass, sticking, impulses, old matrices) on small worlds built in code:
// a sphere dropped on a floor, a wall slide with and without rebound, a
// pinch that ends sent back after six rounds, sticking to a moving
// platform, two bodies exchanging speeds, the report cap, and the
// arbitration of one round's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/physics/col_pass.h"
#include "engine/physics/dyn.h"
#include "engine/physics/dyn_col.h"
#include "engine/testing/col_sphere_zone.h"
#include "engine/physics/snp.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "tools/collision/collision_writer.h"

namespace col_pass_test {

using V = MATH_tdst_Vector_;
// One sixtieth of a second per turn, given to the clock in SetUp. Expected distances follow from
// it: a speed of 2 covers about 0.033 in one Step.
constexpr float kDt = 1.0f / 60.0f;
// Status bits shared by every object the helpers build. kMoving is added for actors and for
// supports that a test shifts by hand.
constexpr uint32_t kRegistered = 0x1 | 0x80 | 0x40000;
constexpr uint32_t kMoving = 0x100000;

// Bounds are relative to the object's position, which is why the same kFloorBox serves a floor
// placed at y = 0 or at y = 20.
struct Box {
    V min, max;
};

// Holds one small world and the engine modules it needs. A test builds its objects with Support
// and Actor, then either calls Step and reads positions, speeds and reports, or writes reports by
// hand and calls one collision function directly. The helpers record the objects they create, so
// tests never free anything themselves.
class ColPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        // The clock is created only when the process has none yet. m_clock stays null otherwise,
        // so TearDown destroys just the clock that this fixture made.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        CTimeManager::GetInstance()->SetDT(kDt);
        CTimeManager::GetInstance()->SetWorldSpeedFactor(1.0f);
        DYN_InitModule();
        COL_InitModule();
        m_snp = std::make_unique<SnP::Manager>();
        // The static pointer does not own the manager; m_snp does. TearDown therefore clears the
        // pointer before it resets m_snp.
        SnP::Manager::sm_pInstance = m_snp.get();
        EOT_SetOfEOT_Init(&m_world.st_EOT);
        m_world.pst_Reports = _MEM_p_Alloc(WOR_C_ReportBytes, "test");
        std::memset(m_world.pst_Reports, 0, WOR_C_ReportBytes);
    }
    void TearDown() override {
        // Objects go first, while the filing sets, the SnP manager and the collision and dynamics
        // modules they were registered with still exist. The rest is then closed roughly in the
        // reverse of SetUp.
        for (OBJ_tdst_GameObject_* o : m_objects) {
            COL_Free(o);
            OBJ_GameObject_Remove(o, 0);
        }
        EOT_SetOfEOT_Close(&m_world.st_EOT);
        _MEM_Free(m_world.pst_Reports);
        SnP::Manager::sm_pInstance = nullptr;
        m_snp.reset();
        COL_CloseModule();
        DYN_CloseModule();
        m_clock.reset();
        m_session.Stop();
    }

    OBJ_tdst_GameObject_* Object(uint32_t identity, const V& at, const Box& bv, uint32_t status) {
        OBJ_tdst_GameObject_* o =
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | identity);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        o->ul_StatusAndControlFlags = status;
        const float words[6] = {bv.min.x, bv.min.y, bv.min.z, bv.max.x, bv.max.y, bv.max.z};
        // The bounding data is two boxes of six floats, each laid out as min then max. Both get
        // the same values: min.x goes to words 0 and 6, max.z to words 5 and 11.
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = o->pst_BV[6 + k] = words[k];
        m_objects.push_back(o);
        return o;
    }

    // Gives the object a map of one cob (neighbours computed for triangles).
    void AddMap(OBJ_tdst_GameObject_* o, const ColWriter::Cob& w) {
        // The flag is set here and not at creation, so that an object which already exists, such
        // as an actor with a sphere zone, can be given a map as well.
        o->ul_IdentityFlags |= OBJ_C_IdentityFlag_ColMap;
        const ColWriter::Bytes bytes = ColWriter::WriteCob(w, ColWriter::Form::Ordinary);
        // Each cob gets a fresh key, the first being 0x101, so two maps in one test never share a
        // key even when their shapes are equal.
        COL_tdst_Cob_* cob = COL_LoadCob(++m_key, reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
        // A failed ASSERT returns from this helper only; the calling test goes on, with the
        // failure recorded.
        ASSERT_NE(cob, nullptr);
        cob->uw_NbOfInstances = 1;
        COL_ComputeProximity(cob);
        COL_AllocColMap(o);
        COL_tdst_ColMap_* map = COL_pst_GetColMap(o);
        // The pointer array has room for COL_C_MaxCobs entries, but only slot 0 is filled.
        // uc_NbOfCob must agree with the filled slots, since the others are left uninitialised.
        map->dpst_Cob = static_cast<COL_tdst_Cob_**>(_MEM_p_Alloc(sizeof(COL_tdst_Cob_*) * COL_C_MaxCobs, "test"));
        map->dpst_Cob[0] = cob;
        map->uc_NbOfCob = 1;
        EOT_File(&m_world.st_EOT.st_ColMap, o, 0, EOT_Filing::kChecked);
    }

    // A support has a map but no dynamics and no zone, so it changes place only when a test writes
    // its matrix.
    OBJ_tdst_GameObject_* Support(const ColWriter::Cob& w, const V& at, const Box& bv, bool moving = false) {
        OBJ_tdst_GameObject_* o = Object(0, at, bv, kRegistered | (moving ? kMoving : 0u));
        AddMap(o, w);
        m_snp->AddObject(o, 1);
        return o;
    }

    // An actor with one sphere zone at its pivot and dynamics (mass 1).
    OBJ_tdst_GameObject_* Actor(const V& at, float radius, uint32_t dynFlags, const V& speed = {0, 0, 0}) {
        // The box reaches 0.1 past the sphere on every side: radius 0.5 gives bounds of -0.6 to
        // 0.6.
        const float e = radius + 0.1f;
        OBJ_tdst_GameObject_* o = Object(OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_Dyna, at,
                                         {{-e, -e, -e}, {e, e, e}}, kRegistered | kMoving | OBJ_C_StatusFlag_Detection);
        COL_AllocDetectionList(o);
        (void)COL_TestSphereInstance(o, radius);
        DYN_tdst_Dyna_* d = OBJ_pst_GetDynaStruct(o);
        DYN_Dyna_Init(d, dynFlags, 1.0f, DYN_C_NoLimit, DYN_C_NoLimit, &speed, &o->pst_GlobalMatrix->T);
        // Friction is zeroed so that it cannot eat into the speeds the tests expect. The null test
        // lets an actor be built with flags that give it no forces record.
        if (d->pst_Forces != nullptr) d->pst_Forces->af_Friction[0] = 0.0f;
        EOT_File(&m_world.st_EOT.st_ZDM, o, 0, EOT_Filing::kChecked);
        EOT_File(&m_world.st_EOT.st_Dyna, o, 0, EOT_Filing::kChecked);
        m_snp->AddObject(o, 1);
        return o;
    }

    // One turn of the world in the engine's order.
    void Step() {
        // The SnP update runs once, ahead of the first turn, so build all objects before the first
        // Step. Later turns run without it, even after a platform has been shifted by hand.
        if (!m_started) m_snp->Update(1);
        m_started = true;
        // The order matters. Dynamics moves the bodies, the pass compares the new matrices with
        // the old ones and corrects the positions, and sticking and impulses follow. The old
        // matrices are updated last: done before the pass, that would make each move zero and
        // leave nothing to sweep.
        DYN_MainCall(&m_world);
        COL_MainCall(&m_world);
        COL_ComputeSticking(&m_world);
        REC_MainCall(&m_world, 0);
        COL_UpdateOldMatrix(&m_world);
    }

    COL_tdst_Report_* Reports() { return COL_pst_Reports(&m_world); }
    // Reports of the actor with every flag of `all` and none of `none`.
    uint32_t Count(OBJ_tdst_GameObject_* a, uint32_t all, uint32_t none) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < m_world.ul_NbReports; ++i) {
            const COL_tdst_Report_& r = Reports()[i];
            // Only reports with the object as pst_A count; those where it is the touched pst_B do
            // not. With `all` equal to 0 the flag test passes for every report.
            if (r.pst_A == a && (r.ul_Flag & all) == all && (r.ul_Flag & none) == 0) ++n;
        }
        return n;
    }
    static DYN_tdst_Dyna_* Dyna(OBJ_tdst_GameObject_* o) { return OBJ_pst_GetDynaStruct(o); }
    static V Speed(OBJ_tdst_GameObject_* o) {
        V v;
        DYN_GetSpeedVector(Dyna(o), &v);
        return v;
    }
    // Returns a reference into the global matrix. Writing through it moves the object at once and
    // leaves the old matrix alone, so the next Step sees the shift as a move.
    static V& At(OBJ_tdst_GameObject_* o) { return o->pst_GlobalMatrix->T; }

    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::unique_ptr<SnP::Manager> m_snp;
    WOR_tdst_World_ m_world{};
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    uint32_t m_key = 0x100;
    bool m_started = false;
};

const Box kFloorBox{{-2, -2, -0.1f}, {2, 2, 0.1f}};
// Despite the name, these flags mark reports that do not push. Passed to Count as `none`, the mask
// leaves the reports that really moved the actor.
constexpr uint32_t kPushing = COL_Cul_Ignored | COL_Cul_ReportOnly | COL_Cul_Shallow;

// The sphere's lowest point starts at 0.8 - 0.5 = 0.3 above the floor. Under gravity 10 that takes
// about sqrt(0.06) = 0.245 s, or 15 frames, so most of the 60 frames check that it stays at rest.
TEST_F(ColPassTest, ASphereDroppedOnAFloorRestsWithOneFloorReportAndNoVerticalMomentum) {
    Support(ColWriter::GridCob(4, 1.0f), {0, 0, 0}, kFloorBox);
    OBJ_tdst_GameObject_* a = Actor({0.1f, 0.2f, 0.8f}, 0.5f, DYN_C_Flag_Computed | DYN_C_Flag_Forces);
    Dyna(a)->pst_Forces->st_Gravity = {0, 0, -10};
    int landed = -1;
    for (int frame = 0; frame < 60; ++frame) {
        Step();
        // Only the first frame with a report is examined in detail. The value -1 means not landed
        // yet, and the assertion after the loop turns a sphere that never landed into a failure.
        if (landed < 0 && m_world.ul_NbReports != 0) {
            landed = frame;
            SCOPED_TRACE("the landing frame");
            EXPECT_EQ(Count(a, COL_Cul_Floor, kPushing), 1u) << "the floor pushes once, whatever triangles it touched";
            EXPECT_EQ(Count(a, COL_Cul_Wall, 0), 0u);
            EXPECT_NE(COL_Report_CollideType(&m_world, a, COL_Cul_Floor), 0);
            // The push leaves the zone 1e-5 clear of the floor.
            EXPECT_NEAR(At(a).z, 0.5f + 1e-5f, 2e-6f);
        }
    }
    ASSERT_GE(landed, 0) << "the sphere never met the floor";
    EXPECT_NEAR(At(a).z, 0.5f + 1e-5f, 2e-6f) << "it stays where it landed";
    EXPECT_FLOAT_EQ(At(a).x, 0.1f);
    EXPECT_FLOAT_EQ(Dyna(a)->st_Momentum.z, 0.0f);
    const float rested = At(a).z;
    Step();
    // The comparison is exact on purpose: a tolerance would hide a small drift that adds up over
    // many frames.
    EXPECT_EQ(At(a).z, rested) << "a resting actor is put back exactly";
}

// The sphere's edge starts at 0.49 + 0.5 = 0.99, just short of the face at x = 1. One turn at
// speed 2 carries it to about 1.023, so a single Step is enough to make contact.
TEST_F(ColPassTest, AWallSlideKeepsItsTangentialSpeedAndReboundOneReversesIt) {
    struct Row {
        float rebound;
        float expectedX;
        const char* why;
        OBJ_tdst_GameObject_* actor;
    };
    // Each row's actor meets its own wall, far from the other row's; the
    // wall's face looking at the actor is x = 1 (outward normal -x).
    Row rows[] = {{0.0f, 0.0f, "rebound 0: the normal speed is lost", nullptr},
                  {1.0f, -2.0f, "rebound 1: the normal speed is reversed", nullptr}};
    for (int i = 0; i < 2; ++i) {
        // Rows lie 20 apart in y while each wall spans 6, so both cases share one pass without
        // touching each other.
        const float y = 20.0f * float(i);
        Support(ColWriter::BoxMeshCob({1, y - 3, -3}, {3, y + 3, 3}), {0, 0, 0}, {{1, y - 3, -3}, {3, y + 3, 3}});
        rows[i].actor = Actor({0.49f, y, 0}, 0.5f, DYN_C_Flag_Computed | DYN_C_Flag_Col, {2.0f, 3.0f, 0});
        // Needs the record that DYN_C_Flag_Col provides. Only the rebound differs between the
        // rows; the other three values stay at 1.
        DYN_ColInit(Dyna(rows[i].actor)->pst_Col, rows[i].rebound, 1.0f, 1.0f, 1.0f);
    }
    Step();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        OBJ_tdst_GameObject_* a = row.actor;
        ASSERT_EQ(Count(a, COL_Cul_Wall | COL_Cul_Static, kPushing), 1u) << "coplanar triangles push once";
        const V v = Speed(a);
        EXPECT_FLOAT_EQ(v.y, 3.0f) << "tangential speed kept";
        EXPECT_NEAR(v.x, row.expectedX, 1e-5f);
        // Pushed out to 1e-5 from the face, then nudged 0.005 off it.
        EXPECT_NEAR(At(a).x, 1.0f - 0.5f - 1e-5f - 0.005f, 1e-5f);
    }
}

// The wall faces at x = -0.4 and 0.4 each overlap the sphere by 0.1 at the start. A push out of
// one goes deeper into the other, so the rounds can never settle and have to be cut off.
TEST_F(ColPassTest, APinchedActorIsSentBackAfterTheSixthRoundHorizontallyOnlyAgainstWalls) {
    struct Row {
        bool floor;
        const char* why;
        OBJ_tdst_GameObject_* actor;
        V before;
    };
    // Both in one pass: a pinch ends the round for its own actor only.
    Row rows[] = {{false, "walls only: the height the rounds left is kept", nullptr, {}},
                  {true, "with a floor report: back to the old position entirely", nullptr, {}}};
    for (int i = 0; i < 2; ++i) {
        // Two walls 0.8 apart: a sphere of radius 0.5 fits nowhere between them.
        const float y = 20.0f * float(i);
        // The supports sit at the origin, so the mesh corners and the box are written in world
        // coordinates, with the row's y included.
        Support(ColWriter::BoxMeshCob({-3, y - 3, -3}, {-0.4f, y + 3, 3}), {0, 0, 0}, {{-3, y - 3, -3}, {-0.4f, y + 3, 3}});
        Support(ColWriter::BoxMeshCob({0.4f, y - 3, -3}, {3, y + 3, 3}), {0, 0, 0}, {{0.4f, y - 3, -3}, {3, y + 3, 3}});
        // At z = -0.45 the floor already overlaps the sphere, whose lowest point is at -0.5, so
        // the row gets a floor contact from the start.
        if (rows[i].floor) Support(ColWriter::GridCob(4, 1.0f), {0, y, -0.45f}, kFloorBox);
        // Falling onto the floor, or rising where there is none.
        rows[i].actor = Actor({0, y, 0}, 0.5f, DYN_C_Flag_Computed, {0, 3.0f, rows[i].floor ? -0.6f : 0.6f});
        // Copied before the Step, because At refers to the live matrix that the pass is about to
        // change.
        rows[i].before = At(rows[i].actor);
    }
    Step();
    // The counter keeps the number of the round on which the loop stopped, which shows that the
    // pinch used up all of its rounds.
    EXPECT_EQ(COL_uc_RecomputingLoop, 6);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        OBJ_tdst_GameObject_* a = row.actor;
        EXPECT_NEAR(At(a).x, row.before.x, 1e-6f);
        EXPECT_NEAR(At(a).y, row.before.y, 1e-6f) << "sent back to its old position";
        EXPECT_NE(COL_Report_CollideType(&m_world, a, 0x10000), 0) << "state 0x2: sent back";
        if (row.floor)
            EXPECT_NEAR(At(a).z, row.before.z, 1e-6f);
        else
            EXPECT_GT(std::fabs(At(a).z - row.before.z), 0.01f) << "the pinch's pushes moved it vertically too";
    }
}

// The probe follows the record's direction; a record without one (as every
// loaded record is) probes along its gravity, else down.
TEST_F(ColPassTest, AnActorSticksToAPlatformMovingUnderItAlongItsProbe) {
    struct Row {
        V direction;
        V gravity;
        bool sticks;
        const char* why;
        OBJ_tdst_GameObject_* platform;
        OBJ_tdst_GameObject_* actor;
    };
    // A direction of zero length means that none is set, and the gravity then decides. The last
    // row points the gravity upward, so its probe looks away from the platform and finds nothing.
    Row rows[] = {{{0, 0, -1}, {0, 0, 0}, true, "its own direction, down", nullptr, nullptr},
                  {{0, 0, 0}, {0, 0, 0}, true, "no direction, no gravity: down", nullptr, nullptr},
                  {{0, 0, 0}, {0, 0, -9.81f}, true, "no direction: along its gravity, down", nullptr, nullptr},
                  {{0, 0, 0}, {0, 0, 9.81f}, false, "no direction: along its gravity, away from the platform",
                   nullptr, nullptr}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        Row& row = rows[i];
        const float y = 20.0f * float(i);
        row.platform = Support(ColWriter::GridCob(4, 1.0f), {0, y, 0}, {{-2, -2, -1.5f}, {2, 2, 1.5f}}, true);
        // There is no DYN_C_Flag_Computed here, so gravity only steers the probe: the last row's
        // actor must stay at 0.5 despite an upward 9.81.
        row.actor = Actor({0.3f, y + 0.2f, 0.5f}, 0.5f, DYN_C_Flag_Sticks | DYN_C_Flag_Forces);
        // Longer than the largest single drop in the test, 0.2, so the probe still reaches the
        // platform after each move.
        Dyna(row.actor)->f_StickingProbeLength = 0.5f;
        Dyna(row.actor)->st_StickingProbeDirection = row.direction;
        ASSERT_NE(Dyna(row.actor)->pst_Forces, nullptr);
        Dyna(row.actor)->pst_Forces->st_Gravity = row.gravity;
    }
    // Three of the four rows stick and each may give one report, so the total checked after each
    // turn also catches any extra report from another contact.
    uint32_t sticking = 0;
    for (const Row& row : rows) sticking += row.sticks ? 1u : 0u;
    // The platforms go to -0.05, -0.10, -0.07 and -0.27, and the sticking actors must follow to
    // 0.45, 0.40, 0.43 and 0.23. The upward step checks that an actor is lifted as well as
    // lowered.
    for (float move : {-0.05f, -0.05f, 0.03f, -0.2f}) {
        SCOPED_TRACE(move);
        for (const Row& row : rows) At(row.platform).z += move;
        Step();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.why);
            if (row.sticks) {
                EXPECT_NEAR(At(row.actor).z - At(row.platform).z, 0.5f, 1e-4f) << "the zone rests on the platform";
                EXPECT_EQ(Count(row.actor, COL_Cul_Sticking | COL_Cul_Floor, 0), 1u) << "one sticking report";
            } else {
                EXPECT_FLOAT_EQ(At(row.actor).z, 0.5f) << "nothing above it to stick to";
                EXPECT_EQ(Count(row.actor, COL_Cul_Sticking, 0), 0u);
            }
            EXPECT_FLOAT_EQ(At(row.actor).x, 0.3f);
        }
        EXPECT_EQ(m_world.ul_NbReports, sticking);
    }
}

// The centres are 1.02 apart and the radii add up to 1, which leaves a gap of 0.02. Each body
// moves about 0.017 in the turn, so they overlap by about 0.013 and must meet within the one Step.
TEST_F(ColPassTest, TwoUnitMassBodiesExchangeSpeedsHeadOn) {
    const uint32_t flags = DYN_C_Flag_Computed | DYN_C_Flag_ImpulseWakes;
    OBJ_tdst_GameObject_* a = Actor({-0.51f, 0, 0}, 0.5f, flags, {1, 0, 0});
    OBJ_tdst_GameObject_* b = Actor({0.51f, 0, 0}, 0.5f, flags, {-1, 0, 0});
    ColWriter::Cob sphere;
    sphere.kind = COL_C_Zone_Sphere;
    sphere.shape.radius = 0.5f;
    // Each actor also gets a sphere map the size of its zone, so that it can be the touched object
    // for the other one.
    AddMap(a, sphere);
    AddMap(b, sphere);
    Step();
    EXPECT_NEAR(Speed(a).x, -1.0f, 1e-5f);
    EXPECT_NEAR(Speed(b).x, 1.0f, 1e-5f);
    EXPECT_GE(At(b).x - At(a).x, 1.0f) << "the pushes separated them";
}

TEST_F(ColPassTest, TheReportTableStopsAtItsCapAndAFullTableLeavesArbitrationUntreated) {
    // A fine grid: the zone, deep in it, touches thousands of triangles.
    OBJ_tdst_GameObject_* floor = Support(ColWriter::GridCob(40, 0.025f), {0, 0, 0}, kFloorBox);
    // Near the grid's edge, so that the triangle under the zone is among
    // the first thousand walked.
    OBJ_tdst_GameObject_* a = Actor({0, -0.45f, 0.05f}, 0.5f, 0);
    // Makes the pass see a move down from 0.3 to 0.05, where otherwise the actor would have stood
    // still.
    COL_pst_GetInstance(a)->pst_OldMatrix->T.z = 0.3f;
    Step();
    EXPECT_EQ(m_world.ul_NbReports, COL_C_MaxReports);
    EXPECT_NEAR(At(a).z, 0.5f + 1e-5f, 1e-4f) << "one floor push applied";

    // Slot 0 is rewritten by hand, but st_Normal keeps what the pass left there; the mirror's
    // normal is compared with it further down. The call also relies on the globals still pointing
    // at this world after Step.
    COL_tdst_Report_& r = Reports()[0];
    r.pst_A = a;
    r.pst_B = floor;
    r.ul_Flag = COL_Cul_Static | COL_Cul_Floor;
    a->pst_Extended->uw_ExtraFlags |= 0x10;  // would be treated with room left
    // A full table has no slot for the mirror report, so the call must return 0 and leave both the
    // count and the original report as they were.
    EXPECT_EQ(COL_b_SlowActorVsFastActor(0, &COL_gst_GlobalVars), 0);
    EXPECT_EQ(m_world.ul_NbReports, COL_C_MaxReports);
    EXPECT_EQ(r.ul_Flag & COL_Cul_Ignored, 0u);
    // Lowering the count is enough to make room: the mirror goes into slot 1, over a report from
    // the pass, and the count becomes 2.
    m_world.ul_NbReports = 1;
    EXPECT_EQ(COL_b_SlowActorVsFastActor(0, &COL_gst_GlobalVars), 1) << "with room the mirror is written";
    EXPECT_EQ(m_world.ul_NbReports, 2u);
    EXPECT_EQ(Reports()[1].pst_A, floor);
    EXPECT_FLOAT_EQ(Reports()[1].st_Normal.z, -r.st_Normal.z);
}

// The list lives in the module's globals, outside the fixture, so the count is cleared at the
// start and again at the end.
TEST_F(ColPassTest, TheRecomputeListHoldsFiftyActors) {
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    s->uc_NbRecompute = 0;
    std::vector<OBJ_tdst_GameObject_*> actors;
    for (int i = 0; i < 51; ++i) actors.push_back(Actor({float(i) * 3, 0, 0}, 0.5f, 0));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(COL_NeedRecomputation(s, actors[i], 0x40), 1);
    EXPECT_EQ(COL_NeedRecomputation(s, actors[50], 0x40), 0);
    EXPECT_EQ(s->uc_NbRecompute, 50);
    EXPECT_EQ(COL_pst_GetInstance(actors[50])->uw_Flags & 0x40, 0) << "a dropped request leaves no reason";
    // Only entries below the count are listed, so now actors[0] alone is. Asking again returns 0
    // because no entry is added, the same value a full list gives, yet here the reason is stored:
    // 0x40 joined by 0x100 reads 0x140.
    s->uc_NbRecompute = 1;
    EXPECT_EQ(COL_NeedRecomputation(s, actors[0], 0x100), 0) << "listed: the reason is added";
    EXPECT_EQ(COL_pst_GetInstance(actors[0])->uw_Flags & 0x140, 0x140);
    s->uc_NbRecompute = 0;
}

// One round of hand-written reports through the arbitration: which keeps
// its push.
TEST_F(ColPassTest, ARoundKeepsOneFloorAndOneWallPushPerActor) {
    // Stands in as pst_B for walls and floors alike. Its place does not matter, since this test
    // never calls Step and no contact is computed.
    OBJ_tdst_GameObject_* wall = Support(ColWriter::GridCob(1, 1.0f), {5, 5, 5}, kFloorBox);
    OBJ_tdst_GameObject_* a = Actor({0, 0, 0}, 0.5f, 0);
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    auto report = [&](uint32_t flags, const V& normal, const V& push) {
        COL_tdst_Report_ r{};
        r.pst_A = a;
        r.pst_B = wall;
        r.st_Normal = normal;
        r.st_Recal = push;
        r.ul_Flag = flags;
        r.pst_Zone = reinterpret_cast<COL_tdst_ZDx_*>(COL_pst_GetInstance(a)->dpst_ZDx[0]);
        return r;
    };
    const uint32_t st = COL_Cul_Static | COL_Cul_Wall, sw = COL_Cul_Swept | COL_Cul_Wall;
    const V n{-1, 0, 0}, n2{0, -1, 0};
    struct Row {
        const char* why;
        COL_tdst_Report_ first, second;
        float keptPush;  // |push.x + push.y| of the report left in the first slot
    };
    // The winner has to end up in slot 0 wherever it came from. In the first row the push of 0.1
    // starts in slot 1 and must replace the 0.2 in slot 0. Each push lies along one axis, so |x +
    // y| is its length.
    const Row rows[] = {
        {"two static walls: the shorter push wins", report(st, n, {-0.2f, 0, 0}), report(st, n2, {0, -0.1f, 0}), 0.1f},
        {"static against swept: the swept one wins", report(st, n, {-0.1f, 0, 0}), report(sw, n2, {0, -0.3f, 0}), 0.3f},
        {"two swept: the longer push wins", report(sw, n, {-0.1f, 0, 0}), report(sw, n2, {0, -0.3f, 0}), 0.3f},
        {"0x800 against static: 0x800 stays", report(st | COL_Cul_WinsWalls, n, {-0.3f, 0, 0}),
         report(st, n2, {0, -0.1f, 0}), 0.3f},
        {"out of the merge: both stay", report(st | COL_Cul_OutOfWallMerge, n, {-0.3f, 0, 0}),
         report(st, n2, {0, -0.1f, 0}), 0.3f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Without a Step to prepare the globals, the world is set by hand, and the round is made
        // to start at report 0 with an empty list.
        s->pst_World = &m_world;
        s->ul_FirstReportOfRound = 0;
        s->ul_Recomputing = 0;
        s->uc_NbRecompute = 0;
        Reports()[0] = row.first;
        Reports()[1] = row.second;
        m_world.ul_NbReports = 2;
        COL_PreComputeReports(s);
        const COL_tdst_Report_& kept = Reports()[0];
        EXPECT_EQ(kept.ul_Flag & COL_Cul_Ignored, 0u);
        EXPECT_FLOAT_EQ(std::fabs(kept.st_Recal.x + kept.st_Recal.y), row.keptPush);
        const bool outOfMerge = (row.first.ul_Flag & COL_Cul_OutOfWallMerge) != 0;
        // The losing report stays in slot 1 marked as ignored; it is not removed. In the last row
        // neither report is marked, because one of them is out of the merge.
        EXPECT_EQ((Reports()[1].ul_Flag & COL_Cul_Ignored) != 0, !outOfMerge);
        // One entry per actor, even in the row where both of its reports stay.
        EXPECT_EQ(s->uc_NbRecompute, 1) << "the actor goes round again";
    }

    SCOPED_TRACE("floors: the higher push is kept, a push beyond reach is dropped, walls give way");
    const uint32_t fl = COL_Cul_Static | COL_Cul_Floor;
    // Slot 0 starts with 0.1 and takes over the 0.2 from slot 2, which is then ignored. The 3.0 in
    // slot 3 is higher still but too long to be believed, so being the highest is not enough to
    // win.
    Reports()[0] = report(fl, {0, 0, 1}, {0, 0, 0.1f});
    Reports()[1] = report(st, n, {-0.1f, 0, 0});
    Reports()[2] = report(fl, {0, 0, 1}, {0, 0, 0.2f});
    Reports()[3] = report(fl, {0, 0, 1}, {0, 0, 3.0f});
    m_world.ul_NbReports = 4;
    s->uc_NbRecompute = 0;
    COL_PreComputeReports(s);
    EXPECT_FLOAT_EQ(Reports()[0].st_Recal.z, 0.2f);
    EXPECT_EQ(Reports()[0].ul_Flag & COL_Cul_Ignored, 0u);
    EXPECT_NE(Reports()[1].ul_Flag & COL_Cul_Ignored, 0u) << "the wall gives way to the floor";
    EXPECT_NE(Reports()[2].ul_Flag & COL_Cul_Ignored, 0u);
    EXPECT_NE(Reports()[3].ul_Flag & COL_Cul_Ignored, 0u);
    EXPECT_NE(COL_pst_GetInstance(a)->uw_Flags & 0x10, 0) << "reason 0x10: a wall was dropped";
}

TEST_F(ColPassTest, ReportQueriesAndRemoval) {
    OBJ_tdst_GameObject_* floor = Support(ColWriter::GridCob(1, 1.0f), {0, 0, 0}, kFloorBox);
    OBJ_tdst_GameObject_* a = Actor({0, 0, 0}, 0.5f, 0);
    OBJ_tdst_GameObject_* b = Actor({9, 0, 0}, 0.5f, 0);
    // Clears the slot before filling it, so nothing is left over from an earlier row. It does not
    // touch ul_NbReports; the caller sets that.
    auto put = [&](uint32_t i, OBJ_tdst_GameObject_* actor, uint32_t flags) {
        Reports()[i] = COL_tdst_Report_{};
        Reports()[i].pst_A = actor;
        Reports()[i].pst_B = floor;
        Reports()[i].ul_Flag = flags;
    };
    struct Row {
        uint32_t flags;
        int expected;
        const char* why;
    };
    for (const Row& row : {Row{COL_Cul_Floor, 1, "a floor report"},
                           Row{COL_Cul_Floor | COL_Cul_Ignored, 0, "ignored floors do not count"},
                           Row{COL_Cul_Floor | COL_Cul_ReportOnly, 0, "report-only floors do not count"},
                           Row{COL_Cul_Wall, 0, "a wall is no floor"}}) {
        SCOPED_TRACE(row.why);
        put(0, a, row.flags);
        m_world.ul_NbReports = 1;
        EXPECT_EQ(COL_Report_CollideType(&m_world, a, COL_Cul_Floor), row.expected);
        EXPECT_EQ(COL_Report_CollideType(&m_world, floor, COL_Cul_Floor), row.expected) << "as the object too";
        // b has no report in the table, so the query must depend on the object asked about and not
        // just on the flags.
        EXPECT_EQ(COL_Report_CollideType(&m_world, b, COL_Cul_Floor), 0);
    }
    put(0, a, COL_Cul_Floor);
    put(1, b, COL_Cul_Floor);
    put(2, a, COL_Cul_Wall);
    put(3, b, COL_Cul_Wall);
    m_world.ul_NbReports = 4;
    ASSERT_NE(WOR_g_Services.COL_Report_RemoveGAOFromReport, nullptr);
    // The table reads a, b, a, b. Removing slot 0 brings the last b forward, giving b, b, a; slot
    // 2 then goes and two reports remain. Order is not kept, so an index into the table is not
    // valid after a removal.
    WOR_g_Services.COL_Report_RemoveGAOFromReport(a, &m_world);
    ASSERT_EQ(m_world.ul_NbReports, 2u);
    EXPECT_EQ(Reports()[0].pst_A, b) << "the last report fills the hole";
    EXPECT_EQ(Reports()[1].pst_A, b);
    // The floor is pst_B in both remaining reports, so removal has to match either side. The
    // report moved into a hole matches as well, so a forward walk has to look at the refilled slot
    // again.
    WOR_g_Services.COL_Report_RemoveGAOFromReport(floor, &m_world);
    EXPECT_EQ(m_world.ul_NbReports, 0u);
}

// The sweep of a moving zone covers the whole path of its sphere: centred
// midway between the sphere's centre before and after the move, in the
// other object's space, with half the move's length plus the sphere's
// radius; the zone's own radius and move are taken there too.
TEST(ColSweep, TheSweepSitsMidwayAlongTheMoveInTheOtherObjectsSpace) {
    const auto translation = [](float x, float y, float z) {
        MATH_tdst_Matrix_ m;
        MATH_SetIdentityMatrix(&m);
        m.T = {x, y, z};
        // T is written directly, so the type is set by hand to say that the matrix now carries a
        // translation.
        m.lType = MATH_Ci_Translation;
        return m;
    };
    struct Case {
        const char* what;
        MATH_tdst_Vector_ before, after, other;  // positions of A before and after, of B
        MATH_tdst_Vector_ sweepCentre, move;
        float sweepRadius;
    };
    // In the diagonal case the sphere's centre goes from (2.5, 3, 2) to (5.5, 7, 2), so the
    // midpoint is (4, 5, 2). The move is 5 long, and 5 / 2 + 0.5 gives the radius 3. Standing
    // still leaves just the sphere's own 0.5.
    const Case cases[] = {
        {"along x", {0, 0, 0}, {10, 0, 0}, {0, 0, 0}, {5.5f, 1, 0}, {10, 0, 0}, 5.5f},
        {"diagonal, the other object elsewhere", {2, 2, 2}, {5, 6, 2}, {1, 0, -1}, {4, 5, 2}, {3, 4, 0}, 3.0f},
        {"standing still", {4, 4, 4}, {4, 4, 4}, {0, 0, 0}, {4.5f, 5, 4}, {0, 0, 0}, 0.5f},
    };
    // The offset catches a sweep built from the object's position instead of the sphere's centre.
    COL_tdst_Sphere_ sphere{{0.5f, 1, 0}, 0.5f};  // off the object's origin
    COL_tdst_ZDx_ zone{};
    zone.p_Shape = &sphere;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MATH_tdst_Matrix_ now = translation(c.after.x, c.after.y, c.after.z);
        MATH_tdst_Matrix_ old = translation(c.before.x, c.before.y, c.before.z);
        const MATH_tdst_Matrix_ b = translation(c.other.x, c.other.y, c.other.z);
        // A local set of globals with only the inputs filled in: the zone, A's two matrices and
        // the inverse of B's matrix, which takes world positions into B's space. No engine module
        // has to be started.
        COL_tdst_GlobalVars_ s{};
        s.pst_A_ZDx = &zone;
        s.pst_A_GlobalMatrix = &now;
        s.pst_A_OldMatrix = &old;
        MATH_InvertMatrix(&s.st_B_InvMatrix, &b);
        COL_A_BCS_ComputeZDxInfo(&s);
        // The table gives centres in world space. B is only translated, so subtracting its
        // position is the whole conversion: (4, 5, 2) less (1, 0, -1) is (3, 5, 3).
        const MATH_tdst_Vector_ expect{c.sweepCentre.x - c.other.x, c.sweepCentre.y - c.other.y,
                                       c.sweepCentre.z - c.other.z};
        EXPECT_NEAR(s.st_SweepCenter.x, expect.x, 1e-5f);
        EXPECT_NEAR(s.st_SweepCenter.y, expect.y, 1e-5f);
        EXPECT_NEAR(s.st_SweepCenter.z, expect.z, 1e-5f);
        EXPECT_NEAR(s.f_SweepRadius, c.sweepRadius, 1e-5f);
        EXPECT_NEAR(s.st_Move.x, c.move.x, 1e-5f);
        EXPECT_NEAR(s.st_Move.y, c.move.y, 1e-5f);
        EXPECT_NEAR(s.st_Move.z, c.move.z, 1e-5f);
        EXPECT_NEAR(s.f_ZoneRadius, 0.5f, 1e-6f);
        EXPECT_NEAR(s.st_A_BCS_Center.x, c.after.x + 0.5f - c.other.x, 1e-5f);
        // Both ends of the path lie inside the sweep.
        const auto inside = [&](const MATH_tdst_Vector_& p) {
            const float dx = p.x - s.st_SweepCenter.x, dy = p.y - s.st_SweepCenter.y, dz = p.z - s.st_SweepCenter.z;
            // The ends lie exactly on the limit: along x the distance is 5, plus 0.5, against a
            // sweep radius of 5.5. The small margin absorbs rounding.
            return std::sqrt(dx * dx + dy * dy + dz * dz) + sphere.f_Radius <= s.f_SweepRadius + 1e-4f;
        };
        EXPECT_TRUE(inside(s.st_A_BCS_OldCenter));
        EXPECT_TRUE(inside(s.st_A_BCS_Center));
    }
}

}  // namespace col_pass_test
