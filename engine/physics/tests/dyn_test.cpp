// Object dynamics: the exponential friction law and its limit, the exact
// speed clamps, the target point, segment and parabola constraints,
// rotation as a solid and settling on a face, fathers before children, and
// the real-time step on a stopped clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/math/tab.h"
#include "engine/base/timemanager.h"
#include "engine/physics/dyn.h"
#include "engine/physics/dyn_col.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

namespace {

using V = MATH_tdst_Vector_;
// The step every test starts with. Expected positions are worked out as speed times this value.
constexpr float kDt = 1.0f / 60.0f;

// Fixture that gives each test a clock with a fixed step and objects with a mass of 1, so that
// speed and momentum have the same numbers. Most tests call DYN_OneCall on one object; the
// hierarchy test goes through DYN_MainCall.
class DynTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        // The clock is a single shared instance. The fixture makes one only if there is none, and
        // m_clock stays empty otherwise, so TearDown never destroys a clock it does not own.
        if (CTimeManager::GetInstance() == nullptr) m_clock = std::make_unique<CTimeManager>();
        CTimeManager::GetInstance()->SetDT(kDt);
        // Step and speed factor are set again for each test, because the real-time test leaves the
        // factor at 0.
        CTimeManager::GetInstance()->SetWorldSpeedFactor(1.0f);
        DYN_InitModule();
    }
    void TearDown() override {
        // Newest first, so a child made after its father is removed while the father still exists.
        // The objects must go before the module closes, and the clock before the session stops.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        DYN_CloseModule();
        m_clock.reset();
        m_session.Stop();
    }

    // An object with dynamics (flags 0x80000041 and the given extra flags)
    // at the origin.
    OBJ_tdst_GameObject_* Make(uint32_t flags = 0, const V& speed = {0, 0, 0}, uint32_t identity = 0) {
        OBJ_tdst_GameObject_* o =
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Dyna | identity);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        o->ul_StatusAndControlFlags |= 0x40000;
        DYN_tdst_Dyna_* d = Dyna(o);
        EXPECT_NE(d, nullptr);
        // The two limits are off and the position is the matrix's own translation, so a test
        // changes only what it is about. The optional parts follow from the extra flags.
        DYN_Dyna_Init(d, 0x80000041u | flags, 1.0f, DYN_C_NoLimit, DYN_C_NoLimit, &speed, &o->pst_GlobalMatrix->T);
        m_objects.push_back(o);
        return o;
    }
    static DYN_tdst_Dyna_* Dyna(OBJ_tdst_GameObject_* o) { return OBJ_pst_GetDynaStruct(o); }
    // Reads the speed through the engine's accessor and not from the momentum field, so the tests
    // do not depend on how it is stored.
    static V SpeedOf(OBJ_tdst_GameObject_* o) {
        V v;
        DYN_GetSpeedVector(Dyna(o), &v);
        return v;
    }

    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
};

TEST_F(DynTest, FrictionApproachesItsLimitExponentiallyAndZeroFrictionIsEuler) {
    struct Row {
        float friction;
        const char* why;
    };
    // The two rows lie on either side of the 1e-4 switch, under which dividing gravity by the
    // friction would no longer be useful and the plain step is expected.
    for (const Row& row : {Row{2.0f, "friction 2: terminal speed -5"}, Row{5e-5f, "below 1e-4: plain Euler"}}) {
        SCOPED_TRACE(row.why);
        OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_Forces);
        DYN_tdst_Dyna_* d = Dyna(o);
        ASSERT_NE(d->pst_Forces, nullptr);
        // A forces part lets the object gain speed, so the no-speed flag must be off; without
        // that, gravity would have no effect.
        EXPECT_EQ(d->ul_DynFlags & DYN_C_Flag_NoSpeed, 0u);
        d->pst_Forces->st_Gravity = {0, 0, -10};
        d->pst_Forces->af_Friction[0] = row.friction;
        float v = 0.0f, z = 0.0f;
        // 600 steps are 10 seconds. With friction 2 the remaining gap to the limit shrinks by
        // exp(-20), so the final check finds the speed at its limit.
        for (int i = 0; i < 600; ++i) {
            const float before = v;
            // The terminal speed is gravity over friction, -10 / 2 = -5, and the gap to it shrinks
            // by exp(-friction x step). The first step gives -5 + 5 x 0.9672 = -0.164, where the
            // plain step gives -0.167.
            v = row.friction >= 1e-4f ? -5.0f + (before + 5.0f) * std::exp(-kDt * row.friction) : before - 10.0f * kDt;
            // The position moves by the mean of the speeds before and after the step, so the old
            // speed has to be kept until here.
            z += (before + v) * 0.5f * kDt;
            DYN_OneCall(o);
            ASSERT_NEAR(SpeedOf(o).z, v, 1e-4f) << "step " << i;
            if (row.friction >= 1e-4f) {
                ASSERT_GE(SpeedOf(o).z, -5.0f) << "never past the terminal speed";
            }
        }
        EXPECT_NEAR(o->pst_GlobalMatrix->T.z, z, 1e-2f) << "positions follow the averaged speed";
        if (row.friction >= 1e-4f) {
            EXPECT_NEAR(SpeedOf(o).z, -5.0f, 1e-3f);
        }
    }
}

TEST_F(DynTest, SpeedLimitsClampExactly) {
    struct Row {
        float horizontal, vertical;
        V speed;
        float expectH, expectV;
        const char* why;
    };
    // The speed (3, 4, -5) has a horizontal length of 5 and a vertical part of 5. Limits 2 and 1
    // cut both, while a vertical limit of 10 leaves the 5 alone.
    const Row rows[] = {
        {3.0f, 3.0f, {10, 0, 0}, 3.0f, 0.0f, "equal limits clamp the whole speed"},
        {DYN_C_NoLimit, DYN_C_NoLimit, {1e6f, 0, 0}, 1e6f, 0.0f, "the default limits clamp nothing"},
        {2.0f, 1.0f, {3, 4, -5}, 2.0f, 1.0f, "split along gravity"},
        {2.0f, 10.0f, {3, 4, -5}, 2.0f, 5.0f, "only the horizontal part clamped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_Forces | DYN_C_Flag_NoGravity, row.speed);
        DYN_tdst_Dyna_* d = Dyna(o);
        d->f_HorizontalLimit = row.horizontal;
        d->f_VerticalLimit = row.vertical;
        // Gravity is switched off by the flag, so this vector adds no speed and only gives the
        // axis that separates vertical from horizontal.
        d->pst_Forces->st_Gravity = {0, 0, -9.81f};
        // A new forces part starts with friction 1, which would slow the object and spoil the
        // exact comparison.
        d->pst_Forces->af_Friction[0] = 0.0f;
        DYN_OneCall(o);
        const V v = SpeedOf(o);
        EXPECT_FLOAT_EQ(std::sqrt(v.x * v.x + v.y * v.y), row.expectH);
        EXPECT_FLOAT_EQ(std::fabs(v.z), row.expectV);
    }
}

TEST_F(DynTest, TargetPointAndNoSpeedFlag) {
    // At speed 100 one step covers 1.67, past the target at 1, so the move has to be cut short.
    OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_Target, {100, 0, 0});
    Dyna(o)->st_Target = {1, 0, 0};
    DYN_OneCall(o);
    EXPECT_EQ(o->pst_GlobalMatrix->T.x, 1.0f) << "passing the target leaves the object exactly on it";

    // Without 0x2, 0x4 or 0x8 the record gains no speed but still moves.
    OBJ_tdst_GameObject_* coast = Make(0, {2, 0, 0});
    EXPECT_NE(Dyna(coast)->ul_DynFlags & DYN_C_Flag_NoSpeed, 0u);
    // With mass 1 this force would add a downward speed of 1.67 in one step. The zero checked
    // below shows that it is ignored, while the starting speed still carries the object.
    Dyna(coast)->st_ForceSum = {0, 0, -100};
    DYN_OneCall(coast);
    EXPECT_FLOAT_EQ(coast->pst_GlobalMatrix->T.x, 2.0f * kDt);
    EXPECT_EQ(SpeedOf(coast).z, 0.0f);
}

TEST_F(DynTest, SegmentAndParabolaConstraintsHoldThePathAndItsTangent) {
    OBJ_tdst_GameObject_* rail = Make(DYN_C_Flag_Constraint, {1, 1, 0});
    DYN_tdst_Constraint_* c = Dyna(rail)->pst_Constraint;
    ASSERT_NE(c, nullptr);
    c->c_Kind = DYN_C_Constraint_Segment;
    c->st_A = {0, 0, 0};
    c->st_B = {10, 0, 0};
    // Set after Make, so the object starts one unit off the segment. The free step would lead to
    // (1.0167, 1.0167), and the constraint drops it onto the line at (1.0167, 0).
    rail->pst_GlobalMatrix->T = {1, 1, 0};
    DYN_OneCall(rail);
    EXPECT_FLOAT_EQ(rail->pst_GlobalMatrix->T.x, 1.0f + kDt);
    EXPECT_EQ(rail->pst_GlobalMatrix->T.y, 0.0f);
    EXPECT_FLOAT_EQ(c->st_Direction.x, 1.0f);
    // The speed (1, 1, 0) projected on the direction (1, 0, 0) leaves 1 along x.
    EXPECT_FLOAT_EQ(SpeedOf(rail).x, 1.0f);
    EXPECT_EQ(SpeedOf(rail).y, 0.0f) << "the speed keeps only its part along the path";

    // The arc rounding the corner (-10,0,0)-(0,0,0)-(0,10,0) through the
    // points 1 along each arm: from the corner's outer side of its symmetry
    // line the nearest point is the arc's middle (-0.25, 0.25, 0), where the
    // tangent is (1, 1, 0)/sqrt 2.
    OBJ_tdst_GameObject_* arc = Make(DYN_C_Flag_Constraint | DYN_C_Flag_NoAveraging, {0, 0, 0});
    c = Dyna(arc)->pst_Constraint;
    c->c_Kind = DYN_C_Constraint_Parabola;
    c->st_A = {-10, 0, 0};
    c->st_B = {0, 10, 0};
    c->st_C = {0, 0, 0};
    // The arc runs from (-1, 0, 0) to (0, 1, 0) with the corner as its control point. Its middle
    // is a quarter of each end plus half the corner, which gives (-0.25, 0.25, 0).
    c->f_Parabola = 1.0f;
    arc->pst_GlobalMatrix->T = {0.5f, -0.5f, 0};
    DYN_OneCall(arc);
    EXPECT_NEAR(arc->pst_GlobalMatrix->T.x, -0.25f, 1e-4f);
    EXPECT_NEAR(arc->pst_GlobalMatrix->T.y, 0.25f, 1e-4f);
    // The tangent may point either way along the arc, so only its size is checked here and the
    // equal signs of x and y on the next line.
    EXPECT_NEAR(std::fabs(c->st_Direction.x), 0.70710678f, 1e-4f);
    EXPECT_NEAR(c->st_Direction.x, c->st_Direction.y, 1e-4f);
}

TEST_F(DynTest, SolidsTurnAboutTheirMomentumAndSettleOnAFace) {
    // A solid turned a quarter about X still spins about world Z.
    OBJ_tdst_GameObject_* spinner = Make(DYN_C_Flag_Solid);
    MATH_tdst_Matrix_* m = spinner->pst_GlobalMatrix;
    // J becomes (0, 0, 1) and K (0, -1, 0), so the body's own Y axis now lies along world Z. An
    // error that mixed up body and world axes would show in the spin below.
    m->Jy = 0.0f, m->Jz = 1.0f, m->Ky = -1.0f, m->Kz = 0.0f;
    m->lType |= MATH_Ci_Rotation;
    // The inertia has to be computed before the step that uses it. With mass 1, 2/3 is that of a
    // cube with sides of 2: (4 + 4) / 12.
    DYN_SetInertiaTensor(spinner);
    DYN_tdst_Solid_* s = Dyna(spinner)->pst_Solid;
    EXPECT_FLOAT_EQ(s->st_Inertia.Ix, 2.0f / 3.0f) << "without a collision base: a unit box";
    s->st_AngularMomentum = {0, 0, 1};
    DYN_OneCall(spinner);
    // The spin rate is momentum over inertia, 1 / (2/3) = 1.5, so one step moves the tip of the X
    // axis by 0.025 along its tangent. Brought back to length 1, that is a turn of atan(0.025).
    const float angle = std::atan(1.5f * kDt);
    EXPECT_NEAR(m->Ix, std::cos(angle), 1e-5f);
    EXPECT_NEAR(m->Iy, std::sin(angle), 1e-5f);
    EXPECT_NEAR(m->Iz, 0.0f, 1e-6f);
    EXPECT_NEAR(m->Jz, 1.0f, 1e-6f) << "the axis along the spin does not move";

    OBJ_tdst_GameObject_* still = Make(DYN_C_Flag_Solid);
    // 0.6 and 0.8 are not exact in float, so even a harmless renormalising could change the last
    // bits. The byte comparison below would catch that.
    still->pst_GlobalMatrix->Ix = 0.6f, still->pst_GlobalMatrix->Iy = 0.8f;
    still->pst_GlobalMatrix->Jx = -0.8f, still->pst_GlobalMatrix->Jy = 0.6f;
    still->pst_GlobalMatrix->lType |= MATH_Ci_Rotation;
    const MATH_tdst_Matrix_ before = *still->pst_GlobalMatrix;
    DYN_OneCall(still);
    EXPECT_EQ(0, std::memcmp(&before, still->pst_GlobalMatrix, sizeof before)) << "no momentum: exactly unchanged";

    struct Row {
        float tilt;
        bool settles;
    };
    for (const Row& row : {Row{0.01f, true}, Row{0.5f, false}}) {
        SCOPED_TRACE(row.tilt);
        OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_Solid | DYN_C_Flag_Col, {1, 0, 0});
        MATH_tdst_Matrix_* t = o->pst_GlobalMatrix;
        // Tilts the solid about X by the row's angle, which makes Ky the negative sine of the
        // tilt.
        t->Jy = std::cos(row.tilt), t->Jz = std::sin(row.tilt), t->Ky = -std::sin(row.tilt), t->Kz = std::cos(row.tilt);
        t->lType |= MATH_Ci_Rotation;
        DYN_tdst_Solid_* solid = Dyna(o)->pst_Solid;
        // This flag asks the solid to turn until a face lies flat. The step clears it once that is
        // reached and leaves it set otherwise.
        solid->ul_Flags |= DYN_C_Solid_RotateTo;
        solid->st_AngularMomentum = {5, 0, 0};  // step 5 / 60 against the tilt
        DYN_OneCall(o);
        if (row.settles) {
            // The step of 0.083 exceeds the tilt of 0.01, so the axis must be put exactly on the
            // vertical and not turned past it. The exact comparison relies on that.
            EXPECT_EQ(t->Kz, 1.0f);
            EXPECT_EQ(t->Kx, 0.0f);
            EXPECT_EQ(solid->ul_Flags & DYN_C_Solid_RotateTo, 0u);
            // The object started with speed 1 along x, so settling stops its travel as well. The
            // slide value, 1 in a new collision part, drops to 0.
            EXPECT_EQ(SpeedOf(o).x, 0.0f);
            EXPECT_EQ(Dyna(o)->pst_Col->f_Slide, 0.0f);
        } else {
            EXPECT_NE(solid->ul_Flags & DYN_C_Solid_RotateTo, 0u);
            // Sine of 0.5 is 0.479. Even after a step of 0.083 towards flat, sine of 0.417 is
            // 0.405, so a solid that has not settled stays above 0.4.
            EXPECT_GT(std::fabs(t->Ky), 0.4f);
        }
    }
}

TEST_F(DynTest, FathersMoveBeforeChildrenOnceEach) {
    WOR_tdst_World_ world{};
    TAB_PFtable_Init(&world.st_EOT.st_Dyna, 4, 1.0f);
    OBJ_tdst_GameObject_* father = Make(0, {6, 0, 0});
    OBJ_tdst_GameObject_* child = Make(DYN_C_Flag_NoAveraging, {0, 0, 0}, OBJ_C_IdentityFlag_Hierarchy);
    ASSERT_NE(child->pst_Base->pst_Hierarchy, nullptr);
    // The link and the local matrix are filled in by hand. The child has no speed of its own, so
    // all its motion comes from the father plus the offset (0, 2, 0).
    child->pst_Base->pst_Hierarchy->pst_Father = father;
    MATH_SetIdentityMatrix(&child->pst_Base->pst_Hierarchy->st_LocalMatrix);
    const V offset{0, 2, 0};
    MATH_SetTranslation(&child->pst_Base->pst_Hierarchy->st_LocalMatrix, &offset);
    // The child goes into the table first on purpose: walking the table in plain order would place
    // it from the father's old position and leave it a frame behind.
    TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Dyna, child, 0);
    TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Dyna, father, 0);
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        DYN_MainCall(&world);
        // The father can be reached both through its child and through its own table entry. Moved
        // twice, it would be at 0.2 after the first frame instead of 0.1.
        EXPECT_FLOAT_EQ(father->pst_GlobalMatrix->T.x, 6.0f * kDt * float(frame)) << "the father moved once";
        EXPECT_FLOAT_EQ(child->pst_GlobalMatrix->T.x, father->pst_GlobalMatrix->T.x) << "after its father";
        EXPECT_FLOAT_EQ(child->pst_GlobalMatrix->T.y, 2.0f);
        // The counter rises by one per main call, not per object.
        EXPECT_EQ(world.ul_DynCounter, uint32_t(frame));
    }
    TAB_PFtable_Close(&world.st_EOT.st_Dyna);
}

TEST_F(DynTest, RealTimeObjectsOnAStoppedClockNeverDivideByZero) {
    OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_RealTime, {1, 0, 0});
    // At half speed the step counts for half the real time, so the object's step is kDt / 0.5. At
    // speed 1 that moves it by 2 x kDt.
    CTimeManager::GetInstance()->SetWorldSpeedFactor(0.5f);
    DYN_OneCall(o);
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->T.x, 2.0f * kDt) << "half speed world: the object keeps real time";
    // The clock is shared by all objects, so the longer step must not stay in it after the call.
    EXPECT_FLOAT_EQ(CTimeManager::GetInstance()->GetDT(), kDt) << "the step is restored";
    // Dividing by this factor would give an infinite step. The engine's real frame time has to
    // take its place.
    CTimeManager::GetInstance()->SetWorldSpeedFactor(0.0f);
    DYN_OneCall(o);
    EXPECT_TRUE(std::isfinite(o->pst_GlobalMatrix->T.x));
    EXPECT_FLOAT_EQ(o->pst_GlobalMatrix->T.x,
                    2.0f * kDt + CTimeManager::GetInstance()->GetRealDT()) << "a stopped clock: the real frame time";
    EXPECT_FLOAT_EQ(CTimeManager::GetInstance()->GetDT(), kDt);
}

TEST_F(DynTest, OrientationFollowsMotionOnlyAboveTheThreshold) {
    // With speed 0.005 the object moves but must not turn. The threshold lies somewhere between
    // this and the speed of 3 used below.
    OBJ_tdst_GameObject_* o = Make(DYN_C_Flag_AutoOrient, {0.005f, 0.0f, 0.0f});
    const MATH_tdst_Matrix_ before = *o->pst_GlobalMatrix;
    DYN_OneCall(o);
    // Only axis values are compared, since the translation does change with the motion.
    EXPECT_EQ(before.Ix, o->pst_GlobalMatrix->Ix);
    EXPECT_EQ(before.Jy, o->pst_GlobalMatrix->Jy);
    // The mass is 1, so writing this momentum sets a speed of 3 along x.
    Dyna(o)->st_Momentum = {3, 0, 0};
    DYN_OneCall(o);
    V sight;
    OBJ_SightGet(o, &sight);
    EXPECT_NEAR(sight.x, 1.0f, 1e-5f);
    EXPECT_NEAR(sight.y, 0.0f, 1e-5f);
}

TEST_F(DynTest, FlagChangesCreateAndFreeTheOptionalParts) {
    OBJ_tdst_GameObject_* o = Make();
    DYN_tdst_Dyna_* d = Dyna(o);
    const uint32_t all = DYN_C_Flag_Forces | DYN_C_Flag_Solid | DYN_C_Flag_Col | DYN_C_Flag_Constraint;
    // Takes the new flags and the old ones, and creates the parts that the new flags ask for.
    // ForceSum is requested too, to show that it does not survive next to a forces part.
    DYN_ChangeDynFlags(d, d->ul_DynFlags | all | DYN_C_Flag_ForceSum, d->ul_DynFlags);
    EXPECT_NE(d->pst_Forces, nullptr);
    EXPECT_NE(d->pst_Solid, nullptr);
    ASSERT_NE(d->pst_Col, nullptr);
    EXPECT_NE(d->pst_Constraint, nullptr);
    EXPECT_EQ(d->ul_DynFlags & (DYN_C_Flag_ForceSum | DYN_C_Flag_NoSpeed), 0u) << "a forces part replaces 0x2";
    EXPECT_EQ(d->pst_Col->f_Slide, 1.0f);
    EXPECT_EQ(d->pst_Forces->af_Friction[0], 1.0f);
    // Initialising again with only the base flags drops all four parts, so pointers to them must
    // not be kept across this call. A null speed is accepted, and mass 2 gives the inverse 0.5.
    DYN_Dyna_Init(d, 0x80000041u, 2.0f, DYN_C_NoLimit, DYN_C_NoLimit, nullptr, &o->pst_GlobalMatrix->T);
    EXPECT_EQ(d->pst_Forces, nullptr) << "re-initialising frees the optional parts";
    EXPECT_EQ(d->pst_Solid, nullptr);
    EXPECT_EQ(d->pst_Col, nullptr);
    EXPECT_EQ(d->pst_Constraint, nullptr);
    EXPECT_FLOAT_EQ(d->f_InvMass, 0.5f);
}

}  // namespace
